// Holding the desktop's screen saver off. SDL holds it off from the start of its video subsystem
// to the end, under a placeholder name, unless told otherwise before that start; we let it run
// and hold it off ourselves only while a picture plays.
#pragma once

#include <memory>

namespace talvoro {

// The program's name and the reason, as the desktop's power settings show them.
inline constexpr const char* kScreenSaverAppName = "Talvoro";
inline constexpr const char* kScreenSaverReason = "正在播放视频";

class ScreenSaverControl {
public:
    virtual ~ScreenSaverControl() = default;
    // True holds the screen saver off, false lets it run again. Called from the thread that runs
    // SDL's video (the player's play thread), only when the wish changes.
    virtual void SetHeld(bool isHeld) = 0;
};

// SDL_DisableScreenSaver / SDL_EnableScreenSaver.
std::shared_ptr<ScreenSaverControl> MakeSdlScreenSaverControl();

// Sets SDL's hints for every later start of its video subsystem: the screen saver is left alone
// by SDL itself, and our own hold carries this program's name and reason. The environment's
// values of the same hints still win, as SDL's hints always do.
void PrepareSdlScreenSaverHints();

} // namespace talvoro
