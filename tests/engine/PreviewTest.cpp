// The preview: pictures paced to one per 100 ms of the task's clock, served to OnPreviewBitmap
// or to the task's window, windows closed by the user, tasks taking turns in the preview step,
// and flag changes from the main thread while a preview waits for it.
//
// The pacing clock of each task is replaced by one that advances 40 ms per encoded picture, as
// a conversion running at the source's own 25 fps would see it: the pictures delivered then
// depend on the media alone, not on how fast this machine converts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConvertEngine.h"
#include "HookTestMedia.h"
#include "MainThread.h"
#include "MediaHelpers.h"
#include "Previewer.h"

namespace talvoro {
namespace {

using testing::HookSource;
using testing::kHookSourceFrames;
using testing::ScopedTempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kOutputWidth = 88;
constexpr int kOutputHeight = 72;
constexpr int64_t kFrameUs = 40000; // 25 fps

// A clock that advances by `stepUs` whenever it is read.
std::function<int64_t()> SteppingClock(int64_t stepUs) {
    auto now = std::make_shared<int64_t>(0);
    return [now, stepUs] { return *now += stepUs; };
}

// Preview windows that record what they are given; the user "closes" a window after a number
// of pictures. Main thread only, like real windows.
class RecordingWindows : public PreviewWindowFactory {
public:
    struct Window {
        int width = 0;
        int height = 0;
        std::vector<std::string> captions;
        bool isOpen = true;
        bool wasDrawnOffMainThread = false;
    };

    std::unique_ptr<PreviewSurface> CreatePreviewWindow(int width, int height,
                                                        std::function<void()> onClosed) override {
        std::lock_guard lock(mutex_);
        const size_t index = windows_.size();
        windows_.push_back({width, height, {}, true, false});
        const int closeAfter = index < closeAfterPictures_.size() ? closeAfterPictures_[index] : 0;
        return std::make_unique<Surface>(*this, index, closeAfter, std::move(onClosed));
    }

    // The user closes window number i (in making order) after closeAfter[i] pictures; 0: never.
    void CloseAfter(std::vector<int> pictures) { closeAfterPictures_ = std::move(pictures); }

    std::vector<Window> Windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }

private:
    class Surface : public PreviewSurface {
    public:
        Surface(RecordingWindows& owner, size_t index, int closeAfter,
                std::function<void()> onClosed)
            : owner_(owner), index_(index), closeAfter_(closeAfter),
              onClosed_(std::move(onClosed)) {}
        ~Surface() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.windows_[index_].isOpen = false;
        }
        void ShowPicture(const TBitmap& bitmap, const std::string& caption) override {
            size_t shown = 0;
            {
                std::lock_guard lock(owner_.mutex_);
                Window& window = owner_.windows_[index_];
                window.captions.push_back(caption);
                window.wasDrawnOffMainThread |= !CurrentMainThreadDispatcher().IsMainThread();
                EXPECT_EQ(bitmap.Width(), window.width);
                EXPECT_EQ(bitmap.Height(), window.height);
                shown = window.captions.size();
            }
            if (closeAfter_ > 0 && shown == static_cast<size_t>(closeAfter_)) {
                onClosed_();
            }
        }

    private:
        RecordingWindows& owner_;
        size_t index_;
        int closeAfter_;
        std::function<void()> onClosed_;
    };

    mutable std::mutex mutex_;
    std::vector<Window> windows_;
    std::vector<int> closeAfterPictures_;
};

// Runs main-thread calls until `isDone()`; false after the timeout.
bool PumpUntil(const std::function<bool()>& isDone,
               std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + timeout;
    while (!isDone()) {
        if (Clock::now() > deadline) {
            return false;
        }
        WaitForPendingMessages(std::chrono::milliseconds(5));
    }
    return true;
}

class PreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
    }
    void SetUp() override { InstallPreviewWindowFactory(windows_); }
    void TearDown() override { InstallPreviewWindowFactory(nullptr); }

    // Adds a task converting the hook source to small MPEG-4 pictures, paced by `clock`.
    void AddTask(TConvertEngine& engine, const std::string& outputName,
                 std::function<int64_t()> clock) {
        const int task = engine.AddTask(HookSource().string());
        ASSERT_GE(task, 0) << engine.LastErrMsg();
        TOutputOptions outputOptions;
        InitOutputOptions(outputOptions);
        outputOptions.VideoCodec = "mpeg4";
        outputOptions.FrameSize =
            std::to_string(kOutputWidth) + "x" + std::to_string(kOutputHeight);
        ASSERT_TRUE(engine.SetOutputFile(task, (dir_ / outputName).string(), &outputOptions))
            << engine.LastErrMsg();
        engine.Task(task).set_preview_clock(std::move(clock));
    }

    // Runs a threaded batch to its end while the test thread serves the main-thread calls;
    // `eachStep` runs between two of them.
    std::vector<TTerminateInfo> RunBatch(TConvertEngine& engine, int threadCount,
                                         const std::function<void()>& eachStep = {}) {
        auto ends = std::make_shared<std::vector<TTerminateInfo>>();
        auto mutex = std::make_shared<std::mutex>();
        engine.OnTerminate = [ends, mutex](TCustomConvertEngine*, const TTerminateInfo& info) {
            std::lock_guard lock(*mutex);
            ends->push_back(info);
        };
        engine.StartTask(threadCount);
        const bool hasEnded = PumpUntil([&] {
            if (eachStep) {
                eachStep();
            }
            std::lock_guard lock(*mutex);
            return !ends->empty() && ends->back().TaskIndex == -1;
        });
        EXPECT_TRUE(hasEnded) << "the batch did not end";
        engine.StopTasks(true);
        std::lock_guard lock(*mutex);
        return *ends;
    }

    std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
    ScopedTempDir dir_;
};

