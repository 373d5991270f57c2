// Shared pieces of the transcoder setup and preparation suites: a fixture that captures what
// reaches the log router, and small readers of the transcoder's files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "LogRouter.h"
#include "Transcoder.h"

namespace talvoro::testing {

struct LoggedLine {
    TLogLevel level;
    std::string message;
};

// Captures every line the log router delivers (component messages and library lines, level
// llDebug and up) for one test, and puts the router back as it was.
class TranscoderLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLogRouter& logger = Logger();
        savedLevel_ = logger.LogLevel();
        savedTriggerInMainThread_ = logger.TriggerEventInMainThread();
        logger.SetTriggerEventInMainThread(false);
        logger.SetLogLevel(llVerbose);
        HookLibraryLog();
        logger.SetOnLog([this](const void*, uint32_t, TLogLevel level, const std::string& text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, text});
        });
    }

    void TearDown() override {
        TLogRouter& logger = Logger();
        logger.SetOnLog(nullptr);
        logger.SetLogLevel(savedLevel_);
        logger.SetTriggerEventInMainThread(savedTriggerInMainThread_);
        av_log_set_callback(av_log_default_callback);
    }

    std::vector<LoggedLine> TakeLines() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

    // The lines logged so far at `level` that contain `part`.
    std::vector<std::string> LinesWith(const std::string& part, TLogLevel level) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const LoggedLine& line : lines_) {
            if (line.level == level && line.message.find(part) != std::string::npos) {
                found.push_back(line.message);
            }
        }
        return found;
    }

    bool HasLineWith(const std::string& part) {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const LoggedLine& line) {
            return line.message.find(part) != std::string::npos;
        });
    }

private:
    std::mutex mutex_;
    std::vector<LoggedLine> lines_;
    TLogLevel savedLevel_ = llInfo;
    bool savedTriggerInMainThread_ = true;
};

// The encoder context of an output stream.
inline const AVCodecContext* OutputCodec(const TCustomTranscoder& task, size_t file,
                                         size_t stream) {
    return task.output_file(file).streams.at(stream).codec.get();
}

// The media types of an output's streams in order.
inline std::vector<AVMediaType> OutputStreamTypes(const TCustomTranscoder& task, size_t file) {
    std::vector<AVMediaType> types;
    for (const OutputStreamSetup& stream : task.output_file(file).streams) {
        types.push_back(stream.codec->codec_type);
    }
    return types;
}

} // namespace talvoro::testing
