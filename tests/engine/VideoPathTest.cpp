// The video output path: conversions of generated fixtures through every encoder the profiles
// use, scaling and crop, frame-rate conversion, the filter graph, deinterlacing, size changes in
// the middle of a stream, two passes and the statistics file. Outputs are read back and decoded
// with the libraries; picture content is compared where a lossless encoder makes that exact.
#include "DecodeFile.h"
#include "LogCapture.h"
#include "LogRouter.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"
#include "Transcoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

using OptionList = std::vector<std::pair<std::string, std::string>>;

// One decoded picture's luma plane, row by row without padding.
struct LumaPlane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What a video file turned out to hold, read back and decoded with the libraries.
struct VideoReadBack {
    bool isOpened = false;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;
    int width = 0;
    int height = 0;
    int64_t frameCount = 0;
    int decodeErrors = 0;
    // From the pictures' timestamps: first to last plus one frame, and the rate between them.
    double durationSeconds = 0.0;
    double framesPerSecond = 0.0;
    std::vector<std::pair<int, int>> frameSizes; // each distinct size, in order of appearance
    std::vector<LumaPlane> keptPlanes;           // of the frame indices asked for
};

VideoReadBack ReadVideo(const fs::path& path, const std::vector<int64_t>& keepFrames = {}) {
    VideoReadBack result;
    int index = -1;
    AVRational timeBase{0, 1};
    int64_t firstPts = std::numeric_limits<int64_t>::max();
    int64_t lastPts = std::numeric_limits<int64_t>::min();
    testing::DecodeFileVisitor visitor;
    visitor.onStreams = [&](const AVFormatContext& context) {
        index = av_find_best_stream(const_cast<AVFormatContext*>(&context), AVMEDIA_TYPE_VIDEO, -1,
                                    -1, nullptr, 0);
        if (index < 0) {
            return;
        }
        const AVStream* stream = context.streams[index];
        result.codecId = stream->codecpar->codec_id;
        result.codecTag = stream->codecpar->codec_tag;
        result.width = stream->codecpar->width;
        result.height = stream->codecpar->height;
        timeBase = stream->time_base;
    };
    visitor.isWanted = [&](const AVStream& stream) { return stream.index == index; };
    visitor.onFrame = [&](const AVStream&, AVFrame& frame) {
        const std::pair<int, int> size{frame.width, frame.height};
        if (result.frameSizes.empty() || result.frameSizes.back() != size) {
            result.frameSizes.push_back(size);
        }
        if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
            firstPts = std::min(firstPts, frame.best_effort_timestamp);
            lastPts = std::max(lastPts, frame.best_effort_timestamp);
        }
        if (std::find(keepFrames.begin(), keepFrames.end(), result.frameCount) !=
            keepFrames.end()) {
            LumaPlane plane{frame.width, frame.height, {}};
            for (int y = 0; y < frame.height; ++y) {
                const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
                plane.pixels.insert(plane.pixels.end(), row, row + frame.width);
            }
            result.keptPlanes.push_back(std::move(plane));
        }
        ++result.frameCount;
        return true;
    };
    const testing::DecodeFileResult decoded = testing::DecodeFile(path, visitor);
    result.isOpened = decoded.isOpened && index >= 0;
    if (!result.isOpened) {
        return result;
    }
    result.decodeErrors = decoded.decodeErrors[static_cast<size_t>(index)];

    if (result.frameCount > 1 && lastPts > firstPts) {
        const double spanSeconds = static_cast<double>(lastPts - firstPts) * av_q2d(timeBase);
        result.framesPerSecond = static_cast<double>(result.frameCount - 1) / spanSeconds;
        result.durationSeconds = spanSeconds + 1.0 / result.framesPerSecond;
    }
    return result;
}

