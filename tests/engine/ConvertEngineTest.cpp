// The conversion engine component: batches on worker threads and on the calling thread, the
// order and threads of its events, stop, pause, the working checks, and how the option records
// become the task's outputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CodecThreads.h"
#include "ConvertEngine.h"
#include "DecodeFile.h"
#include "EngineErrors.h"
#include "LibraryHandles.h"
#include "LogCapture.h"
#include "MainThread.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace talvoro {
namespace {

using testing::Fixture;
using testing::ScopedTempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Read-back checks compare decoded frame counts with this: within one frame for finished tasks,
// strictly fewer for a stopped one.
constexpr int kSourceFrames = 15; // one second at 15 fps

// A short source with video and audio; with "re" on the input it takes one second to convert.
fs::path OneSecondSource() {
    // Built only when the file is absent, so later calls and later test runs reuse the same file.
    const fs::path path = testing::FixtureDir() / "engine_1s_mpeg4_mp2.avi";
    if (!fs::exists(path)) {
        testing::FixtureSpec spec;
        spec.container = "avi";
        spec.videoEncoder = "mpeg4";
        spec.width = 176;
        spec.height = 144;
        spec.frameRate = {15, 1};
        spec.audioEncoder = "mp2";
        spec.sampleRate = 22050;
        spec.channels = 1;
        spec.durationSeconds = 1.0;
        testing::MakeFixture(spec, path);
    }
    return path;
}

// Defaults describe "nothing found", so a file that cannot be opened reads back as not opened with
// zero frames.
struct VideoReadBack {
    bool isOpened = false;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int64_t decodedFrames = 0;
    int decodeErrors = 0;
};

// Decodes the first video stream of a file.
VideoReadBack ReadVideoBack(const fs::path& path) {
    VideoReadBack result;
    int index = -1;
    testing::DecodeFileVisitor visitor;
    // Chooses the best video stream; isWanted then restricts decoding to it, and onFrame counts
    // its frames.
    visitor.onStreams = [&](const AVFormatContext& context) {
        index = av_find_best_stream(const_cast<AVFormatContext*>(&context), AVMEDIA_TYPE_VIDEO, -1,
                                    -1, nullptr, 0);
        if (index >= 0) {
            result.codec = context.streams[index]->codecpar->codec_id;
        }
    };
    visitor.isWanted = [&](const AVStream& stream) { return stream.index == index; };
    visitor.onFrame = [&](const AVStream&, AVFrame&) {
        ++result.decodedFrames;
        return true;
    };
    const testing::DecodeFileResult decoded = testing::DecodeFile(path, visitor);
    // Opened means the file opened and a video stream exists; decodeErrors is read only then,
    // since index would otherwise be -1.
    result.isOpened = decoded.isOpened && index >= 0;
    if (result.isOpened) {
        result.decodeErrors = decoded.decodeErrors[static_cast<size_t>(index)];
    }
    return result;
}

// What the engine reported, from whichever thread it reported on.
struct EngineEvents {
    // Guards every vector and mostTasksRunning: events arrive on worker threads while the test
    // thread reads them.
    std::mutex mutex;
    std::vector<TTerminateInfo> terminates;
    std::vector<std::thread::id> terminateThreads;
    std::vector<TProgressInfo> progress;
    std::vector<std::thread::id> progressThreads;
    // The highest RunningTaskCount() seen at a progress event; a sample, so only overlaps that
    // span a report are counted.
    int mostTasksRunning = 0;
    // Called first, on the thread that delivers the event.
    std::function<void(TCustomConvertEngine*, PProgressInfo)> onProgress;
    std::function<void(TCustomConvertEngine*, const TTerminateInfo&)> onTerminate;

    // Assigns the engine's OnProgress and OnTerminate, so attaching another EngineEvents replaces
    // the previous one's handlers.
    void Attach(TCustomConvertEngine& engine) {
        engine.OnProgress = [this](TCustomConvertEngine* sender, PProgressInfo info) {
            // The hook runs before the lock is taken, so a hook that calls back into the engine,
            // which may report again through these handlers, does not hold the non-recursive
            // mutex.
            if (onProgress) {
                onProgress(sender, info);
            }
            std::lock_guard lock(mutex);
            progress.push_back(*info);
            progressThreads.push_back(std::this_thread::get_id());
            mostTasksRunning = std::max(mostTasksRunning, RunningTaskCount());
        };
        engine.OnTerminate = [this](TCustomConvertEngine* sender, const TTerminateInfo& info) {
            if (onTerminate) {
                onTerminate(sender, info);
            }
            std::lock_guard lock(mutex);
            terminates.push_back(info);
            terminateThreads.push_back(std::this_thread::get_id());
        };
    }

    bool HasBatchEnded() {
        std::lock_guard lock(mutex);
        // TaskIndex -1 marks the report for the whole batch, which the tests expect after every
        // task's own report.
        return !terminates.empty() && terminates.back().TaskIndex == -1;
    }
    size_t ProgressCount() {
        std::lock_guard lock(mutex);
        return progress.size();
    }
};

// Runs main-thread calls until `isDone()` or the timeout; true when done.
bool PumpUntil(const std::function<bool()>& isDone,
               std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // Pumps in 10 ms slices so events posted to the main thread are delivered here between checks;
    // returning false at the deadline lets a test fail instead of hanging.
    const auto deadline = Clock::now() + timeout;
    while (!isDone()) {
        if (Clock::now() > deadline) {
            return false;
        }
        WaitForPendingMessages(std::chrono::milliseconds(10));
    }
    return true;
}

// Pumps for the whole duration regardless of state, to let reports arrive or to show that none do.
void PumpFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        WaitForPendingMessages(std::chrono::milliseconds(10));
    }
}

class ConvertEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The test thread is the main thread: main-thread events reach it when it pumps.
        InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
    }

    // Loads the libraries afresh for each test's engine and shows the engine's message on failure.
    void SetUp() override { ASSERT_TRUE(engine_.LoadLibraries("")) << engine_.LastErrMsg(); }

    // A task converting `input` to MPEG-4 video and MP2 audio; "re" paces it to real time.
    int AddConversion(const fs::path& input, const std::string& outputName,
                      bool isRealTime = true) {
        TInputOptions inputOptions;
        InitInputOptions(inputOptions);
        // ExtOptions holds one option per line, here separated by the text "<CRLF>"; without "re"
        // the task runs as fast as it can.
        inputOptions.ExtOptions = isRealTime ? "re=1<CRLF>v=-1" : "v=-1";
        const int index = engine_.AddTask(input.string(), &inputOptions);
        // EXPECT rather than ASSERT: gtest's ASSERT macros need a function returning void.
        EXPECT_GE(index, 0) << engine_.LastErrMsg();
        TOutputOptions outputOptions;
        InitOutputOptions(outputOptions);
        outputOptions.VideoCodec = "mpeg4";
        outputOptions.AudioCodec = "mp2";
        EXPECT_TRUE(engine_.SetOutputFile(index, (folder_ / outputName).string(), &outputOptions))
            << engine_.LastErrMsg();
        return index;
    }

    ScopedTempDir folder_;
    TConvertEngine engine_; // after the folder: stopped and freed before the folder goes
    // The engine's handlers capture this object's address once Attach is called.
    EngineEvents events_;
};

// The batch report looks the same whether tasks finished, were stopped or failed, as the stop and
// failure tests show.
void ExpectBatchEnd(const TTerminateInfo& info) {
    EXPECT_EQ(info.TaskIndex, -1);
    EXPECT_TRUE(info.Finished);
    EXPECT_FALSE(info.Exception);
    EXPECT_EQ(info.ExceptionMsg, "");
}

// --- Batches ------------------------------------------------------------------------------------

TEST_F(ConvertEngineTest, TwoThreadsRunFiveTasksTwoAtATimeAndReportEachThenTheBatch) {
    // Five paced one-second tasks on two threads need at least three seconds, long enough for
    // progress to catch two tasks running together.
    for (int task = 0; task < 5; ++task) {
        AddConversion(OneSecondSource(), "out" + std::to_string(task) + ".avi");
    }
    // Events are delivered on the worker threads themselves, which the thread checks below depend
    // on.
    engine_.SetTriggerEventInMainThread(false);
    engine_.SetProgressInterval(100);
    events_.Attach(engine_);
    engine_.StartTask(2);
    EXPECT_TRUE(engine_.Working());
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));

    std::lock_guard lock(events_.mutex);
    EXPECT_EQ(events_.mostTasksRunning, 2);
    ASSERT_EQ(events_.terminates.size(), 6U);
    // 99 marks "not yet reported", so a second report for the same task is caught.
    std::vector<size_t> endPosition(5, 99);
    for (size_t position = 0; position < 5; ++position) {
        const TTerminateInfo& info = events_.terminates[position];
        ASSERT_GE(info.TaskIndex, 0);
        ASSERT_LT(info.TaskIndex, 5);
        EXPECT_EQ(endPosition[static_cast<size_t>(info.TaskIndex)], 99U) << "reported twice";
        endPosition[static_cast<size_t>(info.TaskIndex)] = position;
        EXPECT_TRUE(info.Finished) << info.ExceptionMsg;
        EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
        // With main-thread delivery off, no task report comes from the test thread.
        EXPECT_NE(events_.terminateThreads[position], std::this_thread::get_id());
    }
    // Task j (from 2 on) starts only when the (j-1)-th end has been counted.
    for (size_t task = 2; task < 5; ++task) {
        // With two workers, task j starts only after j-1 ends have been reported, so its own end
        // cannot come before position j-1: task 4 must end at position 3 or 4.
        EXPECT_GE(endPosition[task] + 1, task) << "task " << task;
    }
    ExpectBatchEnd(events_.terminates.back());
    EXPECT_NE(events_.terminateThreads.back(), std::this_thread::get_id());
    for (int task = 0; task < 5; ++task) {
        const VideoReadBack back = ReadVideoBack(folder_ / ("out" + std::to_string(task) + ".avi"));
        ASSERT_TRUE(back.isOpened) << task;
        EXPECT_EQ(back.codec, AV_CODEC_ID_MPEG4);
        EXPECT_NEAR(static_cast<double>(back.decodedFrames), kSourceFrames, 1.0) << task;
        EXPECT_EQ(back.decodeErrors, 0);
    }
}

// x265 and SVT-AV1 ignore the codec context's thread count: two of their tasks at once each get
// half the cores through the encoder's own parameters, as the encoder's open logs them.
TEST_F(ConvertEngineTest, TwoTasksGiveTheirPoolEncodersHalfTheCoresEach) {
    testing::ScopedLogCapture log(llVerbose);
    const char* encoders[] = {"libx265", "libsvtav1"};
    for (int task = 0; task < 2; ++task) {
        TInputOptions inputOptions;
        InitInputOptions(inputOptions);
        inputOptions.ExtOptions = "v=-1";
        const int index = engine_.AddTask(OneSecondSource().string(), &inputOptions);
        ASSERT_GE(index, 0) << engine_.LastErrMsg();
        TOutputOptions outputOptions;
        InitOutputOptions(outputOptions);
        outputOptions.VideoCodec = encoders[task];
        outputOptions.AudioCodec = "libopus";
        ASSERT_TRUE(engine_.SetOutputFile(
            index, (folder_ / ("pool" + std::to_string(task) + ".mkv")).string(), &outputOptions))
            << engine_.LastErrMsg();
    }
    engine_.SetTriggerEventInMainThread(false);
    events_.Attach(engine_);
    engine_.StartTask(2);
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));

    // Half the cores with a floor of 1: on 8 cores each encoder is expected to log 4.
    const std::string half =
        std::to_string(std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2));
    // Exactly one open log line per task; the two patterns tell the libx265 and SVT-AV1 forms
    // apart.
    const auto shares = log.LinesWith("encoder threads", llVerbose);
    ASSERT_EQ(shares.size(), 2U);
    EXPECT_EQ(log.LinesWith("encoder threads pools=" + half + ":", llVerbose).size(), 1U);
    EXPECT_EQ(log.LinesWith("encoder threads lp=" + half, llVerbose).size(), 1U);
    std::lock_guard lock(events_.mutex);
    for (const TTerminateInfo& info : events_.terminates) {
        EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
    }
}

