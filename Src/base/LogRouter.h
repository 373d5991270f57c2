// The process's one log router: collects the media libraries' log output (assembled into whole
// lines per thread) and the components' own messages, filters them by level and hands them to
// OnLog, in the main thread by default.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "MediaComponent.h"

namespace talvoro {

enum TLogLevel : int {
    llQuiet = 0,
    llPanic = 1,
    llFatal = 2,
    llError = 3,
    llWarning = 4,
    llInfo = 5,
    llVerbose = 6,
    llDebug = 7,
};

// (Sender, AThreadID, ALogLevel, ALogMsg). Sender identifies the component that logged (the
// router itself for library lines); it is only compared, never dereferenced by the router.
using TLogEvent = std::function<void(const void* sender, uint32_t threadId, TLogLevel level,
                                     const std::string& message)>;

// Library level (AV_LOG_*) of a TLogLevel: (level - 1) * 8.
int LibraryLogLevel(TLogLevel level);
// TLogLevel of a library level: truncate toward zero by 8, add 1, clamp to llQuiet..llDebug.
TLogLevel LogLevelFromLibrary(int libraryLevel);

// Threads: every operation may be called from any thread. OnLog runs in the main thread when
// TriggerEventInMainThread (the default; the logging thread waits for it), else in the logging
// thread; deliveries never overlap. An exception thrown by OnLog reaches the thread that logged,
// except for library lines: it must not unwind through the libraries' C frames, so the capture
// callback drops it.
class TLogRouter : public TMediaComponent {
public:
    // Throws AssertionFailure("Allow creating only one instance of TLogRouter.") when another
    // logger exists; the first stays the instance. The owner-less logger made by Logger() gives
    // way instead: the new one becomes the instance. LogLevel starts from the current library
    // level.
    TLogRouter();
    // Clears the instance and waits for deliveries in flight (pumping main-thread calls when run
    // in the main thread). Never destroy the logger from its own OnLog handler.
    ~TLogRouter() override;
    TLogRouter(const TLogRouter&) = delete;
    TLogRouter& operator=(const TLogRouter&) = delete;

    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel level);
    // A level name (any case) or a decimal library level; throws ConversionError otherwise.
    void SetLogLevelByName(const std::string& text);

    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool value);

    // Waits for a delivery in flight: once it returns, the previous handler is not called again.
    void SetOnLog(TLogEvent handler);

    void LogMessage(const void* sender, TLogLevel level, const std::string& message);
    void LogMessageFmt(const void* sender, TLogLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void LogMessageV(const void* sender, TLogLevel level, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));

    // Delivers one assembled library line; used by the capture callback.
    void DeliverLibraryLine(uint32_t threadId, int libraryLevel, const std::string& line);

private:
    friend class LoggerUse;

    bool ShouldDeliver(TLogLevel level) const;
    void Deliver(const void* sender, uint32_t threadId, TLogLevel level,
                 const std::string& message);
    // Runs OnLog in the calling thread inside the delivery lock.
    void InvokeHandler(const void* sender, uint32_t threadId, TLogLevel level,
                       const std::string& message);

    // The delivery lock: serialises deliveries, recursive because a handler may log. The router
    // holds it only around the handler call itself, never while it waits for the main thread. The
    // main thread keeps running queued main-thread calls while it waits for the lock, because a
    // worker's handler (direct delivery) may itself be waiting for the main thread.
    class DeliveryGuard;
    void AcquireDelivery();
    void ReleaseDelivery();

    mutable std::mutex stateMutex_;
    TLogLevel logLevel_;
    bool triggerEventInMainThread_ = true;
    TLogEvent onLog_;
    std::mutex deliveryMutex_;
    std::condition_variable deliveryReleased_;
    std::thread::id deliveryOwner_;
    int deliveryDepth_ = 0;
    // Calls in flight on this logger; the destructor waits for them to end.
    std::atomic<int> activeCalls_{0};
};

// The process-wide accessor: the instance, created without owner when there is none. The
// owner-less logger lives until process end; it becomes the instance again when an owned logger
// that displaced it is gone.
TLogRouter& Logger();
// The instance if one exists, else nullptr (never creates one).
TLogRouter* ExistingLogger();

// Installs the capture callback into the utility library and applies the level.
void HookLibraryLog();

// The calling thread's 32-bit id as it appears in OnLog.
uint32_t CurrentThreadId();

// Shorthands for Logger().LogMessage / LogMessageFmt.
void LogMessage(const void* sender, TLogLevel level, const std::string& message);
void LogMessageFmt(const void* sender, TLogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace talvoro
