// The per-file side of the player: the playback state with its read, video, subtitle and refresh
// threads and SDL's audio callback, and the display the play thread draws with. Only the player's
// units include this header.
//
// Ownership and threads: the player holds the state in a shared pointer; the play thread (or the
// stop wait, under the player lock) calls Close, which joins every thread of the file; afterwards
// the object is inert and goes with its last holder. Flags polled across threads are atomics.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryHandles.h"
#include "MediaPlayer.h"
#include "PacketQueue.h"
#include "UnicodeProtocol.h"

extern "C" {
#include <libavutil/time.h>
}

namespace talvoro {

// Fixed playback settings and limits.
inline constexpr int64_t kMaxQueueBytes = 15728640;
inline constexpr int64_t kMinAudioQueueBytes = 327680;
inline constexpr int kMinFramesQueued = 5;
inline constexpr int kPictureQueueSize = 2;
inline constexpr int kSubtitleQueueSize = 4;
inline constexpr int kSdlAudioBufferSamples = 1024;
inline constexpr int kSilenceBlockBytes = 1024;
inline constexpr double kSyncThreshold = 0.01;
inline constexpr double kNoSyncThreshold = 10.0;
inline constexpr double kLatePictureMargin = 0.5;
inline constexpr int kSampleRingSize = 131072;
inline constexpr int kScalerFlagsBicubic = 4;

// SDL user events of the player, in this order after the base SDL_RegisterEvents gave us.
enum PlayerUserEvent : int {
    kAllocPictureEvent = 0,
    kRefreshEvent = 1,
    kQuitEvent = 2,
    kAspectChangedEvent = 3,
    kPlayerUserEventCount = 4,
};
// The base of the player's SDL user events (registered once per process).
uint32_t PlayerUserEventBase();

// Seconds of a monotonic clock.
inline double WallClock() {
    return static_cast<double>(av_gettime_relative()) / 1000000.0;
}

struct QueuedPicture {
    double time = 0.0;       // seconds
    double targetTime = 0.0; // wall clock at which to show it (guarded by the picture mutex)
    int64_t bytePosition = -1;
    // The picture in YUV 4:2:0, a reference to the filter graph's output (no copy).
    FramePtr frame;
    int width = 0;
    int height = 0;
    bool isAllocated = false; // guarded by the picture mutex
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    std::mutex lock; // held while the picture's data is written or read
};

struct QueuedSubtitle {
    double time = 0.0;
    AVSubtitle subtitle{};
    bool isSet = false;
};

// The play thread's window, renderer and texture.
struct PlayerDisplay {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0;
    int textureHeight = 0;
    bool isForeignWindow = false;
    double lastSizeCheck = 0.0; // wall clock of the last look at a host window's size
    ~PlayerDisplay();
    void DestroyTexture();
};

// Where a picture goes in the display area: AspectRatio > 0 forces that display aspect ratio,
// 0 takes the picture's own (its sample aspect ratio, 1 when unknown), < 0 fills the area. The
// picture is as large as fits, centred, with even sizes; the rest of the area stays black.
SDL_Rect PictureRect(int areaLeft, int areaTop, int areaWidth, int areaHeight, float aspectRatio,
                     int pictureWidth, int pictureHeight, AVRational sampleAspect);

// The screen's usable area for a window of our own, less its frame when that is known; nothing
// known gives 0 × 0.
struct PixelSize;
PixelSize UsableWindowArea(SDL_Window* window);

// The client size of a window the player did not create (PlayerWindow.cpp).
bool ForeignWindowClientSize(SDL_Window* window, int& width, int& height);

struct PlaybackState {
    explicit PlaybackState(TCustomPlayer& player) : owner(player) {}
    ~PlaybackState();
    PlaybackState(const PlaybackState&) = delete;
    PlaybackState& operator=(const PlaybackState&) = delete;

    TCustomPlayer& owner;

    // --- Pipeline (PlayerPipeline.cpp) ---
    bool Open(const std::string& name, bool isPaused);
    void Close();
    void TogglePause();
    void RequestSeek(int flags, bool wait, int64_t relative, int64_t position);
    double VideoClockNow() const;
    double AudioClockNow() const;
    bool HasVideo() const { return videoStreamIndex >= 0; }
    bool HasAudio() const { return audioStreamIndex >= 0; }

    void ReadThreadMain();
    int ReadLoop();
    bool OpenComponent(int streamIndex);
    void CloseComponent(int streamIndex);
    static void AudioCallback(void* opaque, Uint8* stream, int length);
    void FillAudio(Uint8* stream, int length);
    int DecodeAudioChunk();
    void Log(TLogLevel level, const std::string& text) const;

    // --- Video path (PlayerVideo.cpp) ---
    void VideoThreadMain();
    int GetVideoFrame(AVFrame* frame);
    bool ConfigureGraph(const AVFrame* frame);
    int OutputPicture(AVFrame* picture, double time, int64_t bytePosition);
    double PictureTargetTime(double time);
    void RefreshThreadMain();
    void SubtitleThreadMain();
    // Play thread.
    void RefreshPicture(PlayerDisplay& display, bool consume);
    int OpenDisplay(PlayerDisplay& display, bool force);
    void AllocOverlay(PlayerDisplay& display);
    void DrawCurrent(PlayerDisplay& display);
    void ShowPicture(PlayerDisplay& display, int slotIndex);
    void DrawWaveform(PlayerDisplay& display);
    void FreeSubtitles();

    // --- Threads ---
    std::thread readThread;
    std::thread videoThread;
    std::thread refreshThread;
    std::thread subtitleThread;

