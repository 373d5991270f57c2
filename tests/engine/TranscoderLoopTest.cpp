// The run of a transcoder task end to end: stream copy and conversions read back with the
// libraries, the limits, stop, pause, the terminate record of every ending, damaged inputs and
// the worker thread's priority.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ClipWindow.h"
#include "CodecThreads.h"
#include "DecodeFile.h"
#include "LibraryHandles.h"
#include "LogCapture.h"
#include "MainThread.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"
#include "TranscoderTask.h"

namespace talvoro {
namespace {

using testing::Fixture;
using testing::ScopedTempDir;
namespace fs = std::filesystem;
using Options = std::vector<std::pair<std::string, std::string>>;

// --- Reading an output back ---------------------------------------------------------------------

struct StreamReadBack {
    // Stays unknown until onStreams copies the codec type from the stream's codec parameters; Find
    // matches on this field.
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    // Starts as {0, 1} so that DurationSeconds gives 0 for a stream with no known rate instead of
    // dividing by zero.
    AVRational frameRate{0, 1};
    // Counts every packet, also those without a presentation time, while packetTimes holds only
    // the timed ones.
    int64_t packets = 0;
    int64_t decodedFrames = 0; // pictures, or audio blocks
    // The sum of nb_samples over every decoded frame of the stream; DurationSeconds reads it only
    // for audio streams.
    int64_t decodedSamples = 0;
    // Filled after decoding from DecodeFileResult, by the same stream index as this summary's
    // place in streams.
    int decodeErrors = 0;
    // Presentation time of the first packet, and of every packet with its duration (seconds).
    double firstSeconds = 0.0;
    // One (start, duration) pair per timed packet, in the order the packets were read; the
    // subtitle test reads each cue's timing from here.
    std::vector<std::pair<double, double>> packetTimes;

    // Video: pictures / frame rate; audio: samples / sample rate.
    double DurationSeconds() const {
        // Audio length comes from the decoded samples: 132300 samples at 44100 Hz give 3.0 s. A
        // zero rate gives 0.0.
        if (type == AVMEDIA_TYPE_AUDIO) {
            return sampleRate > 0 ? static_cast<double>(decodedSamples) / sampleRate : 0.0;
        }
        // Video length comes from the picture count: 75 pictures at 25/1 give 75 / 25 = 3.0 s. A
        // rate whose numerator is not positive gives 0.0.
        return frameRate.num > 0 ? static_cast<double>(decodedFrames) / av_q2d(frameRate) : 0.0;
    }
};

// The streams sit in container index order, because onStreams appends them in that order and the
// packet and frame callbacks look them up by index.
struct ReadBack {
    bool isOpened = false;
    std::vector<StreamReadBack> streams;

    // Returns the first stream of the type, so with two audio streams only the first is ever
    // checked; nullptr when there is none, which the tests assert before they dereference.
    const StreamReadBack* Find(AVMediaType type) const {
        for (const StreamReadBack& stream : streams) {
            if (stream.type == type) {
                return &stream;
            }
        }
        return nullptr;
    }
};

// Opens the file, decodes every packet of every audio and video stream and counts what came out.
ReadBack ReadFileBack(const fs::path& path) {
    // Each callback below writes into this one result; onStreams must have filled streams before
    // any packet or frame arrives, or summaryOf would index past the end.
    ReadBack result;
    testing::DecodeFileVisitor visitor;
    // The container's stream index is also the position in result.streams, since onStreams pushed
    // the summaries in index order.
    const auto summaryOf = [&result](const AVStream& stream) -> StreamReadBack& {
        return result.streams[static_cast<size_t>(stream.index)];
    };
    // The first packet sets firstSeconds and later ones can only lower it, so pictures whose
    // presentation times arrive out of order still leave the earliest time.
    visitor.onPacket = [&](const AVStream& stream, const AVPacket& packet) {
        StreamReadBack& summary = summaryOf(stream);
        if (packet.pts != AV_NOPTS_VALUE) {
            const double seconds = static_cast<double>(packet.pts) * av_q2d(stream.time_base);
            summary.firstSeconds =
                summary.packets == 0 ? seconds : std::min(summary.firstSeconds, seconds);
            // The duration is converted with the same time base: a cue of 1000 ticks in a 1/1000
            // base is stored as 1.0 s.
            summary.packetTimes.emplace_back(seconds, static_cast<double>(packet.duration) *
                                                          av_q2d(stream.time_base));
        }
        // Incremented only after the timing step, so that packets == 0 above picks out the very
        // first packet of the stream.
        ++summary.packets;
    };
    // Every decoded frame is counted; for pictures nb_samples adds nothing to DurationSeconds,
    // which uses decodedSamples only for audio.
    visitor.onFrame = [&](const AVStream& stream, AVFrame& frame) {
        StreamReadBack& summary = summaryOf(stream);
        ++summary.decodedFrames;
        summary.decodedSamples += frame.nb_samples;
        return true;
    };
    // Runs once the container is open and records every stream, subtitles included, so position i
    // in result.streams describes stream i.
    visitor.onStreams = [&](const AVFormatContext& context) {
        for (unsigned i = 0; i < context.nb_streams; ++i) {
            const AVStream* stream = context.streams[i];
            const AVCodecParameters* parameters = stream->codecpar;
            StreamReadBack summary;
            summary.type = parameters->codec_type;
            summary.codec = parameters->codec_id;
            summary.width = parameters->width;
            summary.height = parameters->height;
            summary.sampleRate = parameters->sample_rate;
            summary.channels = parameters->ch_layout.nb_channels;
            // The average frame rate is preferred; when the container gives none (numerator 0),
            // the base rate is used instead.
            summary.frameRate =
                stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            result.streams.push_back(summary);
        }
    };
    // Decoding goes through DecodeFile with the visitor above; the result carries whether the file
    // opened and one error count per stream.
    const testing::DecodeFileResult decoded = testing::DecodeFile(path, visitor);
    result.isOpened = decoded.isOpened;
    // decodeErrors is read by stream index, so it must hold one entry for every stream onStreams
    // recorded.
    for (size_t index = 0; index < result.streams.size(); ++index) {
        result.streams[index].decodeErrors = decoded.decodeErrors[index];
    }
    return result;
}

// --- Running tasks -------------------------------------------------------------------------------

// What a task reported, from whichever thread it reported on.
struct RunRecord {
    // Guards every field below, since reports come from the worker thread while the test thread
    // reads them.
    std::mutex mutex;
    // Signalled after each progress report and each terminate, outside the lock, so that waiters
    // wake up and recheck their condition.
    std::condition_variable changed;
    int terminateCount = 0;
    // Overwritten by each terminate; terminateCount tells how many there were, and every test
    // expects exactly one.
    TTerminateInfo terminateInfo;
    // Lets a test tell whether the end was reported on its own thread or on the worker.
    std::thread::id terminateThread;
    std::vector<TProgressInfo> progress;
    // Called on the thread that reports progress, before the report is recorded.
    std::function<void(TCustomTranscoder&, const TProgressInfo&)> onProgress;

    // Replaces the task's two handlers, so it must run before the task starts; record.onProgress
    // is read at each report, which lets a test set it before or after attaching.
    void Attach(TCustomTranscoder& task) {
        task.onProgress = [this](TCustomTranscoder& sender, const TProgressInfo& info) {
            // The test's own hook runs before the lock is taken, so it can stop, suspend or wait
            // for the main thread without blocking readers of the record.
            if (onProgress) {
                onProgress(sender, info);
            }
            {
                std::lock_guard lock(mutex);
                progress.push_back(info);
            }
            changed.notify_all();
        };
        task.onTerminate = [this](TCustomTranscoder&, const TTerminateInfo& info) {
            {
                std::lock_guard lock(mutex);
                ++terminateCount;
                terminateInfo = info;
                terminateThread = std::this_thread::get_id();
            }
            changed.notify_all();
        };
    }

    // The predicate form also returns at once when the terminate came before the wait began; false
    // means no terminate within the timeout (60 s by default).
    bool WaitForTerminate(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return terminateCount > 0; });
    }

    // Read under the lock, because the worker may append a report at the same time.
    size_t ProgressCount() {
        std::lock_guard lock(mutex);
        return progress.size();
    }
};

