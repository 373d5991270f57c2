// The process's one log router: collects the media libraries' log output (assembled into whole
// lines per thread) and the components' own messages, filters them by level and hands them to
// OnLog, in the main thread by default.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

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
using TLogEvent =
    std::function<void(const void* sender, uint32_t threadId, TLogLevel level, const std::string& message)>;

// Library level (AV_LOG_*) of a TLogLevel: (level - 1) * 8.
int LibraryLogLevel(TLogLevel level);
// TLogLevel of a library level: truncate toward zero by 8, add 1, clamp to llQuiet..llDebug.
TLogLevel LogLevelFromLibrary(int libraryLevel);

class TLogRouter : public TMediaComponent {
public:
    // Throws AssertionFailure("Allow creating only one instance of TLogRouter.") when another
    // logger exists; the first stays the instance.
    TLogRouter();
    ~TLogRouter() override;
    TLogRouter(const TLogRouter&) = delete;
    TLogRouter& operator=(const TLogRouter&) = delete;

    TLogLevel LogLevel() const;
    void SetLogLevel(TLogLevel level);
    // A level name (any case) or a decimal library level; throws ConversionError otherwise.
    void SetLogLevelByName(const std::string& text);

    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool value);

    void SetOnLog(TLogEvent handler);

    void LogMessage(const void* sender, TLogLevel level, const std::string& message);
    void LogMessageFmt(const void* sender, TLogLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Delivers one assembled library line; used by the capture callback.
    void DeliverLibraryLine(uint32_t threadId, int libraryLevel, const std::string& line);

private:
    bool ShouldDeliver(TLogLevel level) const;
    void Deliver(const void* sender, uint32_t threadId, TLogLevel level, const std::string& message);

    mutable std::mutex stateMutex_;
    TLogLevel logLevel_;
    bool triggerEventInMainThread_ = true;
    TLogEvent onLog_;
    // Serialises deliveries: one delivery slot per logger, never interleaved between threads.
    std::recursive_mutex deliveryMutex_;
};

// The process-wide accessor: the instance, created without owner when there is none.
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
