// Skins: each stored "SetSkin" value names one Qt style sheet among the program's resources
// (":/skins/<base>.qss", the base names of the settings file's skin table). A window applies the
// stored skin when it is shown; the main window also when the user picks one from its menu.
#pragma once

#include <functional>
#include <string>

#include <QString>

class QWidget;

namespace talvoro {

class SettingsFile;

// Gives the stored "SetSkin" value each time it is called, so a window shown later picks up a
// skin chosen meanwhile.
using SkinSource = std::function<std::string()>;

// Reads "SetSkin" from `settings`, which must outlive the source.
SkinSource SkinFromSettings(const SettingsFile& settings);

// The style sheet a stored value selects; empty for a value that selects none.
QString SkinStyleSheet(const std::string& storedSkinValue);

// Sets the selected sheet on `window`; any other value leaves the window as it is (the designed
// look, or the skin it already wears).
void ApplySkin(QWidget& window, const std::string& storedSkinValue);

} // namespace talvoro
