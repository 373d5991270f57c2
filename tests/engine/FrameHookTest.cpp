// Frame hooks: the client's OnCustomHook (drawing, Update, StopHook, exceptions), hook modules
// loaded with "vhook" (the example module, broken modules, command-line splitting), and the
// refusal of hooks on a copied video stream. Conversions go to FFV1, which is lossless, so a
// decoded output shows exactly what the hooks did to each picture.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConvertEngine.h"
#include "EngineErrors.h"
#include "FrameHook.h"
#include "HookTestMedia.h"
#include "LogCapture.h"
#include "MainThread.h"

namespace talvoro {
namespace {

using testing::HookSource;
using testing::kHookSourceFrames;
using testing::LumaFrame;
using testing::ReadLumaFrames;
using testing::ScopedLogCapture;
using testing::ScopedTempDir;
namespace fs = std::filesystem;

// The box the drawing handlers paint white, in pixels of the 176x144 source.
constexpr int kBoxLeft = 32;
// The box covers columns 32 to 63 and rows 16 to 47, since each range is half-open: it starts at
// the left or top value and stops one short of that value plus the width or height.
constexpr int kBoxTop = 16;
constexpr int kBoxWidth = 32;
constexpr int kBoxHeight = 32;

// Uses half-open bounds, so for example x = 63 is inside the box and x = 64 is outside.
bool IsInBox(int x, int y) {
    return x >= kBoxLeft && x < kBoxLeft + kBoxWidth && y >= kBoxTop && y < kBoxTop + kBoxHeight;
}

// Treats each row as packed 3-byte pixels, so the fill covers bytes 96 to 191 and sets all three
// channels of every box pixel to 255. The bitmap must be at least 64 pixels wide and 48 rows high.
void DrawWhiteBox(TBitmap& bitmap) {
    for (int y = kBoxTop; y < kBoxTop + kBoxHeight; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        std::fill(row + kBoxLeft * 3, row + (kBoxLeft + kBoxWidth) * 3, uint8_t{255});
    }
}

// A snapshot of what the engine handed to OnCustomHook, taken before the test's own hook runs, so
// anything the hook changes cannot alter what is recorded.
struct HookCall {
    int32_t taskIndex = 0;
    int32_t frameNumber = 0;
    int64_t ptsUs = 0;
    int width = 0;
    int height = 0;
    // True when TryLock could not take ownership, meaning another holder kept the bitmap locked
    // for the length of the call.
    bool wasBitmapLocked = false;
};

// `end` holds only task 0's terminate report. `frames` is the output decoded again after StartTask
// returns.
struct ConversionResult {
    TTerminateInfo end;
    std::vector<HookCall> calls;
    std::vector<LumaFrame> frames;
};

// Converts `source` (the hook source by default) to FFV1 on the calling thread, with `hook` as
// OnCustomHook (none: no custom hook) and `extOptions` as the output's options text.
ConversionResult Convert(const fs::path& output, const std::function<void(THookInfo&)>& hook,
                         const std::string& extOptions = "", const fs::path& source = {}) {
    ConversionResult result;
    TConvertEngine engine;
    // Uses EXPECT rather than ASSERT because this function returns a value. A failure is recorded
    // and the conversion is still attempted.
    EXPECT_TRUE(engine.LoadLibraries("")) << engine.LastErrMsg();
    const int task = engine.AddTask(source.empty() ? HookSource().string() : source.string());
    EXPECT_EQ(task, 0) << engine.LastErrMsg();
    TOutputOptions outputOptions;
    InitOutputOptions(outputOptions);
    outputOptions.VideoCodec = "ffv1";
    // Without a hook the flag stays off, so the engine runs the plain decode-and-encode path that
    // the reference conversion uses.
    outputOptions.CustomHook = hook != nullptr;
    outputOptions.ExtOptions = extOptions;
    // On refusal the result is left empty. Callers then fail their frame-count assertions instead
    // of reading missing output.
    if (!engine.SetOutputFile(task, output.string(), &outputOptions)) {
        ADD_FAILURE() << engine.LastErrMsg();
        return result;
    }
    if (hook) {
        // Captures `result` and `hook` by reference. This holds only because StartTask below
        // finishes the conversion before Convert returns.
        engine.OnCustomHook = [&](TCustomConvertEngine*, PHookInfo info) {
            // If TryLock does succeed, its temporary lock is released at the end of this
            // statement, so the probe leaves the bitmap as it found it.
            HookCall call{info->TaskIndex,
                          info->FrameNumber,
                          info->PTS,
                          info->Bitmap->Width(),
                          info->Bitmap->Height(),
                          !info->Bitmap->TryLock().owns_lock()};
            result.calls.push_back(call);
            // Any exception thrown by the test's hook escapes into the engine. The "draws and
            // throws" case relies on the engine logging it and carrying on.
            hook(*info);
        };
    }
    // Keeps only task 0's report, which is the only task Convert adds.
    engine.OnTerminate = [&](TCustomConvertEngine*, const TTerminateInfo& info) {
        if (info.TaskIndex == 0) {
            result.end = info;
        }
    };
    engine.StartTask(0);
    // Reads the file only after StartTask has returned, so the output is complete when it is
    // decoded.
    result.frames = ReadLumaFrames(output);
    return result;
}

class FrameHookTest : public ::testing::Test {
protected:
    // Installs the dispatcher before any engine exists. It then converts once without a hook, so
    // every test compares against the source exactly as FFV1 decodes it.
    static void SetUpTestSuite() {
        InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>());
        // The temporary folder is removed when this function ends, which is harmless because the
        // reference frames are already held in memory.
        ScopedTempDir dir;
        reference_ = new ConversionResult(Convert(dir / "reference.mkv", nullptr));
    }
    static void TearDownTestSuite() {
        delete reference_;
        reference_ = nullptr;
    }

