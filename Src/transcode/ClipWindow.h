// The part of the decoded media that a clip keeps.
//
// An input with a start time is read from the key frame at or before the start, so the decoders
// give pictures and sound from before it. They are decoded (the pictures after the key frame
// need them) but not output: the clip keeps [start, end) of the run's clock, where the end is
// the recording time's limit. Pure arithmetic, on the run's microsecond clock.
#pragma once

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace talvoro {

// No bound on that side of the window.
inline constexpr int64_t kNoClipBound = AV_NOPTS_VALUE;

// A picture shown from `ptsUs` for `durationUs` is output when it is the picture nearest to the
// start or a later one: the first picture output is then the source's picture at the start
// within half a frame, so the video path never sees it more than half a frame early. A picture
// of unknown duration (0) is output from the start on.
inline bool IsPictureBeforeClipStart(int64_t ptsUs, int64_t durationUs, int64_t startUs) {
    if (startUs == kNoClipBound) {
        return false;
    }
    return durationUs > 0 ? ptsUs + durationUs / 2 <= startUs : ptsUs < startUs;
}

// The same for the end: a picture is output when it lies nearer to before the end than after.
inline bool IsPictureAfterClipEnd(int64_t ptsUs, int64_t durationUs, int64_t endUs) {
    if (endUs == kNoClipBound) {
        return false;
    }
    return ptsUs + std::max<int64_t>(durationUs, 0) / 2 >= endUs;
}

// The samples of a block to keep: from `first`, `count` of them (0: the whole block lies
// outside the window).
struct SampleSpan {
    int first = 0;
    int count = 0;

    bool operator==(const SampleSpan&) const = default;
};

// The samples of a block of `sampleCount` samples at `sampleRateHz` that starts at `ptsUs` and
// lie within [startUs, endUs), to the nearest sample. Either bound may be kNoClipBound.
inline SampleSpan SamplesWithinClip(int64_t ptsUs, int sampleCount, int sampleRateHz,
                                    int64_t startUs, int64_t endUs) {
    if (sampleCount <= 0 || sampleRateHz <= 0) {
        return {0, std::max(sampleCount, 0)};
    }
    int64_t first = 0;
    int64_t last = sampleCount; // one past
    if (startUs != kNoClipBound && startUs > ptsUs) {
        first = av_rescale_rnd(startUs - ptsUs, sampleRateHz, AV_TIME_BASE, AV_ROUND_NEAR_INF);
    }
    if (endUs != kNoClipBound) {
        if (endUs <= ptsUs) {
            return {0, 0};
        }
        last = std::min<int64_t>(
            last, av_rescale_rnd(endUs - ptsUs, sampleRateHz, AV_TIME_BASE, AV_ROUND_NEAR_INF));
    }
    if (first >= last) {
        return {0, 0};
    }
    return {static_cast<int>(first), static_cast<int>(last - first)};
}

} // namespace talvoro
