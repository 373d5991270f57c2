/*
 * Checks the media-summary helpers at three levels. First come excerpt functions that cut single
 * fields out of a probe report's text. Then come number and channel-label formatting. Last is the
 * full path from a generated media file through GatherMediaSummary into MediaInfoTexts. Report
 * builds report text in memory, so the excerpt cuts can be pinned character by character. The file
 * tests write fixtures into a temporary folder and check only what the fixture spec fixes, and an
 * unreadable file is checked to give empty texts with numeric fallbacks.
 */
#include "MediaSummary.h"

#include "MediaFixtures.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

namespace talvoro {
namespace {

// A report in the probe's layout, lines ending in CR LF.
std::string Report(std::initializer_list<const char*> lines) {
    std::string text;
    // Every line gets its CR LF, the last one included, so each excerpt sees a terminator after
    // its field.
    for (const char* line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Shared report with the video stream listed before the audio stream, used as the first case of
// ReportCuts.
const std::string kVideoThenAudio = Report({
    "File Name: /v/trip.mkv",
    "Format Name: matroska,webm",
    "Format Long Name: Matroska / WebM",
    "File Size: 1.50 MB",
    "Duration: 00:01:23.450",
    "StartTime: 0.000000",
    "Bit Rate: 1411 kb/s",
    "Stream #0, 1/1000: Video: h264, yuv420p, 320x240, StartTime: 0.000000, Duration: N/A",
    "Stream #1, 1/1000: Audio: aac, 44100 Hz, stereo, fltp, StartTime: 0.000000, Duration: N/A",
});

TEST(MediaSummaryTest, ReportCuts) {
    const std::string audioFirst = Report({
        "File Name: a.avi",
        "File Size: 9.00 KB",
        "Duration: 00:00:02.000",
        "StartTime: 0.000000",
        "Bit Rate: 64 kb/s",
        "Stream #0, 1/8000: Audio: mp3, 8000 Hz, mono, StartTime: 0.100000, Duration: N/A",
        "Stream #1, 1/25: Video: mpeg4, 176x144, StartTime: 0.000000, Duration: N/A",
    });
    // No file-level start time: the duration runs up to the first stream's start time.
    const std::string noStartLine = Report({
        "File Name: b.ts",
        "File Size: 1.00 KB",
        "Duration: 00:00:01.500",
        "Bit Rate: N/A",
        "Stream #0, 1/90000: Audio: mp2, StartTime: 1.400000, Duration: N/A",
    });
    // One report and the exact substring each excerpt must return; a null video means the report
    // has no video stream.
    struct Case {
        const char* name;
        const std::string* report;
        const char* video;
        const char* audio;
        const char* size;
        const char* duration;
        const char* bitRate;
    };
    // Expected cuts keep their leading space and, in some cases, the trailing CR LF. " 1411 kb/s"
    // and " 64 kb/s\r\n" are both 10 characters, which is the bound checked below, so only the
    // shorter rate keeps its CR LF. The durations show the fraction dropped in the first two
    // cases, while with no file-level start time the cut runs on into the next lines.
    const Case cases[] = {
        {"video then audio", &kVideoThenAudio, "Video: h264, yuv420p, 320x240",
         "Audio: aac, 44100 Hz, stereo, fltp", " 1.50 MB\r\n", " 00:01:23", " 1411 kb/s"},
        {"audio then video", &audioFirst, "Video: mpeg4, 176x144", "Audio: mp3, 8000 Hz, mono",
         " 9.00 KB\r\n", " 00:00:02", " 64 kb/s\r\n"},
        {"no start-time line", &noStartLine, nullptr, "Audio: mp2", " 1.00 KB\r\n",
         " 00:00:01.500\r\nBit Rate: N/A\r\nStream #0, 1/90000: Audio:", " N/A\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.video != nullptr) {
            EXPECT_EQ(VideoExcerpt(*c.report), c.video);
        } else {
            // With no video stream in the report, the video excerpt is expected to begin at the
            // report's first line, "File Name".
            EXPECT_EQ(VideoExcerpt(*c.report).rfind("File Name", 0), 0u);
        }
        EXPECT_EQ(AudioExcerpt(*c.report), c.audio);
        EXPECT_EQ(SizeExcerpt(*c.report), c.size);
        EXPECT_EQ(DurationExcerpt(*c.report), c.duration);
        EXPECT_EQ(BitRateExcerpt(*c.report), c.bitRate);
        // No bit-rate excerpt may be longer than 10 characters, whatever the report.
        EXPECT_LE(BitRateExcerpt(*c.report).size(), 10u);
    }
    // Empty text and text lacking every field marker both give empty excerpts rather than an
    // error.
    for (const char* empty : {"", "garbage without markers"}) {
        EXPECT_EQ(SizeExcerpt(empty), "");
        EXPECT_EQ(DurationExcerpt(empty), "");
        EXPECT_EQ(BitRateExcerpt(empty), "");
    }
}

TEST(MediaSummaryTest, NumberTexts) {
    // KbpsText divides bits per second by 1000 and rounds halves to the even neighbour, so 127.5
    // becomes 128 and 126.5 becomes 126; a negative rate prints "0".
    EXPECT_EQ(KbpsText(128'000), "128");
    EXPECT_EQ(KbpsText(127'500), "128"); // halves to even
    EXPECT_EQ(KbpsText(126'500), "126");
    EXPECT_EQ(KbpsText(-1), "0");
    // FrameRateText prints numerator over denominator with two decimals, so 30000/1001 gives
    // 29.97; -1/-1 gives 1.00, and 0/0 is expected to print 0.00.
    EXPECT_EQ(FrameRateText(30000, 1001), "29.97");
    EXPECT_EQ(FrameRateText(25, 1), "25.00");
    EXPECT_EQ(FrameRateText(-1, -1), "1.00");
    EXPECT_EQ(FrameRateText(0, 0), "0.00");
}

// The dialog's channel label: the two named layouts, otherwise the count with "声道".
TEST(MediaSummaryTest, ChannelLabels) {
    struct Case {
        const char* channels;
        const char* label;
    };
    // A count that is not a positive number, such as "-1", is shown as it stands, without "声道".
    for (const Case& c : {Case{"1", "单声道"}, Case{"2", "立体声"}, Case{"6", "6声道"},
                          Case{"8", "8声道"}, Case{"-1", "-1"}}) {
        MediaSummary summary;
        summary.channels = c.channels;
        EXPECT_EQ(MediaInfoTextsOf(summary).channels, c.label) << c.channels;
    }
}

// One generated fixture and the dialog texts it must produce; a stream prefix of "无" means that
// stream is absent and its text must be exactly "无".
struct FileCase {
    const char* name;
    testing::FixtureSpec spec;
    const char* resolution;
    const char* frameRate;
    const char* videoStreamPrefix; // "无" for none
    const char* audioStreamPrefix;
    const char* sampleRate;
    const char* channels;
    const char* duration;
};

// An empty encoder name leaves that stream out of the fixture, as the "无" cases rely on; the
// sample rate is 48000 in every case.
testing::FixtureSpec Spec(const char* container, const char* video, int width, int height,
                          const char* audio, int channels, double seconds) {
    testing::FixtureSpec spec;
    spec.container = container;
    spec.videoEncoder = video;
    spec.width = width;
    spec.height = height;
    spec.audioEncoder = audio;
    spec.channels = channels;
    spec.sampleRate = 48000;
    spec.durationSeconds = seconds;
    return spec;
}

TEST(MediaSummaryTest, DialogTextsOfRealFiles) {
    // Missing streams fall back to fixed texts: no video gives "-1*-1" and "1.00", and no audio
    // gives "-1" for both sample rate and channels. Durations are whole seconds with a leading
    // space.
    const FileCase cases[] = {
        {"video with sound.mkv", Spec("matroska", "mpeg4", 320, 240, "ac3", 2, 2.0), "320*240",
         "25.00", "Video: mpeg4", "Audio: ac3", "48000", "立体声", " 00:00:02"},
        {"surround.mkv", Spec("matroska", "mpeg4", 176, 144, "ac3", 6, 1.0), "176*144", "25.00",
         "Video: mpeg4", "Audio: ac3", "48000", "6声道", " 00:00:01"},
        {"sound only.m4a", Spec("m4a", "", 0, 0, "aac", 1, 1.0), "-1*-1", "1.00", "无",
         "Audio: aac", "48000", "单声道", " 00:00:01"},
        {"picture only.mp4", Spec("mp4", "mpeg4", 176, 144, "", 0, 1.0), "176*144", "25.00",
         "Video: mpeg4", "无", "-1", "-1", " 00:00:01"},
    };
    testing::ScopedTempDir folder;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / c.name;
        testing::MakeFixture(c.spec, path);
        // GatherMediaSummary reads the file from disk, so MakeFixture must have written it first.
        const MediaSummary summary = GatherMediaSummary(path.string());
        const MediaInfoTexts texts = MediaInfoTextsOf(summary);
        EXPECT_EQ(texts.fileName, c.name);
        EXPECT_EQ(texts.extension, path.extension().string());
        EXPECT_FALSE(texts.formatName.empty());
        EXPECT_FALSE(texts.formatLongName.empty());
        EXPECT_EQ(texts.resolution, c.resolution);
        EXPECT_EQ(texts.frameRate, c.frameRate);
        if (std::string(c.videoStreamPrefix) == "无") {
            EXPECT_EQ(texts.videoStream, "无");
        } else {
            EXPECT_EQ(texts.videoStream.rfind(c.videoStreamPrefix, 0), 0u) << texts.videoStream;
            // The video stream text is expected to stop before the stream's start-time part.
            EXPECT_EQ(texts.videoStream.find("StartTime"), std::string::npos);
        }
        if (std::string(c.audioStreamPrefix) == "无") {
            EXPECT_EQ(texts.audioStream, "无");
        } else {
            EXPECT_EQ(texts.audioStream.rfind(c.audioStreamPrefix, 0), 0u) << texts.audioStream;
        }
        EXPECT_EQ(texts.sampleRate, c.sampleRate);
        EXPECT_EQ(texts.channels, c.channels);
        EXPECT_EQ(texts.duration, c.duration);
        EXPECT_NE(texts.fileSize.find("KB"), std::string::npos) << texts.fileSize;
        // Both bit-rate texts end in two spaces and "kbps", whatever the number before them.
        EXPECT_EQ(texts.videoBitRate.substr(texts.videoBitRate.size() - 6), "  kbps");
        EXPECT_EQ(texts.audioBitRate.substr(texts.audioBitRate.size() - 6), "  kbps");
    }
}

// A file the probe cannot open gives empty name, duration and stream texts. It also gives the same
// numeric fallbacks as missing streams, with 0 for both bit rates.
TEST(MediaSummaryTest, FileTheProbeCannotOpenGivesEmptyTexts) {
    testing::ScopedTempDir folder;
    const auto path = folder / "not media.avi";
    {
        // Plain text under a media extension, so only the content marks it as not media.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("this is not a media file", file);
        std::fclose(file);
    }
    const MediaInfoTexts texts = MediaInfoTextsOf(GatherMediaSummary(path.string()));
    EXPECT_EQ(texts.fileName, "");
    EXPECT_EQ(texts.duration, "");
    EXPECT_EQ(texts.videoStream, "");
    EXPECT_EQ(texts.resolution, "-1*-1");
    EXPECT_EQ(texts.frameRate, "1.00");
    EXPECT_EQ(texts.sampleRate, "-1");
    EXPECT_EQ(texts.videoBitRate, "0  kbps");
    EXPECT_EQ(texts.audioBitRate, "0  kbps");
}

} // namespace
} // namespace talvoro
