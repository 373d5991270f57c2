#include "SdlPreview.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "BitmapConverter.h"
#include "PlayerWindowRule.h"
#include "Previewer.h"
#include "ScreenSaver.h"

namespace talvoro::cli {

namespace {

// How long one wait of the main thread may leave the windows' events unserved.
constexpr auto kEventSlice = std::chrono::milliseconds(10);

class SdlPreviewWindow;

// The open windows by SDL window id, for routing events; main thread only.
std::vector<SdlPreviewWindow*>& OpenWindows() {
    static std::vector<SdlPreviewWindow*> windows;
    return windows;
}

class SdlPreviewWindow final : public PreviewSurface {
public:
    SdlPreviewWindow(SDL_Window* window, std::function<void()> onClosed)
        : window_(window), onClosed_(std::move(onClosed)) {
        OpenWindows().push_back(this);
    }
    ~SdlPreviewWindow() override {
        auto& windows = OpenWindows();
        windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
        if (picture_ != nullptr) {
            SDL_FreeSurface(picture_);
        }
        SDL_DestroyWindow(window_);
    }
    SdlPreviewWindow(const SdlPreviewWindow&) = delete;
    SdlPreviewWindow& operator=(const SdlPreviewWindow&) = delete;

    void ShowPicture(const TBitmap& bitmap, const std::string& caption) override {
        if (picture_ == nullptr || picture_->w != bitmap.Width() ||
            picture_->h != bitmap.Height()) {
            if (picture_ != nullptr) {
                SDL_FreeSurface(picture_);
            }
            picture_ = SDL_CreateRGBSurfaceWithFormat(0, bitmap.Width(), bitmap.Height(), 24,
                                                      SDL_PIXELFORMAT_BGR24);
            if (picture_ == nullptr) {
                return;
            }
        }
        // A copy to repaint from: the bitmap changes once this returns.
        const auto rowBytes = static_cast<size_t>(std::min(bitmap.Stride(), picture_->pitch));
        for (int row = 0; row < bitmap.Height(); ++row) {
            std::memcpy(static_cast<uint8_t*>(picture_->pixels) +
                            static_cast<ptrdiff_t>(row) * picture_->pitch,
                        bitmap.ScanLine(row), rowBytes);
        }
        SDL_SetWindowTitle(window_, caption.c_str());
        Paint();
    }

    void Paint() {
        SDL_Surface* target = SDL_GetWindowSurface(window_);
        if (target == nullptr || picture_ == nullptr) {
            return;
        }
        if (picture_->w <= target->w && picture_->h <= target->h) {
            SDL_BlitSurface(picture_, nullptr, target, nullptr);
        } else {
            // A window fitted to a smaller screen: the picture shrinks with it, aspect kept.
            const double scale = std::min(static_cast<double>(target->w) / picture_->w,
                                          static_cast<double>(target->h) / picture_->h);
            SDL_Rect area{0, 0, std::max(static_cast<int>(picture_->w * scale), 1),
                          std::max(static_cast<int>(picture_->h * scale), 1)};
            area.x = (target->w - area.w) / 2;
            area.y = (target->h - area.h) / 2;
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
            SDL_BlitScaled(picture_, nullptr, target, &area);
        }
        SDL_UpdateWindowSurface(window_);
    }

    uint32_t Id() const { return SDL_GetWindowID(window_); }
    void Closed() const { onClosed_(); }

private:
    SDL_Window* window_;
    std::function<void()> onClosed_;
    SDL_Surface* picture_ = nullptr;
};

// The whole client area drags the window, as with a caption.
SDL_HitTestResult DragEverywhere(SDL_Window*, const SDL_Point*, void*) {
    return SDL_HITTEST_DRAGGABLE;
}

class SdlWindowFactory final : public PreviewWindowFactory {
public:
    std::unique_ptr<PreviewSurface> CreatePreviewWindow(int width, int height,
                                                        std::function<void()> onClosed) override {
        // The pictures are already at their display size: square pixels.
        SDL_Rect usable{};
        PixelSize fitted{width, height};
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
            fitted = PlayerWindowSize({usable.w, usable.h}, {width, height}, AVRational{1, 1});
        }
        SDL_Window* window = SDL_CreateWindow(
            "Talvoro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, fitted.width, fitted.height,
            SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_UTILITY | SDL_WINDOW_SHOWN);
        if (window == nullptr) {
            return nullptr;
        }
        SDL_SetWindowHitTest(window, DragEverywhere, nullptr);
        return std::make_unique<SdlPreviewWindow>(window, std::move(onClosed));
    }
};

void HandleWindowEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type != SDL_WINDOWEVENT) {
            // SDL_QUIT after the last window closed: the conversion goes on.
            continue;
        }
        for (SdlPreviewWindow* window : OpenWindows()) {
            if (window->Id() != event.window.windowID) {
                continue;
            }
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                window->Closed();
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                       event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                window->Paint();
            }
            break;
        }
    }
}

// The plain queue, with SDL's events run whenever the main thread runs queued calls.
class SdlEventDispatcher final : public MainThreadDispatcher {
public:
    bool IsMainThread() const override { return queue_.IsMainThread(); }
    void RunBlocking(const std::function<void()>& call) override { queue_.RunBlocking(call); }
    void ProcessPending() override {
        queue_.ProcessPending();
        HandleWindowEvents();
    }
    void WaitAndProcess(std::chrono::milliseconds timeout) override {
        queue_.WaitAndProcess(std::min(timeout, std::chrono::milliseconds(kEventSlice)));
        HandleWindowEvents();
    }

private:
    QueueDispatcher queue_;
};

} // namespace

std::unique_ptr<SdlPreview> SdlPreview::Start(std::string& error) {
    // Ctrl-C stays the command's own (it stops the conversion); SDL would turn it into a quit
    // event nobody waits for.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A conversion's preview never keeps the screen awake.
    PrepareSdlScreenSaverHints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<SdlPreview> preview(new SdlPreview());
    InstallMainThreadDispatcher(std::make_shared<SdlEventDispatcher>());
    InstallPreviewWindowFactory(std::make_shared<SdlWindowFactory>());
    return preview;
}

SdlPreview::~SdlPreview() {
    InstallPreviewWindowFactory(nullptr);
    InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace talvoro::cli
