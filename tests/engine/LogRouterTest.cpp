/*
 * Tests the log router: how levels map between the router and the media library, how library
 * fragments are joined into whole lines per thread, filtering, context prefixes, formatted
 * messages and parsing of level names. It also covers delivery from many threads, delivery through
 * the main thread, handler exceptions and the rule of one instance per process. The LogRouterTest
 * fixture routes av_log output into the router and records every delivery of the process-wide
 * Logger(), using direct delivery at llInfo. Library lines are produced through LibraryLog, mostly
 * in a fresh thread, so no pending fragment from an earlier case can join in. Tests that could
 * hang create a DeadlockWatchdog.
 */
#include "LogRouter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "EngineErrors.h"
#include "LibraryHandles.h"
#include "MainThread.h"

namespace talvoro {
namespace {

using namespace std::chrono_literals;

// Aborts the process when a test deadlocks instead of letting the run hang.
class DeadlockWatchdog {
public:
    // The thread waits with a predicate, and wait_for returns false only when the limit ran out
    // while isDone_ was still false. thread_ is declared last, so the mutex, condition and flag
    // already exist when the thread starts using them.
    explicit DeadlockWatchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!finished_.wait_for(lock, limit, [this] { return isDone_; })) {
                  std::fprintf(stderr, "LogRouterTest: deadlock, the test did not finish\n");
                  std::abort();
              }
          }) {}
    // The flag is set under the lock before the notify, so the waiting thread cannot miss it.
    // Joining here ends the thread before the members it uses are destroyed.
    ~DeadlockWatchdog() {
        {
            std::lock_guard lock(mutex_);
            isDone_ = true;
        }
        finished_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool isDone_ = false;
    std::thread thread_;
};

// Runs `body` in a new thread: it starts with no unfinished library line.
uint32_t RunInFreshThread(const std::function<void()>& body) {
    // Written inside the thread and read after join; the join makes the write visible to this
    // thread.
    uint32_t threadId = 0;
    std::thread thread([&] {
        threadId = CurrentThreadId();
        body();
    });
    thread.join();
    return threadId;
}

void LibraryLog(void* context, int level, const std::string& text) {
    // The text is passed as a "%s" argument, so a '%' inside it is printed and not read as a
    // conversion.
    av_log(context, level, "%s", text.c_str());
}

struct Delivery {
    const void* sender;
    uint32_t threadId;
    TLogLevel level;
    std::string message;
};

// The process-wide logger with a recording handler, direct delivery and llInfo; TearDown puts the
// handler, level and delivery mode back.
class LogRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installs the router as the receiver of av_log output; lines from the library reach the
        // handler below only after this.
        HookLibraryLog();
        logger_ = &Logger();
        savedLevel_ = logger_->LogLevel();
        savedTriggerInMainThread_ = logger_->TriggerEventInMainThread();
        logger_->SetLogLevel(llInfo);
        // With direct delivery the handler runs on the logging thread itself, so most tests need
        // no main-thread loop.
        logger_->SetTriggerEventInMainThread(false);
        logger_->SetOnLog([this](const void* sender, uint32_t threadId, TLogLevel level,
                                 const std::string& message) {
            // The handler may run on any logging thread at once, so the record is guarded.
            std::lock_guard lock(mutex_);
            deliveries_.push_back({sender, threadId, level, message});
        });
    }

    void TearDown() override {
        logger_->SetOnLog(nullptr);
        logger_->SetLogLevel(savedLevel_);
        logger_->SetTriggerEventInMainThread(savedTriggerInMainThread_);
    }

    std::vector<Delivery> TakeDeliveries() {
        std::lock_guard lock(mutex_);
        return std::exchange(deliveries_, {});
    }

    std::vector<std::string> TakeMessages() {
        std::vector<std::string> messages;
        for (const Delivery& delivery : TakeDeliveries()) {
            messages.push_back(delivery.message);
        }
        return messages;
    }

    TLogRouter* logger_ = nullptr;

private:
    TLogLevel savedLevel_ = llInfo;
    bool savedTriggerInMainThread_ = true;
    std::mutex mutex_;
    std::vector<Delivery> deliveries_;
};

