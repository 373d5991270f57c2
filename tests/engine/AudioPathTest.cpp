// The audio output path: the volume step on every sample format, and whole conversions of the
// generated tones (channel k at 440 + 220 k Hz) to each audio encoder the profiles use, read back
// with the libraries.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "AudioSync.h"
#include "DecodeFile.h"
#include "LibraryHandles.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"
#include "TranscoderTask.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// --- Volume ------------------------------------------------------------------------------------

// Sample `index` of `channel` as a double, and the reverse, in any sample format.
double ReadSample(const AVFrame* frame, int channel, int index) {
    // Reads one sample as a double by finding its byte position and then reading it with the C
    // type of its format.
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool isPlanar = av_sample_fmt_is_planar(format) != 0;
    const int channels = frame->ch_layout.nb_channels;
    // A planar format keeps each channel in its own plane, indexed by sample. A packed format
    // interleaves the channels in plane 0. For example, sample 3 of channel 1 in packed stereo is
    // at position 3 × 2 + 1 = 7.
    const uint8_t* plane = frame->extended_data[isPlanar ? channel : 0];
    const int position = isPlanar ? index : index * channels + channel;
    // av_get_packed_sample_fmt maps each planar format to its packed twin, so a single switch
    // covers both layouts.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Unsigned 8-bit is returned raw, from 0 to 255, not shifted to centre on zero.
        return plane[position];
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(plane)[position];
    case AV_SAMPLE_FMT_S32:
        return reinterpret_cast<const int32_t*>(plane)[position];
    case AV_SAMPLE_FMT_S64:
        return static_cast<double>(reinterpret_cast<const int64_t*>(plane)[position]);
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(plane)[position];
    case AV_SAMPLE_FMT_DBL:
        return reinterpret_cast<const double*>(plane)[position];
    // Any other format fails the test and reads as 0.
    default:
        ADD_FAILURE() << "unexpected format";
        return 0.0;
    }
}

// The mirror of ReadSample. The casts drop any fraction toward zero, so callers pass values that
// are already whole and in range.
void WriteSample(AVFrame* frame, int channel, int index, double value) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool isPlanar = av_sample_fmt_is_planar(format) != 0;
    const int channels = frame->ch_layout.nb_channels;
    uint8_t* plane = frame->extended_data[isPlanar ? channel : 0];
    const int position = isPlanar ? index : index * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        plane[position] = static_cast<uint8_t>(value);
        break;
    case AV_SAMPLE_FMT_S16:
        reinterpret_cast<int16_t*>(plane)[position] = static_cast<int16_t>(value);
        break;
    case AV_SAMPLE_FMT_S32:
        reinterpret_cast<int32_t*>(plane)[position] = static_cast<int32_t>(value);
        break;
    case AV_SAMPLE_FMT_S64:
        reinterpret_cast<int64_t*>(plane)[position] = static_cast<int64_t>(value);
        break;
    case AV_SAMPLE_FMT_FLT:
        reinterpret_cast<float*>(plane)[position] = static_cast<float>(value);
        break;
    case AV_SAMPLE_FMT_DBL:
        reinterpret_cast<double*>(plane)[position] = value;
        break;
    default:
        ADD_FAILURE() << "unexpected format";
    }
}

// A stereo block whose channel c holds `values` rotated by c, so that a mixed-up channel or an
// unprocessed plane shows.
FramePtr MakeStereoBlock(AVSampleFormat format, const std::vector<double>& values) {
    // The sample rate does not matter to the volume step. It only makes the block complete.
    FramePtr frame = MakeFrame();
    frame->format = format;
    frame->sample_rate = 44100;
    frame->nb_samples = static_cast<int>(values.size());
    av_channel_layout_default(&frame->ch_layout, 2);
    // Alignment 0 lets the library choose its default. A failed allocation is recorded, but the
    // block is still returned.
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    for (int channel = 0; channel < 2; ++channel) {
        for (size_t i = 0; i < values.size(); ++i) {
            // For example, with values {a, b, c}, channel 0 gets a, b, c and channel 1 gets b, c,
            // a.
            WriteSample(frame.get(), channel, static_cast<int>(i),
                        values[(i + channel) % values.size()]);
        }
    }
    return frame;
}

constexpr double kInt32Max = std::numeric_limits<int32_t>::max();
constexpr double kInt32Min = std::numeric_limits<int32_t>::min();
// Converting the 64-bit limits to double rounds them to ±2^63. ReadSample converts the same way,
// so a clamped sample compares equal.
constexpr double kInt64Max = static_cast<double>(std::numeric_limits<int64_t>::max());
constexpr double kInt64Min = static_cast<double>(std::numeric_limits<int64_t>::min());