    // Valid only after SetUpTestSuite has run and filled `reference_`.
    static const std::vector<LumaFrame>& Reference() { return reference_->frames; }

    // Each test gets its own folder. Cases within one test reuse and overwrite the same output
    // name.
    ScopedTempDir dir_;

private:
    static inline ConversionResult* reference_ = nullptr;
};

// Walks the dimensions of `a`, so `b` must be at least as large. Returns 0 when the predicate
// selects no pixel.
int LargestDifference(const LumaFrame& a, const LumaFrame& b,
                      const std::function<bool(int, int)>& isCompared) {
    int largest = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (isCompared(x, y)) {
                largest = std::max(largest, std::abs(a.At(x, y) - b.At(x, y)));
            }
        }
    }
    return largest;
}

// Averages the absolute difference over every pixel and assumes both frames hold the same number
// of pixels.
double MeanDifference(const LumaFrame& a, const LumaFrame& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        sum += std::abs(a.pixels[i] - b.pixels[i]);
    }
    return sum / static_cast<double>(a.pixels.size());
}

TEST_F(FrameHookTest, ReferenceConversionIsComplete) {
    ASSERT_EQ(Reference().size(), static_cast<size_t>(kHookSourceFrames));
    EXPECT_EQ(Reference().front().width, testing::kHookSourceWidth);
}

