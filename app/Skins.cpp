/*
 * Turns a stored skin value into a style sheet read from the program's resources and sets it on a
 * window. SkinFromSettings wraps the settings lookup in a closure that reads again on each call.
 */
#include "Skins.h"

#include <QFile>
#include <QWidget>

#include "Resources.h"
#include "SettingsFile.h"

namespace talvoro {

SkinSource SkinFromSettings(const SettingsFile& settings) {
    // Captures by reference, so the settings object must outlive every copy of the source.
    return [&settings] { return settings.ReadString(kSkinSection, kSkinKey); };
}

QString SkinStyleSheet(const std::string& storedSkinValue) {
    const SkinEntry* skin = FindSkin(storedSkinValue);
    if (skin == nullptr) {
        return {};
    }
    EnsureResources();
    QFile file(QStringLiteral(":/skins/") +
               QString::fromUtf8(skin->styleSheetName.data(), skin->styleSheetName.size()) +
               QStringLiteral(".qss"));
    // An unreadable resource gives an empty sheet, which ApplySkin treats like an unknown value.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

void ApplySkin(QWidget& window, const std::string& storedSkinValue) {
    const QString sheet = SkinStyleSheet(storedSkinValue);
    if (!sheet.isEmpty()) {
        window.setStyleSheet(sheet);
    }
}

} // namespace talvoro
