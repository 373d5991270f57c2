#include "PreviewLogic.h"

#include <algorithm>

namespace talvoro {

int64_t SeekBarTargetUs(int64_t durationUs, int position, int maximum) {
    if (maximum <= 0 || durationUs <= 0) {
        return 0;
    }
    const int clamped = std::clamp(position, 0, maximum);
    // Duration × position first, then the division: exact for every bar and any real duration
    // (a day of media times a bar of 100 000 pixels stays far inside 64 bits).
    return durationUs * clamped / maximum;
}

} // namespace talvoro
