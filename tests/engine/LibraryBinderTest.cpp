/*
 * Exercises the library binder, which loads named sets of media libraries through a per-kind table
 * of check, setup and hook-up functions, and the process-wide codec lock. The first tests use the
 * linked table; there every library is already mapped into the process, so a load only runs the
 * table's functions and marks the kinds ready. The recording fixture swaps in a table whose
 * functions append to gSteps and fail on request through gFails, so a test can compare the exact
 * order of steps. The lock tests run threads against the lock: it is recursive for its holder and
 * shuts out everyone else.
 */
#include "LibraryBinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>

#include "EngineErrors.h"
#include "PlayerLibraries.h"

namespace talvoro {
namespace {

// All eight kinds in enum order; their positions 0 to 7 are the numbers in the recorded step
// strings below.
constexpr TLibraryKind kAllKinds[] = {libAVCodec, libAVDevice, libAVFilter, libAVFormat,
                                      libAVUtil,  libSwScale,  libMSVCRT,   libSDL};

TEST(LibraryBinderTest, LinkedLibrariesBecomeReadyBySet) {
    RegisterPlayerLibraries();
    TLibraryBinder binder;
    for (const TLibraryKind kind : kAllKinds) {
        // A new binder reports nothing loaded, even though every library is already linked into
        // the process.
        EXPECT_FALSE(binder.IsLoaded(kind));
    }
    ASSERT_TRUE(binder.LoadLibrarySet(EngineLibrarySet)) << binder.LastErrMsg();
    EXPECT_TRUE(binder.AllLoaded(EngineLibrarySet));
    // The engine set leaves out the device library and SDL, so the player set is not complete yet.
    EXPECT_FALSE(binder.AllLoaded(PlayerLibrarySet));
    EXPECT_FALSE(binder.IsLoaded(libAVDevice));

    // The folder of the components' pattern does not matter for linked libraries.
    binder.SetLibraryPath("/opt/talvoro/LibAV");
    ASSERT_TRUE(binder.LoadLibrarySet(PlayerLibrarySet)) << binder.LastErrMsg();
    EXPECT_TRUE(binder.AllLoaded(PlayerLibrarySet));
    // Loading a set that is already loaded succeeds again and leaves the error message empty.
    EXPECT_TRUE(binder.LoadLibrarySet(PlayerLibrarySet));
    EXPECT_TRUE(binder.LastErrMsg().empty());
    EXPECT_EQ(binder.LibraryPath(), "/opt/talvoro/LibAV");

    ASSERT_TRUE(binder.LoadLibraryItem(libAVDevice)) << binder.LastErrMsg();
    EXPECT_TRUE(binder.IsLoaded(libAVDevice));

    // Unloading a set releases only its own kinds. SDL, loaded through the player set, and the
    // device library, loaded on its own, stay bound.
    binder.UnloadLibrarySet(EngineLibrarySet);
    EXPECT_FALSE(binder.AllLoaded(EngineLibrarySet));
    EXPECT_FALSE(binder.IsLoaded(libAVCodec));
    EXPECT_TRUE(binder.IsLoaded(libSDL));
    EXPECT_TRUE(binder.IsLoaded(libAVDevice));
    binder.UnloadLibrary(libSDL);
    EXPECT_FALSE(binder.IsLoaded(libSDL));

    // The process's binder is one object.
    EXPECT_EQ(&LibraryBinder(), &LibraryBinder());
    EXPECT_TRUE(LibraryBinder().LoadLibrarySet(PlayerLibrarySet)) << LibraryBinder().LastErrMsg();
}

TEST(LibraryBinderTest, LibrarySets) {
    // The player set is the engine set plus SDL; the device library belongs to neither.
    const std::pair<TLibraryKind, bool> engineMembers[] = {
        {libAVCodec, true}, {libAVDevice, false}, {libAVFilter, true}, {libAVFormat, true},
        {libAVUtil, true},  {libSwScale, true},   {libMSVCRT, true},   {libSDL, false},
    };
    for (const auto& [kind, isMember] : engineMembers) {
        SCOPED_TRACE(static_cast<int>(kind));
        EXPECT_EQ(EngineLibrarySet.Contains(kind), isMember);
        EXPECT_EQ(PlayerLibrarySet.Contains(kind), isMember || kind == libSDL);
    }
    EXPECT_TRUE(TLibraryKinds{}.IsEmpty());
}

// The derived names are the modules this process has really mapped.
TEST(LibraryBinderTest, FileNamesAreTheLinkedModules) {
    TLibraryBinder binder;
    for (const TLibraryKind kind : kAllKinds) {
        const std::string fileName = binder.LibraryFileName(kind);
        SCOPED_TRACE(fileName);
        // With RTLD_NOLOAD, dlopen returns a handle only for a module that is already mapped, and
        // it loads nothing. dlclose drops the reference that call added.
        void* module = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        EXPECT_NE(module, nullptr) << dlerror();
        if (module != nullptr) {
            dlclose(module);
        }
    }
    binder.SetLibraryFileName(libAVCodec, "libavcodec-custom.so");
    EXPECT_EQ(binder.LibraryFileName(libAVCodec), "libavcodec-custom.so");
}

TEST(LibraryBinderTest, EmptySetsAndBadTablesAreAssertions) {
    TLibraryBinder binder;
    EXPECT_THROW(binder.LoadLibrarySet(TLibraryKinds{}), AssertionFailure);
    EXPECT_THROW(binder.AllLoaded(TLibraryKinds{}), AssertionFailure);
    EXPECT_THROW(binder.UnloadLibrarySet(TLibraryKinds{}), AssertionFailure);

    std::array<TLibraryItem, kLibraryKindCount> swapped{};
    std::copy(LinkedLibraryTable().begin(), LinkedLibraryTable().end(), swapped.begin());
    // Swapping the first two entries puts the table out of kind order, and the constructor rejects
    // that.
    std::swap(swapped[0], swapped[1]);
    const std::span<const TLibraryItem, kLibraryKindCount> outOfOrder(swapped);
    EXPECT_THROW(TLibraryBinder binder2(outOfOrder), AssertionFailure);
}

// A table that records its steps, and fails a library on request.
std::vector<std::string> gSteps;
// Shared by the recording functions; the fixture's constructor resets them before each test.
bool gFails[kLibraryKindCount] = {};

// One instance per kind gives each table entry its own function. On failure it fills reason, which
// the binder puts after "error: " in its message.
template <TLibraryKind Kind> bool RecordCheck(std::string& reason) {
    gSteps.push_back("check " + std::to_string(Kind));
    if (gFails[Kind]) {
        reason = "not found";
        return false;
    }
    return true;
}
template <TLibraryKind Kind> void RecordSetup() {
    gSteps.push_back("setup " + std::to_string(Kind));
}
template <TLibraryKind Kind> void RecordHookUp() {
    gSteps.push_back("hook " + std::to_string(Kind));
}
// Every item is named "test" with version 1. Unless a file name is set, the binder derives
// libtest.so.1 from these. Without a hook-up the entry holds null.
template <TLibraryKind Kind> constexpr TLibraryItem RecordingItem(bool hasHookUp) {
    return {Kind,
            "test",
            1,
            RecordCheck<Kind>,
            RecordSetup<Kind>,
            hasHookUp ? RecordHookUp<Kind> : nullptr};
}

// Hook-ups after the format and the utility library, as in the linked table.
constexpr TLibraryItem kRecordingTable[kLibraryKindCount] = {
    RecordingItem<libAVCodec>(false),  RecordingItem<libAVDevice>(false),
    RecordingItem<libAVFilter>(false), RecordingItem<libAVFormat>(true),
    RecordingItem<libAVUtil>(true),    RecordingItem<libSwScale>(false),
    RecordingItem<libMSVCRT>(false),   RecordingItem<libSDL>(false),
};

class RecordingBinderTest : public ::testing::Test {
protected:
    RecordingBinderTest() : binder(kRecordingTable) {
        gSteps.clear();
        std::fill(std::begin(gFails), std::end(gFails), false);
    }
    TLibraryBinder binder;
};

TEST_F(RecordingBinderTest, SetUpsRunInLibraryOrderOnceAndHookUpsEveryLoad) {
    ASSERT_TRUE(binder.LoadLibrarySet(EngineLibrarySet));
    // Each engine library is checked and then set up in kind order. Format (3) and util (4) are
    // hooked up right after their setup. Device (1) and SDL (7) are not in the set.
    const std::vector<std::string> firstLoad = {
        "check 0", "setup 0", "check 2", "setup 2", "check 3", "setup 3", "hook 3",
        "check 4", "setup 4", "hook 4",  "check 5", "setup 5", "check 6", "setup 6",
    };
    EXPECT_EQ(gSteps, firstLoad);

    gSteps.clear();
    ASSERT_TRUE(binder.LoadLibrarySet(EngineLibrarySet));
    // A second load repeats only the hook-ups; check and setup run once per library.
    EXPECT_EQ(gSteps, (std::vector<std::string>{"hook 3", "hook 4"}));

    gSteps.clear();
    ASSERT_TRUE(binder.LoadLibrarySet(PlayerLibrarySet));
    // The player load hooks up the bound libraries again and then checks and sets up SDL, the one
    // kind it adds.
    EXPECT_EQ(gSteps, (std::vector<std::string>{"hook 3", "hook 4", "check 7", "setup 7"}));
}

TEST_F(RecordingBinderTest, FailedLibraryReleasesWhatTheSetBoundBeforeIt) {
    gFails[libAVFilter] = true;
    binder.SetLibraryFileName(libAVFilter, "libavfilter.so.8");
    EXPECT_FALSE(binder.LoadLibrarySet(EngineLibrarySet));
    EXPECT_EQ(binder.LastErrMsg(), "Load library libavfilter.so.8 error: not found");
    // The codec library was set up before the failing filter library, and it is released again.
    EXPECT_FALSE(binder.IsLoaded(libAVCodec));
    EXPECT_FALSE(binder.IsLoaded(libAVFilter));
    // Nothing after the failing library was tried.
    EXPECT_EQ(gSteps, (std::vector<std::string>{"check 0", "setup 0", "check 2"}));
    // Loading the single item runs into the same failure and gives the same message.
    EXPECT_FALSE(binder.LoadLibraryItem(libAVFilter));
    EXPECT_EQ(binder.LastErrMsg(), "Load library libavfilter.so.8 error: not found");

    gFails[libAVFilter] = false;
    EXPECT_TRUE(binder.LoadLibrarySet(EngineLibrarySet));
    EXPECT_TRUE(binder.AllLoaded(EngineLibrarySet));
}

TEST_F(RecordingBinderTest, FailedSetLeavesAnotherSetsLibrariesReady) {
    ASSERT_TRUE(binder.LoadLibrarySet(EngineLibrarySet));
    gFails[libSDL] = true;
    EXPECT_FALSE(binder.LoadLibrarySet(PlayerLibrarySet));
    // The message uses the derived file name libtest.so.1, since no name was set for SDL.
    EXPECT_EQ(binder.LastErrMsg(), "Load library libtest.so.1 error: not found");
    EXPECT_FALSE(binder.IsLoaded(libSDL));
    // Only what the failing set bound itself is released; the engine set loaded earlier stays
    // ready.
    EXPECT_TRUE(binder.AllLoaded(EngineLibrarySet));
}

TEST(CodecLockTest, HolderExcludesOtherThreadsButMayReenter) {
    // Starts true, so a false result can only come from the other thread's failed attempt.
    std::atomic<bool> otherGotLock{true};
    {
        CodecLockGuard held;
        // The matching UnlockCodec releases only this nested hold; the guard's hold stays.
        ASSERT_TRUE(TryLockCodec()); // recursive for its holder
        UnlockCodec();
        std::thread other([&] {
            otherGotLock = TryLockCodec();
            if (otherGotLock) {
                UnlockCodec();
            }
        });
        other.join();
        EXPECT_FALSE(otherGotLock.load());
    }
    // Once the guard's scope has ended, another thread can take the lock.
    std::thread after([&] {
        otherGotLock = TryLockCodec();
        if (otherGotLock) {
            UnlockCodec();
        }
    });
    after.join();
    EXPECT_TRUE(otherGotLock.load());
}

TEST(CodecLockTest, GuardedSectionsNeverOverlap) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Read, yield, write makes lost updates likely if two sections ever ran at once. With none,
    // the count is 4 × 2000 = 8000.
    long counter = 0; // guarded by the codec lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                CodecLockGuard guard;
                // A nonzero value before the increment means another thread is inside its section
                // too.
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                const long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

} // namespace
} // namespace talvoro
