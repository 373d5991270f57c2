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

#include "AddFiles.h"
#include "MainThread.h"
#include "MediaHelpers.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

namespace {

// How long the main thread waits for workers' calls before it looks at ended tasks and signals.
constexpr auto kPumpSlice = std::chrono::milliseconds(50);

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

// "hh:mm:ss" of microseconds.
std::string ClockText(int64_t timeUs) {
    const int64_t seconds = std::max<int64_t>(timeUs, 0) / 1'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string ProgressText(const TProgressInfo& info) {
    std::string text(kRowStatusConverting);
    if (const std::optional<int> percent =
            ProgressPercent(info.CurrentDuration, info.TotalDuration)) {
        text += "  " + std::to_string(*percent) + "%";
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

// Progress lines of the running tasks and the closing line of each task. `position` orders the
// live lines (task index or row).
class ProgressBoard {
public:
    explicit ProgressBoard(Console& console) : console_(console) {}

    void Progress(std::size_t position, const std::string& name, const TProgressInfo& info) {
        const std::string line = name + ": " + ProgressText(info);
        if (!console_.IsTerminal()) {
            console_.Print(line);
            return;
        }
        running_[position] = line;
        Redraw();
    }

    void Ended(std::size_t position, const std::string& name, const std::string& output,
               const TTerminateInfo& info, BatchResult& result) {
        running_.erase(position);
        Redraw();
        const std::string_view status = StatusAfterTaskEnd(info, kRowStatusConverting);
        if (status == kRowStatusFailed) {
            // Also an error while closing a complete run: the output may lack its trailer.
            ++result.failedCount;
            Failed(name, info.ExceptionMsg);
        } else if (status == kRowStatusFinished) {
            ++result.finishedCount;
            console_.Print(name + " -> " + output + ": " + std::string(status));
        } else {
            ++result.stoppedCount;
            console_.Print(name + ": " + std::string(status));
        }
    }

    void Failed(const std::string& name, const std::string& message) {
        console_.PrintError(name + ": " + (message.empty() ? "conversion failed" : message));
    }

private:
    void Redraw() {
        std::vector<std::string> lines;
        for (const auto& [position, line] : running_) {
            lines.push_back(line);
        }
        console_.ShowLive(std::move(lines));
    }

    Console& console_;
    // The live line of every task that reported progress and has not ended, in order.
    std::map<std::size_t, std::string> running_;
};

// "[2/5] input" in a batch of several, the input alone otherwise.
std::string NumberedName(const std::string& input, std::size_t position, std::size_t count) {
    if (count < 2) {
        return input;
    }
    return "[" + std::to_string(position + 1) + "/" + std::to_string(count) + "] " + input;
}

// The list's batch on the terminal.
class ListBoard final : public BatchListener {
public:
    ListBoard(BatchController& list, Console& console) : list_(list), board_(console) {}

    void TaskProgress(std::size_t row, const TProgressInfo& info) override {
        board_.Progress(row, Name(row), info);
    }
    void TaskEnded(std::size_t row, const TTerminateInfo& info) override {
        board_.Ended(row, Name(row), list_.BatchOutputOf(row), info, result_);
    }
    void RowFailed(std::size_t row, const std::string& message) override {
        // A task's own failure was reported with its end; this is a row that got no task.
        if (list_.BatchOutputOf(row).empty()) {
            board_.Failed(Name(row), message);
        }
    }
    void BatchEnded(const BatchSummary& summary) override {
        isEnded_ = true;
        // The rows' final statuses, also of rows that a stop kept from starting.
        result_.finishedCount = summary.finishedCount;
        result_.failedCount = summary.failedCount;
        result_.stoppedCount = summary.stoppedCount;
    }

    bool IsEnded() const { return isEnded_; }
    BatchResult& Result() { return result_; }

private:
    std::string Name(std::size_t row) const {
        return NumberedName(list_.Rows()[row].sourcePath, row, list_.RowCount());
    }

    BatchController& list_;
    ProgressBoard board_;
    BatchResult result_;
    bool isEnded_ = false;
};

} // namespace

BatchResult RunListBatch(BatchController& list, Console& console) {
    ListBoard board(list, console);
    PostedCallQueue posted;
    list.SetListener(&board);
    list.AttachEngineEvents(posted.Poster());
    StopSignals signals;
    const StartOutcome start = list.Start();
    if (start.result != StartResult::Started) {
        list.DetachEngineEvents();
        list.SetListener(nullptr);
        if (!start.message.empty() && start.result != StartResult::NothingToConvert) {
            console.PrintError(start.message);
        }
        BatchResult result;
        result.failedCount = static_cast<int>(list.RowCount());
        return result;
    }
    while (!board.IsEnded()) {
        WaitForPendingMessages(kPumpSlice);
        posted.RunPosted();
        if (signals.IsStopRequested() && !board.Result().wasInterrupted) {
            board.Result().wasInterrupted = true;
            console.PrintError("stopping: the tasks under way end, the others do not start");
            list.Stop(nullptr);
        }
    }
    list.DetachEngineEvents();
    list.SetListener(nullptr);
    return board.Result();
}

BatchResult RunBatch(TConvertEngine& engine, const std::vector<TaskLabel>& labels, int threadCount,
                     Console& console) {
    BatchResult result;
    ProgressBoard board(console);
    const auto name = [&labels](int taskIndex) {
        const bool isKnown = taskIndex >= 0 && static_cast<std::size_t>(taskIndex) < labels.size();
        return NumberedName(isKnown ? labels[static_cast<std::size_t>(taskIndex)].inputFile
                                    : "task " + std::to_string(taskIndex),
                            static_cast<std::size_t>(std::max(taskIndex, 0)), labels.size());
    };
    // OnTerminate arrives on the engine's delivery thread; the main thread reports the ends.
    // Shared with the handler, so that a delivery still leaving the handler never meets a freed
    // queue.
    auto posted = std::make_shared<PostedCallQueue>();
    bool isAllEnded = false;
    // Delivered on the main thread (TriggerEventInMainThread), the worker waiting meanwhile.
    engine.OnProgress = [&board, &name](TCustomConvertEngine*, PProgressInfo info) {
        board.Progress(static_cast<std::size_t>(std::max(info->TaskIndex, 0)),
                       name(info->TaskIndex), *info);
    };
    engine.OnTerminate = [posted, &board, &name, &labels, &result,
                          &isAllEnded](TCustomConvertEngine*, const TTerminateInfo& info) {
        posted->Post([&board, &name, &labels, &result, &isAllEnded, info] {
            if (info.TaskIndex < 0) {
                isAllEnded = true;
                return;
            }
            const auto task = static_cast<std::size_t>(info.TaskIndex);
            board.Ended(task, name(info.TaskIndex),
                        task < labels.size() ? labels[task].outputFile : std::string(), info,
                        result);
        });
    };

    StopSignals signals;
    engine.StartTask(std::max(threadCount, 1));
    while (!isAllEnded) {
        WaitForPendingMessages(kPumpSlice);
        posted->RunPosted();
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
    if (!EnsureEngineLibraries(engine)) {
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
