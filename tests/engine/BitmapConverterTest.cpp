/*
 * Checks how TBitmapConverter and the two PictureToBitmap overloads turn decoded pictures into
 * 24-bit BGR bitmaps whose rows are padded to a stride. Helpers build solid or patterned YUV 4:2:0
 * frames and packed BGR buffers. Expected colours come from a BT.601 limited-range formula and are
 * compared within a tolerance. Parameterised tests run every size case through colour and
 * per-pixel checks. Other tests check that a BGR picture already in the bitmap's layout is used in
 * place and that other BGR layouts are copied exactly. They also check that the scaler and buffer
 * are kept across calls and freed by ResetBitmapConverter, that unusable pictures are refused, and
 * that a decoded H.264 frame matches its own samples on average.
 */
#include "BitmapConverter.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace talvoro {
namespace {

// One 8-bit sample per plane; a solid frame repeats it everywhere, with U and V shared by each 2x2
// block.
struct Yuv {
    uint8_t y;
    uint8_t u;
    uint8_t v;
};

// Doubles, so the expected value keeps its fraction and the tolerance is applied to the unrounded
// result.
struct Bgr {
    double b;
    double g;
    double r;
};

// The scaler's default conversion: BT.601 with limited (video) range.
Bgr ExpectedBgr(Yuv yuv) {
    // Stretches luma from 16..235 to 0..255: Y=235 gives 1.164 * 219 ≈ 254.9 and Y=16 gives 0, so
    // the white and black cases expect about 255 and 0.
    const double luma = 1.164 * (yuv.y - 16);
    const double u = yuv.u - 128;
    const double v = yuv.v - 128;
    // Clamping matches the bitmap's 8-bit range: saturated colours such as the green case land a
    // fraction away from 0 and must not go negative.
    auto clamp = [](double value) { return std::clamp(value, 0.0, 255.0); };
    return {clamp(luma + 2.017 * u), clamp(luma - 0.392 * u - 0.813 * v), clamp(luma + 1.596 * v)};
}

// Returns nullptr when the frame buffer cannot be allocated; every caller asserts on the result
// before touching planes.
FramePtr SolidYuvFrame(int width, int height, Yuv colour) {
    FramePtr frame = MakeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    // Chroma halves round up so odd sizes still cover the last column and row: a 3x3 frame gets
    // 2x2 chroma samples.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    for (int row = 0; row < height; ++row) {
        // Filled row by row because linesize may exceed width; padding bytes past `width` are left
        // as allocated.
        std::fill_n(frame->data[0] + row * frame->linesize[0], width, colour.y);
    }
    for (int row = 0; row < chromaHeight; ++row) {
        std::fill_n(frame->data[1] + row * frame->linesize[1], chromaWidth, colour.u);
        std::fill_n(frame->data[2] + row * frame->linesize[2], chromaWidth, colour.v);
    }
    return frame;
}

// Every pixel of the bitmap within `tolerance` of `expected`.
void ExpectSolidBitmap(const TBitmap& bitmap, Bgr expected, double tolerance) {
    for (int row = 0; row < bitmap.Height(); ++row) {
        const uint8_t* line = bitmap.ScanLine(row);
        for (int column = 0; column < bitmap.Width(); ++column) {
            const uint8_t* pixel = line + column * 3;
            ASSERT_NEAR(pixel[0], expected.b, tolerance) << "B at " << column << "," << row;
            ASSERT_NEAR(pixel[1], expected.g, tolerance) << "G at " << column << "," << row;
            ASSERT_NEAR(pixel[2], expected.r, tolerance) << "R at " << column << "," << row;
        }
    }
}

struct SizeCase {
    int width;
    int height;
    int expectedStride;
};

