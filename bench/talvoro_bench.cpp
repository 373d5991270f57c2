// talvoro_bench: throughput and memory of the engine's conversions against a plain pipeline on the
// same libraries with the same encoder settings and thread counts.
//
// Every conversion runs in a child process of its own, so that its CPU time and peak memory are
// exactly that conversion's (read with wait4); the wall time is taken around the child. The
// parent starts no threads, so forking it is safe, and does no media work of its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ConvertEngine.h"
#include "ConvertEngineOptions.h"
#include "LibraryHandles.h"
#include "LogRouter.h"
#include "MainThread.h"
#include "MediaFixtures.h"
#include "PlainPipeline.h"
#include "TestEnvironment.h"
#include "TranscoderTask.h"
#include "UnicodeProtocol.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

namespace fs = std::filesystem;
using talvoro::bench::NamedOptions;
using talvoro::bench::PlainAudioTarget;
using talvoro::bench::PlainJob;
using talvoro::bench::PlainVideoTarget;

// Exit status of a child whose body threw, which makes RunInChild report a failure, and of main
// for any error that is not a usage error.
constexpr int kExitFailed = 1;
// Exit status of main when the command line cannot be used; main prints the usage text after the
// message.
constexpr int kExitUsage = 2;

// Targets: the engine's wall time over the plain pipeline's, and the long source's peak memory
// over the short one's.
constexpr double kWallRatioTarget = 1.03;
// Two files at once over one after the other, with an encoder that has no threads of its own.
constexpr double kPairThroughputTarget = 1.8;
// The long source's engine peak memory may be at most 10 % above the short source's: 66 MiB
// against 60 MiB gives 1.10 and is still within.
constexpr double kLongPeakRatioTarget = 1.10;

// Printed to stdout by --help and to stderr after a usage error; the defaults it names are those
// of Options below.
constexpr const char* kUsage = R"(Usage: talvoro_bench [OPTIONS]

Converts a 1920x1080 25 fps H.264 + AAC source through the engine and through a plain pipeline
on the same libraries, with the same encoder settings and thread counts, each in a child
process, and prints wall time, CPU time, output frames per second and peak memory side by side.
Both sides give every codec the library's automatic thread count, as the engine does for a task
that runs alone. Then two files through one engine at once against one after the other.

  --cases LIST          cases to run, from a to f (default a,b,c,d):
                          a  AVI, MPEG-4 "XVID" 640x480 1200 kbit/s, MP3 128 kbit/s 44100 Hz 2 ch
                             (decode-bound: the 1080p decoding is most of the work)
                          b  MP4, libx264 "libx264-default" 1280x720 1500 kbit/s, AAC 128 kbit/s
                          c  3GP, H.263 176x144 15 fps 128 kbit/s, AMR-NB 12.2 kbit/s 8000 Hz 1 ch
                          d  ASF, WMV2 1280x720 2000 kbit/s, WMA2 128 kbit/s (an encoder without
                             threads of its own)
                          e  MP4, HEVC (libx265 "fast", tag hvc1) 1920x1080 2000 kbit/s, AAC
                             128 kbit/s 48000 Hz
                          f  WebM, AV1 (SVT-AV1 preset 8) 1920x1080 2000 kbit/s, Opus 128 kbit/s
                             48000 Hz
  --pair-case a-f       the case converted twice by one engine: both tasks at once, then one
                        after the other (default d; "none" skips it)
  --duration SECONDS    length of the source (default 60)
  --long-minutes N      also convert an N-minute source (both sides) to compare the engine's
                        peak memory with the short source's (default 10; 0 skips it)
  --long-case a|c       the case for the long source (default c)
  --repeat N            run each side N times, alternating, and keep the fastest (default 1)
  --sources DIR         cache folder of the generated sources (default: the build folder's
                        bench-sources); existing sources are reused
  --profile-run SIDE    run one conversion of the first case, "engine" or "plain", in this
                        process and measure nothing: for a profiler such as callgrind
  --help                this text
)";

// The command line's settings, defaulting to what the usage text states; ParseOptions overwrites a
// field only when its flag is given.
struct Options {
    // Case letters only, in the order given; the commas and spaces of --cases are not kept, and a
    // repeated letter is measured again.
    std::string cases = "abcd";
    char pairCase = 'd'; // 0: none
    double durationSeconds = 60.0;
    // Zero skips the long-source comparison in Run.
    int longMinutes = 10;
    char longCase = 'c';
    int repeat = 1;
    fs::path sourcesDir = TALVORO_BENCH_SOURCE_DIR;
    // Empty: the full benchmark; otherwise Run converts the first listed case once in this process
    // and returns.
    std::string profileSide; // "engine" or "plain": one conversion in this process
};

// A type of its own, so that main can tell a bad command line, which gets the usage text and exit
// status 2, from a failure during the run.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --- The cases -------------------------------------------------------------------------------

// The options the engine runs a preset with, read from a task the preset was applied to: the
// generic codec options it stores and the encoder's own options its translation of the old
// wrapper's names produces. The plain side sets the same, so both encode with one configuration;
// the settings check below still compares what both sides open.
struct PresetOptions {
    // The preset's generic options as name and text value, read from the codec context the option
    // store keeps for video.
    NamedOptions codecOptions;
    // The encoder's own options, taken as the task stores them after applying the preset.
    NamedOptions privateOptions;
};

// Applies "vpre" to a fresh task, then asks the task's video codec context for each name the
// option store has recorded. av_opt_get renders every value as text, so the plain side can set the
// values through the same option system. A name that the codec context does not know fails the
// lookup and is left out. Each name is looked up once, even if the store lists it more than once.
PresetOptions EnginePresetOptions(const std::string& preset) {
    talvoro::TTranscoder task;
    task.parse_option("vpre", preset);
    PresetOptions options;
    const AVCodecContext* videoOptions = task.option_store().codec_options(AVMEDIA_TYPE_VIDEO);
    std::set<std::string> seen;
    for (const std::string& name : task.option_store().names_set()) {
        uint8_t* value = nullptr;
        // Search flags 0 look only at the codec context's own options, not at its child objects.
        if (seen.insert(name).second &&
            av_opt_get(const_cast<AVCodecContext*>(videoOptions), name.c_str(), 0, &value) >= 0) {
            // The value is a string allocated by av_opt_get; it is copied into the std::string
            // before it is freed below.
            options.codecOptions.emplace_back(name, reinterpret_cast<const char*>(value));
        }
        // Runs on every pass; when the name was a repeat, value is still null, and freeing null
        // does nothing.
        av_free(value);
    }
    options.privateOptions = task.pending().videoEncoderPrivateOptions;
    return options;
}

