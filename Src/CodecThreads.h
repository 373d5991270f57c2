// Threads of decoders and encoders, shared out among the conversion tasks that run at once.
//
// The processor's cores are divided by the number of running tasks, so one task alone uses them
// all and several tasks do not oversubscribe the machine. The count is fixed when a codec is
// opened; tasks that start or end later do not change codecs already open.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace talvoro {

namespace detail {
inline std::atomic<int> runningTaskCount{0};
} // namespace detail

// Counts a task as running for its lifetime (the run of the task, on its worker thread).
class RunningTaskScope {
public:
    RunningTaskScope() { detail::runningTaskCount.fetch_add(1); }
    ~RunningTaskScope() { detail::runningTaskCount.fetch_sub(1); }
    RunningTaskScope(const RunningTaskScope&) = delete;
    RunningTaskScope& operator=(const RunningTaskScope&) = delete;
};

inline int RunningTaskCount() {
    return detail::runningTaskCount.load();
}

// max(1, cores / running tasks); a caller outside any run counts as one task.
inline int CodecThreadCount() {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int tasks = std::max(1, RunningTaskCount());
    return std::max(1, cores / tasks);
}

// Call on a codec context before avcodec_open2.
inline void ApplyCodecThreadCount(AVCodecContext* context) {
    context->thread_count = CodecThreadCount();
}

} // namespace talvoro