void PrintTo(const SizeCase& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

// Parameterised by SizeCase; PrintTo above makes each instance print as "WxH" instead of raw
// bytes.
class BitmapConverterSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BitmapConverterSizeTest, SolidYuvColoursBecomeBgrWithAlignedRows) {
    const SizeCase size = GetParam();
    const Yuv colours[] = {
        {81, 90, 240},   // red
        {145, 54, 34},   // green
        {41, 240, 110},  // blue
        {126, 128, 128}, // mid grey
        {235, 128, 128}, // white
        {16, 128, 128},  // black
    };
    TBitmapConverter converter;
    // One converter for all six colours, so later conversions run on state left by earlier ones at
    // the same size.
    for (const Yuv colour : colours) {
        FramePtr frame = SolidYuvFrame(size.width, size.height, colour);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(PictureToBitmap(converter, frame.get()));
        ASSERT_TRUE(converter.Bitmap);
        const TBitmap& bitmap = *converter.Bitmap;
        EXPECT_EQ(bitmap.Width(), size.width);
        EXPECT_EQ(bitmap.Height(), size.height);
        EXPECT_EQ(bitmap.Stride(), size.expectedStride);
        EXPECT_GE(bitmap.SizeInBytes(), static_cast<size_t>(size.expectedStride) * size.height);
        // A YUV picture always goes through the buffer, whose rows may be longer than the bitmap's.
        EXPECT_EQ(converter.Source.data[0], converter.Picture.data[0]);
        // The buffer's row length may exceed the bitmap stride, so the copy out of it must honour
        // both strides.
        EXPECT_GE(converter.Picture.linesize[0], size.expectedStride);
        // A tolerance of 3 covers rounding in the scaler's fixed-point arithmetic against the
        // floating-point formula.
        ExpectSolidBitmap(bitmap, ExpectedBgr(colour), 3.0);
    }
}

// Grey levels that differ from pixel to pixel: the last pixels of every row and the first of the
// next must each get their own value (the scaler's fast paths work in blocks of 16 pixels).
TEST_P(BitmapConverterSizeTest, EveryPixelOfEveryRowIsConverted) {
    const SizeCase size = GetParam();
    FramePtr frame = SolidYuvFrame(size.width, size.height, {16, 128, 128});
    ASSERT_TRUE(frame);
    // Values stay in 16..235: column 1, row 0 gives 16 + 37 = 53, and neighbouring rows differ by
    // 101 mod 220, so a pixel taken from the wrong row or column shows up.
    auto lumaAt = [](int column, int row) {
        return static_cast<uint8_t>(16 + (column * 37 + row * 101) % 220);
    };
    for (int row = 0; row < size.height; ++row) {
        for (int column = 0; column < size.width; ++column) {
            frame->data[0][row * frame->linesize[0] + column] = lumaAt(column, row);
        }
    }
    TBitmapConverter converter;
    ASSERT_TRUE(PictureToBitmap(converter, frame.get()));
    const TBitmap& bitmap = *converter.Bitmap;
    ASSERT_EQ(bitmap.Stride(), size.expectedStride);
    for (int row = 0; row < size.height; ++row) {
        for (int column = 0; column < size.width; ++column) {
            // Chroma is neutral (128), so blue, green and red all equal the luma term; the loop
            // compares every channel with expected.b for that reason.
            const Bgr expected = ExpectedBgr({lumaAt(column, row), 128, 128});
            const uint8_t* pixel = bitmap.ScanLine(row) + column * 3;
            for (int channel = 0; channel < 3; ++channel) {
                ASSERT_NEAR(pixel[channel], expected.b, 2.0)
                    << "channel " << channel << " at " << column << "," << row;
            }
        }
    }
}

// Each expected stride is width * 3 rounded up to a multiple of 4: 5 → 15 → 16, 17 → 51 → 52, 641
// → 1923 → 1924; 64 already gives 192 with no padding.
INSTANTIATE_TEST_SUITE_P(Sizes, BitmapConverterSizeTest,
                         ::testing::Values(SizeCase{3, 3, 12}, SizeCase{5, 4, 16},
                                           SizeCase{17, 2, 52}, SizeCase{22, 6, 68},
                                           SizeCase{33, 5, 100}, SizeCase{64, 48, 192},
                                           SizeCase{641, 361, 1924}));

