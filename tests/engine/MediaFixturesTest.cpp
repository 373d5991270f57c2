// The test-media generator: every named fixture is read back with the libraries and decoded, and
// is what FixtureSpecOf promises; generation is repeatable and fails cleanly.
#include "MediaFixtures.h"
#include "DecodeFile.h"
#include "FixtureParams.h"
#include "LibraryHandles.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// Allowed error for audio durations and decoded sample totals. Video checks widen it to one frame.
constexpr double kAudioToleranceSeconds = 0.050;
// Room for rounding when a duration is off by exactly the one frame allowed.
constexpr double kRoundingSeconds = 1e-6;

// What each fixture must be, written independently of the generator's table: the demuxer that
// recognises the file and the codecs it carries.
struct Expected {
    std::string_view name;
    std::string_view demuxer; // one of the comma-separated names of AVInputFormat::name
    // AV_CODEC_ID_NONE means the fixture has no stream of that kind, which also lowers the
    // expected stream count.
    AVCodecID video;
    AVCodecID audio;
};

// PropertiesMatchItsSpec looks rows up by name, so a generated fixture without a row here fails
// rather than being skipped.
constexpr Expected kExpected[] = {
    {"h264_aac.mp4", "mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
    {"mpeg4_mp3.avi", "avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3},
    {"h264_vorbis.mkv", "matroska", AV_CODEC_ID_H264, AV_CODEC_ID_VORBIS},
    {"mpeg2_mp2.mpg", "mpeg", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2},
    {"pcm_s16le.wav", "wav", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE},
    {"mono_22050.mp3", "mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP3},
    {"video_only.mp4", "mp4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_NONE},
    {"audio_only.m4a", "m4a", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
    {"ntsc_29.97.mp4", "mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AC3},
    {"odd_190x142.mkv", "matroska", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
};

// Linear search that returns nullptr for an unlisted name.
const Expected* FindExpected(const std::string& name) {
    const auto* found = std::find_if(std::begin(kExpected), std::end(kExpected),
                                     [&](const Expected& row) { return row.name == name; });
    return found == std::end(kExpected) ? nullptr : found;
}

// Matches whole items only. For example, with "mov,mp4,m4a" and "mp4", "mov" fails and is removed,
// leaving "mp4,m4a", and then "mp4" matches. "mp" would never match "mp4".
bool ListContains(std::string_view commaList, std::string_view item) {
    while (!commaList.empty()) {
        // find gives npos when no comma remains, and min clamps it to the size, so the last item
        // is taken whole.
        const size_t end = std::min(commaList.find(','), commaList.size());
        if (commaList.substr(0, end) == item) {
            return true;
        }
        // min keeps remove_prefix in range when the last item has no trailing comma.
        commaList.remove_prefix(std::min(end + 1, commaList.size()));
    }
    return false;
}

// Reports a non-fatal failure and returns null if opening or probing fails, and callers ASSERT on
// the result. The context is wrapped before probing, so InputFormatPtr holds it on the
// failed-probe return too.
InputFormatPtr OpenMedia(const fs::path& path) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return nullptr;
    }
    InputFormatPtr input(context);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        ADD_FAILURE() << "no stream information in " << path;
        return nullptr;
    }
    return input;
}

// A negative index means there is no stream of that type, and it becomes nullptr. The const_cast
// is there because the library call takes a non-const context.
const AVStream* StreamOfType(const AVFormatContext* input, AVMediaType type) {
    const int index =
        av_find_best_stream(const_cast<AVFormatContext*>(input), type, -1, -1, nullptr, 0);
    return index >= 0 ? input->streams[index] : nullptr;
}

// An unopenable file yields an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Decoded frames of one stream: pictures, or samples.
struct DecodedCounts {
    int64_t videoFrames = 0;
    // Counts pictures whose whole visible luma plane compares byte for byte equal to the previous
    // one.
    int64_t repeatedPictures = 0; // pictures whose luma equals the one before
    // Width and height of the last decoded picture.
    int width = 0;
    int height = 0;
    int64_t audioSamples = 0;
    // One entry per channel, taken from the last audio frame's layout.
    std::vector<int64_t> crossingsPerChannel; // upward crossings of the tone
};

// A decoded sample as a float; the decoders of our fixtures give these formats.
float SampleAt(const AVFrame& frame, int channel, int index) {
    // Interleaved formats keep every channel in data[0] at index*channels+channel, while planar
    // formats keep one plane per channel. For example, in stereo S16, sample 3 of channel 1 is
    // element 7.
    const int channels = frame.ch_layout.nb_channels;
    switch (static_cast<AVSampleFormat>(frame.format)) {
    case AV_SAMPLE_FMT_S16:
        // Dividing by 32768 maps int16 into [-1, 1).
        return reinterpret_cast<const int16_t*>(frame.data[0])[index * channels + channel] /
               32768.0f;
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const int16_t*>(frame.extended_data[channel])[index] / 32768.0f;
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(frame.data[0])[index * channels + channel];
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float*>(frame.extended_data[channel])[index];
    default:
        // Any other format fails the test and contributes silence, which adds no crossings.
        ADD_FAILURE() << "unexpected sample format " << frame.format;
        return 0.0f;
    }
}

// Counts a crossing when the wave rises from below -kThreshold to above +kThreshold, so coding
// noise around zero (priming, padding) adds none.
struct ToneCounter {
    // 2% of full scale.
    static constexpr float kThreshold = 0.02f;
    // Because it starts high, the first rise is counted only after the wave has dipped below
    // -kThreshold. For example, a 440 Hz sine that starts at zero and rises gives 439 crossings
    // over one second, which is inside the 1% tolerance.
    bool isHigh = true;
    int64_t crossings = 0;

    // Between the two thresholds the state holds, so a signal wobbling near zero never toggles it.
    void Add(float sample) {
        if (!isHigh && sample > kThreshold) {
            isHigh = true;
            ++crossings;
        } else if (isHigh && sample < -kThreshold) {
            isHigh = false;
        }
    }
};

// Runs DecodeFile with a visitor that counts pictures and samples and feeds each audio channel to
// its own ToneCounter. Per-stream decode errors become non-fatal failures. If the file cannot be
// opened it returns zero counts, so the callers' count checks fail.
DecodedCounts DecodeAll(const fs::path& path) {
    DecodedCounts counts;
    // Starts empty, so the first picture counts as repeated only if it has no pixels.
    std::string previousLuma;
    std::vector<ToneCounter> tones;
    testing::DecodeFileVisitor visitor;
    // Every stream, not only the ones decoded for counts, must have a decoder available.
    visitor.onStreams = [&](const AVFormatContext& context) {
        for (unsigned i = 0; i < context.nb_streams; ++i) {
            EXPECT_NE(avcodec_find_decoder(context.streams[i]->codecpar->codec_id), nullptr)
                << "no decoder for stream " << i;
        }
    };
    visitor.onFrame = [&](const AVStream& stream, AVFrame& frame) {
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++counts.videoFrames;
            counts.width = frame.width;
            counts.height = frame.height;
            // Copies width bytes of each row and skips linesize padding, so only visible pixels
            // take part in the comparison.
            std::string luma;
            for (int row = 0; row < frame.height; ++row) {
                luma.append(reinterpret_cast<const char*>(frame.data[0]) +
                                static_cast<ptrdiff_t>(row) * frame.linesize[0],
                            frame.width);
            }
            counts.repeatedPictures += luma == previousLuma ? 1 : 0;
            previousLuma = std::move(luma);
        } else {
            counts.audioSamples += frame.nb_samples;
            // Resizing keeps the existing counters, so each channel's high or low state carries
            // across frame boundaries.
            tones.resize(frame.ch_layout.nb_channels);
            for (int channel = 0; channel < frame.ch_layout.nb_channels; ++channel) {
                for (int index = 0; index < frame.nb_samples; ++index) {
                    tones[channel].Add(SampleAt(frame, channel, index));
                }
            }
        }
        return true;
    };
    const testing::DecodeFileResult decoded = testing::DecodeFile(path, visitor);
    if (!decoded.isOpened) {
        return counts;
    }
    // decodeErrors has one entry per stream, and any non-zero entry fails.
    for (size_t index = 0; index < decoded.decodeErrors.size(); ++index) {
        EXPECT_EQ(decoded.decodeErrors[index], 0)
            << "stream " << index << " of " << path << " does not decode";
    }
    // Crossings are copied only after the whole file is decoded, because a crossing may straddle
    // two frames.
    for (const ToneCounter& tone : tones) {
        counts.crossingsPerChannel.push_back(tone.crossings);
    }
    return counts;
}

class NamedFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(NamedFixtureTest, PropertiesMatchItsSpec) {
    const std::string& name = GetParam();
    const Expected* expected = FindExpected(name);
    ASSERT_NE(expected, nullptr) << "no expectations written for fixture " << name;
    // Both the spec and the path throw for an unknown name, which
    // UnknownNameThrowsListingTheKnownOnes covers.
    const FixtureSpec spec = FixtureSpecOf(name);
    const fs::path path = Fixture(name);
    ASSERT_EQ(path.filename(), name);
    InputFormatPtr input = OpenMedia(path);
    ASSERT_TRUE(input);

    // The mov demuxer reports several names in one comma-separated string, so membership is
    // checked instead of equality.
    EXPECT_TRUE(ListContains(input->iformat->name, expected->demuxer)) << input->iformat->name;
    const unsigned expectedStreams = (expected->video != AV_CODEC_ID_NONE ? 1u : 0u) +
                                     (expected->audio != AV_CODEC_ID_NONE ? 1u : 0u);
    EXPECT_EQ(input->nb_streams, expectedStreams);

    const AVStream* video = StreamOfType(input.get(), AVMEDIA_TYPE_VIDEO);
    const AVStream* audio = StreamOfType(input.get(), AVMEDIA_TYPE_AUDIO);
    // The hand-written table, the streams actually found and the generator's spec must all agree
    // on which streams exist.
    ASSERT_EQ(video != nullptr, expected->video != AV_CODEC_ID_NONE);
    ASSERT_EQ(audio != nullptr, expected->audio != AV_CODEC_ID_NONE);
    ASSERT_EQ(spec.videoEncoder.empty(), video == nullptr);
    ASSERT_EQ(spec.audioEncoder.empty(), audio == nullptr);

    double longestSeconds = 0.0;
    double toleranceSeconds = kAudioToleranceSeconds;
    if (video != nullptr) {
        const AVCodecParameters* parameters = video->codecpar;
        EXPECT_EQ(parameters->codec_id, expected->video);
        EXPECT_EQ(parameters->width, spec.width);
        EXPECT_EQ(parameters->height, spec.height);
        // av_cmp_q returns 0 only for equal rationals, so both rates must match the spec exactly,
        // not just approximately.
        EXPECT_EQ(av_cmp_q(video->avg_frame_rate, spec.frameRate), 0)
            << video->avg_frame_rate.num << "/" << video->avg_frame_rate.den;
        EXPECT_EQ(av_cmp_q(video->r_frame_rate, spec.frameRate), 0)
            << video->r_frame_rate.num << "/" << video->r_frame_rate.den;
        if (!spec.videoCodecTag.empty()) {
            // The zero-filled fifth byte ends the four codec_tag characters copied in.
            char tag[5] = {};
            std::memcpy(tag, &parameters->codec_tag, 4);
            EXPECT_EQ(std::string(tag), spec.videoCodecTag);
        }
        // Checked only when the spec gives a positive numerator.
        if (spec.sampleAspectRatio.num > 0) {
            EXPECT_EQ(av_cmp_q(parameters->sample_aspect_ratio, spec.sampleAspectRatio), 0);
        }
        // AVI has no start offset: the muxer shifts video behind the MP3's priming delay with one
        // empty chunk, which counts in the duration but is no frame.
        const double frameSeconds = av_q2d(av_inv_q(spec.frameRate)) + kRoundingSeconds;
        // For example, 60 frames at 30000/1001 fps are expected to last 2.002 s.
        const double expectedSeconds = VideoFrameCount(spec) * av_q2d(av_inv_q(spec.frameRate));
        // Some containers leave the stream duration unset, and then only the container duration is
        // checked.
        if (video->duration != AV_NOPTS_VALUE) {
            EXPECT_NEAR(video->duration * av_q2d(video->time_base), expectedSeconds, frameSeconds);
        }
        longestSeconds = std::max(longestSeconds, expectedSeconds);
        // The container duration is checked against the widest tolerance of any stream.
        toleranceSeconds = std::max(toleranceSeconds, frameSeconds);
    }
    if (audio != nullptr) {
        const AVCodecParameters* parameters = audio->codecpar;
        EXPECT_EQ(parameters->codec_id, expected->audio);
        EXPECT_EQ(parameters->sample_rate, spec.sampleRate);
        EXPECT_EQ(parameters->ch_layout.nb_channels, spec.channels);
        const double expectedSeconds =
            static_cast<double>(AudioSampleCount(spec)) / spec.sampleRate;
        // Where the container cannot signal the encoder delay (MP3 streams), the reported
        // duration counts whole coded frames, the priming one included; decoding trims it.
        const double codedFrameSeconds =
            static_cast<double>(parameters->frame_size) / spec.sampleRate;
        const double reportedToleranceSeconds = kAudioToleranceSeconds + codedFrameSeconds;
        if (audio->duration != AV_NOPTS_VALUE) {
            EXPECT_NEAR(audio->duration * av_q2d(audio->time_base), expectedSeconds,
                        reportedToleranceSeconds);
        }
        longestSeconds = std::max(longestSeconds, expectedSeconds);
        toleranceSeconds = std::max(toleranceSeconds, reportedToleranceSeconds);
    }
    // The container duration, in AV_TIME_BASE units, must be set and must match the longest
    // stream.
    ASSERT_NE(input->duration, AV_NOPTS_VALUE);
    EXPECT_NEAR(static_cast<double>(input->duration) / AV_TIME_BASE, longestSeconds,
                toleranceSeconds);

    // The title is checked only when the spec sets one.
    if (!spec.title.empty()) {
        const AVDictionaryEntry* title = av_dict_get(input->metadata, "title", nullptr, 0);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(std::string(title->value), spec.title);
    }
}

// Every picture decodes and moves; every channel carries its own tone: 440 Hz, 660 Hz, ...
TEST_P(NamedFixtureTest, DecodesToEveryFrame) {
    const FixtureSpec spec = FixtureSpecOf(GetParam());
    const DecodedCounts counts = DecodeAll(Fixture(GetParam()));
    if (!spec.videoEncoder.empty()) {
        EXPECT_EQ(counts.videoFrames, VideoFrameCount(spec));
        // Zero repeats means each picture differs from the one before it.
        EXPECT_EQ(counts.repeatedPictures, 0);
        EXPECT_EQ(counts.width, spec.width);
        EXPECT_EQ(counts.height, spec.height);
    }
    if (!spec.audioEncoder.empty()) {
        // Decoding trims the priming, so the sample total is held to the plain 50 ms tolerance
        // without a coded-frame allowance.
        const double decodedSeconds = static_cast<double>(counts.audioSamples) / spec.sampleRate;
        EXPECT_NEAR(decodedSeconds, static_cast<double>(AudioSampleCount(spec)) / spec.sampleRate,
                    kAudioToleranceSeconds);
        ASSERT_EQ(counts.crossingsPerChannel.size(), static_cast<size_t>(spec.channels));
        for (int channel = 0; channel < spec.channels; ++channel) {
            // Crossings divided by seconds is the measured frequency. For example, channel 1
            // expects 660 Hz within ±6.6.
            const double toneHz = 440.0 + 220.0 * channel;
            EXPECT_NEAR(counts.crossingsPerChannel[channel] / spec.durationSeconds, toneHz,
                        toneHz * 0.01)
                << "channel " << channel;
        }
    }
}

TEST_P(NamedFixtureTest, GeneratingTwiceGivesTheSameBytes) {
    const FixtureSpec spec = FixtureSpecOf(GetParam());
    ScopedTempDir folder;
    // Two separate targets, so the second write cannot simply leave the first file in place.
    MakeFixture(spec, folder / ("first-" + GetParam()));
    MakeFixture(spec, folder / ("second-" + GetParam()));
    const std::string first = ReadBytes(folder / ("first-" + GetParam()));
    // Without this check, two failed generations would compare equal.
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first == ReadBytes(folder / ("second-" + GetParam())));
}

// FixtureParamName turns each fixture name into the instance's test name.
INSTANTIATE_TEST_SUITE_P(AllFixtures, NamedFixtureTest, ::testing::ValuesIn(FixtureNames()),
                         FixtureParamName);

TEST(MediaFixturesTest, UnknownNameThrowsListingTheKnownOnes) {
    // The unary plus turns each captureless lambda into a function pointer, so the initializer
    // list has one element type.
    for (const auto& call :
         {+[] { FixtureSpecOf("no_such.mp4"); }, +[] { Fixture("no_such.mp4"); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception for an unknown fixture";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("no_such.mp4"), std::string::npos) << message;
            // The message must list every known name, not only the unknown one.
            for (const std::string& known : FixtureNames()) {
                EXPECT_NE(message.find(known), std::string::npos) << message;
            }
        }
    }
}

// Bad specs fail with a message naming the cause, and leave neither the target nor a temporary
// file behind; an existing file at the target stays as it was.
TEST(MediaFixturesTest, BadSpecFailsAndLeavesNothingBehind) {
    // A valid WAV spec; each case breaks exactly one thing.
    FixtureSpec base;
    base.container = "wav";
    base.audioEncoder = "pcm_s16le";
    base.durationSeconds = 0.2;
    struct Case {
        const char* what;
        // Captureless lambdas in the table convert to this function pointer.
        void (*change)(FixtureSpec&);
        const char* messagePart;
    };
    const Case cases[] = {
        {"unknown container", [](FixtureSpec& s) { s.container = "nosuchformat"; }, "nosuchformat"},
        {"muxer without a file", [](FixtureSpec& s) { s.container = "null"; },
         "does not write one file"},
        {"unknown encoder", [](FixtureSpec& s) { s.audioEncoder = "nosuchcodec"; }, "nosuchcodec"},
        {"video encoder as audio", [](FixtureSpec& s) { s.audioEncoder = "mpeg4"; },
         "not an audio encoder"},
        {"codec the container cannot hold",
         [](FixtureSpec& s) {
             // A WAV container with an H.264 stream.
             s.videoEncoder = "libx264";
             s.audioEncoder.clear();
         },
         "cannot hold"},
        {"unknown encoder option",
         [](FixtureSpec& s) {
             s.audioOptions = {{"nosuchoption", "1"}};
         },
         "nosuchoption"},
        {"no streams", [](FixtureSpec& s) { s.audioEncoder.clear(); }, "video or an audio"},
        {"zero duration", [](FixtureSpec& s) { s.durationSeconds = 0; }, "duration"},
        {"no channels", [](FixtureSpec& s) { s.channels = 0; }, "channel"},
        {"unsupported sample rate",
         [](FixtureSpec& s) {
             s.container = "mp3";
             s.audioEncoder = "libmp3lame";
             // The MP3 encoder is given a rate it does not take.
             s.sampleRate = 12345;
         },
         "12345 Hz"},
    };
    ScopedTempDir folder;
    const fs::path target = folder / "target.bin";
    // The pre-existing file whose content must survive every failed run.
    std::ofstream(target) << "kept";
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // A fresh copy for each case, so the changes do not pile up.
        FixtureSpec spec = base;
        testCase.change(spec);
        try {
            MakeFixture(spec, target);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(testCase.messagePart), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(ReadBytes(target), "kept");
        // Exactly one entry, the untouched target, proves that no temporary file was left.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
                  1);
    }
}

// Many writers of one path at once (as parallel test processes generating the same fixture)
// leave one complete, readable file and no temporary files.
TEST(MediaFixturesTest, ConcurrentWritersLeaveOneCompleteFile) {
    FixtureSpec spec;
    spec.container = "matroska";
    spec.videoEncoder = "mpeg4";
    spec.width = 64;
    spec.height = 48;
    spec.audioEncoder = "libvorbis";
    spec.durationSeconds = 0.5;
    ScopedTempDir folder;
    const fs::path target = folder / "shared.mkv";
    std::vector<std::thread> writers;
    // Four threads write the same target at once.
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            try {
                MakeFixture(spec, target);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // A single entry means all temporary files are gone and one final file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    const DecodedCounts counts = DecodeAll(target);
    // The full frame count shows the surviving file is complete, not a partial write.
    EXPECT_EQ(counts.videoFrames, VideoFrameCount(spec));
}

} // namespace
} // namespace talvoro::testing