// The spacing of preview pictures in media time: more than the interval, and at most one
// source frame beyond it; the first picture is the first frame, the last near the end.
void ExpectPacedPictures(const std::vector<int64_t>& ptsUs) {
    ASSERT_FALSE(ptsUs.empty());
    EXPECT_EQ(ptsUs.front(), 0);
    for (size_t i = 1; i < ptsUs.size(); ++i) {
        const int64_t spacing = ptsUs[i] - ptsUs[i - 1];
        EXPECT_GT(spacing, kPreviewIntervalUs) << "picture " << i;
        EXPECT_LE(spacing, kPreviewIntervalUs + kFrameUs) << "picture " << i;
    }
    EXPECT_GE(ptsUs.back(), (kHookSourceFrames - 1) * kFrameUs - kPreviewIntervalUs - kFrameUs);
}

TEST_F(PreviewTest, PicturesGoToTheHandlerOrTheWindowAtMostTenASecond) {
    struct Case {
        const char* label;
        bool preview;
        bool previewBitmap;
        bool hasHandler;
        bool isWindowUsed;
        bool isHandlerUsed;
    };
    const Case cases[] = {
        {"PreviewBitmap with a handler", false, true, true, false, true},
        {"Preview", true, false, true, true, false},
        {"both, with a handler: only the handler", true, true, true, false, true},
        {"both, without a handler: the window", true, true, false, true, false},
        {"PreviewBitmap without a handler: nothing", false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        windows_ = std::make_shared<RecordingWindows>();
        InstallPreviewWindowFactory(windows_);
        TConvertEngine engine;
        ASSERT_TRUE(engine.LoadLibraries("")) << engine.LastErrMsg();
        engine.SetPreview(c.preview);
        engine.SetPreviewBitmap(c.previewBitmap);
        AddTask(engine, "paced.avi", SteppingClock(kFrameUs));
        std::vector<int64_t> handlerPts;
        bool wasHandlerOffMainThread = false;
        if (c.hasHandler) {
            engine.OnPreviewBitmap = [&](TCustomConvertEngine*, const TPreviewInfo& info) {
                wasHandlerOffMainThread |= !CurrentMainThreadDispatcher().IsMainThread();
                EXPECT_EQ(info.TaskIndex, 0);
                EXPECT_EQ(info.Bitmap->Width(), kOutputWidth);
                EXPECT_EQ(info.Bitmap->Height(), kOutputHeight);
                EXPECT_GE(info.FrameNumber, 1);
                handlerPts.push_back(info.PTS);
            };
        }
        const std::vector<TTerminateInfo> ends = RunBatch(engine, 1);
        ASSERT_FALSE(ends.empty());
        EXPECT_TRUE(ends.front().Finished) << ends.front().ExceptionMsg;

        EXPECT_FALSE(wasHandlerOffMainThread);
        EXPECT_EQ(!handlerPts.empty(), c.isHandlerUsed);
        if (c.isHandlerUsed) {
            ExpectPacedPictures(handlerPts);
        }
        const std::vector<RecordingWindows::Window> windows = windows_->Windows();
        ASSERT_EQ(windows.size(), c.isWindowUsed ? 1u : 0u);
        if (c.isWindowUsed) {
            const RecordingWindows::Window& window = windows.front();
            EXPECT_EQ(window.width, kOutputWidth);
            EXPECT_EQ(window.height, kOutputHeight);
            EXPECT_FALSE(window.wasDrawnOffMainThread);
            EXPECT_FALSE(window.isOpen) << "the task's end closes its window";
            // The captions are the pictures' times; the same clock gives the same pictures.
            std::vector<int64_t> pts;
            for (const std::string& caption : window.captions) {
                int hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
                ASSERT_EQ(std::sscanf(caption.c_str(), "%d:%d:%d.%d", &hours, &minutes, &seconds,
                                      &milliseconds),
                          4)
                    << caption;
                pts.push_back(((hours * 60 + minutes) * 60 + seconds) * 1000000LL +
                              milliseconds * 1000LL);
                EXPECT_EQ(caption, TimeText(pts.back()));
            }
            ExpectPacedPictures(pts);
        }
    }
}

TEST_F(PreviewTest, ClosingAWindowStopsThePreviewOfItsTaskOnly) {
    TConvertEngine engine;
    ASSERT_TRUE(engine.LoadLibraries("")) << engine.LastErrMsg();
    engine.SetPreview(true);
    AddTask(engine, "first.avi", SteppingClock(kFrameUs));
    AddTask(engine, "second.avi", SteppingClock(kFrameUs));
    // One task after the other, so the first window made is the first task's.
    windows_->CloseAfter({2, 0});
    const std::vector<TTerminateInfo> ends = RunBatch(engine, 1);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_TRUE(ends[0].Finished && ends[1].Finished);

    const std::vector<RecordingWindows::Window> windows = windows_->Windows();
    ASSERT_EQ(windows.size(), 2u) << "a closed window stays closed";
    EXPECT_EQ(windows[0].captions.size(), 2u);
    EXPECT_GT(windows[1].captions.size(), 10u);
    EXPECT_FALSE(engine.Task(0).is_preview());
    EXPECT_TRUE(engine.Task(1).is_preview());
    EXPECT_TRUE(engine.Preview());
}

TEST_F(PreviewTest, TasksOfTwoComponentsTakeTurnsInThePreviewStep) {
    // Handlers on the workers: only the process-wide preview lock keeps them apart.
    TConvertEngine first;
    TConvertEngine second;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> pictures[2] = {0, 0};
    int engineIndex = 0;
    for (TConvertEngine* engine : {&first, &second}) {
        ASSERT_TRUE(engine->LoadLibraries("")) << engine->LastErrMsg();
        engine->SetTriggerEventInMainThread(false);
        engine->SetPreviewBitmap(true);
        // Every picture is a preview picture.
        AddTask(*engine, "turns" + std::to_string(engineIndex) + ".avi",
                SteppingClock(kPreviewIntervalUs + 1));
        engine->OnPreviewBitmap = [&, engineIndex](TCustomConvertEngine*, const TPreviewInfo&) {
            const int now = ++inside;
            mostInside = std::max(mostInside.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++pictures[engineIndex];
            --inside;
        };
        ++engineIndex;
    }
    std::atomic<int> ended{0};
    for (TConvertEngine* engine : {&first, &second}) {
        engine->OnTerminate = [&](TCustomConvertEngine*, const TTerminateInfo& info) {
            if (info.TaskIndex == -1) {
                ++ended;
            }
        };
        engine->StartTask(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return ended.load() == 2; }));
    EXPECT_EQ(pictures[0].load(), kHookSourceFrames);
    EXPECT_EQ(pictures[1].load(), kHookSourceFrames);
    EXPECT_EQ(mostInside.load(), 1);
}

// Ends the process when a test hangs: a deadlock shows as a failure with its name.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds limit)
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return isDone_; })) {
                  std::fprintf(stderr, "Deadlock: %s did not end\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            isDone_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool isDone_ = false;
    std::thread thread_;
};

TEST_F(PreviewTest, ChangingTheFlagsWhileAPreviewWaitsForTheMainThreadNeverDeadlocks) {
    Watchdog watchdog("changing the preview flags during a preview", std::chrono::seconds(180));
    TConvertEngine engine;
    ASSERT_TRUE(engine.LoadLibraries("")) << engine.LastErrMsg();
    engine.SetPreview(true);
    engine.SetPreviewBitmap(true);
    AddTask(engine, "a.avi", SteppingClock(kPreviewIntervalUs + 1));
    AddTask(engine, "b.avi", SteppingClock(kPreviewIntervalUs + 1));
    int handlerPictures = 0;
    // Runs on the main thread while its worker holds the preview lock and waits for it.
    engine.OnPreviewBitmap = [&](TCustomConvertEngine* sender, const TPreviewInfo&) {
        ++handlerPictures;
        auto& component = static_cast<TConvertEngine&>(*sender);
        component.SetPreview(!component.Preview());
    };
    int step = 0;
    const std::vector<TTerminateInfo> ends = RunBatch(engine, 2, [&] {
        // Between main-thread calls, workers may hold the preview lock: change both flags.
        ++step;
        engine.SetPreview(step % 2 == 0);
        if (step % 7 == 0) {
            engine.SetPreviewBitmap(!engine.PreviewBitmap());
        }
    });
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_TRUE(ends[0].Finished && ends[1].Finished);
    EXPECT_GT(handlerPictures, 0);
    EXPECT_FALSE(windows_->Windows().empty());
    for (const RecordingWindows::Window& window : windows_->Windows()) {
        EXPECT_FALSE(window.isOpen);
        EXPECT_FALSE(window.wasDrawnOffMainThread);
    }
}

} // namespace
} // namespace talvoro