// Options apply in the order given: each one parsed before add_output_file goes with that output.
// A refused input or output throws with last_error, so the test fails with the reason rather than
// running a half-built task.
std::unique_ptr<TTranscoder> MakeTask(const std::vector<fs::path>& inputs, const Options& options,
                                      const fs::path& output) {
    auto task = std::make_unique<TTranscoder>();
    task->parse_option("v", "-1"); // keep the test log short
    for (const fs::path& input : inputs) {
        if (!task->add_input_file(input.string())) {
            throw std::runtime_error("add_input_file: " + task->last_error());
        }
    }
    for (const auto& [name, value] : options) {
        task->parse_option(name, value);
    }
    // A negative result means the output was refused.
    if (task->add_output_file(output.string()) < 0) {
        throw std::runtime_error("add_output_file: " + task->last_error());
    }
    return task;
}

// Runs a task on the calling thread and returns how it ended.
TTerminateInfo RunToEnd(TCustomTranscoder& task, RunRecord& record) {
    record.Attach(task);
    task.start_conversion(false);
    EXPECT_EQ(record.terminateCount, 1);
    return record.terminateInfo;
}

// A clean end needs all three: Finished set, no exception, and an empty message.
void ExpectFinished(const TTerminateInfo& info) {
    EXPECT_TRUE(info.Finished);
    EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
    EXPECT_EQ(info.ExceptionMsg, "");
}

// Each test gets its own temporary folder_, so outputs named alike in different tests never meet;
// loops inside one test overwrite their own outputs.
class TranscoderLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test thread is the main thread of the waits that pump main-thread calls.
        InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
    }

    ScopedTempDir folder_;
};

// A longer source, so that a run is still under way when a test acts on it.
fs::path LongSource() {
    // Beside the named fixtures, so it is made anew with them.
    const fs::path path = Fixture("h264_aac.mp4").parent_path() / "loop_long_mpeg4.avi";
    // Made only when it is missing, so later runs reuse it; at 12 s it gives stop, pause and
    // progress tests time to act while it converts.
    if (!fs::exists(path)) {
        testing::FixtureSpec spec;
        spec.container = "avi";
        spec.videoEncoder = "mpeg4";
        spec.width = 176;
        spec.height = 144;
        spec.audioEncoder = "mp2";
        spec.sampleRate = 44100;
        spec.durationSeconds = 12.0;
        testing::MakeFixture(spec, path);
    }
    return path;
}

// --- Stream copy -------------------------------------------------------------------------------

class StreamCopyTest : public TranscoderLoopTest,
                       public ::testing::WithParamInterface<const char*> {};

// Copies both streams into each container in turn and compares them with the source read back the
// same way.
TEST_P(StreamCopyTest, CopiesEveryFrameWithSameCodecsAndDuration) {
    const fs::path source = Fixture("h264_aac.mp4");
    const fs::path output = folder_ / (std::string("copy.") + GetParam());
    RunRecord record;
    auto task = MakeTask({source}, {{"vcodec", "copy"}, {"acodec", "copy"}}, output);
    ExpectFinished(RunToEnd(*task, record));

    // The source is counted by the same ReadFileBack, so any counting quirk applies to both sides
    // alike.
    const ReadBack original = ReadFileBack(source);
    const ReadBack copy = ReadFileBack(output);
    ASSERT_TRUE(copy.isOpened);
    const StreamReadBack* video = copy.Find(AVMEDIA_TYPE_VIDEO);
    const StreamReadBack* audio = copy.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec, AV_CODEC_ID_H264);
    EXPECT_EQ(audio->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    // An equal picture count shows the copy dropped no picture; 75 is the fixture's own count, 3 s
    // at 25 fps.
    EXPECT_EQ(video->decodedFrames, original.Find(AVMEDIA_TYPE_VIDEO)->decodedFrames);
    EXPECT_EQ(video->decodedFrames, 75);
    EXPECT_EQ(video->decodeErrors, 0);
    // Audio is compared by packets, since a copy must carry every packet unchanged.
    EXPECT_EQ(audio->packets, original.Find(AVMEDIA_TYPE_AUDIO)->packets);
    // 0.04 s is one picture at 25 fps; the audio gets a little more, 0.05 s.
    EXPECT_NEAR(video->DurationSeconds(), 3.0, 0.04);
    EXPECT_NEAR(audio->DurationSeconds(), 3.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Containers, StreamCopyTest, ::testing::Values("mkv", "mp4"));

// --- Conversions -------------------------------------------------------------------------------

struct ConversionCase {
    // The name becomes the suffix of the test's name through the generator at the end of
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* fixture;
    Options options;
    const char* extension;
    // AV_CODEC_ID_NONE means the output must have no video stream; width and height are then not
    // checked.
    AVCodecID videoCodec;
    AVCodecID audioCodec;
    int width;
    int height;
    int sampleRate;
    int channels;
};

class ConversionTest : public TranscoderLoopTest,
                       public ::testing::WithParamInterface<ConversionCase> {};

// Converts one fixture with the case's options, then checks the codecs, the sizes and the lengths
// read back against those of the source.
TEST_P(ConversionTest, OutputReadsBackWithTheChosenCodecs) {
    const ConversionCase& c = GetParam();
    const fs::path output = folder_ / (std::string("out.") + c.extension);
    RunRecord record;
    auto task = MakeTask({Fixture(c.fixture)}, c.options, output);
    ExpectFinished(RunToEnd(*task, record));

    // The source's own decoded length: an MP3 in AVI decodes a little longer than it was made.
    const ReadBack source = ReadFileBack(Fixture(c.fixture));
    const ReadBack back = ReadFileBack(output);
    ASSERT_TRUE(back.isOpened);
    const StreamReadBack* video = back.Find(AVMEDIA_TYPE_VIDEO);
    const StreamReadBack* audio = back.Find(AVMEDIA_TYPE_AUDIO);
    // Only cases that expect video check the picture stream; the others require that none was
    // written.
    if (c.videoCodec != AV_CODEC_ID_NONE) {
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec, c.videoCodec);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        EXPECT_EQ(video->decodeErrors, 0);
        // The tolerance is one output picture: at 25 fps, 1 / 25 = 0.04 s.
        EXPECT_NEAR(video->DurationSeconds(), source.Find(AVMEDIA_TYPE_VIDEO)->DurationSeconds(),
                    1.0 / av_q2d(video->frameRate));
    } else {
        EXPECT_EQ(video, nullptr);
    }
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->codec, c.audioCodec);
    EXPECT_EQ(audio->sampleRate, c.sampleRate);
    EXPECT_EQ(audio->channels, c.channels);
    EXPECT_EQ(audio->decodeErrors, 0);
    // Within 50 ms: the encoder pads its last frame with silence.
    EXPECT_NEAR(audio->DurationSeconds(), source.Find(AVMEDIA_TYPE_AUDIO)->DurationSeconds(), 0.05);
}

// Three cases: H.264/AAC to MPEG-4/MP2 in AVI, MPEG-4/MP3 scaled to 176x144 H.264 with AAC at
// 22050 Hz in MP4, and an MP3 to 16-bit PCM in WAV.
INSTANTIATE_TEST_SUITE_P(Cases, ConversionTest,
                         ::testing::Values(ConversionCase{"Mpeg4Mp2Avi",
                                                          "h264_aac.mp4",
                                                          {{"vcodec", "mpeg4"}, {"acodec", "mp2"}},
                                                          "avi",
                                                          AV_CODEC_ID_MPEG4,
                                                          AV_CODEC_ID_MP2,
                                                          320,
                                                          240,
                                                          44100,
                                                          2},
                                           ConversionCase{"ScaledH264AacMp4",
                                                          "mpeg4_mp3.avi",
                                                          {{"vcodec", "libx264"},
                                                           {"s", "176x144"},
                                                           {"acodec", "aac"},
                                                           {"ar", "22050"}},
                                                          "mp4",
                                                          AV_CODEC_ID_H264,
                                                          AV_CODEC_ID_AAC,
                                                          176,
                                                          144,
                                                          22050,
                                                          2},
                                           ConversionCase{"Mp3ToWav",
                                                          "mono_22050.mp3",
                                                          {{"acodec", "pcm_s16le"}},
                                                          "wav",
                                                          AV_CODEC_ID_NONE,
                                                          AV_CODEC_ID_PCM_S16LE,
                                                          0,
                                                          0,
                                                          22050,
                                                          1}),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             // The case name becomes part of the test's name, so it must stay
                             // letters and digits only.
                             return info.param.name;
                         });

