#include "BatchRun.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "MainThread.h"
#include "MediaHelpers.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

namespace {

// How long the main thread waits for workers' calls before it looks at ended tasks and signals.
constexpr auto kPumpSlice = std::chrono::milliseconds(50);

// The row statuses of the conversion list.
constexpr std::string_view kStatusConverting = "转换中...";
constexpr std::string_view kStatusStopped = "停止";
constexpr std::string_view kStatusFinished = "完成";

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    stopSignal = signal;
}

// Ctrl-C and SIGTERM ask for a stop while installed; SA_RESETHAND lets a second one end the
// program the ordinary way.
class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &previousInterrupt_);
        sigaction(SIGTERM, &action, &previousTerminate_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool IsStopRequested() const { return stopSignal != 0; }

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

// OnTerminate arrives on the engine's delivery thread; the main thread reports the ends. Shared
// with the handler, so that a delivery still leaving the handler never meets a freed queue.
struct EndedTasks {
    std::mutex mutex;
    std::vector<TTerminateInfo> infos;

    std::vector<TTerminateInfo> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(infos, {});
    }
};

// "hh:mm:ss" of microseconds.
std::string ClockText(int64_t timeUs) {
    const int64_t seconds = std::max<int64_t>(timeUs, 0) / 1'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string ProgressText(const TProgressInfo& info) {
    std::string text(kStatusConverting);
    if (info.TotalDuration > 0) {
        // The percentage of the list's progress bar; an output may run past the total a little.
        const int64_t percent =
            std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100);
        text += "  " + std::to_string(percent) + "%";
    }
    text += "  " + ClockText(info.CurrentDuration);
    if (info.TotalDuration > 0) {
        text += " / " + ClockText(info.TotalDuration);
    }
    if (info.FrameNumber >= 0) {
        text += "  frame " + std::to_string(info.FrameNumber);
    }
    if (info.FPS >= 0) {
        text += "  " + std::to_string(info.FPS) + " fps";
    }
    return text + "  " + ByteSizeText(info.CurrentSize);
}

// Progress lines of the running tasks and the closing line of each task.
class ProgressBoard {
public:
    ProgressBoard(Console& console, const std::vector<TaskLabel>& labels)
        : console_(console), labels_(labels) {}

    void Progress(const TProgressInfo& info) {
        const std::string line = Name(info.TaskIndex) + ": " + ProgressText(info);
        if (!console_.IsTerminal()) {
            console_.Print(line);
            return;
        }
        running_[info.TaskIndex] = line;
        Redraw();
    }

    void Ended(const TTerminateInfo& info, BatchResult& result) {
        running_.erase(info.TaskIndex);
        Redraw();
        const std::string name = Name(info.TaskIndex);
        if (info.Exception) {
            // Also an error while closing a complete run: the output may lack its trailer.
            ++result.failedCount;
            console_.PrintError(
                name + ": " +
                (info.ExceptionMsg.empty() ? "conversion failed" : info.ExceptionMsg));
        } else if (info.Finished) {
            ++result.finishedCount;
            console_.Print(name + " -> " + Output(info.TaskIndex) + ": " +
                           std::string(kStatusFinished));
        } else {
            ++result.stoppedCount;
            console_.Print(name + ": " + std::string(kStatusStopped));
        }
    }

private:
    // "[2/5] input" in a batch of several, the input alone otherwise.
    std::string Name(int taskIndex) const {
        const std::string input = IsKnown(taskIndex)
                                      ? labels_[static_cast<std::size_t>(taskIndex)].inputFile
                                      : "task " + std::to_string(taskIndex);
        if (labels_.size() < 2) {
            return input;
        }
        return "[" + std::to_string(taskIndex + 1) + "/" + std::to_string(labels_.size()) + "] " +
               input;
    }

    std::string Output(int taskIndex) const {
        return IsKnown(taskIndex) ? labels_[static_cast<std::size_t>(taskIndex)].outputFile
                                  : std::string();
    }

    bool IsKnown(int taskIndex) const {
        return taskIndex >= 0 && static_cast<std::size_t>(taskIndex) < labels_.size();
    }

    void Redraw() {
        std::vector<std::string> lines;
        for (const auto& [taskIndex, line] : running_) {
            lines.push_back(line);
        }
        console_.ShowLive(std::move(lines));
    }

    Console& console_;
    const std::vector<TaskLabel>& labels_;
    // The live line of every task that reported progress and has not ended, in task order.
    std::map<int, std::string> running_;
};

} // namespace

BatchResult RunBatch(TConvertEngine& engine, const std::vector<TaskLabel>& labels, int threadCount,
                     Console& console) {
    BatchResult result;
    ProgressBoard board(console, labels);
    auto ended = std::make_shared<EndedTasks>();
    // Delivered on the main thread (TriggerEventInMainThread), the worker waiting meanwhile.
    engine.OnProgress = [&board](TCustomConvertEngine*, PProgressInfo info) {
        board.Progress(*info);
    };
    engine.OnTerminate = [ended](TCustomConvertEngine*, const TTerminateInfo& info) {
        std::lock_guard lock(ended->mutex);
        ended->infos.push_back(info);
    };

    StopSignals signals;
    engine.StartTask(std::max(threadCount, 1));
    bool isAllEnded = false;
    while (!isAllEnded) {
        WaitForPendingMessages(kPumpSlice);
        for (const TTerminateInfo& info : ended->Take()) {
            if (info.TaskIndex < 0) {
                isAllEnded = true;
            } else {
                board.Ended(info, result);
            }
        }
        if (signals.IsStopRequested() && !result.wasInterrupted) {
            result.wasInterrupted = true;
            console.PrintError("stopping: the tasks under way end, the others do not start");
            engine.StopTasks(false);
        }
    }
    // Every task has ended: no event can come any more once the tasks are freed.
    engine.ClearTasks();
    engine.OnProgress = nullptr;
    engine.OnTerminate = nullptr;
    return result;
}

bool LoadEngineLibraries(TConvertEngine& engine, Console& console) {
    if (!engine.LoadLibraries(ProgramFolder() + "LibAV")) {
        console.PrintError(engine.LastErrMsg());
        return false;
    }
    return true;
}

LibraryErrorsToConsole::LibraryErrorsToConsole(Console& console)
    : previousLevel_(Logger().LogLevel()),
      wasTriggerEventInMainThread_(Logger().TriggerEventInMainThread()) {
    TLogRouter& router = Logger();
    router.SetLogLevel(llError);
    router.SetTriggerEventInMainThread(false);
    router.SetOnLog([&console, &router](const void* sender, uint32_t /*threadId*/, TLogLevel level,
                                        const std::string& message) {
        if (sender == &router && level > llQuiet && level <= llError) {
            console.PrintError(message);
        }
    });
}

LibraryErrorsToConsole::~LibraryErrorsToConsole() {
    TLogRouter& router = Logger();
    router.SetOnLog(nullptr);
    router.SetTriggerEventInMainThread(wasTriggerEventInMainThread_);
    router.SetLogLevel(previousLevel_);
}

bool ParseWholeNumber(const std::string& text, int& number) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return !text.empty() && text.front() != '-' && error == std::errc() && stop == end;
}

} // namespace talvoro::cli
