#include "ConvertEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "CodecThreads.h"
#include "EngineErrors.h"
#include "LibraryBinder.h"
#include "LogRouter.h"
#include "MainThread.h"

namespace talvoro {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Handlers of engine events running on this thread. A waiting stop from inside one would wait
// for the task that is itself waiting for the handler.
thread_local int handlerDepth = 0;

class HandlerScope {
public:
    HandlerScope() { ++handlerDepth; }
    ~HandlerScope() { --handlerDepth; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

// Microseconds as a duration text the option parser reads exactly: "[-]seconds.micros".
std::string DurationText(int64_t timeUs) {
    const bool isNegative = timeUs < 0;
    const uint64_t magnitude =
        isNegative ? 0 - static_cast<uint64_t>(timeUs) : static_cast<uint64_t>(timeUs);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%06llu", isNegative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000000),
                  static_cast<unsigned long long>(magnitude % 1000000));
    return text;
}

std::string SecondsText(float seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(seconds));
    return text;
}

// A recording timestamp (days since 1899-12-30, local time; 0 now) as the date text of the
// "timestamp" option. The local wall-clock text goes to the parser, which turns it into UTC with
// the time zone in force at that date, daylight saving included.
std::optional<std::string> TimestampText(double dateTimeDays) {
    if (dateTimeDays == 0.0) {
        return "now";
    }
    if (!(dateTimeDays > 0.0)) {
        return std::nullopt;
    }
    constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 counted from 1899-12-30
    constexpr double kSecondsPerDay = 86400.0;
    constexpr double kLastSecondOf9999 = 253402300799.0;
    const double wallSeconds = std::round((dateTimeDays - kUnixEpochDays) * kSecondsPerDay);
    std::tm wallClock{};
    const auto wallTime = static_cast<std::time_t>(wallSeconds);
    if (!std::isfinite(wallSeconds) || wallSeconds > kLastSecondOf9999 ||
        gmtime_r(&wallTime, &wallClock) == nullptr) {
        throw TranscodeException(
            FormatText("Invalid date specification for timestamp: %f", dateTimeDays));
    }
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &wallClock);
    return text;
}

void ApplyIfSet(TTranscoder& task, std::string_view name, const std::string& value) {
    if (!value.empty()) {
        task.parse_option(std::string(name), value);
    }
}

// --- The defaults list of one SetOutputFile --------------------------------------------------

struct RecordDefault {
    std::string_view entryName;
    std::string TOutputOptions::*field;
};
constexpr std::array<RecordDefault, 8> kRecordDefaults{{
    {"def_acodec", &TOutputOptions::AudioCodec},
    {"def_vcodec", &TOutputOptions::VideoCodec},
    {"def_scodec", &TOutputOptions::SubtitleCodec},
    {"def_apre", &TOutputOptions::AudioPreset},
    {"def_vpre", &TOutputOptions::VideoPreset},
    {"def_spre", &TOutputOptions::SubtitlePreset},
    {"def_s", &TOutputOptions::FrameSize},
    {"def_vf", &TOutputOptions::VideoFilters},
}};

// Lines of an output's options text that feed the defaults and the new streams.
constexpr std::array<std::string_view, 9> kDefaultedLines{
    "acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"};

// Entries "name=value": the record's codec, preset, size and filter fields as "def_" entries, and
// every such line of the options text in order. A record field wins over the text; without it the
// first line gives the default; every line stays available for the new-stream lines.
class OutputDefaults {
public:
    explicit OutputDefaults(const TOutputOptions& options) {
        for (const RecordDefault& entry : kRecordDefaults) {
            const std::string& value = options.*entry.field;
            if (!value.empty()) {
                entries_.push_back({std::string(entry.entryName), value});
            }
        }
        for (OptionLine& line : SplitOptionsText(options.ExtOptions)) {
            if (line.value.empty() || std::find(kDefaultedLines.begin(), kDefaultedLines.end(),
                                                line.name) == kDefaultedLines.end()) {
                continue;
            }
            if (line.name == "vfilters") {
                line.name = "vf";
            }
            const std::string defaultName = "def_" + line.name;
            if (Find(defaultName) == entries_.end()) {
                entries_.push_back({defaultName, line.value});
            }
            entries_.push_back(std::move(line));
        }
    }