TEST(LogLevelMappingTest, ToLibraryLevel) {
    // Each router level maps to one library constant, and that constant maps back to the same
    // level.
    constexpr std::pair<TLogLevel, int> kCases[] = {
        {llQuiet, AV_LOG_QUIET},     {llPanic, AV_LOG_PANIC},     {llFatal, AV_LOG_FATAL},
        {llError, AV_LOG_ERROR},     {llWarning, AV_LOG_WARNING}, {llInfo, AV_LOG_INFO},
        {llVerbose, AV_LOG_VERBOSE}, {llDebug, AV_LOG_DEBUG},
    };
    for (const auto& [level, libraryLevel] : kCases) {
        EXPECT_EQ(LibraryLogLevel(level), libraryLevel) << "level " << level;
        EXPECT_EQ(LogLevelFromLibrary(libraryLevel), level) << "library level " << libraryLevel;
    }
}

TEST(LogLevelMappingTest, FromLibraryLevelTruncatesAndClamps) {
    // Values between the library constants go to the level nearer zero: -7 and 7 both give panic,
    // while -8 and anything lower give quiet, and 20 gives error. Values above debug, such as 56,
    // clamp to debug.
    constexpr std::pair<int, TLogLevel> kCases[] = {
        {-1000, llQuiet}, {-9, llQuiet},   {-8, llQuiet}, {-7, llPanic},
        {-1, llPanic},    {7, llPanic},    {8, llFatal},  {20, llError},
        {31, llWarning},  {40, llVerbose}, {56, llDebug}, {AV_LOG_TRACE, llDebug},
    };
    for (const auto& [libraryLevel, level] : kCases) {
        EXPECT_EQ(LogLevelFromLibrary(libraryLevel), level) << "library level " << libraryLevel;
    }
}

struct Fragment {
    int libraryLevel;
    const char* text;
};

TEST_F(LogRouterTest, LibraryFragmentsAssembleIntoLinesPerThread) {
    struct Case {
        const char* name;
        std::vector<Fragment> fragments;
        std::vector<std::string> lines;
        // What stays pending; a final line feed delivers it.
        std::string unfinished;
    };
    // Text is held per thread until a line feed. Text after the last line feed stays pending. A
    // fragment below the level is dropped whole, so "hidden" never joins "shown".
    const std::vector<Case> kCases = {
        {"two fragments", {{AV_LOG_INFO, "abc"}, {AV_LOG_INFO, "def\n"}}, {"abcdef"}, ""},
        {"several lines in one call", {{AV_LOG_INFO, "x\ny\nz"}}, {"x", "y"}, "z"},
        {"empty lines", {{AV_LOG_INFO, "a\n\nb\n"}}, {"a", "", "b"}, ""},
        {"empty fragment", {{AV_LOG_INFO, ""}, {AV_LOG_INFO, "q\n"}}, {"q"}, ""},
        {"filtered fragment adds nothing",
         {{AV_LOG_VERBOSE, "hidden"}, {AV_LOG_INFO, "shown\n"}, {AV_LOG_DEBUG, "gone\n"}},
         {"shown"},
         ""},
    };
    for (const Case& testCase : kCases) {
        SCOPED_TRACE(testCase.name);
        uint32_t secondCallThread = 0;
        const uint32_t threadId = RunInFreshThread([&] {
            for (const Fragment& fragment : testCase.fragments) {
                LibraryLog(nullptr, fragment.libraryLevel, fragment.text);
            }
            // Pending text is not delivered yet, only the finished lines.
            EXPECT_EQ(TakeMessages(), testCase.lines);
            // A bare line feed finishes the pending text, even when it is empty. That line takes
            // the level of the call that ends it, here llError, and the router itself as sender.
            LibraryLog(nullptr, AV_LOG_ERROR, "\n");
            secondCallThread = CurrentThreadId();
        });
        const std::vector<Delivery> rest = TakeDeliveries();
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].message, testCase.unfinished);
        EXPECT_EQ(rest[0].threadId, threadId);
        EXPECT_EQ(rest[0].threadId, secondCallThread);
        EXPECT_EQ(rest[0].level, llError);
        EXPECT_EQ(rest[0].sender, logger_);
    }
}

