// The media probe: loading and attaching, the stream records, failures and how they are logged,
// and the text report line by line. Over generated fixtures, contexts built in memory (for values
// no real file pins down), a transport stream with two programs sharing a stream, and every file
// of the shared media folder against its MANIFEST.tsv.
#include "MediaProbe.h"

#include "EngineErrors.h"
#include "LibraryBinder.h"
#include "LogCapture.h"
#include "LogRouter.h"
#include "MediaFixtures.h"
#include "MediaHelpers.h"
#include "TestEnvironment.h"
#include "UnicodeProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using testing::Fixture;
using testing::LoggedLine;

// The slack allowed when comparing a probed duration with a fixture's or the manifest's duration,
// in seconds.
constexpr double kDurationToleranceSeconds = 0.1;

// The report's lines; every line must end in CR LF and hold no other line break.
std::vector<std::string> ReportLines(const std::string& report) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The report is cut at each CR LF, so "a\r\nb\r\n" gives {"a", "b"}. A trailing piece without
    // CR LF is recorded as a failure and dropped, and every kept line is checked for a stray CR or
    // LF.
    while (start < report.size()) {
        const std::size_t end = report.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "report does not end in CR LF: " << report.substr(start);
            break;
        }
        lines.push_back(report.substr(start, end - start));
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << lines.back();
        // Skips the two bytes of the CR LF.
        start = end + 2;
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps at the text's length, so a text shorter than the prefix compares shorter and
    // never matches.
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size check comes first, because substr throws when its start lies past the end of the
    // text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           std::string_view prefix) {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return StartsWith(line, prefix); });
    return found;
}