TEST_F(ConvertEngineTest, ZeroThreadsRunEveryTaskOnTheCallingThreadBeforeReturning) {
    for (int task = 0; task < 3; ++task) {
        AddConversion(Fixture("video_only.mp4"), "seq" + std::to_string(task) + ".avi", false);
    }
    engine_.SetProgressInterval(100);
    // Every progress report must see exactly one running task: with zero threads the tasks run one
    // after another on this thread.
    events_.onProgress = [](TCustomConvertEngine*, PProgressInfo) {
        EXPECT_EQ(RunningTaskCount(), 1);
    };
    events_.Attach(engine_);
    engine_.StartTask(0);

    // Everything has been reported by the time StartTask returns, all on this thread.
    std::lock_guard lock(events_.mutex);
    // Three task reports in task order plus the batch report, all delivered before StartTask
    // returned.
    ASSERT_EQ(events_.terminates.size(), 4U);
    for (int position = 0; position < 3; ++position) {
        EXPECT_EQ(events_.terminates[static_cast<size_t>(position)].TaskIndex, position);
        EXPECT_TRUE(events_.terminates[static_cast<size_t>(position)].Finished);
    }
    ExpectBatchEnd(events_.terminates.back());
    for (std::thread::id thread : events_.terminateThreads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
    ASSERT_FALSE(events_.progress.empty());
    for (std::thread::id thread : events_.progressThreads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
    // The last progress report belongs to the last task and carries FileIndex -1.
    EXPECT_EQ(events_.progress.back().TaskIndex, 2);
    EXPECT_EQ(events_.progress.back().FileIndex, -1);
}

TEST_F(ConvertEngineTest, AnInputWithoutOutputEndsItsTaskWithTheReason) {
    // The same failure is checked on the calling thread and on one worker thread.
    for (const int threadCount : {0, 1}) {
        SCOPED_TRACE(threadCount);
        EngineEvents events;
        events.Attach(engine_);
        // AddTask without an options record; index 0 again because the previous iteration cleared
        // the list.
        ASSERT_EQ(engine_.AddTask(Fixture("video_only.mp4").string()), 0) << engine_.LastErrMsg();
        engine_.StartTask(threadCount);
        ASSERT_TRUE(PumpUntil([&] { return events.HasBatchEnded(); }));
        {
            // Released before the engine is called: its terminate handler takes this lock.
            std::lock_guard lock(events.mutex);
            ASSERT_EQ(events.terminates.size(), 2U);
            EXPECT_EQ(events.terminates[0].TaskIndex, 0);
            EXPECT_FALSE(events.terminates[0].Finished);
            EXPECT_TRUE(events.terminates[0].Exception);
            // The task ends with an exception carrying the reason, yet the batch report still
            // shows success.
            EXPECT_EQ(events.terminates[0].ExceptionMsg,
                      "At least one output file must be specified");
            ExpectBatchEnd(events.terminates[1]);
        }
        // Needed before the next round: the engine stays working after a batch until its tasks are
        // cleared.
        engine_.ClearTasks();
    }
}

TEST_F(ConvertEngineTest, ABatchWithoutTasksEndsAtOnce) {
    for (const int threadCount : {0, 2}) {
        SCOPED_TRACE(threadCount);
        EngineEvents events;
        events.Attach(engine_);
        engine_.StartTask(threadCount);
        ASSERT_TRUE(PumpUntil([&] { return events.HasBatchEnded(); }));
        // An empty batch still produces its batch report, and nothing else.
        EXPECT_EQ(events.terminates.size(), 1U);
        engine_.ClearTasks();
        EXPECT_FALSE(engine_.Working());
    }
}

// --- Stop and pause -----------------------------------------------------------------------------

TEST_F(ConvertEngineTest, WaitingStopEndsTheRunningTaskAndTheWaitingOnes) {
    for (int task = 0; task < 3; ++task) {
        AddConversion(OneSecondSource(), "stop" + std::to_string(task) + ".avi");
    }
    engine_.SetProgressInterval(100);
    events_.Attach(engine_);
    // One thread runs the tasks in order, so only task 0 is running when the stop comes.
    engine_.StartTask(1);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(events_.mutex);
        return !events_.progress.empty();
    }));
    engine_.StopTasks(true);
    // A waiting stop returns only after the running task has stopped.
    EXPECT_EQ(RunningTaskCount(), 0);
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));

    {
        std::lock_guard lock(events_.mutex);
        // Each task reports unfinished without an exception, in task order, followed by the batch
        // report.
        ASSERT_EQ(events_.terminates.size(), 4U);
        for (int position = 0; position < 3; ++position) {
            const TTerminateInfo& info = events_.terminates[static_cast<size_t>(position)];
            EXPECT_EQ(info.TaskIndex, position);
            EXPECT_FALSE(info.Finished);
            EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
        }
        ExpectBatchEnd(events_.terminates.back());
    }
    const VideoReadBack stopped = ReadVideoBack(folder_ / "stop0.avi");
    ASSERT_TRUE(stopped.isOpened);
    EXPECT_EQ(stopped.decodeErrors, 0);
    // The stopped output is readable and ends early, with fewer frames than the source.
    EXPECT_LT(stopped.decodedFrames, kSourceFrames);
    engine_.ClearTasks();
    // The tasks that never ran leave no empty output behind.
    EXPECT_FALSE(fs::exists(folder_ / "stop1.avi"));
    EXPECT_FALSE(fs::exists(folder_ / "stop2.avi"));
}