// One conversion, described twice: as the text the engine gets and as the targets the plain
// pipeline gets. The two are kept in step by hand, and CheckSettings prints every opened setting
// in which they differ.
struct BenchCase {
    char id;
    std::string title;
    // Chooses the output container on both sides, since the plain side follows the extension, and
    // decides whether MakePlainJob asks for faststart.
    std::string extension;
    // The output record's options text, as a client hands it to the engine component.
    std::string engineOutputOptions;
    // Frame rate 0/0 keeps the source's 25 fps; only case c converts to 15/1.
    PlainVideoTarget video;
    // Where the engine text names no rate or channel count (cases b and d), the plain side states
    // the source's 44100 Hz and 2 channels.
    PlainAudioTarget audio;
};

// Builds all six cases. Case b needs a task of the engine to read its preset, so Run calls this
// once and keeps the vector, into which CaseById and CaseResult hold references.
std::vector<BenchCase> AllCases() {
    // Case b's plain side uses exactly what the engine derives from the preset, rather than a copy
    // written out here.
    const PresetOptions x264Default = EnginePresetOptions("libx264-default");
    return {
        {'a',
         "AVI MPEG-4/XVID 640x480 + MP3",
         ".avi",
         "vcodec=mpeg4<CRLF>vtag=XVID<CRLF>s=640x480<CRLF>b=1200000<CRLF>acodec=libmp3lame<CRLF>"
         "ab=128000<CRLF>ar=44100<CRLF>ac=2",
         {"mpeg4", 640, 480, {0, 0}, 1200000, "XVID", {}, {}},
         {"libmp3lame", 128000, 44100, 2, {}}},
        {'b',
         "MP4 libx264 1280x720 + AAC",
         ".mp4",
         "vcodec=libx264<CRLF>vpre=libx264-default<CRLF>s=1280x720<CRLF>b=1500000<CRLF>"
         "acodec=aac<CRLF>ab=128000",
         {"libx264",
          1280,
          720,
          {0, 0},
          1500000,
          "",
          x264Default.codecOptions,
          x264Default.privateOptions},
         // The engine gives the preset's generic options to every encoder that has them, as
         // the option store always did: the audio encoder gets "trellis" too.
         {"aac", 128000, 44100, 2, {{"trellis", "1"}}}},
        {'c',
         "3GP H.263 176x144 15 fps + AMR-NB",
         ".3gp",
         "vcodec=h263<CRLF>s=176x144<CRLF>r=15<CRLF>b=128000<CRLF>acodec=libopencore_amrnb<CRLF>"
         "ab=12200<CRLF>ar=8000<CRLF>ac=1",
         {"h263", 176, 144, {15, 1}, 128000, "", {}, {}},
         {"libopencore_amrnb", 12200, 8000, 1, {}}},
        {'d',
         "ASF WMV2 1280x720 + WMA2",
         ".wmv",
         "vcodec=wmv2<CRLF>s=1280x720<CRLF>b=2000000<CRLF>acodec=wmav2<CRLF>ab=128000",
         {"wmv2", 1280, 720, {0, 0}, 2000000, "", {}, {}},
         {"wmav2", 128000, 44100, 2, {}}},
        // Today's formats with the defaults the engine gives their encoders.
        {'e',
         "MP4 HEVC (libx265 fast) 1920x1080 + AAC",
         ".mp4",
         "vcodec=libx265<CRLF>b=2000000<CRLF>acodec=aac<CRLF>ab=128000<CRLF>ar=48000",
         {"libx265", 1920, 1080, {0, 0}, 2000000, "hvc1", {{"g", "250"}}, {{"preset", "fast"}}},
         {"aac", 128000, 48000, 2, {}}},
        {'f',
         "WebM AV1 (SVT-AV1 preset 8) 1920x1080 + Opus",
         ".webm",
         "vcodec=libsvtav1<CRLF>b=2000000<CRLF>acodec=libopus<CRLF>ab=128000<CRLF>ar=48000",
         {"libsvtav1", 1920, 1080, {0, 0}, 2000000, "", {{"g", "250"}}, {{"preset", "8"}}},
         {"libopus", 128000, 48000, 2, {}}},
    };
}

// Linear search by letter; the returned reference points into `cases`, which must outlive it.
// ParseOptions admits only a to f and all six exist, so the throw is reached only for a letter
// that comes from elsewhere.
const BenchCase& CaseById(const std::vector<BenchCase>& cases, char id) {
    for (const BenchCase& each : cases) {
        if (each.id == id) {
            return each;
        }
    }
    throw UsageError(std::string("unknown case '") + id + "'");
}

// --- Sources ---------------------------------------------------------------------------------

talvoro::testing::FixtureSpec SourceSpec(double durationSeconds) {
    // The source every case converts: 1080p25 H.264 with 44100 Hz stereo AAC in MP4, of the
    // requested length.
    talvoro::testing::FixtureSpec spec;
    spec.container = "mp4";
    spec.videoEncoder = "libx264";
    spec.width = 1920;
    spec.height = 1080;
    spec.frameRate = AVRational{25, 1};
    spec.audioEncoder = "aac";
    spec.sampleRate = 44100;
    spec.channels = 2;
    spec.durationSeconds = durationSeconds;
    spec.videoBitRate = 4000000;
    spec.audioBitRate = 128000;
    // Quick to make; the conversions decode it whatever preset wrote it.
    spec.videoOptions = {{"preset", "ultrafast"}};
    spec.threads = 0;
    return spec;
}