bool Contains(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Seconds of a time text "hh:mm:ss.mmm".
std::optional<double> SecondsOfTimeText(std::string_view text) {
    // Parses all three fields or nothing: "00:01:23.450" gives 83.45, while "N/A" gives nullopt.
    // %d has no width limit, so hours above 99 parse too.
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    if (std::sscanf(std::string(text).c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        return std::nullopt;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// What one sender logs at llWarning and worse, delivered in the logging thread.
class SenderLog {
public:
    // The capture sees every sender at llWarning and worse, with the library's own lines ignored.
    // Take keeps only the lines of this sender and drains the capture, so each call sees only the
    // lines logged since the previous one.
    explicit SenderLog(const void* sender)
        : sender_(sender), capture_(llWarning, testing::LibraryLines::Ignored) {}

    std::vector<LoggedLine> Take() {
        std::vector<LoggedLine> own;
        for (LoggedLine& line : capture_.TakeLines()) {
            if (line.sender == sender_) {
                own.push_back(std::move(line));
            }
        }
        return own;
    }

private:
    const void* sender_;
    testing::ScopedLogCapture capture_;
};

class MediaProbeTest : public ::testing::Test {
protected:
    // Every test needs the engine libraries. An ASSERT failing in SetUp stops the test before its
    // body runs.
    void SetUp() override {
        ASSERT_TRUE(LibraryBinder().LoadLibrarySet(EngineLibrarySet))
            << LibraryBinder().LastErrMsg();
    }
};

// --- Contexts built in memory ---------------------------------------------------------------

// A format context as a demuxer leaves it, never opened: freed with avformat_free_context, which
// is what the output owner does for a context without output format.
OutputFormatPtr BuiltContext(const char* inputFormatName, const std::string& url) {
    // A null or unknown input format name leaves iformat null. The URL is copied with av_strdup so
    // the context owns its copy. Start and duration begin as AV_NOPTS_VALUE, meaning unknown, and
    // tests overwrite them where they need values.
    OutputFormatPtr context(avformat_alloc_context());
    context->iformat = inputFormatName != nullptr ? av_find_input_format(inputFormatName) : nullptr;
    context->url = av_strdup(url.c_str());
    context->start_time = AV_NOPTS_VALUE;
    context->duration = AV_NOPTS_VALUE;
    return context;
}

// The new stream takes the next index in the context, so the first call gives stream 0.
AVStream* AddStream(AVFormatContext* context, AVMediaType type, AVCodecID codec,
                    AVRational timeBase, int64_t startTime, int64_t duration) {
    AVStream* stream = avformat_new_stream(context, nullptr);
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = codec;
    stream->time_base = timeBase;
    stream->start_time = startTime;
    stream->duration = duration;
    return stream;
}

void SetTag(AVDictionary** tags, const char* key, const char* value) {
    // AV_DICT_MATCH_CASE keeps keys that differ only in case as separate entries, which lets one
    // context hold both "TIT2" and "tit2".
    av_dict_set(tags, key, value, AV_DICT_MATCH_CASE);
}

// --- Loading real files --------------------------------------------------------------------

TEST_F(MediaProbeTest, ReportOfAnMp4FixtureLineByLine) {
    // The report header runs File Name, Format Name, Format Long Name, File Size, Duration,
    // StartTime, Bit Rate, then the file's Metadata block.
    const fs::path path = Fixture("h264_aac.mp4");
    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(path.string())) << probe.LastErrMsg();
    EXPECT_TRUE(probe.OwnsFormatContext());
    EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(fs::file_size(path)));

    const std::vector<std::string> lines = ReportLines(probe.GetReport());
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "File Name: " + path.string());
    EXPECT_EQ(lines[1], "Format Name: mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(lines[2], "Format Long Name: QuickTime / MOV");
    EXPECT_EQ(lines[3], "File Size: " + ByteSizeText(probe.FileSize()));
    EXPECT_EQ(lines[4], "Duration: 00:00:03.000");
    EXPECT_EQ(lines[5], "StartTime: 0.000000");
    // The bit rate depends on the encoding, so only the line's frame is checked.
    EXPECT_TRUE(StartsWith(lines[6], "Bit Rate: ") && EndsWith(lines[6], " kb/s")) << lines[6];
    EXPECT_EQ(lines[7], "Metadata:");
    EXPECT_TRUE(Contains(lines, "  title           : Talvoro test pattern"));

    const std::vector<std::string> streamLines = LinesStartingWith(lines, "Stream #");
    ASSERT_EQ(streamLines.size(), 2u);
    const std::string& video = streamLines[0];
    // A stream line has the form "Stream #index[id](language), time base: Type: codec (profile)".
    EXPECT_TRUE(StartsWith(video, "Stream #0[0x1](und), 1/12800: Video: h264 (High)")) << video;
    EXPECT_NE(video.find(", 320x240"), std::string::npos) << video;
    EXPECT_TRUE(EndsWith(video, ", 25 fps, 25 tbr, 12800 tbn, 50 tbc, StartTime: 0.000000, "
                                "Duration: 00:00:03.000"))
        << video;
    const std::string& audio = streamLines[1];
    EXPECT_TRUE(StartsWith(audio, "Stream #1[0x2](und), 1/44100: Audio: aac (LC)")) << audio;
    EXPECT_NE(audio.find(", 44100 Hz, stereo"), std::string::npos) << audio;
    // Only video stream lines carry fps, tbr, tbn and tbc parts.
    EXPECT_EQ(audio.find(" fps"), std::string::npos) << "rates are for video only: " << audio;
    EXPECT_TRUE(EndsWith(audio, ", StartTime: 0.000000, Duration: 00:00:03.000")) << audio;

    // Stream tags follow their stream line, four blanks in, without the language tag that the
    // stream line already shows.
    const auto videoAt = std::find(lines.begin(), lines.end(), video);
    ASSERT_NE(videoAt, lines.end());
    // A block inside a stream line's scope starts two blanks in, and its tags start four blanks
    // in.
    EXPECT_EQ(*(videoAt + 1), "  Metadata:");
    EXPECT_TRUE(StartsWith(*(videoAt + 2), "    handler_name    : ")) << *(videoAt + 2);
    EXPECT_TRUE(LinesStartingWith(lines, "    language").empty());
}

struct StreamRecordCase {
    const char* fixture;
    int videoStreamCount;
    int audioStreamCount;
    // The stream index PrimaryStreamIndex must return: the video stream when there is one, else
    // the audio stream.
    int primaryStreamIndex;
    // Video record; width 0: no video stream.
    int width;
    int height;
    AVRational frameRate;
    // The display aspect. For the MPEG-2 fixture, a 16:15 pixel aspect at 720x576 gives 16/15 *
    // 1.25 = 4/3.
    float aspectRatio;
    const char* videoCodecPrefix;
    // Audio record; sample rate 0: no audio stream.
    int sampleRate;
    int channels;
    AVSampleFormat sampleFormat;
    const char* audioCodecPrefix;
    // Checked against both stream records within kDurationToleranceSeconds.
    double durationSeconds;
};

// One row per fixture. A zero width or zero sample rate marks the stream kind the file lacks.
const StreamRecordCase kStreamRecordCases[] = {
    {"h264_aac.mp4",
     1,
     1,
     0,
     320,
     240,
     {25, 1},
     320.0f / 240,
     "h264",
     44100,
     2,
     AV_SAMPLE_FMT_FLTP,
     "aac",
     3.0},
    {"mpeg2_mp2.mpg",
     1,
     1,
     0,
     720,
     576,
     {25, 1},
     16.0f / 15 * 720 / 576,
     "mpeg2video",
     48000,
     2,
     AV_SAMPLE_FMT_S16P,
     "mp2",
     2.0},
    {"audio_only.m4a", 0, 1, 0, 0, 0, {0, 0}, 0, nullptr, 48000, 1, AV_SAMPLE_FMT_FLTP, "aac", 3.0},
    {"video_only.mp4",
     1,
     0,
     0,
     176,
     144,
     {15, 1},
     176.0f / 144,
     "mpeg4",
     0,
     0,
     AV_SAMPLE_FMT_NONE,
     nullptr,
     2.0},
};

TEST_F(MediaProbeTest, StreamRecordsAndPrimaryStream) {
    for (const StreamRecordCase& c : kStreamRecordCases) {
        SCOPED_TRACE(c.fixture);
        TMediaProbe probe;
        // Created before loading, so it also catches anything LoadFile logs. Only the "no …
        // stream" lines are expected, so a successful load may log nothing at warning level or
        // worse.
        SenderLog log(&probe);
        ASSERT_TRUE(probe.LoadFile(Fixture(c.fixture).string())) << probe.LastErrMsg();
        EXPECT_EQ(probe.StreamCount(), c.videoStreamCount + c.audioStreamCount);
        EXPECT_EQ(probe.ProgramCount(), 0);
        EXPECT_EQ(probe.VideoStreamCount(), c.videoStreamCount);
        EXPECT_EQ(probe.AudioStreamCount(), c.audioStreamCount);
        EXPECT_EQ(probe.SubtitleStreamCount(), 0);
        EXPECT_EQ(probe.FirstSubtitleStreamIndex(), -1);
        EXPECT_EQ(probe.PrimaryStreamIndex(), c.primaryStreamIndex);

        TVideoStreamInfo video;
        video.Width = 12345; // a query overwrites the whole record
        // Index -1 asks for the first stream of that kind. When there is none, the record is reset
        // to -1 values and the probe logs an error.
        probe.GetVideoStreamInfo(-1, video);
        TAudioStreamInfo audio;
        audio.SampleRate = 12345;
        probe.GetAudioStreamInfo(-1, audio);

        if (c.width != 0) {
            EXPECT_EQ(probe.FirstVideoStreamIndex(), c.primaryStreamIndex);
            EXPECT_EQ(video.Width, c.width);
            EXPECT_EQ(video.Height, c.height);
            EXPECT_EQ(video.FrameRateNum, c.frameRate.num);
            EXPECT_EQ(video.FrameRateDen, c.frameRate.den);
            EXPECT_NEAR(video.AspectRatio, c.aspectRatio, 1e-4);
            // All four fixtures are encoded in YUV420P.
            EXPECT_EQ(video.PixelFormat, AV_PIX_FMT_YUV420P);
            EXPECT_TRUE(StartsWith(video.CodecName, c.videoCodecPrefix)) << video.CodecName;
            // Durations in the record are in microseconds, so dividing by 1e6 gives seconds.
            EXPECT_NEAR(video.Duration / 1e6, c.durationSeconds, kDurationToleranceSeconds);
            // The primary stream is the video stream: its start in its own time base.
            EXPECT_EQ(probe.PrimaryStartTime(), video.RawStartTime);
            EXPECT_GE(video.StartTime, 0);
        } else {
            EXPECT_EQ(probe.FirstVideoStreamIndex(), -1);
            EXPECT_EQ(video.Width, -1);
            EXPECT_EQ(video.Height, -1);
            EXPECT_EQ(video.AspectRatio, -1.0f);
            EXPECT_EQ(video.FrameRateNum, -1);
            EXPECT_EQ(video.StartTime, -1);
            EXPECT_TRUE(video.CodecName.empty());
        }
        if (c.sampleRate != 0) {
            EXPECT_EQ(audio.SampleRate, c.sampleRate);
            EXPECT_EQ(audio.Channels, c.channels);
            EXPECT_EQ(audio.SampleFormat, c.sampleFormat);
            EXPECT_TRUE(StartsWith(audio.CodecName, c.audioCodecPrefix)) << audio.CodecName;
            EXPECT_GT(audio.BitRate, 0);
            EXPECT_NEAR(audio.Duration / 1e6, c.durationSeconds, kDurationToleranceSeconds);
            // With no video, the audio stream becomes the primary stream.
            if (c.width == 0) {
                EXPECT_EQ(probe.FirstAudioStreamIndex(), c.primaryStreamIndex);
                EXPECT_EQ(probe.PrimaryStartTime(), audio.RawStartTime);
            }
        } else {
            EXPECT_EQ(probe.FirstAudioStreamIndex(), -1);
            EXPECT_EQ(audio.SampleRate, -1);
            EXPECT_EQ(audio.Channels, -1);
            EXPECT_EQ(audio.SampleFormat, -1);
        }

        // The expected order, video before audio, follows the order of the two queries above.
        std::vector<std::string> expectedLog;
        if (c.width == 0) {
            expectedLog.push_back("no video stream.");
        }
        if (c.sampleRate == 0) {
            expectedLog.push_back("no audio stream.");
        }
        std::vector<std::string> logged;
        for (const LoggedLine& message : log.Take()) {
            EXPECT_EQ(message.level, llError) << message.message;
            logged.push_back(message.message);
        }
        EXPECT_EQ(logged, expectedLog);
        // LastErrMsg holds the text of the most recent logged error.
        if (!expectedLog.empty()) {
            EXPECT_EQ(probe.LastErrMsg(), expectedLog.back());
        }
    }
}

TEST_F(MediaProbeTest, WrongStreamQueriesReportAndLeaveTheRecordReset) {
    const fs::path path = Fixture("h264_aac.mp4"); // stream 0 video, stream 1 audio
    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(path.string()));
    // Attached after loading, so only the query errors are captured.
    SenderLog log(&probe);

    struct Case {
        bool isAudioQuery;
        int index;
        const char* text;
    };
    // Indexes 5 and 2 lie past the two streams. Indexes 0 and 1 exist but hold the other media
    // kind, which gives a different message.
    const Case cases[] = {
        {true, 5, "stream index #5 is invalid."},
        {false, 2, "stream index #2 is invalid."},
        {true, 0, "stream #0 is not audio stream."},
        {false, 1, "stream #1 is not video stream."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.isAudioQuery) {
            TAudioStreamInfo info;
            // Filled in first to prove the query resets the whole record, strings included.
            info.Channels = 7;
            info.Language = "x";
            probe.GetAudioStreamInfo(c.index, info);
            EXPECT_EQ(info.Channels, -1);
            EXPECT_EQ(info.BitRate, -1);
            EXPECT_EQ(info.RawStartTime, -1);
            EXPECT_TRUE(info.Language.empty());
            EXPECT_TRUE(info.CodecName.empty());
        } else {
            TVideoStreamInfo info;
            info.AspectRatio = 2.0f;
            info.Width = 9;
            probe.GetVideoStreamInfo(c.index, info);
            EXPECT_EQ(info.AspectRatio, -1.0f);
            EXPECT_EQ(info.Width, -1);
            EXPECT_EQ(info.PixelFormat, -1);
            EXPECT_EQ(info.FrameRateDen, -1);
        }
        EXPECT_EQ(probe.LastErrMsg(), c.text);
        // Each bad query logs exactly one error. Take drains the capture, so the next case starts
        // empty.
        const std::vector<LoggedLine> logged = log.Take();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, llError);
        EXPECT_EQ(logged[0].message, c.text);
    }
}