TEST_F(ConvertEngineTest, StopStartingTasksLetsTheRunningTaskFinishAndEndsTheWaitingOnes) {
    for (int task = 0; task < 3; ++task) {
        AddConversion(OneSecondSource(), "after" + std::to_string(task) + ".avi");
    }
    // Without a batch there is nothing to hold back: the tasks stay ready to run.
    engine_.StopStartingTasks();
    EXPECT_FALSE(engine_.Working());
    engine_.SetProgressInterval(100);
    events_.Attach(engine_);
    engine_.StartTask(1);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(events_.mutex);
        return !events_.progress.empty();
    }));
    // Now, with a batch running, the call lets task 0 run to its end and ends the waiting tasks
    // without starting them.
    engine_.StopStartingTasks();
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));

    {
        std::lock_guard lock(events_.mutex);
        ASSERT_EQ(events_.terminates.size(), 4U);
        std::vector<std::pair<int, bool>> ends;
        for (std::size_t position = 0; position < 3; ++position) {
            const TTerminateInfo& info = events_.terminates[position];
            EXPECT_FALSE(info.Exception) << info.ExceptionMsg;
            ends.emplace_back(info.TaskIndex, info.Finished);
        }
        // Sorted because the running task's end and the waiting tasks' ends may be reported in any
        // order.
        std::sort(ends.begin(), ends.end());
        EXPECT_EQ(ends, (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, false}}));
        ExpectBatchEnd(events_.terminates.back());
        // Only the task that ran reported progress.
        for (const TProgressInfo& info : events_.progress) {
            EXPECT_EQ(info.TaskIndex, 0);
        }
    }
    const VideoReadBack finished = ReadVideoBack(folder_ / "after0.avi");
    ASSERT_TRUE(finished.isOpened);
    EXPECT_EQ(finished.decodeErrors, 0);
    // The task that was let finish has every source frame.
    EXPECT_EQ(finished.decodedFrames, kSourceFrames);
    engine_.ClearTasks();
    EXPECT_FALSE(fs::exists(folder_ / "after1.avi"));
    EXPECT_FALSE(fs::exists(folder_ / "after2.avi"));
}

TEST_F(ConvertEngineTest, WaitingStopFromAProgressHandlerDoesNotWaitForItself) {
    // The handler runs on the main thread while its worker waits for it: a stop that waited
    // for that worker would never return.
    for (int task = 0; task < 3; ++task) {
        AddConversion(OneSecondSource(), "inside" + std::to_string(task) + ".avi");
    }
    engine_.SetProgressInterval(100);
    bool isStopped = false;
    // Stops only once: later progress reports run this handler again while the stop is under way.
    events_.onProgress = [&](TCustomConvertEngine* sender, PProgressInfo) {
        if (!isStopped) {
            isStopped = true;
            sender->StopTasks(true);
        }
    };
    events_.Attach(engine_);
    // Main-thread delivery is on by default, so the handler runs here, during PumpUntil.
    engine_.StartTask(2);
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));
    std::lock_guard lock(events_.mutex);
    ASSERT_EQ(events_.terminates.size(), 4U);
    for (size_t position = 0; position < 3; ++position) {
        EXPECT_FALSE(events_.terminates[position].Finished);
        EXPECT_FALSE(events_.terminates[position].Exception);
    }
}

TEST_F(ConvertEngineTest, DestroyingTheEngineStopsTheBatchAndDeliversEveryReport) {
    // An engine of its own, so it can be destroyed in the middle of a batch.
    auto engine = std::make_unique<TConvertEngine>();
    EngineEvents events;
    for (int task = 0; task < 4; ++task) {
        TInputOptions input;
        input.ExtOptions = "re=1<CRLF>v=-1";
        ASSERT_EQ(engine->AddTask(OneSecondSource().string(), &input), task);
        ASSERT_TRUE(engine->SetOutputFile(
            task, (folder_ / ("gone" + std::to_string(task) + ".avi")).string()));
    }
    engine->SetProgressInterval(100);
    events.Attach(*engine);
    engine->StartTask(2);
    // Waits for a report so the batch is really running when it is stopped.
    ASSERT_TRUE(PumpUntil([&] { return events.ProgressCount() > 0; }));
    // Not waiting: the waiting tasks are still reporting on threads of their own.
    engine->StopTasks(false);
    // The destructor must deliver every report before returning; they are counted right after
    // without pumping.
    engine.reset();
    std::lock_guard lock(events.mutex);
    // Four task reports plus the batch report.
    ASSERT_EQ(events.terminates.size(), 5U);
    ExpectBatchEnd(events.terminates.back());
}

TEST_F(ConvertEngineTest, StopWithoutABatchLeavesTheTasksReadyToRun) {
    AddConversion(Fixture("video_only.mp4"), "later.avi", false);
    events_.Attach(engine_);
    // Without a batch, a stop sends no reports and cancels nothing; the task below still runs to
    // its end.
    engine_.StopTasks(true);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(events_.terminates.size(), 0U);
    engine_.StartTask(0);
    // StartTask(0) has run the task on this thread, so its report is already here.
    ASSERT_EQ(events_.terminates.size(), 2U);
    EXPECT_TRUE(events_.terminates[0].Finished) << events_.terminates[0].ExceptionMsg;
}

TEST_F(ConvertEngineTest, PausedTasksMakeNoProgressUntilResumed) {
    AddConversion(OneSecondSource(), "paused.avi");
    engine_.SetProgressInterval(100);
    bool isPaused = false;
    // Pauses at the first report with FileIndex 0 or more, i.e. after the task has started work on
    // a file.
    events_.onProgress = [&](TCustomConvertEngine* sender, PProgressInfo info) {
        if (info->FileIndex >= 0 && !isPaused) {
            isPaused = true;
            sender->PauseTasks();
        }
    };
    events_.Attach(engine_);
    engine_.StartTask(1);
    ASSERT_TRUE(PumpUntil([&] { return isPaused; }));
    // Lets reports already in flight arrive before taking the count.
    PumpFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(engine_.Task(0).is_suspended());
    const size_t reportsWhenPaused = events_.ProgressCount();
    // At a 100 ms interval, a running task would have sent about four reports in this time.
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(events_.ProgressCount(), reportsWhenPaused);
    EXPECT_FALSE(events_.HasBatchEnded());
    // A paused task still counts as running; only its suspended flag changes.
    EXPECT_TRUE(engine_.Task(0).is_running());

    engine_.ResumeTasks();
    EXPECT_FALSE(engine_.Task(0).is_suspended());
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));
    EXPECT_GT(events_.ProgressCount(), reportsWhenPaused);
    ASSERT_EQ(events_.terminates.size(), 2U);
    EXPECT_TRUE(events_.terminates[0].Finished) << events_.terminates[0].ExceptionMsg;
    EXPECT_NEAR(static_cast<double>(ReadVideoBack(folder_ / "paused.avi").decodedFrames),
                kSourceFrames, 1.0);
}

