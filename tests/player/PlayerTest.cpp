// The player component on SDL's offscreen video and dummy (or disk) audio drivers, over small
// generated fixtures: opening paused, snapshots against an independent decode, position reports,
// seeking, audio-only files, muting, open failures, stopping in awkward moments and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../engine/LogCapture.h"
#include "LibraryBinder.h"
#include "MainThread.h"
#include "MediaFixtures.h"
#include "MediaHelpers.h"
#include "MediaPlayer.h"
#include "PlayerLibraries.h"
#include "PlayerPipeline.h"
#include "PlayerWindowRule.h"
#include "ScreenSaver.h"
#include "TestEnvironment.h"

#include <X11/Xlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// SDL keeps a few small allocations of its renderers and event machinery past their
// destruction; they are SDL's, not the player's.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker calls this function at start-up; the `leak:libSDL2` pattern hides only
    // leaks whose allocation stack passes through the SDL library, so leaks in the player's own
    // code are still reported.
    return "leak:libSDL2\n";
}

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Headless drivers unless the environment chose others. Under the sanitizers the dummy video
// driver keeps the GL drivers out, whose unloaded modules the leak checker cannot name.
const bool kHeadlessDrivers = [] {
#if defined(__SANITIZE_ADDRESS__)
    // The third argument 0 makes `setenv` keep a value the environment already holds, so a driver
    // chosen outside the test wins over these defaults.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
#else
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
#endif
    // SoundTest swaps this for the disk driver around one player and then restores it.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The value itself is never read; the initializer exists so the drivers are set during static
    // initialization, before any test creates a player.
    return true;
}();

// Counts this process's threads by listing `/proc/self/task`, where each entry is one thread, so
// it works only on Linux. Tests compare the count before and after a player's life to see that
// every thread it started has been joined.
int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// Records what the player reports, delivered in the main thread (the test's thread).
class Recorder {
public:
    // Installs handlers for state changes, positions and the file-open report. Each handler
    // captures `this`, so the recorder must not be destroyed while the player can still deliver.
    // Every read and write takes the same mutex, so the test can query while reports arrive.
    explicit Recorder(TCustomPlayer& player) {
        player.SetOnState([this](TCustomPlayer*, TPlayState state) {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        });
        player.SetOnPosition([this](TCustomPlayer*, int64_t pts) {
            std::lock_guard lock(mutex_);
            positions_.push_back(pts);
        });
        // Only the duration and picture size are kept; the two trailing `int&` parameters are left
        // as the player passed them.
        player.SetOnFileOpen(
            [this](TCustomPlayer*, int64_t duration, int width, int height, int&, int&) {
                std::lock_guard lock(mutex_);
                duration_ = duration;
                frameWidth_ = width;
                frameHeight_ = height;
            });
    }

    // Answers whether the state was ever reported, not whether it is the current one; a linear
    // search is enough for the handful of states a test collects.
    bool HasState(TPlayState state) {
        std::lock_guard lock(mutex_);
        return std::find(states_.begin(), states_.end(), state) != states_.end();
    }
    // Returns a copy so callers can inspect it without holding the lock while further reports are
    // appended.
    std::vector<TPlayState> States() {
        std::lock_guard lock(mutex_);
        return states_;
    }
    std::vector<int64_t> Positions() {
        std::lock_guard lock(mutex_);
        return positions_;
    }
    // Clearing lets a test look only at what is reported after a later step, such as a seek or a
    // reopen.
    void ClearPositions() {
        std::lock_guard lock(mutex_);
        positions_.clear();
    }
    void ClearStates() {
        std::lock_guard lock(mutex_);
        states_.clear();
    }
    int64_t Duration() {
        std::lock_guard lock(mutex_);
        return duration_;
    }
    int FrameWidth() {
        std::lock_guard lock(mutex_);
        return frameWidth_;
    }

private:
    std::mutex mutex_;
    std::vector<TPlayState> states_;
    std::vector<int64_t> positions_;
    // The -2 defaults mean "no file-open report yet". They stay distinct from the -1 width that
    // AudioOnlyTest expects for a file without pictures.
    int64_t duration_ = -2;
    int frameWidth_ = -2;
    int frameHeight_ = -2;
};

// Serves main-thread calls until `done` holds or `timeout` passes.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = 15s) {
    // The predicate is checked before the deadline, so a condition that becomes true in the last
    // slice still counts. Each slice serves pending main-thread messages for up to 10 ms. Without
    // that, the recorder's handlers, which are delivered on this thread, would never run and the
    // predicates would never change.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        WaitForPendingMessages(10ms);
    }
    return true;
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration comes before loading the set, and an assertion failure in SetUp skips the
        // test body, printing the binder's last error.
        RegisterPlayerLibraries();
        ASSERT_TRUE(LibraryBinder().LoadLibrarySet(PlayerLibrarySet))
            << LibraryBinder().LastErrMsg();
    }
};