// A packed BGR picture with `linesize` bytes per row; byte values count up so rows and pixels
// cannot be confused.
std::vector<uint8_t> PatternedBgr(int width, int height, int linesize) {
    // The buffer starts as 0xEE so bytes past each row's pixels differ from the pattern; a copy
    // that read them into the bitmap would fail the comparison.
    std::vector<uint8_t> pixels(static_cast<size_t>(linesize) * height, 0xEE);
    for (int row = 0; row < height; ++row) {
        for (int byte = 0; byte < width * 3; ++byte) {
            // Byte b of row r holds r * 31 + b * 7 + 1 (mod 256): row 0 starts 1, 8, 15 and row 1
            // starts 32, so shifted rows or bytes mismatch.
            pixels[row * linesize + byte] = static_cast<uint8_t>(row * 31 + byte * 7 + 1);
        }
    }
    return pixels;
}

void ExpectBitmapEqualsPattern(const TBitmap& bitmap, const std::vector<uint8_t>& pixels,
                               int linesize) {
    for (int row = 0; row < bitmap.Height(); ++row) {
        for (int byte = 0; byte < bitmap.Width() * 3; ++byte) {
            // Only width * 3 bytes per row are compared; the bitmap's own padding after them is
            // not checked.
            ASSERT_EQ(bitmap.ScanLine(row)[byte], pixels[row * linesize + byte])
                << "byte " << byte << " of row " << row;
        }
    }
}

// Width 4 gives 12 bytes per row, already a multiple of 4, so the caller's linesize equals the
// bitmap stride and the picture is used where it lies.
TEST(BitmapConverterTest, BgrPictureWithTheBitmapsStrideIsCopiedWithoutScaler) {
    constexpr int kWidth = 4;
    constexpr int kHeight = 2;
    constexpr int kLinesize = 12;
    const std::vector<uint8_t> pixels = PatternedBgr(kWidth, kHeight, kLinesize);
    const uint8_t* data[4] = {pixels.data(), nullptr, nullptr, nullptr};
    const int linesize[4] = {kLinesize, 0, 0, 0};

    TBitmapConverter converter;
    ASSERT_TRUE(PictureToBitmap(converter, data, linesize, AV_PIX_FMT_BGR24, kHeight, kWidth));
    // Source points straight at the caller's pixels, and neither a scaler nor a buffer has been
    // created.
    EXPECT_EQ(converter.Source.data[0], pixels.data());
    EXPECT_FALSE(converter.ToRgbContext);
    EXPECT_FALSE(converter.Buffer);
    ExpectBitmapEqualsPattern(*converter.Bitmap, pixels, kLinesize);
}

TEST(BitmapConverterTest, BgrPicturesWithOtherStridesOrOddSizesAreConvertedExactly) {
    struct Case {
        int width;
        int height;
        int linesize;
    };
    // Wider source rows than the bitmap's (library frames are padded to 32 or 64 bytes) must not
    // spill into the next bitmap row, and odd sizes go through the scaler unchanged.
    const Case cases[] = {{4, 2, 64}, {4, 3, 12}, {5, 3, 16}, {5, 3, 64}, {7, 2, 24}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> pixels = PatternedBgr(c.width, c.height, c.linesize);
        const uint8_t* data[4] = {pixels.data(), nullptr, nullptr, nullptr};
        const int linesize[4] = {c.linesize, 0, 0, 0};
        TBitmapConverter converter;
        ASSERT_TRUE(
            PictureToBitmap(converter, data, linesize, AV_PIX_FMT_BGR24, c.height, c.width));
        // Source aliasing Picture shows the data went through the buffer rather than being used in
        // place.
        EXPECT_EQ(converter.Source.data[0], converter.Picture.data[0])
            << c.width << "x" << c.height;
        EXPECT_EQ(converter.Bitmap->Stride(), TBitmap::StrideFor(c.width));
        ExpectBitmapEqualsPattern(*converter.Bitmap, pixels, c.linesize);
    }
}