// --- Limits
// ----------------------------------------------------------------------------------------

TEST_F(TranscoderLoopTest, RecordingTimeEndsWithinOneFrame) {
    // Each case lists only its own limits; audio options are added below.
    struct Case {
        const char* name;
        Options options;
    };
    const Case cases[] = {
        {"copy", {{"t", "1"}, {"vcodec", "copy"}}},
        {"encoded", {{"t", "1"}, {"vcodec", "mpeg4"}}},
        // The output starts 1 s into the input and still lasts 1 s.
        {"encoded from 1 s", {{"ss", "1"}, {"t", "1"}, {"vcodec", "mpeg4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // MP2 audio is added to every case, so the sound is encoded even when the pictures are
        // copied.
        Options options = c.options;
        options.emplace_back("acodec", "mp2");
        // Every case writes the same file, each overwriting the last one.
        const fs::path output = folder_ / "limited_time.mkv";
        RunRecord record;
        auto task = MakeTask({Fixture("h264_aac.mp4")}, options, output);
        ExpectFinished(RunToEnd(*task, record));
        const ReadBack back = ReadFileBack(output);
        ASSERT_TRUE(back.isOpened);
        ASSERT_NE(back.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        ASSERT_NE(back.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        // 1 s within one 25 fps picture (0.04 s) for video, and within 0.05 s for sound.
        EXPECT_NEAR(back.Find(AVMEDIA_TYPE_VIDEO)->DurationSeconds(), 1.0, 0.04);
        EXPECT_NEAR(back.Find(AVMEDIA_TYPE_AUDIO)->DurationSeconds(), 1.0, 0.05);
        // Even when the output starts 1 s into the input, its first picture is rebased to time 0.
        EXPECT_NEAR(back.Find(AVMEDIA_TYPE_VIDEO)->firstSeconds, 0.0, 0.04);
    }
}

// --- Clips: a start time on the input ----------------------------------------------------------

// H.264 with one key frame only, at 0, and sound: a clip from 1 s is read from 0 s on.
fs::path FarKeyFrameSource() {
    // GOP 250 with keyint_min 250 and scene-cut detection off keeps x264 from placing any further
    // key frame, so 4 s, 100 pictures at 25 fps, have only the one at 0.
    const fs::path path = Fixture("h264_aac.mp4").parent_path() / "loop_one_key_frame.mp4";
    if (!fs::exists(path)) {
        testing::FixtureSpec spec;
        spec.container = "mp4";
        spec.videoEncoder = "libx264";
        spec.videoOptions = {
            {"preset", "veryfast"}, {"g", "250"}, {"keyint_min", "250"}, {"sc_threshold", "0"}};
        spec.audioEncoder = "aac";
        spec.durationSeconds = 4.0;
        testing::MakeFixture(spec, path);
    }
    return path;
}

// Collected by DecodePicturesAndSound from every decoded frame of a file.
struct DecodedPictures {
    std::vector<std::vector<uint8_t>> lumas; // in presentation order for intra-only reading
    std::vector<float> firstChannel;         // samples of the first sound channel
    // The total of decoded samples over all sound frames; firstChannel holds one value per sample
    // of the first channel.
    int64_t audioSamples = 0;
    int audioRateHz = 0;
};

// Reads sample `index` of the first channel: interleaved formats step by the channel count through
// plane 0, planar ones read plane 0 directly. 16-bit values are scaled by 1/32768, so -32768
// becomes -1.0.
float SampleValue(const AVFrame& frame, int index) {
    const uint8_t* plane = frame.extended_data[0];
    switch (frame.format) {
    case AV_SAMPLE_FMT_S16:
        return static_cast<float>(
                   reinterpret_cast<const int16_t*>(plane)[index * frame.ch_layout.nb_channels]) /
               32768.0f;
    case AV_SAMPLE_FMT_S16P:
        return static_cast<float>(reinterpret_cast<const int16_t*>(plane)[index]) / 32768.0f;
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float*>(plane)[index];
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*>(plane)[index * frame.ch_layout.nb_channels];
    // Any other format fails the test and yields 0, so the comparisons that follow fail as well.
    default:
        ADD_FAILURE() << "sample format " << frame.format << " not read by the test";
        return 0.0f;
    }
}

// Keeps the luma plane of every picture and the first channel of every sound frame, which lets
// pictures be matched by content rather than by time.
DecodedPictures DecodePicturesAndSound(const fs::path& path) {
    DecodedPictures decoded;
    testing::DecodeFileVisitor visitor;
    visitor.onFrame = [&](const AVStream&, AVFrame& frame) {
        // A frame with a width is a picture; sound frames have none.
        if (frame.width > 0) {
            std::vector<uint8_t> luma;
            for (int y = 0; y < frame.height; ++y) {
                // Each row starts linesize bytes after the last, and only width bytes are kept, so
                // padding never enters the comparison: width 176 with linesize 192 keeps 176 bytes
                // a row.
                const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
                luma.insert(luma.end(), row, row + frame.width);
            }
            decoded.lumas.push_back(std::move(luma));
        } else {
            // Taken from the latest sound frame; the tests compare it with the source's rate.
            decoded.audioRateHz = frame.sample_rate;
            decoded.audioSamples += frame.nb_samples;
            for (int i = 0; i < frame.nb_samples; ++i) {
                decoded.firstChannel.push_back(SampleValue(frame, i));
            }
        }
        return true;
    };
    EXPECT_TRUE(testing::DecodeFile(path, visitor).isOpened) << path;
    return decoded;
}

// The mean absolute luma difference per pixel: two 4-pixel pictures differing by 8 in one pixel
// give 2.0.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Pictures of different sizes, or an empty one, get 1e9, so they never win the strict
    // comparison in NearestSourcePicture.
    if (a.size() != b.size() || a.empty()) {
        return 1e9;
    }
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(int{a[i]} - int{b[i]});
    }
    return sum / static_cast<double>(a.size());
}

// The source's picture most like `picture`.
int NearestSourcePicture(const DecodedPictures& source, const std::vector<uint8_t>& picture) {
    // Stays -1 when the source has no picture of the same size.
    int nearest = -1;
    double smallest = 1e9;
    for (size_t i = 0; i < source.lumas.size(); ++i) {
        const double difference = MeanDifference(source.lumas[i], picture);
        // Strictly smaller, so on a tie the earlier source picture is kept.
        if (difference < smallest) {
            smallest = difference;
            nearest = static_cast<int>(i);
        }
    }
    return nearest;
}

// The start time is parsed before the input is added and so applies to the input; the duration is
// parsed after it, with the output options, and so applies to the output. The clip is thus the
// input's [1 s, 3 s).
std::unique_ptr<TTranscoder> MakeClipTask(const fs::path& input, const Options& outputOptions,
                                          const fs::path& output) {
    auto task = std::make_unique<TTranscoder>();
    task->parse_option("v", "0");
    task->parse_option("ss", "1");
    if (!task->add_input_file(input.string())) {
        throw std::runtime_error("add_input_file: " + task->last_error());
    }
    task->parse_option("t", "2");
    for (const auto& [name, value] : outputOptions) {
        task->parse_option(name, value);
    }
    if (task->add_output_file(output.string()) < 0) {
        throw std::runtime_error("add_output_file: " + task->last_error());
    }
    return task;
}

// SamplesWithinClip returns the span of kept samples as (first kept sample, count): a 100 ms block
// at 0 with a start at 40 ms keeps samples 40 to 99, giving {40, 60}.
TEST(ClipWindowTest, KeepsTheSamplesWithinTheBoundsToTheNearestSample) {
    struct Case {
        const char* name;
        int64_t ptsUs;
        int sampleCount;
        int64_t startUs;
        int64_t endUs;
        SampleSpan expected;
    };
    // 1000 Hz: one sample per millisecond.
    const Case cases[] = {
        {"no bounds", 0, 100, kNoClipBound, kNoClipBound, {0, 100}},
        {"wholly before the start", 0, 100, 200'000, kNoClipBound, {0, 0}},
        {"ends at the start", 0, 100, 100'000, kNoClipBound, {0, 0}},
        {"crosses the start", 0, 100, 40'000, kNoClipBound, {40, 60}},
        {"start between samples rounds", 0, 100, 40'600, kNoClipBound, {41, 59}},
        {"after the start", 50'000, 100, 40'000, kNoClipBound, {0, 100}},
        {"crosses the end", 0, 100, kNoClipBound, 30'000, {0, 30}},
        {"starts at the end", 30'000, 100, kNoClipBound, 30'000, {0, 0}},
        {"both bounds inside", 0, 100, 10'000, 90'000, {10, 80}},
        {"negative time", -50'000, 100, 0, kNoClipBound, {50, 50}},
    };
    // 1000 Hz makes each sample 1 ms long: a start at 40.6 ms rounds to sample 41, leaving 100 -
    // 41 = 59, and a block at -50 ms with a start at 0 keeps its last 50.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SamplesWithinClip(c.ptsUs, c.sampleCount, 1000, c.startUs, c.endUs), c.expected);
    }
}

// The cases put each cut where half a picture's duration reaches the bound: 979'999 + 20'000 =
// 999'999 falls before 1 s and is dropped, 981'000 + 20'000 does not; at the end, 2'979'999 +
// 20'000 stays below 3 s, while 2'980'000 + 20'000 reaches it.
TEST(ClipWindowTest, KeepsThePicturesNearestToTheBounds) {
    // 40 ms pictures, a clip of [1 s, 3 s).
    struct Case {
        int64_t ptsUs;
        bool isBefore;
        bool isAfter;
    };
    const Case cases[] = {
        {960'000, true, false},    {979'999, true, false},    {981'000, false, false},
        {1'000'000, false, false}, {2'960'000, false, false}, {2'979'999, false, false},
        {2'980'000, false, true},  {3'000'000, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ptsUs);
        EXPECT_EQ(IsPictureBeforeClipStart(c.ptsUs, 40'000, 1'000'000), c.isBefore);
        EXPECT_EQ(IsPictureAfterClipEnd(c.ptsUs, 40'000, 3'000'000), c.isAfter);
    }
    // Without a duration a picture at the start is the first one.
    EXPECT_FALSE(IsPictureBeforeClipStart(1'000'000, 0, 1'000'000));
    // Without a duration only the time itself counts: one microsecond before the start is before
    // it.
    EXPECT_TRUE(IsPictureBeforeClipStart(999'999, 0, 1'000'000));
    // kNoClipBound switches a bound off, so no picture is ever before it or after it.
    EXPECT_FALSE(IsPictureBeforeClipStart(0, 40'000, kNoClipBound));
    EXPECT_FALSE(IsPictureAfterClipEnd(1'000'000'000, 40'000, kNoClipBound));
}

// Clips [1 s, 3 s) out of the source with a single key frame and checks that the pictures and the
// sound start at 1 s, not at the key frame.
TEST_F(TranscoderLoopTest, ClipStartsAtTheStartTimeThoughTheKeyFrameIsEarlier) {
    const fs::path source = FarKeyFrameSource();
    // The source is decoded in full, both to match the clip's pictures and to compare its sound.
    const DecodedPictures original = DecodePicturesAndSound(source);
    ASSERT_EQ(original.lumas.size(), 100u);
    ASSERT_GT(original.audioRateHz, 0);

    const fs::path output = folder_ / "clip.mkv";
    RunRecord record;
    auto task = MakeClipTask(
        source, {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"acodec", "pcm_s16le"}}, output);
    ExpectFinished(RunToEnd(*task, record));
    const DecodedPictures clip = DecodePicturesAndSound(output);

    // 1 s to 3 s of a 25 fps source: pictures 25 to 74.
    ASSERT_FALSE(clip.lumas.empty());
    // 2 s at 25 fps is 50 pictures; the first is the source's picture 25 (1.00 s) and the last its
    // picture 74 (2.96 s).
    EXPECT_EQ(clip.lumas.size(), 50u);
    EXPECT_EQ(NearestSourcePicture(original, clip.lumas.front()), 25);
    EXPECT_EQ(NearestSourcePicture(original, clip.lumas.back()), 74);

    // The sound is the source's from its sample at 1 s, for 2 s to the sample.
    const auto rate = static_cast<size_t>(original.audioRateHz);
    EXPECT_EQ(clip.audioRateHz, original.audioRateHz);
    // Two seconds of sound within one sample: 88200 ± 1 at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(clip.audioSamples), 2.0 * static_cast<double>(rate), 1.0);
    ASSERT_GE(clip.firstChannel.size(), 2048u);
    ASSERT_GE(original.firstChannel.size(), rate + 2048);
    double largestError = 0.0;
    // The first 2048 samples of the clip must match those of the source from 1 s on.
    for (size_t i = 0; i < 2048; ++i) {
        largestError = std::max<double>(
            largestError, std::fabs(clip.firstChannel[i] - original.firstChannel[rate + i]));
    }
    // Within three steps of a 16-bit sample, because the clip's sound is written as 16-bit PCM.
    EXPECT_LT(largestError, 3.0 / 32768.0);

    // The clip's picture times are rebased, so its first picture is at 0.
    const ReadBack back = ReadFileBack(output);
    ASSERT_NE(back.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NEAR(back.Find(AVMEDIA_TYPE_VIDEO)->firstSeconds, 0.0, 0.04);
}

// Copied pictures cannot start between key frames, so the clip keeps every picture from the key
// frame at 0 up to 3 s (75 pictures), while the encoded sound still starts at 1 s.
TEST_F(TranscoderLoopTest, CopiedClipStartsAtTheKeyFrameBeforeTheStartAndSaysSo) {
    // Captures the engine's info lines and ignores the libraries' own, so the count below sees
    // only the engine's notice.
    testing::ScopedLogCapture capture(llInfo, testing::LibraryLines::Ignored);
    const fs::path output = folder_ / "clip_copy.mkv";
    RunRecord record;
    auto task =
        MakeClipTask(FarKeyFrameSource(), {{"vcodec", "copy"}, {"acodec", "pcm_s16le"}}, output);
    ExpectFinished(RunToEnd(*task, record));
    const auto lines =
        capture.LinesWith("copied from its key frame 1.000 s before the start", llInfo);
    // The notice is logged once per clip, not once per picture.
    EXPECT_EQ(lines.size(), 1u);

    // The picture stream keeps the key frame at 0 s and what follows it up to 3 s; the sound is
    // encoded and starts at the start time.
    const DecodedPictures clip = DecodePicturesAndSound(output);
    EXPECT_EQ(clip.lumas.size(), 75u);
    // Two seconds of samples within one, as in the encoded clip.
    EXPECT_NEAR(static_cast<double>(clip.audioSamples), 2.0 * clip.audioRateHz, 1.0);
}

// -vframes 10 must give exactly 10 pictures, whether they are copied or encoded.
TEST_F(TranscoderLoopTest, FrameLimitWritesExactlyThatManyFrames) {
    for (const char* videoCodec : {"copy", "mpeg4"}) {
        SCOPED_TRACE(videoCodec);
        const fs::path output = folder_ / (std::string("vframes_") + videoCodec + ".mkv");
        RunRecord record;
        auto task = MakeTask({Fixture("h264_aac.mp4")}, {{"vframes", "10"}, {"vcodec", videoCodec}},
                             output);
        ExpectFinished(RunToEnd(*task, record));
        const ReadBack back = ReadFileBack(output);
        ASSERT_NE(back.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(back.Find(AVMEDIA_TYPE_VIDEO)->decodedFrames, 10);
    }
}

// First copies the whole source to learn its size, then limits a second copy to a third of it.
TEST_F(TranscoderLoopTest, SizeLimitStopsNearTheSize) {
    const fs::path full = folder_ / "full.mkv";
    {
        RunRecord record;
        auto task = MakeTask({LongSource()}, {{"vcodec", "copy"}, {"acodec", "copy"}}, full);
        ExpectFinished(RunToEnd(*task, record));
    }
    const auto fullSize = static_cast<int64_t>(fs::file_size(full));
    // For a full copy of 900000 bytes the limit is 300000, and the file may end at up to 300000 +
    // 90000 bytes.
    const int64_t limit = fullSize / 3;
    const fs::path limited = folder_ / "limited.mkv";
    RunRecord record;
    auto task =
        MakeTask({LongSource()},
                 {{"fs", std::to_string(limit)}, {"vcodec", "copy"}, {"acodec", "copy"}}, limited);
    ExpectFinished(RunToEnd(*task, record));
    const auto size = static_cast<int64_t>(fs::file_size(limited));
    EXPECT_GE(size, limit);
    // The write position is checked before every packet; what follows is the last packets of the
    // interleaving queue and the trailer.
    EXPECT_LT(size, limit + fullSize / 10);
    // Stopped on the size limit, the file is still finalised and opens.
    EXPECT_TRUE(ReadFileBack(limited).isOpened);
}

// The audio file is longer than the video file; only with -shortest may the output end with the
// video.
TEST_F(TranscoderLoopTest, ShortestEndsWithTheShortestInput) {
    // 2 s of video from one file, 3 s of audio from another.
    const std::vector<fs::path> inputs = {Fixture("video_only.mp4"), Fixture("pcm_s16le.wav")};
    // Each run writes to its own file, so the two results stay apart.
    for (const bool isShortest : {false, true}) {
        SCOPED_TRACE(isShortest);
        Options options = {{"vcodec", "mpeg4"}, {"acodec", "mp2"}};
        if (isShortest) {
            options.emplace_back("shortest", "1");
        }
        const fs::path output = folder_ / (isShortest ? "shortest.mkv" : "longest.mkv");
        RunRecord record;
        auto task = MakeTask(inputs, options, output);
        ExpectFinished(RunToEnd(*task, record));
        const ReadBack back = ReadFileBack(output);
        ASSERT_NE(back.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        const double audioSeconds = back.Find(AVMEDIA_TYPE_AUDIO)->DurationSeconds();
        if (isShortest) {
            EXPECT_NEAR(audioSeconds, 2.0, 0.3);
        } else {
            // Without -shortest the sound keeps its 3 s within 0.06 s.
            EXPECT_NEAR(audioSeconds, 3.0, 0.06);
        }
    }
}

// --- Subtitles and bitstream filters ------------------------------------------------------------

TEST_F(TranscoderLoopTest, TextSubtitlesAreEncodedAtTheirTimes) {
    // Cue 1 runs from 0.5 s to 1.5 s, cue 2 from 2.0 s to 2.25 s.
    const fs::path subtitles = folder_ / "cues.srt";
    // The temporary stream is destroyed, and the file flushed, at the end of the statement, before
    // the task opens it.
    std::ofstream(subtitles) << "1\n00:00:00,500 --> 00:00:01,500\nFirst\n\n"
                                "2\n00:00:02,000 --> 00:00:02,250\nSecond\n";
    const fs::path output = folder_ / "subtitled.mkv";
    RunRecord record;
    // PCM audio: an encoder with start padding would make the muxer shift every stream.
    auto task = MakeTask({Fixture("pcm_s16le.wav"), subtitles}, {{"acodec", "pcm_s16le"}}, output);
    ExpectFinished(RunToEnd(*task, record));

    const ReadBack back = ReadFileBack(output);
    const StreamReadBack* cues = back.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_NE(cues, nullptr);
    // Text cues are stored in the Matroska output as ASS.
    EXPECT_EQ(cues->codec, AV_CODEC_ID_ASS);
    ASSERT_EQ(cues->packetTimes.size(), 2U);
    // Each packet starts at its cue's start and lasts as long as the cue, within 2 ms: 1.5 - 0.5 =
    // 1.0 s and 2.25 - 2.0 = 0.25 s.
    EXPECT_NEAR(cues->packetTimes[0].first, 0.5, 0.002);
    EXPECT_NEAR(cues->packetTimes[0].second, 1.0, 0.002);
    EXPECT_NEAR(cues->packetTimes[1].first, 2.0, 0.002);
    EXPECT_NEAR(cues->packetTimes[1].second, 0.25, 0.002);
}

TEST_F(TranscoderLoopTest, CopiedPacketsPassTheBitstreamFilters) {
    // Raw H.264 needs start codes where MP4 has length prefixes: without the filter the
    // output would not decode.
    const fs::path output = folder_ / "annexb.h264";
    RunRecord record;
    // -an leaves the audio out, since a raw H.264 file holds pictures only.
    auto task = MakeTask({Fixture("h264_aac.mp4")},
                         {{"an", "1"}, {"vcodec", "copy"}, {"vbsf", "h264_mp4toannexb"}}, output);
    ExpectFinished(RunToEnd(*task, record));
    const ReadBack back = ReadFileBack(output);
    ASSERT_NE(back.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    // All 75 pictures of the source decode without an error.
    EXPECT_EQ(back.Find(AVMEDIA_TYPE_VIDEO)->decodedFrames, 75);
    EXPECT_EQ(back.Find(AVMEDIA_TYPE_VIDEO)->decodeErrors, 0);
}

// --- Progress ----------------------------------------------------------------------------------

TEST_F(TranscoderLoopTest, ProgressAdvancesAndEndsWithTheFinalReport) {
    // Converts the 12 s source while collecting every progress report, the final one included.
    const fs::path output = folder_ / "progress.avi";
    RunRecord record;
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, output);
    task->set_progress_interval(1000);
    ExpectFinished(RunToEnd(*task, record));

    ASSERT_GE(record.progress.size(), 3U);
    const TProgressInfo& last = record.progress.back();
    // The final report is marked with FileIndex -1; all earlier ones carry 0, the index of the
    // output.
    EXPECT_EQ(last.FileIndex, -1);
    EXPECT_NEAR(static_cast<double>(last.CurrentDuration) / 1e6, 12.0, 0.1);
    // The final size equals the file on disk, so the final report is made after the file is
    // complete.
    EXPECT_EQ(last.CurrentSize, static_cast<int64_t>(fs::file_size(output)));
    EXPECT_NEAR(static_cast<double>(last.TotalDuration) / 1e6, 12.0, 0.1);
    EXPECT_GE(last.FrameNumber, 299);
    EXPECT_GT(last.BitRate, 0.0f);
    for (size_t i = 0; i + 1 < record.progress.size(); ++i) {
        EXPECT_EQ(record.progress[i].FileIndex, 0);
        EXPECT_GE(record.progress[i].FrameNumber, 1);
        // CurrentDuration never goes back from one report to the next.
        EXPECT_LE(record.progress[i].CurrentDuration, record.progress[i + 1].CurrentDuration);
    }
}

// An SVT-AV1 encoder that never gets a picture waits forever for one when it is flushed or freed:
// a clip that starts past the end of the source still ends, with a video stream left empty.
TEST_F(TranscoderLoopTest, AnAv1OutputWithoutPicturesEnds) {
    // -ss 10 starts past the end of the 3 s fixture, so the AV1 encoder is opened but is given no
    // picture; returning at all is what this test checks.
    const fs::path output = folder_ / "empty.mkv";
    RunRecord record;
    auto task = MakeTask({Fixture("h264_aac.mp4")},
                         {{"ss", "10"}, {"an", "1"}, {"vcodec", "libsvtav1"}}, output);
    ExpectFinished(RunToEnd(*task, record));
}

// SVT-AV1 opened by root makes its opening thread real-time; the worker keeps the task's
// priority all the same.
TEST_F(TranscoderLoopTest, AnAv1WorkerKeepsItsPriority) {
    // The progress hook runs on the worker, so sched_getscheduler(0) there reads the worker
    // thread's policy.
    const fs::path output = folder_ / "priority.mkv";
    std::atomic<int> scheduler{-1};
    RunRecord record;
    auto task = MakeTask({Fixture("h264_aac.mp4")}, {{"an", "1"}, {"vcodec", "libsvtav1"}}, output);
    record.onProgress = [&](TCustomTranscoder&, const TProgressInfo&) {
        scheduler = sched_getscheduler(0);
    };
    record.Attach(*task);
    // Runs on a worker thread at idle priority; the test thread only waits.
    ASSERT_TRUE(task->start_conversion(true, tpIdle));
    ASSERT_TRUE(record.WaitForTerminate());
    // Destroying the task joins the worker before its policy is compared.
    task.reset();
    EXPECT_EQ(scheduler.load(), SCHED_IDLE);
}

// The index pass of an MP4 rewrites the whole file after the last packet: until it is done the
// bar stays short of full, and the log says what the wait is for.
TEST_F(TranscoderLoopTest, ProgressWaitsBelowFullForTheIndexPass) {
    // Captures info lines to count the notice about the index pass.
    testing::ScopedLogCapture log(llInfo);
    const fs::path output = folder_ / "progress.mp4";
    RunRecord record;
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, output);
    ExpectFinished(RunToEnd(*task, record));

    ASSERT_GE(record.progress.size(), 2U);
    const TProgressInfo& last = record.progress.back();
    ASSERT_GT(last.TotalDuration, 0);
    // Only the final report may pass 99% of the total: with a total of 12'000'000 µs the cap is
    // 11'880'000.
    EXPECT_GT(last.CurrentDuration, last.TotalDuration * 99 / 100);
    // Integer arithmetic: TotalDuration * 99 / 100 rounds down, the same value the reports are
    // compared against.
    for (size_t i = 0; i + 1 < record.progress.size(); ++i) {
        EXPECT_LE(record.progress[i].CurrentDuration, last.TotalDuration * 99 / 100) << i;
    }
    // The report made just before the pass is the one the bar shows during it.
    EXPECT_EQ(record.progress[record.progress.size() - 2].CurrentDuration,
              last.TotalDuration * 99 / 100);
    // The index pass is announced exactly once.
    EXPECT_EQ(log.LinesWith("moving the index in front of the media data", llInfo).size(), 1U);
}

// Converts a WAV with no pictures and checks that the picture fields of the final report keep -1.
TEST_F(TranscoderLoopTest, AudioOnlyProgressHasNoVideoFields) {
    const fs::path output = folder_ / "audio.mp2";
    RunRecord record;
    auto task = MakeTask({Fixture("pcm_s16le.wav")}, {{"acodec", "mp2"}}, output);
    ExpectFinished(RunToEnd(*task, record));
    ASSERT_FALSE(record.progress.empty());
    const TProgressInfo& last = record.progress.back();
    EXPECT_EQ(last.FrameNumber, -1);
    EXPECT_EQ(last.FPS, -1);
    EXPECT_EQ(last.Quality, -1.0f);
    // The 3 s of sound are still reported in CurrentDuration, within 0.06 s.
    EXPECT_NEAR(static_cast<double>(last.CurrentDuration) / 1e6, 3.0, 0.06);
}

// --- Stop and pause ----------------------------------------------------------------------------

TEST_F(TranscoderLoopTest, StopInTheMiddleLeavesAFinalisedFileOfWhatWasConverted) {
    // Stops the conversion from its own progress report once 2 s have been converted, then checks
    // the file holds what was converted so far.
    const fs::path output = folder_ / "stopped.mkv";
    RunRecord record;
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, output);
    task->set_progress_interval(1000);
    record.onProgress = [](TCustomTranscoder& sender, const TProgressInfo& info) {
        // 2000000 µs is 2 s; each later report asks again until the run has ended.
        if (info.CurrentDuration >= 2000000) {
            // false only asks for the stop: the hook runs on the worker, which is not waited for
            // here.
            sender.stop_conversion(false);
        }
    };
    record.Attach(*task);
    ASSERT_TRUE(task->start_conversion(true));
    // The worker reports its end on its own thread; stop_conversion(true) then waits for it to be
    // gone before the file is read.
    ASSERT_TRUE(record.WaitForTerminate());
    task->stop_conversion(true);

    EXPECT_EQ(record.terminateCount, 1);
    EXPECT_FALSE(record.terminateInfo.Finished);
    EXPECT_FALSE(record.terminateInfo.Exception) << record.terminateInfo.ExceptionMsg;
    EXPECT_NE(record.terminateThread, std::this_thread::get_id());
    const ReadBack back = ReadFileBack(output);
    ASSERT_TRUE(back.isOpened);
    const StreamReadBack* video = back.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->decodeErrors, 0);
    // At least the 2 s that passed before the stop, and well short of the full 12 s.
    EXPECT_GE(video->DurationSeconds(), 1.9);
    EXPECT_LT(video->DurationSeconds(), 11.0);
    ASSERT_NE(back.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_GT(back.Find(AVMEDIA_TYPE_AUDIO)->decodedSamples, 0);
}

// The test thread must both wait for the worker and run the calls the worker hands to the main
// thread.
TEST_F(TranscoderLoopTest, WaitingStopKeepsMainThreadCallsRunning) {
    // The progress handler waits for the main thread; a stop that waited without running the
    // main thread's calls would never return.
    const fs::path output = folder_ / "main_thread.avi";
    std::atomic<int> mainThreadCalls{0};
    RunRecord record;
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, output);
    task->set_progress_interval(1000);
    record.onProgress = [&](TCustomTranscoder&, const TProgressInfo&) {
        // RunInMainThread blocks the worker until the test thread runs the call in one of its
        // waits.
        RunInMainThread([&] { ++mainThreadCalls; });
    };
    record.Attach(*task);
    ASSERT_TRUE(task->start_conversion(true));
    // Pumps until three main-thread calls have run, or until the run ends early, so the loop
    // cannot spin forever.
    while (mainThreadCalls.load() < 3 && !task->is_terminated()) {
        WaitForPendingMessages(std::chrono::milliseconds(10));
    }
    task->stop_conversion(true);
    EXPECT_FALSE(task->is_running());
    EXPECT_EQ(record.terminateCount, 1);
    EXPECT_FALSE(record.terminateInfo.Finished);
    EXPECT_FALSE(record.terminateInfo.Exception) << record.terminateInfo.ExceptionMsg;
}

// Suspends the worker on its first report, checks that nothing advances while it is paused, then
// resumes it and expects a full 12 s file.
TEST_F(TranscoderLoopTest, PausedWorkerWaitsAndThenFinishes) {
    const fs::path output = folder_ / "paused.avi";
    RunRecord record;
    std::atomic<bool> isPaused{false};
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, output);
    task->set_progress_interval(1000);
    record.onProgress = [&](TCustomTranscoder& sender, const TProgressInfo& info) {
        // exchange returns the old value, so only the first report with a file index suspends; the
        // final report (index -1) never does.
        if (info.FileIndex >= 0 && !isPaused.exchange(true)) {
            sender.suspend_worker();
        }
    };
    record.Attach(*task);
    ASSERT_TRUE(task->start_conversion(true));
    {
        std::unique_lock lock(record.mutex);
        ASSERT_TRUE(record.changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return !record.progress.empty(); }));
    }
    // The report that paused the worker has already been recorded, so the worker is suspended by
    // now.
    ASSERT_TRUE(task->is_suspended());
    // 100 ms lets writes already under way settle before the counts are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t reportsWhenPaused = record.ProgressCount();
    const auto sizeWhenPaused = fs::file_size(output);
    // For the next 400 ms neither the reports nor the file may grow.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(record.ProgressCount(), reportsWhenPaused);
    EXPECT_EQ(fs::file_size(output), sizeWhenPaused);
    // A paused task is still running and has not ended.
    EXPECT_TRUE(task->is_running());
    EXPECT_EQ(record.terminateCount, 0);

    task->resume_worker();
    // After the resume the run goes on to its normal end.
    ASSERT_TRUE(record.WaitForTerminate());
    task->stop_conversion(true);
    ExpectFinished(record.terminateInfo);
    EXPECT_GT(record.ProgressCount(), reportsWhenPaused);
    const ReadBack back = ReadFileBack(output);
    ASSERT_NE(back.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NEAR(back.Find(AVMEDIA_TYPE_VIDEO)->DurationSeconds(), 12.0, 0.05);
}

// Every report suspends the worker, so the stop below always meets a paused worker and must still
// end it.
TEST_F(TranscoderLoopTest, StopEndsAPause) {
    const fs::path output = folder_ / "paused_stopped.avi";
    RunRecord record;
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, output);
    task->set_progress_interval(1000);
    record.onProgress = [](TCustomTranscoder& sender, const TProgressInfo&) {
        sender.suspend_worker();
    };
    record.Attach(*task);
    ASSERT_TRUE(task->start_conversion(true));
    {
        std::unique_lock lock(record.mutex);
        ASSERT_TRUE(record.changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return !record.progress.empty(); }));
    }
    // Waiting for the stop returns even though the worker is paused, and reports the end once, as
    // not finished.
    task->stop_conversion(true);
    EXPECT_EQ(record.terminateCount, 1);
    EXPECT_FALSE(record.terminateInfo.Finished);
    EXPECT_FALSE(record.terminateInfo.Exception) << record.terminateInfo.ExceptionMsg;
    // The file left by the stop is finalised and opens.
    EXPECT_TRUE(ReadFileBack(output).isOpened);
}

// --- How a task ends ---------------------------------------------------------------------------

TEST_F(TranscoderLoopTest, TerminateRecordOfEveryEnding) {
    // Five ways for a task to end, each checked for one terminate record with the right flags and
    // message, for the state it leaves and for the output it leaves on disk.
    struct Ending {
        const char* name;
        std::function<std::unique_ptr<TTranscoder>(const fs::path&)> make;
        // A task that is never started is ended by stop_or_terminate; the others by a run on the
        // calling thread.
        bool isStarted; // else ended by stop_or_terminate
        bool isFinished;
        bool hasException;
        std::string message;
    };
    const std::vector<Ending> endings = {
        {"finished",
         [](const fs::path& out) {
             return MakeTask({Fixture("pcm_s16le.wav")}, {{"acodec", "mp2"}}, out);
         },
         true, true, false, ""},
        {"error in the run",
         [](const fs::path& out) {
             // -vol needs decoded sound, which -acodec copy does not give, so the run ends with
             // the message below.
             return MakeTask({Fixture("pcm_s16le.wav")}, {{"vol", "512"}, {"acodec", "copy"}}, out);
         },
         true, false, true, "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {"no output",
         [](const fs::path&) {
             // An input but no output: the run is refused with the message below.
             auto task = std::make_unique<TTranscoder>();
             task->add_input_file(Fixture("pcm_s16le.wav").string());
             return task;
         },
         true, false, true, "At least one output file must be specified"},
        {"no input",
         [](const fs::path& out) {
             // An output but no input: the run is refused in the same way.
             auto task = std::make_unique<TTranscoder>();
             task->add_output_file(out.string());
             return task;
         },
         true, false, true, "At least one input file must be specified"},
        {"never started",
         [](const fs::path& out) {
             return MakeTask({Fixture("pcm_s16le.wav")}, {{"acodec", "mp2"}}, out);
         },
         false, false, false, ""},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const fs::path output = folder_ / (std::string(ending.name) + ".mp2");
        RunRecord record;
        auto task = ending.make(output);
        record.Attach(*task);
        if (ending.isStarted) {
            // In every case here, the finished one included, a run on the calling thread returns
            // false; how it ended is read from the record.
            EXPECT_FALSE(task->start_conversion(false));
        } else {
            task->stop_or_terminate(true);
            // The never-started task reports its end on another thread, not on the caller's.
            EXPECT_NE(record.terminateThread, std::this_thread::get_id());
        }
        EXPECT_EQ(record.terminateCount, 1);
        EXPECT_EQ(record.terminateInfo.Finished, ending.isFinished);
        EXPECT_EQ(record.terminateInfo.Exception, ending.hasException);
        EXPECT_EQ(record.terminateInfo.ExceptionMsg, ending.message);
        EXPECT_TRUE(task->is_terminated());
        EXPECT_FALSE(task->is_running());
        // A terminated task never runs again, and reports nothing more.
        EXPECT_FALSE(task->start_conversion(true));
        task->stop_or_terminate(true);
        EXPECT_EQ(record.terminateCount, 1);
        // The task is destroyed before the output is looked at.
        task.reset();
        // Whatever the ending, no empty output is left behind.
        if (fs::exists(output)) {
            EXPECT_GT(fs::file_size(output), 0U);
        }
        // Only the finished run keeps its output; every other ending leaves no file.
        EXPECT_EQ(fs::exists(output), ending.isFinished);
    }
}

// Two outputs: the first is written and then removed when the second fails, so a failed run leaves
// neither.
TEST_F(TranscoderLoopTest, FailedRunLeavesNoHalfWrittenOutput) {
    // The first output's header reaches its file; the second's is refused (the MP4 muxer takes
    // no 16-bit PCM), so the run fails with bytes already written.
    const fs::path written = folder_ / "first.wav";
    const fs::path refused = folder_ / "second.mp4";
    auto task = MakeTask({Fixture("pcm_s16le.wav")}, {{"acodec", "pcm_s16le"}}, written);
    // Options go with the next output, so the codec is named again for the second one.
    task->parse_option("acodec", "pcm_s16le");
    // The second output is accepted here; it is refused only when its header is written during the
    // run.
    ASSERT_EQ(task->add_output_file(refused.string()), 2) << task->last_error();
    RunRecord record;
    const TTerminateInfo info = RunToEnd(*task, record);
    EXPECT_TRUE(info.Exception);
    // The output numbers count from 0, so #1 is the second output.
    EXPECT_NE(info.ExceptionMsg.find("Could not write header for output file #1"),
              std::string::npos)
        << info.ExceptionMsg;
    EXPECT_FALSE(fs::exists(written));
    EXPECT_FALSE(fs::exists(refused));
}

TEST_F(TranscoderLoopTest, OutputsThatAreNoRegularFilesAreNeverDeleted) {
    // A stand-in for "/dev/null" in the test's own folder: a character device of the same kind.
    // Outputs of no size used to be deleted after a task, devices included.
    const fs::path device = folder_ / "null";
    // Without the right to make the node the test is skipped, not failed.
    if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here (needs root): " << std::strerror(errno);
    }
    struct Ending {
        const char* name;
        Options options;
    };
    // One run that finishes and one that fails on copy with -vol; after each, the node must still
    // be a character device.
    for (const Ending& ending :
         {Ending{"finished", {{"acodec", "mp2"}, {"f", "mp2"}}},
          Ending{"failed", {{"acodec", "copy"}, {"vol", "512"}, {"f", "wav"}}}}) {
        SCOPED_TRACE(ending.name);
        auto task = MakeTask({Fixture("pcm_s16le.wav")}, ending.options, device);
        RunRecord record;
        // How the run ended does not matter here; only the device's survival is checked.
        RunToEnd(*task, record);
        task.reset();
        EXPECT_TRUE(fs::is_character_file(device));
    }
}

// Forty short runs, each stopped over and over from a second thread while it ends on its own.
TEST_F(TranscoderLoopTest, AStopRacingTheEndOfARunEndsItOnce) {
    // Short runs stopped over and over from another thread while they end by themselves: the
    // end is decided once, so each reports exactly once, however the two meet.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const fs::path output = folder_ / ("race" + std::to_string(round) + ".wav");
        auto task = MakeTask({Fixture("pcm_s16le.wav")}, {{"acodec", "pcm_s16le"}}, output);
        RunRecord record;
        record.Attach(*task);
        std::atomic<bool> isStarted{false};
        // Waits until the run has started, then stops it until it is terminated, and once more
        // after that.
        std::thread stopper([&task, &isStarted] {
            while (!isStarted.load()) {
                std::this_thread::yield();
            }
            while (!task->is_terminated()) {
                task->stop_or_terminate(false);
            }
            // Once more after the end: a late stop finds the task ended.
            task->stop_or_terminate(false);
        });
        ASSERT_TRUE(task->start_conversion(true));
        // Set only after start_conversion has returned, so the stopper never acts on a task that
        // has not started.
        isStarted.store(true);
        ASSERT_TRUE(record.WaitForTerminate());
        stopper.join();
        // The stopper is joined before the task is destroyed, since it still uses the task.
        task.reset();
        // The count is read under the record's lock, like every other read of the record.
        std::lock_guard lock(record.mutex);
        EXPECT_EQ(record.terminateCount, 1);
    }
}

// On a worker thread the same copy-with-volume error comes back through the terminate record;
// start_conversion itself succeeds.
TEST_F(TranscoderLoopTest, ThreadedErrorIsReportedNotThrown) {
    const fs::path output = folder_ / "threaded_error.mp2";
    RunRecord record;
    auto task = MakeTask({Fixture("pcm_s16le.wav")}, {{"vol", "512"}, {"acodec", "copy"}}, output);
    record.Attach(*task);
    ASSERT_TRUE(task->start_conversion(true));
    // Waits for the worker, which has already failed or is about to.
    task->stop_conversion(true);
    ASSERT_TRUE(record.WaitForTerminate());
    EXPECT_TRUE(record.terminateInfo.Exception);
    EXPECT_FALSE(record.terminateInfo.Finished);
    // The failed run leaves no output file.
    EXPECT_FALSE(fs::exists(output));
}

// Destroying a running task must stop its worker and wait for it: straight after reset the end has
// already been reported.
TEST_F(TranscoderLoopTest, DestroyingARunningTaskStopsAndJoinsIt) {
    const fs::path output = folder_ / "destroyed.avi";
    RunRecord record;
    auto task = MakeTask({LongSource()}, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, output);
    record.Attach(*task);
    ASSERT_TRUE(task->start_conversion(true));
    task.reset();
    // The terminate is reported once; whether the run counts as finished is not checked here.
    EXPECT_EQ(record.terminateCount, 1);
    EXPECT_FALSE(record.terminateInfo.Exception) << record.terminateInfo.ExceptionMsg;
}

// --- Damaged inputs ------------------------------------------------------------------------------

enum class Damage { CutInHalf, GarbageInTheMiddle };

struct DamageCase {
    const char* name;
    const char* fixture;
    Damage damage;
    const char* extension;
};

class DamagedInputTest : public TranscoderLoopTest,
                         public ::testing::WithParamInterface<DamageCase> {};

// Damages a copy of a fixture and converts it: the run must end with a message or with a readable,
// shorter file, and must never bring the process down.
TEST_P(DamagedInputTest, EndsWithAnErrorOrAShorterFileNeverACrash) {
    const DamageCase& c = GetParam();
    const fs::path damaged = folder_ / (std::string("damaged") + c.extension);
    fs::copy_file(Fixture(c.fixture), damaged);
    const auto size = fs::file_size(damaged);
    if (c.damage == Damage::CutInHalf) {
        // Half the file is kept, cutting it off mid-stream.
        fs::resize_file(damaged, size / 2);
    } else {
        // Opened for reading and writing, so the file keeps its length and only the middle is
        // overwritten.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 2));
        std::string garbage(16384, '\0');
        // A fixed seed, so every run writes the same 16 KiB: each byte is the top 8 bits of the
        // next state of a linear congruential sequence.
        uint32_t state = 12345;
        for (char& byte : garbage) {
            state = state * 1103515245U + 12345U;
            byte = static_cast<char>(state >> 24);
        }
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }

    auto task = std::make_unique<TTranscoder>();
    task->parse_option("v", "-1");
    // A file refused at opening is an acceptable ending, as long as the refusal says why.
    if (!task->add_input_file(damaged.string())) {
        // Refusing a file that cannot be opened is a clean ending too.
        EXPECT_FALSE(task->last_error().empty());
        return;
    }
    task->parse_option("vcodec", "mpeg4");
    task->parse_option("acodec", "mp2");
    const fs::path output = folder_ / "from_damaged.mkv";
    // A positive result means the output was accepted.
    ASSERT_GT(task->add_output_file(output.string()), 0) << task->last_error();
    RunRecord record;
    const TTerminateInfo info = RunToEnd(*task, record);
    task.reset();
    // An error is accepted if it carries a message; otherwise the run must have finished.
    if (info.Exception) {
        EXPECT_FALSE(info.ExceptionMsg.empty());
        return;
    }
    EXPECT_TRUE(info.Finished);
    const ReadBack back = ReadFileBack(output);
    ASSERT_TRUE(back.isOpened);
    const StreamReadBack* video = back.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->decodedFrames, 0);
    // The output is never longer than the 3 s source, give or take 0.05 s.
    EXPECT_LE(video->DurationSeconds(), 3.05);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedInputTest,
    ::testing::Values(DamageCase{"AviCut", "mpeg4_mp3.avi", Damage::CutInHalf, ".avi"},
                      DamageCase{"MkvCut", "h264_vorbis.mkv", Damage::CutInHalf, ".mkv"},
                      DamageCase{"MpegGarbage", "mpeg2_mp2.mpg", Damage::GarbageInTheMiddle,
                                 ".mpg"},
                      DamageCase{"Mp4Garbage", "h264_aac.mp4", Damage::GarbageInTheMiddle, ".mp4"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A cut-short XviD AVI whose video stream never yields a picture: its pixel format stays unknown,
// and scaling it must not reach the scaler library (which aborts the process on that).
TEST_F(TranscoderLoopTest, VideoStreamWithoutAPictureConvertsItsAudio) {
    // A real file from the shared media; this test depends on that file being there.
    const fs::path source = testing::SharedMedia("smallville.s03e02.avi");
    TALVORO_REQUIRE_SHARED_MEDIA(source);
    ScopedTempDir folder;
    const fs::path output = folder / "smallville.avi";
    auto task =
        MakeTask({source}, {{"vcodec", "mpeg4"}, {"s", "176x144"}, {"acodec", "mp2"}}, output);
    RunRecord record;
    ExpectFinished(RunToEnd(*task, record));
    // The audio was converted, so a file exists even though the video stream gave no picture.
    EXPECT_TRUE(fs::exists(output));
}

// --- Worker thread and codec threads
// ---------------------------------------------------------------

TEST_F(TranscoderLoopTest, WorkerRunsAtTheRequestedPriority) {
    // The process's own nice value is the base the expected values are built on.
    const int processNice = getpriority(PRIO_PROCESS, 0);
    struct PriorityCase {
        TThreadPriority priority;
        int scheduler;
        int nice;
    };
    // tpLower and tpLowest add 5 and 10 to the process's nice value, capped at 19: nice 0 gives 5
    // and 10, nice 12 gives 17 and 19. tpIdle switches to SCHED_IDLE without changing nice;
    // tpTimeCritical stays at the normal policy and nice.
    const PriorityCase cases[] = {
        {tpNormal, SCHED_OTHER, processNice},
        {tpLower, SCHED_OTHER, std::min(19, processNice + 5)},
        {tpLowest, SCHED_OTHER, std::min(19, processNice + 10)},
        {tpIdle, SCHED_IDLE, processNice},
        {tpTimeCritical, SCHED_OTHER, processNice},
    };
    for (const PriorityCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.priority));
        const fs::path output = folder_ / "priority.mp2";
        // -1 and -100 are outside the values a report can set, so a run that never reported fails
        // the comparison.
        std::atomic<int> scheduler{-1};
        std::atomic<int> nice{-100};
        RunRecord record;
        auto task = MakeTask({Fixture("pcm_s16le.wav")}, {{"acodec", "mp2"}}, output);
        record.onProgress = [&](TCustomTranscoder&, const TProgressInfo&) {
            scheduler = sched_getscheduler(0);
            // On Linux each thread has its own nice value, read here for the worker through its
            // thread id.
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        };
        record.Attach(*task);
        ASSERT_TRUE(task->start_conversion(true, c.priority));
        ASSERT_TRUE(record.WaitForTerminate());
        // Destroying the task joins the worker before the values are compared.
        task.reset();
        EXPECT_EQ(scheduler.load(), c.scheduler);
        EXPECT_EQ(nice.load(), c.nice);
        ExpectFinished(record.terminateInfo);
    }
}

// 0 is the automatic thread count. With one task running it stays 0; with n tasks each gets cores
// / n, but never less than 1: 8 cores and 3 tasks give 2, 10 tasks give 1.
TEST(CodecThreadsTest, OneTaskGetsTheAutomaticCountAndSeveralShareTheCores) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(CodecThreadCount(), 0);
    std::vector<std::unique_ptr<RunningTaskScope>> tasks;
    tasks.push_back(std::make_unique<RunningTaskScope>());
    EXPECT_EQ(CodecThreadCount(), 0);
    // Runs on to cores + 2 tasks, so the floor of 1 is reached as well.
    for (int running = 2; running <= cores + 2; ++running) {
        tasks.push_back(std::make_unique<RunningTaskScope>());
        EXPECT_EQ(CodecThreadCount(), std::max(1, cores / running));
    }
    // Destroying the scopes brings the count of running tasks back to none, and the thread count
    // back to 0.
    tasks.clear();
    EXPECT_EQ(CodecThreadCount(), 0);
}

// A StartingTasksScope announces how many tasks are about to start, so the first of them already
// shares: 8 cores and 2 announced tasks give 4 from the first start on.
TEST(CodecThreadsTest, TasksStartedTogetherShareFromTheFirstStart) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    {
        const StartingTasksScope starting(2);
        // The first of the two has started; the second not yet.
        const RunningTaskScope first;
        EXPECT_EQ(CodecThreadCount(), std::max(1, cores / 2));
        const RunningTaskScope second;
        EXPECT_EQ(CodecThreadCount(), std::max(1, cores / 2));
    }
    // Once the starting scope is gone, a lone running task gets the automatic count again.
    const RunningTaskScope alone;
    EXPECT_EQ(CodecThreadCount(), 0);
}

} // namespace
} // namespace talvoro
