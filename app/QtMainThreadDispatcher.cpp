#include "QtMainThreadDispatcher.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <QMetaObject>

namespace talvoro {

namespace {
struct PendingCall {
    const std::function<void()>* call = nullptr;
    std::exception_ptr error;
    bool isDone = false;
};
} // namespace

struct QtMainThreadDispatcher::State {
    std::thread::id mainThread = std::this_thread::get_id();
    // Receives the wake-ups; lives on the UI thread and dies with the dispatcher, which drops
    // wake-ups still posted (the destructor has run their calls).
    std::unique_ptr<QObject> receiver = std::make_unique<QObject>();
    std::mutex mutex;
    std::condition_variable queued;
    std::condition_variable finished;
    std::deque<PendingCall*> calls;

    void RunQueued() {
        std::unique_lock lock(mutex);
        while (!calls.empty()) {
            PendingCall* pending = calls.front();
            calls.pop_front();
            lock.unlock();
            try {
                (*pending->call)();
            } catch (...) {
                pending->error = std::current_exception();
            }
            lock.lock();
            pending->isDone = true;
            finished.notify_all();
        }
    }
};

QtMainThreadDispatcher::QtMainThreadDispatcher() : state_(std::make_shared<State>()) {}

QtMainThreadDispatcher::~QtMainThreadDispatcher() {
    // The receiver belongs to the UI thread: free it here, not on a worker that may hold the
    // state last.
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard lock(state_->mutex);
        receiver = std::move(state_->receiver);
    }
    receiver.reset();
    state_->RunQueued();
}

bool QtMainThreadDispatcher::IsMainThread() const {
    return std::this_thread::get_id() == state_->mainThread;
}

void QtMainThreadDispatcher::RunBlocking(const std::function<void()>& call) {
    if (IsMainThread()) {
        call();
        return;
    }
    // Held here too: the dispatcher may be replaced while this worker waits (its destructor runs
    // the call), and the lock must outlive that.
    const std::shared_ptr<State> state = state_;
    PendingCall pending;
    pending.call = &call;
    std::unique_lock lock(state->mutex);
    state->calls.push_back(&pending);
    state->queued.notify_all();
    // The weak reference keeps a late wake-up from touching a dispatcher that is gone.
    std::weak_ptr<State> weakState = state;
    if (state->receiver) {
        QMetaObject::invokeMethod(
            state->receiver.get(),
            [weakState] {
                if (auto alive = weakState.lock()) {
                    alive->RunQueued();
                }
            },
            Qt::QueuedConnection);
    }
    state->finished.wait(lock, [&] { return pending.isDone; });
    if (pending.error) {
        std::rethrow_exception(pending.error);
    }
}

void QtMainThreadDispatcher::ProcessPending() {
    state_->RunQueued();
}

void QtMainThreadDispatcher::WaitAndProcess(std::chrono::milliseconds timeout) {
    {
        std::unique_lock lock(state_->mutex);
        state_->queued.wait_for(lock, timeout, [&] { return !state_->calls.empty(); });
    }
    state_->RunQueued();
}

ScopedQtMainThreadDispatcher::ScopedQtMainThreadDispatcher() {
    InstallMainThreadDispatcher(std::make_shared<QtMainThreadDispatcher>());
}

ScopedQtMainThreadDispatcher::~ScopedQtMainThreadDispatcher() {
    InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
}

} // namespace talvoro
