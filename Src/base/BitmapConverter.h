// Decoded pictures to packed 24-bit BGR bitmaps, for the preview, the frame hooks and the
// player's snapshots.
//
// A converter belongs to one thread at a time (its owner sees to that); the bitmap it fills can be
// locked by others (an event handler drawing on it, the window painting it) and the converter
// writes it only under that lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LibraryHandles.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace talvoro {

// A packed BGR image, 3 bytes per pixel, rows padded to a multiple of 4 bytes, all rows in one
// contiguous buffer with a fixed stride. The windows wrap it without copying, e.g.
// QImage(Bits(), Width(), Height(), Stride(), QImage::Format_BGR888), while holding Lock().
class TBitmap {
public:
    static constexpr int kBytesPerPixel = 3;

    // Row length in bytes of a bitmap `width` pixels wide: width * 3 rounded up to 4.
    static constexpr int StrideFor(int width) { return (width * kBytesPerPixel + 3) & ~3; }

    TBitmap() = default;
    TBitmap(int width, int height) { SetSize(width, height); }
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return stride_; }

    // Changes the size; the pixels are cleared to black when it changes, kept when it does not.
    // The buffer may move then: hold Lock() when others may be reading it. Throws
    // std::invalid_argument for a negative size or one whose rows do not fit in int.
    void SetSize(int width, int height);

    uint8_t* ScanLine(int row) { return pixels_.data() + static_cast<std::size_t>(row) * stride_; }
    const uint8_t* ScanLine(int row) const {
        return pixels_.data() + static_cast<std::size_t>(row) * stride_;
    }
    uint8_t* Bits() { return pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }
    std::size_t SizeInBytes() const { return pixels_.size(); }

    // Held while drawing on or reading the pixels from another thread.
    [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
    [[nodiscard]] std::unique_lock<std::mutex> TryLock() {
        return std::unique_lock(mutex_, std::try_to_lock);
    }

private:
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::vector<uint8_t> pixels_;
    std::mutex mutex_;
};

// Plane pointers and line sizes laid over a buffer, as the scaler reads and writes them.
struct TPicturePlanes {
    std::array<uint8_t*, 4> data{};
    std::array<int, 4> linesize{};
};

// The planes of a picture that was read, owned by whoever owns the picture.
struct TPictureView {
    std::array<const uint8_t*, 4> data{};
    std::array<int, 4> linesize{};
};

// The converter's state, owned by its caller (the player keeps two, a probe one). A new record is
// in the state ResetBitmapConverter leaves.
struct TBitmapConverter {
    AVPixelFormat TargetPixelFormat = AV_PIX_FMT_BGR24;
    int BitmapPixelFormat = 24;      // bits per pixel of the bitmap
    std::unique_ptr<TBitmap> Bitmap; // created on first use
    AvBufferPtr<uint8_t> Buffer;     // grown, never shrunk
    int BufferSize = 0;
    TPicturePlanes Picture; // laid over Buffer; rows at least as long as the bitmap's
    // The picture copied into the bitmap last: Picture after a conversion, else the caller's
    // picture (valid only as long as the caller keeps it). All null before the first copy.
    TPictureView Source;
    SwsContextPtr ToRgbContext;
    // For the hooks that write a drawn bitmap back into the picture; kept here so it is cached
    // and freed with the rest.
    SwsContextPtr FromRgbContext;
};

// Frees the bitmap, the buffer and both scaler contexts and returns to the initial state.
void ResetBitmapConverter(TBitmapConverter& converter);

// Copies a picture into converter.Bitmap (created or resized to width x height), converting it
// to TargetPixelFormat first unless it already is one with even sizes and the bitmap's stride.
// Takes the bitmap's lock while it writes: do not hold it when calling. Returns false for an empty
// or oversized picture, a missing plane, or when the scaler cannot be set up or fails.
bool PictureToBitmap(TBitmapConverter& converter, const uint8_t* const data[4],
                     const int linesize[4], AVPixelFormat sourceFormat, int height, int width);
bool PictureToBitmap(TBitmapConverter& converter, const AVFrame* frame);

} // namespace talvoro
