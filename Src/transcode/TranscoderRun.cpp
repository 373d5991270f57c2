// The run of a task: starting it on a worker thread or on the calling thread, stopping, pausing,
// the end-of-task step with its terminate record, and freeing what the task holds.
//
// Threads: start, stop, pause and reset are called by the thread that controls the task (the
// application's main thread). The worker owns the conversion state while it runs; the controlling
// thread only writes the stop and pause requests and waits for the "run done" state.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "CodecThreads.h"
#include "EncoderDefaults.h"
#include "EngineErrors.h"
#include "LogRouter.h"
#include "MainThread.h"
#include "Transcoder.h"

namespace talvoro {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Nice value added to the process's own for the lowered priorities.
struct NiceStep {
    TThreadPriority priority;
    int niceIncrement;
};
constexpr std::array<NiceStep, 2> kNiceSteps{{{tpLowest, 10}, {tpLower, 5}}};

// Runs on the new worker thread. Scheduling is per thread on Linux; a refusal (a container that
// forbids SCHED_IDLE, say) leaves the thread at normal priority, which only costs responsiveness.
void ApplyThreadPriority(const void* sender, TThreadPriority priority) {
    if (priority == tpIdle) {
        sched_param parameters{};
        parameters.sched_priority = 0;
        const int error = pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters);
        if (error != 0) {
            LogMessageFmt(sender, llVerbose, "Cannot set the idle priority: %s",
                          std::generic_category().message(error).c_str());
        }
        return;
    }
    const auto step =
        std::find_if(kNiceSteps.begin(), kNiceSteps.end(),
                     [priority](const NiceStep& s) { return s.priority == priority; });
    if (step == kNiceSteps.end()) {
        return;
    }
    const pid_t threadId = gettid();
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    const int nice = std::min(19, base + step->niceIncrement);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) != 0) {
        LogMessageFmt(sender, llVerbose, "Cannot lower the thread priority: %s",
                      std::generic_category().message(errno).c_str());
    }
}

// Waits until `isDone()` holds. A main thread keeps running the calls workers queue for it, so
// a worker blocked on such a call can finish; other threads simply sleep on the condition.
template <typename Predicate>
void WaitPumping(std::mutex& mutex, std::condition_variable& changed, Predicate isDone) {
    const bool isMainThread = CurrentMainThreadDispatcher().IsMainThread();
    std::unique_lock lock(mutex);
    while (!isDone()) {
        if (!isMainThread) {
            changed.wait(lock);
            continue;
        }
        lock.unlock();
        WaitForPendingMessages(kWaitSlice);
        lock.lock();
    }
}

} // namespace

bool TCustomTranscoder::start_conversion(bool threaded, TThreadPriority priority) {
    {
        std::lock_guard lock(runMutex_);
        if (isRunning_ || isTerminated_ || !isTerminateDone_) {
            return false;
        }
    }
    // A worker of a run before the last reset has ended; only its thread object is left.
    if (worker_.joinable()) {
        worker_.join();
    }
    const char* refusal = nullptr;
    if (outputFiles_.empty()) {
        refusal = "At least one output file must be specified";
    } else if (inputFiles_.empty()) {
        refusal = "At least one input file must be specified";
    }
    if (refusal != nullptr) {
        cleanup();
        LogMessage(this, llQuiet, refusal);
        isFinished_ = false;
        hasError_ = true;
        errorMessage_ = refusal;
        end_task();
        return false;
    }

    isStopRequested_ = false;
    isFinished_ = false;
    hasError_ = false;
    errorMessage_.clear();
    {
        std::lock_guard lock(runMutex_);
        isRunDone_ = false;
        isSuspendRequested_ = false;
        isRunning_ = true;
        isTerminated_ = false;
    }
    // Counted from now, so that a task started next already shares the cores with this one.
    auto running = std::make_unique<RunningTaskScope>();
    if (!threaded) {
        run_worker_body(std::move(running));
        return false;
    }
    try {
        worker_ = std::thread([this, priority, running = std::move(running)]() mutable {
            ApplyThreadPriority(this, priority);
            run_worker_body(std::move(running));
        });
    } catch (const std::system_error& error) {
        // No thread: the task still ends properly, with the reason as its error.
        LogMessage(this, llQuiet, error.what());
        hasError_ = true;
        errorMessage_ = error.what();
        close_codecs();
        cleanup();
        end_task();
        std::lock_guard lock(runMutex_);
        isRunDone_ = true;
        runChanged_.notify_all();
        return false;
    }
    return true;
}

void TCustomTranscoder::run_worker_body(std::unique_ptr<RunningTaskScope> running) {
    {
        std::lock_guard lock(runMutex_);
        runThreadId_ = std::this_thread::get_id();
    }
    const auto guarded = [this](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            LogMessage(this, llQuiet, error.what());
            hasError_ = true;
            errorMessage_ = error.what();
        } catch (...) {
            LogMessage(this, llQuiet, "Unknown error");
            hasError_ = true;
            errorMessage_ = "Unknown error";
        }
    };
    isFinished_ = false;
    guarded([this] { run_conversion(); });
    guarded([this] { close_codecs(); });
    // Released before the terminate callback, so the next task it starts shares the cores
    // without this one.
    running.reset();
    guarded([this] { cleanup(); });
    guarded([this] { end_task(); });
    std::lock_guard lock(runMutex_);
    isRunDone_ = true;
    runChanged_.notify_all();
}

