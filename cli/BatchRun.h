// What transcode and convert share: running a batch on worker threads while the main thread shows
// progress, and passing the media libraries' error lines on to standard error. Convert runs the
// conversion list's batch (BatchController: rebuild from the job table, row statuses); transcode
// runs the one task it gave the engine as it is.
//
// Main thread only (the thread that installed the main-thread dispatcher, see main.cpp).
#pragma once

#include <string>
#include <vector>

#include "BatchController.h"
#include "Console.h"
#include "ConvertEngine.h"
#include "LogRouter.h"

namespace talvoro::cli {

// The files of one engine task, as the terminal names them.
struct TaskLabel {
    std::string inputFile;
    std::string outputFile;
};

struct BatchResult {
    int finishedCount = 0; // converted completely
    int failedCount = 0;   // ended with an error; its message went to standard error
    int stoppedCount = 0;  // stopped by the user, or never started because of that
    bool wasInterrupted = false;

    bool AllFinished() const { return failedCount == 0 && stoppedCount == 0; }
};

// Runs the list's batch (Start) and returns at its end, the rows holding their final statuses.
// A progress line per running row, a closing line per row. A start that runs nothing is reported
// and counts every row as failed. Ctrl-C or SIGTERM stops the batch as the window's "停止" does
// (confirmed); a second Ctrl-C ends the program at once. Uses the list's listener and engine
// events while it runs and detaches them before it returns.
BatchResult RunListBatch(BatchController& list, Console& console);

// Runs every task of `engine` (labels[i] names task i), `threadCount` at once, and returns at
// the end of all tasks. While it waits, the main thread runs the workers' main-thread calls and
// shows a progress line per running task. Ctrl-C or SIGTERM stops the batch: running tasks end,
// waiting ones never start; a second Ctrl-C ends the program at once. Sets and afterwards clears
// the engine's OnProgress and OnTerminate, and frees the tasks (ClearTasks) before it returns.
BatchResult RunBatch(TConvertEngine& engine, const std::vector<TaskLabel>& labels, int threadCount,
                     Console& console);

// EnsureEngineLibraries; when that fails, the engine's message goes to standard error.
bool LoadEngineLibraries(TConvertEngine& engine, Console& console);

// While it lives, the media libraries' lines of level error and worse go to standard error; the
// engine's own failures are not among them, the commands report those with their context. The
// lines are written on the thread that logs them, never handed to the main thread: a worker
// that logs while the main thread frees its task must not wait for that thread. The log level
// is lowered to llError meanwhile, so that the libraries do not even format what nobody shows.
class LibraryErrorsToConsole {
public:
    explicit LibraryErrorsToConsole(Console& console);
    ~LibraryErrorsToConsole();
    LibraryErrorsToConsole(const LibraryErrorsToConsole&) = delete;
    LibraryErrorsToConsole& operator=(const LibraryErrorsToConsole&) = delete;

private:
    TLogLevel previousLevel_;
    bool wasTriggerEventInMainThread_;
};

// A whole number in `text`, or false when the text is anything else (signs, spaces, overflow).
bool ParseWholeNumber(const std::string& text, int& number);

} // namespace talvoro::cli
