// The conversion engine component: a list of conversion tasks (one input file each, one or more
// outputs), started as a batch that runs a chosen number of tasks at once and starts the next
// waiting task whenever one ends, with progress, preview, hook and termination events.
//
// Lifecycle of a batch. The component is idle until StartTask sets Working; it stays working
// through the batch and after its end, until ClearTasks frees the tasks. Every task of a started
// batch reports OnTerminate exactly once (after its run, after a stop, or after a refused start),
// then the batch reports the end of all tasks once (TaskIndex -1, Finished, no exception). While
// working, AddTask, SetOutputFile, RemoveTask and StartTask raise "Cannot %s while working.", and
// ClearTasks raises until the end of all tasks has been reported; so a client calls ClearTasks
// after the OnTerminate with TaskIndex -1 and before it builds the next batch.
//
// Threads. Every operation is called from one thread, the client's main thread (the thread of the
// installed main-thread dispatcher). Tasks run on worker threads (StartTask with a thread count
// above 0) or one after another on the calling thread (thread count 0). Events:
// - OnTerminate: threaded, on a short-lived delivery thread of the component, in the order the
//   tasks ended, the end of all tasks last; not threaded, directly on the thread that ended the
//   task (the calling thread, or for a task ended by a stop before it ran a thread of its own),
//   inside the terminate lock, so there a handler must not wait for the main thread. Never moved
//   to the main thread: a handler that touches the user interface moves there itself.
// - OnProgress and OnPreviewBitmap: with TriggerEventInMainThread (the default) on the main
//   thread, the worker waiting until the handler has run; else on the worker thread. Calls of one
//   event never overlap.
// - OnCustomHook: always on the worker thread.
// Handlers get the component's one shared record (OnTerminate in threaded mode: a copy) and must
// not keep a pointer to it beyond the call. Set the event members while no batch runs.
//
// Frame hooks and preview. An output record with CustomHook makes its task call OnCustomHook for
// every decoded video picture (under the hook lock, the bitmap locked). Preview and PreviewBitmap
// act at once on every task: a preview picture at most every 100 ms per task, to OnPreviewBitmap
// when PreviewBitmap is on and a handler is set, else to the task's preview window when Preview
// is on (Previewer.h: the front end's window factory). Setting them never waits for a running
// preview, so they may also be set from OnPreviewBitmap itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BitmapConverter.h"
#include "ConvertEngineOptions.h"
#include "MediaComponent.h"
#include "MediaProbe.h"
#include "OutputClaim.h"
#include "TranscoderEvents.h"
#include "TranscoderTask.h"

struct AVFormatContext;

namespace talvoro {

// One decoded video frame of an output that asked for the custom hook. The handler may draw on
// Bitmap (its lock is held during the call).
struct THookInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;       // microseconds
    bool Update = true;    // in/out: write the bitmap back into the frame
    bool StopHook = false; // in/out: no more hook calls for this task
};
using PHookInfo = THookInfo*;

// One converted frame for the client's preview.
struct TPreviewInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0; // microseconds
};

class TCustomConvertEngine;

using TCustomHookEvent = std::function<void(TCustomConvertEngine* sender, PHookInfo hookInfo)>;
using TPreviewBitmapEvent =
    std::function<void(TCustomConvertEngine* sender, const TPreviewInfo& previewInfo)>;
using TProgressEvent =
    std::function<void(TCustomConvertEngine* sender, PProgressInfo progressInfo)>;
using TTerminateEvent =
    std::function<void(TCustomConvertEngine* sender, const TTerminateInfo& terminateInfo)>;

// The ordered, owning task list.
using TTranscoderList = std::vector<std::unique_ptr<TTranscoder>>;

class TCustomConvertEngine : public TMediaComponent {
public:
    // Inputs and outputs a task may have.
    static constexpr int kTaskFileLimit = 20;
    // Verbosity given to new tasks.
    static constexpr int kTaskVerbosity = 1;

