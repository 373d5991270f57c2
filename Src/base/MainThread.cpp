/*
 * Lets worker threads run a call on the main thread and wait for it to finish. RunBlocking queues
 * the address of a PendingCall on its own stack, then sleeps on `finished` until ProcessPending,
 * running on the main thread, pops it, runs it outside the lock, stores any exception and marks it
 * done; the worker then rethrows that exception. WaitAndProcess first waits up to a timeout for
 * `queued`, then drains. The free functions go through a process-wide dispatcher slot, guarded by
 * a mutex and replaceable by InstallMainThreadDispatcher.
 */
#include "MainThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace talvoro {

namespace {
// Held on the waiting worker's stack; the queue keeps only its address, which stays valid because
// RunBlocking does not return before isDone.
struct PendingCall {
    const std::function<void()>* call = nullptr;
    std::exception_ptr error;
    bool isDone = false;
};
} // namespace

struct QueueDispatcher::State {
    // The main thread is whichever thread constructs the State.
    std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable finished;
    std::deque<PendingCall*> calls;
};

QueueDispatcher::QueueDispatcher() : state_(std::make_unique<State>()) {}

QueueDispatcher::~QueueDispatcher() {
    // Never leave a worker blocked on a call that will not run.
    ProcessPending();
}

bool QueueDispatcher::IsMainThread() const {
    return std::this_thread::get_id() == state_->mainThread;
}

void QueueDispatcher::RunBlocking(const std::function<void()>& call) {
    // Queuing from the main thread would wait on itself forever, so the call runs directly.
    if (IsMainThread()) {
        call();
        return;
    }
    PendingCall pending;
    pending.call = &call;
    std::unique_lock lock(state_->mutex);
    state_->calls.push_back(&pending);
    state_->queued.notify_all();
    state_->finished.wait(lock, [&] { return pending.isDone; });
    if (pending.error) {
        std::rethrow_exception(pending.error);
    }
}

void QueueDispatcher::ProcessPending() {
    std::unique_lock lock(state_->mutex);
    while (!state_->calls.empty()) {
        PendingCall* pending = state_->calls.front();
        state_->calls.pop_front();
        // Unlocked during the call so workers can keep queuing, and so a call that itself drains
        // pending messages does not block on this non-recursive mutex.
        lock.unlock();
        try {
            (*pending->call)();
        } catch (...) {
            pending->error = std::current_exception();
        }
        lock.lock();
        // After this the worker may return and free `pending`, so the loop never touches it again.
        pending->isDone = true;
        state_->finished.notify_all();
    }
}

void QueueDispatcher::WaitAndProcess(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(state_->mutex);
        state_->queued.wait_for(lock, timeout, [&] { return !state_->calls.empty(); });
    }
    ProcessPending();
}

namespace {
std::mutex dispatcherMutex;
std::shared_ptr<MainThreadDispatcher>& DispatcherSlot() {
    // Created during static initialisation, i.e. on the process's main thread.
    static std::shared_ptr<MainThreadDispatcher> slot = std::make_shared<QueueDispatcher>();
    return slot;
}
[[maybe_unused]] const bool dispatcherCreatedAtStart = (DispatcherSlot(), true);
} // namespace

void InstallMainThreadDispatcher(std::shared_ptr<MainThreadDispatcher> dispatcher) {
    std::lock_guard lock(dispatcherMutex);
    DispatcherSlot() = std::move(dispatcher);
}

MainThreadDispatcherRef CurrentMainThreadDispatcher() {
    std::lock_guard lock(dispatcherMutex);
    return MainThreadDispatcherRef(DispatcherSlot());
}

void RunInMainThread(const std::function<void()>& call) {
    CurrentMainThreadDispatcher().RunBlocking(call);
}

void ProcessPendingMessages() {
    CurrentMainThreadDispatcher().ProcessPending();
}

void WaitForPendingMessages(std::chrono::milliseconds timeout) {
    CurrentMainThreadDispatcher().WaitAndProcess(timeout);
}

} // namespace talvoro