void TCustomTranscoder::end_task() {
    {
        // Decided once, under the lock stop_or_terminate reads the flags under: a stop landing
        // at the end of a run either stops the run or finds the task ended, never ends it again.
        std::lock_guard lock(runMutex_);
        if (isTerminated_) {
            return;
        }
        isRunning_ = false;
        isTerminated_ = true;
    }
    if (onTerminate) {
        onTerminate(*this, terminate_info());
    }
}

TTerminateInfo TCustomTranscoder::terminate_info() const {
    TTerminateInfo info;
    info.Finished = isFinished_;
    info.Exception = hasError_;
    info.ExceptionMsg = errorMessage_;
    return info;
}

void TCustomTranscoder::stop_conversion(bool wait) {
    {
        std::lock_guard lock(runMutex_);
        isStopRequested_ = true;
        isSuspendRequested_ = false;
    }
    runChanged_.notify_all();
    if (!wait || is_run_thread()) {
        return;
    }
    WaitPumping(runMutex_, runChanged_, [this] { return isRunDone_; });
}

void TCustomTranscoder::stop_or_terminate(bool wait) {
    {
        std::unique_lock lock(runMutex_);
        if (isRunning_) {
            lock.unlock();
            stop_conversion(wait);
            return;
        }
        if (isTerminated_ || !isTerminateDone_) {
            return;
        }
        isTerminateDone_ = false;
    }
    if (terminateWorker_.joinable()) {
        terminateWorker_.join();
    }
    // Reported on a thread of its own, as a run would be: the caller may hold locks the
    // terminate callback takes.
    terminateWorker_ = std::thread([this] {
        try {
            end_task();
        } catch (const std::exception& error) {
            LogMessage(this, llQuiet, error.what());
        } catch (...) {
            LogMessage(this, llQuiet, "Unknown error");
        }
        std::lock_guard lock(runMutex_);
        isTerminateDone_ = true;
        runChanged_.notify_all();
    });
    if (wait) {
        WaitPumping(runMutex_, runChanged_, [this] { return isTerminateDone_; });
    }
}

void TCustomTranscoder::suspend_worker() {
    std::lock_guard lock(runMutex_);
    if (isRunning_ && !isRunDone_) {
        isSuspendRequested_ = true;
    }
}

void TCustomTranscoder::resume_worker() {
    {
        std::lock_guard lock(runMutex_);
        isSuspendRequested_ = false;
    }
    runChanged_.notify_all();
}

bool TCustomTranscoder::is_suspended() const {
    std::lock_guard lock(runMutex_);
    return isSuspendRequested_;
}

void TCustomTranscoder::wait_while_suspended() {
    std::unique_lock lock(runMutex_);
    runChanged_.wait(lock, [this] { return !isSuspendRequested_ || is_stop_requested(); });
}

bool TCustomTranscoder::is_run_thread() const {
    std::lock_guard lock(runMutex_);
    return !isRunDone_ && runThreadId_ == std::this_thread::get_id();
}

void TCustomTranscoder::close_codecs() {
    // The stream tables point at the codecs: dropped first. Encoders close before decoders, each
    // under the codec lock (the contexts' owners take it).
    streams_.reset();
    for (OutputFile& output : outputFiles_) {
        for (OutputStreamSetup& stream : output.streams) {
            stream.codec.reset();
        }
    }
    for (InputFile& input : inputFiles_) {
        for (InputStreamSetup& stream : input.streams) {
            stream.decoder.reset();
        }
    }
}

void TCustomTranscoder::cleanup() {
    streams_.reset();
    release_frame_hooks();
    subtitleBuffer_.reset();
    std::vector<ClaimedOutput> createdFiles;
    for (OutputFile& output : outputFiles_) {
        // The library frees a muxer's own data in its trailer (the RTP muxer its packet buffer),
        // so an output whose run failed or never came after its header still gets one; a stream
        // receiver learns that the stream ended. A failed file output is deleted below anyway.
        if (output.isTrailerPending) {
            output.isTrailerPending = false;
            // Moving the index of a file that is deleted next would only rewrite it for nothing.
            ForgoIndexInFront(output.context.get());
            av_write_trailer(output.context.get());
        }
        if (output.claimed && output.claimed->isCreated) {
            createdFiles.push_back(*output.claimed);
        }
    }
    // Closing flushes what is still buffered, so the sizes are read afterwards.
    outputFiles_.clear();
    inputFiles_.clear();
    for (const ClaimedOutput& created : createdFiles) {
        // An output that got no byte (a run that failed before its header) is not left behind
        // as an empty file, nor is the half-written output of a run that failed (a damaged or
        // stalled input, a full disk): it would pass for a conversion. Only the file this task
        // created goes; devices, named pipes and files that replaced it meanwhile stay.
        if (RemoveClaimedOutput(created, !hasError_)) {
            std::lock_guard lock(createdMutex_);
            std::erase_if(createdOutputs_, [&created](const ClaimedOutput& kept) {
                return kept.identity == created.identity && kept.path == created.path;
            });
        }
    }
}

void TCustomTranscoder::release_run() {
    stop_conversion(true);
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
        worker_.join();
    }
    if (terminateWorker_.joinable() && terminateWorker_.get_id() != std::this_thread::get_id()) {
        WaitPumping(runMutex_, runChanged_, [this] { return isTerminateDone_; });
        terminateWorker_.join();
    }
    cleanup();
    isRunning_ = false;
    isStopRequested_ = false;
    isTerminated_ = false;
    isFinished_ = false;
    hasError_ = false;
    errorMessage_.clear();
    runStatistics_ = {};
}

} // namespace talvoro
