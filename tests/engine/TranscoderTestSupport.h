// Shared pieces of the transcoder setup and preparation suites: a fixture that captures what
// reaches the log router, and small readers of the transcoder's files.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LogRouter.h"
#include "Transcoder.h"

namespace talvoro::testing {

// Captures every line the log router delivers (component messages and library lines, level
// llVerbose and up) for one test, and puts the router back as it was.
class TranscoderLogTest : public ::testing::Test {
protected:
    void SetUp() override { capture_.emplace(llVerbose); }

    void TearDown() override { capture_.reset(); }

    std::vector<LoggedLine> TakeLines() { return capture_->TakeLines(); }

    // The lines logged so far at `level` that contain `part`.
    std::vector<std::string> LinesWith(const std::string& part, TLogLevel level) {
        return capture_->LinesWith(part, level);
    }

    bool HasLineWith(const std::string& part) { return capture_->HasLineWith(part); }

private:
    std::optional<ScopedLogCapture> capture_;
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