// The picture with presentation time `timeUs` (from the file start), decoded straight with the
// libraries and converted like the player's snapshots.
bool DecodePictureAt(const fs::path& file, int64_t timeUs, TBitmapConverter& converter) {
    // On failure `avformat_open_input` frees the context itself and clears `raw`, so ownership
    // passes to `InputFormatPtr` only after a successful open.
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    InputFormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return false;
    }
    // Picks the libraries' preferred video stream; a negative result, as for an audio-only file,
    // ends the search with false.
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return false;
    }
    AVStream* stream = input->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    // `pkt_timebase` lets the decoder fill `best_effort_timestamp` in the stream's units. One
    // decoding thread keeps the decode single-threaded.
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return false;
    }
    // `start_time` is in microseconds (`AV_TIME_BASE` units), the same unit as `timeUs`, so it is
    // subtracted after the stream time has been scaled to microseconds.
    const int64_t start = input->start_time != AV_NOPTS_VALUE ? input->start_time : 0;
    PacketPtr packet = MakePacket();
    FramePtr frame = MakeFrame();
    bool isDraining = false;
    // Each pass first takes every frame the decoder has ready, then feeds one more packet. At the
    // end of the input a null packet starts draining, which releases the frames held back. If none
    // of those matches, the next pass returns false.
    for (;;) {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const int64_t pts = frame->best_effort_timestamp;
            // Example: with time base 1/90000, pts 93003 gives 1033366.67 µs, which rounds to
            // 1033367. With a start of 33367 µs that is 1000000 µs.
            const int64_t us = std::llround(pts * av_q2d(stream->time_base) * 1000000.0) - start;
            // The match is exact, so `timeUs` must come from the player's own report. A time off
            // by one microsecond finds no picture.
            if (us == timeUs) {
                return PictureToBitmap(converter, frame.get());
            }
            av_frame_unref(frame.get());
        }
        if (isDraining) {
            return false;
        }
        if (av_read_frame(input.get(), packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            isDraining = true;
            continue;
        }
        // Packets of other streams are released without being decoded.
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
        }
        av_packet_unref(packet.get());
    }
}

// Mean absolute difference per byte over three bytes per pixel, in the range 0 to 255. Reading row
// by row through `ScanLine` skips any padding at the ends of rows. `b` must be at least as large
// as `a`, which callers assert first. Example: two 2×1 bitmaps that differ by 6 in one byte give 6
// / (2·1·3) = 1.0.
double MeanDifference(const TBitmap& a, const TBitmap& b) {
    double sum = 0.0;
    for (int row = 0; row < a.Height(); ++row) {
        const uint8_t* x = a.ScanLine(row);
        const uint8_t* y = b.ScanLine(row);
        for (int i = 0; i < a.Width() * 3; ++i) {
            sum += std::abs(int(x[i]) - int(y[i]));
        }
    }
    return sum / (double(a.Width()) * a.Height() * 3);
}

// --- Open paused: the first picture, psPause, and the snapshot equals a decode of it ----------

class OpenPausedTest : public PlayerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(OpenPausedTest, ShowsTheFirstPictureAndReportsPause) {
    const fs::path file = Fixture(GetParam());
    TMediaPlayer player;
    Recorder recorder(player);
    // The final true opens the file paused; the player still reports psPlay first and then
    // psPause, as the two checks below require.
    ASSERT_TRUE(player.Open(file.string(), 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psPause); }));
    EXPECT_EQ(player.State(), psPause);
    EXPECT_EQ(recorder.States().front(), psPlay);
    EXPECT_GT(recorder.FrameWidth(), 0);

    // The paused picture stays: a snapshot now and one a little later are the same picture.
    int64_t time = -2;
    // The pause can be reported before the first picture has been converted, so the test waits
    // separately for a snapshot with a time.
    ASSERT_TRUE(WaitUntil([&] {
        player.GetCurrentFrame(&time);
        return time >= 0;
    }));
    std::this_thread::sleep_for(200ms);
    TBitmap* shown = player.GetCurrentFrame(&time);
    ASSERT_GE(time, 0);
    // 200000 µs is 0.2 s from the start of the file.
    EXPECT_LT(time, 200000) << "a file opened paused shows one of its first pictures";
    EXPECT_EQ(shown->Width(), recorder.FrameWidth());

    TBitmapConverter reference;
    ASSERT_TRUE(DecodePictureAt(file, time, reference)) << "no picture at " << time << " us";
    ASSERT_EQ(reference.Bitmap->Width(), shown->Width());
    ASSERT_EQ(reference.Bitmap->Height(), shown->Height());
    // The reference is converted by the same converter type. An average under one level per byte
    // allows small differences while still telling apart pictures from different times.
    EXPECT_LT(MeanDifference(*reference.Bitmap, *shown), 1.0);

    // Pausing again posts nothing; stopping while paused ends with psStop.
    recorder.ClearStates();
    player.Pause();
    player.Stop(true);
    // No WaitUntil is used here, so the psStop report must already have been delivered when
    // `Stop(true)` returns.
    EXPECT_EQ(recorder.States(), std::vector<TPlayState>{psStop});
    EXPECT_FALSE(player.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OpenPausedTest,
    ::testing::Values("h264_aac.mp4", "mpeg4_mp3.avi", "video_only.mp4", "odd_190x142.mkv"),
    [](const auto& info) {
        // Test names allow only letters, digits and underscores, so "h264_aac.mp4" becomes
        // "h264_aac_mp4".
        std::string name = info.param;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// --- OnHook: what the handler draws is shown; a handler that throws leaves the picture ---------

class HookTest : public PlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HookTest, DrawnBitmapReplacesThePictureUnlessTheHandlerThrows) {
    const bool doesThrow = GetParam();
    // Collects error lines for the duration of the test so the throwing case can find the
    // handler's message.
    ScopedLogCapture log(llError, LibraryLines::Ignored);
    TMediaPlayer player;
    Recorder recorder(player);
    std::atomic<int> calls{0};
    std::atomic<int64_t> firstPts{-1};
    player.SetHook(true);
    player.SetOnHook([&](TCustomPlayer*, TBitmap* bitmap, int64_t pts) {
        // The post-increment makes only the first call record its time, which must be 0 for the
        // first picture of the file.
        if (calls++ == 0) {
            firstPts = pts;
        }
        // Filling every byte of the bitmap with 0xff paints it white. That is what lifts the mean
        // above 250 when the drawing is kept.
        std::memset(bitmap->Bits(), 0xff, bitmap->SizeInBytes());
        if (doesThrow) {
            throw std::runtime_error("drawing failed");
        }
    });
    ASSERT_TRUE(player.Open(Fixture("h264_aac.mp4").string(), 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psPause); }));
    int64_t time = -1;
    ASSERT_TRUE(WaitUntil([&] {
        player.GetCurrentFrame(&time);
        return time >= 0;
    }));
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(firstPts.load(), 0);
    const TBitmap* shown = player.GetCurrentFrame(&time);
    // Mean byte value of the shown picture. The thresholds of 250 and 200 rest on the fixture's
    // first picture being far from white.
    double sum = 0.0;
    for (int row = 0; row < shown->Height(); ++row) {
        for (int i = 0; i < shown->Width() * 3; ++i) {
            sum += shown->ScanLine(row)[i];
        }
    }
    const double mean = sum / (double(shown->Width()) * shown->Height() * 3);
    if (doesThrow) {
        EXPECT_LT(mean, 200.0) << "the decoded picture stays";
        // The player catches the exception and logs its message after this prefix, instead of
        // letting it escape the drawing thread.
        EXPECT_TRUE(log.HasLineWith("Error occurs OnHook: drawing failed"));
    } else {
        EXPECT_GT(mean, 250.0) << "the white the handler drew is shown";
    }
    player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, HookTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Throws" : "Draws"; });