// Runs one conversion on the calling thread: input options, the input, output options, the
// output. Returns how the task ended.
TTerminateInfo Convert(TCustomTranscoder& transcoder, const fs::path& input,
                       const OptionList& outputOptions, const fs::path& output,
                       const OptionList& inputOptions = {}) {
    for (const auto& [name, value] : inputOptions) {
        transcoder.parse_option(name, value);
    }
    if (!transcoder.add_input_file(input.string())) {
        ADD_FAILURE() << "cannot open " << input << ": " << transcoder.last_error();
        return {};
    }
    for (const auto& [name, value] : outputOptions) {
        transcoder.parse_option(name, value);
    }
    if (transcoder.add_output_file(output.string()) < 0) {
        ADD_FAILURE() << "cannot create " << output << ": " << transcoder.last_error();
        return {};
    }
    transcoder.start_conversion(false);
    return transcoder.terminate_info();
}

TTerminateInfo Convert(const fs::path& input, const OptionList& outputOptions,
                       const fs::path& output, const OptionList& inputOptions = {}) {
    TCustomTranscoder transcoder;
    return Convert(transcoder, input, outputOptions, output, inputOptions);
}

void ExpectFinished(const TTerminateInfo& info) {
    EXPECT_TRUE(info.Finished);
    EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
}

uint32_t Tag(const char text[5]) {
    return MKTAG(text[0], text[1], text[2], text[3]);
}

// --- Every encoder of the profiles -------------------------------------------------------------

struct EncoderCase {
    const char* name; // test name
    const char* encoder;
    const char* extension;
    AVCodecID codecId;
    const char* tag; // expected FourCC, "" to leave unchecked
    OptionList extraOptions;
};

class VideoEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(VideoEncoderTest, ConvertsTwoSecondsAtTheSourceRate) {
    const EncoderCase& row = GetParam();
    ScopedTempDir temp;
    const fs::path output = temp / (std::string("out.") + row.extension);
    OptionList options = {{"an", "1"}, {"t", "2"}, {"s", "176x144"}, {"vcodec", row.encoder}};
    options.insert(options.end(), row.extraOptions.begin(), row.extraOptions.end());

    ExpectFinished(Convert(Fixture("h264_aac.mp4"), options, output));

