/*
 * Carries each chosen file through the engine's probe, an engine task with its output settings,
 * and a row of the controller, and records what became of it in a FileAddOutcome. AddOneFile runs
 * this once with the settings' output path. AddSeveralFiles runs it for each file of
 * SeveralFilesWalk, with an output name derived from the controller's output folder, and stops at
 * the first step that answers Stop. The probe is closed after every load. A task made for a file
 * that then fails is removed again, but a several-files add still lists a file whose output
 * settings failed.
 */
#include "AddFiles.h"

#include "UnicodeProtocol.h"

#include <algorithm>
#include <filesystem>

namespace talvoro {
namespace {

// Why the walk of a several-files add goes on or stops after a file.
enum class WalkStep { Next, Stop };

// Borrows the controller and the message sink without owning them, so it lives only for the add
// call that builds it.
struct FileAdd {
    BatchController& list;
    const MessageSink& showMessage;

    // An empty sink drops the message. Every message, the list-full text included, carries the
    // unrecognised-file caption with the information icon.
    void Message(std::string text) const {
        if (showMessage) {
            showMessage(
                {std::move(text), std::string(kUnrecognisedFileCaption), MessageIcon::Information});
        }
    }

    // The steps of one file from the probe to the row. `wantedOutput` is the output name before
    // the name rule.
    WalkStep Add(const std::string& sourcePath, const std::string& wantedOutput, ClipUse clipUse,
                 FileAddOutcome& outcome) const {
        ConversionSettings& settings = list.Settings();
        TCustomConvertEngine& engine = list.Engine();
        outcome.sourcePath = sourcePath;
        // Checked before the probe, so a full table costs no engine work. Stop, because no later
        // file of the walk would fit either.
        if (!list.Jobs().NextFreeSlot()) {
            outcome.failure = AddFailure::ListFull;
            outcome.failureText = std::string(kJobTableFullMessage);
            Message(outcome.failureText);
            return WalkStep::Stop;
        }

        TInputOptions inputOptions = InputOptionsForAdd(sourcePath, settings.clipStart);
        TMediaProbe& probe = engine.Probe();
        const bool isRecognised = probe.LoadFile(sourcePath, inputOptions.FileFormat);
        // The error text is read before CloseFile, and the probe is closed whether or not it
        // recognised the file.
        const std::string probeError = probe.LastErrMsg();
        probe.CloseFile();
        if (!isRecognised) {
            outcome.failure = AddFailure::Unrecognised;
            outcome.failureText = std::string(kLogProbeFailed) + probeError;
            list.AppendLog(outcome.failureText);
            Message(std::string(kUnrecognisedFileMessage) + sourcePath);
            // An unrecognised file is skipped: a several-files walk goes on with the next file.
            return WalkStep::Next;
        }

        const int taskIndex = engine.AddTask(sourcePath, &inputOptions);
        if (taskIndex < 0) {
            outcome.failure = AddFailure::TaskRefused;
            outcome.failureText = std::string(kLogAddTaskFailed) + engine.LastErrMsg();
            list.AppendLog(outcome.failureText);
            // No row is made and the whole walk ends, since the engine refused a task outright.
            return WalkStep::Stop;
        }

        // Only a plan: the file (and its folder) is made when the task starts.
        outcome.outputName = ApplyNameRule(wantedOutput, list.Choices().collision, sourcePath);
        TOutputOptions outputOptions = OutputOptionsForAdd(settings, outcome.outputName, clipUse);
        if (!engine.SetOutputFile(taskIndex, outcome.outputName, &outputOptions)) {
            // The reason is taken before the task is removed, so the log shows SetOutputFile's own
            // error.
            const std::string error = engine.LastErrMsg();
            engine.RemoveTask(taskIndex);
            outcome.failure = AddFailure::OutputFailed;
            outcome.failureText = std::string(kLogSetOutputFailed) + error;
            list.AppendLog(outcome.failureText);
            // One file ends here; a file of several is listed all the same, and its task is
            // made again at batch start like every other.
            if (clipUse == ClipUse::SingleFile) {
                return WalkStep::Stop;
            }
        }

        // Reached on success, and for several files also after OutputFailed. In that case the
        // engine task is already gone, and only the job-table entry and the row are made.
        outcome.row = list.AppendFile(inputOptions, outputOptions,
                                      MakeListRow(sourcePath, outcome.outputName));
        // With OutputFailed already recorded, the task was removed above, so it is not removed
        // twice and no list-full message is shown. The walk stops either way.
        if (!outcome.row) {
            // Checked above; kept in step all the same should the table fill meanwhile.
            if (outcome.failure == AddFailure::None) {
                engine.RemoveTask(taskIndex);
                outcome.failure = AddFailure::ListFull;
                outcome.failureText = std::string(kJobTableFullMessage);
                Message(outcome.failureText);
            }
            return WalkStep::Stop;
        }
        list.AppendLog(kLogFileAdded);
        return WalkStep::Next;
    }
};

} // namespace

// Counts every outcome that got a row, including OutputFailed files of a several-files add.
std::size_t AddResult::AddedRowCount() const {
    return static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(),
                      [](const FileAddOutcome& file) { return file.row.has_value(); }));
}

