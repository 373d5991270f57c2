// How large a player's own window opens: the picture at its display size (the sample aspect
// applied to its width) when that fits the screen's usable area, else scaled down to fit with
// its aspect kept. Pure arithmetic, shared by the player and the command line's preview window.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

namespace talvoro {

struct PixelSize {
    int width = 0;
    int height = 0;

    bool operator==(const PixelSize&) const = default;
};

// The size a window opens at before any picture is known.
inline constexpr PixelSize kDefaultPlayerWindowSize{640, 480};

// `usableArea` is the screen's area free of panels, less the window's frame; a side of 0 or less
// means no limit is known. `video` of 0 or less in either side gives the default size (fitted
// too). `sampleAspect` of 0 or below in either part counts as square pixels. The result has
// even sides of at least 2, as the picture's planes need.
PixelSize PlayerWindowSize(PixelSize usableArea, PixelSize video, AVRational sampleAspect);

} // namespace talvoro
