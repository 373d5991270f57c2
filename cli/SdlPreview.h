// The preview window of `talvoro-cli transcode --preview`: SDL windows for the engine's preview
// (the command-line front end has no Qt), and a main-thread dispatcher that also runs SDL's
// window events whenever the main thread waits for the workers, so a window can be moved,
// repainted and closed while the conversion runs.
//
// Main thread only: made before the engine starts its tasks, destroyed after they ended.
#pragma once

#include <memory>
#include <string>

#include "MainThread.h"

namespace talvoro::cli {

class SdlPreview {
public:
    // Starts SDL's video and installs the window factory and the dispatcher. Null with the
    // reason in `error` when no window can be shown (no display, say).
    static std::unique_ptr<SdlPreview> Start(std::string& error);
    // Removes the factory, goes back to the plain main-thread queue and stops SDL's video.
    ~SdlPreview();
    SdlPreview(const SdlPreview&) = delete;
    SdlPreview& operator=(const SdlPreview&) = delete;

private:
    SdlPreview() = default;
};

} // namespace talvoro::cli