TEST(AudioVolumeTest, ScalesEverySampleFormatWithRoundingAndClamping) {
    struct Case {
        AVSampleFormat format;
        int volume;
        std::vector<double> input;
        std::vector<double> expected;
    };
    // Worked example for 16-bit at volume 384: 3 gives (1152 + 128) >> 8 = 5, −3 gives (−1152 +
    // 128) >> 8 = −4, and 10001 gives 3840512 >> 8 = 15002. For U8 at 512, 200 is centred to 72,
    // doubled to 144, and 144 + 128 = 272 is clamped to 255; 10 gives −236 + 128, which is clamped
    // to 0. For S32P at 128, −3 gives −1, and the int32 maximum halves to 1073741823.5, which
    // rounds to 1073741824. At 256 the block is left alone, so the float values 1.5 and −1.5 keep
    // their size.
    const Case cases[] = {
        // 16-bit: (sample × volume + 128) >> 8, clamped.
        {AV_SAMPLE_FMT_S16, 512, {20000, -20000, 1000, -3, 0}, {32767, -32768, 2000, -6, 0}},
        {AV_SAMPLE_FMT_S16P, 512, {20000, -20000, 1000, -3, 0}, {32767, -32768, 2000, -6, 0}},
        {AV_SAMPLE_FMT_S16, 384, {3, -3, 10001}, {5, -4, 15002}},
        {AV_SAMPLE_FMT_S16, 256, {32767, -32768, 7}, {32767, -32768, 7}},
        {AV_SAMPLE_FMT_S16P, 0, {32767, -32768, 7}, {0, 0, 0}},
        // Unsigned 8-bit is centred on 128.
        {AV_SAMPLE_FMT_U8, 512, {128, 200, 100, 10, 255}, {128, 255, 72, 0, 255}},
        {AV_SAMPLE_FMT_U8P, 0, {0, 255, 128}, {128, 128, 128}},
        {AV_SAMPLE_FMT_S32, 512, {2e9, -2e9, 1000}, {kInt32Max, kInt32Min, 2000}},
        {AV_SAMPLE_FMT_S32P, 128, {-3, 1000, kInt32Max}, {-1, 500, 1073741824}},
        {AV_SAMPLE_FMT_S64, 512, {5e18, -5e18, 5}, {kInt64Max, kInt64Min, 10}},
        // Float is clamped to full scale.
        {AV_SAMPLE_FMT_FLT, 512, {0.25, -0.25, 0.75, -0.75}, {0.5, -0.5, 1.0, -1.0}},
        {AV_SAMPLE_FMT_FLTP, 512, {0.25, -0.25, 0.75, -0.75}, {0.5, -0.5, 1.0, -1.0}},
        {AV_SAMPLE_FMT_FLTP, 256, {1.5, -1.5, 0.125}, {1.5, -1.5, 0.125}},
        {AV_SAMPLE_FMT_DBL, 384, {0.5, -0.2}, {0.75, -0.3}},
        {AV_SAMPLE_FMT_DBLP, 0, {0.5, -0.2}, {0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_sample_fmt_name(c.format)) + " volume " +
                     std::to_string(c.volume));
        // A fresh task for each case, so no volume setting carries over from an earlier case.
        TTranscoder task;
        task.parse_option("vol", std::to_string(c.volume));
        FramePtr block = MakeStereoBlock(c.format, c.input);
        task.apply_volume(block.get());
        const size_t count = c.input.size();
        // The expected values are rotated the same way as the input, so each channel is checked
        // against its own samples.
        for (int channel = 0; channel < 2; ++channel) {
            for (size_t i = 0; i < count; ++i) {
                EXPECT_DOUBLE_EQ(ReadSample(block.get(), channel, static_cast<int>(i)),
                                 c.expected[(i + channel) % count])
                    << "channel " << channel << " sample " << i;
            }
        }
    }
}

TEST(AudioVolumeTest, LeavesOtherReferencesToTheBlockAlone) {
    FramePtr original = MakeStereoBlock(AV_SAMPLE_FMT_S16, {1000, -1000});
    // The clone refers to the same sample buffer as the original block.
    FramePtr shared(av_frame_clone(original.get()));
    ASSERT_NE(shared, nullptr);

    TTranscoder unity;
    // A task with no "vol" option uses 256, and the pointer check shows it neither copies nor
    // rewrites the block.
    unity.apply_volume(shared.get());
    EXPECT_EQ(shared->data[0], original->data[0]) << "volume 256 must not touch the block";

    TTranscoder doubling;
    doubling.parse_option("vol", "512");
    // Doubling the shared block must change only its own view: it reads 2000 while the original
    // still reads 1000, so the write went to a buffer of its own.
    doubling.apply_volume(shared.get());
    EXPECT_EQ(ReadSample(shared.get(), 0, 0), 2000);
    EXPECT_EQ(ReadSample(original.get(), 0, 0), 1000);
}

// --- Whole conversions -------------------------------------------------------------------------

constexpr double kFirstToneHz = 440.0;
// The second channel's tone is 440 + 220 × 1 Hz.
constexpr double kSecondToneHz = 660.0;

