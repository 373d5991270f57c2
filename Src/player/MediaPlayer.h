// The player component: plays one media file at a time into a window its host gives it (or a
// window of its own), with sound through SDL's audio output, and reports the file's opening, the
// position and the play state.
//
// Lifecycle: Open stops what plays, opens the file and starts a play thread (SDL's event loop
// and all drawing) and an event thread (OnPosition / OnState delivery); the file's read, video,
// subtitle and refresh threads and SDL's audio callback belong to the playback (PlaybackState).
// Every state change posts exactly one OnState; psStop is the last event of a playback. Stop
// without wait only asks the play thread to end; the threads are joined by the next Stop with
// wait, Open or the destructor. Nothing is ever detached.
//
// Threads: operations are called from the host's (main) thread. OnFileOpen, OnPosition and
// OnState run in the main thread when TriggerEventInMainThread (through RunInMainThread; every
// wait of the main thread keeps running such calls), else in the event thread. OnHook runs in the
// video thread and OnKey in the play thread; neither may call the player's operations.
//
// Failures: Open returns false with LastErrMsg; the pipeline logs through the log router with the
// player as sender.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BitmapConverter.h"
#include "LogRouter.h"
#include "MediaComponent.h"
#include "PacketQueue.h"
#include "ScreenSaver.h"

namespace talvoro {

enum TAudioDriver : int { adDefault = 0, adDirectSound = 1, adWaveOut = 2 };
enum TVideoDriver : int { vdDefault = 0, vdDirectDraw = 1, vdGDI = 2 };
enum TPlayState : int { psPlay = 0, psPause = 1, psResume = 2, psStep = 3, psStop = 4, psEnd = 5 };

// Set of seek flags, passed to the format library as its seek flag bits of the same values.
enum TSeekFlag : int { sfBackward = 1, sfByte = 2, sfAny = 4, sfFrame = 8 };
using TSeekFlags = int;

// 0..128, 128 = full volume.
using TAudioVolume = int;
inline constexpr TAudioVolume kMaxAudioVolume = 128;

// A native window: an X11 window id; 0 gives the player a window of its own.
using TWindowHandle = uintptr_t;

class TCustomPlayer;

using TFileOpenEvent = std::function<void(TCustomPlayer* sender, int64_t duration, int frameWidth,
                                          int frameHeight, int& screenWidth, int& screenHeight)>;
// The bitmap is the player's; the handler may draw on it and what it draws is shown.
using THookEvent = std::function<void(TCustomPlayer* sender, TBitmap* bitmap, int64_t pts)>;
using TPositionEvent = std::function<void(TCustomPlayer* sender, int64_t pts)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* sender, TPlayState state)>;
// An SDL key code pressed in the player's window (play thread).
using TKeyEvent = std::function<void(TCustomPlayer* sender, int keyCode)>;

struct PlaybackState;
struct PlayerDisplay;

// One entry of the event ring: kind 1 position, 2 state, 3 end of delivery.
struct PlayerEvent {
    int32_t kind = 0;
    int32_t state = 0;
    int64_t time = 0;
};

// Holds the logic; hosts place a TMediaPlayer.
class TCustomPlayer : public TMediaComponent {
public:
    static constexpr const char* kVersion = "2.3";

    TCustomPlayer();
    // Clears OnPosition, OnState and OnHook, stops with wait.
    ~TCustomPlayer() override;
    TCustomPlayer(const TCustomPlayer&) = delete;
    TCustomPlayer& operator=(const TCustomPlayer&) = delete;

    // --- Properties ------------------------------------------------------------------------
    const std::string& About() const { return about_; }
    void SetAbout(const std::string& text) { about_ = text; }
    std::string Version() const { return kVersion; }

    void SetOnFileOpen(TFileOpenEvent handler);
    void SetOnHook(THookEvent handler);
    void SetOnPosition(TPositionEvent handler);
    void SetOnState(TPlayStateEvent handler);
    void SetOnKey(TKeyEvent handler);
    // What holds the screen saver off while a picture plays (not paused, not ended, shown);
    // SDL's own by default. Tests give a fake. Set before Open.
    void SetScreenSaverControl(std::shared_ptr<ScreenSaverControl> control);

