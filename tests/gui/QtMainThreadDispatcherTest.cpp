// The Qt dispatcher: workers' blocking calls run on the UI thread from the event loop, also while
// the UI thread waits for them, and errors come back to the worker.
#include <atomic>
#include <stdexcept>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include "MainThread.h"
#include "QtMainThreadDispatcher.h"

using namespace talvoro;

class QtMainThreadDispatcherTest : public QObject {
    Q_OBJECT
private slots:
    // Each test gets its own dispatcher, installed before the test and removed after it, so
    // RunInMainThread from a worker thread is routed to this thread.
    void init() { dispatcher_ = std::make_unique<ScopedQtMainThreadDispatcher>(); }
    void cleanup() { dispatcher_.reset(); }

    void workerCallRunsOnUiThreadFromTheEventLoop() {
        const std::thread::id uiThread = std::this_thread::get_id();
        std::thread::id ranOn;
        std::atomic<bool> isWorkerDone = false;
        // The worker blocks inside RunInMainThread until the UI thread runs the call, and the QTRY
        // loop's event processing is what runs it.
        std::thread worker([&] {
            RunInMainThread([&] { ranOn = std::this_thread::get_id(); });
            isWorkerDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(isWorkerDone.load(), 5000);
        worker.join();
        // ranOn is read only after join, so the worker's write is complete by then.
        QCOMPARE(ranOn, uiThread);
    }

    void uiThreadWaitServesWorkerCalls() {
        // The UI thread waits for the worker without returning to the event loop, as the engine's
        // stop does; the worker's calls must still run.
        std::atomic<int> callsRun = 0;
        std::atomic<bool> isWorkerDone = false;
        std::thread worker([&] {
            for (int i = 0; i < 5; ++i) {
                RunInMainThread([&] { ++callsRun; });
            }
            isWorkerDone = true;
        });
        // Up to 500 waits of 10 ms, about five seconds, without the event loop; because each
        // RunInMainThread blocks, all five calls must be served one after another by these waits.
        for (int step = 0; step < 500 && !isWorkerDone; ++step) {
            WaitForPendingMessages(std::chrono::milliseconds(10));
        }
        QVERIFY(isWorkerDone.load());
        worker.join();
        QCOMPARE(callsRun.load(), 5);
    }

    void modalLoopServesWorkerCalls() {
        std::atomic<bool> isWorkerDone = false;
        // A nested loop like a modal dialog's: the 5 ms timer quits it once the worker is done,
        // and the five-second single shot ends it anyway, so a hang turns into a failure instead
        // of blocking the run.
        QEventLoop nestedLoop;
        std::thread worker([&] {
            RunInMainThread([] {});
            isWorkerDone = true;
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (isWorkerDone) {
                nestedLoop.quit();
            }
        });
        poll.start(5);
        QTimer::singleShot(5000, &nestedLoop, &QEventLoop::quit);
        nestedLoop.exec();
        worker.join();
        QVERIFY(isWorkerDone.load());
    }

    void exceptionReachesTheWorker() {
        QString caught;
        std::atomic<bool> isWorkerDone = false;
        std::thread worker([&] {
            try {
                // The exception thrown on the UI thread comes back to the worker as the same type
                // with the same message.
                RunInMainThread([] { throw std::runtime_error("handler failed"); });
            } catch (const std::runtime_error& error) {
                caught = QString::fromUtf8(error.what());
            }
            isWorkerDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(isWorkerDone.load(), 5000);
        worker.join();
        QCOMPARE(caught, QStringLiteral("handler failed"));
    }

private:
    std::unique_ptr<ScopedQtMainThreadDispatcher> dispatcher_;
};

QTEST_GUILESS_MAIN(QtMainThreadDispatcherTest)
#include "QtMainThreadDispatcherTest.moc"