TEST_F(PlayerTest, NothingOpenGivesAnEmptyFrameAndNoTime) {
    TMediaPlayer player;
    int64_t time = 0;
    // Without a file the player still returns a bitmap, not null, sized 0×0, and sets the time to
    // -1.
    TBitmap* bitmap = player.GetCurrentFrame(&time);
    EXPECT_EQ(time, -1);
    EXPECT_EQ(bitmap->Width(), 0);
    EXPECT_EQ(bitmap->Height(), 0);
    // Operations without a file do nothing.
    player.Pause();
    player.Resume();
    player.Seek(0, true, 1000000);
    player.Stop(true);
    // None of these calls may leave a state other than psStop.
    EXPECT_EQ(player.State(), psStop);
}

// --- Where the picture goes: AspectRatio and the bars ------------------------------------------

struct RectCase {
    // `expected` is relative to the area's origin. The test passes origin (10, 20) and adds it
    // back, so the offset is checked as well.
    const char* name;
    int areaWidth, areaHeight;
    float aspectRatio;
    int pictureWidth, pictureHeight;
    AVRational sampleAspect;
    SDL_Rect expected;
};

class PictureRectTest : public ::testing::TestWithParam<RectCase> {};

TEST_P(PictureRectTest, PlacesThePictureCentredWithBars) {
    const RectCase& c = GetParam();
    // A zero or negative `aspectRatio` with `sampleAspect` picks the ratio; a `{0, 1}` sample
    // aspect counts as square pixels, as the letterbox case shows.
    const SDL_Rect rect = PictureRect(10, 20, c.areaWidth, c.areaHeight, c.aspectRatio,
                                      c.pictureWidth, c.pictureHeight, c.sampleAspect);
    EXPECT_EQ(rect.x, c.expected.x + 10);
    EXPECT_EQ(rect.y, c.expected.y + 20);
    EXPECT_EQ(rect.w, c.expected.w);
    EXPECT_EQ(rect.h, c.expected.h);
}

// Worked sizes: in the pillarbox case the 360 height gives 480 width and x = (640 − 480) / 2 = 80.
// In the sample-aspect case 720·16/15 = 768 wide, and 768×576 is exactly 4:3 of 800×600. In the
// even-sizes case the height 201 gives width 268, and x = (333 − 268) / 2 = 32.5 lands on 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureRectTest,
    ::testing::Values(
        // 4:3 in a 16:9 area: bars left and right.
        RectCase{"OwnAspectPillarbox", 640, 360, 0.0f, 320, 240, {1, 1}, {80, 0, 480, 360}},
        // 16:9 in a 4:3 area: bars above and below.
        RectCase{"OwnAspectLetterbox", 640, 480, 0.0f, 1280, 720, {0, 1}, {0, 60, 640, 360}},
        // DVD PAL 16:15 pixels: 720x576 shows 4:3.
        RectCase{"SampleAspect", 800, 600, 0.0f, 720, 576, {16, 15}, {0, 0, 800, 600}},
        // A forced ratio wins over the picture's.
        RectCase{"Forced", 640, 480, 16.0f / 9.0f, 320, 240, {1, 1}, {0, 60, 640, 360}},
        // Below zero the picture fills the area whatever its shape.
        RectCase{"Fill", 500, 300, -1.0f, 320, 240, {1, 1}, {0, 0, 500, 300}},
        // An odd fit is rounded to even sizes and still centred.
        RectCase{"EvenSizes", 333, 201, 0.0f, 320, 240, {1, 1}, {32, 0, 268, 201}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Positions, end and seeking ----------------------------------------------------------------

TEST_F(PlayerTest, PositionsAreSpacedEndAtTheDurationAndASeekBackToZeroIsReported) {
    const fs::path file = Fixture("h264_aac.mp4");
    TMediaPlayer player;
    Recorder recorder(player);
    // The final false starts playback at once, so positions are reported from the start to the
    // end.
    ASSERT_TRUE(player.Open(file.string(), 0, false)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psEnd); }));
    // The picture clock runs on to the end after the last picture.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Positions().back() == recorder.Duration(); }, 2s));
    const std::vector<int64_t> positions = recorder.Positions();
    ASSERT_GE(positions.size(), 10u);
    // The end itself is always reported, however close the report before it was (also when a
    // late last picture set the clock back once it had reached the end, as under heavy load).
    for (size_t i = 1; i < positions.size(); ++i) {
        if (positions[i] == recorder.Duration()) {
            continue;
        }
        // `llabs` is used because a late picture may move the clock back. Consecutive reports must
        // still differ by more than 10000 µs (10 ms), showing that close reports are merged.
        EXPECT_GT(std::llabs(positions[i] - positions[i - 1]), 10000)
            << "reports " << i - 1 << " and " << i << " were not collapsed";
    }
    EXPECT_EQ(positions.back(), recorder.Duration());
    // Between pictures the position runs on with the wall clock; the next picture may set it
    // back a little (by its lateness), never by much.
    for (size_t i = 1; i < positions.size(); ++i) {
        // A report may fall below the one before by at most 200000 µs (0.2 s).
        EXPECT_GT(positions[i], positions[i - 1] - 200000) << "report " << i;
    }

    recorder.ClearPositions();
    recorder.ClearStates();
    // The last argument is a time in microseconds, here the start of the file.
    player.Seek(0, true, 0);
    ASSERT_TRUE(WaitUntil([&] {
        const auto after = recorder.Positions();
        // Positions were cleared before the seek, so the first report afterwards must lie in the
        // first 0.5 s.
        return !after.empty() && after.front() < 500000;
    })) << "the jump back to the start was not reported";
    // Playing on after the end: the end is reported again.
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psEnd); }));
    player.Stop(true);
}