    // > 0 forces this display aspect ratio, 0 uses the picture's own, < 0 fills the window.
    float AspectRatio() const { return aspectRatio_.load(); }
    void SetAspectRatio(float value);
    // Only adDefault / vdDefault mean something here: SDL picks its driver from its own
    // environment (SDL_AUDIODRIVER, SDL_VIDEODRIVER); the other values name drivers of another
    // platform and change nothing.
    TAudioDriver AudioDriver() const { return audioDriver_; }
    void SetAudioDriver(TAudioDriver value) { audioDriver_ = value; }
    TVideoDriver VideoDriver() const { return videoDriver_; }
    void SetVideoDriver(TVideoDriver value) { videoDriver_ = value; }
    TAudioVolume AudioVolume() const { return audioVolume_.load(); }
    // Clamped to 0..128.
    void SetAudioVolume(TAudioVolume value);
    bool DisableAudio() const { return disableAudio_; }
    void SetDisableAudio(bool value) { disableAudio_ = value; }
    bool DisableVideo() const { return disableVideo_; }
    void SetDisableVideo(bool value) { disableVideo_ = value; }
    bool DisableDisplay() const { return disableDisplay_; }
    void SetDisableDisplay(bool value) { disableDisplay_ = value; }
    bool Mute() const { return mute_.load(); }
    void SetMute(bool value) { mute_ = value; }
    int FrameWidth() const { return frameWidth_; }
    void SetFrameWidth(int value) { frameWidth_ = value; }
    int FrameHeight() const { return frameHeight_; }
    void SetFrameHeight(int value) { frameHeight_ = value; }
    bool Hook() const { return hook_.load(); }
    void SetHook(bool value) { hook_ = value; }
    int ScreenWidth() const { return screenWidth_.load(); }
    void SetScreenWidth(int value) { screenWidth_ = value; }
    int ScreenHeight() const { return screenHeight_.load(); }
    void SetScreenHeight(int value) { screenHeight_ = value; }
    bool TriggerEventInMainThread() const { return triggerEventInMainThread_.load(); }
    void SetTriggerEventInMainThread(bool value) { triggerEventInMainThread_ = value; }

    TPlayState State() const { return state_.load(); }
    TWindowHandle ScreenHandle() const { return screenHandle_; }
    std::string LastErrMsg() const;

    // --- Operations --------------------------------------------------------------------------
    // The libraries are linked; this checks that the player's set answers (the folder is kept
    // for the binder's pattern). False with LastErrMsg from the binder.
    bool LoadLibraries(const std::string& folder);
    bool LibrariesLoaded() const;

    // Stops what plays, opens the file and starts playback; paused shows the first pictures and
    // reports psPause. False with LastErrMsg.
    bool Open(const std::string& fileName, TWindowHandle screenHandle, bool paused);
    // Ends playback; with wait, blocks (serving main-thread calls) until every thread has ended.
    void Stop(bool wait);
    void Pause();
    void Resume();
    void TogglePause();
    // Microseconds from the file start (bytes with sfByte). With wait, blocks until the seek has
    // happened and, with video, until a picture of the new position has been decoded.
    void Seek(TSeekFlags flags, bool wait, int64_t position);
    // A copy of the picture on the screen, valid until the next call, with its time in
    // microseconds from the file start; an empty bitmap and -1 when no picture is there.
    TBitmap* GetCurrentFrame(int64_t* time = nullptr);

    // True while a file is open (between a successful Open and the end of its playback).
    bool IsOpen() const;

private:
    friend struct PlaybackState;
    friend struct PlayerDisplay;

    void ReportError(TLogLevel level, const std::string& text);
    void SetLastErrMsg(const std::string& text);
    std::shared_ptr<PlaybackState> CurrentPlayback() const;