TEST_F(MediaProbeTest, QueriesWithoutFileWarnAndGiveResetValues) {
    TMediaProbe probe;
    SenderLog log(&probe);
    EXPECT_EQ(probe.GetReport(), "");
    EXPECT_EQ(probe.FileName(), "");
    EXPECT_EQ(probe.FormatName(), "");
    EXPECT_EQ(probe.FormatLongName(), "");
    TFileStreamInfo file;
    file.Title = "old";
    file.Duration = 5;
    probe.GetFileStreamInfo(file);
    EXPECT_EQ(file.StartTime, -1);
    EXPECT_EQ(file.Duration, -1);
    EXPECT_EQ(file.BitRate, -1);
    EXPECT_EQ(file.Timestamp, -1);
    EXPECT_EQ(file.Year, -1);
    EXPECT_EQ(file.Track, -1);
    EXPECT_TRUE(file.Title.empty());
    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(0, video);
    EXPECT_EQ(video.Width, -1);

    const std::vector<LoggedLine> logged = log.Take();
    // Six calls come before Take: GetReport, FileName, FormatName, FormatLongName,
    // GetFileStreamInfo and GetVideoStreamInfo. Each logs the same warning once. The counters
    // after Take are checked only for their -1 values.
    ASSERT_EQ(logged.size(), 6u);
    for (const LoggedLine& message : logged) {
        EXPECT_EQ(message.level, llWarning);
        EXPECT_EQ(message.message, "file not loaded.");
    }
    EXPECT_EQ(probe.LastErrMsg(), "file not loaded.");
    EXPECT_EQ(probe.FileSize(), -1);
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_EQ(probe.ProgramCount(), -1);
    EXPECT_EQ(probe.VideoStreamCount(), -1);
    EXPECT_EQ(probe.PrimaryStreamIndex(), -1);
}

TEST_F(MediaProbeTest, LoadFailuresLeaveNoFileAndLogOnlyFailedOpens) {
    const fs::path mp4 = Fixture("h264_aac.mp4");
    testing::ScopedTempDir folder;
    const fs::path missing = folder / "missing.mp4";

    struct Case {
        fs::path file;
        const char* formatName;
        std::string text; // an empty text: only the file name and ": " are checked
        bool isLogged;
    };
    // A missing file gives the library's error text and is logged. An unknown format name fails
    // before anything is opened and is not logged. A wrong but existing format opens the file and
    // fails on its data; that message varies, so only its prefix is checked.
    const Case cases[] = {
        {missing, "", missing.string() + ": No such file or directory", true},
        {mp4, "nosuchformat", "Unknown input format: nosuchformat", false},
        // A format that does not fit the file: the demuxer rejects the data.
        {mp4, "wav", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string() + " as '" + c.formatName + "'");
        TMediaProbe probe;
        // A successful load comes first, so each failing load must also close the file opened
        // before it.
        ASSERT_TRUE(probe.LoadFile(Fixture("pcm_s16le.wav").string()));
        // Created after the good load, so only the failing load's lines are captured.
        SenderLog log(&probe);
        EXPECT_FALSE(probe.LoadFile(c.file.string(), c.formatName));
        if (c.text.empty()) {
            EXPECT_TRUE(StartsWith(probe.LastErrMsg(), c.file.string() + ": "))
                << probe.LastErrMsg();
        } else {
            EXPECT_EQ(probe.LastErrMsg(), c.text);
        }
        const std::vector<LoggedLine> logged = log.Take();
        if (c.isLogged) {
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].level, llError);
            EXPECT_EQ(logged[0].message, probe.LastErrMsg());
        } else {
            EXPECT_TRUE(logged.empty());
        }
        // The file loaded before is closed and nothing is open now.
        EXPECT_EQ(probe.FormatContext(), nullptr);
        EXPECT_FALSE(probe.OwnsFormatContext());
        EXPECT_TRUE(probe.ForcedFormatName().empty());
        EXPECT_EQ(probe.FileSize(), -1);
        EXPECT_EQ(probe.StreamCount(), -1);
        EXPECT_EQ(probe.AudioStreamCount(), -1);
        EXPECT_EQ(probe.FirstAudioStreamIndex(), -1);
        EXPECT_EQ(probe.PrimaryStreamIndex(), -1);
    }
}

TEST_F(MediaProbeTest, ForcedFormatIsKeptAndASecondLoadReplacesTheFirst) {
    TMediaProbe probe;
    // The forced format name is kept only for the load that was given it. A second LoadFile
    // without a name clears it, along with the first file's counts.
    ASSERT_TRUE(probe.LoadFile(Fixture("pcm_s16le.wav").string(), "wav"));
    EXPECT_EQ(probe.ForcedFormatName(), "wav");
    EXPECT_EQ(probe.FormatName(), "wav");
    ASSERT_TRUE(probe.LoadFile(Fixture("video_only.mp4").string()));
    EXPECT_TRUE(probe.ForcedFormatName().empty());
    EXPECT_EQ(probe.FileName(), Fixture("video_only.mp4").string());
    EXPECT_EQ(probe.StreamCount(), 1);
    EXPECT_EQ(probe.AudioStreamCount(), 0);
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    // CloseFile drops the context and returns every count to -1.
    probe.CloseFile();
    EXPECT_EQ(probe.FormatContext(), nullptr);
    EXPECT_EQ(probe.StreamCount(), -1);
    EXPECT_EQ(probe.PrimaryStreamIndex(), -1);
}

