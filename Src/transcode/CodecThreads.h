// Threads of decoders and encoders, shared out among the conversion tasks that run at once.
//
// One task alone gives its codecs the library's automatic count (thread_count 0): the library
// knows best how many threads each codec can use, frame-threaded decoders even one more than
// there are cores. Several tasks divide the cores between them, at least one thread each, so they
// do not oversubscribe the machine. The count is fixed when a codec is opened; tasks that start or
// end later do not change codecs already open.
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
inline std::atomic<int> startingTaskCount{0};
} // namespace detail

// Counts a task as running for its lifetime: made when the run is started (before its worker
// exists), released once its codecs are closed.
class RunningTaskScope {
public:
    RunningTaskScope() { detail::runningTaskCount.fetch_add(1); }
    ~RunningTaskScope() { detail::runningTaskCount.fetch_sub(1); }
    RunningTaskScope(const RunningTaskScope&) = delete;
    RunningTaskScope& operator=(const RunningTaskScope&) = delete;
};

// Held by whoever starts several tasks together, around the starts: the first task's worker may
// open its codecs before the others are started, and must already share the cores with them.
class StartingTasksScope {
public:
    explicit StartingTasksScope(int taskCount) : count_(std::max(0, taskCount)) {
        detail::startingTaskCount.fetch_add(count_);
    }
    ~StartingTasksScope() { detail::startingTaskCount.fetch_sub(count_); }
    StartingTasksScope(const StartingTasksScope&) = delete;
    StartingTasksScope& operator=(const StartingTasksScope&) = delete;

private:
    int count_;
};

inline int RunningTaskCount() {
    return detail::runningTaskCount.load();
}

// The tasks that share the cores: those running, or more while a batch is being started (its
// tasks are counted as running one by one as they start).
inline int SharingTaskCount() {
    return std::max(RunningTaskCount(), detail::startingTaskCount.load());
}

// 0 (the library's automatic count) for one task, else max(1, cores / tasks); a caller outside
// any run counts as one task.
inline int CodecThreadCount() {
    const int tasks = SharingTaskCount();
    if (tasks <= 1) {
        return 0;
    }
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return std::max(1, cores / tasks);
}

// Call on a codec context before avcodec_open2.
inline void ApplyCodecThreadCount(AVCodecContext* context) {
    context->thread_count = CodecThreadCount();
}

} // namespace talvoro
