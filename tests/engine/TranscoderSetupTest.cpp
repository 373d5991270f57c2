/*
 * Checks how a transcoding task turns option strings, input files and output names into decoders,
 * encoders, muxers and stream settings before any media is processed. Each test builds a fresh
 * TTranscoder and fills its pending settings with parse_option or apply_options_text.
 * add_input_file and add_output_file then consume those settings, and claim_outputs is the step
 * that actually creates output files. Failures show up either as a false or -1 return with
 * last_error() set, or as a thrown TranscodeException, and the tests pin down which path each case
 * takes. The fixture's log capture (TakeLines, LinesWith, HasLineWith) lets tests check messages
 * logged during setup, and the last tests cover the helpers that fit a picture size to an
 * encoder's alignment.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "EncoderSizes.h"
#include "EngineErrors.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"
#include "TranscoderTask.h"
#include "TranscoderTestSupport.h"
#include "UnicodeProtocol.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

using TranscoderSetupTest = TranscoderLogTest;

// Reads an integer AVOption by name from a library object such as a muxer's or encoder's private
// data. A failed lookup records a test failure naming the option and returns 0, so the caller's
// comparison fails as well instead of reading garbage.
int64_t PrivateInt(void* object, const char* name) {
    int64_t value = 0;
    EXPECT_GE(av_opt_get_int(object, name, 0, &value), 0) << name;
    return value;
}

// A short 12 fps video without audio: a rate of no disc norm.
const fs::path& TwelveFpsFixture() {
    // Built once per process by the static initializer. An existing file at the target path is
    // reused as is, so a file left by an earlier run is not regenerated even if the spec here
    // changes.
    static const fs::path path = [] {
        FixtureSpec spec;
        spec.container = "mp4";
        spec.videoEncoder = "mpeg4";
        spec.width = 160;
        spec.height = 120;
        // 12 fps matches neither the PAL nor the NTSC rate, so a "vcd" target with norm "auto" has
        // to take the fallback norm it is given.
        spec.frameRate = {12, 1};
        spec.durationSeconds = 1.0;
        const fs::path target = FixtureDir() / "setup-test-12fps.mp4";
        if (!fs::exists(target)) {
            MakeFixture(spec, target);
        }
        return target;
    }();
    return path;
}

// --- Codec names -----------------------------------------------------------------------------

TEST_F(TranscoderSetupTest, CodecNamesResolveOrExplainWhyNot) {
    // One lookup per row: the name, the media type it must serve, whether an encoder or a decoder
    // is wanted, and the strictness passed through.
    struct Case {
        const char* name;
        AVMediaType type;
        bool encoder;
        int strictness;
        AVCodecID expectedId; // AV_CODEC_ID_NONE with an error text, or for the empty name
        // Empty means the lookup must succeed; otherwise it is the exact text last_error() must
        // hold.
        const char* error;
    };
    // The empty name succeeds with no codec and AV_CODEC_ID_NONE, so no name means no choice
    // rather than an error. vorbis fails at strictness 0 with the experimental message and
    // succeeds at -2, the library's experimental level. libfaac resolves to the AAC codec id.
    const Case cases[] = {
        {"", AVMEDIA_TYPE_VIDEO, true, 0, AV_CODEC_ID_NONE, ""},
        {"nosuchcodec", AVMEDIA_TYPE_VIDEO, true, 0, AV_CODEC_ID_NONE,
         "Unknown encoder 'nosuchcodec'"},
        {"nosuchcodec", AVMEDIA_TYPE_AUDIO, false, 0, AV_CODEC_ID_NONE,
         "Unknown decoder 'nosuchcodec'"},
        {"mpeg4", AVMEDIA_TYPE_AUDIO, true, 0, AV_CODEC_ID_NONE, "Invalid encoder type 'mpeg4'"},
        {"mp3", AVMEDIA_TYPE_VIDEO, false, 0, AV_CODEC_ID_NONE, "Invalid decoder type 'mp3'"},
        {"vorbis", AVMEDIA_TYPE_AUDIO, true, 0, AV_CODEC_ID_NONE,
         "encoder 'vorbis' is experimental and might produce bad results.\r\nAdd '-strict "
         "experimental' if you want to use it.\r\nOr use the non experimental encoder "
         "'libvorbis'."},
        {"vorbis", AVMEDIA_TYPE_AUDIO, true, -2, AV_CODEC_ID_VORBIS, ""},
        {"libfaac", AVMEDIA_TYPE_AUDIO, true, 0, AV_CODEC_ID_AAC, ""},
        {"h264", AVMEDIA_TYPE_VIDEO, false, 0, AV_CODEC_ID_H264, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.encoder ? " encoder" : " decoder"));
        TTranscoder task;
        // Starts at AV_CODEC_ID_PROBE rather than NONE, so the expectation proves
        // find_codec_by_name writes the id on every path, failures included.
        AVCodecID id = AV_CODEC_ID_PROBE;
        const AVCodec* codec = nullptr;
        const bool isFound =
            task.find_codec_by_name(c.name, c.type, c.encoder, c.strictness, id, &codec);
        // Success is tied to the error text: an empty expected error means true, and any text
        // means false.
        EXPECT_EQ(isFound, std::string(c.error).empty());
        EXPECT_EQ(id, c.expectedId);
        EXPECT_EQ(task.last_error(), c.error);
        // A codec object is handed back exactly when a real id was resolved, so the empty name
        // yields neither.
        EXPECT_EQ(codec != nullptr, c.expectedId != AV_CODEC_ID_NONE);
    }
}

// Every name listed must resolve as an encoder of the given type in the linked library build, so
// the test fails when the build lacks one of them.
TEST_F(TranscoderSetupTest, EveryProfileEncoderNameResolves) {
    struct Case {
        const char* name;
        AVMediaType type;
    };
    const Case cases[] = {
        {"mpeg4", AVMEDIA_TYPE_VIDEO},      {"msmpeg4", AVMEDIA_TYPE_VIDEO},
        {"libxvid", AVMEDIA_TYPE_VIDEO},    {"libx264", AVMEDIA_TYPE_VIDEO},
        {"h263", AVMEDIA_TYPE_VIDEO},       {"mjpeg", AVMEDIA_TYPE_VIDEO},
        {"rv10", AVMEDIA_TYPE_VIDEO},       {"rv20", AVMEDIA_TYPE_VIDEO},
        {"wmv2", AVMEDIA_TYPE_VIDEO},       {"mpeg1video", AVMEDIA_TYPE_VIDEO},
        {"mpeg2video", AVMEDIA_TYPE_VIDEO}, {"flv", AVMEDIA_TYPE_VIDEO},
        {"libmp3lame", AVMEDIA_TYPE_AUDIO}, {"flac", AVMEDIA_TYPE_AUDIO},
        {"libfaac", AVMEDIA_TYPE_AUDIO},    {"ac3", AVMEDIA_TYPE_AUDIO},
        {"wmav1", AVMEDIA_TYPE_AUDIO},      {"wmav2", AVMEDIA_TYPE_AUDIO},
        {"libvorbis", AVMEDIA_TYPE_AUDIO},  {"libopencore_amrnb", AVMEDIA_TYPE_AUDIO},
        {"mp2", AVMEDIA_TYPE_AUDIO},        {"pcm_s16le", AVMEDIA_TYPE_AUDIO},
        {"pcm_u8", AVMEDIA_TYPE_AUDIO},
    };
    // One task serves all lookups, so a lookup must leave nothing behind that changes the next
    // one.
    TTranscoder task;
    for (const Case& c : cases) {
        AVCodecID id = AV_CODEC_ID_NONE;
        // This overload has no codec out-pointer; only the id and the return value are checked.
        EXPECT_TRUE(task.find_codec_by_name(c.name, c.type, true, 0, id)) << task.last_error();
        EXPECT_NE(id, AV_CODEC_ID_NONE) << c.name;
    }
}

// --- Inputs -----------------------------------------------------------------------------------

TEST_F(TranscoderSetupTest, MissingInputFailsWithTheErrorTextAndAddsNothing) {
    // A fresh temporary folder guarantees the path does not exist.
    ScopedTempDir dir;
    const std::string name = (dir / "missing.mp4").string();
    TTranscoder task;
    // A pending codec name is set before the failing add to show that the failure still clears it.
    task.parse_option("vcodec", "h264");
    EXPECT_FALSE(task.add_input_file(name));
    // The error text is the path followed by the system's message for a missing file.
    EXPECT_EQ(task.last_error(), name + ": No such file or directory");
    EXPECT_EQ(task.input_file_count(), 0u);
    // The pending settings are reset whether or not the input opens, so a later input does not
    // inherit this codec choice.
    EXPECT_EQ(task.pending().videoCodecName, "") << "a failed input consumes the codec names";
}

TEST_F(TranscoderSetupTest, InputRejectsUnknownFormatsAndDecoders) {
    TTranscoder task;
    // An unknown forced format is reported by a thrown TranscodeException, not by a false return
    // with last_error().
    task.parse_option("f", "nosuchformat");
    EXPECT_THROW(
        {
            try {
                task.add_input_file(Fixture("h264_aac.mp4").string());
            } catch (const TranscodeException& error) {
                EXPECT_STREQ(error.what(), "Unknown input format: \"nosuchformat\"");
                // Rethrown so EXPECT_THROW also sees the exception type after the message was
                // checked.
                throw;
            }
        },
        TranscodeException);
    // The forced format is cleared even though the add threw.
    EXPECT_EQ(task.pending().forcedFormatName, "");

    // An unknown decoder name fails softly instead: the add returns false, sets an error text,
    // clears the audio name and keeps no input.
    task.parse_option("acodec", "nosuchdecoder");
    EXPECT_FALSE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    EXPECT_EQ(task.last_error(), "Unknown decoder 'nosuchdecoder'");
    EXPECT_EQ(task.pending().audioCodecName, "");
    EXPECT_EQ(task.input_file_count(), 0u);
}

// Shows what an opened input copies into the pending settings for the output that follows, and
// which one-shot options it consumes.
TEST_F(TranscoderSetupTest, InputHandsItsPropertiesToThePendingSettings) {
    TTranscoder task;
    task.parse_option("vcodec", "h264");
    task.parse_option("ss", "1");
    task.parse_option("itsoffset", "2");
    // "1:1.5" gives stream index 1 a timestamp scale of 1.5.
    task.parse_option("itsscale", "1:1.5");
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string())) << task.last_error();

    const PendingSettings& p = task.pending();
    // The input's picture, rate and audio layout become the defaults for the next output's
    // streams.
    EXPECT_EQ(p.frameWidth, 320);
    EXPECT_EQ(p.frameHeight, 240);
    EXPECT_TRUE(p.frameRate == (AVRational{25, 1}));
    EXPECT_FLOAT_EQ(p.frameAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(p.pixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(p.audioSampleRateHz, 44100);
    EXPECT_EQ(p.audioChannels, 2);
    EXPECT_EQ(p.audioChannelLayout, uint64_t{AV_CH_LAYOUT_STEREO});
    // About three seconds, with a tenth of a second of tolerance for container rounding.
    EXPECT_NEAR(static_cast<double>(p.totalDurationUs), 3e6, 0.1e6);
    // The ss start time is used by the input and then cleared from the pending settings, as the
    // codec name is.
    EXPECT_EQ(p.startTimeUs, 0);
    EXPECT_EQ(p.videoCodecName, "");
    // The per-stream scale has moved into the input, which leaves the pending slot at 0.
    EXPECT_EQ(p.nextInputTimestampScale[1], 0.0);

    const InputFile& input = task.input_file(0);
    // A container without a start time reports AV_NOPTS_VALUE, which counts as 0 here.
    const int64_t startUs =
        input.context->start_time == AV_NOPTS_VALUE ? 0 : input.context->start_time;
    // Offset = itsoffset − (ss + container start). With a start of 0 this is 2,000,000 − 1,000,000
    // = 1,000,000 µs.
    EXPECT_EQ(input.timestampOffsetUs, 2'000'000 - (1'000'000 + startUs));
    EXPECT_EQ(input.timestampScale[1], 1.5);
    ASSERT_EQ(input.streams.size(), 2u);
    // Stream order is not assumed; the video index is worked out from the first stream's type.
    int videoIndex = input.context->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    // Only the video stream gets a named decoder because only vcodec was given; the audio stream
    // keeps none.
    ASSERT_NE(input.streams[videoIndex].namedDecoder, nullptr);
    EXPECT_STREQ(input.streams[videoIndex].namedDecoder->name, "h264");
    EXPECT_EQ(input.streams[1 - videoIndex].namedDecoder, nullptr);
    // The decoder context is filled from the stream, so its width is known before any decoding.
    EXPECT_EQ(input.streams[videoIndex].decoder->width, 320);

    // The description reaches the log router through the library's log.
    EXPECT_TRUE(HasLineWith("Input #0")) << "no description logged";
}

TEST_F(TranscoderSetupTest, DisabledStreamsAreDiscardedInTheInput) {
    TTranscoder task;
    // "an" disables audio for the next input, which marks that input's audio streams AVDISCARD_ALL
    // in the opened context so the demuxer drops their packets.
    task.parse_option("an", "1");
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    const AVFormatContext* ic = task.input_file(0).context.get();
    // Every stream is checked both ways: audio must be discarded, and no other stream may be.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const bool isAudio = ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        EXPECT_EQ(ic->streams[i]->discard == AVDISCARD_ALL, isAudio);
    }
}

TEST_F(TranscoderSetupTest, UnknownProgramIdFailsTheInput) {
    TTranscoder task;
    // The fixture has no program with id 7, so the input is refused.
    task.parse_option("programid", "7");
    EXPECT_FALSE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    EXPECT_EQ(task.last_error(), "Specified program id not found");
    // The program id is reset even though the add failed.
    EXPECT_EQ(task.pending().programId, 0);
}

// --- Outputs ----------------------------------------------------------------------------------

struct OutputFailureCase {
    // Passed to SCOPED_TRACE so a failing row can be found.
    const char* label;
    std::vector<std::pair<const char*, const char*>> options;
    // A bare name, joined to a fresh temporary folder for each row.
    const char* fileName;
    std::string expectedError; // "%s" stands for the output path
};

// Each output failure must return -1, set last_error(), add no output and create no file.
TEST_F(TranscoderSetupTest, OutputFailuresReportTheirReason) {
    // Stream errors carry a new_video_stream or new_audio_stream prefix. Format errors come from
    // choosing the muxer by forced name or by extension, and webm_chunk needs a number pattern in
    // the file name.
    const OutputFailureCase cases[] = {
        {"unknown encoder",
         {{"vcodec", "libx264nope"}},
         "out.mp4",
         "new_video_stream fail: Unknown encoder 'libx264nope'"},
        {"video encoder as audio encoder",
         {{"acodec", "mpeg4"}},
         "out.mp4",
         "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
        {"unknown extension", {}, "out.xyzzy", "Unable to find a suitable output format for '%s'"},
        {"unknown forced format",
         {{"f", "nosuchmuxer"}},
         "out.mp4",
         "Requested output format 'nosuchmuxer' is not a suitable output format"},
        {"chunks without a number in the name",
         {{"f", "webm_chunk"}},
         "chunk.webm",
         "%s: Number syntax expected in filename"},
    };
    for (const OutputFailureCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        TTranscoder task;
        // The input is added before the options, so the options belong to the output rather than
        // the input.
        ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
        for (const auto& [name, value] : c.options) {
            task.parse_option(name, value);
        }
        const std::string path = (dir / c.fileName).string();
        // -1 is the failure return; the successful adds elsewhere in these tests return 1.
        EXPECT_EQ(task.add_output_file(path), -1);
        std::string expected = c.expectedError;
        // Only the first "%s" is replaced, which is all any row uses.
        if (const size_t at = expected.find("%s"); at != std::string::npos) {
            expected.replace(at, 2, path);
        }
        EXPECT_EQ(task.last_error(), expected);
        EXPECT_EQ(task.output_file_count(), 0u);
        // A failure at setup must not leave an empty file behind.
        EXPECT_FALSE(fs::exists(path)) << "a failed output left a file";
    }

    // The file's place is checked when the run claims it, not at the add.
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    const std::string missing = (dir / "missing/out.mp4").string();
    ASSERT_EQ(task.add_output_file(missing), 1) << task.last_error();
    try {
        // Expected to throw because the missing folder cannot hold the new file.
        task.claim_outputs();
        ADD_FAILURE() << "an output in a missing folder was claimed";
    } catch (const TranscodeException& error) {
        EXPECT_EQ(std::string(error.what()), missing + ": No such file or directory");
    }
}

// claim_outputs must refuse every name that leads to the input file, and the input must be left
// untouched.
TEST_F(TranscoderSetupTest, OutputNeverOverwritesItsInput) {
    ScopedTempDir dir;
    const fs::path input = dir / "source.mp4";
    fs::copy_file(Fixture("h264_aac.mp4"), input);
    // A hard link is a second name for the same file, so only a comparison by file identity
    // catches it.
    fs::create_hard_link(input, dir / "hard.mp4");
    // Kept to prove that the refused claim did not truncate or rewrite the input.
    const auto size = fs::file_size(input);
    // Every spelling of the input, compared by the file it is, not by its text.
    for (const std::string& name :
         {input.string(), "file:" + input.string(), (dir / "." / "source.mp4").string(),
          (dir / "hard.mp4").string()}) {
        SCOPED_TRACE(name);
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(input.string()));
        // The add itself succeeds for every spelling; the check happens only at claim time.
        ASSERT_EQ(task.add_output_file(name), 1) << task.last_error();
        try {
            task.claim_outputs();
            ADD_FAILURE() << "the input was claimed as the output";
        } catch (const TranscodeException& error) {
            // Only the tail of the message is matched, because the name it starts with may be any
            // of the spellings.
            EXPECT_NE(
                std::string(error.what()).find(": the output file is an input file of this task"),
                std::string::npos)
                << error.what();
        }
        EXPECT_EQ(fs::file_size(input), size);
    }
}

// Each row checks the muxer picked, the kinds and order of the output streams and the codec each
// stream got.
TEST_F(TranscoderSetupTest, OutputChoosesMuxerAndStreamsFromNameAndInputs) {
    struct Case {
        const char* label;
        const char* fixture;
        std::vector<std::pair<const char*, const char*>> options;
        const char* fileName;
        const char* muxer;
        std::vector<AVMediaType> streams;
        std::vector<AVCodecID> codecs;
    };
    // An input without video yields an audio-only mp4, and "vn" drops video from an input that has
    // it. The mp3 output gets only an audio stream even from a video input. A forced format beats
    // the extension, and codecs not named in the options follow the output format, as vorbis audio
    // does for the forced matroska.
    const Case cases[] = {
        {"3gp by extension",
         "h264_aac.mp4",
         {{"vcodec", "h263"}, {"s", "176x144"}, {"acodec", "libopencore_amrnb"}},
         "out.3gp",
         "3gp",
         {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
         {AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB}},
        {"audio-only input into mp4",
         "audio_only.m4a",
         {},
         "out.mp4",
         "mp4",
         {AVMEDIA_TYPE_AUDIO},
         {AV_CODEC_ID_AAC}},
        {"video disabled",
         "h264_aac.mp4",
         {{"vn", "1"}},
         "out.mp4",
         "mp4",
         {AVMEDIA_TYPE_AUDIO},
         {AV_CODEC_ID_AAC}},
        {"video-only input into avi",
         "video_only.mp4",
         {},
         "out.avi",
         "avi",
         {AVMEDIA_TYPE_VIDEO},
         {AV_CODEC_ID_MPEG4}},
        {"mp3 takes no cover-art stream from a video input",
         "h264_aac.mp4",
         {},
         "out.mp3",
         "mp3",
         {AVMEDIA_TYPE_AUDIO},
         {AV_CODEC_ID_MP3}},
        {"forced format beats the extension",
         "h264_aac.mp4",
         {{"f", "matroska"}},
         "out.avi",
         "matroska",
         {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
         {AV_CODEC_ID_H264, AV_CODEC_ID_VORBIS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(Fixture(c.fixture).string())) << task.last_error();
        for (const auto& [name, value] : c.options) {
            task.parse_option(name, value);
        }
        // The options parsed after the input belong to this output.
        ASSERT_EQ(task.add_output_file((dir / c.fileName).string()), 1) << task.last_error();
        const OutputFile& output = task.output_file(0);
        EXPECT_STREQ(output.context->oformat->name, c.muxer);
        // OutputStreamTypes lists the stream media types in output order.
        EXPECT_EQ(OutputStreamTypes(task, 0), c.streams);
        std::vector<AVCodecID> codecs;
        // The codec ids are collected in the same order to compare with the row.
        for (const OutputStreamSetup& stream : output.streams) {
            codecs.push_back(stream.codec->codec_id);
        }
        EXPECT_EQ(codecs, c.codecs);
        EXPECT_FALSE(fs::exists(dir / c.fileName)) << "an output is made when its run starts";
        // The pending choices were consumed by the streams.
        EXPECT_EQ(task.pending().videoCodecName, "");
        EXPECT_EQ(task.pending().audioCodecName, "");
    }
}

// Sends a batch of video options through apply_options_text, one name=value per line, and checks
// that each one reaches the encoder context, the stream or the file.
TEST_F(TranscoderSetupTest, VideoStreamTakesThePendingVideoSettings) {
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    // Both metadata lines set title, and the first one given is what the file keeps. streamid=0:33
    // gives output stream 0 the id 33.
    task.apply_options_text("b=640000\ng=30\nqscale=4\nintra=1\npass=1\ndc=9\npsnr=1\n"
                            "rc_override=0,10,3/20,30,-50\nvlang=eng\nmetadata=title=First\n"
                            "metadata=title=Second\nstreamid=0:33\nvtag=DX50\naspect=16:9",
                            false);
    task.parse_option("vcodec", "mpeg4");
    // 320x180 is 16:9, the same as aspect=16:9, so the sample aspect ratio comes out 1:1.
    task.parse_option("s", "320x180");
    ASSERT_EQ(task.add_output_file((dir / "out.avi").string()), 1) << task.last_error();

    const AVCodecContext* c = OutputCodec(task, 0, 0);
    const AVStream* stream = task.output_file(0).context->streams[0];
    EXPECT_EQ(c->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(c->bit_rate, 640000);
    // intra=1 makes every frame a key frame, shown as a group size of 0, and overrides g=30.
    EXPECT_EQ(c->gop_size, 0) << "intra only";
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_QSCALE);
    // qscale is stored as a lambda: 4 times the library's QP-to-lambda factor of 118, giving 472.
    EXPECT_EQ(c->global_quality, 4 * 118);
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_PASS1);
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_PSNR);
    // The stored precision is offset from the dc option, so 9 becomes 1.
    EXPECT_EQ(c->intra_dc_precision, 1);
    // rc_override holds two entries separated by "/", each written as start,end,q.
    ASSERT_EQ(c->rc_override_count, 2);
    EXPECT_EQ(c->rc_override[1].start_frame, 20);
    // A negative q means a quality factor of -q/100, so -50 in the second entry gives 0.5.
    EXPECT_FLOAT_EQ(c->rc_override[1].quality_factor, 0.5f);
    EXPECT_EQ(c->width, 320);
    EXPECT_EQ(c->height, 180);
    // With no rate option, the time base follows the input's 25 fps.
    EXPECT_TRUE(c->time_base == (AVRational{1, 25}));
    EXPECT_TRUE(c->sample_aspect_ratio == (AVRational{1, 1}));
    // vtag supplies the four characters of the codec tag.
    EXPECT_EQ(c->codec_tag, static_cast<unsigned>(MKTAG('D', 'X', '5', '0')));
    EXPECT_EQ(stream->id, 33);
    EXPECT_STREQ(av_dict_get(stream->metadata, "language", nullptr, 0)->value, "eng");
    EXPECT_STREQ(av_dict_get(task.output_file(0).context->metadata, "title", nullptr, 0)->value,
                 "First");
    // The stream id map entry and the metadata are consumed by the output that used them.
    EXPECT_EQ(task.pending().streamIdMap[0], 0);
    EXPECT_TRUE(task.pending().metadata.empty());
}

TEST_F(TranscoderSetupTest, MalformedRateControlOverrideFailsTheStream) {
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("video_only.mp4").string()));
    // Two fields where an entry needs three, so parsing fails and the whole output add returns -1.
    task.parse_option("rc_override", "0,10");
    EXPECT_EQ(task.add_output_file((dir / "out.avi").string()), -1);
    EXPECT_EQ(task.last_error(), "new_video_stream fail: error parsing rc_override");
}

// Checks how a requested sample rate, channel count or pixel format is adjusted to what the chosen
// encoder lists.
TEST_F(TranscoderSetupTest, FormatsComeFromTheEncodersSupportedLists) {
    struct Case {
        const char* label;
        const char* fixture;
        std::vector<std::pair<const char*, const char*>> options;
        const char* fileName;
        AVMediaType type;
        int expected;         // pixel format, frame rate numerator or sample rate
        int expectedChannels; // audio only
        const char* warning;  // logged at llWarning, or empty
    };
    // amr only takes 8000 Hz mono, so 22050 is moved down and two channels become one. mp2 at 8000
    // Hz takes 16000, its nearest listed rate, and aac keeps the input's rate without a warning.
    // mjpeg swaps limited-range yuv420p for the full-range form unless strictness is lowered to
    // -1, and rgb24, unlisted for libx264 here, becomes the first listed format.
    const Case cases[] = {
        {"amr takes 8000 Hz mono",
         "h264_aac.mp4",
         {{"vn", "1"}, {"acodec", "libopencore_amrnb"}, {"ar", "22050"}},
         "out.amr",
         AVMEDIA_TYPE_AUDIO,
         8000,
         1,
         "Requested sampling rate unsupported using closest supported (8000)"},
        {"mp2 at 8000 Hz takes the nearest 16000 Hz",
         "h264_aac.mp4",
         {{"vn", "1"}, {"acodec", "mp2"}, {"ar", "8000"}},
         "out.mp2",
         AVMEDIA_TYPE_AUDIO,
         16000,
         2,
         "Requested sampling rate unsupported using closest supported (16000)"},
        {"aac keeps 44100 Hz",
         "h264_aac.mp4",
         {{"vn", "1"}, {"acodec", "aac"}},
         "out.m4a",
         AVMEDIA_TYPE_AUDIO,
         44100,
         2,
         ""},
        {"mjpeg turns limited-range yuv420p into yuvj420p",
         "video_only.mp4",
         {{"vcodec", "mjpeg"}},
         "out.avi",
         AVMEDIA_TYPE_VIDEO,
         AV_PIX_FMT_YUVJ420P,
         0,
         ""},
        {"mjpeg keeps yuv420p when not strict",
         "video_only.mp4",
         {{"vcodec", "mjpeg"}, {"strict", "-1"}},
         "out.avi",
         AVMEDIA_TYPE_VIDEO,
         AV_PIX_FMT_YUV420P,
         0,
         ""},
        {"an unlisted pixel format becomes the first listed",
         "video_only.mp4",
         {{"vcodec", "libx264"}, {"pix_fmt", "rgb24"}},
         "out.mkv",
         AVMEDIA_TYPE_VIDEO,
         AV_PIX_FMT_YUV420P,
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(Fixture(c.fixture).string()));
        for (const auto& [name, value] : c.options) {
            task.parse_option(name, value);
        }
        // Clears earlier log lines so that only messages from this add_output_file are counted.
        TakeLines();
        ASSERT_EQ(task.add_output_file((dir / c.fileName).string()), 1) << task.last_error();
        ASSERT_EQ(OutputStreamTypes(task, 0), std::vector<AVMediaType>{c.type});
        const AVCodecContext* codec = OutputCodec(task, 0, 0);
        if (c.type == AVMEDIA_TYPE_AUDIO) {
            EXPECT_EQ(codec->sample_rate, c.expected);
            EXPECT_EQ(codec->ch_layout.nb_channels, c.expectedChannels);
            // An audio encoder's time base is one over its sample rate, for example 1/8000 for
            // amr.
            EXPECT_TRUE(codec->time_base == (AVRational{1, c.expected}));
        } else {
            EXPECT_EQ(codec->pix_fmt, c.expected);
        }
        // Only sample-rate warnings logged at llWarning are gathered; a row with an empty warning
        // must produce none.
        const std::vector<std::string> warnings = LinesWith("Requested sampling rate", llWarning);
        if (std::string(c.warning).empty()) {
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        }
    }
}

// mpeg1video lists a fixed set of frame rates. 20 fps is not among them, so it is moved to
// 24000/1001, the nearest listed rate, unless force_fps keeps it as asked.
TEST_F(TranscoderSetupTest, FrameRateSnapsToTheEncodersListUnlessForced) {
    for (const bool isForced : {false, true}) {
        SCOPED_TRACE(isForced ? "force_fps" : "snapped");
        ScopedTempDir dir;
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(Fixture("video_only.mp4").string()));
        task.parse_option("vcodec", "mpeg1video");
        task.parse_option("r", "20");
        // The unforced pass sets force_fps to "0" explicitly, so both passes go through the
        // option.
        task.parse_option("force_fps", isForced ? "1" : "0");
        ASSERT_EQ(task.add_output_file((dir / "out.mpg").string()), 1) << task.last_error();
        const AVCodecContext* codec = OutputCodec(task, 0, 0);
        EXPECT_TRUE(codec->time_base == (isForced ? AVRational{1, 20} : AVRational{1001, 24000}))
            << codec->time_base.num << "/" << codec->time_base.den;
    }
}

// With "copy" for both kinds, every stream is marked as a copy with no encoder, and both copy
// flags are cleared from the pending settings.
TEST_F(TranscoderSetupTest, StreamCopyKeepsNoEncoder) {
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    task.parse_option("vcodec", "copy");
    task.parse_option("acodec", "copy");
    ASSERT_EQ(task.add_output_file((dir / "out.mkv").string()), 1) << task.last_error();
    for (const OutputStreamSetup& stream : task.output_file(0).streams) {
        EXPECT_TRUE(stream.isStreamCopy);
        EXPECT_EQ(stream.encoder, nullptr);
    }
    EXPECT_FALSE(task.pending().isVideoStreamCopy);
    EXPECT_FALSE(task.pending().isAudioStreamCopy);
}

// newaudio adds a stream to the output already added instead of opening a new output, and it uses
// the audio settings made just before it.
TEST_F(TranscoderSetupTest, NewStreamOptionsAddToTheLastOutput) {
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    ASSERT_EQ(task.add_output_file((dir / "out.mkv").string()), 1);
    task.parse_option("acodec", "libmp3lame");
    task.parse_option("alang", "fra");
    task.parse_option("newaudio", "");
    EXPECT_EQ(
        OutputStreamTypes(task, 0),
        (std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO}));
    EXPECT_EQ(OutputCodec(task, 0, 2)->codec_id, AV_CODEC_ID_MP3);
}

// --- Unicode names ----------------------------------------------------------------------------

TEST_F(TranscoderSetupTest, UnicodeNamedInputAndOutputOpen) {
    // Names with CJK characters, a space and full-width brackets check that paths survive as
    // UTF-8, both with and without the unicode name prefix.
    ScopedTempDir dir;
    const fs::path input = dir / "测试 视频（一）.mp4";
    fs::copy_file(Fixture("h264_aac.mp4"), input);
    for (const bool isPrefixed : {false, true}) {
        SCOPED_TRACE(isPrefixed ? "unicode:utf8: names" : "plain names");
        // kUnicodeNamePrefix is put in front of both names in the second pass only.
        const std::string prefix = isPrefixed ? kUnicodeNamePrefix : "";
        const fs::path output = dir / (isPrefixed ? "输出二.avi" : "输出一.avi");
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(prefix + input.string())) << task.last_error();
        ASSERT_EQ(task.add_output_file(prefix + output.string()), 1) << task.last_error();
        EXPECT_FALSE(fs::exists(output));
        // claim_outputs is the step that creates the output file, as the existence checks on
        // either side show.
        task.claim_outputs();
        EXPECT_TRUE(fs::exists(output));
        // The stored names have the prefix removed, so both passes keep the bare path.
        EXPECT_EQ(task.input_file(0).fileName, input.string());
        EXPECT_EQ(task.output_file(0).fileName, output.string());
    }
}

// --- Disc targets -----------------------------------------------------------------------------

struct TargetExpectation {
    // The expected muxer name; the video size, time base and bit rate; and the audio codec, bit
    // rate, sample rate and channel count for a disc target.
    const char* muxer;
    int width;
    int height;
    AVRational timeBase;
    AVCodecID videoCodec;
    int64_t videoBitRate;
    AVCodecID audioCodec;
    int64_t audioBitRate;
    int sampleRateHz;
    int channels;
};

// Asserts that output 0 has a video stream followed by an audio stream and checks each against the
// expectation. A failed ASSERT returns from this helper only, and the calling test goes on.
void ExpectTarget(const TCustomTranscoder& task, const TargetExpectation& e) {
    const OutputFile& output = task.output_file(0);
    EXPECT_STREQ(output.context->oformat->name, e.muxer);
    ASSERT_EQ(OutputStreamTypes(task, 0),
              (std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}));
    const AVCodecContext* video = OutputCodec(task, 0, 0);
    EXPECT_EQ(video->codec_id, e.videoCodec);
    EXPECT_EQ(video->width, e.width);
    EXPECT_EQ(video->height, e.height);
    EXPECT_TRUE(video->time_base == e.timeBase)
        << video->time_base.num << "/" << video->time_base.den;
    EXPECT_EQ(video->bit_rate, e.videoBitRate);
    const AVCodecContext* audio = OutputCodec(task, 0, 1);
    EXPECT_EQ(audio->codec_id, e.audioCodec);
    EXPECT_EQ(audio->bit_rate, e.audioBitRate);
    EXPECT_EQ(audio->sample_rate, e.sampleRateHz);
    EXPECT_EQ(audio->ch_layout.nb_channels, e.channels);
}

// apply_target with "auto" detects the norm from the input's frame rate and logs the choice at
// llVerbose. An input whose rate fits neither norm takes the fallback.
TEST_F(TranscoderSetupTest, VcdTargetFollowsTheInputsNorm) {
    struct Case {
        const char* fixture;
        const char* fallback;
        TargetExpectation expected;
        const char* assumption;
    };
    // 29.97 fps picks NTSC even though the fallback is pal, and 25 fps picks PAL over an ntsc
    // fallback. 12 fps fits neither, so the pal fallback is used.
    const Case cases[] = {
        {"ntsc_29.97.mp4",
         "pal",
         {"vcd",
          352,
          240,
          {1001, 30000},
          AV_CODEC_ID_MPEG1VIDEO,
          1150000,
          AV_CODEC_ID_MP2,
          224000,
          44100,
          2},
         "Assuming NTSC for target."},
        {"h264_aac.mp4",
         "ntsc",
         {"vcd",
          352,
          288,
          {1, 25},
          AV_CODEC_ID_MPEG1VIDEO,
          1150000,
          AV_CODEC_ID_MP2,
          224000,
          44100,
          2},
         "Assuming PAL for target."},
        {"12fps",
         "pal",
         {"vcd",
          352,
          288,
          {1, 25},
          AV_CODEC_ID_MPEG1VIDEO,
          1150000,
          AV_CODEC_ID_MP2,
          224000,
          44100,
          2},
         "Assuming PAL for target."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScopedTempDir dir;
        TTranscoder task;
        const fs::path input =
            std::string(c.fixture) == "12fps" ? TwelveFpsFixture() : Fixture(c.fixture);
        ASSERT_TRUE(task.add_input_file(input.string())) << task.last_error();
        // Clears the log so that the single assumption line must come from this apply_target call.
        TakeLines();
        task.apply_target("vcd", "auto", c.fallback);
        EXPECT_EQ(LinesWith("for target.", llVerbose), std::vector<std::string>{c.assumption});
        ASSERT_EQ(task.add_output_file((dir / "out.mpg").string()), 1) << task.last_error();
        if (std::string(c.fixture) == "12fps") {
            // A video-only input gives a video stream only.
            EXPECT_EQ(OutputStreamTypes(task, 0), std::vector<AVMediaType>{AVMEDIA_TYPE_VIDEO});
            // The PAL height and rate still apply to the lone video stream.
            EXPECT_EQ(OutputCodec(task, 0, 0)->height, 288);
            EXPECT_TRUE(OutputCodec(task, 0, 0)->time_base == (AVRational{1, 25}));
            continue;
        }
        ExpectTarget(task, c.expected);
        const AVFormatContext* oc = task.output_file(0).context.get();
        // The packet size is a field of the format context, while the mux rate and preload are the
        // muxer's private options.
        EXPECT_EQ(oc->packet_size, 2324u);
        EXPECT_EQ(PrivateInt(oc->priv_data, "muxrate"), 1411200);
        // 0.44 s in microseconds, truncated from the single-precision setting.
        EXPECT_NEAR(PrivateInt(oc->priv_data, "preload"), 440000, 1);
        const AVCodecContext* video = OutputCodec(task, 0, 0);
        EXPECT_EQ(video->rc_max_rate, 1150000);
        EXPECT_EQ(video->rc_min_rate, 1150000);
        EXPECT_EQ(video->rc_buffer_size, 327680);
        // The group size follows the norm: 15 frames for the 288-line PAL case and 18 for NTSC.
        EXPECT_EQ(video->gop_size, c.expected.height == 288 ? 15 : 18);
    }
}

// Norm detection needs a video frame rate. An audio-only input has none, so "vcd" throws.
TEST_F(TranscoderSetupTest, TargetWithoutVideoInputHasNoFrameRate) {
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("audio_only.m4a").string()));
    try {
        // parse_option("target", ...) applies the target at once, so the exception comes from this
        // call.
        task.parse_option("target", "vcd");
        FAIL() << "no exception";
    } catch (const TranscodeException& error) {
        EXPECT_STREQ(error.what(), "frame_rate is invalid.");
    }
    // With a norm given there is nothing to detect.
    EXPECT_NO_THROW(task.parse_option("target", "ntsc-vcd"));
}

// A target that names its norm sets the muxer, sizes, rates and codecs without detection and
// without a log line.
TEST_F(TranscoderSetupTest, DiscTargetsGiveTheStandardParameters) {
    struct Case {
        const char* target;
        TargetExpectation expected;
        int64_t muxRate; // 0: the muxer's default
        // The expected muxer packet size in bytes.
        unsigned packetSize;
    };
    const Case cases[] = {
        {"pal-vcd",
         {"vcd",
          352,
          288,
          {1, 25},
          AV_CODEC_ID_MPEG1VIDEO,
          1150000,
          AV_CODEC_ID_MP2,
          224000,
          44100,
          2},
         1411200,
         2324},
        {"ntsc-svcd",
         {"svcd",
          480,
          480,
          {1001, 30000},
          AV_CODEC_ID_MPEG2VIDEO,
          2040000,
          AV_CODEC_ID_MP2,
          224000,
          44100,
          2},
         0,
         2324},
        {"pal-dvd",
         {"dvd",
          720,
          576,
          {1, 25},
          AV_CODEC_ID_MPEG2VIDEO,
          6000000,
          AV_CODEC_ID_AC3,
          448000,
          48000,
          2},
         10080000,
         2048},
        {"film-dvd",
         {"dvd",
          720,
          480,
          {1001, 24000},
          AV_CODEC_ID_MPEG2VIDEO,
          6000000,
          AV_CODEC_ID_AC3,
          448000,
          48000,
          2},
         10080000,
         2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ScopedTempDir dir;
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
        // ac=1 is set first to show that targets override it: every row still expects two
        // channels.
        task.parse_option("ac", "1"); // svcd and dvd make mono stereo, vcd sets stereo
        TakeLines();
        task.parse_option("target", c.target);
        // No "for target." line is logged, because the norm is part of the target name.
        EXPECT_FALSE(HasLineWith("for target.")) << "a given norm is not detected";
        ASSERT_EQ(task.add_output_file((dir / "out.mpg").string()), 1) << task.last_error();
        ExpectTarget(task, c.expected);
        const AVFormatContext* oc = task.output_file(0).context.get();
        EXPECT_EQ(oc->packet_size, c.packetSize);
        // The svcd row gives 0, so its mux rate is not checked.
        if (c.muxRate != 0) {
            EXPECT_EQ(PrivateInt(oc->priv_data, "muxrate"), c.muxRate);
        }
    }
    // svcd asks the MPEG-2 encoder to reserve the scan offset.
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    task.parse_option("target", "svcd");
    ASSERT_EQ(task.add_output_file((dir / "out.mpg").string()), 1) << task.last_error();
    // Reads the encoder's private scan_offset option, which the svcd target is expected to set to
    // 1.
    EXPECT_EQ(PrivateInt(OutputCodec(task, 0, 0)->priv_data, "scan_offset"), 1);
}

// Each DV target must pick the dv muxer, DV video and the pixel format and height of its norm,
// with 48000 Hz audio.
TEST_F(TranscoderSetupTest, DvTargetsChooseThePixelFormatOfTheNorm) {
    struct Case {
        const char* target;
        AVPixelFormat pixelFormat;
        int height;
    };
    // pal-dv takes 4:2:0 and ntsc-dv takes 4:1:1, while dv50 takes 4:2:2 at the PAL height.
    const Case cases[] = {
        {"pal-dv", AV_PIX_FMT_YUV420P, 576},
        {"ntsc-dv", AV_PIX_FMT_YUV411P, 480},
        {"dv50", AV_PIX_FMT_YUV422P, 576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ScopedTempDir dir;
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
        task.parse_option("target", c.target);
        ASSERT_EQ(task.add_output_file((dir / "out.dv").string()), 1) << task.last_error();
        EXPECT_STREQ(task.output_file(0).context->oformat->name, "dv");
        const AVCodecContext* video = OutputCodec(task, 0, 0);
        EXPECT_EQ(video->codec_id, AV_CODEC_ID_DVVIDEO);
        EXPECT_EQ(video->pix_fmt, c.pixelFormat);
        EXPECT_EQ(video->height, c.height);
        EXPECT_EQ(OutputCodec(task, 0, 1)->sample_rate, 48000);
    }
}

TEST_F(TranscoderSetupTest, UnknownTargetIsRefused) {
    TTranscoder task;
    try {
        // An unknown target name throws from parse_option.
        task.parse_option("target", "pal-bluray");
        FAIL() << "no exception";
    } catch (const TranscodeException& error) {
        EXPECT_STREQ(error.what(), "Unknown target type");
    }
}

// NearestMultiple rounds to the closest multiple of the alignment, takes the lower one on a tie
// and never goes below one alignment step. 1080 by 16 lies 8 from both 1072 and 1088 and gives
// 1072; 243 by 4 gives 244; 8 by 16 gives 16.
TEST(EncoderSizesTest, NearestSizeOfTheEncodersAlignment) {
    struct Case {
        int size;
        int alignment;
        int expected;
    };
    const Case cases[] = {{1080, 16, 1072}, {1088, 16, 1088}, {321, 16, 320}, {241, 2, 240},
                          {243, 4, 244},    {8, 16, 16},      {321, 1, 321}};
    for (const Case& c : cases) {
        EXPECT_EQ(NearestMultiple(c.size, c.alignment), c.expected)
            << c.size << " by " << c.alignment;
    }
    // RealVideo 1 at yuv420p aligns to 16 by 16 with a cap of 4095 macroblocks. For 1080p,
    // 1360x768 is 85 × 48 = 4080 macroblocks, within the cap, where 1920x1088 would be 120 × 68 =
    // 8160.
    EXPECT_EQ(EncoderSizeAlignment(AV_CODEC_ID_RV10, AV_PIX_FMT_YUV420P),
              (SizeAlignment{16, 16, 4095}));
    // RealVideo 1 counts fewer than 4096 macroblocks: 1080p becomes 1360x768, 16:9 still.
    EXPECT_EQ(NearestEncoderSize(1920, 1080, {16, 16, 4095}), (PictureSize{1360, 768}));
    // 1280x720 is already aligned and is 80 × 45 = 3600 macroblocks, so it is kept.
    EXPECT_EQ(NearestEncoderSize(1280, 720, {16, 16, 4095}), (PictureSize{1280, 720}));
    // 321x241 is rounded to the nearest multiples of 16, which is 320x240.
    EXPECT_EQ(NearestEncoderSize(321, 241, {16, 16, 4095}), (PictureSize{320, 240}));
    // Sizes already on the alignment, with no macroblock cap, pass through unchanged.
    EXPECT_EQ(NearestEncoderSize(1920, 1080, {2, 2}), (PictureSize{1920, 1080}));
    // H.264 needs even sizes at 4:2:0 but takes any size at 4:4:4; MJPEG at yuvj420p is expected
    // to need no alignment.
    EXPECT_EQ(EncoderSizeAlignment(AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P), (SizeAlignment{2, 2}));
    EXPECT_EQ(EncoderSizeAlignment(AV_CODEC_ID_H264, AV_PIX_FMT_YUV444P), (SizeAlignment{1, 1}));
    EXPECT_EQ(EncoderSizeAlignment(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P), (SizeAlignment{1, 1}));
}

// When the encoder cannot take the source size, it gets the nearest size it can, with one llInfo
// line and a sample aspect ratio that keeps the source's shape. A size the user asks for is taken
// as given and logs nothing.
TEST_F(TranscoderSetupTest, SourceSizeTheEncoderCannotTakeBecomesTheNearestItCan) {
    struct Case {
        const char* name;
        const char* chosenSize; // empty: the source's
        int width;
        int height;
        bool isLogged;
    };
    // The source is 190x142; RealVideo 1 codes multiples of 16 only.
    const Case cases[] = {{"source size", "", 192, 144, true},
                          {"size chosen by the user", "200x150", 200, 150, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeLines();
        TTranscoder task;
        ASSERT_TRUE(task.add_input_file(Fixture("odd_190x142.mkv").string())) << task.last_error();
        task.parse_option("vcodec", "rv10");
        // An empty chosenSize means no "s" option, so the source size stays in force.
        if (*c.chosenSize != '\0') {
            task.parse_option("s", c.chosenSize);
        }
        ScopedTempDir folder;
        // Any positive return counts as a successful add here.
        ASSERT_GT(task.add_output_file((folder / "out.rm").string()), 0) << task.last_error();
        const AVCodecContext* codec = OutputCodec(task, 0, 0);
        // 190 lies 2 from 192 and 14 from 176, and 142 lies 2 from 144 and 14 from 128, so the
        // source size becomes 192x144.
        EXPECT_EQ(codec->width, c.width);
        EXPECT_EQ(codec->height, c.height);
        // The line is matched at llInfo by text naming the source size; the user-chosen size must
        // log nothing.
        EXPECT_EQ(LinesWith("takes no 190x142 picture", llInfo).size(), c.isLogged ? 1u : 0u);
        if (c.isLogged) {
            // Shown with the source's shape.
            EXPECT_NEAR(av_q2d(codec->sample_aspect_ratio) * c.width / c.height, 190.0 / 142.0,
                        0.01);
        }
    }
}

} // namespace
} // namespace talvoro::testing
