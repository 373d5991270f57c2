// The 60×60 pictures of the format chooser: each profile shows the kind of device it is made for.
// The picture comes from the desktop's icon theme (with Breeze, which the set-up installs, as the
// fallback theme), else from the program's own drawing, so no entry is ever blank.
#pragma once

#include <cstdint>

#include <QIcon>

#include "ProfileDeviceKinds.h"

namespace talvoro {

inline constexpr int kProfileIconSize = 60;

enum class IconOrigin { IconTheme, OwnPicture };

struct DeviceIcon {
    QIcon icon;
    IconOrigin origin = IconOrigin::OwnPicture;
};

DeviceIcon DeviceKindIcon(DeviceKind kind);
// The profile's kind of device; a computer for an index that names no profile.
QIcon ProfileIcon(std::int32_t profileIndex);
// The program's own picture of a kind (":/icons/kinds/<name>.svg").
QIcon OwnDeviceKindIcon(DeviceKind kind);
// The program's icon, for windows and the desktop entry.
QIcon ApplicationIcon();

} // namespace talvoro