// Formats with the stream's default precision: 60 gives "60", 2.5 gives "2.5", 600 gives "600".
// The same text names the cached source and labels the long-source table.
std::string SecondsName(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// With 60 s: "source-1080p25-h264-aac-60s.mp4" in the folder. Only the duration is in the name,
// and EnsureSource checks only that the file exists, so a file made with other settings of
// SourceSpec is reused as it is.
fs::path SourcePath(const fs::path& folder, double durationSeconds) {
    return folder / ("source-1080p25-h264-aac-" + SecondsName(durationSeconds) + "s.mp4");
}

// --- Child processes -------------------------------------------------------------------------

struct ChildRun {
    // True only when the child exited normally with status 0; a body that threw exits with
    // kExitFailed, and a signal counts as a failure.
    bool isSuccess = false;
    double wallSeconds = 0.0;
    // User plus system time of the child, from the rusage that wait4 fills in.
    double cpuSeconds = 0.0;
    // The child's peak resident size from ru_maxrss; Run prints the parent's own resident size to
    // put it in context.
    double peakMiB = 0.0;
    std::string report; // what the child's body returned, or its error
};

// The child's result text; throws to fail.
using ChildBody = std::function<std::string()>;

// Loops over partial writes. An interrupted write is retried; any other error or a zero-byte write
// ends the loop, and the reader gets a shortened report.
void WriteAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = write(fd, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return;
        }
        written += static_cast<size_t>(result);
    }
}

// Reads until end of file, which a pipe gives only once every write end is closed, here when the
// child has exited; an error other than EINTR ends the text early.
std::string ReadAll(int fd) {
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t result = read(fd, block, sizeof block);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return text;
        }
        text.append(block, static_cast<size_t>(result));
    }
}

// 2 s and 500000 µs give 2.5.
double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs body in a forked child and collects its report, exit status, CPU time and peak memory. The
// parent reads the pipe to its end before reaping with wait4: a report larger than the pipe's
// buffer would otherwise block the child in write while the parent waits for it to exit. The child
// never returns into the caller's code; it leaves through _exit.
ChildRun RunInChild(const ChildBody& body) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // Buffered output would otherwise be written by both processes.
    std::fflush(nullptr);
    // Taken before fork, so the wall time covers the child's start, work, exit and reaping.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    // In the child: it works on copies of the parent's memory, so nothing it changes reaches the
    // parent except through the pipe and the exit status.
    if (child == 0) {
        // The child only writes; its copy of the read end is not needed.
        close(pipeEnds[0]);
        int exitCode = 0;
        std::string report;
        try {
            report = body();
        } catch (const std::exception& error) {
            // The exception's text becomes the report, which RunInChildOrThrow puts after
            // "failed:".
            report = error.what();
            exitCode = kExitFailed;
        } catch (...) {
            report = "unknown error";
            exitCode = kExitFailed;
        }
        WriteAll(pipeEnds[1], report);
        // _exit does not flush stdio buffers, so output the body printed would otherwise be lost.
        std::fflush(nullptr);
        // No destructors of the parent's objects (its temporary folder) in the child.
        _exit(exitCode);
    }
    // Without this the parent's own write end would keep the pipe open, and ReadAll would never
    // see end of file.
    close(pipeEnds[1]);
    ChildRun run;
    run.report = ReadAll(pipeEnds[0]);
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and fills in its resource usage; an interrupted call is retried,
    // and any other error throws.
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
        }
    }
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
    // A child that exited with a non-zero status or was killed by a signal fails.
    run.isSuccess = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The signal's number is added to whatever report the child wrote before it died, giving for
    // instance "killed by signal 9".
    if (WIFSIGNALED(status)) {
        run.report += std::string(run.report.empty() ? "" : "; ") + "killed by signal " +
                      std::to_string(WTERMSIG(status));
    }
    return run;
}

// For steps that must succeed. The message names the step, e.g. "reading out.avi failed: cannot
// open out.avi".
ChildRun RunInChildOrThrow(const std::string& what, const ChildBody& body) {
    ChildRun run = RunInChild(body);
    if (!run.isSuccess) {
        throw std::runtime_error(what + " failed: " + run.report);
    }
    return run;
}

// A line of /proc/self/status in MiB ("VmRSS", "RssAnon"); 0 when absent.
double StatusMiB(std::string_view field) {
    // Reads this process's own status file. The kernel gives these fields in kB, so "VmRSS:
    // 20480 kB" gives 20.0: strtod skips the spaces and stops at " kB". The colon in the prefix
    // keeps a field from matching a longer name that starts with the same letters.
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 tests that the line starts with the prefix.
        if (line.rfind(prefix, 0) == 0) {
            return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
        }
    }
    return 0.0;
}

// Only errors reach the terminal, the same for both sides.
void QuietLibraries() {
    // Used by every engine body in a child. The log router delivers on the thread that logs,
    // because no main-thread dispatcher runs there, and the libraries' own log is limited to
    // errors as well.
    talvoro::TLogRouter& logger = talvoro::Logger();
    logger.SetTriggerEventInMainThread(false);
    logger.SetLogLevel(talvoro::llError);
    logger.SetOnLog([](const void*, uint32_t, talvoro::TLogLevel level, const std::string& text) {
        // llError and every level that compares at or below it is printed.
        if (level <= talvoro::llError) {
            std::fprintf(stderr, "engine: %s\n", text.c_str());
        }
    });
    av_log_set_level(AV_LOG_ERROR);
}

// Makes the source once per path, in a child, so that the parent stays without threads and without
// encoder state before it forks the measured conversions. An existing file is taken as it is.
void EnsureSource(const fs::path& path, double durationSeconds) {
    if (fs::exists(path)) {
        std::printf("source: %s (cached)\n", path.c_str());
        return;
    }
    fs::create_directories(path.parent_path());
    const talvoro::testing::FixtureSpec spec = SourceSpec(durationSeconds);
    std::printf("source: making %s (%s)\n", path.c_str(), Describe(spec).c_str());
    const ChildRun run = RunInChildOrThrow("making the source", [&] {
        av_log_set_level(AV_LOG_ERROR);
        double nextReportSeconds = 0.0;
        // Progress goes to stderr about every 10 s of written media, the carriage return rewriting
        // one line: at 0 s, then at the first report at or past 10 s, and so on.
        MakeFixture(spec, path, [&](double writtenSeconds) {
            if (writtenSeconds >= nextReportSeconds) {
                std::fprintf(stderr, "\r  %.0f / %.0f s", writtenSeconds, durationSeconds);
                nextReportSeconds = writtenSeconds + 10.0;
            }
        });
        std::fprintf(stderr, "\n");
        // The report is empty; only success matters here.
        return std::string();
    });
    std::printf("source: made in %.1f s\n", run.wallSeconds);
}