    TCustomConvertEngine();
    // Stops a batch under way, waits for its tasks and for the OnTerminate deliveries in flight
    // (pumping main-thread calls when on the main thread), then frees the tasks. Never destroy
    // the component from one of its event handlers.
    ~TCustomConvertEngine() override;
    TCustomConvertEngine(const TCustomConvertEngine&) = delete;
    TCustomConvertEngine& operator=(const TCustomConvertEngine&) = delete;

    // The engine's library set (the media libraries are linked; "loading" checks and sets them
    // up). False with the binder's error text in LastErrMsg.
    bool LoadLibraries(const std::string& path);
    bool LibrariesLoaded() const;

    // A new task for one input file (UTF-8, or a "unicode:utf8:" name). `inputOptions` may be
    // null; when given, an empty FileName in it is set to `fileName`. Returns the task's index,
    // or -1 with LastErrMsg (nothing is added then).
    int AddTask(const std::string& fileName, TInputOptions* inputOptions = nullptr);
    // Adds an output file to a task. `outputOptions` may be null; when given, an empty FileName
    // in it is set to `fileName`. False with LastErrMsg. Throws std::out_of_range for a bad
    // task index.
    bool SetOutputFile(int taskIndex, const std::string& fileName,
                       TOutputOptions* outputOptions = nullptr);
    // The claims under which the outputs of tasks added from now on are created when each task
    // starts (OutputClaim.h); null: each output by its exact name. The batch of a list shares one,
    // so its tasks never get one file and never replace a listed source.
    void SetOutputClaims(std::shared_ptr<OutputClaims> claims) {
        outputClaims_ = std::move(claims);
    }
    // Frees one task; the later tasks move down by one. Throws std::out_of_range for a bad index.
    void RemoveTask(int taskIndex);
    // Frees every task and makes the component idle; empties LastErrMsg.
    void ClearTasks();
    int TaskCount() const { return static_cast<int>(tasks_.size()); }
    // The task itself, for reading what it was given (output files, streams, kept records).
    // Throws std::out_of_range for a bad index.
    TTranscoder& Task(int taskIndex) const;
    // The opened input's format context (e.g. for its duration in microseconds); null when the
    // task has no such input open (a run frees its inputs). Read it while no batch runs.
    AVFormatContext* InputFormatContext(int taskIndex, int fileIndex) const;

    // Starts the batch: `threadCount` tasks at once on worker threads, or with 0 (or less) every
    // task one after another on the calling thread, returning after the last has ended.
    void StartTask(int threadCount);
    // Pause and resume every running task of a threaded batch; tasks not started yet are not
    // affected. A batch on the calling thread cannot be paused (nobody would resume it).
    void PauseTasks();
    void ResumeTasks();
    // Stops the batch: no further task starts, running tasks are asked to stop, tasks that never
    // ran are ended at once; each reports OnTerminate, then the end of all tasks follows. With
    // `wait` it returns once every task has ended (the OnTerminate deliveries of a threaded batch
    // may still follow), running main-thread calls meanwhile. From inside an event handler of
    // this component it does not wait: the task that delivers the event could not end before the
    // handler returns. Nothing happens while no batch is working.
    void StopTasks(bool wait);
    // Lets the running tasks finish and starts no further one: tasks that never ran are ended at
    // once (each reports OnTerminate unfinished), then the end of all tasks follows the last
    // running task's end as usual. Does not wait. Nothing happens while no batch is working.
    void StopStartingTasks();

    const std::string& LastErrMsg() const { return lastErrMsg_; }
    bool Working() const { return isWorking_.load(); }
    TMediaProbe& Probe() { return probe_; }

    // Properties.
    const std::string& About() const { return about_; }
    void SetAbout(const std::string& text) { about_ = text; }
    std::string Version() const { return "3.3"; }
    bool Preview() const { return isPreview_; }
    void SetPreview(bool isOn);
    bool PreviewBitmap() const { return isPreviewBitmap_; }
    void SetPreviewBitmap(bool isOn);
    // Milliseconds; values up to 100 are stored as 100. Applies to tasks started afterwards.
    int ProgressInterval() const { return progressIntervalMs_.load(); }
    void SetProgressInterval(int milliseconds);
    // Priority of worker threads started afterwards.
    TThreadPriority ThreadPriority() const { return threadPriority_.load(); }
    void SetThreadPriority(TThreadPriority priority) { threadPriority_.store(priority); }
    bool TriggerEventInMainThread() const { return isTriggerEventInMainThread_.load(); }
    void SetTriggerEventInMainThread(bool isOn) { isTriggerEventInMainThread_.store(isOn); }

