// The custom hook step of the engine's task: every decoded picture as a packed-BGR bitmap to the
// client's hook, and what it drew back into the picture before it is filtered, scaled and
// encoded. Runs on the task's worker thread.
#include <exception>

#include "LogRouter.h"
#include "TranscoderTask.h"

namespace talvoro {

bool TTranscoder::has_custom_hook() const {
    return onCustomHook != nullptr && !isCustomHookStopped_;
}

void TTranscoder::run_frame_hooks(AVFrame* picture, int64_t ptsUs, uint32_t frameNumber) {
    if (has_custom_hook()) {
        run_custom_hook(picture, ptsUs, frameNumber);
        return;
    }
    TCustomTranscoder::run_frame_hooks(picture, ptsUs, frameNumber);
}

void TTranscoder::run_custom_hook(AVFrame* picture, int64_t ptsUs, uint32_t frameNumber) {
    if (!PictureToBitmap(hookConverter_, picture)) {
        LogMessage(this, llError, "Cannot initialize the toRGB conversion context");
        stop_hooking();
        return;
    }
    TBitmap* bitmap = hookConverter_.Bitmap.get();
    bool update = true;
    bool stopHook = false;
    try {
        onCustomHook(*this, bitmap, static_cast<int32_t>(frameNumber), ptsUs, update, stopHook);
    } catch (const std::exception& error) {
        LogMessage(this, llError, std::string("Error occurs OnCustomHook: ") + error.what());
        update = false;
    } catch (...) {
        LogMessage(this, llError, "Error occurs OnCustomHook: unknown exception");
        update = false;
    }
    if (update) {
        bool isSameSize = false;
        {
            const auto lock = bitmap->Lock();
            isSameSize = bitmap->Width() == picture->width && bitmap->Height() == picture->height;
        }
        if (!isSameSize) {
            // Rows of another size cannot go back into the picture.
            LogMessage(this, llError, "OnCustomHook changed the bitmap's size; frame left as is");
        } else if (!BitmapToPicture(hookConverter_, picture)) {
            LogMessage(this, llError, "Cannot initialize the fromRGB conversion context");
            stopHook = true;
        }
    }
    if (stopHook) {
        stop_hooking();
    }
}

void TTranscoder::stop_hooking() {
    isCustomHookStopped_ = true;
    switch_off_hook_modules();
}

void TTranscoder::release_frame_hooks() {
    ResetBitmapConverter(hookConverter_);
    isCustomHookStopped_ = false;
    ResetBitmapConverter(previewConverter_);
    lastPreviewUs_ = kNoPreviewYet;
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard lock(previewStateMutex_);
        previewer = std::move(previewer_);
    }
    if (previewer != nullptr) {
        previewer->Close();
    }
    TCustomTranscoder::release_frame_hooks();
}

} // namespace talvoro
