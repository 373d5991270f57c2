#include "LogRouter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include "EngineErrors.h"
#include "MainThread.h"

namespace talvoro {

namespace {

// The level the capture callback filters with; starts at the library's information level.
std::atomic<int> currentLibraryLevel{AV_LOG_INFO};

// Guards `instance` and the owner-less logger's holder. Recursive because the constructor takes
// it while Logger() holds it to create the owner-less logger.
std::recursive_mutex instanceMutex;
TLogRouter* instance = nullptr;

// The logger Logger() made because nobody owned one. It stays alive until process end even when
// an owned logger displaces it, so a reference handed out earlier never dangles.
std::unique_ptr<TLogRouter>& OwnerlessHolder() {
    static std::unique_ptr<TLogRouter> holder;
    return holder;
}

struct LevelName {
    std::string_view name;
    int libraryLevel;
};
constexpr std::array<LevelName, 8> kLevelNames{{
    {"quiet", AV_LOG_QUIET},
    {"panic", AV_LOG_PANIC},
    {"fatal", AV_LOG_FATAL},
    {"error", AV_LOG_ERROR},
    {"warning", AV_LOG_WARNING},
    {"info", AV_LOG_INFO},
    {"verbose", AV_LOG_VERBOSE},
    {"debug", AV_LOG_DEBUG},
}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A decimal integer, optionally signed, with surrounding blanks allowed.
int ParseLibraryLevel(const std::string& text) {
    std::string_view digits = text;
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front()))) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.back()))) {
        digits.remove_suffix(1);
    }
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') {
        digits.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw ConversionError("'" + text + "' is not a valid integer value");
    }
    return value;
}

// printf-style formatting of any length; the text ends at its first zero byte as with a C string.
std::string FormatText(const char* format, va_list args) {
    std::array<char, 2048> buffer{};
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, measureArgs);
    va_end(measureArgs);
    if (length < 0) {
        return {};
    }
    if (static_cast<size_t>(length) < buffer.size()) {
        return std::string(buffer.data());
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_list formatArgs;
    va_copy(formatArgs, args);
    std::vsnprintf(text.data(), text.size(), format, formatArgs);
    va_end(formatArgs);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// "[name @ address]" of a library context whose first field points to its AVClass. The address
// is printed by %p as the C library of this platform prints it (0x-prefixed lower-case hex).
std::string ContextPrefix(void* context) {
    if (context == nullptr) {
        return {};
    }
    const AVClass* avClass = *static_cast<const AVClass* const*>(context);
    if (avClass == nullptr || avClass->item_name == nullptr) {
        return {};
    }
    const char* name = avClass->item_name(context);
    std::array<char, 32> address{};
    std::snprintf(address.data(), address.size(), "%p", context);
    return "[" + std::string(name != nullptr ? name : "") + " @ " + address.data() + "]";
}

// This thread's unfinished library line. Only its own thread touches it, so lines of different
// threads never mix and no lock is needed; it goes with the thread.
thread_local std::string pendingLibraryText;

} // namespace

// One call in flight on a logger; the logger's destructor waits until none is left.
class LoggerUse {
public:
    explicit LoggerUse(TLogRouter* logger) : logger_(logger) {
        if (logger_ != nullptr) {
            ++logger_->activeCalls_;
        }
    }
    ~LoggerUse() {
        if (logger_ != nullptr) {
            --logger_->activeCalls_;
        }
    }
    LoggerUse(const LoggerUse&) = delete;
    LoggerUse& operator=(const LoggerUse&) = delete;

    TLogRouter* get() const { return logger_; }

    // The current instance, if any; takes the use under the instance lock so that a destructor
    // that has cleared the instance cannot miss it.
    static TLogRouter* AcquireExisting() {
        std::lock_guard lock(instanceMutex);
        if (instance != nullptr) {
            ++instance->activeCalls_;
        }
        return instance;
    }
    // The instance, made owner-less (or the earlier owner-less one reinstated) when there is none.
    static TLogRouter* AcquireOrCreate() {
        std::lock_guard lock(instanceMutex);
        if (instance == nullptr) {
            auto& holder = OwnerlessHolder();
            if (holder) {
                instance = holder.get();
                std::lock_guard stateLock(instance->stateMutex_);
                instance->logLevel_ = LogLevelFromLibrary(currentLibraryLevel.load());
            } else {
                holder = std::make_unique<TLogRouter>();
            }
        }
        ++instance->activeCalls_;
        return instance;
    }

    struct Adopt {};
    LoggerUse(TLogRouter* acquired, Adopt) : logger_(acquired) {}

private:
    TLogRouter* logger_;
};