// --- The engine side ---------------------------------------------------------------------------

// One task of the engine component, made as a client makes it: the source with an input record,
// the output with an output record whose options text carries the case's settings (the
// component resolves the codec, preset and size lines of the text itself).
void AddEngineTask(talvoro::TConvertEngine& engine, const fs::path& input, const fs::path& output,
                   const std::string& optionsText) {
    // No main-thread dispatcher runs in a child; nothing here needs one.
    engine.SetTriggerEventInMainThread(false);
    // A failure here, in adding the task or in setting its output ends the child with the engine's
    // last error message.
    if (!engine.LoadLibraries(talvoro::ProgramFolder() + "LibAV")) {
        throw std::runtime_error("engine: " + engine.LastErrMsg());
    }
    talvoro::TInputOptions inputOptions;
    talvoro::InitInputOptions(inputOptions);
    // AddTask returns the new task's index, negative on failure.
    const int taskIndex = engine.AddTask(input.string(), &inputOptions);
    if (taskIndex < 0) {
        throw std::runtime_error("engine: " + engine.LastErrMsg());
    }
    talvoro::TOutputOptions outputOptions;
    talvoro::InitOutputOptions(outputOptions);
    // The case's options text goes in as it stands; the other fields of the output record keep the
    // values InitOutputOptions gave them.
    outputOptions.ExtOptions = optionsText;
    if (!engine.SetOutputFile(taskIndex, output.string(), &outputOptions)) {
        throw std::runtime_error("engine: " + engine.LastErrMsg());
    }
}

// One task, run synchronously on this thread. OnTerminate keeps only task 0's ending; the call
// throws when no ending came, when it is not Finished, or when it carries an exception, using the
// engine's message when there is one. The empty result is the child's report.
std::string RunEngineConversion(const fs::path& input, const fs::path& output,
                                const std::string& optionsText) {
    QuietLibraries();
    talvoro::TConvertEngine engine;
    AddEngineTask(engine, input, output, optionsText);
    std::optional<talvoro::TTerminateInfo> ending;
    engine.OnTerminate = [&](talvoro::TCustomConvertEngine*, const talvoro::TTerminateInfo& info) {
        if (info.TaskIndex == 0) {
            ending = info;
        }
    };
    // Thread count 0: the task runs on this thread, and StartTask returns when it has ended.
    engine.StartTask(0);
    // ending is tested first, so the other tests read only an ending that was delivered.
    if (!ending || !ending->Finished || ending->Exception) {
        throw std::runtime_error("engine: " + (ending && !ending->ExceptionMsg.empty()
                                                   ? ending->ExceptionMsg
                                                   : "the conversion did not finish"));
    }
    return {};
}

// Two conversions of `input` by one engine, `threadCount` tasks at a time (1: one after the
// other, 2: both at once), as a batch of the main window runs them.
std::string RunEnginePair(const fs::path& input, const std::array<fs::path, 2>& outputs,
                          const std::string& optionsText, int threadCount) {
    // Unlike a single conversion, the threaded run works with a queue dispatcher installed as the
    // main-thread dispatcher before the engine is made.
    QuietLibraries();
    talvoro::InstallMainThreadDispatcher(std::make_shared<talvoro::QueueDispatcher>());
    talvoro::TConvertEngine engine;
    for (const fs::path& output : outputs) {
        AddEngineTask(engine, input, output, optionsText);
    }
    // Shared between the delivery thread, which writes through OnTerminate, and this thread, which
    // waits.
    std::mutex mutex;
    std::condition_variable ended;
    bool isBatchEnded = false;
    std::string failure;
    // Threaded endings come on the component's delivery thread.
    engine.OnTerminate = [&](talvoro::TCustomConvertEngine*, const talvoro::TTerminateInfo& info) {
        std::lock_guard lock(mutex);
        // A negative task index marks the end of the whole batch; only that releases the wait
        // below.
        if (info.TaskIndex < 0) {
            isBatchEnded = true;
            ended.notify_all();
        } else if (!info.Finished || info.Exception) {
            // A later failing task overwrites an earlier one's message, so only the last failure
            // is reported.
            failure = info.ExceptionMsg.empty() ? "a conversion did not finish" : info.ExceptionMsg;
        }
    };
    // 2 starts both tasks at once, 1 runs them one after the other.
    engine.StartTask(threadCount);
    {
        std::unique_lock lock(mutex);
        // The predicate makes the wait return at once if the batch ended before it began, and
        // ignores spurious wakeups.
        ended.wait(lock, [&] { return isBatchEnded; });
    }
    // The tasks are cleared before a failure is thrown, so the engine is left without them either
    // way.
    engine.ClearTasks();
    if (!failure.empty()) {
        throw std::runtime_error("engine: " + failure);
    }
    return {};
}

// Separates the video and the audio description in a child's report.
constexpr char kPartSeparator = '\x1e';

// Runs only the task's preparation, which opens the encoders, and describes them with the same
// function the plain side uses, so the two can be compared line by line. Streams without an
// encoder context are skipped; if the output had two streams of one kind, the later one's
// description wins. The result is video, separator, audio.
std::string DescribeEngineEncoders(const fs::path& input, const fs::path& output,
                                   const std::string& optionsText) {
    QuietLibraries();
    talvoro::TConvertEngine engine;
    AddEngineTask(engine, input, output, optionsText);
    // The run's first step alone: it opens the encoders the run would use.
    talvoro::TTranscoder& task = engine.Task(0);
    task.prepare_conversion();
    std::string video;
    std::string audio;
    // Only output file 0 is looked at; AddEngineTask gives the task one output.
    for (const talvoro::OutputStreamSetup& stream : task.output_file(0).streams) {
        const AVCodecContext* encoder = stream.codec.get();
        if (encoder == nullptr) {
            continue;
        }
        if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            video = talvoro::bench::DescribeEncoder(encoder);
        } else if (encoder->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio = talvoro::bench::DescribeEncoder(encoder);
        }
    }
    // An output without audio still has the separator, followed by an empty part.
    return video + kPartSeparator + audio;
}

