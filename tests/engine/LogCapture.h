// Captures what reaches the process's log router while a test runs, and puts the router back as
// it was afterwards.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "LogRouter.h"

namespace talvoro::testing {

struct LoggedLine {
    const void* sender;
    TLogLevel level;
    std::string message;
};

// Whether the media libraries' own lines are routed into the capture as well. Suites that
// compare the whole capture leave them out, so that a library's chatter cannot change it.
enum class LibraryLines { Captured, Ignored };

// Lines are delivered on the logging thread (never via the main thread), so the capture works
// without a main-thread loop; every accessor may be called from any thread.
class ScopedLogCapture {
public:
    explicit ScopedLogCapture(TLogLevel level, LibraryLines libraryLines = LibraryLines::Captured)
        : hooksLibrary_(libraryLines == LibraryLines::Captured) {
        TLogRouter& logger = Logger();
        savedLevel_ = logger.LogLevel();
        savedTriggerInMainThread_ = logger.TriggerEventInMainThread();
        logger.SetTriggerEventInMainThread(false);
        logger.SetLogLevel(level);
        if (hooksLibrary_) {
            HookLibraryLog();
        }
        logger.SetOnLog(
            [this](const void* sender, uint32_t, TLogLevel lineLevel, const std::string& message) {
                std::lock_guard lock(mutex_);
                lines_.push_back({sender, lineLevel, message});
            });
    }

    ~ScopedLogCapture() {
        TLogRouter& logger = Logger();
        logger.SetOnLog(nullptr);
        logger.SetLogLevel(savedLevel_);
        logger.SetTriggerEventInMainThread(savedTriggerInMainThread_);
        if (hooksLibrary_) {
            av_log_set_callback(av_log_default_callback);
        }
    }

    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    // The lines captured so far; the capture starts empty again.
    std::vector<LoggedLine> TakeLines() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

    // The texts of the lines captured so far; the capture starts empty again.
    std::vector<std::string> TakeMessages() {
        std::vector<std::string> messages;
        for (LoggedLine& line : TakeLines()) {
            messages.push_back(std::move(line.message));
        }
        return messages;
    }

    // The lines captured so far at `level` that contain `part`.
    std::vector<std::string> LinesWith(const std::string& part, TLogLevel level) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const LoggedLine& line : lines_) {
            if (line.level == level && line.message.find(part) != std::string::npos) {
                found.push_back(line.message);
            }
        }
        return found;
    }

    bool HasLineWith(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const LoggedLine& line) {
            return line.message.find(part) != std::string::npos;
        });
    }

private:
    const bool hooksLibrary_;
    TLogLevel savedLevel_ = llInfo;
    bool savedTriggerInMainThread_ = true;
    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

} // namespace talvoro::testing
