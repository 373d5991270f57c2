// What a transcoder task tells the engine component while it runs and when it ends, and the
// priorities its worker thread can run at.
#pragma once

#include <cstdint>
#include <string>

namespace talvoro {

// Priority of a task's worker thread. On Linux: tpIdle runs under SCHED_IDLE, tpLowest and tpLower
// get a higher nice value; the rest run at normal priority, since raising a thread's priority
// needs privileges a desktop program does not have.
enum TThreadPriority : int {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical,
};

// One progress report of a task. Times are microseconds, sizes bytes.
struct TProgressInfo {
    int32_t TaskIndex = 0;       // the component sets the task's list position
    int32_t FileIndex = -1;      // input being read; -1 in the final report
    int32_t FrameNumber = -1;    // video frames written; -1 without a video output
    int32_t FPS = -1;            // -1 without a video output
    float Quality = -1.0f;       // quantiser of the last video frame; -1 without video output
    float BitRate = 0.0f;        // kbit/s
    int64_t CurrentSize = 0;     // bytes written to the first output
    int64_t CurrentDuration = 0; // output time reached
    int64_t TotalDuration = -1;  // -1 when none is known
};
using PProgressInfo = TProgressInfo*;

// How a task ended (or, with TaskIndex -1 from the component, the end of all tasks).
//
//   ending                                     Finished  Exception  ExceptionMsg
//   all converted, or a limit reached           true      false      empty
//   stopped by the user                         false     false      empty
//   error during the run                        false     true       the message
//   start refused (no input or no output)       false     true       the message
//   never started, ended by a stop              false     false      empty
//   error while closing after a complete run    true      true       the message
struct TTerminateInfo {
    int32_t TaskIndex = 0; // the component sets the task's list position
    bool Finished = false;
    bool Exception = false;
    std::string ExceptionMsg;
};

} // namespace talvoro