// An audio stream read back and decoded to float.
struct DecodedAudio {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int sampleRateHz = 0;
    int channels = 0;
    // Samples per channel, summed over all decoded frames.
    int64_t sampleCount = 0;
    // Channel 0 only, converted to float. Later checks look for the first tone in it.
    std::vector<float> firstChannel;
    double rms = 0.0;    // over all channels
    double peak = 0.0;   // largest magnitude, all channels
    std::string problem; // empty when read completely

    // The length in seconds, or 0 if no frame was decoded.
    double seconds() const { return sampleRateHz > 0 ? double(sampleCount) / sampleRateHz : 0.0; }
};

// Decodes the best audio stream, converts each frame to packed float at its own rate and layout,
// and collects channel 0 along with totals over every value. The problem field tells an unreadable
// file apart from a file with no audio.
DecodedAudio DecodeAudio(const fs::path& path) {
    DecodedAudio audio;
    int streamIndex = -1;
    double squares = 0.0;
    int64_t valueCount = 0;
    std::vector<float> samples;
    testing::DecodeFileVisitor visitor;
    visitor.onStreams = [&](const AVFormatContext& context) {
        const AVCodec* decoder = nullptr;
        streamIndex = av_find_best_stream(const_cast<AVFormatContext*>(&context),
                                          AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex >= 0 && decoder != nullptr) {
            audio.codecId = context.streams[streamIndex]->codecpar->codec_id;
        } else {
            // With no decoder, the index is reset so that isWanted turns down every stream and the
            // "no decodable audio stream" problem is reported.
            streamIndex = -1;
        }
    };
    visitor.isWanted = [&](const AVStream& stream) { return stream.index == streamIndex; };
    visitor.onFrame = [&](const AVStream&, AVFrame& frame) {
        // These are overwritten on each frame, so they describe the last decoded frame.
        audio.sampleRateHz = frame.sample_rate;
        audio.channels = frame.ch_layout.nb_channels;
        SwrContext* rawConverter = nullptr;
        // A converter is made for each frame, with equal input and output rates and layouts, so it
        // only changes the sample format.
        swr_alloc_set_opts2(&rawConverter, &frame.ch_layout, AV_SAMPLE_FMT_FLT, frame.sample_rate,
                            &frame.ch_layout, static_cast<AVSampleFormat>(frame.format),
                            frame.sample_rate, 0, nullptr);
        SwrContextPtr converter(rawConverter);
        if (swr_init(converter.get()) < 0) {
            ADD_FAILURE() << "no converter for the decoded sound";
            // Returning false reports the failure to DecodeFile; the test is already marked as
            // failed.
            return false;
        }
        // Interleaved float needs room for nb_samples × channels values.
        samples.resize(static_cast<size_t>(frame.nb_samples) * audio.channels);
        uint8_t* output = reinterpret_cast<uint8_t*>(samples.data());
        const int converted =
            swr_convert(converter.get(), &output, frame.nb_samples,
                        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        for (int i = 0; i < converted; ++i) {
            // In packed float, channel 0 is every channels-th value, starting at 0.
            audio.firstChannel.push_back(samples[static_cast<size_t>(i) * audio.channels]);
        }
        for (size_t i = 0; i < static_cast<size_t>(converted) * audio.channels; ++i) {
            squares += double(samples[i]) * samples[i];
            audio.peak = std::max(audio.peak, std::fabs(double(samples[i])));
        }
        valueCount += static_cast<int64_t>(converted) * audio.channels;
        audio.sampleCount += converted;
        return true;
    };
    const testing::DecodeFileResult decoded = testing::DecodeFile(path, visitor);
    if (!decoded.isOpened) {
        audio.problem = "cannot open " + path.string();
        return audio;
    }
    if (streamIndex < 0) {
        audio.problem = "no decodable audio stream";
        return audio;
    }
    // The RMS is taken over every value of every channel. It is 0 when nothing was decoded.
    audio.rms = valueCount > 0 ? std::sqrt(squares / double(valueCount)) : 0.0;
    return audio;
}

// The share of the first channel's energy over one second (from 0.5 s on) that lies at the given
// tone frequencies (Goertzel; a whole number of periods fits the window, so a pure tone gives 1
// and a tone 2 % off gives almost 0).
double ToneEnergyShare(const DecodedAudio& audio, const std::vector<double>& tonesHz) {
    // At 44100 Hz the window covers samples 22050 to 66149. Audio shorter than 1.5 s gives 0,
    // which fails any check above 0.9.
    const size_t start = static_cast<size_t>(audio.sampleRateHz) / 2;
    const size_t length = static_cast<size_t>(audio.sampleRateHz);
    if (audio.firstChannel.size() < start + length) {
        return 0.0;
    }
    double energy = 0.0;
    for (size_t i = start; i < start + length; ++i) {
        energy += double(audio.firstChannel[i]) * audio.firstChannel[i];
    }
    double toneEnergy = 0.0;
    for (const double toneHz : tonesHz) {
        const double coefficient =
            2.0 * std::cos(2.0 * std::numbers::pi * toneHz / audio.sampleRateHz);
        double previous = 0.0;
        double beforePrevious = 0.0;
        for (size_t i = start; i < start + length; ++i) {
            const double current = audio.firstChannel[i] + coefficient * previous - beforePrevious;
            beforePrevious = previous;
            previous = current;
        }
        const double power = previous * previous + beforePrevious * beforePrevious -
                             coefficient * previous * beforePrevious;
        // A tone of amplitude A over N samples gives |X|² = (A·N/2)², so 2|X|²/N = A²·N/2. That
        // equals the tone's own sum of squares, which makes the ratio 1 for a pure tone.
        toneEnergy += 2.0 * power / double(length);
    }
    return energy > 0.0 ? toneEnergy / energy : 0.0;
}

// Sign changes per second of the first channel.
double ZeroCrossingsPerSecond(const DecodedAudio& audio) {
    // A tone at f Hz changes sign 2f times per second. A zero sample counts as non-negative.
    int64_t crossings = 0;
    for (size_t i = 1; i < audio.firstChannel.size(); ++i) {
        crossings += (audio.firstChannel[i - 1] < 0) != (audio.firstChannel[i] < 0) ? 1 : 0;
    }
    return audio.seconds() > 0 ? double(crossings) / audio.seconds() : 0.0;
}

using OptionList = std::vector<std::pair<std::string, std::string>>;

// Runs one task on the calling thread; returns the error text, empty on success.
std::string Convert(const fs::path& input, const OptionList& inputOptions, const fs::path& output,
                    const OptionList& outputOptions) {
    // Options are parsed before the file they belong to is added: input options before
    // add_input_file, output options before add_output_file.
    TTranscoder task;
    for (const auto& [name, value] : inputOptions) {
        task.parse_option(name, value);
    }
    if (!task.add_input_file(input.string())) {
        return "input: " + task.last_error();
    }
    // Setting "vn" leaves the output with audio only.
    task.parse_option("vn", "1");
    for (const auto& [name, value] : outputOptions) {
        task.parse_option(name, value);
    }
    if (task.add_output_file(output.string()) < 0) {
        return "output: " + task.last_error();
    }
    // start_conversion is given false, so the conversion runs on the calling thread, as the
    // comment above Convert says, and the result can be read right after.
    task.start_conversion(false);
    const TTerminateInfo info = task.terminate_info();
    // Any failure gives a non-empty text, so callers can compare the result with "" to test for
    // success.
    if (info.Exception) {
        return info.ExceptionMsg.empty() ? "failed without a message" : info.ExceptionMsg;
    }
    return {};
}

// A profile's audio encoder, and the rate and channel count that the written file must come back
// with.
struct EncoderCase {
    const char* encoderName; // as a profile names it
    const char* extension;
    AVCodecID codecId;
    int sampleRateHz;
    int channels;
    // When this is empty, no "ab" option is passed at all.
    const char* bitRate; // empty: the encoder's default
};

constexpr EncoderCase kEncoderCases[] = {
    {"libmp3lame", "mp3", AV_CODEC_ID_MP3, 44100, 2, ""},
    {"libfaac", "m4a", AV_CODEC_ID_AAC, 44100, 2, "128000"},
    {"ac3", "ac3", AV_CODEC_ID_AC3, 44100, 2, ""},
    {"flac", "flac", AV_CODEC_ID_FLAC, 44100, 2, ""},
    {"mp2", "mp2", AV_CODEC_ID_MP2, 44100, 2, ""},
    {"wmav1", "wma", AV_CODEC_ID_WMAV1, 44100, 2, ""},
    {"wmav2", "wma", AV_CODEC_ID_WMAV2, 44100, 2, ""},
    {"libvorbis", "ogg", AV_CODEC_ID_VORBIS, 44100, 2, ""},
    {"libopencore_amrnb", "amr", AV_CODEC_ID_AMR_NB, 8000, 1, "12200"},
    {"pcm_s16le", "wav", AV_CODEC_ID_PCM_S16LE, 44100, 2, ""},
    // Resampling with a downmix, and resampling alone into a whole-block encoder.
    {"libmp3lame", "mp3", AV_CODEC_ID_MP3, 22050, 1, ""},
    {"pcm_s16le", "wav", AV_CODEC_ID_PCM_S16LE, 22050, 2, ""},
};

// 16-bit source (whole-block decoder output) and float planar source (AAC decoder).
const char* const kSources[] = {"pcm_s16le.wav", "h264_aac.mp4"};

struct ConversionCase {
    const char* source;
    EncoderCase encoder;
};

// Test names may only hold letters, digits and underscores. For example,
// "pcm_s16le.wav_to_libmp3lame_22050_1" becomes "pcm_s16le_wav_to_libmp3lame_22050_1".
std::string CaseName(const ::testing::TestParamInfo<ConversionCase>& info) {
    std::string name = std::string(info.param.source) + "_to_" + info.param.encoder.encoderName +
                       "_" + std::to_string(info.param.encoder.sampleRateHz) + "_" +
                       std::to_string(info.param.encoder.channels);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Every source is paired with every encoder case: 2 × 12 = 24 conversions.
std::vector<ConversionCase> AllConversions() {
    std::vector<ConversionCase> cases;
    for (const char* source : kSources) {
        for (const EncoderCase& encoder : kEncoderCases) {
            cases.push_back({source, encoder});
        }
    }
    return cases;
}

class AudioConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(AudioConversionTest, KeepsRateChannelsDurationAndTone) {
    const ConversionCase& c = GetParam();
    const fs::path source = Fixture(c.source);
    const DecodedAudio original = DecodeAudio(source);
    ASSERT_TRUE(original.problem.empty()) << original.problem;

    ScopedTempDir folder;
    const fs::path output = folder / (std::string("out.") + c.encoder.extension);
    OptionList options = {{"acodec", c.encoder.encoderName},
                          {"ar", std::to_string(c.encoder.sampleRateHz)},
                          {"ac", std::to_string(c.encoder.channels)}};
    if (*c.encoder.bitRate != '\0') {
        options.emplace_back("ab", c.encoder.bitRate);
    }
    // An empty result means the conversion succeeded.
    ASSERT_EQ(Convert(source, {}, output, options), "");

    const DecodedAudio converted = DecodeAudio(output);
    ASSERT_TRUE(converted.problem.empty()) << converted.problem;
    EXPECT_EQ(converted.codecId, c.encoder.codecId);
    EXPECT_EQ(converted.sampleRateHz, c.encoder.sampleRateHz);
    EXPECT_EQ(converted.channels, c.encoder.channels);
    // The duration must match the original to within 0.05 s, despite encoder priming, padding and
    // resampling.
    EXPECT_NEAR(converted.seconds(), original.seconds(), 0.05);
    // The left channel carries the first tone; a downmix carries both tones.
    const std::vector<double> tones = c.encoder.channels == 1
                                          ? std::vector<double>{kFirstToneHz, kSecondToneHz}
                                          : std::vector<double>{kFirstToneHz};
    // More than 90 % of the energy must lie at the expected tones. The fixtures must be at least
    // 1.5 s long, since ToneEnergyShare returns 0 for anything shorter.
    EXPECT_GT(ToneEnergyShare(converted, tones), 0.9);
}

INSTANTIATE_TEST_SUITE_P(ProfileEncoders, AudioConversionTest,
                         ::testing::ValuesIn(AllConversions()), CaseName);

TEST(AudioVolumeConversionTest, DoublesLoudnessAndClipsWithoutWrapping) {
    struct Case {
        const char* source;
        const char* volume;
        double minimumRatio;
        double maximumRatio;
        bool isClipped;
    };
    const Case cases[] = {
        {"pcm_s16le.wav", "512", 1.98, 2.02, false},
        {"h264_aac.mp4", "512", 1.98, 2.02, false},
        // 16 times a tone at 1/8 of full scale: clipped to a near square wave.
        {"pcm_s16le.wav", "4096", 9.0, 11.0, true},
        {"h264_aac.mp4", "4096", 9.0, 11.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " volume " + c.volume);
        const fs::path source = Fixture(c.source);
        const DecodedAudio original = DecodeAudio(source);
        ScopedTempDir folder;
        const fs::path output = folder / "loud.wav";
        ASSERT_EQ(Convert(source, {}, output, {{"acodec", "pcm_s16le"}, {"vol", c.volume}}), "");
        const DecodedAudio loud = DecodeAudio(output);
        ASSERT_TRUE(loud.problem.empty()) << loud.problem;
        // Both RMS values are in the same float scale, so their ratio is the loudness gain.
        const double ratio = loud.rms / original.rms;
        EXPECT_GE(ratio, c.minimumRatio);
        EXPECT_LE(ratio, c.maximumRatio);
        // In float, 1.0 is full scale, and the 16-bit output cannot go past it.
        EXPECT_LE(loud.peak, 1.0);
        if (c.isClipped) {
            // 32767 / 32768 is the largest positive 16-bit sample in float, so clipped audio
            // reaches it.
            EXPECT_GE(loud.peak, 32767.0 / 32768.0);
        }
        // Wrapped-around samples would flip signs far more often than the tone does.
        EXPECT_NEAR(ZeroCrossingsPerSecond(loud), 2 * kFirstToneHz, 2 * kFirstToneHz * 0.02);
    }
}

// --- The path driven block by block ----------------------------------------------------------

// One output stream written by the audio path directly, fed with made-up blocks of a 440 Hz tone
// at 1/8 of full scale (signed 16-bit stereo): what the loop does for one decoded input stream.
class DirectAudioOutput {
public:
    // Sets up the output, the encoder and the stream directly, and links them through an
    // OutputStream the way the conversion loop would. The format is chosen from the file
    // extension.
    DirectAudioOutput(TTranscoder& task, const fs::path& path, const char* encoderName,
                      int sampleRateHz, int channels)
        : task_(task) {
        AVFormatContext* rawContext = nullptr;
        EXPECT_GE(avformat_alloc_output_context2(&rawContext, nullptr, nullptr, path.c_str()), 0);
        output_.context.reset(rawContext);
        const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
        EXPECT_NE(encoder, nullptr) << encoderName;
        encoder_.reset(avcodec_alloc_context3(encoder));
        // The encoder is given the first sample format it lists.
        encoder_->sample_fmt = encoder->sample_fmts[0];
        encoder_->sample_rate = sampleRateHz;
        // A time base of 1/rate makes each timestamp step one sample.
        encoder_->time_base = AVRational{1, sampleRateHz};
        av_channel_layout_default(&encoder_->ch_layout, channels);
        EXPECT_GE(avcodec_open2(encoder_.get(), encoder, nullptr), 0);
        AVStream* stream = avformat_new_stream(rawContext, nullptr);
        avcodec_parameters_from_context(stream->codecpar, encoder_.get());
        stream->time_base = encoder_->time_base;
        EXPECT_GE(avio_open(&rawContext->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
        EXPECT_GE(avformat_write_header(rawContext, nullptr), 0);
        stream_.stream = stream;
        stream_.encoder = encoder_.get();
        stream_.isEncodingNeeded = true;
        // This reads the task's pending "async" setting, so parse_option("async", …) must be
        // called before the output is built.
        stream_.isAudioResample = task.pending().audioSyncMethod > 1;
    }

    // `samples` tone samples at `rateHz`, stamped `ptsUs`.
    void Feed(int samples, int rateHz, int64_t ptsUs) {
        FramePtr block = MakeFrame();
        block->format = AV_SAMPLE_FMT_S16;
        block->sample_rate = rateHz;
        block->nb_samples = samples;
        av_channel_layout_default(&block->ch_layout, 2);
        ASSERT_GE(av_frame_get_buffer(block.get(), 0), 0);
        auto* values = reinterpret_cast<int16_t*>(block->data[0]);
        for (size_t i = 0; i < static_cast<size_t>(samples); ++i) {
            const double phase =
                2.0 * std::numbers::pi * kFirstToneHz * double(fedSamples_ + int64_t(i)) / rateHz;
            values[2 * i] = values[2 * i + 1] = static_cast<int16_t>(4096.0 * std::sin(phase));
        }
        fedSamples_ += samples;
        // The timestamp must be stored on the source stream before do_audio_out reads it.
        source_.ptsUs = ptsUs;
        task_.do_audio_out(output_, stream_, source_, block.get());
    }

    // Flushing first lets buffered samples and the encoder's last frames reach the file before the
    // trailer closes it.
    void Finish() {
        task_.flush_audio_output(output_, stream_);
        ASSERT_GE(av_write_trailer(output_.context.get()), 0);
    }

    OutputStream& stream() { return stream_; }

private:
    TTranscoder& task_;
    OutputFile output_;
    CodecContextPtr encoder_;
    OutputStream stream_;
    InputStream source_;
    int64_t fedSamples_ = 0;
};

// An mp2 frame holds 1152 samples. The first 1000 samples are not enough, so nothing is written.
// The next 1000 make 2000, so one frame is encoded and syncPts reaches 1152.
TEST(AudioPathDirectTest, FramedEncoderWaitsForAWholeFrame) {
    TTranscoder task;
    ScopedTempDir folder;
    DirectAudioOutput mp2(task, folder / "framed.mp2", "mp2", 44100, 2);
    mp2.Feed(1000, 44100, 0);
    EXPECT_EQ(task.run_statistics().audioBytes, 0);
    EXPECT_EQ(mp2.stream().syncPts, 0);
    // 1000 samples at 44100 Hz is about 22676 µs, so the second block follows the first without a
    // gap.
    mp2.Feed(1000, 44100, av_rescale(1000, AV_TIME_BASE, 44100));
    EXPECT_GT(task.run_statistics().audioBytes, 0);
    EXPECT_EQ(mp2.stream().syncPts, 1152);
    mp2.Finish();
    // The rest of 848 samples is padded to a second frame.
    EXPECT_EQ(mp2.stream().syncPts, 2304);
    const DecodedAudio decoded = DecodeAudio(folder / "framed.mp2");
    EXPECT_EQ(decoded.sampleCount, 2304);
}

TEST(AudioPathDirectTest, OneResamplerServesAllBlocksUntilTheRateChanges) {
    TTranscoder task;
    ScopedTempDir folder;
    DirectAudioOutput mono(task, folder / "mono.wav", "pcm_s16le", 22050, 1);
    // 48000 Hz in and 22050 Hz mono out means a resampler has to be made for the first block.
    mono.Feed(1024, 48000, 0);
    const SwrContext* first = mono.stream().resampler.get();
    ASSERT_NE(first, nullptr);
    for (int block = 1; block < 20; ++block) {
        mono.Feed(1024, 48000, av_rescale(int64_t{1024} * block, AV_TIME_BASE, 48000));
        EXPECT_EQ(mono.stream().resampler.get(), first);
    }
    // The 21st block carries on the same timeline, but at 44100 Hz. The converter must then be
    // rebuilt for the new input rate.
    mono.Feed(1024, 44100, av_rescale(int64_t{1024} * 20, AV_TIME_BASE, 48000));
    EXPECT_EQ(mono.stream().converterInputRateHz, 44100);
    mono.Finish();
    const DecodedAudio decoded = DecodeAudio(folder / "mono.wav");
    // 20 blocks at 48000 and one at 44100, all resampled to 22050, nothing lost at the change.
    const double expected = 20 * 1024 * 22050.0 / 48000 + 1024 * 22050.0 / 44100;
    EXPECT_NEAR(double(decoded.sampleCount), expected, 2.0);
}

TEST(AudioPathDirectTest, DriftIsCompensatedWithinTheBoundOrCorrectedBeyondTheThreshold) {
    // 3 s of samples whose timestamps run fast. 2 %: a drift of 0.06 s, below the 0.1 s
    // threshold, which method 100 spreads out at most 100 samples per second of output and
    // method 1 leaves alone. 10 %: a drift of 0.3 s, which method 1 fills with silence each time
    // it passes the threshold (4410 samples).
    struct Case {
        const char* syncMethod;
        int64_t speedPercent;
        int64_t minimumExtra;
        int64_t maximumExtra;
    };
    const Case cases[] = {{"100", 102, 150, 320}, {"1", 102, 0, 0}, {"1", 110, 8820, 13230}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("async ") + c.syncMethod + ", speed " +
                     std::to_string(c.speedPercent) + " %");
        TTranscoder task;
        task.parse_option("async", c.syncMethod);
        ScopedTempDir folder;
        DirectAudioOutput out(task, folder / "drift.wav", "pcm_s16le", 44100, 2);
        constexpr int64_t kBlock = 1024;
        // 3 × 44100 / 1024 is 129 whole blocks, which is 132096 samples.
        constexpr int64_t kBlocks = int64_t{3} * 44100 / kBlock;
        for (int64_t block = 0; block < kBlocks; ++block) {
            // Block n is stamped n × 1024 × speed / 100 / 44100 s, so at 102 % the stamps run 2 %
            // ahead of the samples.
            out.Feed(static_cast<int>(kBlock), 44100,
                     av_rescale(block * kBlock * c.speedPercent, AV_TIME_BASE, 4'410'000));
        }
        out.Finish();
        // Extra samples are those the sync method added beyond what was fed.
        const int64_t extra = DecodeAudio(folder / "drift.wav").sampleCount - kBlocks * kBlock;
        EXPECT_GE(extra, c.minimumExtra);
        EXPECT_LE(extra, c.maximumExtra);
    }
}

// --- Audio sync --------------------------------------------------------------------------------

TEST(AudioSyncDecisionTest, CutsPadsCompensatesOrFollowsTheClock) {
    using A = AudioSyncAction;
    // One sync case. deltaSamples is the clock position, syncTimeSeconds × 48000, minus syncPts
    // plus pendingSamples. For example, 1.0 × 48000 − 47960 = 40, which is within tolerance and
    // kept. A late start of 0.5 s gives 24000 output samples of padding, which is 12000 input
    // samples at 24000 Hz. An early start of −500 drops 500. A delta of −12000 may drop only the
    // 1024-sample block. A delta of 8000 is above the 4800 threshold and padded. With method 0,
    // syncPts follows the clock minus the pending samples, 48000 − 100 = 47900, but never moves
    // back below 50000.
    struct Case {
        const char* name;
        double syncTimeSeconds;
        int64_t syncPts;
        int64_t pendingSamples;
        int inputRateHz;
        int syncMethod;
        bool isAtStart;
        AudioSyncDecision expected;
    };
    // Output at 48000 Hz, blocks of 1024 input samples, drift threshold 0.1 s (4800 samples).
    const Case cases[] = {
        {"in step", 1.0, 48000, 0, 48000, 1, false, {A::Keep, 0, 0, 0.0, 0}},
        {"within the tolerance", 1.0, 47960, 0, 48000, 1, true, {A::Keep, 0, 0, 40.0, 0}},
        {"late start padded", 0.5, 0, 0, 48000, 1, true, {A::Pad, 24000, 0, 24000.0, 0}},
        {"late start at another input rate",
         0.5,
         0,
         0,
         24000,
         1,
         true,
         {A::Pad, 12000, 0, 24000.0, 0}},
        {"early start cut", 1.0, 48500, 0, 48000, 1, true, {A::Drop, 500, 0, -500.0, 0}},
        {"cut no more than the block",
         1.0,
         60000,
         0,
         48000,
         1,
         true,
         {A::Drop, 1024, 0, -12000.0, 0}},
        {"pending samples count as written",
         1.0,
         47000,
         1000,
         48000,
         1,
         false,
         {A::Keep, 0, 0, 0.0, 0}},
        {"drift below the threshold left alone",
         1.0,
         47000,
         0,
         48000,
         1,
         false,
         {A::Keep, 0, 0, 1000.0, 0}},
        {"drift below the threshold compensated",
         1.0,
         47000,
         0,
         48000,
         2,
         false,
         {A::Compensate, 0, 2, 1000.0, 0}},
        {"compensation within the bound",
         1.0,
         48100,
         0,
         48000,
         1000,
         false,
         {A::Compensate, 0, -100, -100.0, 0}},
        {"drift beyond the threshold padded",
         1.0,
         40000,
         0,
         48000,
         2,
         false,
         {A::Pad, 8000, 0, 8000.0, 0}},
        {"no method follows the clock",
         1.0,
         40000,
         100,
         48000,
         0,
         false,
         {A::FollowClock, 0, 0, 0.0, 47900}},
        {"no method never goes back",
         1.0,
         50000,
         0,
         48000,
         0,
         false,
         {A::FollowClock, 0, 0, 0.0, 50000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSyncInput input;
        input.syncTimeSeconds = c.syncTimeSeconds;
        input.syncPts = c.syncPts;
        input.pendingSamples = c.pendingSamples;
        input.inputRateHz = c.inputRateHz;
        input.outputRateHz = 48000;
        input.blockSamples = 1024;
        input.syncMethod = c.syncMethod;
        input.driftThresholdSeconds = 0.1;
        input.isAtStart = c.isAtStart;
        const AudioSyncDecision decision = DecideAudioSync(input);
        // The action is compared as an int, so a failure prints a number.
        EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(c.expected.action));
        EXPECT_EQ(decision.inputSamples, c.expected.inputSamples);
        EXPECT_EQ(decision.compensation, c.expected.compensation);
        EXPECT_DOUBLE_EQ(decision.deltaSamples, c.expected.deltaSamples);
        EXPECT_EQ(decision.syncPts, c.expected.syncPts);
    }
}

TEST(AudioSyncTest, LateStartIsFilledWithSilenceOnlyWithSync) {
    const fs::path source = Fixture("pcm_s16le.wav");
    const DecodedAudio original = DecodeAudio(source);
    struct Case {
        const char* syncMethod;
        double expectedExtraSeconds;
    };
    const Case cases[] = {{"1", 0.5}, {"0", 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("async ") + c.syncMethod);
        ScopedTempDir folder;
        const fs::path output = folder / "late.wav";
        // "itsoffset" delays the input by 0.5 s. Only sync method 1 fills that gap with written
        // silence.
        ASSERT_EQ(Convert(source, {{"itsoffset", "0.5"}}, output,
                          {{"acodec", "pcm_s16le"}, {"async", c.syncMethod}}),
                  "");
        const DecodedAudio late = DecodeAudio(output);
        ASSERT_TRUE(late.problem.empty()) << late.problem;
        EXPECT_NEAR(late.seconds(), original.seconds() + c.expectedExtraSeconds, 0.05);
        if (c.expectedExtraSeconds > 0) {
            // Only the first 0.45 s must be exactly zero, leaving 0.05 s of margin before the tone
            // starts.
            const size_t silentSamples = static_cast<size_t>(0.45 * late.sampleRateHz);
            ASSERT_GT(late.firstChannel.size(), silentSamples);
            double silentPeak = 0.0;
            for (size_t i = 0; i < silentSamples; ++i) {
                silentPeak = std::max(silentPeak, std::fabs(double(late.firstChannel[i])));
            }
            EXPECT_EQ(silentPeak, 0.0);
        }
        // The tone window begins at 0.5 s, right where the padded output's tone starts.
        EXPECT_GT(ToneEnergyShare(late, {kFirstToneHz}), 0.9);
    }
}

// ASF stamps packets in milliseconds; resampled to AAC frames in AVI, whose audio time base is one
// frame, that jitter must not put two frames on the same timestamp.
TEST(AudioSyncTest, MillisecondTimestampsStillGiveMonotonicFrames) {
    const fs::path source = SharedMedia("elephant.asf");
    TALVORO_REQUIRE_SHARED_MEDIA(source);
    ScopedTempDir folder;
    const fs::path output = folder / "elephant.avi";
    // The test checks that this AAC-in-AVI conversion succeeds and keeps the duration and rate.
    ASSERT_EQ(Convert(source, {}, output, {{"acodec", "aac"}, {"ar", "44100"}}), "");
    const DecodedAudio converted = DecodeAudio(output);
    ASSERT_TRUE(converted.problem.empty()) << converted.problem;
    EXPECT_EQ(converted.sampleRateHz, 44100);
    // The duration must stay within 0.1 s of the source's.
    EXPECT_NEAR(converted.seconds(), DecodeAudio(source).seconds(), 0.1);
}

} // namespace
} // namespace talvoro::testing