    // The value of "def_" + name; empty when there is none.
    std::string Default(std::string_view name) const {
        const auto entry = Find("def_" + std::string(name));
        return entry == entries_.end() ? std::string() : entry->value;
    }

    // Applies the first entry of exactly this name and uses it up; without one, the default.
    void Take(TTranscoder& task, std::string_view name) {
        const auto entry = Find(name);
        if (entry == entries_.end()) {
            ApplyIfSet(task, name, Default(name));
            return;
        }
        const OptionLine used = *entry;
        entries_.erase(entry);
        ApplyIfSet(task, name, used.value);
    }

private:
    std::vector<OptionLine>::const_iterator Find(std::string_view name) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [name](const OptionLine& entry) { return entry.name == name; });
    }

    std::vector<OptionLine> entries_;
};

// --- Record fields and the options they become, in record order --------------------------------

using FieldValue = std::optional<std::string> (*)(const TOutputOptions&);

struct RecordOption {
    std::string_view optionName;
    FieldValue valueOf; // nullopt: the field is not applied
};

template <auto Field> std::optional<std::string> TextIfSet(const TOutputOptions& options) {
    const std::string& value = options.*Field;
    return value.empty() ? std::nullopt : std::optional(value);
}

template <auto Field> std::optional<std::string> TextAlways(const TOutputOptions& options) {
    return options.*Field;
}

template <auto Field> std::optional<std::string> NumberAbove0(const TOutputOptions& options) {
    const auto value = options.*Field;
    return value > 0 ? std::optional(std::to_string(value)) : std::nullopt;
}

template <auto Field> std::optional<std::string> NumberAlways(const TOutputOptions& options) {
    return std::to_string(options.*Field);
}

template <auto Field> std::optional<std::string> SecondsAbove0(const TOutputOptions& options) {
    const float value = options.*Field;
    return value > 0.0f ? std::optional(SecondsText(value)) : std::nullopt;
}

template <auto Field> std::optional<std::string> FlagIfTrue(const TOutputOptions& options) {
    return options.*Field ? std::optional<std::string>("1") : std::nullopt;
}

template <auto Field> std::optional<std::string> FlagAlways(const TOutputOptions& options) {
    return std::string(options.*Field ? "1" : "0");
}

template <auto Field> std::optional<std::string> TimeIfSet(const TOutputOptions& options) {
    const int64_t value = options.*Field;
    return value != kNoTime ? std::optional(DurationText(value)) : std::nullopt;
}

template <const std::string_view& Key, auto Field>
std::optional<std::string> MetadataText(const TOutputOptions& options) {
    const std::string& value = options.*Field;
    return value.empty() ? std::nullopt : std::optional(std::string(Key) + "=" + value);
}

template <const std::string_view& Key, auto Field>
std::optional<std::string> MetadataNumber(const TOutputOptions& options) {
    const int32_t value = options.*Field;
    return value > 0 ? std::optional(std::string(Key) + "=" + std::to_string(value)) : std::nullopt;
}

constexpr std::string_view kYear = "year";
constexpr std::string_view kTrack = "track";
constexpr std::string_view kTitle = "title";
constexpr std::string_view kAuthor = "author";
constexpr std::string_view kCopyright = "copyright";
constexpr std::string_view kComment = "comment";
constexpr std::string_view kAlbum = "album";
constexpr std::string_view kGenre = "genre";

using O = TOutputOptions;