// Watches the converter's cached SwsContext and buffer pointers across three conversions.
TEST(BitmapConverterTest, ScalerIsReusedForTheSameSizeAndRebuiltForAnother) {
    TBitmapConverter converter;
    FramePtr first = SolidYuvFrame(64, 48, {126, 128, 128});
    ASSERT_TRUE(PictureToBitmap(converter, first.get()));
    // Saved only as addresses for comparison; the converter keeps ownership.
    const SwsContext* cached = converter.ToRgbContext.get();
    ASSERT_NE(cached, nullptr);
    const uint8_t* buffer = converter.Buffer.get();

    FramePtr second = SolidYuvFrame(64, 48, {81, 90, 240});
    ASSERT_TRUE(PictureToBitmap(converter, second.get()));
    EXPECT_EQ(converter.ToRgbContext.get(), cached);
    EXPECT_EQ(converter.Buffer.get(), buffer);
    ExpectSolidBitmap(*converter.Bitmap, ExpectedBgr({81, 90, 240}), 3.0);

    // A smaller picture keeps the (larger) buffer but needs a scaler of its own size.
    const int bufferSize = converter.BufferSize;
    FramePtr smaller = SolidYuvFrame(32, 16, {145, 54, 34});
    ASSERT_TRUE(PictureToBitmap(converter, smaller.get()));
    int64_t sourceWidth = 0;
    int64_t sourceHeight = 0;
    // av_opt_get_int reads the scaler's "srcw"/"srch" AVOptions, which show the source size the
    // current context was built for.
    ASSERT_GE(av_opt_get_int(converter.ToRgbContext.get(), "srcw", 0, &sourceWidth), 0);
    ASSERT_GE(av_opt_get_int(converter.ToRgbContext.get(), "srch", 0, &sourceHeight), 0);
    EXPECT_EQ(sourceWidth, 32);
    EXPECT_EQ(sourceHeight, 16);
    EXPECT_EQ(converter.BufferSize, bufferSize);
    EXPECT_EQ(converter.Buffer.get(), buffer);
    EXPECT_EQ(converter.Bitmap->Width(), 32);
    ExpectSolidBitmap(*converter.Bitmap, ExpectedBgr({145, 54, 34}), 3.0);

    // After a reset every cached resource is gone, and the target format is still BGR24.
    ResetBitmapConverter(converter);
    EXPECT_FALSE(converter.Bitmap);
    EXPECT_FALSE(converter.Buffer);
    EXPECT_FALSE(converter.ToRgbContext);
    EXPECT_EQ(converter.BufferSize, 0);
    EXPECT_EQ(converter.Source.data[0], nullptr);
    EXPECT_EQ(converter.TargetPixelFormat, AV_PIX_FMT_BGR24);
}

TEST(BitmapConverterTest, UnusablePicturesAreRefused) {
    FramePtr frame = SolidYuvFrame(8, 8, {126, 128, 128});
    // The planes of a valid 8x8 frame; each case below breaks one thing, so a refusal can only
    // come from that thing.
    const uint8_t* const* planes = frame->data;
    // Luma present but U and V null, which a 4:2:0 picture cannot be converted without.
    const uint8_t* missingChroma[4] = {frame->data[0], nullptr, nullptr, nullptr};
    struct Case {
        const char* what;
        const uint8_t* const* data;
        AVPixelFormat format;
        int width;
        int height;
    };
    const Case cases[] = {
        {"zero width", planes, AV_PIX_FMT_YUV420P, 0, 8},
        {"negative height", planes, AV_PIX_FMT_YUV420P, 8, -8},
        {"absurd size", planes, AV_PIX_FMT_YUV420P, 1 << 30, 1 << 30},
        {"no pixel format", planes, AV_PIX_FMT_NONE, 8, 8},
        {"missing chroma planes", missingChroma, AV_PIX_FMT_YUV420P, 8, 8},
        {"no planes", nullptr, AV_PIX_FMT_YUV420P, 8, 8},
    };
    for (const Case& c : cases) {
        TBitmapConverter converter;
        // The valid frame's linesize array is passed in every case, so only the named field
        // differs.
        EXPECT_FALSE(
            PictureToBitmap(converter, c.data, frame->linesize, c.format, c.height, c.width))
            << c.what;
    }
    // A null frame is refused through the AVFrame overload, with a fresh converter.
    EXPECT_FALSE(PictureToBitmap(*std::make_unique<TBitmapConverter>(), nullptr));
}