    // Events (see the header comment for their threads).
    TCustomHookEvent OnCustomHook;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

protected:
    // Stops every task and waits until no task thread reports any more. The task threads call the
    // virtual Do* hooks, so the most derived class calls this first in its destructor: once a
    // destructor has begun, those calls would race with the change of the object's type.
    void EndTasksForDestruction() noexcept;

    // Called by the tasks through their callbacks.
    virtual void DoCustomHook(TTranscoder& task, TBitmap* bitmap, int32_t frameNumber,
                              int64_t ptsUs, bool& update, bool& stopHook);
    // False when no OnPreviewBitmap handler is set (the picture was not delivered).
    virtual bool DoPreviewBitmap(TTranscoder& task, TBitmap* bitmap, int32_t frameNumber,
                                 int64_t ptsUs);
    virtual void DoProgress(TTranscoder& task, const TProgressInfo& info);
    // The end-of-task step of the batch, under the terminate lock: report, count, start the next
    // task or report the end of all tasks.
    virtual void DoTerminate(TTranscoder& task, const TTerminateInfo& info);

private:
    struct TerminateDelivery {
        TTerminateEvent handler;
        TTerminateInfo info;
    };

    void CheckNotWorking(const char* operation) const;
    TTranscoder& TaskAt(int taskIndex) const;
    int IndexOfTask(const TTranscoder& task) const;
    void ReportFailure(const std::string& message);
    // Under the terminate lock: takes the next task to start, or null when none remains.
    TTranscoder* TakeNextTask();
    void StartOneTask(TTranscoder& task, bool threaded);
    void SignalAllTasksEnded();
    void DeliverTerminate(const TTerminateInfo& info);
    void DrainTerminateDeliveries();
    // Destructor only: wait for the end of all tasks and for the deliveries in flight.
    void WaitUntilBatchEnded();
    void WaitForTerminateDeliveries();

    TTranscoderList tasks_;
    std::shared_ptr<OutputClaims> outputClaims_;
    TMediaProbe probe_;
    std::string lastErrMsg_;
    std::string about_;
    bool isPreview_ = false;
    bool isPreviewBitmap_ = false;
    std::atomic<int> progressIntervalMs_{500};
    std::atomic<TThreadPriority> threadPriority_{tpNormal};
    std::atomic<bool> isTriggerEventInMainThread_{true};

    // Batch state, changed under the terminate lock; the flags are also read without it.
    int endedCount_ = 0;
    int nextIndex_ = -1;
    int tasksToStart_ = 0;
    std::atomic<bool> isAllDone_{false};
    std::atomic<bool> isThreaded_{false};
    std::atomic<bool> isWorking_{false};

    // The shared event records, each used under its lock.
    THookInfo hookInfo_;
    TProgressInfo progressInfo_;
    TPreviewInfo previewInfo_;
    TTerminateInfo terminateInfo_;
    std::mutex hookMutex_;
    std::mutex previewMutex_;
    std::mutex progressMutex_;
    // Recursive: a task refused at its start, or any task of a batch on the calling thread, ends
    // inside the step that started it, and that step already holds the lock.
    std::recursive_mutex terminateMutex_;

    // Threaded OnTerminate deliveries, in the order the tasks ended. A delivery thread drains the
    // queue and ends; the next delivery starts a new one.
    std::mutex deliveryMutex_;
    std::condition_variable deliveryChanged_;
    std::deque<TerminateDelivery> deliveries_;
    bool isDelivering_ = false;
    std::thread deliveryThread_;
};

// The component placed in windows; everything is published by the base.
class TConvertEngine : public TCustomConvertEngine {
public:
    using TCustomConvertEngine::TCustomConvertEngine;
    ~TConvertEngine() override { EndTasksForDestruction(); }
};

} // namespace talvoro