// --- Event threads ------------------------------------------------------------------------------

TEST_F(ConvertEngineTest, ProgressReachesTheMainThreadOnlyWhenAskedTo) {
    for (const bool isInMainThread : {true, false}) {
        SCOPED_TRACE(isInMainThread);
        EngineEvents events;
        AddConversion(OneSecondSource(), "thread.avi");
        engine_.SetProgressInterval(100);
        engine_.SetTriggerEventInMainThread(isInMainThread);
        events.Attach(engine_);
        engine_.StartTask(1);
        ASSERT_TRUE(PumpUntil([&] { return events.HasBatchEnded(); }));
        std::lock_guard lock(events.mutex);
        // A paced one-second task at a 100 ms interval is expected to send at least three reports.
        ASSERT_GE(events.progress.size(), 3U);
        for (std::thread::id thread : events.progressThreads) {
            // Delivery thread follows the setting: the test thread when it is on, a worker when it
            // is off.
            EXPECT_EQ(thread == std::this_thread::get_id(), isInMainThread);
        }
        EXPECT_EQ(events.progress.back().FileIndex, -1);
        EXPECT_EQ(events.progress.back().TaskIndex, 0);
        engine_.ClearTasks();
    }
}

TEST_F(ConvertEngineTest, AThrowingProgressHandlerFailsItsTaskOnEitherThread) {
    for (const bool isInMainThread : {true, false}) {
        SCOPED_TRACE(isInMainThread);
        EngineEvents events;
        AddConversion(OneSecondSource(), "throwing.avi");
        engine_.SetProgressInterval(100);
        engine_.SetTriggerEventInMainThread(isInMainThread);
        events.onProgress = [](TCustomConvertEngine*, PProgressInfo) {
            // The handler's exception is turned into the task's failure, with its message as
            // ExceptionMsg.
            throw std::runtime_error("progress display failed");
        };
        events.Attach(engine_);
        engine_.StartTask(1);
        ASSERT_TRUE(PumpUntil([&] { return events.HasBatchEnded(); }));
        std::lock_guard lock(events.mutex);
        ASSERT_EQ(events.terminates.size(), 2U);
        EXPECT_FALSE(events.terminates[0].Finished);
        EXPECT_TRUE(events.terminates[0].Exception);
        EXPECT_EQ(events.terminates[0].ExceptionMsg, "progress display failed");
        engine_.ClearTasks();
    }
}

// --- Working checks -----------------------------------------------------------------------------

