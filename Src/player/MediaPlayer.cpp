// The player component: properties, operations, state machine, event ring and event thread, the
// play thread with SDL's event loop, and the stop wait.
#include "MediaPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "LibraryBinder.h"
#include "MainThread.h"
#include "PlayerLibraries.h"
#include "PlayerPipeline.h"

extern "C" {
#include <libavutil/log.h>
}

namespace talvoro {

namespace {

using namespace std::chrono_literals;

constexpr char kNotLoaded[] = "libav or libsdl not loaded.";
constexpr Uint32 kSdlSubsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO;

// Waits in the main thread serve its call queue (event handlers delivered there); elsewhere they
// just wait.
bool WaitServing(ManualEvent& event, std::chrono::milliseconds step) {
    if (event.Wait(CurrentMainThreadDispatcher().IsMainThread() ? 0ms : step)) {
        return true;
    }
    if (CurrentMainThreadDispatcher().IsMainThread()) {
        WaitForPendingMessages(step);
    }
    return event.IsSet();
}

} // namespace

// The display object created here is replaced with a fresh one by PlayThreadMain each time a play
// thread ends, so a later Open never sees the previous window state.
TCustomPlayer::TCustomPlayer() : display_(std::make_unique<PlayerDisplay>()) {}

// The position, state, hook and key handlers are cleared under handlerMutex_ before Stop(true), so
// the threads still running during the stop find no handler to call into this object.
TCustomPlayer::~TCustomPlayer() {
    {
        std::lock_guard lock(handlerMutex_);
        onPosition_ = nullptr;
        onState_ = nullptr;
        onHook_ = nullptr;
        onKey_ = nullptr;
    }
    Stop(true);
}

void TCustomPlayer::SetOnFileOpen(TFileOpenEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onFileOpen_ = std::move(handler);
}
void TCustomPlayer::SetOnHook(THookEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onHook_ = std::move(handler);
}
void TCustomPlayer::SetOnPosition(TPositionEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onPosition_ = std::move(handler);
}
void TCustomPlayer::SetOnState(TPlayStateEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onState_ = std::move(handler);
}
void TCustomPlayer::SetOnKey(TKeyEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onKey_ = std::move(handler);
}

// exchange returns the old value, so the aspect event is pushed only when the value really changes
// and a playback is open to redraw.
void TCustomPlayer::SetAspectRatio(float value) {
    const float previous = aspectRatio_.exchange(value);
    if (previous != value && IsOpen()) {
        PushUserEvent(kAspectChangedEvent);
    }
}

// Volumes outside 0..kMaxAudioVolume are clamped, so a negative value becomes 0 and a value past
// the maximum becomes kMaxAudioVolume.
void TCustomPlayer::SetAudioVolume(TAudioVolume value) {
    audioVolume_ = std::clamp(value, 0, kMaxAudioVolume);
}

std::string TCustomPlayer::LastErrMsg() const {
    std::lock_guard lock(errorMutex_);
    return lastErrMsg_;
}

void TCustomPlayer::SetLastErrMsg(const std::string& text) {
    std::lock_guard lock(errorMutex_);
    lastErrMsg_ = text;
}

// Both stores the text as the last error, readable through LastErrMsg, and logs it at the given
// level.
void TCustomPlayer::ReportError(TLogLevel level, const std::string& text) {
    SetLastErrMsg(text);
    LogMessage(this, level, text);
}

// The shared pointer is copied under playbackMutex_, so a caller keeps the PlaybackState alive
// even if ClosePlaybackLocked takes it from playback_ meanwhile.
std::shared_ptr<PlaybackState> TCustomPlayer::CurrentPlayback() const {
    std::lock_guard lock(playbackMutex_);
    return playback_;
}

bool TCustomPlayer::IsOpen() const {
    return CurrentPlayback() != nullptr;
}

// The folder is set before the library set is registered and loaded; on failure the binder's own
// message becomes this player's last error.
bool TCustomPlayer::LoadLibraries(const std::string& folder) {
    LibraryBinder().SetLibraryPath(folder);
    RegisterPlayerLibraries();
    const bool isLoaded = LibraryBinder().LoadLibrarySet(PlayerLibrarySet);
    if (!isLoaded) {
        SetLastErrMsg(LibraryBinder().LastErrMsg());
    }
    return isLoaded;
}

bool TCustomPlayer::LibrariesLoaded() const {
    return LibraryBinder().AllLoaded(PlayerLibrarySet);
}

// Each player event carries the current session in user.code, and EventLoop drops events whose
// code differs. The event is pushed before the wake flag is set, so the loop's next SDL_PollEvent
// after waking finds it.
void TCustomPlayer::PushUserEvent(int which) {
    SDL_Event event{};
    event.type = PlayerUserEventBase() + static_cast<Uint32>(which);
    event.user.code = static_cast<Sint32>(session_.load());
    SDL_PushEvent(&event);
    std::lock_guard lock(wakeMutex_);
    isWakePending_ = true;
    wake_.notify_one();
}

// Timer and video are required; audio is started separately and only recorded in isAudioStarted_
// when it succeeds, so QuitSdl shuts down exactly what was started.
bool TCustomPlayer::StartSdl(TWindowHandle handle) {
    // Before the video subsystem starts, or SDL holds the screen saver off until it ends.
    PrepareSdlScreenSaverHints();
    if (SDL_InitSubSystem(kSdlSubsystems) != 0) {
        char text[512];
        std::snprintf(text, sizeof(text), "Could not initialize SDL with ScreenHandle(%u): %s",
                      static_cast<unsigned>(handle), SDL_GetError());
        ReportError(llError, text);
        return false;
    }
    // Without a sound device the picture still plays; the audio stream's open then fails with
    // SDL's reason.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        isAudioStarted_ = true;
    } else {
        LogMessage(this, llWarning, std::string("SDL audio: ") + SDL_GetError());
    }
    isSdlStarted_ = true;
    if (handle != 0) {
        if (const char* name = SDL_GetCurrentAudioDriver()) {
            av_log(nullptr, AV_LOG_DEBUG, "using audio driver: %s\n", name);
        }
        if (const char* name = SDL_GetCurrentVideoDriver()) {
            av_log(nullptr, AV_LOG_DEBUG, "using video driver: %s\n", name);
        }
    }
    return true;
}