// From FileFormat to Genre; the codec, preset, frame size and filter fields go through the
// defaults list instead.
constexpr RecordOption kRecordOptions[] = {
    {"f", TextIfSet<&O::FileFormat>},
    {"packetsize", NumberAbove0<&O::PacketSize>},
    {"muxrate", NumberAbove0<&O::MuxRate>},
    {"muxdelay", SecondsAbove0<&O::MuxMaxDelay>},
    {"muxpreload", SecondsAbove0<&O::MuxPreload>},
    {"an", FlagIfTrue<&O::DisableAudio>},
    {"vol",
     [](const O& o) {
         return o.AudioVolume >= 0 ? std::optional(std::to_string(o.AudioVolume)) : std::nullopt;
     }},
    {"ac", NumberAbove0<&O::AudioChannels>},
    {"ar", NumberAbove0<&O::AudioSampleRate>},
    {"ab", NumberAbove0<&O::AudioBitrate>},
    {"abt", NumberAbove0<&O::AudioBitrateTolerance>},
    {"alang", TextAlways<&O::AudioLanguage>},
    {"async", NumberAlways<&O::AudioSyncMethod>},
    {"atag", TextIfSet<&O::AudioTag>},
    {"vn", FlagIfTrue<&O::DisableVideo>},
    {"r", TextIfSet<&O::FrameRate>},
    {"aspect", TextIfSet<&O::FrameAspectRatio>},
    {"croptop", NumberAbove0<&O::CropTop>},
    {"cropbottom", NumberAbove0<&O::CropBottom>},
    {"cropleft", NumberAbove0<&O::CropLeft>},
    {"cropright", NumberAbove0<&O::CropRight>},
    {"g", NumberAbove0<&O::GOPSize>},
    {"vb", NumberAbove0<&O::VideoBitrate>},
    {"maxrate", NumberAbove0<&O::VideoMaxRate>},
    {"minrate", NumberAbove0<&O::VideoMinRate>},
    {"bt", NumberAbove0<&O::VideoBitrateTolerance>},
    {"bufsize", NumberAbove0<&O::VideoBufSize>},
    {"vsync", NumberAlways<&O::VideoSyncMethod>},
    {"vtag", TextIfSet<&O::VideoTag>},
    {"vlang", TextAlways<&O::VideoLanguage>},
    {"sn", FlagIfTrue<&O::DisableSubtitle>},
    {"slang", TextAlways<&O::SubtitleLanguage>},
    {"isync", FlagAlways<&O::InputSync>},
    {"copyts", FlagIfTrue<&O::CopyTimestamp>},
    {"ss", TimeIfSet<&O::StartTime>},
    {"t", TimeIfSet<&O::RecordingTime>},
    {"timestamp", [](const O& o) { return TimestampText(o.Timestamp); }},
    {"metadata", MetadataNumber<kYear, &O::Year>},
    {"metadata", MetadataNumber<kTrack, &O::Track>},
    {"metadata", MetadataText<kTitle, &O::Title>},
    {"metadata", MetadataText<kAuthor, &O::Author>},
    {"metadata", MetadataText<kCopyright, &O::Copyright>},
    {"metadata", MetadataText<kComment, &O::Comment>},
    {"metadata", MetadataText<kAlbum, &O::Album>},
    {"metadata", MetadataText<kGenre, &O::Genre>},
};

// Target values 1 to 3; TargetNorm 1 and 2 (anything else: detect).
constexpr std::array<const char*, 4> kTargetNames{nullptr, "vcd", "svcd", "dvd"};
constexpr std::array<const char*, 3> kTargetNorms{"auto", "pal", "ntsc"};

void ApplyTargetFields(TTranscoder& task, const TOutputOptions& options) {
    if (options.Target <= 0 || options.Target >= static_cast<int32_t>(kTargetNames.size())) {
        return;
    }
    const bool isKnownNorm =
        options.TargetNorm > 0 && options.TargetNorm < static_cast<int32_t>(kTargetNorms.size());
    const char* norm = kTargetNorms[isKnownNorm ? options.TargetNorm : kNormAuto];
    const char* fallbackNorm = options.FallbackNorm == kNormPal ? "pal" : "ntsc";
    task.apply_target(kTargetNames[options.Target], norm, fallbackNorm);
}

