// Keeps the calling thread's scheduling policy across a library call that may change it.
//
// SVT-AV1, opened by root, makes the thread that opens it real-time (SCHED_FIFO): a conversion
// worker would then override the task's chosen priority and could starve the desktop.
#pragma once

#include <pthread.h>
#include <sched.h>

namespace talvoro {

class SchedulingKeeper {
public:
    SchedulingKeeper() { isKnown_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0; }
    ~SchedulingKeeper() {
        int policy = 0;
        sched_param param{};
        if (isKnown_ && pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
            (policy != policy_ || param.sched_priority != param_.sched_priority)) {
            pthread_setschedparam(pthread_self(), policy_, &param_);
        }
    }
    SchedulingKeeper(const SchedulingKeeper&) = delete;
    SchedulingKeeper& operator=(const SchedulingKeeper&) = delete;

private:
    bool isKnown_ = false;
    int policy_ = SCHED_OTHER;
    sched_param param_{};
};

} // namespace talvoro