// Safe to call repeatedly: it does nothing unless StartSdl succeeded, and it clears both flags as
// it goes.
void TCustomPlayer::QuitSdl() {
    if (!isSdlStarted_) {
        return;
    }
    if (isAudioStarted_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        isAudioStarted_ = false;
    }
    SDL_QuitSubSystem(kSdlSubsystems);
    isSdlStarted_ = false;
}

// Open first stops and joins any earlier playback through Stop(true), then starts SDL. Every
// failure after StartSdl calls QuitSdl before returning false, so SDL is left as it was found.
bool TCustomPlayer::Open(const std::string& fileName, TWindowHandle screenHandle, bool paused) {
    if (!LibrariesLoaded()) {
        ReportError(llError, kNotLoaded);
        return false;
    }
    Stop(true);
    // The driver values name drivers of another platform; SDL reads SDL_AUDIODRIVER and
    // SDL_VIDEODRIVER from the environment the user or the host set.
    if (!StartSdl(screenHandle)) {
        return false;
    }
    if (disableDisplay_) {
        disableVideo_ = true;
    } else if (SDL_GetNumVideoDisplays() < 1) {
        ReportError(llError, "SDL_GetVideoInfo() failed");
        QuitSdl();
        return false;
    }
    // Mouse motion and system window events are not queued at all, which keeps them from waking
    // the event loop.
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    PlayerUserEventBase();
    {
        // The session is incremented under ringMutex_, the lock EventThreadMain holds when it
        // compares sessions, so an event thread of an earlier playback stops before taking
        // anything from the reset ring.
        std::lock_guard lock(ringMutex_);
        ++session_;
    }
    screenHandle_ = screenHandle;
    {
        // Position reporting starts over, so the first ReportPosition of the new file always posts
        // a position.
        std::lock_guard lock(positionMutex_);
        hasReportedPosition_ = false;
        lastReportedPosition_ = 0;
        seekCountAtLastReport_ = 0;
    }

    auto playback = std::make_shared<PlaybackState>(*this);
    if (!playback->Open(fileName, paused)) {
        playback.reset();
        QuitSdl();
        return false;
    }
    {
        std::lock_guard lock(playbackMutex_);
        playback_ = playback;
    }
    if (triggerEventInMainThread_.load()) {
        RunInMainThread([this] { FileOpenNotification(); });
    } else {
        FileOpenNotification();
    }

    {
        // The ring is emptied only after the notification and before the event thread starts, so
        // the new thread begins with no events and waits on ringNotEmpty_.
        std::lock_guard lock(ringMutex_);
        ringReadIndex_ = 0;
        ringWriteIndex_ = 0;
        ringNotEmpty_.Reset();
    }
    eventThreadEnded_ = std::make_shared<ManualEvent>(false);
    // The event thread gets the session and its own ended event by value; JoinThreads later waits
    // on that event even after eventThreadEnded_ is replaced by a later Open.
    eventThread_ = std::thread([this, session = session_.load(), ended = eventThreadEnded_] {
        EventThreadMain(session, ended);
    });
    // The ended event is reset before the play thread exists, so StopWait and JoinThreads cannot
    // see the previous thread's signal.
    playThreadEnded_.Reset();
    const uint32_t session = session_;
    playThread_ = std::thread([this, session] { PlayThreadMain(session); });
    return true;
}

