// The add operations of the conversion list, without widgets: "添加一个视频文件" and
// "添加多个视频文件" after their dialogs. The window (and the command-line front end) run
//   BeginAdd → open dialog → inputPath → format chooser → options dialog → AddOneFile
//   BeginAdd → open dialog → format chooser → options dialog → AddSeveralFiles
// and show the messages these hand to `showMessage`. Each file is checked with the engine's
// probe, gets an engine task (AddTask, SetOutputFile with the settings' output options and the
// name rule), a job-table entry and a row "准备" in the controller; the log gets the add's lines.
//
// User-interface thread only, while no batch runs.
#pragma once

#include "BatchController.h"
#include "ConversionSettings.h"
#include "ConvertEngineOptions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

// The media libraries' folder beside the program ("LibAV"): linked libraries need no files, the
// engine only checks and sets them up.
inline constexpr std::string_view kLibraryFolderName = "LibAV";

enum class MessageIcon { Information, Warning, Error };
// A modal message box: text, caption, icon, OK button.
struct UserMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::Information;
};
using MessageSink = std::function<void(const UserMessage&)>;

// The engine's media libraries: true when they are loaded already or load now from the folder
// beside the program; false with the engine's LastErrMsg.
bool EnsureEngineLibraries(TCustomConvertEngine& engine);

// The first step of both adds: ConversionSettings reset, media libraries loaded. False when they
// cannot be loaded: the engine's error text is in the log and the add ends.
bool BeginAdd(BatchController& list);

enum class AddFailure {
    None,
    // The probe does not recognise the file ("无法识别的音频或视频文件！").
    Unrecognised,
    // AddTask refused the file ("***打开文件失败: ").
    TaskRefused,
    // SetOutputFile failed ("***不能进行正常转换: "): one file gets no row, several files
    // still list it (its task is made again at batch start).
    OutputFailed,
    // Every job-table entry holds a listed file (kJobTableFullMessage).
    ListFull,
};

// What became of one file of an add.
struct FileAddOutcome {
    std::string sourcePath;
    AddFailure failure = AddFailure::None;
    // The log line of the failure (without the framing empty lines); empty on success.
    std::string failureText;
    // The row it got, if any.
    std::optional<std::size_t> row;
    // The output name after the name rule (empty when the file did not get that far).
    std::string outputName;
};

struct AddResult {
    // In add order: for several files from the last selected file to the first, up to where the
    // walk stopped.
    std::vector<FileAddOutcome> files;
    // The file the preview opens (previewFile), when the single-file add made a task.
    std::optional<std::string> previewFile;

    std::size_t AddedRowCount() const;
};

// "添加一个视频文件" after its dialogs (chooserResult not "2"): the file at `sourcePath`
// (= settings.inputPath), its output settings.outputPath, the clip of the options dialog.
AddResult AddOneFile(BatchController& list, const std::string& sourcePath,
                     const MessageSink& showMessage);

// "添加多个视频文件" after its dialogs: the dialog's files in its order; they are walked from
// the last to the first and the walk stops at a file that no longer exists. Each output goes to
// the controller's output folder with the extension of settings.outputPath; no clip. The last
// row is selected afterwards.
AddResult AddSeveralFiles(BatchController& list, const std::vector<std::string>& selectedFiles,
                          const MessageSink& showMessage);

// The options dialog's duration read: the input opened as a task of an engine component of its
// own, its duration in microseconds, or nullopt when the file cannot be opened. Usable as
// OptionsDialogLogic::DurationReader.
std::optional<std::int64_t> ReadDurationWithEngine(const TInputOptions& inputOptions);

} // namespace talvoro
