// Picture sizes an encoder can take. Some encoders refuse sizes that are not multiples of their
// block size; a conversion that keeps the source's size then uses the nearest size they take
// instead of failing to open the encoder.
#pragma once

#include <algorithm>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixdesc.h>
}

namespace talvoro {

struct SizeAlignment {
    int width = 1;
    int height = 1;

    bool operator==(const SizeAlignment&) const = default;
};

// What the encoder of `codecId` demands of a picture of `pixelFormat`, as its open checks it.
inline SizeAlignment EncoderSizeAlignment(AVCodecID codecId, AVPixelFormat pixelFormat) {
    switch (codecId) {
    case AV_CODEC_ID_RV10:
        return {16, 16};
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

} // namespace talvoro