// The first picture of a real H.264 file, decoded with the libraries.
FramePtr DecodeFirstVideoFrame(const std::filesystem::path& path) {
    // Decodes with the first video stream's own decoder and returns the first picture, or nullptr
    // if any step fails.
    AVFormatContext* rawFormat = nullptr;
    if (avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    // Wrapped only after a successful open, because avformat_open_input frees the context itself
    // when it fails.
    InputFormatPtr format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    // Also fills `decoder` with a decoder for the chosen stream, which is required below.
    const int streamIndex =
        av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) {
        return nullptr;
    }
    CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec ||
        avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        return nullptr;
    }
    PacketPtr packet = MakePacket();
    FramePtr frame = MakeFrame();
    bool isDraining = false;
    // Receive first, then feed; EAGAIN means the decoder needs another packet before it can return
    // a frame.
    while (true) {
        const int received = avcodec_receive_frame(codec.get(), frame.get());
        if (received == 0) {
            return frame;
        }
        // Any other error ends the search, as does EAGAIN after the flush packet, since nothing
        // more can arrive.
        if (received != AVERROR(EAGAIN) || isDraining) {
            return nullptr;
        }
        int read = 0;
        // Packets of other streams are dropped until one of the video stream arrives or reading
        // stops.
        while ((read = av_read_frame(format.get(), packet.get())) == 0 &&
               packet->stream_index != streamIndex) {
            av_packet_unref(packet.get());
        }
        // A failed read (end of file or error) switches to draining: a null packet asks the
        // decoder to return the frames it still holds.
        isDraining = read < 0;
        avcodec_send_packet(codec.get(), isDraining ? nullptr : packet.get());
        av_packet_unref(packet.get());
    }
}

TEST(BitmapConverterTest, DecodedFrameMatchesItsYuvSamples) {
    const auto path = testing::SharedMedia("prog_8s.mp4");
    TALVORO_REQUIRE_SHARED_MEDIA(path);
    FramePtr frame = DecodeFirstVideoFrame(path);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->format, AV_PIX_FMT_YUV420P);

    TBitmapConverter converter;
    ASSERT_TRUE(PictureToBitmap(converter, frame.get()));
    const TBitmap& bitmap = *converter.Bitmap;
    ASSERT_EQ(bitmap.Width(), 640);
    ASSERT_EQ(bitmap.Height(), 360);
    // 640 * 3 = 1920 is already a multiple of 4, so this size has no row padding.
    EXPECT_EQ(bitmap.Stride(), 1920);

    // Per channel: the mean difference catches swapped or shifted channels and rows, the mean
    // absolute difference catches garbage; chroma interpolation allows small per-pixel errors.
    double signedSum[3] = {};
    double absoluteSum[3] = {};
    for (int row = 0; row < frame->height; ++row) {
        for (int column = 0; column < frame->width; ++column) {
            // Each pixel takes the chroma sample of its 2x2 block, without interpolation; the
            // scaler interpolates, hence mean-based checks rather than a per-pixel tolerance.
            const Yuv yuv{frame->data[0][row * frame->linesize[0] + column],
                          frame->data[1][(row / 2) * frame->linesize[1] + column / 2],
                          frame->data[2][(row / 2) * frame->linesize[2] + column / 2]};
            const Bgr expected = ExpectedBgr(yuv);
            const uint8_t* pixel = bitmap.ScanLine(row) + column * 3;
            const double differences[3] = {pixel[0] - expected.b, pixel[1] - expected.g,
                                           pixel[2] - expected.r};
            for (int channel = 0; channel < 3; ++channel) {
                signedSum[channel] += differences[channel];
                absoluteSum[channel] += std::abs(differences[channel]);
            }
        }
    }
    // 640 * 360 = 230400 pixels; averaging over them lets isolated edge errors pass while
    // systematic ones do not.
    const double pixelCount = static_cast<double>(frame->width) * frame->height;
    for (int channel = 0; channel < 3; ++channel) {
        // A signed mean under 1.5 rules out a channel offset; an absolute mean under 4 rules out
        // unrelated data.
        EXPECT_LT(std::abs(signedSum[channel] / pixelCount), 1.5) << "channel " << channel;
        EXPECT_LT(absoluteSum[channel] / pixelCount, 4.0) << "channel " << channel;
    }
}

} // namespace
} // namespace talvoro