TEST_F(PlayerTest, SeekBeyondTheDurationGoesToTheDuration) {
    const fs::path file = Fixture("mpeg4_mp3.avi");
    TMediaPlayer player;
    Recorder recorder(player);
    ASSERT_TRUE(player.Open(file.string(), 0, false)) << player.LastErrMsg();
    // 3600·1000000 µs is one hour. The `LL` suffix keeps the product in 64 bits, since 3.6·10⁹
    // does not fit in a 32-bit `int`.
    player.Seek(0, true, 3600LL * 1000000);
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psEnd); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return recorder.Positions().back() == recorder.Duration(); }, 2s))
        << "last position " << recorder.Positions().back();
    player.Stop(true);
}

class AudioOnlyTest : public PlayerTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(AudioOnlyTest, PositionsFollowTheAudioClockToTheEnd) {
    const fs::path file = Fixture(GetParam());
    TMediaPlayer player;
    Recorder recorder(player);
    ASSERT_TRUE(player.Open(file.string(), 0, false)) << player.LastErrMsg();
    // The open report gives -1 as the width of a file without pictures. It is checked right after
    // Open, so that report is delivered before Open returns.
    EXPECT_EQ(recorder.FrameWidth(), -1);
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psEnd); }));
    // The end is reported once the sound has played out, at the file's duration.
    const std::vector<int64_t> positions = recorder.Positions();
    ASSERT_GE(positions.size(), 10u);
    // Unlike the picture clock, the sound clock never moves back. The lambda that lists every
    // position runs only when the check fails.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << [&] {
        std::string reported;
        for (const int64_t position : positions) {
            reported += " " + std::to_string(position);
        }
        return reported;
    }();
    EXPECT_EQ(positions.back(), recorder.Duration());
    // Positions advance at the pace of the sound, not at once.
    EXPECT_LT(positions[positions.size() / 2], recorder.Duration() * 3 / 4);
    int64_t time = 0;
    EXPECT_EQ(player.GetCurrentFrame(&time)->Width(), 0);
    EXPECT_EQ(time, -1);
    // The end is reported once, not at every refresh.
    std::this_thread::sleep_for(200ms);
    WaitForPendingMessages(10ms);
    const auto states = recorder.States();
    EXPECT_EQ(std::count(states.begin(), states.end(), psEnd), 1);
    player.Stop(true);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioOnlyTest,
                         ::testing::Values("audio_only.m4a", "mono_22050.mp3"),
                         [](const auto& info) {
                             // The name is the part before the first dot, so "mono_22050.mp3"
                             // becomes "mono_22050".
                             return info.param.substr(0, info.param.find('.'));
                         });

// --- Sound output: Mute and AudioVolume (disk audio driver) ------------------------------------

struct SoundCase {
    // `volume` is the player's level, on which 128 is the full level in the cases below.
    // `isSilent` is the expected outcome.
    const char* name;
    bool isMuted;
    int volume;
    bool isSilent;
};

class SoundTest : public PlayerTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(SoundTest, OutputIsSilentOnlyWhenMutedOrAtVolumeZeroWhileTheClockGoesOn) {
    const SoundCase& sound = GetParam();
    ScopedTempDir folder;
    const fs::path output = folder / "sound.raw";
    // The previous driver is kept so the rest of the run goes back to it.
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = previous != nullptr ? previous : "";
    // Both variables must be set before the player opens its device. The disk driver writes
    // everything it plays to the named file instead of a sound card.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    {
        TMediaPlayer player;
        Recorder recorder(player);
        player.SetMute(sound.isMuted);
        player.SetAudioVolume(sound.volume);
        ASSERT_TRUE(player.Open(Fixture("pcm_s16le.wav").string(), 0, false))
            << player.LastErrMsg();
        ASSERT_TRUE(WaitUntil([&] {
            const auto positions = recorder.Positions();
            // 700000 µs shows that the position keeps advancing even when nothing is audible.
            return !positions.empty() && positions.back() > 700000;
        })) << "the clock must go on";
        player.Stop(true);
    }
    // An empty saved value falls back to the dummy driver that the start-up defaults choose.
    setenv("SDL_AUDIODRIVER", saved.empty() ? "dummy" : saved.c_str(), 1);
    std::ifstream in(output, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 44100u) << "the device must have played for a while";
    // The output counts as silent only when every byte the device wrote is zero.
    const bool isSilent = std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
    EXPECT_EQ(isSilent, sound.isSilent);
}

