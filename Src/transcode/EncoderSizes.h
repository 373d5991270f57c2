// Picture sizes an encoder can take. Some encoders refuse sizes that are not multiples of their
// block size, or pictures of more blocks than their headers can count; a conversion that keeps
// the source's size then uses the nearest size they take instead of failing.
#pragma once

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixdesc.h>
}

namespace talvoro {

struct SizeAlignment {
    int width = 1;
    int height = 1;
    // Most 16x16 macroblocks a picture may have; 0: no limit.
    int maxMacroblocks = 0;

    bool operator==(const SizeAlignment&) const = default;
};

// What the encoder of `codecId` demands of a picture of `pixelFormat`, as its open and its
// picture header check it.
inline SizeAlignment EncoderSizeAlignment(AVCodecID codecId, AVPixelFormat pixelFormat) {
    switch (codecId) {
    case AV_CODEC_ID_RV10:
        // Its picture header counts fewer than 4096 macroblocks.
        return {16, 16, 4095};
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
        return {4, 4};
    // Coders that store any size.
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_LJPEG:
    case AV_CODEC_ID_FFV1:
    case AV_CODEC_ID_HUFFYUV:
    case AV_CODEC_ID_FFVHUFF:
    case AV_CODEC_ID_RAWVIDEO:
        return {};
    default:
        break;
    }
    // Encoders of subsampled pictures take no half chroma samples (x264, the MPEG family).
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    if (descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0) {
        return {};
    }
    return {1 << descriptor->log2_chroma_w, 1 << descriptor->log2_chroma_h};
}

// The multiple of `alignment` nearest to `size` (the smaller one on a tie), never 0.
inline int NearestMultiple(int size, int alignment) {
    if (alignment <= 1) {
        return size;
    }
    const int below = size / alignment * alignment;
    const int above = below + alignment;
    const int nearest = size - below <= above - size ? below : above;
    return std::max(nearest, alignment);
}

struct PictureSize {
    int width = 0;
    int height = 0;

    bool operator==(const PictureSize&) const = default;
};

// The size nearest to width x height that the encoder takes: each side to its alignment, and a
// picture of too many macroblocks made smaller with its shape kept.
inline PictureSize NearestEncoderSize(int width, int height, const SizeAlignment& alignment) {
    PictureSize size{NearestMultiple(width, alignment.width),
                     NearestMultiple(height, alignment.height)};
    const auto macroblocks = [](const PictureSize& s) {
        return ((s.width + 15) / 16) * ((s.height + 15) / 16);
    };
    if (alignment.maxMacroblocks <= 0 || macroblocks(size) <= alignment.maxMacroblocks) {
        return size;
    }
    double scale = std::sqrt(static_cast<double>(alignment.maxMacroblocks) * 256.0 /
                             (static_cast<double>(width) * height));
    while (scale > 0.0) {
        size = {NearestMultiple(static_cast<int>(std::lround(width * scale)), alignment.width),
                NearestMultiple(static_cast<int>(std::lround(height * scale)), alignment.height)};
        if (macroblocks(size) <= alignment.maxMacroblocks) {
            return size;
        }
        scale *= 0.99;
    }
    return size;
}

} // namespace talvoro