TEST_F(MediaProbeTest, MissingLibraryRaisesTheFirstInCheckingOrder) {
    struct Case {
        TLibraryKinds unloaded;
        const char* text;
    };
    // When two libraries are missing, the message names the one checked first: AVCodec before
    // SwScale, AVFormat before AVUtil. LoadFile and AttachFormatContext must both throw the same
    // AssertionFailure text.
    const Case cases[] = {
        {{libSwScale, libAVCodec}, "LibAVCodec not loaded."},
        {{libAVUtil, libAVFormat}, "LibAVFormat not loaded."},
        {{libAVUtil}, "LibAVUtil not loaded."},
        {{libSwScale}, "LibSwScale not loaded."},
    };
    const std::string file = Fixture("pcm_s16le.wav").string();
    // Built once and reused by every case. It has to be a valid context so that only the library
    // check can make AttachFormatContext fail.
    OutputFormatPtr context = BuiltContext("wav", file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TMediaProbe probe;
        LibraryBinder().UnloadLibrarySet(c.unloaded);
        std::string loadText;
        std::string attachText;
        try {
            probe.LoadFile(file);
        } catch (const AssertionFailure& error) {
            loadText = error.what();
        }
        try {
            probe.AttachFormatContext(context.get());
        } catch (const AssertionFailure& error) {
            attachText = error.what();
        }
        // The libraries are reloaded before any check, so a failing expectation cannot leave later
        // cases or later tests without them.
        ASSERT_TRUE(LibraryBinder().LoadLibrarySet(EngineLibrarySet));
        EXPECT_EQ(loadText, c.text);
        EXPECT_EQ(attachText, c.text);
        // The throw comes before any state changes: no error text is stored and nothing is
        // attached.
        EXPECT_EQ(probe.LastErrMsg(), "");
        EXPECT_EQ(probe.FormatContext(), nullptr);
    }
}

TEST_F(MediaProbeTest, AttachedContextIsUsedButNeverClosed) {
    const fs::path path = Fixture("h264_aac.mp4");
    AVFormatContext* raw = nullptr;
    // The test owns this context through InputFilePtr. The probe only borrows it.
    ASSERT_EQ(OpenInputFile(&raw, path.string(), nullptr, nullptr), 0);
    InputFilePtr context(raw);
    ASSERT_GE(avformat_find_stream_info(context.get(), nullptr), 0);

    // Reading a packet shows the context is still open and usable after the probe lets go of it.
    const auto contextStillReads = [&] {
        const PacketPtr packet = MakePacket();
        return av_read_frame(context.get(), packet.get()) >= 0;
    };
    {
        TMediaProbe probe;
        probe.AttachFormatContext(context.get());
        EXPECT_EQ(probe.FormatContext(), context.get());
        EXPECT_FALSE(probe.OwnsFormatContext());
        // The file name comes from the context's URL, and the size is read from the file on disk.
        EXPECT_EQ(probe.FileName(), path.string());
        EXPECT_EQ(probe.StreamCount(), 2);
        EXPECT_EQ(probe.PrimaryStreamIndex(), 0);
        EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(fs::file_size(path)));
        EXPECT_TRUE(StartsWith(probe.GetReport(), "File Name: " + path.string() + "\r\n"));

        // Detaching (null), closing and loading another file all leave the context to its owner.
        probe.AttachFormatContext(nullptr);
        EXPECT_EQ(probe.FormatContext(), nullptr);
        EXPECT_EQ(probe.StreamCount(), -1);
        EXPECT_TRUE(contextStillReads());
        probe.AttachFormatContext(context.get());
        probe.CloseFile();
        EXPECT_TRUE(contextStillReads());
        probe.AttachFormatContext(context.get());
        // A LoadFile while attached drops the attachment and opens a context of the probe's own.
        ASSERT_TRUE(probe.LoadFile(Fixture("pcm_s16le.wav").string()));
        EXPECT_TRUE(contextStillReads());
        // Attached once more, so the probe's destructor runs while it still borrows the context.
        probe.AttachFormatContext(context.get());
    } // destroyed while attached
    EXPECT_TRUE(contextStillReads());
}

TEST_F(MediaProbeTest, UnicodeNamedFileOpensUnderBothNames) {
    testing::ScopedTempDir folder;
    // The name mixes CJK characters, blanks and an umlaut.
    const fs::path path = folder / "测试 视频 ü.mp4";
    fs::copy_file(Fixture("video_only.mp4"), path);
    const std::string name = path.string();
    // The probe opens both the plain path and the same path behind kUnicodeNamePrefix, and reports
    // the plain path in both cases.
    for (const std::string& given : {name, std::string(kUnicodeNamePrefix) + name}) {
        SCOPED_TRACE(given);
        TMediaProbe probe;
        ASSERT_TRUE(probe.LoadFile(given)) << probe.LastErrMsg();
        EXPECT_EQ(probe.FileName(), name);
        EXPECT_EQ(probe.FileSize(), static_cast<int64_t>(fs::file_size(path)));
        EXPECT_EQ(probe.VideoStreamCount(), 1);
        const std::vector<std::string> lines = ReportLines(probe.GetReport());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "File Name: " + name);
    }
}

// --- The report's lines, from contexts built in memory ---------------------------------------