class TLogRouter::DeliveryGuard {
public:
    explicit DeliveryGuard(TLogRouter& logger) : logger_(logger) { logger_.AcquireDelivery(); }
    ~DeliveryGuard() { logger_.ReleaseDelivery(); }
    DeliveryGuard(const DeliveryGuard&) = delete;
    DeliveryGuard& operator=(const DeliveryGuard&) = delete;

private:
    TLogRouter& logger_;
};

int LibraryLogLevel(TLogLevel level) {
    return (static_cast<int>(level) - 1) * 8;
}

TLogLevel LogLevelFromLibrary(int libraryLevel) {
    // Integer division truncates toward zero, as the mapping requires (-1..-7 give llPanic).
    const int level = libraryLevel / 8 + 1;
    return static_cast<TLogLevel>(
        std::clamp(level, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

namespace {
void ApplyLibraryLevel(TLogLevel level) {
    const int libraryLevel = LibraryLogLevel(level);
    currentLibraryLevel = libraryLevel;
    av_log_set_level(libraryLevel);
}
} // namespace

TLogRouter::TLogRouter() : logLevel_(LogLevelFromLibrary(currentLibraryLevel.load())) {
    std::lock_guard lock(instanceMutex);
    if (instance != nullptr && instance != OwnerlessHolder().get()) {
        throw AssertionFailure("Allow creating only one instance of TLogRouter.");
    }
    instance = this;
}

TLogRouter::~TLogRouter() {
    {
        std::lock_guard lock(instanceMutex);
        if (instance == this) {
            instance = nullptr;
        }
    }
    // A delivery in flight may be waiting for the main thread; when that is us, run its call.
    while (activeCalls_.load() > 0) {
        if (CurrentMainThreadDispatcher().IsMainThread()) {
            WaitForPendingMessages(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

TLogLevel TLogRouter::LogLevel() const {
    std::lock_guard lock(stateMutex_);
    return logLevel_;
}

void TLogRouter::SetLogLevel(TLogLevel level) {
    level = static_cast<TLogLevel>(
        std::clamp(static_cast<int>(level), static_cast<int>(llQuiet), static_cast<int>(llDebug)));
    std::lock_guard lock(stateMutex_);
    if (level == logLevel_) {
        return;
    }
    logLevel_ = level;
    ApplyLibraryLevel(level);
}

void TLogRouter::SetLogLevelByName(const std::string& text) {
    const auto named =
        std::find_if(kLevelNames.begin(), kLevelNames.end(),
                     [&](const LevelName& entry) { return EqualsIgnoringCase(entry.name, text); });
    const int libraryLevel =
        named != kLevelNames.end() ? named->libraryLevel : ParseLibraryLevel(text);
    SetLogLevel(LogLevelFromLibrary(libraryLevel));
}

bool TLogRouter::TriggerEventInMainThread() const {
    std::lock_guard lock(stateMutex_);
    return triggerEventInMainThread_;
}

void TLogRouter::SetTriggerEventInMainThread(bool value) {
    std::lock_guard lock(stateMutex_);
    triggerEventInMainThread_ = value;
}

void TLogRouter::SetOnLog(TLogEvent handler) {
    // Taken first so that a handler running now finishes before it is replaced.
    const DeliveryGuard guard(*this);
    std::lock_guard lock(stateMutex_);
    onLog_ = std::move(handler);
}

bool TLogRouter::ShouldDeliver(TLogLevel level) const {
    std::lock_guard lock(stateMutex_);
    if (!onLog_) {
        return false;
    }
    // Verbose component messages pass at every level but quiet.
    return level <= logLevel_ || (level == llVerbose && logLevel_ != llQuiet);
}

void TLogRouter::LogMessage(const void* sender, TLogLevel level, const std::string& message) {
    LoggerUse use(this);
    if (ShouldDeliver(level)) {
        Deliver(sender, CurrentThreadId(), level, message);
    }
}

void TLogRouter::LogMessageFmt(const void* sender, TLogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        LogMessageV(sender, level, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void TLogRouter::LogMessageV(const void* sender, TLogLevel level, const char* format,
                             va_list args) {
    LoggerUse use(this);
    if (ShouldDeliver(level)) {
        Deliver(sender, CurrentThreadId(), level, FormatText(format, args));
    }
}

void TLogRouter::DeliverLibraryLine(uint32_t threadId, int libraryLevel, const std::string& line) {
    LoggerUse use(this);
    // The capture callback has filtered by level already.
    Deliver(this, threadId, LogLevelFromLibrary(libraryLevel), line);
}

void TLogRouter::Deliver(const void* sender, uint32_t threadId, TLogLevel level,
                         const std::string& message) {
    bool isInMainThread = false;
    {
        std::lock_guard lock(stateMutex_);
        if (!onLog_) {
            return;
        }
        isInMainThread = triggerEventInMainThread_;
    }
    if (isInMainThread) {
        // The values travel with the call and this thread holds no lock while it waits, so the
        // main thread can log (and deliver) meanwhile.
        RunInMainThread([&] { InvokeHandler(sender, threadId, level, message); });
    } else {
        InvokeHandler(sender, threadId, level, message);
    }
}

void TLogRouter::InvokeHandler(const void* sender, uint32_t threadId, TLogLevel level,
                               const std::string& message) {
    const DeliveryGuard guard(*this);
    TLogEvent handler;
    {
        std::lock_guard lock(stateMutex_);
        // A copy: the handler may replace itself while it runs.
        handler = onLog_;
    }
    if (handler) {
        handler(sender, threadId, level, message);
    }
}

void TLogRouter::AcquireDelivery() {
    const auto self = std::this_thread::get_id();
    const bool isMainThread = CurrentMainThreadDispatcher().IsMainThread();
    std::unique_lock lock(deliveryMutex_);
    const auto isFree = [&] { return deliveryDepth_ == 0 || deliveryOwner_ == self; };
    if (isMainThread) {
        while (!deliveryReleased_.wait_for(lock, std::chrono::milliseconds(1), isFree)) {
            lock.unlock();
            ProcessPendingMessages();
            lock.lock();
        }
    } else {
        deliveryReleased_.wait(lock, isFree);
    }
    deliveryOwner_ = self;
    ++deliveryDepth_;
}

void TLogRouter::ReleaseDelivery() {
    std::lock_guard lock(deliveryMutex_);
    if (--deliveryDepth_ == 0) {
        deliveryOwner_ = std::thread::id();
        deliveryReleased_.notify_all();
    }
}

TLogRouter& Logger() {
    // Handed out without a use: the instance outlives ordinary callers (an owned logger lives as
    // long as its window, the owner-less one until process end).
    LoggerUse use(LoggerUse::AcquireOrCreate(), LoggerUse::Adopt{});
    return *use.get();
}

TLogRouter* ExistingLogger() {
    std::lock_guard lock(instanceMutex);
    return instance;
}

uint32_t CurrentThreadId() {
    thread_local const uint32_t threadId = static_cast<uint32_t>(gettid());
    return threadId;
}

namespace {

void DeliverLine(uint32_t threadId, int libraryLevel, const std::string& line) {
    LoggerUse use(LoggerUse::AcquireExisting(), LoggerUse::Adopt{});
    if (use.get() == nullptr) {
        return;
    }
    try {
        use.get()->DeliverLibraryLine(threadId, libraryLevel, line);
    } catch (...) {
        // Unwinding through the libraries' C frames would skip their clean-up (locks held by
        // frame threads, half-built packets), so a failing handler loses only this line.
    }
}

void CaptureLibraryLog(void* context, int level, const char* format, va_list args) {
    // The upper bits may carry a colour hint; the level is the low byte as the default callback
    // reads it. AV_LOG_QUIET is the only negative level and carries no hint.
    if (level >= 0) {
        level &= 0xff;
    }
    if (currentLibraryLevel.load() < level) {
        return;
    }
    try {
        const std::string text = FormatText(format, args);
        std::string& pending = pendingLibraryText;
        if (pending.empty()) {
            // Only the fragment that starts a line carries its context's prefix.
            pending = ContextPrefix(context) + text;
        } else {
            pending += text;
        }
        // Cut every finished line out before delivering any: a handler may log on this thread.
        std::vector<std::string> lines;
        for (size_t lineFeed = pending.find('\n'); lineFeed != std::string::npos;
             lineFeed = pending.find('\n')) {
            lines.push_back(pending.substr(0, lineFeed));
            pending.erase(0, lineFeed + 1);
        }
        const uint32_t threadId = CurrentThreadId();
        for (const std::string& line : lines) {
            DeliverLine(threadId, level, line);
        }
    } catch (...) {
        // Out of memory while assembling: the library must not see a C++ exception.
    }
}

} // namespace

void HookLibraryLog() {
    av_log_set_callback(CaptureLibraryLog);
    av_log_set_level(currentLibraryLevel.load());
}

void LogMessage(const void* sender, TLogLevel level, const std::string& message) {
    LoggerUse use(LoggerUse::AcquireOrCreate(), LoggerUse::Adopt{});
    use.get()->LogMessage(sender, level, message);
}

void LogMessageFmt(const void* sender, TLogLevel level, const char* format, ...) {
    LoggerUse use(LoggerUse::AcquireOrCreate(), LoggerUse::Adopt{});
    va_list args;
    va_start(args, format);
    try {
        use.get()->LogMessageV(sender, level, format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

} // namespace talvoro