// --- The plain side ----------------------------------------------------------------------------

PlainJob MakePlainJob(const BenchCase& benchCase, const fs::path& input, const fs::path& output) {
    // The plain side's job for one case: the case's targets, the library's automatic thread count
    // and, for MP4 and 3GP outputs, faststart, to match the engine. Cases b, c and e get
    // faststart; a, d and f do not.
    PlainJob job;
    job.input = input;
    job.output = output;
    job.video = benchCase.video;
    job.audio = benchCase.audio;
    // The library's automatic count, as a plain program leaves it; the engine gives the same to
    // a task running alone.
    job.codecThreads = 0;
    // The engine writes the index of every MP4-family file in front of the media data.
    if (benchCase.extension == ".mp4" || benchCase.extension == ".3gp") {
        job.muxerOptions = {{"movflags", "+faststart"}};
    }
    return job;
}

// --- Checks of the outputs -----------------------------------------------------------------------

struct OutputFacts {
    // Counted packets of the output's best video stream.
    int64_t videoFrames = 0;
    // The container's duration; 0 when the file states none.
    double durationSeconds = 0.0;
};

// Opens the output in a child, so the parent does no media work, counts the packets of the best
// video stream and reads the duration. The child reports them as "frames duration", e.g. "1500
// 60.04", which is parsed back here.
OutputFacts ProbeOutput(const fs::path& path) {
    const ChildRun run = RunInChildOrThrow("reading " + path.string(), [&] {
        av_log_set_level(AV_LOG_ERROR);
        AVFormatContext* raw = nullptr;
        if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
            throw std::runtime_error("cannot open " + path.string());
        }
        const talvoro::InputFormatPtr context(raw);
        if (avformat_find_stream_info(context.get(), nullptr) < 0) {
            throw std::runtime_error("cannot analyse " + path.string());
        }
        const int videoIndex =
            av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (videoIndex < 0) {
            throw std::runtime_error("no video stream in " + path.string());
        }
        int64_t frames = 0;
        const talvoro::PacketPtr packet = talvoro::MakePacket();
        while (av_read_frame(context.get(), packet.get()) >= 0) {
            // Each packet of the chosen stream counts as one frame; the other streams' packets are
            // only read past.
            frames += packet->stream_index == videoIndex ? 1 : 0;
            // The packet's data is released before the next read fills the same packet.
            av_packet_unref(packet.get());
        }
        // AV_TIME_BASE units are microseconds: 60040000 gives 60.04 s.
        const double duration = context->duration != AV_NOPTS_VALUE
                                    ? static_cast<double>(context->duration) / AV_TIME_BASE
                                    : 0.0;
        std::ostringstream text;
        // The stream's default precision of six digits applies: 3600.0433 s is reported as
        // 3600.04.
        text << frames << ' ' << duration;
        return text.str();
    });
    OutputFacts facts;
    std::istringstream(run.report) >> facts.videoFrames >> facts.durationSeconds;
    return facts;
}

// Non-empty lines as a set, so order and repeats do not count when the sides are compared.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.insert(line);
        }
    }
    return lines;
}

// Prints the options set on one side only; true when both sides opened the same settings.
bool CompareSettings(const std::string& kind, const std::string& engine, const std::string& plain) {
    const std::set<std::string> engineLines = Lines(engine);
    const std::set<std::string> plainLines = Lines(plain);
    bool isSame = true;
    for (const std::string& line : engineLines) {
        if (plainLines.count(line) == 0) {
            std::printf("    %s encoder, engine only: %s\n", kind.c_str(), line.c_str());
            isSame = false;
        }
    }
    for (const std::string& line : plainLines) {
        if (engineLines.count(line) == 0) {
            std::printf("    %s encoder, plain only:  %s\n", kind.c_str(), line.c_str());
            isSame = false;
        }
    }
    return isSame;
}

// Everything before the first separator is the video part and the rest the audio part; a report
// without a separator is taken as video only.
std::pair<std::string, std::string> SplitParts(const std::string& report) {
    const size_t separator = report.find(kPartSeparator);
    if (separator == std::string::npos) {
        return {report, {}};
    }
    return {report.substr(0, separator), report.substr(separator + 1)};
}

// Each side opens its encoders in its own child and describes them; nothing is encoded. The
// engine's preparation may leave a file at its output path, which is removed afterwards, and an
// absent file is no error. Differences are printed, not thrown, so the measurements still run.
void CheckSettings(const BenchCase& benchCase, const fs::path& source, const fs::path& folder) {
    const fs::path engineOutput = folder / (std::string("settings-engine") + benchCase.extension);
    const fs::path plainOutput = folder / (std::string("settings-plain") + benchCase.extension);
    const ChildRun engine = RunInChildOrThrow("opening the engine's encoders", [&] {
        return DescribeEngineEncoders(source, engineOutput, benchCase.engineOutputOptions);
    });
    const ChildRun plain = RunInChildOrThrow("opening the plain pipeline's encoders", [&] {
        // This child does not call QuietLibraries, which the engine side's body does.
        av_log_set_level(AV_LOG_ERROR);
        const talvoro::bench::EncoderSettings settings =
            DescribePlainEncoders(MakePlainJob(benchCase, source, plainOutput));
        return settings.video + kPartSeparator + settings.audio;
    });
    // An engine report without the separator leaves its audio part empty, and every plain audio
    // line then shows as "plain only".
    const auto [engineVideo, engineAudio] = SplitParts(engine.report);
    const auto [plainVideo, plainAudio] = SplitParts(plain.report);
    const bool isVideoSame = CompareSettings("video", engineVideo, plainVideo);
    const bool isAudioSame = CompareSettings("audio", engineAudio, plainAudio);
    std::printf("  case %c: encoder settings %s\n", benchCase.id,
                isVideoSame && isAudioSame ? "identical on both sides" : "DIFFER (listed above)");
    std::error_code ignored;
    fs::remove(engineOutput, ignored);
}