TEST_F(LogRouterTest, UnfinishedLinesOfTwoThreadsStaySeparate) {
    std::promise<void> firstHalfWritten;
    std::promise<void> otherThreadDone;
    // The promises force the order: first writes "abc", second writes a whole line, then first
    // ends its own. So "xyz" arrives before "abcdef", and the pending texts never mix.
    std::thread first([&] {
        LibraryLog(nullptr, AV_LOG_INFO, "abc");
        firstHalfWritten.set_value();
        otherThreadDone.get_future().wait();
        LibraryLog(nullptr, AV_LOG_INFO, "def\n");
    });
    std::thread second([&] {
        firstHalfWritten.get_future().wait();
        LibraryLog(nullptr, AV_LOG_INFO, "xyz\n");
        otherThreadDone.set_value();
    });
    first.join();
    second.join();
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"xyz", "abcdef"}));
}

TEST_F(LogRouterTest, LibraryLevelFilterFollowsLogLevel) {
    struct Case {
        TLogLevel logLevel;
        int messageLevel;
        bool isDelivered;
        TLogLevel deliveredLevel;
    };
    // Each case sets the router level and checks that av_log's level follows it. Library lines
    // below the level are dropped, and llQuiet drops even panic. AV_LOG_C sets colour bits above
    // the level bits, and the router ignores them.
    constexpr Case kCases[] = {
        {llInfo, AV_LOG_VERBOSE, false, llInfo},
        {llInfo, AV_LOG_INFO, true, llInfo},
        {llInfo, AV_LOG_WARNING, true, llWarning},
        // A colour hint in the upper bits does not change the level.
        {llInfo, AV_LOG_INFO | AV_LOG_C(134), true, llInfo},
        {llWarning, AV_LOG_INFO, false, llInfo},
        {llDebug, AV_LOG_DEBUG, true, llDebug},
        {llPanic, AV_LOG_PANIC, true, llPanic},
        {llQuiet, AV_LOG_PANIC, false, llPanic},
    };
    for (const Case& testCase : kCases) {
        SCOPED_TRACE(testing::Message() << "LogLevel " << testCase.logLevel << ", message level "
                                        << testCase.messageLevel);
        logger_->SetLogLevel(testCase.logLevel);
        EXPECT_EQ(av_log_get_level(), LibraryLogLevel(testCase.logLevel));
        RunInFreshThread([&] { LibraryLog(nullptr, testCase.messageLevel, "message\n"); });
        const std::vector<Delivery> deliveries = TakeDeliveries();
        ASSERT_EQ(deliveries.size(), testCase.isDelivered ? 1u : 0u);
        if (testCase.isDelivered) {
            EXPECT_EQ(deliveries[0].level, testCase.deliveredLevel);
            EXPECT_EQ(deliveries[0].message, "message");
        }
    }
}

const char* TesterItemName(void*) {
    return "tester";
}
// A context with a class name and item_name, so av_log calls on it carry a name for the router's
// "[name @ address]" prefix.
const AVClass kTesterClass = [] {
    AVClass avClass{};
    avClass.class_name = "tester";
    avClass.item_name = TesterItemName;
    avClass.version = LIBAVUTIL_VERSION_INT;
    return avClass;
}();
struct TesterContext {
    // av_log reads the AVClass pointer from the first member of a context, so it must stay the
    // first field.
    const AVClass* avClass = &kTesterClass;
};