// Muting wins even at full volume; half volume must still reach the device.
INSTANTIATE_TEST_SUITE_P(Cases, SoundTest,
                         ::testing::Values(SoundCase{"Muted", true, 128, true},
                                           SoundCase{"VolumeZero", false, 0, true},
                                           SoundCase{"HalfVolume", false, 64, false},
                                           SoundCase{"Full", false, 128, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Open failures -----------------------------------------------------------------------------

TEST_F(PlayerTest, OpenFailuresGiveTheirTexts) {
    // Builds three files that cannot be played: subtitles with no picture or sound, a
    // deterministic byte pattern named like an MP4, and a path that does not exist.
    ScopedTempDir folder;
    const fs::path subtitles = folder / "only subtitles.srt";
    {
        std::ofstream out(subtitles);
        out << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n";
    }
    const fs::path garbage = folder / "garbage.mp4";
    {
        std::ofstream out(garbage, std::ios::binary);
        for (int i = 0; i < 4096; ++i) {
            out.put(static_cast<char>((i * 7919) & 0xff));
        }
    }
    const fs::path missing = folder / "missing.mp4";
    // The count is taken before any player exists, so every failed open must join whatever threads
    // it started.
    const int before = ThreadCount();

    struct Case {
        fs::path file;
        bool disableAudio;
        std::string expected;
    };
    // The audio-only file fails like the subtitles once its only stream is disabled. A missing
    // file gives the libraries' text for `ENOENT`, formatted by `ErrorText`.
    const Case cases[] = {
        {subtitles, false, subtitles.string() + ": could not open codecs, no stream to play."},
        {Fixture("audio_only.m4a"), true,
         Fixture("audio_only.m4a").string() + ": could not open codecs, no stream to play."},
        {missing, false, ErrorText(missing.string(), AVERROR(ENOENT))},
    };
    for (const Case& each : cases) {
        TMediaPlayer player;
        player.SetDisableAudio(each.disableAudio);
        EXPECT_FALSE(player.Open(each.file.string(), 0, false));
        EXPECT_EQ(player.LastErrMsg(), each.expected);
        EXPECT_FALSE(player.IsOpen());
    }
    TMediaPlayer player;
    // Which error the libraries give for the pattern is not fixed, so only a non-empty message is
    // required.
    EXPECT_FALSE(player.Open(garbage.string(), 0, false));
    EXPECT_FALSE(player.LastErrMsg().empty());
    EXPECT_EQ(ThreadCount(), before) << "a failed open leaves no thread behind";
}

// --- Stopping in awkward moments leaves no thread behind ----------------------------------------

TEST_F(PlayerTest, StopWhilePausedDuringASeekAndOpenOverAPlayingFileLeaveNoThread) {
    // Each phase reuses the same player and checks the thread count right after its Stop, not only
    // at the end.
    const int before = ThreadCount();
    {
        TMediaPlayer player;
        Recorder recorder(player);
        // Stop while paused.
        ASSERT_TRUE(player.Open(Fixture("h264_aac.mp4").string(), 0, false));
        // More than three positions shows that playback has really started before the pause.
        ASSERT_TRUE(WaitUntil([&] { return recorder.Positions().size() > 3; }));
        player.Pause();
        EXPECT_EQ(player.State(), psPause);
        player.Stop(true);
        EXPECT_EQ(player.State(), psStop);
        EXPECT_EQ(ThreadCount(), before);

        // Stop right after a seek was asked for, before it has happened.
        recorder.ClearPositions();
        ASSERT_TRUE(player.Open(Fixture("mpeg2_mp2.mpg").string(), 0, false));
        // The seek is only requested; Stop follows at once, before the play thread can carry it
        // out.
        player.Seek(0, false, 1500000);
        player.Stop(true);
        EXPECT_EQ(ThreadCount(), before);

        // Open while another file plays; Stop without wait, then the destructor joins.
        recorder.ClearPositions();
        // An open over a playing file must first end the playing one.
        ASSERT_TRUE(player.Open(Fixture("h264_vorbis.mkv").string(), 0, false));
        ASSERT_TRUE(WaitUntil([&] { return recorder.Positions().size() > 3; }));
        recorder.ClearStates();
        ASSERT_TRUE(player.Open(Fixture("mono_22050.mp3").string(), 0, true));
        ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psPause); }));
        const auto states = recorder.States();
        // States were cleared before the second open, so the first report after it must be the
        // first file's psStop. The second file's psPause comes after it.
        EXPECT_EQ(states.front(), psStop)
            << "the first file's end comes first; got " << ::testing::PrintToString(states);
        player.Stop(false);
    }
    EXPECT_EQ(ThreadCount(), before);
}