    // --- Input ---
    std::string fileName;
    AVFormatContext* formatContext = nullptr; // owned by the read thread (inputOwner)
    InputFilePtr inputOwner;

    // --- Control ---
    std::atomic<bool> abortRequest{false};
    std::atomic<bool> paused{false};
    bool lastPaused = false;
    std::atomic<bool> seekRequest{false};
    // Counts the seeks asked for, so position reports can tell a seek from clock jitter.
    std::atomic<uint32_t> seekCount{0};
    int seekFlags = 0;
    int64_t seekPosition = 0;
    int64_t seekRelative = 0;
    std::atomic<int> readPauseResult{0};
    std::atomic<bool> refreshPending{false};
    ManualEvent seekDone{true};
    ManualEvent frameOutput{true};

    // --- Audio ---
    std::atomic<int> audioStreamIndex{-1};
    AVStream* audioStream = nullptr;
    PacketQueue audioQueue;
    CodecContextPtr audioDecoder;
    FramePtr audioFrame;
    SwrContextPtr resampler;
    int resamplerFormat = -1;
    AVChannelLayout resamplerLayout{};
    int resamplerRate = 0;
    SDL_AudioDeviceID audioDevice = 0;
    int audioChannels = 0;
    int audioSampleRate = 0;
    int audioDeviceBufferBytes = 0;
    std::vector<uint8_t> audioBuffer;
    int audioBufferSize = 0;
    int audioBufferIndex = 0;
    std::atomic<double> audioClock{0.0};
    std::atomic<int> audioBytesLeft{0};
    std::atomic<double> audioCallbackTime{0.0};
    bool isAudioSilence = false; // the buffer holds a silence block, not decoded sound
    // At the end of input, the last decoded sound has been handed to the device.
    std::atomic<bool> isAudioDrained{false};

    // --- Sample display ---
    std::atomic<int> showMode{0};
    std::vector<int16_t> sampleRing = std::vector<int16_t>(kSampleRingSize, 0);
    int sampleRingIndex = 0;
    int lastStartIndex = 0;

    // --- Subtitles ---
    std::atomic<int> subtitleStreamIndex{-1};
    AVStream* subtitleStream = nullptr;
    PacketQueue subtitleQueue;
    CodecContextPtr subtitleDecoder;
    bool subtitleChanged = false; // guarded by subtitleMutex
    std::array<QueuedSubtitle, kSubtitleQueueSize> subtitles;
    int subtitleCount = 0;
    int subtitleReadIndex = 0;
    int subtitleWriteIndex = 0;
    std::mutex subtitleMutex;
    std::condition_variable subtitleCond;

    // --- Video ---
    std::atomic<int> videoStreamIndex{-1};
    AVStream* videoStream = nullptr;
    PacketQueue videoQueue;
    CodecContextPtr videoDecoder;
    FilterGraphPtr graph;
    AVFilterContext* graphSource = nullptr;
    AVFilterContext* graphSink = nullptr;
    int graphWidth = 0, graphHeight = 0, graphFormat = -1;
    AVRational graphSampleAspect{0, 1};
    bool isDecoderDraining = false;
    std::atomic<double> frameTimer{0.0};
    double lastFrameTime = 0.0;
    double lastFrameDelay = 0.0;
    std::atomic<double> videoClock{0.0};
    std::atomic<double> currentPictureTime{0.0};
    std::atomic<double> currentPictureDrift{0.0};
    std::atomic<int64_t> currentBytePosition{-1};
    std::array<QueuedPicture, kPictureQueueSize> pictures;
    int pictureCount = 0; // guarded by pictureMutex
    std::atomic<int> pictureReadIndex{0};
    std::atomic<int> pictureWriteIndex{0};
    std::mutex pictureMutex;
    std::condition_variable pictureCond;
    std::atomic<int> outputWidth{0};
    // The sink's sample aspect, for the play thread's window size (0/0 unknown).
    std::atomic<int> outputSampleAspectNum{0};
    std::atomic<int> outputSampleAspectDen{0};
    std::atomic<int> outputHeight{0};
    std::atomic<int> outputFormat{AV_PIX_FMT_YUV420P};

    // The picture on the screen: a reference, so that snapshots and redraws see exactly it.
    std::mutex shownMutex;
    FramePtr shownFrame;
    double shownTime = 0.0;

    // --- Display area ---
    std::atomic<int> displayWidth{0};
    std::atomic<int> displayHeight{0};
    int displayLeft = 0;
    int displayTop = 0;

    // --- Frame skipping ---
    std::atomic<float> skipRatio{1.0f};
    float skipCounter = 0.0f;

    // --- Open result: 0 pending, 1 opened, -1 failed, -2 failed and cleaned up ---
    std::atomic<int> openResult{0};
    std::string openError; // the reason of a failed open, read after the result is final

    // --- Times (microseconds) ---
    int64_t startOffset = 0;
    int64_t fileDuration = -1;
    std::atomic<int64_t> audioStreamDuration{-1};
    bool isImageSequence = false;
    bool isLiveCapture = false;

    // --- End handling ---
    std::atomic<bool> eofReported{false};
    std::atomic<bool> endReportedToHost{false};
    std::atomic<bool> endReached{false};
    std::atomic<bool> isReading{false};
    bool isEndOfFile = false; // read thread

    std::atomic<int> openPausedCounter{0};

    // --- Seek state ---
    std::atomic<bool> pausedAtSeek{false};
    std::atomic<bool> afterSeek{false};
    std::atomic<bool> decoderFlushed{false};

    bool isClosed = false;
};

} // namespace talvoro