std::string AddressText(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

TEST_F(LogRouterTest, ContextPrefixOnlyStartsALine) {
    TesterContext context;
    TesterContext otherContext;
    AVFormatContext* rawMuxer = nullptr;
    // A real muxer context shows a library class name in the prefix.
    ASSERT_GE(avformat_alloc_output_context2(&rawMuxer, nullptr, "matroska", nullptr), 0);
    const OutputFormatPtr muxer(rawMuxer);
    const std::string prefix = "[tester @ " + AddressText(&context) + "]";

    RunInFreshThread([&] {
        LibraryLog(&context, AV_LOG_INFO, "first ");
        LibraryLog(&context, AV_LOG_INFO, "half\nnext\n");
        LibraryLog(&context, AV_LOG_INFO, "a");
        LibraryLog(&otherContext, AV_LOG_INFO, "b\n");
        LibraryLog(nullptr, AV_LOG_INFO, "plain\n");
        LibraryLog(muxer.get(), AV_LOG_INFO, "muxer\n");
    });
    // The prefix comes only from the call that starts a line. "next" follows a line feed inside
    // the same call and gets none. "ab" keeps the first context's prefix although "b" came from
    // another context. A null context adds no prefix.
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{
                                  prefix + "first half",
                                  "next",
                                  prefix + "ab",
                                  "plain",
                                  "[matroska @ " + AddressText(muxer.get()) + "]muxer",
                              }));
}

TEST_F(LogRouterTest, LogMessageLevelRule) {
    struct Case {
        TLogLevel logLevel;
        TLogLevel messageLevel;
        bool isDelivered;
    };
    // A router message passes when its level is at most the router level. The one exception is
    // llVerbose, which passes at every level above quiet. At llQuiet nothing passes, not even
    // llPanic.
    constexpr Case kCases[] = {
        {llInfo, llInfo, true},
        {llInfo, llError, true},
        {llInfo, llDebug, false},
        {llError, llWarning, false},
        // Verbose component messages pass at every level but quiet.
        {llInfo, llVerbose, true},
        {llPanic, llVerbose, true},
        {llQuiet, llVerbose, false},
        {llQuiet, llPanic, false},
        {llDebug, llDebug, true},
    };
    const int sender = 0;
    for (const Case& testCase : kCases) {
        SCOPED_TRACE(testing::Message() << "LogLevel " << testCase.logLevel << ", message level "
                                        << testCase.messageLevel);
        logger_->SetLogLevel(testCase.logLevel);
        // A router message keeps its sender and level and carries the caller's thread id.
        logger_->LogMessage(&sender, testCase.messageLevel, "component message");
        const std::vector<Delivery> deliveries = TakeDeliveries();
        ASSERT_EQ(deliveries.size(), testCase.isDelivered ? 1u : 0u);
        if (testCase.isDelivered) {
            EXPECT_EQ(deliveries[0].sender, &sender);
            EXPECT_EQ(deliveries[0].threadId, CurrentThreadId());
            EXPECT_EQ(deliveries[0].level, testCase.messageLevel);
            EXPECT_EQ(deliveries[0].message, "component message");
        }
    }
}

TEST_F(LogRouterTest, FormattedAndShorthandMessages) {
    const int sender = 0;
    // printf-style formatting. The free functions go to Logger(). The debug line is filtered at
    // llInfo, which leaves 3 deliveries; "%05.1f" turns 12.5 into "012.5".
    logger_->LogMessageFmt(&sender, llWarning, "%s has %d streams", "clip.mp4", 2);
    LogMessage(&sender, llError, "shorthand");
    LogMessageFmt(&sender, llInfo, "%05.1f%%", 12.5);
    LogMessageFmt(&sender, llDebug, "filtered %d", 1);
    const std::vector<Delivery> deliveries = TakeDeliveries();
    ASSERT_EQ(deliveries.size(), 3u);
    EXPECT_EQ(deliveries[0].message, "clip.mp4 has 2 streams");
    EXPECT_EQ(deliveries[0].level, llWarning);
    EXPECT_EQ(deliveries[1].message, "shorthand");
    EXPECT_EQ(deliveries[2].message, "012.5%");
    for (const Delivery& delivery : deliveries) {
        EXPECT_EQ(delivery.sender, &sender);
    }
}