// The frame width and height stay -1 when there is no video or its width is not yet known, and
// image sequences report a duration of 0. width and height are written back after the handler
// returns, so a handler that takes them by reference sets the screen size.
void TCustomPlayer::FileOpenNotification() {
    ResetBitmapConverter(frameConverter_);
    ResetBitmapConverter(hookConverter_);
    const std::shared_ptr<PlaybackState> playback = CurrentPlayback();
    TFileOpenEvent handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onFileOpen_;
    }
    if (playback && handler) {
        int frameWidth = -1;
        int frameHeight = -1;
        if (playback->HasVideo() && playback->videoDecoder->width > 0) {
            frameWidth = playback->videoDecoder->width;
            frameHeight = playback->videoDecoder->height;
        }
        const int64_t duration = playback->isImageSequence ? 0 : playback->fileDuration;
        int width = screenWidth_.load();
        int height = screenHeight_.load();
        try {
            handler(this, duration, frameWidth, frameHeight, width, height);
        } catch (const std::exception& error) {
            LogMessage(this, llError, std::string("Error occurs OnFileOpen: ") + error.what());
        } catch (...) {
            LogMessage(this, llError, "Error occurs OnFileOpen");
        }
        screenWidth_ = width;
        screenHeight_ = height;
    }
    // With a host window and no size chosen, the play thread takes the window's client size
    // when it takes the window over.
}

// psPlay is posted first, then the SDL loop runs until it returns or throws. An exception closes
// the playback under playerLock_, as the loop's own exits do.
void TCustomPlayer::PlayThreadMain(uint32_t session) {
    SetState(psPlay);
    if (const auto playback = CurrentPlayback();
        playback && playback->paused.load() && !playback->HasVideo()) {
        // Without pictures nothing else would report that a file opened paused is paused.
        playback->openPausedCounter = 0;
        SetState(psPause);
    }
    try {
        EventLoop(session);
    } catch (const std::exception& error) {
        LogMessage(this, llFatal, std::string("PlayThread Exception: ") + error.what());
        std::lock_guard lock(playerLock_);
        ClosePlaybackLocked();
    } catch (...) {
        LogMessage(this, llFatal, "PlayThread Exception: unknown exception");
        std::lock_guard lock(playerLock_);
        ClosePlaybackLocked();
    }
    // Cleanup order matters: the screen saver hold is released and the display replaced before
    // psStop is posted, and playThreadEnded_ is set last, so a waiter in StopWait or JoinThreads
    // returns only after psStop is queued.
    UpdateScreenSaverHold(nullptr);
    display_ = std::make_unique<PlayerDisplay>();
    SetState(psStop);
    playThreadEnded_.Set();
}

// playback_ is moved out under playbackMutex_ and closed outside it, so callers of CurrentPlayback
// are not blocked by Close; each caller holds playerLock_.
void TCustomPlayer::ClosePlaybackLocked() {
    std::shared_ptr<PlaybackState> playback;
    {
        std::lock_guard lock(playbackMutex_);
        playback = std::move(playback_);
    }
    if (playback) {
        playback->Close();
    }
}

