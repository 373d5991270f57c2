// The user's configuration folder of Talvoro, where "system.ini" and the "presets" folder live:
// one lookup for the settings file of the windows and the preset files of the engine.
#pragma once

#include <filesystem>
#include <string_view>

namespace talvoro {

// $TALVORO_CONFIG_DIR when set (an explicit choice: scripts, tests, a portable set-up), else
// $XDG_CONFIG_HOME/talvoro when that is absolute (relative values are to be ignored, as the base
// directory rules say), else home/.config/talvoro; empty when home is not an absolute folder.
std::filesystem::path ConfigFolderFrom(std::string_view talvoroConfigDir,
                                       std::string_view xdgConfigHome,
                                       const std::filesystem::path& home);

// The user's home folder: $HOME when it is absolute, else the password database's entry; empty
// when neither is known.
std::filesystem::path UserHomeFolder();

// ConfigFolderFrom with the process environment and UserHomeFolder.
std::filesystem::path UserConfigFolder();

} // namespace talvoro