// The end handler reopens the file on the first end and stops the player on the second. Both calls
// run inside a delivery of the player's own state report.
TEST_F(PlayerTest, StopAndOpenFromTheEndEventReturn) {
    const int before = ThreadCount();
    {
        TMediaPlayer player;
        // These locals are touched only by the handler and by WaitUntil, both on the test's
        // thread, so they need no locking.
        int ends = 0;
        bool isReopened = false;
        player.SetOnState([&](TCustomPlayer*, TPlayState state) {
            if (state != psEnd) {
                return;
            }
            ++ends;
            // The delivery that runs this handler cannot be waited for from here.
            if (ends == 1) {
                isReopened = player.Open(Fixture("video_only.mp4").string(), 0, false);
            } else {
                player.Stop(true);
            }
        });
        ASSERT_TRUE(player.Open(Fixture("video_only.mp4").string(), 0, false));
        // The seek to 1.5 s shortens the wait for the first end; the reopened file plays from its
        // start.
        player.Seek(0, true, 1500000);
        ASSERT_TRUE(WaitUntil([&] { return ends == 2 && !player.IsOpen(); }));
        EXPECT_TRUE(isReopened);
        EXPECT_EQ(player.State(), psStop);
    }
    EXPECT_EQ(ThreadCount(), before);
}

// No handlers are set, so reports have nowhere to go. Stop must still end the thread that would
// deliver them.
TEST_F(PlayerTest, StopWithoutStateHandlerStillEndsTheEventThread) {
    const int before = ThreadCount();
    {
        TMediaPlayer player;
        ASSERT_TRUE(player.Open(Fixture("video_only.mp4").string(), 0, false));
        // The 300 ms gives the player time to produce reports before Stop.
        std::this_thread::sleep_for(300ms);
        player.Stop(true);
        EXPECT_EQ(ThreadCount(), before);
    }
}

// --- The size of a window of our own ------------------------------------------------------------

struct WindowSizeCase {
    // `usable` is the part of the screen a window may take. `video` is the stored picture size and
    // `sampleAspect` the shape of its pixels.
    const char* name;
    PixelSize usable;
    PixelSize video;
    AVRational sampleAspect;
    PixelSize expected;
};

class PlayerWindowSizeTest : public ::testing::TestWithParam<WindowSizeCase> {};

TEST_P(PlayerWindowSizeTest, VideoSizeWhenItFitsElseScaledDownWithItsAspect) {
    const WindowSizeCase& c = GetParam();
    EXPECT_EQ(PlayerWindowSize(c.usable, c.video, c.sampleAspect), c.expected);
}

