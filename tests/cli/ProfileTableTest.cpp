// Every output profile, with the entries its options dialog opens with, converts a short source
// through `talvoro-cli convert`, and the output reads back as the profile's defaults ask: the
// expectations come from the catalogue, the dialog's confirm mapping and the copy table into the
// output record, never from the output itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "CliTestSupport.h"
#include "ConversionSettings.h"
#include "ConvertEngineOptions.h"
#include "OptionsDialogLogic.h"
#include "ProfileCatalogue.h"
#include "TaskAssembly.h"
#include "TestEnvironment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kQuickTimeDemuxer = "mov,mp4,m4a,3gp,3g2,mj2";

// The demuxer that reads back what a muxer writes.
struct MuxerReadBack {
    std::string_view muxer;
    std::string_view demuxer;
};
constexpr MuxerReadBack kReadBacks[] = {
    {"avi", "avi"},
    {"mp4", kQuickTimeDemuxer},
    {"psp", kQuickTimeDemuxer},
    {"ipod", kQuickTimeDemuxer},
    {"3gp", kQuickTimeDemuxer},
    {"3g2", kQuickTimeDemuxer},
    {"mov", kQuickTimeDemuxer},
    {"swf", "swf"},
    {"flv", "flv"},
    {"rm", "rm"},
    {"matroska", "matroska,webm"},
    {"webm", "matroska,webm"},
    {"opus", "ogg"},
    {"mpeg", "mpeg"},
    {"vcd", "mpeg"},
    {"svcd", "mpeg"},
    {"dvd", "mpeg"},
    {"asf", "asf"},
    {"wav", "wav"},
    {"mp3", "mp3"},
    {"mp2", "mp3"},
    {"ac3", "ac3"},
    {"ogg", "ogg"},
    {"flac", "flac"},
    {"amr", "amr"},
};

