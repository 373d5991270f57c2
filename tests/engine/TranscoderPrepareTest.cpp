/*
 * Checks that TTranscoder::prepare_conversion either builds its conversion tables, with opened
 * decoders and encoders and a written output header, or throws TranscodeException with an exact
 * message and leaves no tables behind. Most tests open an input with add_input_file, apply options
 * with parse_option and then call add_output_file before preparing. Some tests parse options
 * before the input or after the output, and those placements are part of what they test. Captured
 * log lines from TranscoderLogTest are drained with TakeLines before preparing, so later checks
 * mostly see lines from the preparation. Two parameterized suites run the preparation over profile
 * containers made from a fixture and over shared real media files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EngineErrors.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"
#include "TranscoderTask.h"
#include "TranscoderTestSupport.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

using TranscoderPrepareTest = TranscoderLogTest;
using OptionList = std::vector<std::pair<std::string, std::string>>;

// Opens `fixture`, applies the output options and creates `outputPath`; asserts each step.
void SetUpTask(TTranscoder& task, const fs::path& input, const OptionList& options,
               const fs::path& outputPath) {
    // ASSERT in a void helper returns only from this helper, so a failed step here does not stop
    // the calling test by itself.
    ASSERT_TRUE(task.add_input_file(input.string())) << task.last_error();
    for (const auto& [name, value] : options) {
        // Options parsed between the input and the output are meant for the output file added
        // next.
        task.parse_option(name, value);
    }
    // A successful add_output_file returns 1 here, which these tests read as one output file set
    // up.
    ASSERT_EQ(task.add_output_file(outputPath.string()), 1) << task.last_error();
}

// Runs the preparation and returns the exception text, or "" on success, so tests can compare
// against "" and still see the message when preparation fails.
std::string PrepareError(TTranscoder& task) {
    try {
        task.prepare_conversion();
    } catch (const TranscodeException& error) {
        // A failed preparation must not leave conversion_streams set; this check runs on every
        // refusal path.
        EXPECT_EQ(task.conversion_streams(), nullptr) << "a failed preparation left its tables";
        return error.what();
    }
    return "";
}

// --- Every container and encoder the profiles use ---------------------------------------------

struct ProfileOutputCase {
    // Becomes the test name through the instantiation's name generator, so each label must be
    // unique and use only letters, digits and underscores.
    const char* label;
    const char* fileName;
    OptionList options;
    // Its size must equal the number of output streams, and the mapping log is expected to have
    // one line per entry plus a header.
    std::vector<AVCodecID> codecs; // of the output streams, in order
    // Program streams and raw streams write nothing before the first packet.
    bool hasHeaderBytes = true;
};

class ProfileOutputTest : public TranscoderLogTest,
                          public ::testing::WithParamInterface<ProfileOutputCase> {};

// For each output stream this checks the codec id, that encoding is needed and the encoder is
// open, and that its source has the same media type and an open decoder.
TEST_P(ProfileOutputTest, PreparesOpensCodecsAndWritesTheHeader) {
    const ProfileOutputCase& c = GetParam();
    ScopedTempDir dir;
    const fs::path output = dir / c.fileName;
    TTranscoder task;
    SetUpTask(task, Fixture("h264_aac.mp4"), c.options, output);
    // Drains the lines logged while opening, so the mapping count below sees only the
    // preparation's lines.
    TakeLines();
    // gtest evaluates the streamed message only when the assertion fails, so PrepareError runs a
    // second preparation just to show the failure text.
    ASSERT_NO_THROW(task.prepare_conversion()) << PrepareError(task);

    const ConversionStreams* streams = task.conversion_streams();
    ASSERT_NE(streams, nullptr);
    ASSERT_EQ(streams->outputs.size(), c.codecs.size());
    for (size_t i = 0; i < c.codecs.size(); ++i) {
        const OutputStream& out = streams->outputs[i];
        SCOPED_TRACE("output stream " + std::to_string(i));
        EXPECT_EQ(out.stream->codecpar->codec_id, c.codecs[i]);
        EXPECT_TRUE(out.isEncodingNeeded);
        EXPECT_TRUE(avcodec_is_open(out.encoder));
        // sourceIndex indexes the inputs table of the same ConversionStreams.
        const InputStream& source = streams->inputs[out.sourceIndex];
        EXPECT_EQ(source.stream->codecpar->codec_type, out.encoder->codec_type);
        EXPECT_TRUE(source.isDecodingNeeded);
        EXPECT_TRUE(avcodec_is_open(source.decoder));
    }
    // Rows that set hasHeaderBytes false skip the size check because their output may still be
    // empty after the header.
    if (c.hasHeaderBytes) {
        EXPECT_GT(fs::file_size(output), 0u) << "no header written";
    }
    std::vector<std::string> mapping;
    for (const LoggedLine& line : TakeLines()) {
        if (line.level == llVerbose &&
            (line.message == "Stream mapping:" || line.message.starts_with("  Stream #0."))) {
            mapping.push_back(line.message);
        }
    }
    // With two codecs, three lines are expected: "Stream mapping:" and one "  Stream #0." line per
    // output stream.
    ASSERT_EQ(mapping.size(), c.codecs.size() + 1);
    EXPECT_EQ(mapping[0], "Stream mapping:");
}

// Empty strings leave an option out so the transcoder's default applies; for example,
// Video("h263", "libopencore_amrnb", "176x144") yields three pairs and Video("mpeg4", "") yields
// only vcodec.
OptionList Video(const char* codec, const char* audioCodec, const char* size = "") {
    OptionList options;
    if (*codec != '\0') {
        options.emplace_back("vcodec", codec);
    }
    if (*audioCodec != '\0') {
        options.emplace_back("acodec", audioCodec);
    }
    if (*size != '\0') {
        options.emplace_back("s", size);
    }
    return options;
}

// Always starts with vn=1 to drop video, then acodec if given, then the extra pairs; AudioOnly("")
// gives only vn, so the container's default audio codec is used, as the wav row expects PCM_S16LE.
OptionList AudioOnly(const char* audioCodec, OptionList extra = {}) {
    OptionList options{{"vn", "1"}};
    if (*audioCodec != '\0') {
        options.emplace_back("acodec", audioCodec);
    }
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// Both the mpeg4 and libxvid rows expect this codec id on the output stream.
constexpr AVCodecID kVideoMp4 = AV_CODEC_ID_MPEG4;

// Rows with empty options test the container's own default codecs, for example mkv_defaults
// expecting H.264 and Vorbis.
const ProfileOutputCase kProfileOutputs[] = {
    {"avi_mpeg4_mp3", "out.avi", Video("mpeg4", "libmp3lame"), {kVideoMp4, AV_CODEC_ID_MP3}},
    {"avi_msmpeg4_ac3",
     "out.avi",
     Video("msmpeg4", "ac3"),
     {AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_AC3}},
    {"avi_xvid_flac", "out.avi", Video("libxvid", "flac"), {kVideoMp4, AV_CODEC_ID_FLAC}},
    {"avi_x264_aac", "out.avi", Video("libx264", "libfaac"), {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}},
    {"avi_mjpeg_mp3",
     "out.avi",
     Video("mjpeg", "libmp3lame"),
     {AV_CODEC_ID_MJPEG, AV_CODEC_ID_MP3}},
    {"mp4_mpeg4_aac", "out.mp4", Video("mpeg4", "libfaac"), {kVideoMp4, AV_CODEC_ID_AAC}},
    {"mp4_x264_mp3",
     "out.mp4",
     Video("libx264", "libmp3lame"),
     {AV_CODEC_ID_H264, AV_CODEC_ID_MP3}},
    {"mov_defaults", "out.mov", {}, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}},
    {"mov_mpeg4_aac", "out.mov", Video("mpeg4", "libfaac"), {kVideoMp4, AV_CODEC_ID_AAC}},
    {"mkv_defaults", "out.mkv", {}, {AV_CODEC_ID_H264, AV_CODEC_ID_VORBIS}},
    {"flv_flv_mp3", "out.flv", Video("flv", "libmp3lame"), {AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3}},
    {"swf_defaults", "out.swf", {}, {AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3}},
    {"rm_rv10_ac3", "out.rm", Video("rv10", "ac3"), {AV_CODEC_ID_RV10, AV_CODEC_ID_AC3}},
    {"rm_rv20_ac3", "out.rm", Video("rv20", "ac3"), {AV_CODEC_ID_RV20, AV_CODEC_ID_AC3}},
    {"mpeg1_mpg",
     "out.mpg",
     Video("mpeg1video", "mp2"),
     {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2},
     false},
    {"vob_mpeg2",
     "out.vob",
     Video("mpeg2video", "mp2"),
     {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2},
     false},
    {"wmv_wmv2_wmav2", "out.wmv", Video("wmv2", "wmav2"), {AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2}},
    {"asf_msmpeg4_wmav1",
     "out.asf",
     Video("msmpeg4", "wmav1"),
     {AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_WMAV1}},
    {"3gp_h263_amr",
     "out.3gp",
     Video("h263", "libopencore_amrnb", "176x144"),
     {AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB}},
    {"3gp_mpeg4_aac",
     "out.3gp",
     Video("mpeg4", "libfaac", "176x144"),
     {kVideoMp4, AV_CODEC_ID_AAC}},
    {"3g2_h263_amr",
     "out.3g2",
     Video("h263", "libopencore_amrnb", "176x144"),
     {AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB}},
    {"3g2_mpeg4_aac",
     "out.3g2",
     Video("mpeg4", "libfaac", "176x144"),
     {kVideoMp4, AV_CODEC_ID_AAC}},
    {"amr",
     "out.amr",
     AudioOnly("libopencore_amrnb", {{"ar", "8000"}, {"ac", "1"}}),
     {AV_CODEC_ID_AMR_NB}},
    {"m4a", "out.m4a", AudioOnly("libfaac"), {AV_CODEC_ID_AAC}},
    {"mp3", "out.mp3", AudioOnly("libmp3lame"), {AV_CODEC_ID_MP3}},
    {"wma", "out.wma", AudioOnly("wmav2"), {AV_CODEC_ID_WMAV2}},
    {"wav", "out.wav", AudioOnly(""), {AV_CODEC_ID_PCM_S16LE}},
    {"wav_u8", "out.wav", AudioOnly("pcm_u8"), {AV_CODEC_ID_PCM_U8}},
    {"ac3", "out.ac3", AudioOnly("ac3"), {AV_CODEC_ID_AC3}, false},
    {"ogg_vorbis", "out.ogg", AudioOnly("libvorbis"), {AV_CODEC_ID_VORBIS}},
    {"mp2", "out.mp2", AudioOnly(""), {AV_CODEC_ID_MP2}, false},
    {"flac", "out.flac", AudioOnly("flac"), {AV_CODEC_ID_FLAC}},
    {"rm_audio", "out.rm", AudioOnly(""), {AV_CODEC_ID_AC3}},
};

// Names each instance by its label instead of its index.
INSTANTIATE_TEST_SUITE_P(ProfileContainers, ProfileOutputTest, ::testing::ValuesIn(kProfileOutputs),
                         [](const ::testing::TestParamInfo<ProfileOutputCase>& info) {
                             return std::string(info.param.label);
                         });

// --- The checks of the preparation -----------------------------------------------------------

TEST_F(TranscoderPrepareTest, RefusedSetupsEndWithTheirMessage) {
    struct Case {
        const char* label;
        OptionList options;
        // Also applies to option values, so a path under the per-case folder can appear in both
        // the option and the message.
        std::string expected; // "%s" stands for the output folder
    };
    // Each case provokes a different refusal from the same two-stream fixture and out.mp4 output.
    const Case cases[] = {
        {"output without streams",
         {{"vn", "1"}, {"an", "1"}},
         "Output file #0 does not contain any stream"},
        {"too few maps",
         {{"map", "0:0"}},
         "Number of stream maps must match number of output streams"},
        {"map to a missing stream",
         {{"map", "0:5"}, {"map", "0:1"}},
         "Could not find input stream #0.5"},
        {"map to a missing sync stream",
         {{"map", "0:0:1:0"}, {"map", "0:1"}},
         "Could not find sync stream #1.0"},
        {"program id without such a program",
         {{"programid", "5"}},
         "Could not find input stream matching output stream #0.0 (Video)"},
        {"metadata map to a missing output",
         {{"map_meta_data", "3:0"}},
         "Invalid output file index 3 map_meta_data(3,0)"},
        {"audio copy with volume",
         {{"acodec", "copy"}, {"vol", "512"}},
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
        {"video copy with hook modules",
         {{"vcodec", "copy"}, {"vhook", TALVORO_INVERT_BAND_HOOK "|0|16"}},
         "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {"second pass without its log",
         {{"pass", "2"}, {"passlogfile", "%s/stats"}},
         "Cannot read file: Error reading log file \"%s/stats-0.log\" for pass-2 encoding"},
        {"encoder refuses the size",
         {{"vcodec", "h263"}},
         "Error while opening encoder for output stream #0.0 (Video) - maybe incorrect "
         "parameters such as bit_rate, rate, width or height. Please check error log message to "
         "find out more detail information."},
    };
    // Every case gets its own folder and task, so one refusal cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        // Replaces every "%s" with the folder path, searching again from the start after each
        // replacement; "%s/stats" becomes the folder path followed by "/stats".
        const auto fill = [&dir](std::string text) {
            for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s")) {
                text.replace(at, 2, dir.path().string());
            }
            return text;
        };
        OptionList options;
        // The second-pass case needs this so passlogfile points into the folder; the expected
        // message then names that path with the "-0.log" suffix.
        for (const auto& [name, value] : c.options) {
            options.emplace_back(name, fill(value));
        }
        TTranscoder task;
        SetUpTask(task, Fixture("h264_aac.mp4"), options, dir / "out.mp4");
        TakeLines();
        EXPECT_EQ(PrepareError(task), fill(c.expected));
    }
}

// An h263 encoder given 320x240 refuses to open, and the exception text must also be logged
// exactly once at error level.
TEST_F(TranscoderPrepareTest, EncoderFailuresAreLoggedAsErrors) {
    ScopedTempDir dir;
    TTranscoder task;
    SetUpTask(task, Fixture("video_only.mp4"), {{"vcodec", "h263"}, {"s", "320x240"}},
              dir / "out.avi");
    TakeLines();
    const std::string error = PrepareError(task);
    EXPECT_TRUE(error.starts_with("Error while opening encoder for output stream #0.0 (Video)"));
    EXPECT_EQ(LinesWith("Error while opening encoder", llError), std::vector<std::string>{error});
}

TEST_F(TranscoderPrepareTest, MissingEncoderAndUnknownPixelFormatAreReported) {
    {
        ScopedTempDir dir;
        TTranscoder task;
        SetUpTask(task, Fixture("video_only.mp4"), {}, dir / "out.avi");
        // The output stream's setup is edited after SetUpTask and before preparing, so preparation
        // is the first step to see the changes.
        OutputStreamSetup& stream = task.output_file(0).streams[0];
        stream.encoder = nullptr;
        // With no encoder and a codec id that has only a decoder, the lookup fails and the message
        // shows the numeric codec id.
        stream.codec->codec_id = AV_CODEC_ID_VP6; // decodable only
        TakeLines();
        const std::string expected = "Encoder (codec id " +
                                     std::to_string(static_cast<int>(AV_CODEC_ID_VP6)) +
                                     ") not found for output stream #0.0 (Video)";
        EXPECT_EQ(PrepareError(task), expected);
        EXPECT_EQ(LinesWith("not found for output stream", llError),
                  std::vector<std::string>{expected});
    }
    {
        ScopedTempDir dir;
        TTranscoder task;
        SetUpTask(task, Fixture("video_only.mp4"), {}, dir / "out.avi");
        // Unsetting the pixel format on an otherwise valid video output is refused before any
        // encoder is opened.
        task.output_file(0).streams[0].codec->pix_fmt = AV_PIX_FMT_NONE;
        EXPECT_EQ(PrepareError(task), "Video pixel format is unknown, stream cannot be encoded");
    }
}

TEST_F(TranscoderPrepareTest, MapsOfAnotherMediaTypeAreRefused) {
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    const AVFormatContext* ic = task.input_file(0).context.get();
    // Stream order in the fixture is not assumed; with two streams, the audio index is whichever
    // of 0 and 1 is not video.
    const int videoIndex = ic->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    const int audioIndex = 1 - videoIndex;
    // The output has video first: mapping the audio input there is a mismatch.
    task.parse_option("map", "0:" + std::to_string(audioIndex));
    task.parse_option("map", "0:" + std::to_string(videoIndex));
    ASSERT_EQ(task.add_output_file((dir / "out.mkv").string()), 1);
    // The first mismatch found names the input stream, its type, the output stream and the type it
    // expects.
    EXPECT_EQ(PrepareError(task), "Codec type mismatch for mapping #0." +
                                      std::to_string(audioIndex) + " (Audio) -> #0.0 (Video)");
}

// A four-part map of the form file:stream:syncfile:syncstream sets a source and a separate sync
// source for one output stream.
TEST_F(TranscoderPrepareTest, MapsChooseSourcesAndSyncStreams) {
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("h264_aac.mp4").string()));
    const AVFormatContext* ic = task.input_file(0).context.get();
    const int videoIndex = ic->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
    const int audioIndex = 1 - videoIndex;
    // Video synced to the audio stream.
    task.parse_option("map",
                      "0:" + std::to_string(videoIndex) + ":0:" + std::to_string(audioIndex));
    task.parse_option("map", "0:" + std::to_string(audioIndex));
    ASSERT_EQ(task.add_output_file((dir / "out.mkv").string()), 1);
    TakeLines();
    ASSERT_EQ(PrepareError(task), "");
    const ConversionStreams* streams = task.conversion_streams();
    EXPECT_EQ(streams->outputs[0].sourceIndex, static_cast<size_t>(videoIndex));
    EXPECT_EQ(streams->outputs[0].syncSourceIndex, static_cast<size_t>(audioIndex));
    // The mapping log appends the sync stream in brackets only to the output that has one.
    EXPECT_EQ(LinesWith("  Stream #0.", llVerbose),
              (std::vector<std::string>{
                  "  Stream #0." + std::to_string(videoIndex) + " -> #0.0 (Video) [sync #0." +
                      std::to_string(audioIndex) + " (Audio)]",
                  "  Stream #0." + std::to_string(audioIndex) + " -> #0.1 (Audio)"}));
}

TEST_F(TranscoderPrepareTest, TwoOutputsOfOneTypeShareTheOnlyInput) {
    ScopedTempDir dir;
    TTranscoder task;
    // vn leaves the output with only the audio stream, and the acodec and newaudio options parsed
    // after add_output_file add a second audio stream to it.
    SetUpTask(task, Fixture("h264_aac.mp4"), {{"vn", "1"}}, dir / "out.mkv");
    task.parse_option("acodec", "libmp3lame");
    task.parse_option("newaudio", "");
    ASSERT_EQ(PrepareError(task), "");
    const ConversionStreams* streams = task.conversion_streams();
    ASSERT_EQ(streams->outputs.size(), 2u);
    // With one audio input, both audio outputs must take the same source.
    EXPECT_EQ(streams->outputs[0].sourceIndex, streams->outputs[1].sourceIndex);
    EXPECT_EQ(streams->outputs[1].stream->codecpar->codec_id, AV_CODEC_ID_MP3);
}

// With copy for both streams, neither side opens a codec, yet codec id and extradata size come
// from the source, and the header is still written.
TEST_F(TranscoderPrepareTest, StreamCopyTakesTheSourceParametersWithoutCodecs) {
    ScopedTempDir dir;
    const fs::path output = dir / "out.mkv";
    TTranscoder task;
    SetUpTask(task, Fixture("h264_aac.mp4"), {{"vcodec", "copy"}, {"acodec", "copy"}}, output);
    ASSERT_EQ(PrepareError(task), "");
    const ConversionStreams* streams = task.conversion_streams();
    ASSERT_EQ(streams->outputs.size(), 2u);
    for (const OutputStream& out : streams->outputs) {
        const InputStream& source = streams->inputs[out.sourceIndex];
        EXPECT_FALSE(out.isEncodingNeeded);
        EXPECT_FALSE(source.isDecodingNeeded);
        EXPECT_FALSE(avcodec_is_open(source.decoder));
        EXPECT_EQ(out.stream->codecpar->codec_id, source.stream->codecpar->codec_id);
        EXPECT_EQ(out.stream->codecpar->extradata_size, source.stream->codecpar->extradata_size);
    }
    EXPECT_GT(fs::file_size(output), 0u);
}

// Cropping, scaling, audio rate change and a first pass together make preparation allocate a
// scaler, a temporary picture, an audio FIFO and a pass log.
TEST_F(TranscoderPrepareTest, EncodingSetUpPreparesScalerFifoAndPassLog) {
    ScopedTempDir dir;
    TTranscoder task;
    SetUpTask(task, Fixture("h264_aac.mp4"),
              {{"vcodec", "mpeg4"},
               {"s", "160x120"},
               {"croptop", "8"},
               {"acodec", "mp2"},
               {"ar", "48000"},
               {"pass", "1"},
               {"passlogfile", (dir / "twopass").string()}},
              dir / "out.avi");
    ASSERT_EQ(PrepareError(task), "");
    const ConversionStreams* streams = task.conversion_streams();
    const OutputStream& video = streams->outputs[0];
    EXPECT_TRUE(video.isVideoResample);
    EXPECT_TRUE(video.isVideoCrop);
    EXPECT_EQ(video.crop.top, 8);
    EXPECT_EQ(video.resampleHeight, 232);
    EXPECT_NE(video.scaler, nullptr);
    ASSERT_NE(video.temporaryPicture, nullptr);
    // The temporary picture has the 160-pixel width from the s option, not the source width.
    EXPECT_EQ(video.temporaryPicture->width, 160);
    EXPECT_NE(video.passLogFile, nullptr);
    // The pass log for output stream 0 is created at the passlogfile prefix plus "-0.log".
    EXPECT_TRUE(fs::exists(dir / "twopass-0.log"));
    const OutputStream& audio = streams->outputs[1];
    EXPECT_TRUE(audio.isAudioResample) << "44100 Hz into 48000 Hz";
    EXPECT_NE(audio.audioFifo, nullptr);
    // Only the video output gets a pass log, even though pass 1 was given for the whole output.
    EXPECT_EQ(audio.passLogFile, nullptr) << "audio has no pass flags";
}

// An rtp output has no file, and preparation logs its session description once at info level, with
// the port taken from the URL.
TEST_F(TranscoderPrepareTest, RtpOutputsLogTheirSessionDescription) {
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(Fixture("video_only.mp4").string()));
    task.parse_option("f", "rtp");
    task.parse_option("vcodec", "mpeg4");
    ASSERT_EQ(task.add_output_file("rtp://127.0.0.1:47000"), 1) << task.last_error();
    TakeLines();
    ASSERT_EQ(PrepareError(task), "");
    const std::vector<std::string> sdp = LinesWith("SDP:\r\n", llInfo);
    ASSERT_EQ(sdp.size(), 1u);
    EXPECT_NE(sdp[0].find("m=video 47000 RTP/AVP"), std::string::npos) << sdp[0];
}

// A copy of `source` with two chapters of 1.5 s ("One", "Two"), remuxed by the libraries.
void MakeChapteredCopy(const fs::path& source, const fs::path& target) {
    AVFormatContext* rawInput = nullptr;
    // The input is opened and probed so that every stream has parameters to copy into the Matroska
    // output.
    ASSERT_GE(avformat_open_input(&rawInput, source.c_str(), nullptr, nullptr), 0);
    InputFormatPtr input(rawInput);
    ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    AVFormatContext* rawOutput = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&rawOutput, nullptr, "matroska", target.c_str()), 0);
    OutputFormatPtr output(rawOutput);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(output.get(), nullptr);
        ASSERT_NE(stream, nullptr);
        ASSERT_GE(avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar), 0);
        // Clearing the tag lets the Matroska muxer choose its own tag, because a tag taken from
        // the source container can be refused when the header is written.
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
    }
    for (int i = 0; i < 2; ++i) {
        // Chapter 0 spans 0 to 1500 ms and chapter 1 spans 1500 to 3000 ms in a 1/1000 time base.
        auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        ASSERT_NE(chapter, nullptr);
        chapter->id = i + 1;
        chapter->time_base = AVRational{1, 1000};
        chapter->start = i * 1500;
        chapter->end = (i + 1) * 1500;
        av_dict_set(&chapter->metadata, "title", i == 0 ? "One" : "Two", 0);
        // The array grows by one entry per chapter, and nb_chapters is raised only after the new
        // pointer is stored.
        output->chapters = static_cast<AVChapter**>(
            av_realloc_array(output->chapters, output->nb_chapters + 1, sizeof(AVChapter*)));
        ASSERT_NE(output->chapters, nullptr);
        output->chapters[output->nb_chapters++] = chapter;
    }
    // Copies the global metadata so the source title reaches the final output checked at the end
    // of the chapters test.
    av_dict_copy(&output->metadata, input->metadata, 0);
    ASSERT_GE(avio_open(&output->pb, target.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output.get(), nullptr), 0);
    PacketPtr packet = MakePacket();
    // Reads until end of file or error; the packet is reused because av_interleaved_write_frame
    // takes its data and leaves it blank.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* from = input->streams[packet->stream_index];
        av_packet_rescale_ts(packet.get(), from->time_base,
                             output->streams[packet->stream_index]->time_base);
        // Byte positions from the source file mean nothing in the new file, so they are cleared.
        packet->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(output.get(), packet.get()), 0);
    }
    ASSERT_GE(av_write_trailer(output.get()), 0);
}

TEST_F(TranscoderPrepareTest, ChaptersAndMetadataMapsAreCopied) {
    ScopedTempDir dir;
    const fs::path withChapters = dir / "chapters.mkv";
    MakeChapteredCopy(Fixture("h264_aac.mp4"), withChapters);
    TTranscoder task;
    // ss and map_meta_data are parsed before the input file, so the seek applies to that input and
    // metadata is taken from input 0.
    task.parse_option("ss", "1");
    task.parse_option("map_meta_data", "0:0");
    SetUpTask(task, withChapters, {{"acodec", "copy"}, {"vcodec", "copy"}}, dir / "out.mkv");
    ASSERT_EQ(PrepareError(task), "");
    const AVFormatContext* oc = task.output_file(0).context.get();
    ASSERT_EQ(oc->nb_chapters, 2u);
    // Seeking 1 s (to the key frame at or before it) shifts the chapters toward 0.
    const int64_t shiftMs = av_rescale_q(-task.input_file(0).timestampOffsetUs, AV_TIME_BASE_Q,
                                         oc->chapters[0]->time_base);
    // With that example, chapter 0 would start at -1000 and is clamped to 0.
    EXPECT_EQ(oc->chapters[0]->start, std::max<int64_t>(0, -shiftMs));
    // With the same example, chapter 1 would start at 1500 - 1000 = 500.
    EXPECT_EQ(oc->chapters[1]->start,
              av_rescale_q(1500, AVRational{1, 1000}, oc->chapters[1]->time_base) - shiftMs);
    EXPECT_STREQ(av_dict_get(oc->chapters[1]->metadata, "title", nullptr, 0)->value, "Two");
    // The global title reaches the output only through the metadata map from input 0.
    EXPECT_STREQ(av_dict_get(oc->metadata, "title", nullptr, 0)->value, "Talvoro test pattern");
}

} // namespace
} // namespace talvoro::testing

namespace talvoro::testing {
namespace {

// --- Real files ---------------------------------------------------------------------------------

struct RealFileCase {
    const char* fileName;
    const char* outputName;
    // These are the media types that default stream selection must produce, in order, before
    // preparing.
    std::vector<AVMediaType> streams; // of the output, in order
};

class RealFilePrepareTest : public TranscoderLogTest,
                            public ::testing::WithParamInterface<RealFileCase> {};

// Uses the default stream selection and codecs for each file, then requires every output encoder
// to be open, so no row may use stream copy.
TEST_P(RealFilePrepareTest, OpensAndPrepares) {
    const RealFileCase& c = GetParam();
    const fs::path input = SharedMedia(c.fileName);
    // Guards the test on the shared media file being present at the resolved path.
    TALVORO_REQUIRE_SHARED_MEDIA(input);
    ScopedTempDir dir;
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(input.string())) << task.last_error();
    ASSERT_EQ(task.add_output_file((dir / c.outputName).string()), 1) << task.last_error();
    // This checks the automatic stream choice before preparation can change anything.
    EXPECT_EQ(OutputStreamTypes(task, 0), c.streams);
    ASSERT_EQ(PrepareError(task), "");
    for (const OutputStream& out : task.conversion_streams()->outputs) {
        EXPECT_TRUE(avcodec_is_open(out.encoder));
    }
}

const RealFileCase kRealFiles[] = {
    // Text subtitles go into Matroska's own subtitle format; the first of two audio tracks.
    {"matroska-test-w1-test5-short.mkv",
     "out.mkv",
     {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
    // Picture subtitles cannot become Matroska's text subtitles: left out.
    {"Sony_ILCE-7M3_A7M3.mts", "out.mkv", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
    {"multiTrack.3gp", "out.mp4", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
    {"elephant.asf", "out.avi", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
    {"测试视频.mp4", "输出.mkv", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
    {"41_-_6_channels_5.1.flac", "out.mp3", {AVMEDIA_TYPE_AUDIO}},
};

INSTANTIATE_TEST_SUITE_P(SharedMedia, RealFilePrepareTest, ::testing::ValuesIn(kRealFiles),
                         [](const ::testing::TestParamInfo<RealFileCase>& info) {
                             // Test names use the row index because several file names contain
                             // characters that gtest test names cannot hold.
                             return "file" + std::to_string(info.index);
                         });

TEST_F(TranscoderPrepareTest, DifferingCodecFrameRateIsReported) {
    const fs::path input = SharedMedia("multiTrack.3gp");
    TALVORO_REQUIRE_SHARED_MEDIA(input);
    TTranscoder task;
    ASSERT_TRUE(task.add_input_file(input.string())) << task.last_error();
    // This message is logged while the input is opened, so it is checked right after
    // add_input_file without preparing.
    EXPECT_EQ(LinesWith("Seems stream", llInfo),
              std::vector<std::string>{"Seems stream 1 codec frame rate differs from container "
                                       "frame rate: 1000.00 (1000/1) -> 15.00 (15/1)"});
}

} // namespace
} // namespace talvoro::testing