TEST_F(LogRouterTest, LongMessagesAreDeliveredWhole) {
    // A different letter every 100 characters makes a truncated, split or reordered message differ
    // from the expected text.
    std::string longText(10000, 'x');
    for (size_t i = 0; i < longText.size(); i += 100) {
        longText[i] = static_cast<char>('a' + (i / 100) % 26);
    }
    // Sent through the library, then twice through the router, once inside a larger format.
    RunInFreshThread([&] { av_log(nullptr, AV_LOG_INFO, "%s\n", longText.c_str()); });
    logger_->LogMessageFmt(nullptr, llInfo, "%s", longText.c_str());
    LogMessageFmt(nullptr, llInfo, "<%s>", longText.c_str());
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{longText, longText, "<" + longText + ">"}));
}

TEST_F(LogRouterTest, SetLogLevelByName) {
    // Names are matched in any case. Numbers are read as library levels and follow the same
    // mapping: "20" gives error, "+24" warning and " 32 " info, with the spaces allowed.
    const std::pair<std::string, TLogLevel> kCases[] = {
        {"Warning", llWarning}, {"QUIET", llQuiet}, {"panic", llPanic},     {"fatal", llFatal},
        {"Error", llError},     {"info", llInfo},   {"verbose", llVerbose}, {"DeBuG", llDebug},
        {"20", llError},        {"-1", llPanic},    {"-8", llQuiet},        {"-9", llQuiet},
        {"0", llPanic},         {"56", llDebug},    {"+24", llWarning},     {" 32 ", llInfo},
    };
    for (const auto& [text, level] : kCases) {
        // Starts from a different level, so every case proves a change.
        logger_->SetLogLevel(level == llInfo ? llDebug : llInfo);
        logger_->SetLogLevelByName(text);
        EXPECT_EQ(logger_->LogLevel(), level) << "'" << text << "'";
        EXPECT_EQ(av_log_get_level(), LibraryLogLevel(level)) << "'" << text << "'";
    }
}

TEST_F(LogRouterTest, SetLogLevelByNameRejectsOtherTexts) {
    logger_->SetLogLevel(llWarning);
    // Abbreviations, fractions, doubled signs, trailing letters and values too large for int are
    // all refused with ConversionError, and the level stays llWarning.
    for (const std::string text : {"abc", "", "warn", "12x", "1.5", "--1", "99999999999"}) {
        try {
            logger_->SetLogLevelByName(text);
            ADD_FAILURE() << "'" << text << "' was accepted";
        } catch (const ConversionError& error) {
            EXPECT_EQ(std::string(error.what()), "'" + text + "' is not a valid integer value");
        }
        EXPECT_EQ(logger_->LogLevel(), llWarning);
    }
}

// Each thread logs its lines in three fragments; returns the expected lines of thread `index`.
std::vector<std::string> ExpectedThreadLines(int index, int lineCount) {
    std::vector<std::string> lines;
    for (int line = 0; line < lineCount; ++line) {
        lines.push_back("thread " + std::to_string(index) + " line " + std::to_string(line) +
                        " end");
    }
    return lines;
}

// Three av_log calls per line, and only the third ends with a line feed, so each line needs its
// thread's pending text.
void LogThreadLines(int index, int lineCount) {
    for (int line = 0; line < lineCount; ++line) {
        av_log(nullptr, AV_LOG_INFO, "thread %d ", index);
        av_log(nullptr, AV_LOG_INFO, "line %d", line);
        av_log(nullptr, AV_LOG_INFO, " end\n");
    }
}