// --- Measuring ---------------------------------------------------------------------------------

struct SideResult {
    ChildRun run;
    OutputFacts output;
};

struct CaseResult {
    // Points into the vector AllCases built, which Run keeps for the whole run.
    const BenchCase* benchCase = nullptr;
    SideResult engine;
    SideResult plain;
};

// One measured engine conversion. The old output is removed first, so the probe reads only what
// this run wrote; the probe runs in a child of its own after the measured one, so its time is not
// in side.run.
SideResult MeasureEngine(const BenchCase& benchCase, const fs::path& source,
                         const fs::path& output) {
    std::error_code ignored;
    fs::remove(output, ignored);
    SideResult side;
    side.run = RunInChildOrThrow("the engine's conversion", [&] {
        return RunEngineConversion(source, output, benchCase.engineOutputOptions);
    });
    side.output = ProbeOutput(output);
    return side;
}

// The same as MeasureEngine for the plain pipeline; its child sets only the libraries' log level.
SideResult MeasurePlain(const BenchCase& benchCase, const fs::path& source,
                        const fs::path& output) {
    std::error_code ignored;
    fs::remove(output, ignored);
    SideResult side;
    side.run = RunInChildOrThrow("the plain pipeline's conversion", [&] {
        av_log_set_level(AV_LOG_ERROR);
        RunPlainPipeline(MakePlainJob(benchCase, source, output));
        return std::string();
    });
    side.output = ProbeOutput(output);
    return side;
}

// The faster of two measurements of one side.
void KeepFaster(SideResult& best, const SideResult& candidate, bool isFirst) {
    // In round 0 the first result is taken whatever its time, replacing the default-constructed
    // one.
    if (isFirst || candidate.run.wallSeconds < best.run.wallSeconds) {
        best = candidate;
    }
}

// Runs `repeat` rounds of both sides and keeps each side's fastest. With repeat 3 the order is
// engine, plain; plain, engine; engine, plain. Each side writes to a fixed path in the temporary
// folder, overwritten round after round.
CaseResult MeasureCase(const BenchCase& benchCase, const fs::path& source, const fs::path& folder,
                       int repeat) {
    const fs::path engineOutput = folder / (std::string("engine") + benchCase.extension);
    const fs::path plainOutput = folder / (std::string("plain") + benchCase.extension);
    CaseResult result;
    result.benchCase = &benchCase;
    for (int round = 0; round < repeat; ++round) {
        // Alternating sides, so that a change of the machine's load hits both alike.
        const bool isEngineFirst = round % 2 == 0;
        for (int step = 0; step < 2; ++step) {
            // Step 0 is the side that goes first this round, step 1 the other.
            const bool isEngine = (step == 0) == isEngineFirst;
            std::printf("  case %c, round %d: %s ...", benchCase.id, round + 1,
                        isEngine ? "engine" : "plain");
            std::fflush(stdout);
            const SideResult side = isEngine ? MeasureEngine(benchCase, source, engineOutput)
                                             : MeasurePlain(benchCase, source, plainOutput);
            std::printf(" %.1f s wall, %.1f s CPU, %.0f MiB\n", side.run.wallSeconds,
                        side.run.cpuSeconds, side.run.peakMiB);
            KeepFaster(isEngine ? result.engine : result.plain, side, round == 0);
        }
    }
    return result;
}

// The wall ratio is engine over plain: 31.0 s against 30.0 s gives 1.033, above the 1.03 target
// and marked SLOWER. Output frames per second are the engine's: 1500 frames in 30 s give 50.0. The
// second list adds frames, durations and the CPU ratio, engine over plain, so that one can see
// whether both sides wrote the same output.
void PrintTable(const std::vector<CaseResult>& results) {
    std::printf("\n%-36s %9s %9s %6s %9s %9s %8s %9s %9s\n", "case", "engine s", "plain s", "ratio",
                "eng CPU", "plain CPU", "out fps", "eng MiB", "plain MiB");
    for (const CaseResult& result : results) {
        const double ratio = result.engine.run.wallSeconds / result.plain.run.wallSeconds;
        const double fps =
            static_cast<double>(result.engine.output.videoFrames) / result.engine.run.wallSeconds;
        const std::string name =
            std::string(1, result.benchCase->id) + " " + result.benchCase->title;
        std::printf("%-36s %9.2f %9.2f %6.3f %9.2f %9.2f %8.1f %9.1f %9.1f  %s\n", name.c_str(),
                    result.engine.run.wallSeconds, result.plain.run.wallSeconds, ratio,
                    result.engine.run.cpuSeconds, result.plain.run.cpuSeconds, fps,
                    result.engine.run.peakMiB, result.plain.run.peakMiB,
                    ratio <= kWallRatioTarget ? "within 3 %" : "SLOWER than 3 %");
    }
    std::printf("\nOutputs (video frames, duration):\n");
    for (const CaseResult& result : results) {
        const OutputFacts& engine = result.engine.output;
        const OutputFacts& plain = result.plain.output;
        std::printf("  %c  engine %lld frames %.3f s, plain %lld frames %.3f s, CPU ratio %.3f\n",
                    result.benchCase->id, static_cast<long long>(engine.videoFrames),
                    engine.durationSeconds, static_cast<long long>(plain.videoFrames),
                    plain.durationSeconds,
                    result.engine.run.cpuSeconds / result.plain.run.cpuSeconds);
    }
}