// What a disc target sets, by TOutputOptions::Target (VCD, SVCD, DVD) and norm.
struct DiscStandard {
    std::int32_t target;
    std::string_view muxer;
    AVCodecID videoCodec;
    AVCodecID audioCodec;
    int palWidth;
    int palHeight;
    int ntscHeight;
    int sampleRate;
};
constexpr DiscStandard kDiscStandards[] = {
    {kTargetVcd, "vcd", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 352, 288, 240, 44100},
    {kTargetSvcd, "svcd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 480, 576, 480, 44100},
    {kTargetDvd, "dvd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 720, 576, 480, 48000},
};

// The encoder named by a record field; "libfaac" is gone from FFmpeg and means the AAC encoder.
AVCodecID EncoderId(const std::string& name) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(name == "libfaac" ? "aac" : name.c_str());
    return encoder == nullptr ? AV_CODEC_ID_NONE : encoder->id;
}

struct Expectation {
    fs::path outputPath;
    std::string demuxer;
    bool hasVideo = true;
    AVCodecID videoCodec = AV_CODEC_ID_NONE;
    uint32_t videoTag = 0; // 0: whatever the muxer writes
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int sampleRate = 0;
    int channels = 0;
};

std::string ExpectationText(const Expectation& e) {
    char text[512];
    std::snprintf(text, sizeof text, "%s in %s: video %s %s %dx%d %d/%d fps, audio %s %d Hz %d ch",
                  e.outputPath.filename().c_str(), e.demuxer.c_str(), e.hasVideo ? "" : "(none)",
                  avcodec_get_name(e.videoCodec), e.width, e.height, e.frameRate.num,
                  e.frameRate.den, avcodec_get_name(e.audioCodec), e.sampleRate, e.channels);
    return text;
}

// The record an add with the profile's dialog defaults hands to the engine, and what the output
// must then be: the record's fields, the disc standards for a target, the muxer's own codecs
// for a codec left empty, and the source's values for what the record leaves alone.
TOutputOptions DefaultRecord(const OutputProfile& profile, const fs::path& source,
                             const fs::path& outputFolder) {
    ConversionSettings settings;
    settings.Reset();
    settings.profileIndex = profile.index;
    settings.inputPath = source.string();
    OptionsDialogLogic dialog(settings);
    dialog.ResetClipBox(true);
    dialog.Open(outputFolder.string(), {}, {});
    const ConfirmResult confirmed = dialog.Confirm();
    EXPECT_TRUE(confirmed.accepted) << confirmed.message;
    return OutputOptionsForAdd(settings, settings.outputPath, ClipUse::SingleFile);
}

// The profile's defaults keep the source's picture size.
bool KeepsSourceSize(const OutputProfile& profile) {
    const TOutputOptions record = DefaultRecord(profile, "source.mkv", "out");
    return record.FrameSize.empty() && record.Target == kTargetNone;
}

Expectation ExpectationFor(const OutputProfile& profile, const fs::path& source,
                           const fs::path& outputFolder, const MediaFacts& sourceFacts) {
    const TOutputOptions record = DefaultRecord(profile, source, outputFolder);

    Expectation expected;
    expected.outputPath = record.FileName;
    const DiscStandard* disc = nullptr;
    for (const DiscStandard& standard : kDiscStandards) {
        if (standard.target == record.Target) {
            disc = &standard;
        }
    }
    const AVOutputFormat* muxer =
        disc != nullptr ? av_guess_format(std::string(disc->muxer).c_str(), nullptr, nullptr)
        : !record.FileFormat.empty() ? av_guess_format(record.FileFormat.c_str(), nullptr, nullptr)
                                     : av_guess_format(nullptr, record.FileName.c_str(), nullptr);
    EXPECT_NE(muxer, nullptr) << "no muxer for " << record.FileName;
    if (muxer == nullptr) {
        return expected;
    }
    for (const MuxerReadBack& readBack : kReadBacks) {
        if (readBack.muxer == muxer->name) {
            expected.demuxer = readBack.demuxer;
        }
    }
    EXPECT_FALSE(expected.demuxer.empty()) << "the table lacks the muxer " << muxer->name;

    const StreamFacts* sourceVideo = sourceFacts.First(AVMEDIA_TYPE_VIDEO);
    const StreamFacts* sourceAudio = sourceFacts.First(AVMEDIA_TYPE_AUDIO);
    expected.hasVideo = !record.DisableVideo && sourceVideo != nullptr;
    // Layered as the engine applies them: the source and the muxer, then the disc target, then
    // the record's fields, which come after the target and win over it.
    expected.videoCodec = muxer->video_codec;
    expected.audioCodec = muxer->audio_codec;
    if (sourceVideo != nullptr) {
        expected.width = sourceVideo->width;
        expected.height = sourceVideo->height;
        expected.frameRate = sourceVideo->frameRate;
    }
    expected.sampleRate = sourceAudio != nullptr ? sourceAudio->sampleRate : 0;
    expected.channels = sourceAudio != nullptr ? sourceAudio->channels : 0;
    if (disc != nullptr) {
        const bool isPal = record.TargetNorm != kNormNtsc;
        expected.videoCodec = disc->videoCodec;
        expected.audioCodec = disc->audioCodec;
        expected.width = disc->palWidth;
        expected.height = isPal ? disc->palHeight : disc->ntscHeight;
        expected.frameRate = isPal ? AVRational{25, 1} : AVRational{30000, 1001};
        expected.sampleRate = disc->sampleRate;
        // Discs carry no mono sound.
        expected.channels = std::max(expected.channels, 2);
    }
    if (!record.VideoCodec.empty()) {
        expected.videoCodec = EncoderId(record.VideoCodec);
    }
    if (!record.AudioCodec.empty()) {
        expected.audioCodec = EncoderId(record.AudioCodec);
    }
    if (!record.FrameSize.empty()) {
        // The list entry's two numbers, with or without its note.
        EXPECT_EQ(std::sscanf(record.FrameSize.c_str(), "%d*%d", &expected.width, &expected.height),
                  2)
            << record.FrameSize;
    }
    if (!record.FrameRate.empty()) {
        EXPECT_GE(av_parse_video_rate(&expected.frameRate, record.FrameRate.c_str()), 0)
            << record.FrameRate;
    }
    if (record.AudioSampleRate > 0) {
        expected.sampleRate = record.AudioSampleRate;
    }
    if (record.AudioChannels > 0) {
        expected.channels = record.AudioChannels;
    }
    if (record.VideoTag.size() == 4) {
        expected.videoTag =
            MKTAG(record.VideoTag[0], record.VideoTag[1], record.VideoTag[2], record.VideoTag[3]);
    }
    // Apple's players and many TVs take HEVC in MP4 only under this tag.
    if (expected.videoCodec == AV_CODEC_ID_HEVC && expected.demuxer == kQuickTimeDemuxer) {
        expected.videoTag = MKTAG('h', 'v', 'c', '1');
    }
    return expected;
}

bool IsCloseRate(AVRational actual, AVRational expected) {
    if (actual.num <= 0 || actual.den <= 0) {
        return false;
    }
    const double wanted = av_q2d(expected);
    return std::fabs(av_q2d(actual) - wanted) <= wanted * 0.01;
}

class ProfileTableTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ProfileTableTest, DefaultsConvertAndReadBack) {
    const OutputProfile* profile = ProfileCatalogue::Find(GetParam());
    ASSERT_NE(profile, nullptr);
    const fs::path source = profile->isAudioOnly ? ShortAudioSource() : ShortVideoSource();
    const MediaFacts sourceFacts = ReadMediaFacts(source);
    ASSERT_TRUE(sourceFacts.isOpen) << sourceFacts.openError;

