#include "PlayerWindowRule.h"

#include <algorithm>
#include <cmath>

namespace talvoro {

namespace {

int EvenAtLeastTwo(double value) {
    return std::max(static_cast<int>(std::floor(value)) & ~1, 2);
}

} // namespace

PixelSize PlayerWindowSize(PixelSize usableArea, PixelSize video, AVRational sampleAspect) {
    double width = kDefaultPlayerWindowSize.width;
    double height = kDefaultPlayerWindowSize.height;
    if (video.width > 0 && video.height > 0) {
        width = video.width;
        height = video.height;
        if (sampleAspect.num > 0 && sampleAspect.den > 0) {
            // The height stays: a line is a line, only the pixels are wider or narrower.
            width = width * sampleAspect.num / sampleAspect.den;
        }
    }
    double scale = 1.0;
    if (usableArea.width > 0) {
        scale = std::min(scale, usableArea.width / width);
    }
    if (usableArea.height > 0) {
        scale = std::min(scale, usableArea.height / height);
    }
    // A hair of rounding tolerance keeps an exact fit at its size.
    return {EvenAtLeastTwo(width * scale + 1e-6), EvenAtLeastTwo(height * scale + 1e-6)};
}

} // namespace talvoro
