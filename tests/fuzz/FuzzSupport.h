// Shared by the fuzz targets: quiet logs, so that the run's time goes into the code under test.
#pragma once

#include <cstdint>
#include <string>

#include "LogRouter.h"

extern "C" {
#include <libavutil/log.h>
}

namespace talvoro::fuzz {

inline void QuietLogs() {
    static const bool done = [] {
        av_log_set_level(AV_LOG_QUIET);
        Logger().SetOnLog([](const void*, uint32_t, TLogLevel, const std::string&) {});
        return true;
    }();
    (void)done;
}

} // namespace talvoro::fuzz