void ExpectWorkingError(const std::function<void()>& operation, const std::string& message) {
    // A TranscodeException is caught first and counted as a failure, so only another
    // std::runtime_error can match the expected message.
    try {
        operation();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const TranscodeException& error) {
        ADD_FAILURE() << "a transcoder exception: " << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

TEST_F(ConvertEngineTest, ListOperationsRefuseWhileABatchIsWorking) {
    AddConversion(Fixture("video_only.mp4"), "done.avi", false);
    events_.Attach(engine_);
    engine_.StartTask(0);
    // StartTask(0) ran the whole batch before returning, yet the engine still counts as working
    // until ClearTasks.
    ASSERT_TRUE(events_.HasBatchEnded());
    ASSERT_TRUE(engine_.Working());

    const std::string input = Fixture("video_only.mp4").string();
    const std::string output = (folder_ / "more.avi").string();
    const struct {
        const char* message;
        std::function<void()> operation;
    } cases[] = {
        {"Cannot AddTask while working.", [&] { engine_.AddTask(input); }},
        {"Cannot SetOutputFile while working.", [&] { engine_.SetOutputFile(0, output); }},
        {"Cannot RemoveTask while working.", [&] { engine_.RemoveTask(0); }},
        {"Cannot StartTask while working.", [&] { engine_.StartTask(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectWorkingError(c.operation, c.message);
    }
    // The refused operations neither added nor removed a task.
    EXPECT_EQ(engine_.TaskCount(), 1);

    engine_.ClearTasks();
    EXPECT_FALSE(engine_.Working());
    EXPECT_EQ(engine_.TaskCount(), 0);
    // Clearing ends the working state, so adding is allowed again and restarts at index 0.
    EXPECT_EQ(engine_.AddTask(input), 0) << engine_.LastErrMsg();
}

TEST_F(ConvertEngineTest, ClearTasksRefusesUntilTheBatchHasEnded) {
    AddConversion(OneSecondSource(), "running.avi");
    events_.Attach(engine_);
    engine_.StartTask(1);
    // Called right after StartTask(1), while the first task is still running.
    ExpectWorkingError([&] { engine_.ClearTasks(); }, "Cannot ClearTasks while working.");
    engine_.StopTasks(true);
    ASSERT_TRUE(PumpUntil([&] { return events_.HasBatchEnded(); }));
    engine_.ClearTasks();
    EXPECT_EQ(engine_.TaskCount(), 0);

    // On the calling thread the end of the batch is reported from inside the last task's run:
    // freeing the tasks there is refused.
    AddConversion(Fixture("video_only.mp4"), "inside.avi", false);
    std::string clearError;
    // The batch report comes from inside StartTask on this thread, so ClearTasks there is refused.
    events_.onTerminate = [&](TCustomConvertEngine* sender, const TTerminateInfo& info) {
        if (info.TaskIndex == -1) {
            try {
                sender->ClearTasks();
            } catch (const std::runtime_error& error) {
                clearError = error.what();
            }
        }
    };
    engine_.StartTask(0);
    EXPECT_EQ(clearError, "Cannot ClearTasks while working.");
    // The refused ClearTasks left the task in place.
    EXPECT_EQ(engine_.TaskCount(), 1);
}

// --- Adding tasks and outputs -------------------------------------------------------------------

TEST_F(ConvertEngineTest, FailedAddsReportTheReasonAndAddNothing) {
    const fs::path missing = folder_ / "missing.avi";
    TInputOptions badSize;
    badSize.ExtOptions = "s=abc";
    EXPECT_EQ(engine_.AddTask(missing.string()), -1);
    // The reason is the path followed by the system's error text.
    EXPECT_EQ(engine_.LastErrMsg(), missing.string() + ": No such file or directory");
    EXPECT_EQ(engine_.AddTask(Fixture("video_only.mp4").string(), &badSize), -1);
    // A bad "s" value in the input's ExtOptions fails the add with the frame-size message.
    EXPECT_EQ(engine_.LastErrMsg(), "Incorrect frame size");
    EXPECT_EQ(engine_.TaskCount(), 0);

    // Each on a fresh task: options applied before a failure stay pending in the task.
    const struct {
        const char* name;
        std::function<void(TOutputOptions&)> setup;
        std::string outputName;
        std::string expectedPart;
    } cases[] = {
        {"frame size", [](TOutputOptions& o) { o.FrameSize = "abc"; }, "a.avi",
         "Incorrect frame size"},
        {"codec", [](TOutputOptions& o) { o.VideoCodec = "nosuchcodec"; }, "b.avi", "nosuchcodec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(engine_.AddTask(Fixture("h264_aac.mp4").string()), 0) << engine_.LastErrMsg();
        TOutputOptions options;
        c.setup(options);
        EXPECT_FALSE(engine_.SetOutputFile(0, (folder_ / c.outputName).string(), &options));
        EXPECT_NE(engine_.LastErrMsg().find(c.expectedPart), std::string::npos)
            << engine_.LastErrMsg();
        // A failed SetOutputFile leaves neither an output nor its options record in the task.
        EXPECT_EQ(engine_.Task(0).output_file_count(), 0U);
        EXPECT_TRUE(engine_.Task(0).outputOptions.empty());
        // Each case gets a fresh task, since options applied before a failure would otherwise
        // carry into the next case.
        engine_.ClearTasks();
    }
    // An output's place is only checked when its task starts: the disk may change until then.
    const fs::path unwritable = folder_ / "no/such/folder/c.avi";
    ASSERT_EQ(engine_.AddTask(Fixture("h264_aac.mp4").string()), 0) << engine_.LastErrMsg();
    EXPECT_TRUE(engine_.SetOutputFile(0, unwritable.string()));
    EngineEvents events;
    events.Attach(engine_);
    engine_.StartTask(0);
    // StartTask(0) ran the task on this thread; it fails when it opens the output.
    ASSERT_EQ(events.terminates.size(), 2u);
    EXPECT_TRUE(events.terminates[0].Exception);
    EXPECT_EQ(events.terminates[0].ExceptionMsg,
              unwritable.string() + ": No such file or directory");
    engine_.ClearTasks();

    ASSERT_EQ(engine_.AddTask(Fixture("h264_aac.mp4").string()), 0) << engine_.LastErrMsg();
    // Only index 0 exists, so a task index of 1 or -1 throws std::out_of_range instead of
    // returning false.
    EXPECT_THROW(engine_.SetOutputFile(1, (folder_ / "d.avi").string()), std::out_of_range);
    EXPECT_THROW(engine_.RemoveTask(-1), std::out_of_range);
}

TEST_F(ConvertEngineTest, TheTwentyFirstOutputOfATaskIsRefused) {
    ASSERT_EQ(engine_.AddTask(Fixture("video_only.mp4").string()), 0) << engine_.LastErrMsg();
    // Twenty outputs are accepted; the twenty-first is refused with the message below.
    for (int output = 0; output < 20; ++output) {
        ASSERT_TRUE(
            engine_.SetOutputFile(0, (folder_ / ("o" + std::to_string(output) + ".avi")).string()))
            << output << ": " << engine_.LastErrMsg();
    }
    EXPECT_FALSE(engine_.SetOutputFile(0, (folder_ / "o20.avi").string()));
    EXPECT_EQ(engine_.LastErrMsg(), "max output files 20 reached");
    EXPECT_EQ(engine_.Task(0).output_file_count(), 20U);
    EXPECT_EQ(engine_.Task(0).outputOptions.size(), 20U);
}

TEST_F(ConvertEngineTest, RecordsAreCopiedIntoTheTaskWithTheirFileNames) {
    TInputOptions input;
    const std::string inputName = Fixture("video_only.mp4").string();
    ASSERT_EQ(engine_.AddTask(inputName, &input), 0) << engine_.LastErrMsg();
    // AddTask writes the file name back into the caller's record as well as the task's copy.
    EXPECT_EQ(input.FileName, inputName);
    TOutputOptions output;
    output.Title = "kept";
    const std::string outputName = (folder_ / "named.avi").string();
    ASSERT_TRUE(engine_.SetOutputFile(0, outputName, &output)) << engine_.LastErrMsg();
    EXPECT_EQ(output.FileName, outputName);
    const TTranscoder& task = engine_.Task(0);
    ASSERT_EQ(task.inputOptions.size(), 1U);
    EXPECT_EQ(task.inputOptions[0].FileName, inputName);
    ASSERT_EQ(task.outputOptions.size(), 1U);
    EXPECT_EQ(task.outputOptions[0].Title, "kept");
    ASSERT_EQ(task.inputProbes.size(), 1U);
    EXPECT_EQ(task.inputProbes[0]->VideoStreamCount(), 1);
    const AVFormatContext* context = engine_.InputFormatContext(0, 0);
    ASSERT_NE(context, nullptr);
    // duration is in AV_TIME_BASE units (microseconds), so dividing by 1e6 gives seconds.
    EXPECT_NEAR(static_cast<double>(context->duration) / 1e6, 2.0, 0.1);
    // A second input does not exist, so this returns nullptr rather than throwing.
    EXPECT_EQ(engine_.InputFormatContext(0, 1), nullptr);
}

// --- Output records become options --------------------------------------------------------------

struct VideoStreamExpectation {
    AVCodecID codec;
    int width;
};

// Keeps the video streams of an output in order, with each stream's codec and width.
std::vector<VideoStreamExpectation> VideoStreamsOf(const OutputFile& output) {
    std::vector<VideoStreamExpectation> streams;
    for (const OutputStreamSetup& stream : output.streams) {
        if (stream.codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            streams.push_back({stream.codec->codec_id, stream.codec->width});
        }
    }
    return streams;
}

// Each case sets record fields and ExtOptions text and lists the codec and width expected for each
// video stream in order. Lines are separated by "<CRLF>", "\r\n" or "\n", and all three forms must
// work. Width 176 is expected where neither the record nor a line sets a size.
TEST_F(ConvertEngineTest, CodecAndSizeLinesServeTheFirstStreamAndTheNewStreamsInTextOrder) {
    const struct {
        const char* name;
        const char* videoCodec;
        const char* frameSize;
        const char* extOptions;
        std::vector<VideoStreamExpectation> expected;
    } cases[] = {
        {"first line is the default; the second stays unused",
         "",
         "",
         "vcodec=mpeg4<CRLF>vcodec=mjpeg<CRLF>newvideo",
         {{AV_CODEC_ID_MPEG4, 176}, {AV_CODEC_ID_MPEG4, 176}}},
        {"the record wins for the first stream",
         "mjpeg",
         "",
         "vcodec=mpeg4\r\nnewvideo",
         {{AV_CODEC_ID_MJPEG, 176}, {AV_CODEC_ID_MPEG4, 176}}},
        {"lines used up, then the default",
         "",
         "",
         "vcodec=mjpeg\nnewvideo\nnewvideo",
         {{AV_CODEC_ID_MJPEG, 176}, {AV_CODEC_ID_MJPEG, 176}, {AV_CODEC_ID_MJPEG, 176}}},
        {"sizes likewise",
         "mpeg4",
         "160x120",
         "newvideo<CRLF>s=128x96<CRLF>newvideo",
         {{AV_CODEC_ID_MPEG4, 160}, {AV_CODEC_ID_MPEG4, 128}, {AV_CODEC_ID_MPEG4, 160}}},
        {"size from the text", "mpeg4", "", "s=128x96", {{AV_CODEC_ID_MPEG4, 128}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(engine_.AddTask(Fixture("video_only.mp4").string()), 0) << engine_.LastErrMsg();
        TOutputOptions options;
        options.VideoCodec = c.videoCodec;
        options.FrameSize = c.frameSize;
        options.ExtOptions = c.extOptions;
        ASSERT_TRUE(engine_.SetOutputFile(0, (folder_ / "streams.mkv").string(), &options))
            << engine_.LastErrMsg();
        const std::vector<VideoStreamExpectation> streams =
            VideoStreamsOf(engine_.Task(0).output_file(0));
        ASSERT_EQ(streams.size(), c.expected.size());
        for (size_t index = 0; index < streams.size(); ++index) {
            EXPECT_EQ(streams[index].codec, c.expected[index].codec) << index;
            EXPECT_EQ(streams[index].width, c.expected[index].width) << index;
        }
        engine_.ClearTasks();
    }
}

// Returns nullptr when the output has no stream of that type; callers that may meet that case
// assert before using the result.
const AVCodecContext* FirstCodecOf(const OutputFile& output, AVMediaType type) {
    for (const OutputStreamSetup& stream : output.streams) {
        if (stream.codec->codec_type == type) {
            return stream.codec.get();
        }
    }
    return nullptr;
}

std::string MetadataOf(const OutputFile& output, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(output.context->metadata, key, nullptr, 0);
    // A missing key reads as "", so an expected "" checks that no tag was written.
    return entry != nullptr ? entry->value : "";
}

TEST_F(ConvertEngineTest, RecordFieldsBecomeTheOutputsSettings) {
    const struct {
        const char* name;
        const char* outputName;
        std::function<void(TOutputOptions&)> setup;
        std::function<void(const OutputFile&)> check;
    } cases[] = {
        {"preset, then a record field over it", "preset.mp4",
         [](TOutputOptions& o) {
             o.VideoCodec = "libx264";
             o.VideoPreset = "libx264-default";
             o.GOPSize = 100;
         },
         [](const OutputFile& f) {
             // The record's GOPSize of 100 overrides the preset's 250, shown in the next case,
             // while the preset's qmin of 10 survives.
             EXPECT_EQ(FirstCodecOf(f, AVMEDIA_TYPE_VIDEO)->gop_size, 100);
             EXPECT_EQ(FirstCodecOf(f, AVMEDIA_TYPE_VIDEO)->qmin, 10);
         }},
        {"preset alone", "preset_alone.mp4",
         [](TOutputOptions& o) {
             o.VideoCodec = "libx264";
             o.VideoPreset = "libx264-default";
         },
         [](const OutputFile& f) {
             EXPECT_EQ(FirstCodecOf(f, AVMEDIA_TYPE_VIDEO)->gop_size, 250);
         }},
        {"audio fields", "audio.avi",
         [](TOutputOptions& o) {
             o.AudioCodec = "mp2";
             o.AudioSampleRate = 22050;
             o.AudioChannels = 1;
             o.AudioBitrate = 64000;
         },
         [](const OutputFile& f) {
             const AVCodecContext* audio = FirstCodecOf(f, AVMEDIA_TYPE_AUDIO);
             ASSERT_NE(audio, nullptr);
             EXPECT_EQ(audio->codec_id, AV_CODEC_ID_MP2);
             EXPECT_EQ(audio->sample_rate, 22050);
             EXPECT_EQ(audio->ch_layout.nb_channels, 1);
             EXPECT_EQ(audio->bit_rate, 64000);
         }},
        {"video fields", "video.avi",
         [](TOutputOptions& o) {
             o.VideoCodec = "mpeg4";
             o.VideoBitrate = 300000;
             o.FrameRate = "10";
             // DisableAudio leaves the output with no audio stream at all.
             o.DisableAudio = true;
         },
         [](const OutputFile& f) {
             const AVCodecContext* video = FirstCodecOf(f, AVMEDIA_TYPE_VIDEO);
             ASSERT_NE(video, nullptr);
             EXPECT_EQ(video->bit_rate, 300000);
             // FrameRate "10" gives a time base of 1/10, which is 0.1 exactly as a double.
             EXPECT_EQ(av_q2d(video->time_base), 0.1);
             EXPECT_EQ(FirstCodecOf(f, AVMEDIA_TYPE_AUDIO), nullptr);
         }},
        {"metadata", "tags.mkv",
         [](TOutputOptions& o) {
             o.Title = "标题";
             o.Album = "Album";
             o.Year = 2020;
             o.Track = 0;
         },
         [](const OutputFile& f) {
             EXPECT_EQ(MetadataOf(f, "title"), "标题");
             EXPECT_EQ(MetadataOf(f, "album"), "Album");
             EXPECT_EQ(MetadataOf(f, "year"), "2020");
             // Track 0 writes no track tag, while Year is written as its decimal text.
             EXPECT_EQ(MetadataOf(f, "track"), "");
         }},
        {"disc target", "disc.mpg",
         [](TOutputOptions& o) {
             o.Target = kTargetVcd;
             o.TargetNorm = kNormPal;
         },
         [](const OutputFile& f) {
             // The VCD target with PAL picks the "vcd" muxer and MPEG-1 video at 352x288.
             EXPECT_STREQ(f.context->oformat->name, "vcd");
             const AVCodecContext* video = FirstCodecOf(f, AVMEDIA_TYPE_VIDEO);
             ASSERT_NE(video, nullptr);
             EXPECT_EQ(video->codec_id, AV_CODEC_ID_MPEG1VIDEO);
             EXPECT_EQ(video->width, 352);
             EXPECT_EQ(video->height, 288);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(engine_.AddTask(Fixture("h264_aac.mp4").string()), 0) << engine_.LastErrMsg();
        TOutputOptions options;
        c.setup(options);
        ASSERT_TRUE(engine_.SetOutputFile(0, (folder_ / c.outputName).string(), &options))
            << engine_.LastErrMsg();
        c.check(engine_.Task(0).output_file(0));
        engine_.ClearTasks();
    }
}

// Sets TZ for one test and restores it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The old value is copied into saved_, because getenv's pointer may not survive the setenv
        // below.
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            hadZone_ = true;
        }
        // tzset makes the C library's local-time functions read the new TZ at once.
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores TZ exactly: the saved value, or no variable at all when there was none.
    ~ScopedTimeZone() {
        if (hadZone_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Copies are deleted so the restore runs exactly once.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::string saved_;
    bool hadZone_ = false;
};

TEST_F(ConvertEngineTest, TimestampIsLocalTimeWithDaylightSaving) {
    // POSIX TZ rule: standard time at UTC+1, summer time at UTC+2 from the last Sunday of March to
    // the last Sunday of October at 03:00.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const struct {
        double dateTimeDays;
        const char* creationTime;
    } cases[] = {
        {44927.5, "2023-01-01T11:00:00.000000Z"}, // noon in winter, UTC+1
        {45108.5, "2023-07-01T10:00:00.000000Z"}, // noon in summer, UTC+2
        {-1.0, ""},
    };
    // Timestamp is a day count whose fraction is the local time of day, so .5 is noon local; -1
    // writes no creation_time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dateTimeDays);
        ASSERT_EQ(engine_.AddTask(Fixture("video_only.mp4").string()), 0) << engine_.LastErrMsg();
        TOutputOptions options;
        options.Timestamp = c.dateTimeDays;
        ASSERT_TRUE(engine_.SetOutputFile(0, (folder_ / "stamp.mkv").string(), &options))
            << engine_.LastErrMsg();
        EXPECT_EQ(MetadataOf(engine_.Task(0).output_file(0), "creation_time"), c.creationTime);
        engine_.ClearTasks();
    }
}

// --- Properties ---------------------------------------------------------------------------------

TEST_F(ConvertEngineTest, PropertiesStartAtTheirDefaultsAndTheIntervalHasAFloor) {
    EXPECT_EQ(engine_.Version(), "3.3");
    // Defaults of a freshly loaded engine: a 500 ms interval, normal priority, main-thread
    // delivery and no preview.
    EXPECT_EQ(engine_.ProgressInterval(), 500);
    EXPECT_EQ(engine_.ThreadPriority(), tpNormal);
    EXPECT_TRUE(engine_.TriggerEventInMainThread());
    EXPECT_FALSE(engine_.Preview());
    EXPECT_FALSE(engine_.PreviewBitmap());
    EXPECT_FALSE(engine_.Working());
    EXPECT_TRUE(engine_.LibrariesLoaded());
    const struct {
        int set;
        int read;
    } intervals[] = {{50, 100}, {-5, 100}, {100, 100}, {101, 101}, {2000, 2000}};
    for (const auto& c : intervals) {
        engine_.SetProgressInterval(c.set);
        EXPECT_EQ(engine_.ProgressInterval(), c.read) << c.set;
    }

    ASSERT_EQ(engine_.AddTask(Fixture("video_only.mp4").string()), 0) << engine_.LastErrMsg();
    // The bitmap preview setting reaches a task already in the list, without turning on the plain
    // preview.
    engine_.SetPreviewBitmap(true);
    EXPECT_TRUE(engine_.Task(0).is_preview_bitmap());
    EXPECT_FALSE(engine_.Task(0).is_preview());
    engine_.SetPreview(true);
    // A task added after SetPreview(true) is a preview task.
    ASSERT_EQ(engine_.AddTask(Fixture("video_only.mp4").string()), 1) << engine_.LastErrMsg();
    EXPECT_TRUE(engine_.Task(1).is_preview());
}

} // namespace
} // namespace talvoro
