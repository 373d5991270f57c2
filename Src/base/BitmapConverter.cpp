#include "BitmapConverter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace talvoro {

namespace {

// The scaler's fast YUV-to-RGB paths write whole blocks of 16 pixels. Rows laid out for exactly
// `width` pixels (the bitmap's 4-byte rows) lose their last pixels to a shortened loop and the last
// row runs up to 44 bytes past the buffer. So the buffer is laid out for the width rounded up to
// a block, with 32-byte aligned rows (also a multiple of the bitmap's 4), and only the bitmap's
// row length of each row is copied. The tail is a margin for paths not measured.
constexpr int kScalerBlockPixels = 16;
constexpr int kBufferRowAlignment = 32;
constexpr int kBufferTailBytes = 64;

bool HasAllPlanes(const uint8_t* const data[4], const int linesize[4], AVPixelFormat format) {
    const int planeCount = av_pix_fmt_count_planes(format);
    if (planeCount <= 0 || planeCount > 4) {
        return false;
    }
    for (int plane = 0; plane < planeCount; ++plane) {
        if (data[plane] == nullptr || linesize[plane] == 0) {
            return false;
        }
    }
    // Paletted pictures carry their palette as a second plane that the scaler reads.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_PAL) != 0 &&
        data[1] == nullptr) {
        return false;
    }
    return true;
}

bool ConvertIntoBuffer(TBitmapConverter& converter, const uint8_t* const data[4],
                       const int linesize[4], AVPixelFormat sourceFormat, int height, int width) {
    const int layoutWidth = FFALIGN(width, kScalerBlockPixels);
    const int pictureSize = av_image_get_buffer_size(converter.TargetPixelFormat, layoutWidth,
                                                     height, kBufferRowAlignment);
    if (pictureSize <= 0 || pictureSize > INT_MAX - kBufferTailBytes) {
        return false;
    }
    const int requiredSize = pictureSize + kBufferTailBytes;
    if (converter.BufferSize < requiredSize) {
        converter.Buffer.reset();
        converter.BufferSize = 0;
        converter.Picture = {};
        converter.Source = {};
        // Zeroed: bytes the scaler leaves alone still reach the bitmap's row padding.
        converter.Buffer.reset(
            static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(requiredSize))));
        if (!converter.Buffer) {
            return false;
        }
        converter.BufferSize = requiredSize;
    }
    if (av_image_fill_arrays(converter.Picture.data.data(), converter.Picture.linesize.data(),
                             converter.Buffer.get(), converter.TargetPixelFormat, layoutWidth,
                             height, kBufferRowAlignment) < 0) {
        return false;
    }
    // sws_getCachedContext frees the context it is given whenever it does not return it.
    converter.ToRgbContext.reset(sws_getCachedContext(
        converter.ToRgbContext.release(), width, height, sourceFormat, width, height,
        converter.TargetPixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!converter.ToRgbContext) {
        return false;
    }
    const int rowsWritten =
        sws_scale(converter.ToRgbContext.get(), data, linesize, 0, height,
                  converter.Picture.data.data(), converter.Picture.linesize.data());
    if (rowsWritten <= 0) {
        return false;
    }
    for (int plane = 0; plane < 4; ++plane) {
        converter.Source.data[plane] = converter.Picture.data[plane];
        converter.Source.linesize[plane] = converter.Picture.linesize[plane];
    }
    return true;
}

} // namespace

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0 || width > (INT_MAX - 3) / kBytesPerPixel) {
        throw std::invalid_argument("bitmap size out of range");
    }
    if (width == width_ && height == height_) {
        return;
    }
    const int stride = StrideFor(width);
    pixels_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
    width_ = width;
    height_ = height;
    stride_ = stride;
}

void ResetBitmapConverter(TBitmapConverter& converter) {
    converter.Bitmap.reset();
    converter.Buffer.reset();
    converter.ToRgbContext.reset();
    converter.FromRgbContext.reset();
    converter.TargetPixelFormat = AV_PIX_FMT_BGR24;
    converter.BitmapPixelFormat = 24;
    converter.BufferSize = 0;
    converter.Picture = {};
    converter.Source = {};
}

bool PictureToBitmap(TBitmapConverter& converter, const uint8_t* const data[4],
                     const int linesize[4], AVPixelFormat sourceFormat, int height, int width) {
    if (data == nullptr || linesize == nullptr || width <= 0 || height <= 0 ||
        av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                            nullptr) < 0 ||
        !HasAllPlanes(data, linesize, sourceFormat)) {
        return false;
    }
    if (!converter.Bitmap) {
        converter.Bitmap = std::make_unique<TBitmap>();
    }
    TBitmap& bitmap = *converter.Bitmap;
    const int bitmapStride = TBitmap::StrideFor(width);

    const bool isConversionNeeded = sourceFormat != converter.TargetPixelFormat || width % 2 != 0 ||
                                    height % 2 != 0 || linesize[0] != bitmapStride;
    if (isConversionNeeded) {
        if (!ConvertIntoBuffer(converter, data, linesize, sourceFormat, height, width)) {
            return false;
        }
    } else {
        for (int plane = 0; plane < 4; ++plane) {
            converter.Source.data[plane] = data[plane];
            converter.Source.linesize[plane] = linesize[plane];
        }
    }

    const auto lock = bitmap.Lock();
    bitmap.SetSize(width, height);
    // Never more than one bitmap row, whatever padding the source rows carry.
    const int sourceStride = converter.Source.linesize[0];
    const auto bytesPerRow = static_cast<std::size_t>(std::min(sourceStride, bitmap.Stride()));
    const uint8_t* sourceRow = converter.Source.data[0];
    for (int row = 0; row < height; ++row) {
        std::memcpy(bitmap.ScanLine(row), sourceRow, bytesPerRow);
        sourceRow += sourceStride;
    }
    return true;
}

bool PictureToBitmap(TBitmapConverter& converter, const AVFrame* frame) {
    if (frame == nullptr) {
        return false;
    }
    return PictureToBitmap(converter, frame->data, frame->linesize,
                           static_cast<AVPixelFormat>(frame->format), frame->height, frame->width);
}

} // namespace talvoro
