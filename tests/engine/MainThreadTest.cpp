/*
 * Checks the dispatcher that carries calls to the main thread. A call made on the test thread runs
 * at once. Calls from worker threads run on the test thread only while it pumps WaitAndProcess,
 * and each worker waits until its call has run. An exception thrown by such a call is rethrown in
 * the worker. A dispatcher held through CurrentMainThreadDispatcher stays alive after
 * InstallMainThreadDispatcher replaces it. The threaded tests pump until the workers report that
 * they are done, and only then join them: a worker blocks on calls that only the pump runs.
 */
#include "MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace talvoro {
namespace {

TEST(QueueDispatcherTest, MainThreadRunsCallDirectly) {
    QueueDispatcher dispatcher;
    int calls = 0;
    dispatcher.RunBlocking([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(dispatcher.IsMainThread());
}

TEST(QueueDispatcherTest, WorkerCallsRunOnMainThreadAndWorkerWaits) {
    QueueDispatcher dispatcher;
    const auto mainId = std::this_thread::get_id();
    constexpr int kWorkers = 4;
    constexpr int kCallsEach = 50;
    std::atomic<int> finishedWorkers{0};
    int callsOnMain = 0; // touched only on the main thread
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            EXPECT_FALSE(dispatcher.IsMainThread());
            for (int i = 0; i < kCallsEach; ++i) {
                int seenBefore = -1;
                dispatcher.RunBlocking([&] {
                    EXPECT_EQ(std::this_thread::get_id(), mainId);
                    // seenBefore gets the count before the increment, so it is 0 or more only if
                    // the call has run. callsOnMain needs no atomic because only the pumping
                    // thread touches it.
                    seenBefore = callsOnMain++;
                });
                EXPECT_GE(seenBefore, 0); // the worker resumes only after its call ran
            }
            ++finishedWorkers;
        });
    }
    // The 5 ms timeout lets the loop recheck finishedWorkers even when no call is queued.
    while (finishedWorkers < kWorkers) {
        dispatcher.WaitAndProcess(std::chrono::milliseconds(5));
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Every call ran exactly once: 4 × 50 = 200.
    EXPECT_EQ(callsOnMain, kWorkers * kCallsEach);
}

TEST(MainThreadDispatcherTest, AHeldDispatcherOutlivesItsReplacement) {
    auto first = std::make_shared<QueueDispatcher>();
    const std::weak_ptr<MainThreadDispatcher> watched = first;
    InstallMainThreadDispatcher(std::move(first));
    {
        // What a worker holds while it asks the main thread: replacing the dispatcher meanwhile
        // does not free it under the worker.
        const MainThreadDispatcherRef held = CurrentMainThreadDispatcher();
        InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
        EXPECT_FALSE(watched.expired());
        EXPECT_TRUE(held.IsMainThread());
        held.ProcessPending();
    }
    // Once held goes out of scope, nothing owns the first dispatcher any more, so the weak pointer
    // expires.
    EXPECT_TRUE(watched.expired());
}

TEST(QueueDispatcherTest, ExceptionReachesTheWorker) {
    QueueDispatcher dispatcher;
    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            dispatcher.RunBlocking([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "handler failed";
        }
        done = true;
    });
    // The worker sets done whether or not the catch ran, so the loop ends even if no exception
    // arrives; caught carries the result.
    while (!done) {
        dispatcher.WaitAndProcess(std::chrono::milliseconds(5));
    }
    worker.join();
    EXPECT_TRUE(caught);
}

} // namespace
} // namespace talvoro