TEST_F(MediaProbeTest, ReportHeaderLinesFollowTheContainerValues) {
    testing::ScopedTempDir folder;
    const fs::path sizedFile = folder / "sized.bin";
    // 1025 bytes is the smallest size shown in KB, giving "1.00 KB".
    std::ofstream(sizedFile, std::ios::binary) << std::string(1025, 'x');

    struct Case {
        std::string url;
        int64_t durationUs;
        int64_t startTimeUs;
        int64_t bitRate;
        std::vector<std::string> expected; // the lines after "Format Long Name:"
    };
    const std::string unicodeName = std::string(kUnicodeNamePrefix) + sizedFile.string();
    // Bit rates are cut to whole kb/s: 128999 gives 128 and 999 gives 0. A bit rate of zero or
    // less prints "N/A". A zero duration still prints as a time, while a negative one or
    // AV_NOPTS_VALUE gives "N/A". A negative or unknown start time leaves out the StartTime line.
    // A missing or empty file name gives a size of -1.
    const Case cases[] = {
        {sizedFile.string(),
         83450000,
         1500000,
         128999,
         {"File Size: 1.00 KB", "Duration: 00:01:23.450", "StartTime: 1.500000",
          "Bit Rate: 128 kb/s"}},
        {unicodeName,
         0,
         0,
         999,
         {"File Size: 1.00 KB", "Duration: 00:00:00.000", "StartTime: 0.000000",
          "Bit Rate: 0 kb/s"}},
        {(folder / "absent.bin").string(),
         -5,
         -1,
         0,
         {"File Size: -1 Byte", "Duration: N/A", "Bit Rate: N/A"}},
        {"",
         AV_NOPTS_VALUE,
         AV_NOPTS_VALUE,
         -1,
         {"File Size: -1 Byte", "Duration: N/A", "Bit Rate: N/A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        OutputFormatPtr context = BuiltContext("mpegts", c.url);
        context->duration = c.durationUs;
        context->start_time = c.startTimeUs;
        context->bit_rate = c.bitRate;
        TMediaProbe probe;
        probe.AttachFormatContext(context.get());
        const std::vector<std::string> lines = ReportLines(probe.GetReport());
        // No tags and no streams, so after the three name lines only the expected lines follow.
        ASSERT_EQ(lines.size(), 3 + c.expected.size());
        // FromLibraryName gives the display form of the URL. For the prefixed name it drops the
        // prefix that the size lookup still used.
        EXPECT_EQ(lines[0], "File Name: " + FromLibraryName(c.url));
        EXPECT_EQ(lines[1], "Format Name: mpegts");
        EXPECT_EQ(lines[2], "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), c.expected);
    }
}

TEST_F(MediaProbeTest, TimeStampLineIsCreationTimeInLocalStandardTime) {
    struct Case {
        const char* zone;
        const char* creationTime;
        const char* expected; // nullptr: no line
    };
    // creation_time is shifted by the zone's standard bias only: JST adds nine hours, and CET in
    // August adds one hour, not two. A time that is not positive, or text that is not a date,
    // prints no line at all.
    const Case cases[] = {
        {"UTC0", "2020-08-19T09:55:04.000000Z", "Time Stamp: 2020-08-19 09:55:04"},
        {"JST-9", "2020-08-19T09:55:04.000000Z", "Time Stamp: 2020-08-19 18:55:04"},
        // Summer in Central Europe: the standard bias (one hour) only, no daylight hour.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2020-08-19T09:55:04Z", "Time Stamp: 2020-08-19 10:55:04"},
        {"UTC0", "1970-01-01T00:00:00Z", nullptr}, // not positive
        {"UTC0", "not a date", nullptr},
    };
    // TZ is saved by hand and restored after the loop, since every case changes it.
    const char* savedZone = std::getenv("TZ");
    const std::string saved = savedZone != nullptr ? savedZone : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.creationTime);
        setenv("TZ", c.zone, 1);
        tzset();
        // With no input format and no start time, the header is six lines, so the stamp line is
        // checked against its neighbours rather than a fixed position.
        OutputFormatPtr context = BuiltContext(nullptr, "x");
        SetTag(&context->metadata, "creation_time", c.creationTime);
        TMediaProbe probe;
        probe.AttachFormatContext(context.get());
        const std::vector<std::string> lines = ReportLines(probe.GetReport());
        const std::vector<std::string> stampLines = LinesStartingWith(lines, "Time Stamp: ");
        if (c.expected != nullptr) {
            ASSERT_EQ(stampLines.size(), 1u);
            EXPECT_EQ(stampLines[0], c.expected);
            // After "Bit Rate:", before the file's tags.
            const auto at = std::find(lines.begin(), lines.end(), stampLines[0]);
            EXPECT_TRUE(StartsWith(*(at - 1), "Bit Rate: "));
            EXPECT_EQ(*(at + 1), "Metadata:");
        } else {
            EXPECT_TRUE(stampLines.empty());
        }
    }
    if (savedZone != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(MediaProbeTest, MetadataBlocksKeyMapAndLanguageRule) {
    using Tags = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        Tags tags;
        std::vector<std::string> expected; // the file's block
    };
    // A "language" tag never appears in a block, and a block holding only language is left out.
    // ID3 frame keys map to names only in upper case ("tit2" stays as it is), both TPE1 and TP1
    // map to artist, and unknown frames such as TXXX stay as they are. Keys are padded to 16
    // columns, and a longer key is printed whole with no padding.
    const Case cases[] = {
        {{{"language", "eng"}}, {}},
        {{{"language", "eng"}, {"title", "Two"}}, {"Metadata:", "  title           : Two"}},
        {{{"TIT2", "Song"}, {"TYER", "1999"}, {"TXXX", "x"}, {"tit2", "lower"}},
         {"Metadata:", "  title           : Song", "  year            : 1999",
          "  TXXX            : x", "  tit2            : lower"}},
        {{{"TPE1", "A"}, {"TP1", "B"}, {"TRCK", "3/12"}, {"TCON", "Jazz"}, {"TSOP", "C"}},
         {"Metadata:", "  artist          : A", "  artist          : B", "  track           : 3/12",
          "  genre           : Jazz", "  authorsort      : C"}},
        {{{"a_key_longer_than_16", "v"}}, {"Metadata:", "  a_key_longer_than_16: v"}},
        // A value's own line breaks continue it under an empty key.
        {{{"comment", "one\r\ntwo\nthree"}},
         {"Metadata:", "  comment         : one", "                  : two",
          "                  : three"}},
    };
    for (const Case& c : cases) {
        OutputFormatPtr context = BuiltContext(nullptr, "x");
        for (const auto& [key, value] : c.tags) {
            SetTag(&context->metadata, key, value);
        }
        TMediaProbe probe;
        probe.AttachFormatContext(context.get());
        const std::vector<std::string> lines = ReportLines(probe.GetReport());
        ASSERT_GE(lines.size(), 6u);
        ASSERT_EQ(lines[5], "Bit Rate: N/A");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), c.expected)
            << "first tag " << c.tags[0].first;
    }

    // A stream's block is two blanks further in, and follows its stream line.
    OutputFormatPtr context = BuiltContext(nullptr, "x");
    AVStream* stream = AddStream(context.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, {1, 90000},
                                 AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    SetTag(&stream->metadata, "language", "ger");
    SetTag(&stream->metadata, "TALB", "Album");
    AVStream* languageOnly = AddStream(context.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2,
                                       {1, 90000}, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    SetTag(&languageOnly->metadata, "language", "fre");
    TMediaProbe probe;
    probe.AttachFormatContext(context.get());
    const std::vector<std::string> lines = ReportLines(probe.GetReport());
    // Six header lines, then the first stream, its block header and its one tag, then the second
    // stream.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_TRUE(StartsWith(lines[6], "Stream #0(ger), 1/90000: Audio: mp2")) << lines[6];
    EXPECT_EQ(lines[7], "  Metadata:");
    EXPECT_EQ(lines[8], "    album           : Album");
    EXPECT_TRUE(StartsWith(lines[9], "Stream #1(fre), 1/90000: Audio: mp2")) << lines[9];
}

TEST_F(MediaProbeTest, StreamLineParts) {
    // Stream ids appear as lowercase hex in brackets, like [0x1e0], for the MPEG-TS format used
    // here. The single-stream contexts below have no input format and show none.
    OutputFormatPtr context = BuiltContext("mpegts", "x"); // shows stream ids
    AVStream* video =
        AddStream(context.get(), AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, {1, 90000}, 126000, 180000);
    video->id = 0x1E0;
    video->codecpar->width = 720;
    video->codecpar->height = 576;
    video->codecpar->format = AV_PIX_FMT_YUV420P;
    video->sample_aspect_ratio = {16, 15};
    video->avg_frame_rate = {30000, 1001};
    video->r_frame_rate = {60000, 1001};
    SetTag(&video->metadata, "language", "eng");

    TMediaProbe probe;
    probe.AttachFormatContext(context.get());
    std::vector<std::string> lines = ReportLines(probe.GetReport());
    ASSERT_EQ(lines.size(), 7u);
    // The expected parts follow from the values set above. PAR 16:15 at 720x576 gives DAR
    // 11520:8640 = 4:3. 30000/1001 prints as 29.97 fps, and 60000/1001 as 59.94 tbr. A 1/90000
    // time base prints as "90k tbn". The times are 126000 / 90000 = 1.4 s and 180000 / 90000 = 2
    // s.
    EXPECT_TRUE(StartsWith(lines[6], "Stream #0[0x1e0](eng), 1/90000: Video: h264, yuv420p"))
        << lines[6];
    EXPECT_TRUE(EndsWith(lines[6], ", PAR 16:15 DAR 4:3, 29.97 fps, 59.94 tbr, 90k tbn, "
                                   "StartTime: 1.400000, Duration: 00:00:02.000"))
        << lines[6];

    // One part at a time on a stream without language, id display or PAR.
    struct Case {
        AVMediaType type;
        AVRational timeBase;
        AVRational averageRate;
        AVRational realRate;
        AVRational streamAspect;
        AVRational codecAspect;
        int64_t startTime;
        int64_t duration;
        const char* afterStreamNumber; // up to the codec description
        const char* ending;
    };
    // In the first row the times are rescaled with the original 2/50 time base: 25 * 2/50 = 1 s
    // and 50 * 2/50 = 2 s. In the second, a fractional rate keeps two decimals (1/10 gives 0.10),
    // a zero real rate leaves out tbr, and -6400 / 12800 gives -0.5 s.
    const Case cases[] = {
        // Time base reduced; whole rates without decimals, thousands as "k".
        {AVMEDIA_TYPE_VIDEO,
         {2, 50},
         {25, 1},
         {1000, 1},
         {0, 1},
         {0, 1},
         25,
         50,
         ", 1/25: Video:",
         ", 25 fps, 1k tbr, 25 tbn, StartTime: 1.000000, Duration: 00:00:02.000"},
        {AVMEDIA_TYPE_VIDEO,
         {1, 12800},
         {1, 10},
         {0, 1},
         {0, 1},
         {0, 1},
         -6400,
         AV_NOPTS_VALUE,
         ", 1/12800: Video:",
         ", 0.10 fps, 12800 tbn, StartTime: -0.500000, Duration: N/A"},
        // The same PAR in stream and codec is not repeated; no rates for audio.
        {AVMEDIA_TYPE_AUDIO,
         {1, 48000},
         {25, 1},
         {25, 1},
         {1, 1},
         {1, 1},
         AV_NOPTS_VALUE,
         48000,
         ", 1/48000: Audio:",
         ", Duration: 00:00:01.000"},
        // A zero denominator shows as it is and is rescaled with the numerator.
        {AVMEDIA_TYPE_SUBTITLE,
         {3, 0},
         {0, 0},
         {0, 0},
         {0, 1},
         {0, 1},
         2,
         AV_NOPTS_VALUE,
         ", 1/0: Subtitle:",
         ", StartTime: 2.000000, Duration: N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.afterStreamNumber);
        // Each case has a fresh one-stream context. Attaching it to the same probe replaces the
        // previous attachment.
        OutputFormatPtr single = BuiltContext(nullptr, "x");
        AVStream* stream =
            AddStream(single.get(), c.type, AV_CODEC_ID_NONE, c.timeBase, c.startTime, c.duration);
        stream->avg_frame_rate = c.averageRate;
        stream->r_frame_rate = c.realRate;
        stream->sample_aspect_ratio = c.streamAspect;
        stream->codecpar->sample_aspect_ratio = c.codecAspect;
        probe.AttachFormatContext(single.get());
        lines = ReportLines(probe.GetReport());
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_TRUE(StartsWith(lines[6], std::string("Stream #0") + c.afterStreamNumber))
            << lines[6];
        EXPECT_TRUE(EndsWith(lines[6], c.ending)) << lines[6];
        // No row sets a pixel aspect that the line would show, so the PAR part must be absent from
        // all of them.
        EXPECT_EQ(lines[6].find(" PAR "), std::string::npos) << lines[6];
    }
}

// A program line reads "Program id provider@name". The names come from service_provider and
// service_name, or from provider_name and name, and print "N/A" when missing. Each program lists
// its streams in the order they were added, so a stream shared by two programs appears under both,
// with its tags each time. Streams in no program follow after all programs. A program with no
// streams prints only its own line.
TEST_F(MediaProbeTest, ProgramsListTheirStreamsThenTheRest) {
    OutputFormatPtr context = BuiltContext("mpegts", "x");
    for (int index = 0; index < 3; ++index) {
        AVStream* stream = AddStream(context.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, {1, 90000},
                                     AV_NOPTS_VALUE, AV_NOPTS_VALUE);
        stream->id = 0x100 + index;
    }
    SetTag(&context->streams[1]->metadata, "title", "shared");
    AVProgram* first = av_new_program(context.get(), 10);
    SetTag(&first->metadata, "service_provider", "Talvoro");
    SetTag(&first->metadata, "service_name", "First");
    av_program_add_stream_index(context.get(), 10, 1);
    av_program_add_stream_index(context.get(), 10, 0);
    AVProgram* second = av_new_program(context.get(), 20);
    SetTag(&second->metadata, "provider_name", "Old");
    SetTag(&second->metadata, "name", "Second");
    av_program_add_stream_index(context.get(), 20, 1);
    av_new_program(context.get(), 30); // no tags, no streams

    TMediaProbe probe;
    probe.AttachFormatContext(context.get());
    EXPECT_EQ(probe.ProgramCount(), 3);
    std::vector<std::string> lines = ReportLines(probe.GetReport());
    ASSERT_GE(lines.size(), 6u);
    ASSERT_EQ(lines[5], "Bit Rate: N/A");
    // Drops the six header lines, so the list starts with the programs.
    lines.erase(lines.begin(), lines.begin() + 6);
    for (std::string& line : lines) {
        if (StartsWith(line, "Stream #")) {
            // Cuts each stream line at its first comma, keeping "Stream #index[id]".
            line = line.substr(0, line.find(','));
        }
    }
    const std::vector<std::string> expected{
        "Program 10 Talvoro@First",
        "  Metadata:",
        "    service_provider: Talvoro",
        "    service_name    : First",
        "Stream #1[0x101]",
        "  Metadata:",
        "    title           : shared",
        "Stream #0[0x100]",
        "Program 20 Old@Second",
        "  Metadata:",
        "    provider_name   : Old",
        "    name            : Second",
        "Stream #1[0x101]",
        "  Metadata:",
        "    title           : shared",
        "Program 30 N/A@N/A",
        "Stream #2[0x102]",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(MediaProbeTest, FileRecordReadsTheTagsThatReplacedContainerFields) {
    OutputFormatPtr context = BuiltContext(nullptr, "x");
    context->start_time = AV_NOPTS_VALUE;
    context->duration = 4500000;
    context->bit_rate = 320000;
    // The record fields come from tags. creation_time gives Unix seconds (1597830904), the year is
    // read from the front of "date", and the track from the number before the slash in "3/12".
    // Keys match in any case.
    const std::pair<const char*, const char*> tags[] = {
        {"creation_time", "2020-08-19T09:55:04.000000Z"},
        {"date", "2018-04-26"},
        {"track", "3/12"},
        {"artist", "Artist"},
        {"TITLE", "Title"}, // tags are found in any case
        {"copyright", "(c)"},
        {"comment", "Comment"},
        {"album", "Album"},
        {"genre", "Genre"},
    };
    for (const auto& [key, value] : tags) {
        SetTag(&context->metadata, key, value);
    }
    TMediaProbe probe;
    probe.AttachFormatContext(context.get());
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    // The start time is AV_NOPTS_VALUE, which the record turns into -1.
    EXPECT_EQ(info.StartTime, -1);
    EXPECT_EQ(info.Duration, 4500000);
    EXPECT_EQ(info.BitRate, 320000);
    EXPECT_EQ(info.Timestamp, 1597830904);
    EXPECT_EQ(info.Year, 2018);
    EXPECT_EQ(info.Track, 3);
    EXPECT_EQ(info.Title, "Title");
    EXPECT_EQ(info.Author, "Artist");
    EXPECT_EQ(info.Copyright, "(c)");
    EXPECT_EQ(info.Comment, "Comment");
    EXPECT_EQ(info.Album, "Album");
    EXPECT_EQ(info.Genre, "Genre");

    // An "author" tag wins over "artist"; "year" over "date"; no tags give 0 and empty texts.
    SetTag(&context->metadata, "author", "Author");
    SetTag(&context->metadata, "year", "1999");
    // The same record is queried again, and every field is rewritten.
    probe.GetFileStreamInfo(info);
    EXPECT_EQ(info.Author, "Author");
    EXPECT_EQ(info.Year, 1999);
    OutputFormatPtr bare = BuiltContext(nullptr, "x");
    // Attaching a context with no tags and a zero bit rate replaces the tagged one.
    probe.AttachFormatContext(bare.get());
    probe.GetFileStreamInfo(info);
    EXPECT_EQ(info.Timestamp, 0);
    EXPECT_EQ(info.Year, 0);
    EXPECT_EQ(info.Track, 0);
    EXPECT_EQ(info.BitRate, 0);
    EXPECT_TRUE(info.Author.empty());
}

TEST_F(MediaProbeTest, StreamTimesAndTheTimeBaseRepair) {
    struct Case {
        AVRational timeBase;
        int64_t startTime;
        int64_t duration;
        AVRational repaired;
        int64_t startTimeUs;
        int64_t durationUs;
    };
    // The rows show the time-base repair. A zero denominator takes the numerator's value ({5, 0}
    // becomes {5, 5}, so 3 ticks are 3 s), or 1 when the numerator is zero too ({0, 0} becomes {0,
    // 1}, so every time is 0). 24000 ticks of 1/48000 is 500000 µs. AV_NOPTS_VALUE gives -1 in
    // both raw and microsecond fields.
    const Case cases[] = {
        {{1, 48000}, 24000, 96000, {1, 48000}, 500000, 2000000},
        {{5, 0}, 3, 6, {5, 5}, 3000000, 6000000},
        {{0, 0}, 3, 6, {0, 1}, 0, 0},
        {{1, 1000}, AV_NOPTS_VALUE, AV_NOPTS_VALUE, {1, 1000}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeBase.num) + "/" + std::to_string(c.timeBase.den));
        OutputFormatPtr context = BuiltContext(nullptr, "x");
        AVStream* stream = AddStream(context.get(), AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2, c.timeBase,
                                     c.startTime, c.duration);
        TMediaProbe probe;
        probe.AttachFormatContext(context.get());
        TAudioStreamInfo info;
        probe.GetAudioStreamInfo(0, info);
        EXPECT_EQ(info.RawStartTime, c.startTime);
        EXPECT_EQ(info.StartTime, c.startTimeUs);
        EXPECT_EQ(info.RawDuration, c.duration);
        EXPECT_EQ(info.Duration, c.durationUs);
        // The repaired time base is written into the attached stream itself, not only into the
        // record.
        EXPECT_EQ(stream->time_base.num, c.repaired.num);
        EXPECT_EQ(stream->time_base.den, c.repaired.den);
    }
}

TEST_F(MediaProbeTest, PrimaryStartTimeWithoutVideoOrAudio) {
    struct Case {
        int64_t fileStartUs;
        int64_t streamStart;
        int64_t expected;
    };
    const Case cases[] = {
        {2000000, 5, 2000000}, // the subtitle is no primary stream: the file's start
        {AV_NOPTS_VALUE, 5, 0},
    };
    for (const Case& c : cases) {
        OutputFormatPtr context = BuiltContext(nullptr, "x");
        context->start_time = c.fileStartUs;
        // A subtitle stream never becomes the primary stream. With no primary stream, the start
        // time falls back to the file's start time, or to 0 when that is AV_NOPTS_VALUE.
        AddStream(context.get(), AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP, {1, 1000},
                  c.streamStart, AV_NOPTS_VALUE);
        TMediaProbe probe;
        probe.AttachFormatContext(context.get());
        EXPECT_EQ(probe.PrimaryStreamIndex(), -1);
        EXPECT_EQ(probe.SubtitleStreamCount(), 1);
        EXPECT_EQ(probe.FirstSubtitleStreamIndex(), 0);
        EXPECT_EQ(probe.PrimaryStartTime(), c.expected);
    }
}

// --- A transport stream with two programs sharing a stream -----------------------------------

// Remuxes `source` (video and audio) into an MPEG-TS whose program 1 carries both streams and
// program 2 the audio stream alone.
void WriteTwoProgramTransportStream(const fs::path& source, const fs::path& target) {
    AVFormatContext* rawInput = nullptr;
    ASSERT_EQ(OpenInputFile(&rawInput, source.string(), nullptr, nullptr), 0);
    InputFilePtr input(rawInput);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    // The program layout below needs stream 0 to be video and stream 1 audio.
    ASSERT_EQ(input->nb_streams, 2u);

    AVFormatContext* rawOutput = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&rawOutput, nullptr, "mpegts", nullptr), 0);
    LibraryIoPtr io; // outlives the context, which writes through it
    OutputFormatPtr output(rawOutput);
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[index]->codecpar), 0);
        // A tag taken from the source container may not be valid in MPEG-TS. Zero lets the muxer
        // choose its own.
        stream->codecpar->codec_tag = 0;
        // This is only a request. The muxer may change it in avformat_write_header, so packets are
        // rescaled to the output stream's time base as it stands after the header is written.
        stream->time_base = input->streams[index]->time_base;
    }
    AVProgram* both = av_new_program(output.get(), 1);
    SetTag(&both->metadata, "service_provider", "Talvoro");
    SetTag(&both->metadata, "service_name", "Both");
    // Program 1 gets both streams and program 2 only the audio stream, so stream 1 belongs to two
    // programs.
    av_program_add_stream_index(output.get(), 1, 0);
    av_program_add_stream_index(output.get(), 1, 1);
    AVProgram* audioOnly = av_new_program(output.get(), 2);
    SetTag(&audioOnly->metadata, "service_provider", "Talvoro");
    SetTag(&audioOnly->metadata, "service_name", "AudioOnly");
    av_program_add_stream_index(output.get(), 2, 1);

    ASSERT_GE(OpenOutputFile(output.get(), target.string(), io), 0);
    ASSERT_GE(avformat_write_header(output.get(), nullptr), 0);
    const PacketPtr packet = MakePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const int index = packet->stream_index;
        av_packet_rescale_ts(packet.get(), input->streams[index]->time_base,
                             output->streams[index]->time_base);
        // A byte position from the input file means nothing in the output file.
        packet->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(output.get(), packet.get()), 0);
    }
    ASSERT_GE(av_write_trailer(output.get()), 0);
    // The context is freed after the trailer is written and before the I/O is closed. The I/O is
    // released from its owner first, so CloseLibraryIo is the only thing that closes it.
    output.reset();
    AVIOContext* file = io.release();
    ASSERT_EQ(CloseLibraryIo(&file), 0);
}