    ScopedTempDir home;
    const fs::path folder = home / "out";
    const std::vector<std::string> arguments{
        "convert", "-p", std::to_string(profile->index), "-o", folder.string(), source.string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);

    const Expectation expected = ExpectationFor(*profile, source, folder, sourceFacts);
    SCOPED_TRACE(ExpectationText(expected));
    ASSERT_EQ(FileNamesIn(folder), std::vector<std::string>{expected.outputPath.filename()});
    const MediaFacts output = ReadMediaFacts(expected.outputPath);
    ASSERT_TRUE(output.isOpen) << output.openError;
    EXPECT_EQ(output.demuxerName, expected.demuxer);
    // Encoders that hold frames back (lookahead, reordering) still give them all at the end.
    // SWF files carry no duration to read back.
    if (expected.demuxer != "swf") {
        ASSERT_NE(output.durationUs, AV_NOPTS_VALUE);
        EXPECT_NEAR(static_cast<double>(output.durationUs),
                    static_cast<double>(sourceFacts.durationUs), 150'000.0);
    }

    const StreamFacts* video = output.First(AVMEDIA_TYPE_VIDEO);
    if (!expected.hasVideo) {
        EXPECT_EQ(video, nullptr) << "an audio profile wrote a video stream";
    } else if (video == nullptr) {
        ADD_FAILURE() << "no video stream";
    } else {
        EXPECT_EQ(avcodec_get_name(video->codecId),
                  std::string(avcodec_get_name(expected.videoCodec)));
        if (expected.videoTag != 0) {
            EXPECT_EQ(video->codecTag, expected.videoTag);
        }
        EXPECT_EQ(video->width, expected.width);
        EXPECT_EQ(video->height, expected.height);
        EXPECT_TRUE(IsCloseRate(video->frameRate, expected.frameRate) ||
                    IsCloseRate(video->averageFrameRate, expected.frameRate))
            << "frame rate " << video->frameRate.num << "/" << video->frameRate.den << ", average "
            << video->averageFrameRate.num << "/" << video->averageFrameRate.den;
        EXPECT_TRUE(video->isDecodable);
        EXPECT_EQ(video->decodedWidth, expected.width);
        EXPECT_EQ(video->decodedHeight, expected.height);
    }

    const StreamFacts* audio = output.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr) << "no audio stream";
    EXPECT_EQ(avcodec_get_name(audio->codecId), std::string(avcodec_get_name(expected.audioCodec)));
    EXPECT_EQ(audio->sampleRate, expected.sampleRate);
    EXPECT_EQ(audio->channels, expected.channels);
    EXPECT_TRUE(audio->isDecodable);
}

std::vector<std::int32_t> AllProfileIndices() {
    std::vector<std::int32_t> indices;
    for (const OutputProfile& profile : ProfileCatalogue::Profiles()) {
        indices.push_back(profile.index);
    }
    return indices;
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, ProfileTableTest, ::testing::ValuesIn(AllProfileIndices()),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return "Profile" + std::to_string(info.param);
                         });

// --- Awkward sources ------------------------------------------------------------------------

// Sources whose size or sound an encoder may not take as they are: an odd size with 5.1 sound
// (FFV1 stores any size), 1080 lines (not a multiple of 16), and 5.1 sound alone.
enum class AwkwardSource { OddSizeSurround, TenEightyLines };

