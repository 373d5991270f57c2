// The kind of device each output profile is made for, which picks the profile's icon in the format
// chooser. Kept as data beside the catalogue so that a new profile cannot go without a kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace talvoro {

enum class DeviceKind {
    Phone,
    Tablet,
    Player,
    Console,
    Television,
    Computer,
    Disc,
    Audio,
};

struct DeviceKindInfo {
    DeviceKind kind;
    // Lower-case file-name-safe name ("phone", "tv" ...), used for the program's own icons.
    std::string_view name;
};

// Every kind, in the order of the enumeration.
std::span<const DeviceKindInfo> DeviceKinds();
std::string_view DeviceKindName(DeviceKind kind);

// The kind of the profile named by `profileIndex`; nullopt when the index names no profile.
std::optional<DeviceKind> ProfileDeviceKind(std::int32_t profileIndex);

} // namespace talvoro