TEST_F(MediaProbeTest, TransportStreamWithAStreamInTwoPrograms) {
    testing::ScopedTempDir folder;
    const fs::path path = folder / "two_programs.ts";
    // A failed ASSERT only returns from the helper, so this check stops the test as well.
    ASSERT_NO_FATAL_FAILURE(WriteTwoProgramTransportStream(Fixture("mpeg2_mp2.mpg"), path));

    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(path.string())) << probe.LastErrMsg();
    EXPECT_EQ(probe.ProgramCount(), 2);
    EXPECT_EQ(probe.StreamCount(), 2);
    const std::vector<std::string> lines = ReportLines(probe.GetReport());
    std::vector<std::string> outline; // program lines and the stream lines up to the description
    for (const std::string& line : lines) {
        if (StartsWith(line, "Program ")) {
            outline.push_back(line);
        } else if (StartsWith(line, "Stream #")) {
            // Keeps each stream line up to and including its type word. The ':' searched for is
            // the one after the time base, and the 8 characters that follow it cover ": Video:" or
            // ": Audio:". The ids shown are the ones the muxer gave the streams.
            outline.push_back(line.substr(0, line.find(':', line.find(", ")) + 8));
        }
    }
    const std::vector<std::string> expected{
        "Program 1 Talvoro@Both",
        "Stream #0[0x100], 1/90000: Video:",
        "Stream #1[0x101], 1/90000: Audio:",
        "Program 2 Talvoro@AudioOnly",
        "Stream #1[0x101], 1/90000: Audio:",
    };
    EXPECT_EQ(outline, expected);
    EXPECT_TRUE(Contains(lines, "    service_name    : AudioOnly"));
}