// Two files at once against one after the other, in the engine; the fastest of `repeat` rounds
// of each, alternating.
void MeasurePair(const BenchCase& benchCase, const fs::path& source, const fs::path& folder,
                 int repeat) {
    // Both tasks read the same source and write pair-1 and pair-2 with the case's extension.
    const std::array<fs::path, 2> outputs = {folder / ("pair-1" + benchCase.extension),
                                             folder / ("pair-2" + benchCase.extension)};
    std::printf("\nTwo files through one engine, case %c (%s):\n", benchCase.id,
                benchCase.title.c_str());
    std::optional<ChildRun> bestAtOnce;
    std::optional<ChildRun> bestInTurn;
    for (int round = 0; round < repeat; ++round) {
        const bool isAtOnceFirst = round % 2 == 0;
        for (int step = 0; step < 2; ++step) {
            // Which kind goes first alternates by round, as in MeasureCase.
            const bool isAtOnce = (step == 0) == isAtOnceFirst;
            std::printf("  round %d: %s ...", round + 1,
                        isAtOnce ? "both at once" : "one after the other");
            std::fflush(stdout);
            // Old outputs are removed, so the frame check below sees only this round's files.
            for (const fs::path& output : outputs) {
                std::error_code ignored;
                fs::remove(output, ignored);
            }
            const ChildRun run = RunInChildOrThrow("the engine's two conversions", [&] {
                return RunEnginePair(source, outputs, benchCase.engineOutputOptions,
                                     isAtOnce ? 2 : 1);
            });
            for (const fs::path& output : outputs) {
                const OutputFacts facts = ProbeOutput(output);
                // A conversion reported as finished must have written at least one video packet to
                // each file.
                if (facts.videoFrames == 0) {
                    throw std::runtime_error("no pictures in " + output.string());
                }
            }
            std::printf(" %.1f s wall, %.1f s CPU\n", run.wallSeconds, run.cpuSeconds);
            // The run is kept for its kind when it is the first of that kind or faster than the
            // best so far.
            std::optional<ChildRun>& best = isAtOnce ? bestAtOnce : bestInTurn;
            if (!best || run.wallSeconds < best->wallSeconds) {
                best = run;
            }
        }
    }
    // Both optionals are set, since repeat is at least 1 and each round runs both kinds. The ratio
    // is in turn over at once: 40 s against 21 s gives 1.905, which meets 1.8.
    const double throughputRatio = bestInTurn->wallSeconds / bestAtOnce->wallSeconds;
    // CPU over wall as a share of one core: 38 s of CPU in 21 s of wall is 181 %.
    std::printf("  one after the other: %.2f s wall, %.2f s CPU (%.0f %% of one core)\n",
                bestInTurn->wallSeconds, bestInTurn->cpuSeconds,
                100.0 * bestInTurn->cpuSeconds / bestInTurn->wallSeconds);
    std::printf("  both at once:        %.2f s wall, %.2f s CPU (%.0f %% of one core)\n",
                bestAtOnce->wallSeconds, bestAtOnce->cpuSeconds,
                100.0 * bestAtOnce->cpuSeconds / bestAtOnce->wallSeconds);
    std::printf("  throughput, at once / in turn: %.3f  %s (on %u cores)\n", throughputRatio,
                throughputRatio >= kPairThroughputTarget ? "meets 1.8" : "BELOW 1.8",
                std::thread::hardware_concurrency());
}

// --- Command line ------------------------------------------------------------------------------

double ParseNumber(const std::string& flag, const std::string& text) {
    // The whole text must be one finite number: "10" and "2.5" pass, "10s" fails because strtod
    // stops at the 's', "inf" fails the finiteness test and an empty text fails. strtod skips
    // leading white space, so " 5" passes.
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value)) {
        throw UsageError(flag + " needs a number, got \"" + text + "\"");
    }
    return value;
}

// Every flag except --help takes the next argument as its value; a flag in last place throws
// before it is looked at, so an unknown last flag is reported as unknown or missing its value.
// --help prints the usage and exits at once, even after other flags.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        const std::string flag = argv[index];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (index + 1 >= argc) {
            throw UsageError("unknown option or missing value: " + flag);
        }
        const std::string value = argv[++index];
        if (flag == "--cases") {
            options.cases.clear();
            // The default list is replaced: "a,c", "a c" and "ac" give the same cases; a repeated
            // letter stays, and that case is measured twice.
            for (char c : value) {
                if (c == ',' || c == ' ') {
                    continue;
                }
                if (c < 'a' || c > 'f') {
                    throw UsageError("--cases takes a to f, got \"" + value + "\"");
                }
                options.cases += c;
            }
        } else if (flag == "--pair-case") {
            if (value == "none") {
                options.pairCase = 0;
            } else if (value.size() == 1 && value[0] >= 'a' && value[0] <= 'f') {
                options.pairCase = value[0];
            } else {
                throw UsageError("--pair-case takes a to f or none");
            }
        } else if (flag == "--duration") {
            options.durationSeconds = ParseNumber(flag, value);
            if (options.durationSeconds <= 0.0) {
                throw UsageError("--duration must be positive");
            }
        } else if (flag == "--long-minutes") {
            // Truncated toward zero: "2.5" gives 2 minutes, and "0.5" gives 0, which skips the
            // long source.
            options.longMinutes = static_cast<int>(ParseNumber(flag, value));
            if (options.longMinutes < 0) {
                throw UsageError("--long-minutes must not be negative");
            }
        } else if (flag == "--long-case") {
            if (value != "a" && value != "c") {
                throw UsageError("--long-case takes a or c");
            }
            options.longCase = value[0];
        } else if (flag == "--repeat") {
            // Truncated too, so "1.9" gives 1, while "0.5" gives 0 and is rejected.
            options.repeat = static_cast<int>(ParseNumber(flag, value));
            if (options.repeat < 1) {
                throw UsageError("--repeat must be at least 1");
            }
        } else if (flag == "--sources") {
            options.sourcesDir = value;
        } else if (flag == "--profile-run") {
            if (value != "engine" && value != "plain") {
                throw UsageError("--profile-run takes engine or plain");
            }
            options.profileSide = value;
        } else {
            throw UsageError("unknown option: " + flag);
        }
    }
    // For instance "--cases ," leaves no letter.
    if (options.cases.empty()) {
        throw UsageError("--cases names no case");
    }
    return options;
}

