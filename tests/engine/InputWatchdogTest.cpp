// The bound on inputs that give no data: the watchdog itself, which inputs get one, and the
// refusal that names the file.
#include "InputWatchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LibraryBinder.h"
#include "MediaFixtures.h"
#include "TranscoderTask.h"
#include "UnicodeProtocol.h"

namespace talvoro {
namespace {

using testing::Fixture;

// Invokes the interrupt callback the way the I/O layer would, passing its own opaque pointer; a
// nonzero return asks the blocking read to stop.
int CallOnce(InputWatchdog& watchdog) {
    const AVIOInterruptCB callback = watchdog.Callback();
    return callback.callback(callback.opaque);
}

TEST(InputWatchdogTest, InterruptsOnlyAnArmedReadPastItsLimit) {
    InputWatchdog expired(0);
    EXPECT_EQ(CallOnce(expired), 0) << "disarmed";
    expired.Arm();
    // Spins until the clock has moved on, so more than zero microseconds have passed since Arm and
    // a limit of 0 is exceeded.
    while (InputWatchdog::NowUs() == InputWatchdog::NowUs()) {
    }
    EXPECT_EQ(CallOnce(expired), 1);
    EXPECT_TRUE(expired.HasFired());

    InputWatchdog patient(kInputStallLimitUs);
    patient.Arm();
    EXPECT_EQ(CallOnce(patient), 0);
    patient.Disarm();
    EXPECT_EQ(CallOnce(patient), 0);
    EXPECT_FALSE(patient.HasFired());
    EXPECT_FALSE(patient.IsPastLimit(InputWatchdog::NowUs()));
    // IsPastLimit takes a start time: a start one microsecond more than the limit ago is past it,
    // while now is not.
    EXPECT_TRUE(patient.IsPastLimit(InputWatchdog::NowUs() - kInputStallLimitUs - 1));
}

TEST(InputWatchdogTest, MessageNamesTheFileAndTheBound) {
    // The bound is shown in whole units: 30 s for kInputStallLimitUs and 250 ms for 250'000 µs.
    EXPECT_EQ(StallMessage("/v/a.mp4", kInputStallLimitUs),
              "/v/a.mp4: no data for 30 s, the file is damaged or stalled");
    EXPECT_EQ(StallMessage("b.avi", 250'000),
              "b.avi: no data for 250 ms, the file is damaged or stalled");
}

TEST(InputWatchdogTest, OnlyLocalFilesAreWatched) {
    struct Case {
        const char* name;
        bool isLocal;
    };
    // Plain paths, file: and unicode: names and a colon inside a path all count as local; network
    // protocols and pipe: do not.
    for (const Case& c : {Case{"/videos/clip.mp4", true}, Case{"clip.mp4", true},
                          Case{"file:/videos/clip.mp4", true},
                          Case{"unicode:utf8:/videos/片.mp4", true}, Case{"/odd:name.mp4", true},
                          Case{"rtp://127.0.0.1:5000", false}, Case{"udp://@:1234", false},
                          Case{"pipe:0", false}, Case{"http://localhost/a.mp4", false}}) {
        EXPECT_EQ(IsLocalFileName(c.name), c.isLocal) << c.name;
    }
}

TEST(InputWatchdogTest, InputWithoutDataWithinTheBoundIsRefusedByName) {
    ASSERT_TRUE(LibraryBinder().LoadLibrarySet(EngineLibrarySet)) << LibraryBinder().LastErrMsg();
    const std::string source = Fixture("pcm_s16le.wav").string();
    TTranscoder task;
    // A bound no read can keep: the first read of the open is interrupted.
    task.set_input_stall_limit(0);
    EXPECT_FALSE(task.add_input_file(source));
    EXPECT_EQ(task.last_error(), StallMessage(source, 0));
    // A refused input is not counted.
    EXPECT_EQ(task.input_file_count(), 0U);

    // With the normal bound the same file opens, so the refusal above came from the bound alone.
    task.set_input_stall_limit(kInputStallLimitUs);
    EXPECT_TRUE(task.add_input_file(source)) << task.last_error();
}

} // namespace
} // namespace talvoro