// Each pass either polls an SDL event or waits up to 10 ms. It then takes playerLock_ and ends the
// loop as soon as playback_ is empty, which is how a close made elsewhere stops this thread.
void TCustomPlayer::EventLoop(uint32_t session) {
    const Uint32 base = PlayerUserEventBase();
    PlayerDisplay& display = *display_;
    for (;;) {
        SDL_Event event{};
        if (SDL_PollEvent(&event) == 0) {
            // SDL's own wait polls every millisecond on drivers without a native wait (offscreen,
            // dummy); our events wake this wait at once, the window system's within 10 ms.
            {
                std::unique_lock wakeLock(wakeMutex_);
                // The predicate makes a wake that arrived before the wait return at once. The flag
                // is cleared afterwards so the next empty poll waits again.
                wake_.wait_for(wakeLock, 10ms, [this] { return isWakePending_; });
                isWakePending_ = false;
            }
            // Look whether the playback was closed from elsewhere.
            std::lock_guard lock(playerLock_);
            const std::shared_ptr<PlaybackState> playback = CurrentPlayback();
            if (!playback) {
                return;
            }
            UpdateScreenSaverHold(playback.get());
            continue;
        }
        std::lock_guard lock(playerLock_);
        const std::shared_ptr<PlaybackState> playback = CurrentPlayback();
        if (!playback) {
            return;
        }
        UpdateScreenSaverHold(playback.get());
        // Player events occupy kPlayerUserEventCount consecutive types from base; only those carry
        // a session in user.code.
        const bool isOurs = event.type >= base && event.type < base + kPlayerUserEventCount;
        if (isOurs && static_cast<uint32_t>(event.user.code) != session) {
            continue; // left over from an earlier playback
        }
        if (event.type == SDL_QUIT) {
            // A host's window is closed by its host; only a window of our own ends playback.
            if (display.window != nullptr && !display.isForeignWindow) {
                ClosePlaybackLocked();
                return;
            }
            continue;
        }
        if (isOurs) {
            switch (event.type - base) {
            case kQuitEvent:
                ClosePlaybackLocked();
                return;
            // On the allocation request, the display is opened (not for an aspect change) before
            // the overlay is allocated into it.
            case kAllocPictureEvent:
                playback->OpenDisplay(display, false);
                playback->AllocOverlay(display);
                break;
            // A refresh first checks the host window's size, then draws. refreshPending is cleared
            // only after the draw, while playerLock_ is still held.
            case kRefreshEvent:
                FollowHostWindow(*playback, display);
                playback->RefreshPicture(display, true);
                playback->refreshPending = false;
                break;
            case kAspectChangedEvent:
                if (!disableDisplay_) {
                    playback->OpenDisplay(display, true);
                    playback->DrawCurrent(display);
                }
                break;
            default:
                break;
            }
            continue;
        }
        if (event.type == SDL_WINDOWEVENT && display.window != nullptr &&
            event.window.windowID == SDL_GetWindowID(display.window)) {
            switch (event.window.event) {
            // The new size goes both to the player's screen size and to the playback; a paused
            // picture is redrawn at once, since no refresh would come otherwise.
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                screenWidth_ = event.window.data1;
                screenHeight_ = event.window.data2;
                playback->displayWidth = event.window.data1;
                playback->displayHeight = event.window.data2;
                if (playback->paused.load()) {
                    playback->RefreshPicture(display, false);
                }
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                if (playback->paused.load()) {
                    playback->RefreshPicture(display, false);
                } else {
                    playback->DrawCurrent(display);
                }
                break;
            case SDL_WINDOWEVENT_CLOSE:
                if (!display.isForeignWindow) {
                    ClosePlaybackLocked();
                    return;
                }
                break;
            default:
                break;
            }
            continue;
        }
        // The f key (repeats ignored) or a left double click toggles full screen, but only in a
        // window this player created; every key press is still passed to the key handler.
        const bool isOwnWindow = display.window != nullptr && !display.isForeignWindow;
        if (isOwnWindow && ((event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_f &&
                             event.key.repeat == 0) ||
                            (event.type == SDL_MOUSEBUTTONDOWN &&
                             event.button.button == SDL_BUTTON_LEFT && event.button.clicks == 2))) {
            ToggleFullScreen(display);
        }
        if (event.type == SDL_KEYDOWN) {
            TKeyEvent handler;
            {
                std::lock_guard handlerLock(handlerMutex_);
                handler = onKey_;
            }
            if (handler) {
                handler(this, event.key.keysym.sym);
            }
        }
    }
}

void TCustomPlayer::SetScreenSaverControl(std::shared_ptr<ScreenSaverControl> control) {
    std::lock_guard lock(handlerMutex_);
    screenSaver_ = std::move(control);
}

