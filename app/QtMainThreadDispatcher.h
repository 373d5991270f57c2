// The engine's main-thread dispatcher on the Qt event loop.
//
// A worker's RunBlocking queues the call and posts a wake-up to the UI thread's event loop, so
// the call runs from the loop (also from a modal dialog's nested loop) and the worker waits until
// it has run. The UI thread's own waits for workers (stopping tasks, closing) go through
// ProcessPending / WaitAndProcess, which run the queued calls directly; they do not spin the Qt
// event loop, so no window handler re-enters the operation that is waiting.
#pragma once

#include <memory>

#include <QObject>

#include "MainThread.h"

namespace talvoro {

class QtMainThreadDispatcher final : public MainThreadDispatcher {
public:
    // Create on the UI thread after the QApplication.
    QtMainThreadDispatcher();
    // Runs what is still queued, so no worker stays blocked on a call that would never run.
    ~QtMainThreadDispatcher() override;
    QtMainThreadDispatcher(const QtMainThreadDispatcher&) = delete;
    QtMainThreadDispatcher& operator=(const QtMainThreadDispatcher&) = delete;

    bool IsMainThread() const override;
    void RunBlocking(const std::function<void()>& call) override;
    void ProcessPending() override;
    void WaitAndProcess(std::chrono::milliseconds timeout) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Installs a QtMainThreadDispatcher as the process's dispatcher for its lifetime and puts a plain
// queue back when it ends (the UI thread stays the main thread).
class ScopedQtMainThreadDispatcher {
public:
    ScopedQtMainThreadDispatcher();
    ~ScopedQtMainThreadDispatcher();
    ScopedQtMainThreadDispatcher(const ScopedQtMainThreadDispatcher&) = delete;
    ScopedQtMainThreadDispatcher& operator=(const ScopedQtMainThreadDispatcher&) = delete;
};

} // namespace talvoro
