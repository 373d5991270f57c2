// Frame hooks: hook modules loaded by the "vhook" option (VideoHookModule.h describes their
// interface) and the write-back of a bitmap that the custom hook's handler drew on.
//
// Threads: a task's module list is filled while the task is configured (the main thread) and
// used by the task's worker during its run; the two never overlap. The process-wide library
// cache has a lock of its own, since tasks are configured and cleaned up on different threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BitmapConverter.h"
#include "VideoHookModule.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace talvoro {

// Words a hook command line may have: the module's path and up to 62 arguments.
constexpr int kMaxHookWords = 63;

// The words of a hook command line: split at "|" when the text has one (so that a path may hold
// blanks), else at blanks. Empty words are dropped; words split at "|" lose the blanks around
// them. May return more than kMaxHookWords words: the caller refuses those.
std::vector<std::string> SplitHookCommandLine(const std::string& text);

// The hook modules of one task, in loading order.
class HookModuleList {
public:
    HookModuleList() = default;
    ~HookModuleList() { Release(); }
    HookModuleList(const HookModuleList&) = delete;
    HookModuleList& operator=(const HookModuleList&) = delete;

    // Loads the module a command line names (through the process-wide library cache), configures
    // it with the line's words and appends it. 0 on success; else -2 (no words, no Process entry
    // point, or no Configure for a line with arguments), -1 (the library cannot be loaded), -7
    // (more than kMaxHookWords words), -12 (no memory) or -22 (Configure refused), with the reason
    // logged as from `sender`.
    int Add(const std::string& commandLine, const void* sender);

    // Hands a picture to every module in order, while switched on.
    void Process(AVFrame* picture, int64_t ptsUs);

    // Calls Release of every module that has one and drops the entries; the libraries stay
    // loaded. Switches the list on again for a later run.
    void Release();

    // After the custom hook stopped: no module sees another picture of this task.
    void SwitchOff() { isSwitchedOff_ = true; }
    bool IsActive() const { return !entries_.empty() && !isSwitchedOff_; }

private:
    struct Entry {
        HookConfigureFunction configure = nullptr;
        HookProcessFunction process = nullptr;
        HookReleaseFunction release = nullptr;
        void* context = nullptr;
        // The words handed to Configure, kept for the module's life (it may keep pointers).
        std::vector<std::string> words;
        std::vector<char*> arguments;
    };
    std::vector<Entry> entries_;
    bool isSwitchedOff_ = false;
};

// Writes the bitmap of `converter` (filled from `picture` by PictureToBitmap) back into the
// picture: the rows go back into the converter's source, and when that was the converter's own
// buffer, its cached scaler (bicubic) turns them into the picture's pixel format. False when the
// scaler cannot be made. The caller must not hold the bitmap's lock.
bool BitmapToPicture(TBitmapConverter& converter, AVFrame* picture);

} // namespace talvoro