TEST_F(LogRouterTest, ConcurrentThreadsKeepTheirLinesWholeAndInOrder) {
    DeadlockWatchdog watchdog(60s);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::mutex mutex;
    std::map<uint32_t, std::vector<std::string>> linesByThread;
    std::atomic<bool> isInsideHandler{false};
    std::atomic<int> overlaps{0};
    // exchange reports whether the handler was already running, and the yield widens that window.
    // Zero overlaps shows that deliveries from different threads are serialized.
    logger_->SetOnLog([&](const void*, uint32_t threadId, TLogLevel, const std::string& message) {
        if (isInsideHandler.exchange(true)) {
            ++overlaps;
        }
        std::this_thread::yield();
        {
            std::lock_guard lock(mutex);
            linesByThread[threadId].push_back(message);
        }
        isInsideHandler = false;
    });
    std::vector<uint32_t> threadIds(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            threadIds[index] = CurrentThreadId();
            LogThreadLines(index, kLines);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    // Exactly one entry per worker, and each holds its own 300 lines whole and in order.
    ASSERT_EQ(linesByThread.size(), static_cast<size_t>(kThreads));
    for (int index = 0; index < kThreads; ++index) {
        EXPECT_EQ(linesByThread[threadIds[index]], ExpectedThreadLines(index, kLines))
            << "thread " << index;
    }
}

TEST_F(LogRouterTest, MainThreadDeliveryWhileTheMainThreadLogsToo) {
    DeadlockWatchdog watchdog(60s);
    constexpr int kThreads = 3;
    constexpr int kLines = 100;
    const auto mainThread = std::this_thread::get_id();
    // No lock is needed here, because with main-thread delivery the handler runs only on this
    // thread.
    std::map<uint32_t, std::vector<std::string>> linesByThread; // main thread only
    std::atomic<int> callsOffMainThread{0};
    // Worker lines are queued for the main thread and are run by WaitForPendingMessages. The main
    // thread logs its own messages in the same loop.
    logger_->SetTriggerEventInMainThread(true);
    logger_->SetOnLog([&](const void*, uint32_t threadId, TLogLevel, const std::string& message) {
        if (std::this_thread::get_id() != mainThread) {
            ++callsOffMainThread;
        }
        linesByThread[threadId].push_back(message);
    });
    std::atomic<int> finishedThreads{0};
    std::vector<uint32_t> threadIds(kThreads);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            threadIds[index] = CurrentThreadId();
            LogThreadLines(index, kLines);
            ++finishedThreads;
        });
    }
    int mainMessages = 0;
    while (finishedThreads < kThreads) {
        logger_->LogMessage(nullptr, llInfo, "main " + std::to_string(mainMessages++));
        WaitForPendingMessages(1ms);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(callsOffMainThread.load(), 0);
    // Every main message arrived, under the main thread's id.
    EXPECT_EQ(linesByThread[CurrentThreadId()].size(), static_cast<size_t>(mainMessages));
    for (int index = 0; index < kThreads; ++index) {
        EXPECT_EQ(linesByThread[threadIds[index]], ExpectedThreadLines(index, kLines))
            << "thread " << index;
    }
}

// Direct delivery whose handler hands work to the main thread: the worker holds the delivery lock
// while it waits, so the main thread must keep running queued calls when it logs meanwhile.
TEST_F(LogRouterTest, DirectHandlerWaitingForTheMainThreadDoesNotDeadlock) {
    DeadlockWatchdog watchdog(60s);
    constexpr int kThreads = 2;
    constexpr int kLines = 100;
    std::atomic<int> workerLines{0};
    logger_->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) {
        if (!CurrentMainThreadDispatcher().IsMainThread()) {
            // The call returns only after the main thread has run the empty task. It completes
            // only because the loop below keeps pumping while it logs.
            RunInMainThread([] {});
            ++workerLines;
        }
    });
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            LogThreadLines(index, kLines);
            ++finishedThreads;
        });
    }
    while (finishedThreads < kThreads) {
        logger_->LogMessage(nullptr, llInfo, "main");
        WaitForPendingMessages(1ms);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The handler ran once per worker line: 2 × 100.
    EXPECT_EQ(workerLines.load(), kThreads * kLines);
}

TEST_F(LogRouterTest, HandlerExceptionReachesTheLoggingThread) {
    DeadlockWatchdog watchdog(60s);
    logger_->SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& message) {
        throw std::runtime_error("handler failed on " + message);
    });
    // In both modes the handler's exception comes out of the logging call. With main-thread
    // delivery it crosses from the main thread back to the worker. The main thread's own call
    // throws as well.
    for (const bool isTriggeredInMainThread : {false, true}) {
        SCOPED_TRACE(isTriggeredInMainThread ? "main-thread delivery" : "direct delivery");
        logger_->SetTriggerEventInMainThread(isTriggeredInMainThread);
        std::atomic<bool> isDone{false};
        std::string caught;
        std::thread worker([&] {
            try {
                LogMessage(nullptr, llError, "worker");
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
            isDone = true;
        });
        // Pumping is needed in main-thread mode, where the worker's delivery waits for this
        // thread.
        while (!isDone) {
            WaitForPendingMessages(1ms);
        }
        worker.join();
        EXPECT_EQ(caught, "handler failed on worker");
        EXPECT_THROW(logger_->LogMessage(nullptr, llError, "main"), std::runtime_error);
    }
}