// Everything of an output record that is applied before the output file is created.
void ApplyOutputRecord(TTranscoder& task, const TOutputOptions& options,
                       const OutputDefaults& defaults) {
    ApplyTargetFields(task, options);
    for (std::string_view name : {"acodec", "vcodec", "scodec"}) {
        ApplyIfSet(task, name, defaults.Default(name));
    }
    for (std::string_view name : {"apre", "vpre", "spre"}) {
        ApplyIfSet(task, name, defaults.Default(name));
    }
    task.apply_options_text(options.ExtOptions, false);
    for (const RecordOption& option : kRecordOptions) {
        if (const std::optional<std::string> value = option.valueOf(options)) {
            task.parse_option(std::string(option.optionName), *value);
        }
    }
    ApplyIfSet(task, "s", defaults.Default("s"));
    ApplyIfSet(task, "vfilters", defaults.Default("vf"));
}

// The new-stream lines and the names each takes from the defaults list before it.
struct NewStreamLine {
    std::string_view name;
    std::array<std::string_view, 4> takenNames; // empty names end the list
};
constexpr std::array<NewStreamLine, 3> kNewStreamLines{{
    {"newaudio", {"acodec", "apre"}},
    {"newvideo", {"vcodec", "vpre", "s", "vf"}},
    {"newsubtitle", {"scodec", "spre"}},
}};

void ApplyNewStreamLines(TTranscoder& task, const std::string& optionsText,
                         OutputDefaults& defaults) {
    for (const OptionLine& line : SplitOptionsText(optionsText)) {
        const auto row =
            std::find_if(kNewStreamLines.begin(), kNewStreamLines.end(),
                         [&line](const NewStreamLine& entry) { return entry.name == line.name; });
        if (row == kNewStreamLines.end()) {
            continue;
        }
        for (std::string_view name : row->takenNames) {
            if (!name.empty()) {
                defaults.Take(task, name);
            }
        }
        task.parse_option(line.name, line.value);
    }
}

} // namespace

TCustomConvertEngine::TCustomConvertEngine() = default;

TCustomConvertEngine::~TCustomConvertEngine() {
    EndTasksForDestruction();
    try {
        tasks_.clear();
    } catch (const std::exception& error) {
        LogMessage(this, llError, error.what());
    }
}

void TCustomConvertEngine::EndTasksForDestruction() noexcept {
    try {
        StopTasks(true);
        // Tasks ended by an earlier stop may still be reporting on threads of their own; every
        // report reads the task list, so the list goes only after the end of the batch, once the
        // last end-of-task step has also left the terminate lock.
        WaitUntilBatchEnded();
        { std::lock_guard lock(terminateMutex_); }
        WaitForTerminateDeliveries();
    } catch (const std::exception& error) {
        LogMessage(this, llError, error.what());
    }
}

// --- Libraries ----------------------------------------------------------------------------------

bool TCustomConvertEngine::LoadLibraries(const std::string& path) {
    TLibraryBinder& binder = LibraryBinder();
    binder.SetLibraryPath(path);
    if (binder.LoadLibrarySet(EngineLibrarySet)) {
        return true;
    }
    ReportFailure(binder.LastErrMsg());
    return false;
}

bool TCustomConvertEngine::LibrariesLoaded() const {
    return LibraryBinder().AllLoaded(EngineLibrarySet);
}

// --- The task list ------------------------------------------------------------------------------

void TCustomConvertEngine::CheckNotWorking(const char* operation) const {
    if (isWorking_.load()) {
        throw std::runtime_error(FormatText("Cannot %s while working.", operation));
    }
}

TTranscoder& TCustomConvertEngine::TaskAt(int taskIndex) const {
    if (taskIndex < 0 || taskIndex >= TaskCount()) {
        throw std::out_of_range(FormatText("List index out of bounds (%d)", taskIndex));
    }
    return *tasks_[static_cast<size_t>(taskIndex)];
}

TTranscoder& TCustomConvertEngine::Task(int taskIndex) const {
    return TaskAt(taskIndex);
}