fs::path AwkwardVideoSource(AwkwardSource kind) {
    FixtureSpec spec;
    spec.container = "matroska";
    spec.audioEncoder = "aac";
    spec.durationSeconds = 1.0;
    if (kind == AwkwardSource::OddSizeSurround) {
        spec.videoEncoder = "ffv1";
        spec.width = 321;
        spec.height = 241;
        spec.frameRate = {25, 1};
        spec.sampleRate = 48000;
        spec.channels = 6;
    } else {
        spec.videoEncoder = "libx264";
        spec.videoOptions = {{"preset", "ultrafast"}};
        spec.width = 1920;
        spec.height = 1080;
        spec.frameRate = {10, 1};
        spec.sampleRate = 44100;
        spec.channels = 2;
    }
    return CachedFixture(spec, ".mkv");
}

fs::path SurroundAudioSource() {
    FixtureSpec spec;
    spec.container = "m4a";
    spec.audioEncoder = "aac";
    spec.sampleRate = 48000;
    spec.channels = 6;
    spec.durationSeconds = 1.0;
    return CachedFixture(spec, ".m4a");
}

struct AwkwardCase {
    std::int32_t profileIndex;
    AwkwardSource source;
};

class AwkwardSourceTest : public ::testing::TestWithParam<AwkwardCase> {};

// Every profile with its defaults converts the source; a size kept from the source may move to
// the nearest size the encoder takes, with the picture's shape kept.
TEST_P(AwkwardSourceTest, DefaultsConvertTheSource) {
    const OutputProfile* profile = ProfileCatalogue::Find(GetParam().profileIndex);
    ASSERT_NE(profile, nullptr);
    const fs::path source =
        profile->isAudioOnly ? SurroundAudioSource() : AwkwardVideoSource(GetParam().source);
    const MediaFacts sourceFacts = ReadMediaFacts(source);
    ASSERT_TRUE(sourceFacts.isOpen) << sourceFacts.openError;

    ScopedTempDir home;
    const fs::path folder = home / "out";
    const std::vector<std::string> arguments{
        "convert", "-p", std::to_string(profile->index), "-o", folder.string(), source.string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);

    const Expectation expected = ExpectationFor(*profile, source, folder, sourceFacts);
    SCOPED_TRACE(ExpectationText(expected));
    const MediaFacts output = ReadMediaFacts(expected.outputPath);
    ASSERT_TRUE(output.isOpen) << output.openError;
    const StreamFacts* video = output.First(AVMEDIA_TYPE_VIDEO);
    if (expected.hasVideo) {
        ASSERT_NE(video, nullptr);
        EXPECT_TRUE(video->isDecodable);
        const StreamFacts* sourceVideo = sourceFacts.First(AVMEDIA_TYPE_VIDEO);
        const bool isSourceSize = sourceVideo != nullptr && expected.width == sourceVideo->width &&
                                  expected.height == sourceVideo->height;
        if (isSourceSize) {
            // Never more than a block larger, and the shape kept.
            EXPECT_LE(video->width, expected.width + 15);
            EXPECT_LE(video->height, expected.height + 15);
            const double sourceShape = static_cast<double>(expected.width) / expected.height;
            EXPECT_NEAR(static_cast<double>(video->width) / video->height, sourceShape,
                        sourceShape * 0.02);
        } else {
            EXPECT_EQ(video->width, expected.width);
            EXPECT_EQ(video->height, expected.height);
        }
    }
    const StreamFacts* audio = output.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr) << "no audio stream";
    EXPECT_TRUE(audio->isDecodable);
    EXPECT_EQ(audio->sampleRate, expected.sampleRate);
}

std::vector<AwkwardCase> AwkwardCases() {
    std::vector<AwkwardCase> cases;
    for (const OutputProfile& profile : ProfileCatalogue::Profiles()) {
        cases.push_back({profile.index, AwkwardSource::OddSizeSurround});
        // 1080 lines only matter where the size is the source's.
        if (!profile.isAudioOnly && KeepsSourceSize(profile)) {
            cases.push_back({profile.index, AwkwardSource::TenEightyLines});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, AwkwardSourceTest, ::testing::ValuesIn(AwkwardCases()),
                         [](const ::testing::TestParamInfo<AwkwardCase>& info) {
                             return "Profile" + std::to_string(info.param.profileIndex) +
                                    (info.param.source == AwkwardSource::OddSizeSurround
                                         ? "_OddSizeSurround"
                                         : "_TenEightyLines");
                         });

} // namespace
} // namespace talvoro::testing