// Worked sizes: 1920×1080 limited to width 1280 is 1280×720. 1080×1920 limited to height 1040
// gives width 585, made even as 584. 720·64/45 = 1024, so PAL 16:9 becomes 1024×576, and fitted to
// 800 wide becomes 800×450. 1440·4/3 = 1920 gives 1920×1080, and then 1280×720. With no picture
// the window is 640×480, or 320×240 on a screen 320 wide. A 0×0 screen sets no limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerWindowSizeTest,
    ::testing::Values(
        WindowSizeCase{"FitsAsItIs", {1280, 870}, {640, 360}, {1, 1}, {640, 360}},
        WindowSizeCase{"ExactFit", {1280, 720}, {1280, 720}, {1, 1}, {1280, 720}},
        // 1080p on a 1280×900 screen (less a panel): the width decides.
        WindowSizeCase{"FullHdOnSmallScreen", {1280, 870}, {1920, 1080}, {1, 1}, {1280, 720}},
        // A tall picture on a wide screen: the height decides.
        WindowSizeCase{"PortraitPhoneVideo", {1920, 1040}, {1080, 1920}, {1, 1}, {584, 1040}},
        // PAL DVD 16:9: wide pixels widen the window, the height stays.
        WindowSizeCase{"AnamorphicWidens", {1920, 1080}, {720, 576}, {64, 45}, {1024, 576}},
        WindowSizeCase{"AnamorphicThenFitted", {800, 600}, {720, 576}, {64, 45}, {800, 450}},
        // HDV 1440×1080 with 4:3 pixels is 1920×1080 on the screen.
        WindowSizeCase{"NarrowStoredPixels", {1280, 870}, {1440, 1080}, {4, 3}, {1280, 720}},
        WindowSizeCase{"UnknownAspectIsSquare", {1280, 870}, {640, 480}, {0, 1}, {640, 480}},
        WindowSizeCase{"NoScreenKnown", {0, 0}, {1920, 1080}, {1, 1}, {1920, 1080}},
        WindowSizeCase{"NoPictureYet", {1280, 870}, {0, 0}, {1, 1}, {640, 480}},
        WindowSizeCase{"NoPictureSmallScreen", {320, 400}, {0, 0}, {1, 1}, {320, 240}},
        // Odd sizes become even, as the picture's planes need.
        WindowSizeCase{"OddVideo", {1280, 870}, {175, 143}, {1, 1}, {174, 142}},
        WindowSizeCase{"TinyScreen", {3, 3}, {1920, 1080}, {1, 1}, {2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The screen saver: held off only while a picture plays ---------------------------------------

// Records every change of the hold, from the play thread.
class FakeScreenSaver final : public ScreenSaverControl {
public:
    // Each call is recorded, including repeats, so tests can check both the order and the number
    // of changes.
    void SetHeld(bool isHeld) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(isHeld);
    }
    std::vector<bool> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The last recorded change decides; no call at all means not held.
    bool IsHeld() {
        std::lock_guard lock(mutex_);
        return !calls_.empty() && calls_.back();
    }

private:
    std::mutex mutex_;
    std::vector<bool> calls_;
};

TEST_F(PlayerTest, ScreenSaverIsHeldWhilePlayingAndReleasedOnPauseStopAndEnd) {
    auto screenSaver = std::make_shared<FakeScreenSaver>();
    TMediaPlayer player;
    player.SetScreenSaverControl(screenSaver);
    Recorder recorder(player);
    ASSERT_TRUE(player.Open(Fixture("h264_aac.mp4").string(), 0, false)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return screenSaver->IsHeld(); }));
    // SDL itself leaves the screen saver alone: only our hold counts.
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER), "1");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_APP_NAME), "Talvoro");
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_SCREENSAVER_INHIBIT_ACTIVITY_NAME), kScreenSaverReason);
    EXPECT_TRUE(SDL_IsScreenSaverEnabled());

    player.Pause();
    ASSERT_TRUE(WaitUntil([&] { return !screenSaver->IsHeld(); }));
    player.Resume();
    ASSERT_TRUE(WaitUntil([&] { return screenSaver->IsHeld(); }));
    player.Stop(true);
    // Play, pause, resume and stop each make exactly one change.
    EXPECT_EQ(screenSaver->Calls(), (std::vector<bool>{true, false, true, false}));

    // Played to its end: released at the end.
    ASSERT_TRUE(player.Open(Fixture("video_only.mp4").string(), 0, false));
    ASSERT_TRUE(WaitUntil([&] { return screenSaver->IsHeld(); }));
    // The seek to 1.5 s brings the end close.
    player.Seek(0, true, 1500000);
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psEnd); }));
    EXPECT_TRUE(WaitUntil([&] { return !screenSaver->IsHeld(); }, 2s));
    player.Stop(true);
    // Only the second open and its end add calls. The Stop after the end adds nothing, because the
    // hold was already released.
    EXPECT_EQ(screenSaver->Calls(), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(PlayerTest, NothingHoldsTheScreenSaverWithoutAPlayingPicture) {
    struct Case {
        const char* name;
        const char* fixture;
        bool isPaused;
    };
    // Both cases are stopped once a picture or sound is under way, and neither may ever call the
    // control, not even to release it.
    const Case cases[] = {
        {"a picture opened paused (the preview panel)", "h264_aac.mp4", true},
        {"sound alone", "pcm_s16le.wav", false},
    };
    for (const Case& c : cases) {
        auto screenSaver = std::make_shared<FakeScreenSaver>();
        TMediaPlayer player;
        player.SetScreenSaverControl(screenSaver);
        Recorder recorder(player);
        ASSERT_TRUE(player.Open(Fixture(c.fixture).string(), 0, c.isPaused)) << c.name;
        if (c.isPaused) {
            ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psPause); })) << c.name;
            int64_t time = -1;
            ASSERT_TRUE(WaitUntil([&] {
                player.GetCurrentFrame(&time);
                return time >= 0;
            })) << c.name;
        } else {
            // More than five positions shows that the sound is under way.
            ASSERT_TRUE(WaitUntil([&] { return recorder.Positions().size() > 5; })) << c.name;
        }
        // With SDL's video running and nothing playing, the desktop may blank.
        EXPECT_TRUE(SDL_IsScreenSaverEnabled()) << c.name;
        player.Stop(true);
        EXPECT_TRUE(screenSaver->Calls().empty()) << c.name;
    }
}

// --- A window of our own: its size, title and full screen (offscreen driver) --------------------

SDL_Window* WindowTitled(const std::string& part) {
    // SDL numbers its windows from 1 for the life of the process.
    for (Uint32 id = 1; id < 1000; ++id) {
        // The search stops at 999; the first window whose title contains `part` wins.
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window != nullptr &&
            std::string(SDL_GetWindowTitle(window)).find(part) != std::string::npos) {
            return window;
        }
    }
    return nullptr;
}

TEST_F(PlayerTest, OwnWindowFitsTheScreenNamesTheFileAndTogglesFullScreen) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // The sizes checked below assume the offscreen driver's screen; other drivers skip the test.
    if (driver == nullptr || std::string(driver) != "offscreen") {
        GTEST_SKIP() << "needs SDL's offscreen driver";
    }
    // Larger than the offscreen screen (1024×768) in both sides, wide.
    const fs::path file = FixtureDir() / "player" / "wide_1600x900.mp4";
    // The fixture is generated on first use and then kept in the fixture folder for later runs.
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        FixtureSpec spec;
        spec.container = "mp4";
        spec.videoEncoder = "mpeg4";
        spec.width = 1600;
        spec.height = 900;
        spec.durationSeconds = 2.0;
        MakeFixture(spec, file);
    }
    TMediaPlayer player;
    player.SetScreenSaverControl(std::make_shared<FakeScreenSaver>());
    Recorder recorder(player);
    ASSERT_TRUE(player.Open(file.string(), 0, true)) << player.LastErrMsg();
    ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psPause); }));
    SDL_Window* window = nullptr;
    // The window appears on the player's side after the open, so the test polls for it by title.
    ASSERT_TRUE(WaitUntil([&] { return (window = WindowTitled("wide_1600x900.mp4")) != nullptr; }));
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window)), "wide_1600x900.mp4 - Talvoro");
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    EXPECT_LE(width, usable.w);
    EXPECT_LE(height, usable.h);
    // Rounding to even sizes may take up to 2 pixels off the usable width.
    EXPECT_GE(width, usable.w - 2) << "as large as fits";
    EXPECT_NEAR(static_cast<double>(width) / height, 16.0 / 9.0, 0.02);

    const auto pushKey = [&](SDL_Keycode key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        // Events carry the window's ID so the player can tell they belong to its window.
        event.key.windowID = SDL_GetWindowID(window);
        event.key.keysym.sym = key;
        SDL_PushEvent(&event);
    };
    const auto isFullScreen = [&] {
        return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    };
    // The toggle is handled asynchronously, so each change is awaited for up to 3 s.
    pushKey(SDLK_f);
    EXPECT_TRUE(WaitUntil(isFullScreen, 3s)) << "f goes full screen";
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.windowID = SDL_GetWindowID(window);
    click.button.button = SDL_BUTTON_LEFT;
    // `clicks = 2` marks a double click, which must leave full screen.
    click.button.clicks = 2;
    SDL_PushEvent(&click);
    EXPECT_TRUE(WaitUntil([&] { return !isFullScreen(); }, 3s)) << "a double click comes back";
    player.Stop(true);
}

