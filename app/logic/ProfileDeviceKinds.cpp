#include "ProfileDeviceKinds.h"

#include "ProfileCatalogue.h"

#include <iterator>

namespace talvoro {
namespace {

constexpr DeviceKindInfo kKinds[] = {
    {DeviceKind::Phone, "phone"},   {DeviceKind::Tablet, "tablet"},
    {DeviceKind::Player, "player"}, {DeviceKind::Console, "console"},
    {DeviceKind::Television, "tv"}, {DeviceKind::Computer, "computer"},
    {DeviceKind::Disc, "disc"},     {DeviceKind::Audio, "audio"},
};

// Inclusive index ranges. Audio-only profiles are Audio whatever range holds them, so the phone
// page's sound formats show a note rather than a phone.
struct KindRange {
    std::int32_t first;
    std::int32_t last;
    DeviceKind kind;
};

// clang-format off
constexpr KindRange kRanges[] = {
    {1, 1, DeviceKind::Computer},     // AVI/MPEG for the computer
    {2, 2, DeviceKind::Player},       // MP4 players
    {3, 3, DeviceKind::Disc},         // DVD players with MPEG-4
    {4, 5, DeviceKind::Console},      // PSP, PS3
    {6, 7, DeviceKind::Player},       // iPod
    {8, 8, DeviceKind::Phone},        // iPhone
    {9, 9, DeviceKind::Television},   // Apple TV
    {10, 11, DeviceKind::Player},     // Sony video players
    {12, 18, DeviceKind::Computer},   // MP4, SWF, FLV, RM, MKV, MOV, MPEG files
    {19, 21, DeviceKind::Disc},       // DVD, SVCD, VCD
    {22, 24, DeviceKind::Computer},   // WMV, ASF, Motion JPEG
    {100, 119, DeviceKind::Phone},    // the phone page
    {200, 209, DeviceKind::Audio},    // the audio page
    {300, 307, DeviceKind::Phone},    // smartphones
    {308, 311, DeviceKind::Tablet},   // tablets
    {312, 312, DeviceKind::Player},   // other devices
    {313, 319, DeviceKind::Television}, // TV sets, full HD, set-top boxes
    {400, 400, DeviceKind::Phone},    // HEVC for phones and tablets
    {401, 401, DeviceKind::Television}, // HEVC for TV sets
    {402, 405, DeviceKind::Computer}, // HEVC in MKV, AV1, VP9 for computers and browsers
};
// clang-format on

} // namespace

std::span<const DeviceKindInfo> DeviceKinds() {
    return kKinds;
}

std::string_view DeviceKindName(DeviceKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].name;
}

std::optional<DeviceKind> ProfileDeviceKind(std::int32_t profileIndex) {
    const OutputProfile* profile = ProfileCatalogue::Find(profileIndex);
    if (profile == nullptr) {
        return std::nullopt;
    }
    if (profile->isAudioOnly) {
        return DeviceKind::Audio;
    }
    for (const KindRange& range : kRanges) {
        if (profileIndex >= range.first && profileIndex <= range.last) {
            return range.kind;
        }
    }
    return std::nullopt;
}

} // namespace talvoro