int TCustomConvertEngine::IndexOfTask(const TTranscoder& task) const {
    for (size_t index = 0; index < tasks_.size(); ++index) {
        if (tasks_[index].get() == &task) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

void TCustomConvertEngine::ReportFailure(const std::string& message) {
    lastErrMsg_ = message;
    LogMessage(this, llError, message);
}

int TCustomConvertEngine::AddTask(const std::string& fileName, TInputOptions* inputOptions) {
    CheckNotWorking("AddTask");
    try {
        auto task = std::make_unique<TTranscoder>(kTaskFileLimit);
        task->parse_option("v", std::to_string(kTaskVerbosity));
        task->set_output_claims(outputClaims_);
        task->set_preview(isPreview_);
        task->set_preview_bitmap(isPreviewBitmap_);
        task->onPreviewBitmap = [this](TTranscoder& sender, TBitmap* bitmap, int32_t frameNumber,
                                       int64_t ptsUs) {
            return DoPreviewBitmap(sender, bitmap, frameNumber, ptsUs);
        };

        TInputOptions kept;
        if (inputOptions != nullptr) {
            if (inputOptions->FileName.empty()) {
                inputOptions->FileName = fileName;
            }
            kept = *inputOptions;
            task->apply_options_text(kept.ExtOptions, true);
            ApplyIfSet(*task, "f", kept.FileFormat);
            if (kept.StartTime != kNoTime) {
                task->parse_option("ss", DurationText(kept.StartTime));
            }
            if (kept.ProgramID >= 0) {
                task->parse_option("programid", std::to_string(kept.ProgramID));
            }
        }
        if (!task->add_input_file(fileName)) {
            ReportFailure(task->last_error());
            return -1;
        }
        task->inputOptions.push_back(kept);
        auto probe = std::make_unique<TMediaProbe>();
        probe->AttachFormatContext(task->input_file(task->input_file_count() - 1).context.get());
        task->inputProbes.push_back(std::move(probe));

        task->onProgress = [this](TCustomTranscoder& sender, const TProgressInfo& info) {
            DoProgress(static_cast<TTranscoder&>(sender), info);
        };
        task->onTerminate = [this](TCustomTranscoder& sender, const TTerminateInfo& info) {
            auto& ended = static_cast<TTranscoder&>(sender);
            // The run has freed (or will free with the task) the contexts the probes look at.
            for (const auto& probe : ended.inputProbes) {
                probe->CloseFile();
            }
            DoTerminate(ended, info);
        };
        tasks_.push_back(std::move(task));
        return TaskCount() - 1;
    } catch (const std::exception& error) {
        ReportFailure(error.what());
        return -1;
    }
}

bool TCustomConvertEngine::SetOutputFile(int taskIndex, const std::string& fileName,
                                         TOutputOptions* outputOptions) {
    CheckNotWorking("SetOutputFile");
    TTranscoder& task = TaskAt(taskIndex);
    if (task.output_file_count() >= static_cast<size_t>(task.file_limit())) {
        ReportFailure(FormatText("max output files %d reached", task.file_limit()));
        return false;
    }
    try {
        TOutputOptions kept;
        std::optional<OutputDefaults> defaults;
        bool join = false;
        if (outputOptions != nullptr) {
            if (outputOptions->FileName.empty()) {
                outputOptions->FileName = fileName;
            }
            kept = *outputOptions;
            defaults.emplace(kept);
            ApplyOutputRecord(task, kept, *defaults);
            if (kept.CustomHook) {
                task.onCustomHook = [this](TTranscoder& sender, TBitmap* bitmap,
                                           int32_t frameNumber, int64_t ptsUs, bool& update,
                                           bool& stopHook) {
                    DoCustomHook(sender, bitmap, frameNumber, ptsUs, update, stopHook);
                };
            }
            join = kept.Join;
        }
        if (task.add_output_file(fileName, join) < 0) {
            ReportFailure(task.last_error());
            return false;
        }
        task.outputOptions.push_back(kept);
        if (defaults) {
            ApplyNewStreamLines(task, kept.ExtOptions, *defaults);
        }
        return true;
    } catch (const std::exception& error) {
        ReportFailure(error.what());
        return false;
    }
}

void TCustomConvertEngine::RemoveTask(int taskIndex) {
    CheckNotWorking("RemoveTask");
    TaskAt(taskIndex);
    tasks_.erase(tasks_.begin() + taskIndex);
}

void TCustomConvertEngine::ClearTasks() {
    TTranscoderList freed;
    {
        std::lock_guard lock(terminateMutex_);
        if (isWorking_.load() && !isAllDone_.load()) {
            throw std::runtime_error("Cannot ClearTasks while working.");
        }
        freed.swap(tasks_);
        lastErrMsg_.clear();
        endedCount_ = 0;
        nextIndex_ = -1;
        tasksToStart_ = 0;
        isAllDone_ = false;
        isThreaded_ = false;
        isWorking_ = false;
    }
    // Outside the lock: a worker may still be leaving its run, and its task waits for it.
    freed.clear();
}

AVFormatContext* TCustomConvertEngine::InputFormatContext(int taskIndex, int fileIndex) const {
    const TTranscoder& task = TaskAt(taskIndex);
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= task.input_file_count()) {
        return nullptr;
    }
    return task.input_file(static_cast<size_t>(fileIndex)).context.get();
}

// --- The batch ----------------------------------------------------------------------------------

void TCustomConvertEngine::StartTask(int threadCount) {
    CheckNotWorking("StartTask");
    const bool threaded = threadCount > 0;
    std::unique_lock lock(terminateMutex_);
    endedCount_ = 0;
    nextIndex_ = 0;
    tasksToStart_ = TaskCount();
    isAllDone_ = false;
    isThreaded_ = threaded;
    isWorking_ = true;
    if (tasks_.empty()) {
        // Nothing will ever end: the batch ends at once instead of staying "working" for good.
        SignalAllTasksEnded();
        return;
    }
    if (threaded) {
        // Held while the first tasks start: a task that ends meanwhile starts the next one only
        // after this loop, so the two never take the same task.
        const StartingTasksScope starting(std::min(threadCount, TaskCount()));
        for (int started = 0; started < threadCount; ++started) {
            TTranscoder* task = TakeNextTask();
            if (task == nullptr) {
                break;
            }
            StartOneTask(*task, true);
        }
        return;
    }
    // On this thread the tasks run inside the loop; the lock is taken per step, so that tasks
    // ended by a stop on other threads can report meanwhile.
    lock.unlock();
    for (;;) {
        TTranscoder* task = nullptr;
        {
            std::lock_guard step(terminateMutex_);
            task = TakeNextTask();
        }
        if (task == nullptr) {
            break;
        }
        StartOneTask(*task, false);
    }
}

TTranscoder* TCustomConvertEngine::TakeNextTask() {
    if (tasksToStart_ <= 0 || nextIndex_ < 0 || nextIndex_ >= TaskCount()) {
        return nullptr;
    }
    --tasksToStart_;
    // Advanced before the start: a task refused at its start ends (and may start the next one)
    // inside the start itself.
    return tasks_[static_cast<size_t>(nextIndex_++)].get();
}

void TCustomConvertEngine::StartOneTask(TTranscoder& task, bool threaded) {
    task.set_progress_interval(static_cast<int64_t>(ProgressInterval()) * 1000);
    task.start_conversion(threaded, ThreadPriority());
}

void TCustomConvertEngine::PauseTasks() {
    if (!isThreaded_.load()) {
        return;
    }
    for (const auto& task : tasks_) {
        if (task->is_running() && !task->is_suspended()) {
            task->suspend_worker();
        }
    }
}

void TCustomConvertEngine::ResumeTasks() {
    for (const auto& task : tasks_) {
        if (task->is_suspended()) {
            task->resume_worker();
        }
    }
}

void TCustomConvertEngine::StopTasks(bool wait) {
    {
        std::lock_guard lock(terminateMutex_);
        // Ending tasks outside a batch would leave them unable to run in the next one.
        if (!isWorking_.load()) {
            return;
        }
        tasksToStart_ = 0;
    }
    const bool isWaiting = wait && handlerDepth == 0;
    for (const auto& task : tasks_) {
        task->stop_or_terminate(isWaiting);
    }
}

void TCustomConvertEngine::StopStartingTasks() {
    int firstNotStarted = 0;
    {
        std::lock_guard lock(terminateMutex_);
        if (!isWorking_.load()) {
            return;
        }
        tasksToStart_ = 0;
        // Tasks are taken in order and started under this lock: those before nextIndex_ run or
        // have ended, the rest never will.
        firstNotStarted = std::max(nextIndex_, 0);
    }
    for (int index = firstNotStarted; index < TaskCount(); ++index) {
        tasks_[static_cast<size_t>(index)]->stop_or_terminate(false);
    }
}

// --- Events -------------------------------------------------------------------------------------

void TCustomConvertEngine::DoCustomHook(TTranscoder& task, TBitmap* bitmap, int32_t frameNumber,
                                        int64_t ptsUs, bool& update, bool& stopHook) {
    const TCustomHookEvent handler = OnCustomHook;
    if (!handler) {
        return;
    }
    std::lock_guard lock(hookMutex_);
    hookInfo_ = THookInfo{IndexOfTask(task), bitmap, frameNumber, ptsUs, update, stopHook};
    {
        std::unique_lock<std::mutex> canvas;
        if (bitmap != nullptr) {
            canvas = bitmap->Lock();
        }
        HandlerScope scope;
        handler(this, &hookInfo_);
    }
    update = hookInfo_.Update;
    stopHook = hookInfo_.StopHook;
}

bool TCustomConvertEngine::DoPreviewBitmap(TTranscoder& task, TBitmap* bitmap, int32_t frameNumber,
                                           int64_t ptsUs) {
    const TPreviewBitmapEvent handler = OnPreviewBitmap;
    if (!handler) {
        return false;
    }
    std::lock_guard lock(previewMutex_);
    previewInfo_ = TPreviewInfo{IndexOfTask(task), bitmap, frameNumber, ptsUs};
    const auto deliver = [&] {
        HandlerScope scope;
        handler(this, previewInfo_);
    };
    if (TriggerEventInMainThread()) {
        RunInMainThread(deliver);
    } else {
        deliver();
    }
    return true;
}

void TCustomConvertEngine::DoProgress(TTranscoder& task, const TProgressInfo& info) {
    const TProgressEvent handler = OnProgress;
    if (!handler) {
        return;
    }
    // Held while the main thread runs the handler: every wait of the main thread for a worker
    // runs queued calls, so a worker blocked here still gets its turn.
    std::lock_guard lock(progressMutex_);
    progressInfo_ = info;
    progressInfo_.TaskIndex = IndexOfTask(task);
    const auto deliver = [&] {
        HandlerScope scope;
        handler(this, &progressInfo_);
    };
    if (TriggerEventInMainThread()) {
        RunInMainThread(deliver);
    } else {
        deliver();
    }
}

void TCustomConvertEngine::DoTerminate(TTranscoder& task, const TTerminateInfo& info) {
    std::lock_guard lock(terminateMutex_);
    terminateInfo_ = info;
    terminateInfo_.TaskIndex = IndexOfTask(task);
    DeliverTerminate(terminateInfo_);
    ++endedCount_;
    if (tasksToStart_ <= 0) {
        if (endedCount_ == TaskCount()) {
            SignalAllTasksEnded();
        }
    } else if (isThreaded_.load()) {
        if (TTranscoder* next = TakeNextTask()) {
            StartOneTask(*next, true);
        }
    }
}

void TCustomConvertEngine::SignalAllTasksEnded() {
    terminateInfo_ = TTerminateInfo{-1, true, false, {}};
    if (isThreaded_.load()) {
        // The handler runs later on the delivery thread and may free the tasks (through the main
        // thread): the batch is done by then.
        isAllDone_ = true;
        DeliverTerminate(terminateInfo_);
        return;
    }
    // Delivered inside the run of the last task: set afterwards, so that a handler cannot free
    // the task it is called from.
    DeliverTerminate(terminateInfo_);
    isAllDone_ = true;
}

void TCustomConvertEngine::DeliverTerminate(const TTerminateInfo& info) {
    TTerminateEvent handler = OnTerminate;
    if (!handler) {
        return;
    }
    if (!isThreaded_.load()) {
        // A handler's failure must not stop the counting of the batch.
        try {
            HandlerScope scope;
            handler(this, info);
        } catch (const std::exception& error) {
            LogMessage(this, llError, error.what());
        }
        return;
    }
    std::lock_guard lock(deliveryMutex_);
    deliveries_.push_back({std::move(handler), info});
    if (isDelivering_) {
        return;
    }
    // The previous delivery thread has left its loop; only its end is left to join.
    if (deliveryThread_.joinable()) {
        deliveryThread_.join();
    }
    try {
        deliveryThread_ = std::thread([this] { DrainTerminateDeliveries(); });
        isDelivering_ = true;
    } catch (const std::system_error& error) {
        LogMessage(this, llError, error.what());
        // Kept in the queue: the next delivery tries again, the destructor drains it.
    }
}

void TCustomConvertEngine::DrainTerminateDeliveries() {
    std::unique_lock lock(deliveryMutex_);
    while (!deliveries_.empty()) {
        TerminateDelivery delivery = std::move(deliveries_.front());
        deliveries_.pop_front();
        lock.unlock();
        try {
            HandlerScope scope;
            delivery.handler(this, delivery.info);
        } catch (const std::exception& error) {
            LogMessage(this, llError, error.what());
        } catch (...) {
            LogMessage(this, llError, "Unknown error in OnTerminate");
        }
        lock.lock();
    }
    isDelivering_ = false;
    deliveryChanged_.notify_all();
}

void TCustomConvertEngine::WaitUntilBatchEnded() {
    const bool isMainThread = CurrentMainThreadDispatcher().IsMainThread();
    while (isWorking_.load() && !isAllDone_.load()) {
        if (isMainThread) {
            WaitForPendingMessages(kWaitSlice);
        } else {
            std::this_thread::sleep_for(kWaitSlice);
        }
    }
}

void TCustomConvertEngine::WaitForTerminateDeliveries() {
    const bool isMainThread = CurrentMainThreadDispatcher().IsMainThread();
    std::unique_lock lock(deliveryMutex_);
    while (isDelivering_) {
        if (!isMainThread) {
            deliveryChanged_.wait(lock);
            continue;
        }
        // A handler may be waiting for a main-thread call.
        lock.unlock();
        WaitForPendingMessages(kWaitSlice);
        lock.lock();
    }
    lock.unlock();
    if (deliveryThread_.joinable()) {
        deliveryThread_.join();
    }
    // Left behind only when no delivery thread could be started.
    for (TerminateDelivery& delivery : deliveries_) {
        try {
            delivery.handler(this, delivery.info);
        } catch (const std::exception& error) {
            LogMessage(this, llError, error.what());
        }
    }
    deliveries_.clear();
}

// --- Properties ---------------------------------------------------------------------------------

void TCustomConvertEngine::SetPreview(bool isOn) {
    for (const auto& task : tasks_) {
        task->set_preview(isOn);
    }
    isPreview_ = isOn;
}

void TCustomConvertEngine::SetPreviewBitmap(bool isOn) {
    for (const auto& task : tasks_) {
        task->set_preview_bitmap(isOn);
    }
    isPreviewBitmap_ = isOn;
}

void TCustomConvertEngine::SetProgressInterval(int milliseconds) {
    progressIntervalMs_ = milliseconds <= 100 ? 100 : milliseconds;
}

} // namespace talvoro