    bool StartSdl(TWindowHandle handle);
    void QuitSdl();
    void FileOpenNotification();
    void PlayThreadMain(uint32_t session);
    void EventLoop(uint32_t session);
    void EventThreadMain(uint32_t session, std::shared_ptr<ManualEvent> ended);
    // Play thread or the stop wait, holding the player lock.
    void ClosePlaybackLocked();
    void StopWait();
    void JoinThreads();
    void PushUserEvent(int which);
    void FollowHostWindow(PlaybackState& playback, PlayerDisplay& display);
    // Play thread: holds or releases the screen saver as `playback` now needs (null: release).
    void UpdateScreenSaverHold(const PlaybackState* playback);
    // Play thread: a window of our own between full screen and its window size.
    void ToggleFullScreen(PlayerDisplay& display);

    // Called by the pipeline.
    void ReportPosition(PlaybackState& state);
    void SetState(TPlayState state);
    void PostEvent(const PlayerEvent& event);
    void RunHook(PlaybackState& state, AVFrame* picture, double time);

    std::string about_;
    std::atomic<float> aspectRatio_{0.0f};
    TAudioDriver audioDriver_ = adDefault;
    TVideoDriver videoDriver_ = vdDefault;
    std::atomic<int> audioVolume_{kMaxAudioVolume};
    bool disableAudio_ = false;
    bool disableVideo_ = false;
    bool disableDisplay_ = false;
    std::atomic<bool> mute_{false};
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    std::atomic<bool> hook_{false};
    std::atomic<int> screenWidth_{0};
    std::atomic<int> screenHeight_{0};
    std::atomic<bool> triggerEventInMainThread_{true};
    std::atomic<TPlayState> state_{psStop};
    TWindowHandle screenHandle_ = 0;

    mutable std::mutex errorMutex_;
    std::string lastErrMsg_;

    mutable std::mutex handlerMutex_;
    TFileOpenEvent onFileOpen_;
    THookEvent onHook_;
    TPositionEvent onPosition_;
    TPlayStateEvent onState_;
    TKeyEvent onKey_;
    std::shared_ptr<ScreenSaverControl> screenSaver_ = MakeSdlScreenSaverControl();
    bool isScreenSaverHeld_ = false; // play thread

    mutable std::mutex playbackMutex_;
    std::shared_ptr<PlaybackState> playback_;

    // Taken by the play thread while it handles one SDL event, tried by the stop wait.
    std::timed_mutex playerLock_;
    ManualEvent playThreadEnded_{true};
    // The event thread's end, shared with it.
    std::shared_ptr<ManualEvent> eventThreadEnded_ = std::make_shared<ManualEvent>(true);
    // Event threads whose delivery was running the caller of Stop or Open: they end on their
    // own (their session is over) and are joined at the next chance.
    struct RetiredThread {
        std::thread thread;
        std::shared_ptr<ManualEvent> ended;
    };
    std::vector<RetiredThread> retiredEventThreads_;
    // Main thread: inside a handler the event thread delivers.
    int deliveryDepth_ = 0;
    std::thread playThread_;
    std::thread eventThread_;
    bool isSdlStarted_ = false;
    bool isAudioStarted_ = false;
    // Numbers the playbacks, so that an SDL event left over from an earlier one is ignored.
    std::atomic<uint32_t> session_{0};       // changed under the ring mutex
    std::unique_ptr<PlayerDisplay> display_; // play thread only
    // Wakes the play thread when one of our SDL events was posted.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool isWakePending_ = false;

    // Position reports: the video thread and the play thread both report.
    std::mutex positionMutex_;
    bool hasReportedPosition_ = false;
    int64_t lastReportedPosition_ = 0;
    uint32_t seekCountAtLastReport_ = 0;

    // The event ring: 10 slots, at most 9 events; runs of one kind collapse into the newest.
    static constexpr int kRingSize = 10;
    std::mutex ringMutex_;
    PlayerEvent ring_[kRingSize];
    PlayerEvent deliverySlot_;
    int ringReadIndex_ = 0;
    int ringWriteIndex_ = 0;
    ManualEvent ringNotEmpty_{false};

    TBitmapConverter frameConverter_; // GetCurrentFrame, main thread
    TBitmapConverter hookConverter_;  // OnHook, video thread
};

class TMediaPlayer final : public TCustomPlayer {};

} // namespace talvoro
