/*
 * Finds the user's configuration folder from the process environment, and falls back to the
 * password database when $HOME is unusable. UserConfigFolder reads the two variables and
 * UserHomeFolder, then hands them to ConfigFolderFrom, which uses only its arguments and so can be
 * called with any inputs. An empty path means that no folder could be found.
 */
#include "ConfigFolder.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace talvoro {

namespace fs = std::filesystem;

namespace {

// An unset variable and one set to the empty text both give an empty string, so callers treat the
// two alike.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

fs::path HomeFromPasswordDatabase() {
    // The entry's strings must fit in these 16384 bytes; when they do not, getpwuid_r fails and
    // the home stays empty.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return fs::path(found->pw_dir);
    }
    return {};
}

} // namespace

fs::path ConfigFolderFrom(std::string_view talvoroConfigDir, std::string_view xdgConfigHome,
                          const fs::path& home) {
    if (!talvoroConfigDir.empty()) {
        return fs::path(talvoroConfigDir);
    }
    // A relative value such as "cfg" is skipped, so the search goes on to home/.config/talvoro.
    if (!xdgConfigHome.empty() && fs::path(xdgConfigHome).is_absolute()) {
        return fs::path(xdgConfigHome) / "talvoro";
    }
    if (home.empty() || !home.is_absolute()) {
        return {};
    }
    return home / ".config" / "talvoro";
}

fs::path UserHomeFolder() {
    const fs::path home(EnvironmentValue("HOME"));
    if (!home.empty() && home.is_absolute()) {
        return home;
    }
    return HomeFromPasswordDatabase();
}

fs::path UserConfigFolder() {
    return ConfigFolderFrom(EnvironmentValue("TALVORO_CONFIG_DIR"),
                            EnvironmentValue("XDG_CONFIG_HOME"), UserHomeFolder());
}

} // namespace talvoro
