// The preview of a running conversion: at most ten pictures a second per task, shown in a small
// window of the task's own (TPreviewer) or handed to the engine's OnPreviewBitmap.
//
// The engine draws no window itself. A front end installs a PreviewWindowFactory (the Qt program
// a tool window, the command-line front end an SDL window); without one, a task that asks for the
// window gets none and its preview is switched off.
//
// Threads and locks. The preview step runs on a task's worker thread and holds the process-wide
// preview lock (PreviewLock) for its whole duration, including the wait for the main thread that
// delivers OnPreviewBitmap or updates the window; so tasks running at the same time take turns.
// The main thread never takes that lock: a change of a task's preview flags (the component's
// Preview and PreviewBitmap) is an atomic change of the flags under a short per-task lock that is
// never held while waiting for anything, and the window itself lives on the main thread only
// (made, drawn and closed there). So a worker holding the preview lock while it waits for the
// main thread can never be waited for by the main thread, and a handler running on the main
// thread for the preview (OnPreviewBitmap) may change the flags too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BitmapConverter.h"

namespace talvoro {

// One preview window. Made, used and destroyed on the main thread only; destroying it closes
// the window.
class PreviewSurface {
public:
    virtual ~PreviewSurface() = default;
    // Draws the picture at the top-left corner of the client area and sets the caption. The
    // bitmap is locked by the caller and changes after the call: keep a copy to repaint from.
    virtual void ShowPicture(const TBitmap& bitmap, const std::string& caption) = 0;
};

// Makes preview windows; installed by the front end.
class PreviewWindowFactory {
public:
    virtual ~PreviewWindowFactory() = default;
    // Main thread: a window that stays on top, its client area `width` x `height`, centred on
    // the screen, dragged by its client area. `onClosed` is called on the main thread when the
    // user closes it, never after the surface has been destroyed. Null when no window can be
    // made.
    virtual std::unique_ptr<PreviewSurface> CreatePreviewWindow(int width, int height,
                                                                std::function<void()> onClosed) = 0;
};

// Replaces the process-wide factory (none at start); null removes it. Install before tasks run.
void InstallPreviewWindowFactory(std::shared_ptr<PreviewWindowFactory> factory);
std::shared_ptr<PreviewWindowFactory> CurrentPreviewWindowFactory();

// Serialises the preview steps of all tasks of the process (see above). Workers only.
std::mutex& PreviewLock();

// Preview flags of a task.
constexpr uint32_t kPreviewWindowFlag = 1u << 0; // Preview: the task's own window
constexpr uint32_t kPreviewBitmapFlag = 1u << 1; // PreviewBitmap: OnPreviewBitmap

// At most one preview picture per task in this time.
constexpr int64_t kPreviewIntervalUs = 100000;

// The preview window of one task. Show is called by the task's worker; the window is made on the
// first picture and drawn in the main thread. Destroying the previewer (any thread) closes the
// window in the main thread.
class TPreviewer {
public:
    TPreviewer() = default;
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Shows a picture with its PTS (microseconds) as the caption and waits until it is drawn;
    // the frame number is not shown. False once the user has closed the window (or none could
    // be made): it stays closed.
    bool Show(TBitmap& bitmap, int32_t frameNumber, int64_t ptsUs);
    // Closes the window (in the main thread); Show returns false from now on.
    void Close();
    bool IsClosed() const { return isClosed_.load(); }

private:
    void Update(); // main thread

    std::atomic<bool> isClosed_{false};
    std::unique_ptr<PreviewSurface> surface_; // main thread only
    // What Show hands to the main thread; valid while Show waits.
    TBitmap* bitmap_ = nullptr;
    int64_t ptsUs_ = 0;
};

} // namespace talvoro
