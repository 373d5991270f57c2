// The preview window of a task and the preview step of the engine's task (Previewer.h explains
// the threads and locks).
#include "Previewer.h"

#include <exception>
#include <string>

#include "LogRouter.h"
#include "MainThread.h"
#include "MediaHelpers.h"
#include "TranscoderTask.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

namespace talvoro {

namespace {

// The slot is a function-local static, made on first use; every read and write of it goes through
// factoryMutex.
std::mutex factoryMutex;
std::shared_ptr<PreviewWindowFactory>& FactorySlot() {
    static std::shared_ptr<PreviewWindowFactory> slot;
    return slot;
}

} // namespace

void InstallPreviewWindowFactory(std::shared_ptr<PreviewWindowFactory> factory) {
    std::lock_guard lock(factoryMutex);
    FactorySlot() = std::move(factory);
}

std::shared_ptr<PreviewWindowFactory> CurrentPreviewWindowFactory() {
    std::lock_guard lock(factoryMutex);
    // A copy of the pointer is returned, so a caller keeps its factory alive even if another one
    // is installed meanwhile.
    return FactorySlot();
}

std::mutex& PreviewLock() {
    // Function-local static: one mutex for the whole process, shared by the preview steps of every
    // task.
    static std::mutex lock;
    return lock;
}

// --- TPreviewer ---------------------------------------------------------------------------

TPreviewer::~TPreviewer() {
    // The window goes with its previewer: Close marks it closed and resets the surface on the main
    // thread.
    Close();
}

bool TPreviewer::Show(TBitmap& bitmap, int32_t /*frameNumber*/, int64_t ptsUs) {
    if (isClosed_.load()) {
        return false;
    }
    // Update reads bitmap_ and ptsUs_ on the main thread while this thread waits in
    // RunInMainThread. bitmap_ is cleared afterwards so no pointer to the caller's bitmap is kept.
    bitmap_ = &bitmap;
    ptsUs_ = ptsUs;
    RunInMainThread([this] { Update(); });
    bitmap_ = nullptr;
    // Checked again after the update: the user may have closed the window, or Update found that no
    // window could be made.
    return !isClosed_.load();
}

void TPreviewer::Update() {
    if (isClosed_.load() || bitmap_ == nullptr) {
        return;
    }
    TBitmap& bitmap = *bitmap_;
    // The window is made on the first picture, sized to it. Its close callback only sets
    // isClosed_, so the next Show returns false.
    if (surface_ == nullptr) {
        const std::shared_ptr<PreviewWindowFactory> factory = CurrentPreviewWindowFactory();
        if (factory != nullptr) {
            surface_ = factory->CreatePreviewWindow(bitmap.Width(), bitmap.Height(),
                                                    [this] { isClosed_.store(true); });
        }
        // With no factory, or a factory that returns null, the previewer closes itself; the
        // preview step then clears the window flag.
        if (surface_ == nullptr) {
            LogMessage(this, llWarning, "No preview window can be shown; preview switched off");
            isClosed_.store(true);
            return;
        }
    }
    // The worker waits for this call, so the bitmap stays as it is; the lock keeps out anyone
    // else who was handed it.
    const auto lock = bitmap.Lock();
    surface_->ShowPicture(bitmap, TimeText(ptsUs_));
}

void TPreviewer::Close() {
    // Set first, so a Show that starts now returns at once. The surface itself is reset only on
    // the main thread, the only thread that may touch it.
    isClosed_.store(true);
    const auto closeWindow = [this] { surface_.reset(); };
    if (CurrentMainThreadDispatcher().IsMainThread()) {
        closeWindow();
        return;
    }
    RunInMainThread(closeWindow);
}

// --- The preview flags of a task ----------------------------------------------------------

void TTranscoder::set_preview_flags(uint32_t flags) {
    // Clearing ~flags leaves exactly `flags`: with old flags 1 and flags 2, (1 | 2) & 2 gives 2,
    // and the window closes.
    store_preview_flags(flags, ~flags, nullptr);
}

void TTranscoder::change_preview_flag(uint32_t flag, bool isOn) {
    store_preview_flags(isOn ? flag : 0, isOn ? 0 : flag, nullptr);
}

void TTranscoder::store_preview_flags(uint32_t setFlags, uint32_t clearFlags,
                                      const TPreviewer* shown) {
    std::shared_ptr<TPreviewer> closing;
    {
        std::lock_guard lock(previewStateMutex_);
        if (shown != nullptr && previewer_.get() != shown) {
            clearFlags &= ~kPreviewWindowFlag;
        }
        // Worked: old 3, set 0, clear 1 gives 2. The window flag is off, so the previewer is taken
        // out here and closed below.
        const uint32_t flags = (previewFlags_.load() | setFlags) & ~clearFlags;
        previewFlags_.store(flags);
        if ((flags & kPreviewWindowFlag) == 0) {
            closing = std::move(previewer_);
        }
    }
    // Outside the lock: closing may wait for the main thread.
    if (closing != nullptr) {
        closing->Close();
    }
}

std::shared_ptr<TPreviewer> TTranscoder::current_previewer() {
    std::lock_guard lock(previewStateMutex_);
    // Flag off: no previewer is made, and the previewer_ left by store_preview_flags stays null.
    if ((previewFlags_.load() & kPreviewWindowFlag) == 0) {
        return nullptr;
    }
    if (previewer_ == nullptr) {
        previewer_ = std::make_shared<TPreviewer>();
    }
    return previewer_;
}

// --- The preview step ---------------------------------------------------------------------

void TTranscoder::preview_encoded_picture(const OutputStream& stream, const AVFrame* picture,
                                          uint32_t frameNumber) {
    // A cheap exit without the process-wide lock. The flags are read again after it is taken,
    // because they may change while waiting.
    if (preview_flags() == 0) {
        return;
    }
    std::lock_guard previewLock(PreviewLock());
    const uint32_t flags = preview_flags();
    if (flags == 0) {
        return;
    }
    const int64_t nowUs = previewClock_ ? previewClock_() : av_gettime_relative();
    // Worked: after a picture at 1,000,000 µs, one at 1,100,000 is skipped (difference not above
    // 100,000) and one at 1,100,001 is shown. The time is recorded before converting, so a failed
    // conversion also counts.
    if (lastPreviewUs_ != kNoPreviewYet && nowUs - lastPreviewUs_ <= kPreviewIntervalUs) {
        return;
    }
    lastPreviewUs_ = nowUs;

    if (!PictureToBitmap(previewConverter_, picture)) {
        LogMessage(this, llError, "Cannot initialize the toRGB conversion context");
        // Every preview kind that was on goes off, since neither can get a picture.
        store_preview_flags(0, flags, nullptr);
        return;
    }
    TBitmap& bitmap = *previewConverter_.Bitmap;
    // Encoder ticks to microseconds: pts 50 at time base 1/25 gives 2,000,000. A missing PTS stays
    // missing.
    const int64_t ptsUs =
        picture->pts == AV_NOPTS_VALUE
            ? AV_NOPTS_VALUE
            : av_rescale_q(picture->pts, stream.encoder->time_base, AVRational{1, AV_TIME_BASE});
    const auto number = static_cast<int32_t>(frameNumber);
    // A failing handler or window switches its kind of preview off; the conversion goes on.
    const auto logFailure = [this](const char* where, const std::exception* error) {
        LogMessage(this, llError,
                   std::string("Error occurs ") + where + ": " +
                       (error != nullptr ? error->what() : "unknown exception"));
    };
    // With both flags on, a client that takes the pictures is served instead of the window.
    if ((flags & kPreviewBitmapFlag) != 0 && onPreviewBitmap) {
        try {
            // True means delivered, so the window is not used; false falls through to the window
            // when its flag is on.
            if (onPreviewBitmap(*this, &bitmap, number, ptsUs)) {
                return;
            }
        } catch (const std::exception& error) {
            logFailure("OnPreviewBitmap", &error);
            // Only the bitmap flag goes off; the window is not tried for this picture.
            store_preview_flags(0, kPreviewBitmapFlag, nullptr);
            return;
        } catch (...) {
            logFailure("OnPreviewBitmap", nullptr);
            store_preview_flags(0, kPreviewBitmapFlag, nullptr);
            return;
        }
    }
    if ((flags & kPreviewWindowFlag) == 0) {
        return;
    }
    const std::shared_ptr<TPreviewer> previewer = current_previewer();
    if (previewer == nullptr) {
        return;
    }
    bool isShown = false;
    try {
        isShown = previewer->Show(bitmap, number, ptsUs);
    } catch (const std::exception& error) {
        logFailure("the preview window", &error);
    } catch (...) {
        logFailure("the preview window", nullptr);
    }
    if (!isShown) {
        // Passing this previewer clears the window flag only while it is still the task's
        // previewer, so a window opened meanwhile stays on.
        store_preview_flags(0, kPreviewWindowFlag, previewer.get());
    }
}

} // namespace talvoro
