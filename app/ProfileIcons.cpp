#include "ProfileIcons.h"

#include <array>
#include <initializer_list>

#include <QStandardPaths>
#include <QStringList>

#include "Resources.h"

namespace talvoro {
namespace {

// Smaller theme pictures are not blown up to the entry size; our own pictures stand in.
constexpr int kSmallestThemeIcon = 48;

// Where the desktop's theme lacks a name, Qt looks in the fallback theme.
constexpr const char* kFallbackIconTheme = "breeze";

// Freedesktop icon names per kind, best first.
struct ThemeNames {
    DeviceKind kind;
    std::array<const char*, 3> names;
};
constexpr ThemeNames kThemeNames[] = {
    {DeviceKind::Phone, {"smartphone", "phone", nullptr}},
    {DeviceKind::Tablet, {"tablet", "computer-apple-ipad", nullptr}},
    {DeviceKind::Player, {"multimedia-player", nullptr, nullptr}},
    {DeviceKind::Console, {"input-gaming", "input-gamepad", nullptr}},
    {DeviceKind::Television, {"video-television", "video-display", nullptr}},
    {DeviceKind::Computer, {"computer", nullptr, nullptr}},
    {DeviceKind::Disc, {"media-optical-dvd", "media-optical", nullptr}},
    {DeviceKind::Audio, {"audio-x-generic", nullptr, nullptr}},
};

void EnsureFallbackTheme() {
    static const bool isSet = [] {
        // Platforms without a desktop theme (offscreen, a bare X server) search only the
        // program's resources; the system's icon folders hold the installed themes.
        QStringList searchPaths = QIcon::themeSearchPaths();
        const QStringList dataFolders =
            QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                      QStandardPaths::LocateDirectory);
        for (const QString& folder : dataFolders) {
            if (!searchPaths.contains(folder)) {
                searchPaths << folder;
            }
        }
        QIcon::setThemeSearchPaths(searchPaths);
        const QString fallbackTheme = QString::fromLatin1(kFallbackIconTheme);
        // Without a theme of the desktop's there is nothing to honour and Qt consults no
        // fallback, so the fallback theme becomes the theme.
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(fallbackTheme);
        }
        const QString current = QIcon::fallbackThemeName();
        if (current.isEmpty() || current == QStringLiteral("hicolor")) {
            QIcon::setFallbackThemeName(fallbackTheme);
        }
        return true;
    }();
    (void)isSet;
}

} // namespace

QIcon OwnDeviceKindIcon(DeviceKind kind) {
    EnsureResources();
    const std::string_view name = DeviceKindName(kind);
    return QIcon(QStringLiteral(":/icons/kinds/") +
                 QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) +
                 QStringLiteral(".svg"));
}

DeviceIcon DeviceKindIcon(DeviceKind kind) {
    EnsureFallbackTheme();
    for (const ThemeNames& entry : kThemeNames) {
        if (entry.kind != kind) {
            continue;
        }
        for (const char* name : entry.names) {
            if (name == nullptr) {
                break;
            }
            const QString themeName = QString::fromLatin1(name);
            if (QIcon::hasThemeIcon(themeName)) {
                const QIcon icon = QIcon::fromTheme(themeName);
                // A theme that draws the name only for small sizes would show a speck.
                const QSize size = icon.actualSize(QSize(kProfileIconSize, kProfileIconSize));
                if (size.width() >= kSmallestThemeIcon || size.height() >= kSmallestThemeIcon) {
                    return {icon, IconOrigin::IconTheme};
                }
            }
        }
    }
    return {OwnDeviceKindIcon(kind), IconOrigin::OwnPicture};
}

QIcon ProfileIcon(std::int32_t profileIndex) {
    return DeviceKindIcon(ProfileDeviceKind(profileIndex).value_or(DeviceKind::Computer)).icon;
}

QIcon ApplicationIcon() {
    EnsureResources();
    return QIcon(QStringLiteral(":/icons/talvoro.svg"));
}

} // namespace talvoro