    const VideoReadBack back = ReadVideo(output);
    ASSERT_TRUE(back.isOpened) << output;
    EXPECT_EQ(back.codecId, row.codecId);
    if (*row.tag != '\0') {
        EXPECT_EQ(back.codecTag, Tag(row.tag));
    }
    EXPECT_EQ(back.width, 176);
    EXPECT_EQ(back.height, 144);
    EXPECT_EQ(back.decodeErrors, 0);
    EXPECT_NEAR(static_cast<double>(back.frameCount), 50.0, 1.0);
    EXPECT_NEAR(back.framesPerSecond, 25.0, 0.5);
    EXPECT_NEAR(back.durationSeconds, 2.0, 1.0 / 25 + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, VideoEncoderTest,
    ::testing::Values(
        EncoderCase{"mpeg4_xvid", "mpeg4", "avi", AV_CODEC_ID_MPEG4, "XVID", {{"vtag", "XVID"}}},
        EncoderCase{"mpeg4_dx50", "mpeg4", "avi", AV_CODEC_ID_MPEG4, "DX50", {{"vtag", "DX50"}}},
        EncoderCase{"msmpeg4", "msmpeg4", "avi", AV_CODEC_ID_MSMPEG4V3, "", {}},
        EncoderCase{"libxvid", "libxvid", "avi", AV_CODEC_ID_MPEG4, "", {}},
        EncoderCase{"libx264", "libx264", "mp4", AV_CODEC_ID_H264, "", {}},
        EncoderCase{"h263", "h263", "3gp", AV_CODEC_ID_H263, "", {}},
        EncoderCase{"mjpeg", "mjpeg", "avi", AV_CODEC_ID_MJPEG, "", {}},
        EncoderCase{"rv10", "rv10", "rm", AV_CODEC_ID_RV10, "", {}},
        EncoderCase{"rv20", "rv20", "rm", AV_CODEC_ID_RV20, "", {}},
        EncoderCase{"wmv2", "wmv2", "wmv", AV_CODEC_ID_WMV2, "", {}},
        EncoderCase{"mpeg1video", "mpeg1video", "mpg", AV_CODEC_ID_MPEG1VIDEO, "", {}},
        EncoderCase{"mpeg2video", "mpeg2video", "vob", AV_CODEC_ID_MPEG2VIDEO, "", {}},
        EncoderCase{"flv", "flv", "flv", AV_CODEC_ID_FLV1, "", {}}),
    [](const ::testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

// --- Frame-rate conversion ---------------------------------------------------------------------

struct RateCase {
    const char* name;
    const char* fixture;
    const char* rate;
    const char* extension;
    // Output pictures up to the tick of the last input picture; the sync keeps the output up to
    // 1.5 ticks behind the input clock, so one frame either way.
    double expectedFrames;
    double outputFramesPerSecond; // as read back
    int64_t inputPictures;        // decoded before "t" ends the input
    bool expectsDuplicates;
    bool expectsDrops;
    const char* syncMethod = "-1"; // "vsync"
};

class FrameRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateTest, DuplicatesOrDropsToTheEncoderRate) {
    const RateCase& row = GetParam();
    ScopedTempDir temp;
    const fs::path output = temp / (std::string("out.") + row.extension);
    TCustomTranscoder transcoder;
    ExpectFinished(Convert(
        transcoder, Fixture(row.fixture),
        {{"an", "1"}, {"t", "2"}, {"vcodec", "mpeg4"}, {"r", row.rate}, {"vsync", row.syncMethod}},
        output));

    const VideoReadBack back = ReadVideo(output);
    ASSERT_TRUE(back.isOpened);
    EXPECT_NEAR(static_cast<double>(back.frameCount), row.expectedFrames, 1.0);
    // Timestamps in milliseconds (Matroska) move a picture by up to half a tick.
    EXPECT_NEAR(back.framesPerSecond, row.outputFramesPerSecond, 0.02 * row.outputFramesPerSecond);
    EXPECT_NEAR(back.durationSeconds, row.expectedFrames / row.outputFramesPerSecond,
                1.0 / row.outputFramesPerSecond + 1e-6);
    const auto& statistics = transcoder.run_statistics();
    EXPECT_EQ(statistics.duplicatedFrames > 0, row.expectsDuplicates);
    EXPECT_EQ(statistics.droppedFrames > 0, row.expectsDrops);
    // Every input picture is written once, plus its duplicates, minus the dropped ones.
    EXPECT_EQ(back.frameCount,
              row.inputPictures + statistics.duplicatedFrames - statistics.droppedFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, FrameRateTest,
    ::testing::Values(
        // 25 fps, 2 s: the last picture at 1.96 s.
        RateCase{"pal_to_15", "h264_aac.mp4", "15", "avi", 30, 15, 50, false, true},
        // 30000/1001 fps, 2 s: the last picture at 1.969 s.
        RateCase{"ntsc_to_pal", "ntsc_29.97.mp4", "25", "avi", 50, 25, 60, false, true},
        // 15 fps, 2 s (30 pictures): the last picture at 1.933 s, tick 48.3.
        RateCase{"up_15_to_25", "video_only.mp4", "25", "avi", 49, 25, 30, true, false},
        // Matroska keeps variable rates: the automatic method never duplicates there.
        RateCase{"up_variable_rate", "video_only.mp4", "25", "mkv", 30, 15, 30, false, false},
        // Method 1 asks for a constant rate there too; method 0 passes the timestamps on.
        RateCase{"up_constant_rate_forced", "video_only.mp4", "25", "mkv", 49, 25, 30, true, false,
                 "1"},
        RateCase{"passthrough", "video_only.mp4", "25", "avi", 30, 15, 30, false, false, "0"},
        // Passed on to a coarser time base, two pictures may fall on one tick: one goes.
        RateCase{"passthrough_coarser", "h264_aac.mp4", "15", "avi", 30, 15, 50, false, true, "0"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(VideoPathTest, FrameLimitEndsTheOutputEvenWhileDuplicating) {
    ScopedTempDir temp;
    const fs::path output = temp / "out.avi";
    ExpectFinished(Convert(Fixture("video_only.mp4"),
                           {{"vcodec", "mpeg4"}, {"r", "50"}, {"vframes", "7"}}, output));
    EXPECT_EQ(ReadVideo(output).frameCount, 7);
}

// --- Picture content: filter chain, crop ---------------------------------------------------------

// Luma planes of the source fixture's frames, decoded as the transcoder decodes them.
LumaPlane SourcePlane(const std::string& fixture, int64_t frameIndex) {
    VideoReadBack source = ReadVideo(Fixture(fixture), {frameIndex});
    if (source.keptPlanes.empty()) {
        ADD_FAILURE() << "no frame " << frameIndex << " in " << fixture;
        return {};
    }
    return std::move(source.keptPlanes.front());
}

// Mean absolute difference between `plane` and `expected(x, y)` over the whole picture.
template <typename Expected> double MeanDifference(const LumaPlane& plane, Expected expected) {
    double sum = 0;
    for (int y = 0; y < plane.height; ++y) {
        for (int x = 0; x < plane.width; ++x) {
            sum += std::abs(plane.At(x, y) - expected(x, y));
        }
    }
    return sum / (static_cast<double>(plane.width) * plane.height);
}

TEST(VideoPathTest, FilterChainFlipsAndNegatesThePicture) {
    ScopedTempDir temp;
    const fs::path output = temp / "out.mkv";
    // Lossless, so every difference comes from the filters.
    ExpectFinished(Convert(
        Fixture("h264_aac.mp4"),
        {{"an", "1"}, {"t", "1"}, {"vcodec", "ffv1"}, {"vf", "hflip,vflip,negate"}}, output));
    constexpr int64_t kFrame = 12;
    const VideoReadBack back = ReadVideo(output, {kFrame});
    ASSERT_EQ(back.keptPlanes.size(), 1u);
    const LumaPlane& filtered = back.keptPlanes.front();
    const LumaPlane source = SourcePlane("h264_aac.mp4", kFrame);
    ASSERT_EQ(filtered.width, source.width);
    ASSERT_EQ(filtered.height, source.height);
    const int w = source.width;
    const int h = source.height;

    const auto negated = [](int value) { return 255 - value; };
    EXPECT_LT(MeanDifference(
                  filtered, [&](int x, int y) { return negated(source.At(w - 1 - x, h - 1 - y)); }),
              1.0);
    // Neither the mirror alone nor the negation alone explains the picture.
    EXPECT_GT(
        MeanDifference(filtered, [&](int x, int y) { return source.At(w - 1 - x, h - 1 - y); }),
        20.0);
    EXPECT_GT(MeanDifference(filtered, [&](int x, int y) { return negated(source.At(x, y)); }),
              20.0);
}

struct CropCase {
    const char* name;
    OptionList options; // after the crop options
    int width;
    int height;
    bool isExact; // no scaling: the output is the source's cut-out pixel for pixel
};

class CropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropTest, CutsTheConfiguredBands) {
    const CropCase& row = GetParam();
    ScopedTempDir temp;
    const fs::path output = temp / "out.mkv";
    OptionList options = {{"an", "1"},       {"t", "1"},         {"vcodec", "ffv1"},
                          {"croptop", "32"}, {"cropleft", "64"}, {"cropbottom", "16"},
                          {"cropright", "8"}};
    options.insert(options.end(), row.options.begin(), row.options.end());
    ExpectFinished(Convert(Fixture("h264_aac.mp4"), options, output));

    constexpr int64_t kFrame = 5;
    const VideoReadBack back = ReadVideo(output, {kFrame});
    ASSERT_TRUE(back.isOpened);
    EXPECT_EQ(back.width, row.width);
    EXPECT_EQ(back.height, row.height);
    EXPECT_NEAR(static_cast<double>(back.frameCount), 25.0, 1.0);
    if (row.isExact) {
        ASSERT_EQ(back.keptPlanes.size(), 1u);
        const LumaPlane source = SourcePlane("h264_aac.mp4", kFrame);
        EXPECT_EQ(MeanDifference(back.keptPlanes.front(),
                                 [&](int x, int y) { return source.At(x + 64, y + 32); }),
                  0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bands, CropTest,
    ::testing::Values(
        CropCase{"cut_only", {}, 248, 192, true},
        CropCase{"cut_and_scale", {{"s", "128x96"}}, 128, 96, false},
        CropCase{"cut_in_filter_graph", {{"vf", "null"}}, 248, 192, true},
        CropCase{
            "cut_and_scale_in_filter_graph", {{"s", "128x96"}, {"vf", "hflip"}}, 128, 96, false}),
    [](const ::testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

// An encoder with B-frames gives its packets late and out of order: every picture still arrives,
// in display order, as the same encoder makes it without B-frames.
TEST(VideoPathTest, BFrameEncoderGivesEveryPictureInOrder) {
    ScopedTempDir temp;
    const OptionList common = {
        {"an", "1"}, {"t", "1"}, {"vcodec", "mpeg4"}, {"s", "176x144"}, {"qscale", "2"}};
    OptionList withBFrames = common;
    withBFrames.emplace_back("bf", "2");
    ExpectFinished(Convert(Fixture("h264_aac.mp4"), common, temp / "plain.avi"));
    ExpectFinished(Convert(Fixture("h264_aac.mp4"), withBFrames, temp / "bframes.avi"));

    const std::vector<int64_t> frames = {4, 5, 6, 7, 8, 9, 10};
    const VideoReadBack plain = ReadVideo(temp / "plain.avi", frames);
    const VideoReadBack delayed = ReadVideo(temp / "bframes.avi", frames);
    ASSERT_EQ(plain.keptPlanes.size(), frames.size());
    ASSERT_EQ(delayed.keptPlanes.size(), frames.size());
    EXPECT_EQ(delayed.frameCount, plain.frameCount);
    for (size_t i = 0; i < frames.size(); ++i) {
        const LumaPlane& expected = plain.keptPlanes[i];
        EXPECT_LT(
            MeanDifference(delayed.keptPlanes[i], [&](int x, int y) { return expected.At(x, y); }),
            2.0)
            << "frame " << frames[i];
    }
}

TEST(VideoPathTest, AnUnknownFilterFailsTheRunWithTheFilterMessage) {
    ScopedTempDir temp;
    const TTerminateInfo info = Convert(
        Fixture("video_only.mp4"), {{"vcodec", "mpeg4"}, {"vf", "nosuchfilter"}}, temp / "out.avi");
    EXPECT_FALSE(info.Finished);
    EXPECT_TRUE(info.Exception);
    EXPECT_EQ(info.ExceptionMsg.rfind("Error opening filters", 0), 0u) << info.ExceptionMsg;
}

// --- Deinterlacing and the hooks' call point -----------------------------------------------------

// A picture whose even rows are dark and odd rows bright: the comb of two fields apart in time.
FramePtr MakeCombPicture(int width, int height) {
    FramePtr frame = MakeFrame();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : height / 2;
        const int columns = plane == 0 ? width : width / 2;
        for (int y = 0; y < rows; ++y) {
            const uint8_t value = plane != 0 ? 128 : (y % 2 == 0 ? 40 : 200);
            std::fill_n(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane],
                        columns, value);
        }
    }
    frame->interlaced_frame = 1;
    return frame;
}

// Mean luma step between neighbouring rows: large for a comb, small once deinterlaced.
double MeanRowStep(const AVFrame* frame) {
    double sum = 0;
    for (int y = 1; y < frame->height - 1; ++y) {
        sum += std::abs(frame->data[0][y * frame->linesize[0] + frame->width / 2] -
                        frame->data[0][(y - 1) * frame->linesize[0] + frame->width / 2]);
    }
    return sum / (frame->height - 2);
}

// Records what the frame hooks are given, and marks the picture as a hook module would.
class HookedTranscoder : public TCustomTranscoder {
public:
    AVFrame* hookedPicture = nullptr;
    double hookedRowStep = 0.0;

protected:
    bool has_custom_hook() const override { return true; }
    void run_frame_hooks(AVFrame* picture, int64_t, uint32_t) override {
        hookedPicture = picture;
        hookedRowStep = MeanRowStep(picture);
        picture->data[0][0] = 7;
    }
};

TEST(VideoPathTest, DeinterlacingSmoothsAPrivateCopyThatTheHookSees) {
    HookedTranscoder transcoder;
    transcoder.parse_option("deinterlace", "1");
    InputStream source;
    FramePtr decoded = MakeCombPicture(64, 48);
    ASSERT_NE(decoded, nullptr);
    const double combStep = MeanRowStep(decoded.get());

    AVFrame* prepared = transcoder.prepare_video_picture(source, decoded.get());

    ASSERT_NE(prepared, decoded.get());
    EXPECT_EQ(prepared, transcoder.hookedPicture);
    EXPECT_LT(transcoder.hookedRowStep, combStep / 2) << "the hook saw a combed picture";
    EXPECT_EQ(prepared->data[0][0], 7) << "the hook's change is what goes on";
    EXPECT_EQ(MeanRowStep(decoded.get()), combStep) << "the decoded picture was changed";
    EXPECT_EQ(prepared->width, 64);
    EXPECT_EQ(prepared->format, AV_PIX_FMT_YUV420P);

    // Without deinterlacing the hook still works on a copy, never on the decoder's picture.
    TCustomTranscoder plain;
    EXPECT_EQ(plain.prepare_video_picture(source, decoded.get()), decoded.get());
    HookedTranscoder hookOnly;
    AVFrame* copied = hookOnly.prepare_video_picture(source, decoded.get());
    ASSERT_NE(copied, decoded.get());
    EXPECT_EQ(copied->data[0][0], 7);
    EXPECT_EQ(decoded->data[0][0], 40);
    EXPECT_DOUBLE_EQ(hookOnly.hookedRowStep, combStep);
}

TEST(VideoPathTest, DeinterlacedConversionKeepsEveryFrame) {
    ScopedTempDir temp;
    const fs::path output = temp / "out.avi";
    ExpectFinished(Convert(Fixture("odd_190x142.mkv"),
                           {{"an", "1"}, {"vcodec", "mpeg4"}, {"deinterlace", "1"}}, output));
    const VideoReadBack back = ReadVideo(output);
    EXPECT_EQ(back.width, 190);
    EXPECT_EQ(back.height, 142);
    EXPECT_NEAR(static_cast<double>(back.frameCount), 48.0, 1.0);
    EXPECT_EQ(back.decodeErrors, 0);
}

// --- A picture size that changes in the middle of the stream -----------------------------------

// Two MPEG-TS fixtures of different sizes written one after the other: a transport stream may
// be cut and joined like that, and the decoder then gives pictures of the second size.
fs::path SizeChangingFixture(const fs::path& folder, int firstWidth, int firstHeight,
                             int secondWidth, int secondHeight) {
    FixtureSpec spec;
    spec.container = "mpegts";
    spec.videoEncoder = "mpeg2video";
    spec.durationSeconds = 1.0;
    spec.width = firstWidth;
    spec.height = firstHeight;
    MakeFixture(spec, folder / "first.ts");
    spec.width = secondWidth;
    spec.height = secondHeight;
    MakeFixture(spec, folder / "second.ts");
    const fs::path joined = folder / "joined.ts";
    std::ofstream out(joined, std::ios::binary);
    for (const char* part : {"first.ts", "second.ts"}) {
        std::ifstream in(folder / part, std::ios::binary);
        out << in.rdbuf();
    }
    return joined;
}

struct SizeChangeCase {
    const char* name;
    int firstWidth;
    int firstHeight;
    int secondWidth;
    int secondHeight;
    OptionList options;
};

class SizeChangeTest : public ::testing::TestWithParam<SizeChangeCase> {};

TEST_P(SizeChangeTest, KeepsTheOutputSizeAcrossTheChange) {
    const SizeChangeCase& row = GetParam();
    ScopedTempDir temp;
    const fs::path input = SizeChangingFixture(temp.path(), row.firstWidth, row.firstHeight,
                                               row.secondWidth, row.secondHeight);
    const fs::path output = temp / "out.avi";
    ScopedLogCapture messages(llVerbose, LibraryLines::Ignored);
    // Crop first: it reduces the frame size set so far.
    OptionList options = row.options;
    options.insert(options.end(), {{"vcodec", "mpeg4"}, {"s", "176x144"}});
    ExpectFinished(Convert(input, options, output));

    EXPECT_TRUE(messages.HasLineWith("frame size changed to " + std::to_string(row.secondWidth) +
                                     "x" + std::to_string(row.secondHeight) + ", yuv420p"));
    const VideoReadBack back = ReadVideo(output);
    EXPECT_EQ(back.frameSizes, (std::vector<std::pair<int, int>>{{176, 144}}));
    EXPECT_NEAR(static_cast<double>(back.frameCount), 50.0, 2.0);
    EXPECT_EQ(back.decodeErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SizeChangeTest,
    ::testing::Values(
        SizeChangeCase{"scaled_stream", 320, 240, 240, 180, {}},
        SizeChangeCase{"scaled_and_cropped", 320, 240, 240, 180, {{"croptop", "16"}}},
        // The first part needs no scaler; the second gets one instead of ending the run.
        SizeChangeCase{"unscaled_stream", 176, 144, 320, 240, {}},
        SizeChangeCase{"filter_graph", 320, 240, 240, 180, {{"vf", "vflip"}}},
        SizeChangeCase{
            "filter_graph_cropped", 320, 240, 240, 180, {{"cropleft", "32"}, {"vf", "vflip"}}}),
    [](const ::testing::TestParamInfo<SizeChangeCase>& info) {
        return std::string(info.param.name);
    });

// --- Two passes and the statistics file ----------------------------------------------------------

struct TwoPassCase {
    const char* encoder;
    const char* logStart; // how the encoder's statistics begin
};

class TwoPassTest : public ::testing::TestWithParam<TwoPassCase> {};

TEST_P(TwoPassTest, FirstPassWritesTheLogThatTheSecondPassReads) {
    ScopedTempDir temp;
    const std::string prefix = (temp / "talvoro2pass").string();
    const OptionList common = {
        {"an", "1"}, {"vcodec", GetParam().encoder}, {"b", "300000"}, {"passlogfile", prefix}};

    OptionList first = common;
    first.emplace_back("pass", "1");
    ExpectFinished(Convert(Fixture("video_only.mp4"), first, temp / "pass1.avi"));
    const fs::path log = temp / "talvoro2pass-0.log";
    ASSERT_TRUE(fs::exists(log));
    std::ifstream logText(log);
    std::string firstLine;
    std::getline(logText, firstLine);
    EXPECT_EQ(firstLine.rfind(GetParam().logStart, 0), 0u) << firstLine;

    OptionList second = common;
    second.emplace_back("pass", "2");
    ExpectFinished(Convert(Fixture("video_only.mp4"), second, temp / "pass2.avi"));
    const VideoReadBack back = ReadVideo(temp / "pass2.avi");
    EXPECT_NEAR(static_cast<double>(back.frameCount), 30.0, 1.0);
    EXPECT_EQ(back.decodeErrors, 0);

    // A second pass reads exactly that file: without it the run fails.
    fs::remove(log);
    const TTerminateInfo missing =
        Convert(Fixture("video_only.mp4"), second, temp / "pass2-again.avi");
    EXPECT_TRUE(missing.Exception);
}

INSTANTIATE_TEST_SUITE_P(Encoders, TwoPassTest,
                         ::testing::Values(TwoPassCase{"mpeg4", "in:0 "},
                                           TwoPassCase{"libx264", "#options:"}),
                         [](const ::testing::TestParamInfo<TwoPassCase>& info) {
                             return std::string(info.param.encoder);
                         });

TEST(VideoPathTest, StatisticsFileHasOneLinePerWrittenFrame) {
    ScopedTempDir temp;
    const fs::path stats = temp / "vstats.log";
    ExpectFinished(Convert(Fixture("video_only.mp4"),
                           {{"vcodec", "mpeg4"}, {"qscale", "4"}, {"vstats_file", stats.string()}},
                           temp / "out.avi"));
    std::ifstream in(stats);
    const std::regex line(R"(frame= +(\d+) q= *4\.0 f_size= +\d+ s_size= +\d+kB time= \d+\.\d{3} )"
                          R"(br= +\d+\.\dkbits/s avg_br= +\d+\.\dkbits/s type= [IP])");
    std::string text;
    int lines = 0;
    while (std::getline(in, text)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_EQ(std::stoi(match[1]), ++lines);
    }
    EXPECT_EQ(lines, ReadVideo(temp / "out.avi").frameCount);
}

} // namespace
} // namespace talvoro::testing