// The control is called only when the wanted hold differs from isScreenSaverHeld_, so repeated
// calls from every loop pass cost nothing. The flag is updated even when no control is set.
void TCustomPlayer::UpdateScreenSaverHold(const PlaybackState* playback) {
    const TPlayState state = state_.load();
    // Sound alone, a paused or ended picture and a hidden one let the desktop blank.
    const bool isPicturePlaying = playback != nullptr && playback->HasVideo() && !disableVideo_ &&
                                  !disableDisplay_ && !playback->paused.load() &&
                                  (state == psPlay || state == psResume);
    if (isPicturePlaying == isScreenSaverHeld_) {
        return;
    }
    std::shared_ptr<ScreenSaverControl> control;
    {
        std::lock_guard lock(handlerMutex_);
        control = screenSaver_;
    }
    if (control) {
        control->SetHeld(isPicturePlaying);
    }
    isScreenSaverHeld_ = isPicturePlaying;
}

// The window leaves full screen when any full-screen flag is set, and otherwise enters desktop
// full screen; a failure is only logged.
void TCustomPlayer::ToggleFullScreen(PlayerDisplay& display) {
    const bool isFullScreen = (SDL_GetWindowFlags(display.window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (SDL_SetWindowFullscreen(display.window, isFullScreen ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) !=
        0) {
        LogMessage(this, llWarning, std::string("SDL full screen: ") + SDL_GetError());
    }
}

// Host window sizes are checked at most every 0.25 s of WallClock time, and only for a foreign
// window. A zero or negative size, or one equal to the playback's current size, changes nothing.
void TCustomPlayer::FollowHostWindow(PlaybackState& playback, PlayerDisplay& display) {
    constexpr double kCheckPeriodSeconds = 0.25;
    const double now = WallClock();
    if (!display.isForeignWindow || display.window == nullptr ||
        now - display.lastSizeCheck < kCheckPeriodSeconds) {
        return;
    }
    display.lastSizeCheck = now;
    int width = 0;
    int height = 0;
    if (!ForeignWindowClientSize(display.window, width, height) || width <= 0 || height <= 0 ||
        (width == playback.displayWidth.load() && height == playback.displayHeight.load())) {
        return;
    }
    // Tells SDL the new size, so that its drawing surface follows.
    SDL_SetWindowSize(display.window, width, height);
    screenWidth_ = width;
    screenHeight_ = height;
    playback.displayWidth = width;
    playback.displayHeight = height;
    playback.DrawCurrent(display);
}

// With a state handler, the state is queued as kind 2. Without one, only psStop queues anything:
// kind 3, which ends the event thread without a call.
void TCustomPlayer::SetState(TPlayState state) {
    state_ = state;
    bool hasHandler = false;
    {
        std::lock_guard lock(handlerMutex_);
        hasHandler = static_cast<bool>(onState_);
    }
    if (hasHandler) {
        PostEvent({2, state, 0});
    } else if (state == psStop) {
        PostEvent({3, 0, 0});
    }
}

// The write index points at the newest entry and the reader advances before reading. An unread
// newest entry of the same kind is overwritten, so only the latest position or state of a burst is
// delivered. When the ring is full the oldest entry is dropped. For example, with read 2 and write
// 2, a posted event goes to slot 3.
void TCustomPlayer::PostEvent(const PlayerEvent& event) {
    std::lock_guard lock(ringMutex_);
    const bool isEmpty = ringReadIndex_ == ringWriteIndex_;
    // A psStop must never be folded into an earlier state: it ends the delivery.
    if (!isEmpty && ring_[ringWriteIndex_].kind == event.kind) {
        ring_[ringWriteIndex_] = event;
    } else {
        ringWriteIndex_ = (ringWriteIndex_ + 1) % kRingSize;
        if (ringWriteIndex_ == ringReadIndex_) {
            ringReadIndex_ = (ringReadIndex_ + 1) % kRingSize;
        }
        ring_[ringWriteIndex_] = event;
    }
    ringNotEmpty_.Set();
}

// The thread ends on a session change, a kind-3 event or a delivered psStop. Every exit sets its
// own ended event, which JoinThreads waits for.
void TCustomPlayer::EventThreadMain(uint32_t session, std::shared_ptr<ManualEvent> ended) {
    for (;;) {
        bool hasEvent = false;
        {
            std::lock_guard lock(ringMutex_);
            if (session_.load() != session) {
                break; // a later playback's events are its own thread's
            }
            if (ringReadIndex_ != ringWriteIndex_) {
                ringReadIndex_ = (ringReadIndex_ + 1) % kRingSize;
                // The event is copied into deliverySlot_ under the lock and then into a local, so
                // the ring can be written while the handler runs.
                deliverySlot_ = ring_[ringReadIndex_];
                hasEvent = true;
                if (ringReadIndex_ == ringWriteIndex_) {
                    ringNotEmpty_.Reset();
                }
            } else {
                ringNotEmpty_.Reset();
            }
        }
        if (!hasEvent) {
            // An empty ring waits at most 100 ms, so a session change is noticed even if no event
            // is posted.
            ringNotEmpty_.Wait(100ms);
            continue;
        }
        const PlayerEvent event = deliverySlot_;
        if (event.kind == 3) {
            break;
        }
        // The handler is copied under handlerMutex_ and called without it, so a handler may set
        // handlers itself.
        std::function<void()> call;
        if (event.kind == 1) {
            TPositionEvent handler;
            {
                std::lock_guard lock(handlerMutex_);
                handler = onPosition_;
            }
            if (handler) {
                call = [this, handler, event] { handler(this, event.time); };
            }
        } else if (event.kind == 2) {
            TPlayStateEvent handler;
            {
                std::lock_guard lock(handlerMutex_);
                handler = onState_;
            }
            if (handler) {
                call = [this, handler, event] {
                    handler(this, static_cast<TPlayState>(event.state));
                };
            }
        }
        if (call) {
            try {
                if (triggerEventInMainThread_.load()) {
                    // deliveryDepth_ counts main-thread deliveries in progress and is restored on
                    // exceptions too. JoinThreads reads it to avoid waiting for this thread from
                    // inside its own call.
                    RunInMainThread([this, &call] {
                        ++deliveryDepth_;
                        try {
                            call();
                        } catch (...) {
                            --deliveryDepth_;
                            throw;
                        }
                        --deliveryDepth_;
                    });
                } else {
                    call();
                }
            } catch (const std::exception& error) {
                LogMessage(this, llError, std::string("Error occurs in an event: ") + error.what());
            } catch (...) {
                LogMessage(this, llError, "Error occurs in an event");
            }
        }
        if (event.kind == 2 && event.state == psStop) {
            break;
        }
    }
    ended->Set();
}

void TCustomPlayer::ReportPosition(PlaybackState& state) {
    if (state.isImageSequence) {
        return;
    }
    int64_t position = 0;
    if (state.HasVideo()) {
        position = std::llround(state.VideoClockNow() * 1000000.0) - state.startOffset;
    } else if (state.HasAudio()) {
        position = std::llround(state.AudioClockNow() * 1000000.0) - state.startOffset;
        const int64_t audioDuration = state.audioStreamDuration.load();
        // When the audio clock passes the audio stream's own duration but the file lasts longer,
        // the position jumps to the file's end.
        if (audioDuration > 0 && position >= audioDuration && state.fileDuration > position) {
            position = state.fileDuration;
        }
        // Container durations often run a little past the last sample: once the sound has
        // played out, the position is the end.
        if (state.isAudioDrained.load() && state.fileDuration > 0) {
            position = state.fileDuration;
        }
    } else {
        return;
    }
    bool hasHandler = false;
    {
        std::lock_guard lock(handlerMutex_);
        hasHandler = static_cast<bool>(onPosition_);
    }
    {
        std::lock_guard lock(positionMutex_);
        // A position past the end is clamped to fileDuration. Clearing lastReportedPosition_
        // forces the end to be posted: with fileDuration 60000000 and a last report of 59995000,
        // the difference would be only 5000 and below the 10000 threshold.
        if (state.fileDuration > 0 && position >= state.fileDuration) {
            position = state.fileDuration;
            if (lastReportedPosition_ != state.fileDuration) {
                lastReportedPosition_ = 0;
            }
        }
        // The audio clock is estimated from what the device still holds and can step back a few
        // tens of milliseconds when its callback runs late; without a seek since the last
        // report, playback never reports going back.
        const uint32_t seekCount = state.seekCount.load();
        const bool isJitterBack = hasReportedPosition_ && !state.HasVideo() &&
                                  seekCount == seekCountAtLastReport_ &&
                                  position < lastReportedPosition_;
        // A position is posted only when it moves more than 10000 microseconds (10 ms) from the
        // last report, or on the first report.
        if (!isJitterBack &&
            (!hasReportedPosition_ || std::llabs(position - lastReportedPosition_) > 10000)) {
            hasReportedPosition_ = true;
            lastReportedPosition_ = position;
            seekCountAtLastReport_ = seekCount;
            if (hasHandler) {
                PostEvent({1, 0, position});
            }
        }
    }
    // Reported once per end: a seek or a new picture makes the end reportable again.
    const bool isAtEnd =
        state.endReached.load() && (state.HasVideo() || state.isAudioDrained.load());
    if (!state.isLiveCapture && !state.endReportedToHost.load() && isAtEnd) {
        state.endReportedToHost = true;
        SetState(psEnd);
    }
}

// The hook runs only when hook_ is on and a handler is set. The picture is converted to the hook
// bitmap, passed with its time in microseconds, and converted back into the frame.
void TCustomPlayer::RunHook(PlaybackState& state, AVFrame* picture, double time) {
    if (!hook_.load()) {
        return;
    }
    THookEvent handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onHook_;
    }
    if (!handler) {
        return;
    }
    if (!PictureToBitmap(hookConverter_, picture)) {
        LogMessage(this, llError, "Cannot initialize the toRGB conversion context");
        return;
    }
    TBitmap* bitmap = hookConverter_.Bitmap.get();
    try {
        handler(this, bitmap, std::llround(time * 1000000.0) - state.startOffset);
    } catch (const std::exception& error) {
        LogMessage(this, llError, std::string("Error occurs OnHook: ") + error.what());
        return;
    } catch (...) {
        LogMessage(this, llError, "Error occurs OnHook: unknown exception");
        return;
    }
    // What the handler drew replaces the picture.
    if (av_frame_make_writable(picture) < 0) {
        return;
    }
    // The bitmap stays locked through the size check and the copy back. A handler that resized it
    // leaves the picture unchanged.
    const auto lock = bitmap->Lock();
    if (bitmap->Width() != picture->width || bitmap->Height() != picture->height) {
        return;
    }
    // sws_getCachedContext reuses the context when the parameters match. release and reset hand
    // ownership through the call, so the old context is not freed twice.
    hookConverter_.FromRgbContext.reset(sws_getCachedContext(
        hookConverter_.FromRgbContext.release(), bitmap->Width(), bitmap->Height(),
        AV_PIX_FMT_BGR24, picture->width, picture->height,
        static_cast<AVPixelFormat>(picture->format), SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!hookConverter_.FromRgbContext) {
        LogMessage(this, llError, "Cannot initialize the fromRGB conversion context");
        return;
    }
    // BGR24 is a single packed plane, so only the first pointer and stride are used.
    const uint8_t* source[4] = {bitmap->Bits(), nullptr, nullptr, nullptr};
    const int stride[4] = {bitmap->Stride(), 0, 0, 0};
    sws_scale(hookConverter_.FromRgbContext.get(), source, stride, 0, bitmap->Height(),
              picture->data, picture->linesize);
}

// Pause and Resume act only when the playback is not already in the requested state, so repeated
// calls post no duplicate state; TogglePause always flips.
void TCustomPlayer::Pause() {
    const auto playback = CurrentPlayback();
    if (playback && !playback->paused.load()) {
        playback->TogglePause();
        SetState(psPause);
    }
}

void TCustomPlayer::Resume() {
    const auto playback = CurrentPlayback();
    if (playback && playback->paused.load()) {
        playback->TogglePause();
        SetState(psResume);
    }
}

void TCustomPlayer::TogglePause() {
    const auto playback = CurrentPlayback();
    if (playback) {
        playback->TogglePause();
        SetState(playback->paused.load() ? psPause : psResume);
    }
}

// Byte seeks pass the position through unchanged. Time seeks are clamped to the file's duration
// and then shifted by startOffset: with fileDuration 10000000, position 12000000 and startOffset
// 500000, the target is 10500000.
void TCustomPlayer::Seek(TSeekFlags flags, bool wait, int64_t position) {
    const auto playback = CurrentPlayback();
    if (!playback) {
        return;
    }
    if (flags & sfByte) {
        playback->RequestSeek(flags, wait, 0, position);
        return;
    }
    int64_t target = position;
    if (playback->fileDuration > 0 && target > playback->fileDuration) {
        target = playback->fileDuration;
    }
    target += playback->startOffset;
    playback->RequestSeek(flags, wait, position <= 0 ? 1 : 0, target);
}

// A paused playback is resumed before the quit event is pushed. Without wait, the call returns at
// once; with wait, it waits for the play thread, joins the threads and shuts SDL down, in that
// order.
void TCustomPlayer::Stop(bool wait) {
    if (const auto playback = CurrentPlayback()) {
        if (playback->paused.load()) {
            playback->TogglePause();
        }
        PushUserEvent(kQuitEvent);
    }
    if (wait) {
        StopWait();
        JoinThreads();
        QuitSdl();
    }
}

// Each round waits 100 ms for the play thread to end. When it has not, the quit event is pushed
// again, up to 10 times, or up to 20 while the playback is not reading. After that the playback is
// closed here under playerLock_. Rounds in which the lock is not taken within 100 ms do not count.
void TCustomPlayer::StopWait() {
    if (!playThread_.joinable()) {
        return;
    }
    int attempt = 0;
    for (;;) {
        if (WaitServing(playThreadEnded_, 100ms)) {
            return;
        }
        const auto playback = CurrentPlayback();
        if (!playback) {
            return;
        }
        // This unique_lock constructor tries the lock for at most 100 ms, so playerLock_ must be a
        // timed mutex.
        std::unique_lock lock(playerLock_, 100ms);
        if (!lock.owns_lock()) {
            continue;
        }
        if (CurrentPlayback()) {
            ++attempt;
            if (attempt <= 10 || (attempt <= 20 && !playback->isReading.load())) {
                PushUserEvent(kQuitEvent);
                continue;
            }
            // The play thread takes the lock for every event and finds the file gone.
            ClosePlaybackLocked();
            return;
        }
    }
}

// The play thread is joined only after its ended event, with the main thread serving its queue
// meanwhile. The event thread is retired with its ended event and joined later, unless this call
// runs inside a main-thread delivery.
void TCustomPlayer::JoinThreads() {
    if (playThread_.joinable()) {
        while (!WaitServing(playThreadEnded_, 100ms)) {
        }
        playThread_.join();
    }
    if (eventThread_.joinable()) {
        retiredEventThreads_.push_back({std::move(eventThread_), eventThreadEnded_});
    }
    // An event thread delivering to this very call cannot end before the call returns.
    if (deliveryDepth_ > 0 && CurrentMainThreadDispatcher().IsMainThread()) {
        return;
    }
    std::vector<RetiredThread> kept;
    for (RetiredThread& retired : retiredEventThreads_) {
        // A thread cannot join itself, so a retired event thread that is running this call stays
        // in the list for a later call.
        if (retired.thread.get_id() == std::this_thread::get_id()) {
            kept.push_back(std::move(retired)); // a handler of the event thread itself
            continue;
        }
        while (!WaitServing(*retired.ended, 100ms)) {
        }
        retired.thread.join();
    }
    retiredEventThreads_ = std::move(kept);
}

// The same member bitmap is returned on every call and overwritten by the next one. The shown
// frame is referenced under shownMutex and converted outside the lock. When nothing is converted,
// the bitmap becomes 0 by 0 and the time is -1.
TBitmap* TCustomPlayer::GetCurrentFrame(int64_t* time) {
    if (!frameConverter_.Bitmap) {
        frameConverter_.Bitmap = std::make_unique<TBitmap>();
    }
    TBitmap& bitmap = *frameConverter_.Bitmap;
    const auto playback = CurrentPlayback();
    int64_t pictureTime = -1;
    bool isConverted = false;
    if (playback && playback->HasVideo()) {
        FramePtr picture = MakeFrame();
        double shownTime = 0.0;
        {
            std::lock_guard lock(playback->shownMutex);
            if (playback->shownFrame && playback->shownFrame->data[0] != nullptr) {
                av_frame_ref(picture.get(), playback->shownFrame.get());
                shownTime = playback->shownTime;
            }
        }
        if (picture->data[0] != nullptr) {
            pictureTime = std::llround(shownTime * 1000000.0) - playback->startOffset;
            isConverted = PictureToBitmap(frameConverter_, picture.get());
        }
    }
    if (!isConverted) {
        const auto lock = bitmap.Lock();
        bitmap.SetSize(0, 0);
        if (pictureTime >= 0 && !playback) {
            pictureTime = -1;
        }
    }
    if (time != nullptr) {
        *time = isConverted ? pictureTime : -1;
    }
    return &bitmap;
}

} // namespace talvoro