TEST_F(FrameHookTest, CustomHookSeesEveryPictureAndChangesWhatItIsAskedTo) {
    // Written back but not drawn on: the frames every boxed frame is compared with outside the
    // box, since the trip through packed BGR and back is not lossless in itself (saturated
    // edges of the test pattern clip), though close.
    const ConversionResult roundTrip = Convert(dir_ / "roundtrip.mkv", [](THookInfo&) {});
    ASSERT_EQ(roundTrip.frames.size(), Reference().size());
    for (size_t i = 0; i < Reference().size(); ++i) {
        // A mean difference below 4 per pixel accepts the small clipping caused by the BGR trip
        // while still catching a wrong or shifted picture.
        EXPECT_LT(MeanDifference(roundTrip.frames[i], Reference()[i]), 4.0) << "frame " << i + 1;
    }

    // `lastCalledFrame` is also the expected number of calls, because frame numbers start at 1.
    // `isBoxed` takes that 1-based number.
    struct Case {
        const char* label;
        std::function<void(THookInfo&)> hook;
        int lastCalledFrame;
        std::function<bool(int frameNumber)> isBoxed;
        const char* loggedError; // logged once per call; null: nothing
    };
    const Case cases[] = {
        {"draws a box on every picture", [](THookInfo& info) { DrawWhiteBox(*info.Bitmap); },
         kHookSourceFrames, [](int) { return true; }, nullptr},
        {"stops on frame 10",
         [](THookInfo& info) {
             DrawWhiteBox(*info.Bitmap);
             // The drawing made on frame 10 is still kept, as `isBoxed` shows with frame <= 10.
             // After this call the hook is not called again.
             info.StopHook = info.FrameNumber == 10;
         },
         10, [](int frame) { return frame <= 10; }, nullptr},
        {"draws but asks for no update",
         [](THookInfo& info) {
             DrawWhiteBox(*info.Bitmap);
             // With Update off nothing is written back. Every frame must then equal the reference
             // exactly, not just the round-trip frames.
             info.Update = false;
         },
         kHookSourceFrames, [](int) { return false; }, nullptr},
        {"draws and throws",
         [](THookInfo& info) {
             DrawWhiteBox(*info.Bitmap);
             // The hook is still called on all frames and the conversion still finishes. Each
             // throw is logged, and the picture stays as decoded.
             throw std::runtime_error("pen broke");
         },
         kHookSourceFrames, [](int) { return false; }, "Error occurs OnCustomHook: pen broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedLogCapture log(llError, testing::LibraryLines::Ignored);
        const ConversionResult run = Convert(dir_ / "hooked.mkv", c.hook);
        EXPECT_TRUE(run.end.Finished) << run.end.ExceptionMsg;

        // An ASSERT failure here returns from the whole test, which also skips the remaining
        // cases.
        ASSERT_EQ(run.calls.size(), static_cast<size_t>(c.lastCalledFrame));
        for (size_t i = 0; i < run.calls.size(); ++i) {
            const HookCall& call = run.calls[i];
            EXPECT_EQ(call.taskIndex, 0);
            EXPECT_EQ(call.frameNumber, static_cast<int32_t>(i + 1));
            // Timestamps are in microseconds and rise 40000 per frame, so frame 1 is at 0 and
            // frame 3 is at 80000.
            EXPECT_EQ(call.ptsUs, static_cast<int64_t>(i) * 40000);
            EXPECT_EQ(call.width, testing::kHookSourceWidth);
            EXPECT_EQ(call.height, testing::kHookSourceHeight);
            EXPECT_TRUE(call.wasBitmapLocked);
        }
        const std::vector<std::string> errors = log.LinesWith("OnCustomHook", llError);
        if (c.loggedError != nullptr) {
            // Expects one identical line per call: for the throwing case, one per frame.
            EXPECT_EQ(errors, std::vector<std::string>(run.calls.size(), c.loggedError));
        } else {
            // gtest evaluates the streamed `errors.front()` only when the check fails, which is
            // exactly when the vector is non-empty.
            EXPECT_TRUE(errors.empty()) << errors.front();
        }

        ASSERT_EQ(run.frames.size(), Reference().size());
        for (size_t i = 0; i < run.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            const LumaFrame& frame = run.frames[i];
            if (!c.isBoxed(static_cast<int>(i + 1))) {
                EXPECT_EQ(frame.pixels, Reference()[i].pixels) << "not as decoded";
                continue;
            }
            // Boxed frames are compared with the round-trip frames rather than the reference. Both
            // went through the same BGR trip, so outside the box they must match exactly.
            EXPECT_EQ(LargestDifference(frame, roundTrip.frames[i],
                                        [](int x, int y) { return !IsInBox(x, y); }),
                      0)
                << "changed outside the box";
            int darkest = 255;
            for (int y = kBoxTop; y < kBoxTop + kBoxHeight; ++y) {
                for (int x = kBoxLeft; x < kBoxLeft + kBoxWidth; ++x) {
                    darkest = std::min(darkest, frame.At(x, y));
                }
            }
            // The 230 floor leaves room for the conversion of a white BGR pixel to luma, while
            // still failing any pixel left undrawn.
            EXPECT_GE(darkest, 230) << "box not white";
        }
    }
}

TEST_F(FrameHookTest, CustomHookDrawsIntoARealFile) {
    const fs::path source = testing::SharedMedia("Issue_515_java.mp4");
    TALVORO_REQUIRE_SHARED_MEDIA(source);
    // A phone recording, 1280x720, drawn on at its own size and then scaled to a quarter.
    const ConversionResult run = Convert(
        dir_ / "phone.mkv",
        [](THookInfo& info) {
            TBitmap& bitmap = *info.Bitmap;
            // The hook fills rows 180 to 359 and columns 320 to 639 of the 1280x720 frame. After
            // the 4x scale-down that becomes x 80 to 159 and y 45 to 89 at 320x180.
            for (int y = 180; y < 360; ++y) {
                uint8_t* row = bitmap.ScanLine(y);
                std::fill(row + 320 * 3, row + 640 * 3, uint8_t{255});
            }
        },
        "s=320x180", source);
    EXPECT_TRUE(run.end.Finished) << run.end.ExceptionMsg;
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.front().width, 1280);
    EXPECT_EQ(run.calls.front().height, 720);
    // A real recording has no fixed frame step, so the check only requires timestamps to rise
    // strictly.
    for (size_t i = 1; i < run.calls.size(); ++i) {
        EXPECT_GT(run.calls[i].ptsUs, run.calls[i - 1].ptsUs) << "call " << i;
    }
    ASSERT_FALSE(run.frames.empty());
    for (const LumaFrame& frame : run.frames) {
        ASSERT_EQ(frame.width, 320);
        int darkest = 255;
        // The box's inside, away from the edges that scaling blurs.
        for (int y = 47; y < 88; ++y) {
            for (int x = 82; x < 158; ++x) {
                darkest = std::min(darkest, frame.At(x, y));
            }
        }
        EXPECT_GE(darkest, 225);
    }
}

