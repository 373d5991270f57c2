// The host's native window: its client size, read from the window system, since SDL does not
// hear about size changes of a window it did not create.
#include <SDL.h>
#include <SDL_syswm.h>

#include "PlayerPipeline.h"

namespace talvoro {

bool ForeignWindowClientSize(SDL_Window* window, int& width, int& height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info)) {
        return false;
    }
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) {
            return false;
        }
        width = attributes.width;
        height = attributes.height;
        return true;
    }
#endif
    SDL_GetWindowSize(window, &width, &height);
    return true;
}

} // namespace talvoro