// --- A host's window (X11; runs where a display is, e.g. under xvfb-run) -----------------------

TEST_F(PlayerTest, DrawsIntoAHostWindowAndFollowsItsSize) {
    // The test needs a real X server, so it is skipped when none is named or none can be opened.
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        GTEST_SKIP() << "the X display cannot be opened";
    }
    // A 400×300 window. XSync makes sure the server has created and mapped it before the player
    // attaches.
    const Window host = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(x, host);
    XSync(x, False);
    const std::string savedDriver =
        std::getenv("SDL_VIDEODRIVER") != nullptr ? std::getenv("SDL_VIDEODRIVER") : "";
    // The x11 driver is needed to draw into a foreign X window; the previous driver is restored
    // after the player is gone.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    {
        TMediaPlayer player;
        Recorder recorder(player);
        // The second argument hands over the host window, and ScreenHandle must report it back
        // unchanged.
        ASSERT_TRUE(player.Open(Fixture("h264_aac.mp4").string(), host, true))
            << player.LastErrMsg();
        EXPECT_EQ(player.ScreenHandle(), host);
        ASSERT_TRUE(WaitUntil([&] { return recorder.HasState(psPause); }));
        int64_t time = -1;
        EXPECT_TRUE(WaitUntil([&] {
            player.GetCurrentFrame(&time);
            return time >= 0;
        }));
        EXPECT_EQ(player.ScreenWidth(), 400);
        EXPECT_EQ(player.ScreenHeight(), 300);
        // After the resize the player must pick up 640×360 by itself within 3 s.
        XResizeWindow(x, host, 640, 360);
        XSync(x, False);
        EXPECT_TRUE(WaitUntil([&] { return player.ScreenWidth() == 640; }, 3s))
            << "the picture area follows the window";
        EXPECT_EQ(player.ScreenHeight(), 360);
        player.Stop(true);
    }
    setenv("SDL_VIDEODRIVER", savedDriver.c_str(), 1);
    XDestroyWindow(x, host);
    XCloseDisplay(x);
}

// --- Damaged input ends playback with a message, never a crash ---------------------------------

struct DamageCase {
    // The file is cut to this fraction first. The noise then starts a third of the way into what
    // is left.
    const char* name;
    const char* fixture;
    double keepFraction;   // the file is cut after this part
    double garbleFraction; // then this part of what is left is overwritten with noise
};

class DamagedInputTest : public PlayerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedInputTest, EndsPlaybackOrFailsToOpen) {
    const DamageCase& damage = GetParam();
    ScopedTempDir folder;
    const fs::path source = Fixture(damage.fixture);
    // The copy keeps the source's extension, so the libraries guess the same container.
    const fs::path file = folder / (std::string("damaged") + source.extension().string());
    {
        std::ifstream in(source, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Example: 300000 bytes with keep 1.0 and garble 0.2 gives begin 100000 and count 60000,
        // so bytes 100000 to 159999 are overwritten.
        bytes.resize(static_cast<size_t>(bytes.size() * damage.keepFraction));
        const size_t begin = bytes.size() / 3;
        const size_t count = static_cast<size_t>(bytes.size() * damage.garbleFraction);
        // A fixed seed makes every run damage the same bytes in the same way.
        uint32_t noise = 12345;
        // The `i < bytes.size()` bound keeps the writes inside the buffer whatever the fractions
        // are.
        for (size_t i = begin; i < begin + count && i < bytes.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            // Uses the upper bits of each step; the cast keeps the low eight of them.
            bytes[i] = static_cast<char>(noise >> 16);
        }
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    TMediaPlayer player;
    Recorder recorder(player);
    // Damage may leave a file the libraries reject; that counts as a pass if the reason is given.
    if (!player.Open(file.string(), 0, false)) {
        EXPECT_FALSE(player.LastErrMsg().empty());
        return;
    }
    // A file that opened must reach psEnd within 10 s rather than stall.
    EXPECT_TRUE(WaitUntil([&] { return recorder.HasState(psEnd); }, 10s))
        << "damaged input must still reach its end";
    player.Stop(true);
}

// Each container is damaged differently: cutting alone, noise alone, or both for the MP3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedInputTest,
    ::testing::Values(DamageCase{"TruncatedProgramStream", "mpeg2_mp2.mpg", 0.5, 0.0},
                      DamageCase{"GarbledAvi", "mpeg4_mp3.avi", 1.0, 0.2},
                      DamageCase{"GarbledMatroska", "h264_vorbis.mkv", 1.0, 0.3},
                      DamageCase{"TruncatedMp4", "h264_aac.mp4", 0.6, 0.0},
                      DamageCase{"TruncatedMp3", "mono_22050.mp3", 0.3, 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace talvoro::testing
