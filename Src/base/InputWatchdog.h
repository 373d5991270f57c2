// Bounds how long a local input file may go without giving data. A demuxer stuck on a damaged
// file (spinning over it, or asking again and again for data that never comes) is interrupted
// through the format library's interrupt callback, and the caller fails with StallMessage.
//
// The bound covers one open with its stream analysis, one seek and one packet read; a file that
// only answers "try again" counts from its first such answer. Network and pipe inputs are left
// to their protocols' own time-outs: a live stream may rightly wait for its sender.
//
// Threads: armed and disarmed by the thread that reads the input; the callback runs on that
// thread inside the library, so the atomics only keep a concurrent reader of HasFired honest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

namespace talvoro {

// 30 s: far beyond what a healthy local file needs for any single read, open or analysis, even
// on a loaded machine under a sanitizer, and short enough that nobody waits on a dead batch.
inline constexpr int64_t kInputStallLimitUs = 30'000'000;

class InputWatchdog {
public:
    explicit InputWatchdog(int64_t limitUs = kInputStallLimitUs) : limitUs_(limitUs) {}
    InputWatchdog(const InputWatchdog&) = delete;
    InputWatchdog& operator=(const InputWatchdog&) = delete;

    // A read, seek or open starts now and may take up to the limit.
    void Arm() { deadlineUs_.store(NowUs() + limitUs_); }
    // Nothing in progress: the callback never interrupts.
    void Disarm() { deadlineUs_.store(kNever); }
    // True once the callback has interrupted the library.
    bool HasFired() const { return fired_.load(); }
    int64_t LimitUs() const { return limitUs_; }
    bool IsPastLimit(int64_t sinceUs) const { return NowUs() - sinceUs > limitUs_; }

    // For AVFormatContext::interrupt_callback; the watchdog must outlive the context.
    AVIOInterruptCB Callback() { return AVIOInterruptCB{&InputWatchdog::Check, this}; }

    static int64_t NowUs() {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    static int Check(void* opaque) {
        auto* self = static_cast<InputWatchdog*>(opaque);
        if (NowUs() <= self->deadlineUs_.load()) {
            return 0;
        }
        self->fired_.store(true);
        return 1;
    }

    int64_t limitUs_;
    std::atomic<int64_t> deadlineUs_{kNever};
    std::atomic<bool> fired_{false};
};

// "<file>: no data for 30 s, the file is damaged or stalled".
inline std::string StallMessage(const std::string& fileName, int64_t limitUs) {
    const int64_t seconds = limitUs / 1'000'000;
    const std::string amount =
        seconds > 0 ? std::to_string(seconds) + " s" : std::to_string(limitUs / 1000) + " ms";
    return fileName + ": no data for " + amount + ", the file is damaged or stalled";
}

} // namespace talvoro