// --- Hook modules -------------------------------------------------------------------------

constexpr int kBandTop = 8;
// The module is expected to invert luma rows 8 to 23.
constexpr int kBandRows = 16;

TEST_F(FrameHookTest, ExampleModuleInvertsItsBand) {
    const fs::path plainFolder = dir_ / "plain";
    const fs::path blankFolder = dir_ / "my hooks";
    fs::create_directories(plainFolder);
    fs::create_directories(blankFolder);
    // The module is copied under two names, one of them in a path with a blank, so that both ways
    // of splitting a command line are exercised.
    fs::copy_file(TALVORO_INVERT_BAND_HOOK, plainFolder / "invert_band.so");
    fs::copy_file(TALVORO_INVERT_BAND_HOOK, blankFolder / "invert band.so");
    const std::string band = std::to_string(kBandTop) + " " + std::to_string(kBandRows);

    struct Case {
        const char* label;
        std::string commandLine;
    };
    // A path with a blank can only be passed with bars. The blanks around each bar are trimmed
    // away, as HookCommandLineTest shows.
    const Case cases[] = {
        {"blanks between the words", (plainFolder / "invert_band.so").string() + " " + band},
        {"blanks in the path, | between the words", (blankFolder / "invert band.so").string() +
                                                        "|" + std::to_string(kBandTop) + " | " +
                                                        std::to_string(kBandRows)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ConversionResult run =
            Convert(dir_ / "module.mkv", nullptr, "vhook=" + c.commandLine);
        EXPECT_TRUE(run.end.Finished) << run.end.ExceptionMsg;
        ASSERT_EQ(run.frames.size(), Reference().size());
        for (size_t i = 0; i < run.frames.size(); ++i) {
            const LumaFrame& frame = run.frames[i];
            const LumaFrame& decoded = Reference()[i];
            int wrongPixels = 0;
            for (int y = 0; y < frame.height; ++y) {
                const bool isInBand = y >= kBandTop && y < kBandTop + kBandRows;
                for (int x = 0; x < frame.width; ++x) {
                    // Expects an exact match: inverted luma inside the band, unchanged luma
                    // elsewhere, with no tolerance at all.
                    const int expected = isInBand ? 255 - decoded.At(x, y) : decoded.At(x, y);
                    // Counts the mismatches so that a bad frame gives one failure line rather than
                    // one per pixel.
                    wrongPixels += frame.At(x, y) != expected ? 1 : 0;
                }
            }
            EXPECT_EQ(wrongPixels, 0) << "frame " << i + 1;
        }
    }
}

TEST_F(FrameHookTest, StoppingTheCustomHookAlsoSwitchesModulesOff) {
    // The custom hook goes first and the module waits; once the hook stops, neither runs.
    const ConversionResult run = Convert(
        dir_ / "both.mkv",
        [](THookInfo& info) {
            info.Update = false;
            info.StopHook = info.FrameNumber == 5;
        },
        std::string("vhook=") + TALVORO_INVERT_BAND_HOOK + "|0|16");
    EXPECT_TRUE(run.end.Finished) << run.end.ExceptionMsg;
    // Five calls are expected: the call on frame 5 that sets StopHook is the last one.
    EXPECT_EQ(run.calls.size(), 5u);
    ASSERT_EQ(run.frames.size(), Reference().size());
    for (size_t i = 0; i < run.frames.size(); ++i) {
        // Every frame equals the reference, so the module's inversion of rows 0 to 15 must appear
        // on none of them.
        EXPECT_EQ(run.frames[i].pixels, Reference()[i].pixels) << "frame " << i + 1;
    }
}

TEST_F(FrameHookTest, ModulesThatCannotBeUsedAreRefusedWithTheirReason) {
    const std::string example = TALVORO_INVERT_BAND_HOOK;
    std::string sixtyThreeWords = example;
    // Builds the path plus kMaxHookWords - 1 arguments, which reaches the word limit exactly. The
    // 64-word case adds one more word to go past it.
    for (int word = 1; word < kMaxHookWords; ++word) {
        sixtyThreeWords += "|1";
    }
    struct Case {
        const char* label;
        std::string commandLine;
        // An empty string means the case only requires the refusal, with no particular log line.
        std::string loggedError; // empty: nothing required
    };
    const Case cases[] = {
        {"module without Process", TALVORO_NO_PROCESS_HOOK,
         std::string("Failed to find Process entrypoint in ") + TALVORO_NO_PROCESS_HOOK},
        {"Configure refuses", example + " x", "Failed to Configure " + example},
        {"arguments for a module without Configure", std::string(TALVORO_PROCESS_ONLY_HOOK) + "|1",
         std::string("Failed to find Configure entrypoint in ") + TALVORO_PROCESS_ONLY_HOOK},
        {"missing module", "/no such folder/hook.so|1",
         "/no such folder/hook.so: cannot open shared object file"},
        {"no words", " | ", ""},
        // 63 words reach Configure, which takes at most two arguments.
        {"63 words", sixtyThreeWords, "Failed to Configure " + example},
        {"64 words", sixtyThreeWords + "|1",
         "Too many words in the hook command line (64; at most 63)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedLogCapture log(llError, testing::LibraryLines::Ignored);
        // Calls parse_option directly on a transcoder, with no engine involved.
        TTranscoder task;
        try {
            task.parse_option("vhook", c.commandLine);
            ADD_FAILURE() << "accepted";
        } catch (const TranscodeException& error) {
            // The exception text repeats the command line exactly as it was given, bars included.
            EXPECT_EQ(std::string(error.what()),
                      "Failed to add video hook function: " + c.commandLine);
        }
        if (!c.loggedError.empty()) {
            EXPECT_TRUE(log.HasLineWith(c.loggedError)) << "no line with: " << c.loggedError;
        }
        // After a refusal no hook command line may remain pending.
        EXPECT_TRUE(task.pending().hookCommandLines.empty());
    }

    // A module that made its context before refusing gets it released, or it would leak.
    {
        ScopedLogCapture log(llError, testing::LibraryLines::Ignored);
        TTranscoder task;
        EXPECT_THROW(task.parse_option("vhook", TALVORO_CONFIGURE_FAILS_HOOK), TranscodeException);
        // RTLD_NOLOAD returns a handle only if the module is still loaded. The matching dlclose
        // below drops the extra reference this call takes.
        void* module = ::dlopen(TALVORO_CONFIGURE_FAILS_HOOK, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        const auto* made = static_cast<const int*>(::dlsym(module, "ContextsMade"));
        const auto* released = static_cast<const int*>(::dlsym(module, "ContextsReleased"));
        ASSERT_TRUE(made != nullptr && released != nullptr);
        // Exactly one context was made and exactly one released, so the refused module's context
        // was not leaked.
        EXPECT_EQ(*made, 1);
        EXPECT_EQ(*released, 1);
        ::dlclose(module);
    }

    // Without arguments, a module needs no Configure.
    TTranscoder withoutArguments;
    // The string literals join into "path|". With a bar present, the split yields the module
    // alone, so no Configure entry point is looked up.
    EXPECT_NO_THROW(withoutArguments.parse_option("vhook", TALVORO_PROCESS_ONLY_HOOK "|"));

    // Through the component, the option's failure is the output's failure.
    TConvertEngine engine;
    ASSERT_TRUE(engine.LoadLibraries("")) << engine.LastErrMsg();
    ASSERT_EQ(engine.AddTask(HookSource().string()), 0) << engine.LastErrMsg();
    TOutputOptions outputOptions;
    InitOutputOptions(outputOptions);
    outputOptions.ExtOptions = std::string("vhook=") + TALVORO_NO_PROCESS_HOOK;
    // The engine reports the option's failure as a refused output, with the same text the
    // exception carried.
    EXPECT_FALSE(engine.SetOutputFile(0, (dir_ / "never.mkv").string(), &outputOptions));
    EXPECT_EQ(engine.LastErrMsg(),
              std::string("Failed to add video hook function: ") + TALVORO_NO_PROCESS_HOOK);
}

TEST(HookCommandLineTest, SplitsAtBarsWhenThereAreAnyElseAtBlanks) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Without a bar, splitting happens at any run of whitespace, tabs included. With a bar, blanks
    // inside a word are kept, blanks around it are trimmed, and empty words are dropped.
    const Case cases[] = {
        {"hook.so -x 1", {"hook.so", "-x", "1"}},
        {"  hook.so   two\tthree ", {"hook.so", "two", "three"}},
        {"/my hooks/a b.so|-x|1 2", {"/my hooks/a b.so", "-x", "1 2"}},
        {"/my hooks/a.so | 8 || 16 |", {"/my hooks/a.so", "8", "16"}},
        {"", {}},
        {" | ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitHookCommandLine(c.text), c.words) << '"' << c.text << '"';
    }
}

// --- A copied video stream ------------------------------------------------------------------

TEST_F(FrameHookTest, CopiedVideoRefusesHooksAndPreview) {
    struct Case {
        const char* label;
        bool customHook;
        bool preview;
        bool previewBitmap;
        const char* message;
    };
    // The preview window and preview pictures both count as PostHooks and give the same message.
    const Case cases[] = {
        {"custom hook", true, false, false,
         "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {"preview window", false, true, false,
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {"preview pictures", false, false, true,
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TConvertEngine engine;
        ASSERT_TRUE(engine.LoadLibraries("")) << engine.LastErrMsg();
        // The preview settings are made before the task is added.
        engine.SetPreview(c.preview);
        engine.SetPreviewBitmap(c.previewBitmap);
        ASSERT_EQ(engine.AddTask(HookSource().string()), 0) << engine.LastErrMsg();
        TOutputOptions outputOptions;
        InitOutputOptions(outputOptions);
        outputOptions.VideoCodec = "copy";
        outputOptions.CustomHook = c.customHook;
        // SetOutputFile still accepts a copied stream here. The refusal comes only once StartTask
        // runs, and it is reported through OnTerminate.
        ASSERT_TRUE(engine.SetOutputFile(0, (dir_ / "copy.avi").string(), &outputOptions))
            << engine.LastErrMsg();
        // A handler is set in every case, so any failure comes from the copy check and not from a
        // missing handler.
        engine.OnCustomHook = [](TCustomConvertEngine*, PHookInfo) {};
        TTerminateInfo end;
        engine.OnTerminate = [&](TCustomConvertEngine*, const TTerminateInfo& info) {
            if (info.TaskIndex == 0) {
                end = info;
            }
        };
        engine.StartTask(0);
        // The task ends with an exception report whose message names the setting that conflicts
        // with copying.
        EXPECT_TRUE(end.Exception);
        EXPECT_EQ(end.ExceptionMsg, c.message);
    }
}

} // namespace
} // namespace talvoro