bool EnsureEngineLibraries(TCustomConvertEngine& engine) {
    // LoadLibraries is tried only when nothing is loaded yet. The folder name is appended directly
    // to ProgramFolder()'s text.
    return engine.LibrariesLoaded() ||
           engine.LoadLibraries(ProgramFolder() + std::string(kLibraryFolderName));
}

bool BeginAdd(BatchController& list) {
    // The settings are reset even when the libraries then fail to load.
    list.Settings().Reset();
    if (!EnsureEngineLibraries(list.Engine())) {
        list.AppendLog(list.Engine().LastErrMsg());
        return false;
    }
    return true;
}

AddResult AddOneFile(BatchController& list, const std::string& sourcePath,
                     const MessageSink& showMessage) {
    AddResult result;
    FileAdd add{list, showMessage};
    FileAddOutcome& outcome = result.files.emplace_back();
    // Its WalkStep is ignored: with one file there is nothing left to walk.
    add.Add(sourcePath, list.Settings().outputPath, ClipUse::SingleFile, outcome);
    // The preview gets the file both on success and when only its output settings failed.
    if (outcome.failure == AddFailure::None || outcome.failure == AddFailure::OutputFailed) {
        result.previewFile = sourcePath;
    }
    return result;
}

AddResult AddSeveralFiles(BatchController& list, const std::vector<std::string>& selectedFiles,
                          const MessageSink& showMessage) {
    AddResult result;
    FileAdd add{list, showMessage};
    // Copied once, before the walk, so every file's output name comes from the same dialog value.
    const std::string dialogOutputPath = list.Settings().outputPath;
    for (const std::string& file : SeveralFilesWalk(selectedFiles)) {
        // settings.inputPath follows the file now being added.
        list.Settings().inputPath = file;
        const std::string wanted =
            SeveralFilesOutputPath(list.Choices().outputFolder, file, dialogOutputPath);
        // The outcome is added before the attempt, so the file that stopped the walk is recorded
        // too. Files after it get no entry.
        FileAddOutcome& outcome = result.files.emplace_back();
        if (add.Add(file, wanted, ClipUse::SeveralFiles, outcome) == WalkStep::Stop) {
            break;
        }
    }
    return result;
}

std::optional<std::int64_t> ReadDurationWithEngine(const TInputOptions& inputOptions) {
    // A local engine of its own: the list's engine gets no task from a duration read.
    TConvertEngine durationEngine;
    // Bound on first use, also when the dialog reads a duration before any add did.
    if (!EnsureEngineLibraries(durationEngine)) {
        return std::nullopt;
    }
    // A copy, because AddTask takes a non-const pointer to the options.
    TInputOptions options = inputOptions;
    const int taskIndex = durationEngine.AddTask(options.FileName, &options);
    if (taskIndex < 0) {
        return std::nullopt;
    }
    // The first input of the task. Its duration is returned as the library stores it, in
    // AV_TIME_BASE units (microseconds).
    const AVFormatContext* context = durationEngine.InputFormatContext(taskIndex, 0);
    if (context == nullptr) {
        return std::nullopt;
    }
    return context->duration;
}

} // namespace talvoro
