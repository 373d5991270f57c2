// The preview group's rules without widgets: the seek bar's arithmetic and the preview's states.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvoro {

// Where a released seek bar seeks: duration × position div maximum in 64 bits, clamped to the
// file (a bar wider than its range, or a stale maximum, never seeks outside it); 0 for an empty
// bar or an unknown duration.
int64_t SeekBarTargetUs(int64_t durationUs, int position, int maximum);

// "Down" while the seek bar is held with the mouse, "UP" otherwise.
inline constexpr std::string_view kSeekStateDown = "Down";
inline constexpr std::string_view kSeekStateUp = "UP";

enum class PreviewState { NothingOpen, Paused, Playing };

} // namespace talvoro