// The long source through the engine, its peak memory against the short source's; the plain
// pipeline does the same, so that what the muxer's index grows by (its sample tables stay in
// memory until the trailer) is told apart from what the engine adds.
void RunLongSource(const Options& options, const std::vector<BenchCase>& cases,
                   const std::vector<CaseResult>& results, const fs::path& shortSource,
                   const fs::path& folder) {
    // Compares one case's peak memory on a source of longMinutes against the short source. The
    // long source is cached like the short one: 10 minutes give 600 s and a name ending in
    // "-600s.mp4". Each long side runs once, whatever --repeat says.
    const BenchCase& benchCase = CaseById(cases, options.longCase);
    const double longSeconds = options.longMinutes * 60.0;
    const fs::path longSource = SourcePath(options.sourcesDir, longSeconds);
    EnsureSource(longSource, longSeconds);

    // The short runs of the same case: measured above, or now.
    CaseResult shortRuns;
    // The short runs are reused when the case was measured for the table, the first match if it
    // was listed twice; otherwise they are measured now, once.
    const auto measured =
        std::find_if(results.begin(), results.end(), [&](const CaseResult& result) {
            return result.benchCase->id == benchCase.id;
        });
    if (measured != results.end()) {
        shortRuns = *measured;
    } else {
        shortRuns.engine =
            MeasureEngine(benchCase, shortSource, folder / ("engine" + benchCase.extension));
        shortRuns.plain =
            MeasurePlain(benchCase, shortSource, folder / ("plain" + benchCase.extension));
    }
    std::printf("\nLong source: case %c, %d min ...\n", benchCase.id, options.longMinutes);
    std::fflush(stdout);
    const SideResult longEngine =
        MeasureEngine(benchCase, longSource, folder / ("long-engine" + benchCase.extension));
    const SideResult longPlain =
        MeasurePlain(benchCase, longSource, folder / ("long-plain" + benchCase.extension));

    std::printf("%-22s %9s %9s %8s %9s %9s\n", "run", "wall s", "CPU s", "out fps", "frames",
                "peak MiB");
    // Frames per second from the side's own frames and wall time: 9000 frames in 120 s give 75.0.
    const auto printRun = [](const std::string& name, const SideResult& side) {
        std::printf("%-22s %9.2f %9.2f %8.1f %9lld %9.1f\n", name.c_str(), side.run.wallSeconds,
                    side.run.cpuSeconds,
                    static_cast<double>(side.output.videoFrames) / side.run.wallSeconds,
                    static_cast<long long>(side.output.videoFrames), side.run.peakMiB);
    };
    const std::string shortName = SecondsName(options.durationSeconds) + " s";
    const std::string longName = std::to_string(options.longMinutes) + " min";
    printRun("engine, " + shortName, shortRuns.engine);
    printRun("engine, " + longName, longEngine);
    printRun("plain, " + shortName, shortRuns.plain);
    printRun("plain, " + longName, longPlain);
    // 66 MiB long against 60 MiB short gives 1.100, still within the target.
    const double enginePeakRatio = longEngine.run.peakMiB / shortRuns.engine.run.peakMiB;
    const double plainPeakRatio = longPlain.run.peakMiB / shortRuns.plain.run.peakMiB;
    std::printf("engine peak memory, long / short: %.3f  %s\n", enginePeakRatio,
                enginePeakRatio <= kLongPeakRatioTarget ? "within 10 %"
                                                        : "GROWS by more than 10 %");
    std::printf("plain peak memory, long / short:  %.3f\n", plainPeakRatio);
}

// One conversion in this process, so that a profiler sees it whole.
int ProfileRun(const Options& options, const BenchCase& benchCase, const fs::path& source,
               const fs::path& folder) {
    // The output is named after the side, e.g. "engine.avi", in the temporary folder. Nothing is
    // timed or probed, and no child is forked.
    const fs::path output = folder / (options.profileSide + benchCase.extension);
    if (options.profileSide == "engine") {
        RunEngineConversion(source, output, benchCase.engineOutputOptions);
    } else {
        av_log_set_level(AV_LOG_ERROR);
        RunPlainPipeline(MakePlainJob(benchCase, source, output));
    }
    std::printf("case %c through the %s: done\n", benchCase.id, options.profileSide.c_str());
    return 0;
}

// The order: the short source is made or found, the encoder settings of every listed case are
// checked, then each case is measured and the table printed, and the pair and the long source run
// if asked. The temporary folder's destructor runs only in the parent, since children leave
// through _exit.
int Run(const Options& options) {
    const std::vector<BenchCase> cases = AllCases();
    const fs::path shortSource = SourcePath(options.sourcesDir, options.durationSeconds);
    EnsureSource(shortSource, options.durationSeconds);
    const talvoro::testing::ScopedTempDir folder;
    // A profile run still needs the source, but returns before any measurement.
    if (!options.profileSide.empty()) {
        return ProfileRun(options, CaseById(cases, options.cases.front()), shortSource,
                          folder.path());
    }

    std::printf("codec threads per decoder and encoder: the library's automatic count on both "
                "sides (%u cores)\n",
                std::thread::hardware_concurrency());
    // A child's page tables start with the parent's anonymous pages; library pages count once
    // the child touches them.
    std::printf("parent's resident memory: %.1f MiB, anonymous %.1f MiB (what a child starts "
                "with)\n",
                StatusMiB("VmRSS"), StatusMiB("RssAnon"));
    std::printf("\nEncoder settings as opened:\n");
    // Settings are checked for every case before any is measured, so differences show before the
    // long runs.
    for (char id : options.cases) {
        CheckSettings(CaseById(cases, id), shortSource, folder.path());
    }

    std::printf("\nConversions of the %s s source:\n",
                SecondsName(options.durationSeconds).c_str());
    std::vector<CaseResult> results;
    for (char id : options.cases) {
        results.push_back(
            MeasureCase(CaseById(cases, id), shortSource, folder.path(), options.repeat));
    }
    PrintTable(results);

    if (options.pairCase != 0) {
        MeasurePair(CaseById(cases, options.pairCase), shortSource, folder.path(), options.repeat);
    }

    if (options.longMinutes > 0) {
        RunLongSource(options, cases, results, shortSource, folder.path());
    }
    return 0;
}

} // namespace

// UsageError must be caught before std::exception, of which it is a kind; in the other order it
// would get no usage text and exit status 1.
int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const UsageError& error) {
        std::fprintf(stderr, "talvoro_bench: %s\n\n%s", error.what(), kUsage);
        return kExitUsage;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "talvoro_bench: %s\n", error.what());
        return kExitFailed;
    }
}