// --- Every file of the shared media folder ---------------------------------------------------

struct ManifestRow {
    std::string container;
    std::string video;
    std::string audio;
    // Left empty when the duration cell is not a number in full.
    std::optional<double> durationSeconds;
};

// Columns are found by name in the header row, so their order in the file does not matter. Rows
// with fewer cells than the header are skipped, and a later row for the same file name replaces an
// earlier one.
std::map<std::string, ManifestRow> ReadManifest(const fs::path& path) {
    std::map<std::string, ManifestRow> rows;
    std::ifstream file(path);
    std::string line;
    std::vector<std::string> header;
    // Adjacent tabs give empty cells, and a line without a tab gives one cell. At the last cell,
    // tab is npos, so the substr takes the rest of the line.
    const auto split = [](const std::string& text) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = text.find('\t', start);
            cells.push_back(text.substr(start, tab - start));
            if (tab == std::string::npos) {
                return cells;
            }
            start = tab + 1;
        }
    };
    const auto column = [&](const char* name) {
        const auto found = std::find(header.begin(), header.end(), name);
        EXPECT_NE(found, header.end()) << "MANIFEST.tsv has no column " << name;
        return static_cast<std::size_t>(found - header.begin());
    };
    if (!std::getline(file, line)) {
        ADD_FAILURE() << "cannot read " << path;
        return rows;
    }
    header = split(line);
    const std::size_t fileColumn = column("file");
    const std::size_t containerColumn = column("container");
    const std::size_t videoColumn = column("video");
    const std::size_t audioColumn = column("audio");
    const std::size_t durationColumn = column("duration_s");
    while (std::getline(file, line)) {
        const std::vector<std::string> cells = split(line);
        if (cells.size() < header.size()) {
            continue;
        }
        ManifestRow row{cells[containerColumn], cells[videoColumn], cells[audioColumn], {}};
        char* end = nullptr;
        // A value counts only if strtod consumes at least one character and the whole cell: "12.5"
        // gives 12.5, while "", "n/a" and "3s" leave the duration empty.
        const double seconds = std::strtod(cells[durationColumn].c_str(), &end);
        if (end != cells[durationColumn].c_str() && *end == '\0') {
            row.durationSeconds = seconds;
        }
        rows[cells[fileColumn]] = row;
    }
    return rows;
}

