// The main-thread call queue behind RunInMainThread and ProcessPendingMessages.
//
// Workers hand calls to the main thread and block until they have run; every wait of the main
// thread for a worker pumps the queue so such a worker can finish. The engine knows only this
// interface: the windows install a Qt dispatcher, the command-line front end and the tests use
// the plain queue that is installed by default.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace talvoro {

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;

    virtual bool IsMainThread() const = 0;

    // Runs `call` on the main thread and returns when it has run. Called from the main thread, it
    // runs the call directly.
    //
    // An exception thrown by the call is caught on the main thread and rethrown in the calling
    // thread (as a copy carried by std::exception_ptr; nothing unwinds from one thread into
    // another). So an event handler that throws fails the worker's task with its message, just
    // as it does when the component calls it on the worker thread itself: the handler's author
    // gets the same outcome whichever thread the events are delivered on, and a fault in a
    // handler is reported as the task's error instead of being lost. Callers whose own callers
    // cannot take an exception catch it themselves (the log router drops the line rather than
    // unwind through the media libraries' C frames).
    virtual void RunBlocking(const std::function<void()>& call) = 0;

    // Main thread: runs every call queued so far and returns.
    virtual void ProcessPending() = 0;

    // Main thread: waits up to `timeout` for a queued call, then runs what is queued.
    virtual void WaitAndProcess(std::chrono::milliseconds timeout) = 0;
};

// A plain queue; the thread that creates it is its main thread.
class QueueDispatcher final : public MainThreadDispatcher {
public:
    QueueDispatcher();
    ~QueueDispatcher() override;

    bool IsMainThread() const override;
    void RunBlocking(const std::function<void()>& call) override;
    void ProcessPending() override;
    void WaitAndProcess(std::chrono::milliseconds timeout) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Replaces the process-wide dispatcher (the default is a QueueDispatcher whose main thread is the
// thread that first used it, normally the process's main thread). Install before workers run.
void InstallMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher);
// The installed dispatcher, kept alive by the returned handle for as long as the caller holds it
// (a worker's call never runs on a dispatcher that a replacement has freed meanwhile).
class MainThreadDispatcherRef {
public:
    explicit MainThreadDispatcherRef(std::shared_ptr<MainThreadDispatcher> dispatcher)
        : dispatcher_(std::move(dispatcher)) {}
    bool IsMainThread() const { return dispatcher_->IsMainThread(); }
    void RunBlocking(const std::function<void()>& call) const { dispatcher_->RunBlocking(call); }
    void ProcessPending() const { dispatcher_->ProcessPending(); }
    void WaitAndProcess(std::chrono::milliseconds timeout) const {
        dispatcher_->WaitAndProcess(timeout);
    }
    MainThreadDispatcher& operator*() const { return *dispatcher_; }
    MainThreadDispatcher* operator->() const { return dispatcher_.get(); }
    const std::shared_ptr<MainThreadDispatcher>& Shared() const { return dispatcher_; }

private:
    std::shared_ptr<MainThreadDispatcher> dispatcher_;
};
MainThreadDispatcherRef CurrentMainThreadDispatcher();

// Runs `call` in the main thread and waits for it; in the main thread it is called directly.
void RunInMainThread(const std::function<void()>& call);

// Runs the calls that workers have queued for the main thread. Call it while waiting.
void ProcessPendingMessages();

// Waits up to `timeout` for main-thread calls and runs them: the step of every waiting loop.
void WaitForPendingMessages(std::chrono::milliseconds timeout);

} // namespace talvoro
