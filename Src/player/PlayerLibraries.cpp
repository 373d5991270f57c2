/*
 * Gives the library binder an SDL check. The check accepts the linked SDL only when its major
 * version equals the one the program was compiled against; otherwise it writes the linked and
 * built versions into `reason`.
 */
#include "PlayerLibraries.h"

#include <string>

#include <SDL.h>

#include "LibraryBinder.h"

namespace talvoro {

namespace {

bool CheckSdl(std::string& reason) {
    SDL_version linked{};
    SDL_GetVersion(&linked);
    if (linked.major == SDL_MAJOR_VERSION) {
        return true;
    }
    reason = "linked version " + std::to_string(linked.major) + "." + std::to_string(linked.minor) +
             "." + std::to_string(linked.patch) + " differs from major version " +
             std::to_string(SDL_MAJOR_VERSION) + " the program was built with";
    return false;
}

} // namespace

void RegisterPlayerLibraries() {
    RegisterSdlCheck(CheckSdl);
}

} // namespace talvoro
