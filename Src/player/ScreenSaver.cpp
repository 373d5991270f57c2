/*
 * Wraps the screen-saver hold behind ScreenSaverControl using SDL's own enable and disable calls.
 * PrepareSdlScreenSaverHints must run before SDL's video subsystem starts, or its hints go unused.
 */
#include "ScreenSaver.h"

#include <SDL.h>

namespace talvoro {

namespace {

class SdlScreenSaverControl final : public ScreenSaverControl {
public:
    void SetHeld(bool isHeld) override {
        if (isHeld) {
            SDL_DisableScreenSaver();
        } else {
            SDL_EnableScreenSaver();
        }
    }
};

} // namespace

std::shared_ptr<ScreenSaverControl> MakeSdlScreenSaverControl() {
    return std::make_shared<SdlScreenSaverControl>();
}

void PrepareSdlScreenSaverHints() {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_APP_NAME, kScreenSaverAppName);
    SDL_SetHint(SDL_HINT_SCREENSAVER_INHIBIT_ACTIVITY_NAME, kScreenSaverReason);
}

} // namespace talvoro