// Library lines cannot carry an exception back through the libraries' C code: the failing line
// is dropped and the lines after it still arrive.
TEST_F(LogRouterTest, HandlerExceptionOnALibraryLineStaysOutOfTheLibrary) {
    std::vector<std::string> delivered;
    // Only "boom" throws. One library call carries all three lines, and "after" and the later call
    // are still delivered.
    logger_->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& message) {
        if (message == "boom") {
            throw std::runtime_error("handler failed");
        }
        delivered.push_back(message);
    });
    RunInFreshThread([] {
        LibraryLog(nullptr, AV_LOG_INFO, "before\nboom\nafter\n");
        LibraryLog(nullptr, AV_LOG_INFO, "later\n");
    });
    EXPECT_EQ(delivered, (std::vector<std::string>{"before", "after", "later"}));
}

TEST_F(LogRouterTest, OneInstancePerProcess) {
    logger_->SetLogLevel(llWarning);
    {
        // An owned logger displaces the owner-less one and starts from the library level.
        TLogRouter owned;
        EXPECT_EQ(ExistingLogger(), &owned);
        EXPECT_EQ(&Logger(), &owned);
        EXPECT_EQ(owned.LogLevel(), llWarning);
        // A new logger delivers through the main thread by default.
        EXPECT_TRUE(owned.TriggerEventInMainThread());
        try {
            TLogRouter second;
            ADD_FAILURE() << "a second logger was created";
        } catch (const AssertionFailure& error) {
            // While the first instance lives, constructing another throws with this text and
            // leaves the instance unchanged.
            EXPECT_STREQ(error.what(), "Allow creating only one instance of TLogRouter.");
        }
        EXPECT_EQ(ExistingLogger(), &owned);
        owned.SetLogLevel(llDebug);
    }
    EXPECT_EQ(ExistingLogger(), nullptr);
    // The owner-less logger comes back, with the level the owned one left behind.
    EXPECT_EQ(&Logger(), logger_);
    EXPECT_EQ(logger_->LogLevel(), llDebug);
}

TEST_F(LogRouterTest, DestroyingALoggerWaitsForDeliveriesInFlight) {
    DeadlockWatchdog watchdog(60s);
    constexpr int kMessages = 200;
    int ownedMessages = 0; // main thread only
    // The owned logger displaces the fixture's. Its default main-thread delivery makes the handler
    // run only inside WaitForPendingMessages on this thread.
    auto owned = std::make_unique<TLogRouter>();
    owned->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) { ++ownedMessages; });
    std::atomic<int> startedMessages{0};
    std::atomic<bool> isDone{false};
    std::thread worker([&] {
        for (int index = 0; index < kMessages; ++index) {
            ++startedMessages;
            LogMessage(nullptr, llInfo, "message " + std::to_string(index));
        }
        isDone = true;
    });
    while (ownedMessages < 10) {
        WaitForPendingMessages(1ms);
    }
    // Let the worker get into its next delivery, where it waits for this thread.
    while (startedMessages <= ownedMessages) {
        std::this_thread::yield();
    }
    // Gives the worker time to block inside that delivery before the logger is destroyed under it.
    std::this_thread::sleep_for(20ms);
    owned.reset();
    while (!isDone) {
        WaitForPendingMessages(1ms);
    }
    // Each of the 200 messages is counted once, either by the owned handler or in the fixture's
    // record, so none is lost or delivered twice across the switch.
    worker.join();
    // The rest went to the owner-less logger, which became the instance again.
    EXPECT_EQ(ownedMessages + static_cast<int>(TakeDeliveries().size()), kMessages);
    EXPECT_EQ(ExistingLogger(), logger_);
}

} // namespace
} // namespace talvoro