// The container's duration, else the longest stream duration of the report.
std::optional<double> ReportedDurationSeconds(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (StartsWith(line, "Duration: ") && line != "Duration: N/A") {
            // 10 is the length of "Duration: ".
            return SecondsOfTimeText(std::string_view(line).substr(10));
        }
    }
    std::optional<double> longest;
    constexpr std::string_view kMarker = ", Duration: ";
    for (const std::string& line : lines) {
        // rfind finds the duration at the end of the stream line, and 12 is the marker's length. A
        // stream whose duration is "N/A" does not parse and is skipped.
        const std::size_t at = line.rfind(kMarker);
        if (StartsWith(line, "Stream #") && at != std::string::npos) {
            const auto seconds = SecondsOfTimeText(std::string_view(line).substr(at + 12));
            if (seconds && (!longest || *seconds > *longest)) {
                longest = seconds;
            }
        }
    }
    return longest;
}

TEST_F(MediaProbeTest, EverySharedMediaFileAgainstItsManifest) {
    const fs::path folder = testing::SharedMediaDir();
    TALVORO_REQUIRE_SHARED_MEDIA(folder);
    const std::map<std::string, ManifestRow> manifest = ReadManifest(folder / "MANIFEST.tsv");
    int probedFiles = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The manifest itself and anything that is not a regular file are not probed.
        if (name == "MANIFEST.tsv" || !entry.is_regular_file()) {
            continue;
        }
        SCOPED_TRACE(name);
        ++probedFiles;
        TMediaProbe probe;
        ASSERT_TRUE(probe.LoadFile(entry.path().string())) << probe.LastErrMsg();
        const std::vector<std::string> lines = ReportLines(probe.GetReport());
        ASSERT_GE(lines.size(), 6u);
        const auto row = manifest.find(name);
        // A file missing from the manifest still gets the checks that need no manifest row.
        EXPECT_NE(row, manifest.end()) << "not in MANIFEST.tsv";
        EXPECT_EQ(lines[0], "File Name: " + entry.path().string());
        if (row != manifest.end()) {
            EXPECT_EQ(lines[1], "Format Name: " + row->second.container);
        }
        EXPECT_TRUE(StartsWith(lines[2], "Format Long Name: ")) << lines[2];
        EXPECT_EQ(lines[3], "File Size: " + ByteSizeText(static_cast<int64_t>(entry.file_size())));
        EXPECT_TRUE(StartsWith(lines[4], "Duration: ")) << lines[4];

        // One stream line per stream (more only for streams in several programs), each with the
        // media type word the information dialog cuts on.
        std::vector<int> printed(static_cast<std::size_t>(probe.StreamCount()), 0);
        for (const std::string& line : LinesStartingWith(lines, "Stream #")) {
            // The index starts after "Stream #", 8 characters in. atoi stops at the '[', '(' or
            // ',' that follows, so "Stream #12[0x2]…" gives 12.
            const int index = std::atoi(line.c_str() + 8);
            ASSERT_GE(index, 0);
            ASSERT_LT(index, probe.StreamCount()) << line;
            ++printed[static_cast<std::size_t>(index)];
            const AVMediaType type = probe.FormatContext()->streams[index]->codecpar->codec_type;
            // The first ": " is the one after the time base, so the media type word starts right
            // after it.
            const std::size_t description = line.find(": ") + 2;
            EXPECT_TRUE(
                StartsWith(std::string_view(line).substr(description), MediaTypeName(type) + ": "))
                << line;
        }
        for (std::size_t index = 0; index < printed.size(); ++index) {
            EXPECT_GE(printed[index], 1) << "stream " << index;
            // Without programs each stream is printed exactly once. With programs a stream may
            // appear under several of them.
            if (probe.ProgramCount() == 0) {
                EXPECT_EQ(printed[index], 1) << "stream " << index;
            }
        }

        if (row == manifest.end()) {
            continue;
        }
        // Cover pictures are video streams to the library; the manifest lists them apart.
        int pictureStreams = 0;
        // Counts attached pictures, which the library reports as video streams.
        for (unsigned index = 0; index < probe.FormatContext()->nb_streams; ++index) {
            const AVStream* stream = probe.FormatContext()->streams[index];
            pictureStreams += (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 ? 1 : 0;
        }
        // The manifest marks video as present only when there is a video stream besides cover
        // pictures.
        EXPECT_EQ(probe.VideoStreamCount() - pictureStreams > 0, row->second.video != "none");
        EXPECT_EQ(probe.AudioStreamCount() > 0, row->second.audio != "none");
        if (row->second.durationSeconds) {
            const std::optional<double> reported = ReportedDurationSeconds(lines);
            ASSERT_TRUE(reported.has_value()) << "no duration in the report";
            EXPECT_NEAR(*reported, *row->second.durationSeconds, kDurationToleranceSeconds);
        }
    }
    // Fails when the folder holds no media file at all.
    EXPECT_GT(probedFiles, 0);
}

} // namespace
} // namespace talvoro
