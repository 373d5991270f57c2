// How an added file becomes an engine task and a row of the conversion list, without the engine:
// the input and output option records built from ConversionSettings, the output name rule, the
// job table that keeps one task definition per row, and the plan of the rebuild at batch start.
// The main window (and the command-line front end) call the engine with what these return.
//
// Files are checked on disk at the moment of the call. User-interface thread only.
#pragma once

#include "ConversionSettings.h"
#include "ConvertEngineOptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

inline constexpr std::string_view kAddOneFileMenuItem = "添加一个视频文件";
inline constexpr std::string_view kAddSeveralFilesMenuItem = "添加多个视频文件";

// Log lines (each framed by empty lines in the log) and message boxes of an add.
inline constexpr std::string_view kLogProbeFailed = "***文件打开失败 ";
inline constexpr std::string_view kUnrecognisedFileMessage = "无法识别的音频或视频文件！";
inline constexpr std::string_view kUnrecognisedFileCaption = "提示";
inline constexpr std::string_view kLogAddTaskFailed = "***打开文件失败: ";
inline constexpr std::string_view kLogSetOutputFailed = "***不能进行正常转换: ";
inline constexpr std::string_view kLogFileAdded = "装入成功.";
// All 501 job-table entries hold listed files: the add is refused before any task is made.
inline constexpr std::string_view kJobTableFullMessage =
    "转换列表已满，请先移除或清空列表中的文件！";
// A listed source that is gone at batch start, followed by its path; its row is not converted.
inline constexpr std::string_view kSourceMissingMessage = "源文件不存在或已被移动，无法转换：";

inline constexpr std::string_view kRowStatusReady = "准备";
inline constexpr std::string_view kRowTimeAtAdd = "0";

// suiComboBox4 "如果输出文件存在：", by item index.
enum class CollisionChoice { GenerateNewName = 0, Overwrite = 1 };
inline constexpr std::string_view kCollisionChoiceTexts[] = {"自动生成相应的新文件名",
                                                             "直接覆盖该文件"};

// Filter entries of both open dialogs, in order.
struct OpenDialogFilter {
    std::string_view label;
    // Patterns separated by ";".
    std::string_view patterns;
};
std::span<const OpenDialogFilter> OpenDialogFilters();

// The input options of a file: the defaults, its name, and "mpeg" forced for ".dat" files (any
// case), whose content the format probe does not recognise reliably.
TInputOptions InputOptionsForFile(const std::string& sourcePath);
// As above, starting at clipStartMs (ConversionSettings::clipStart; a negative value, which no
// confirmed dialog leaves, sets no start).
TInputOptions InputOptionsForAdd(const std::string& sourcePath, std::int64_t clipStartMs);

// folder + "/" + the source's file name with its extension replaced by `newExtension` (appended
// when the name has none). `newExtension` may carry more than an extension ("_PAL.mpg").
std::string OutputPathFor(const std::string& outputFolder, const std::string& sourcePath,
                          std::string_view newExtension);
// The wanted output of one file of a several-files add: only the extension of the dialog's
// outputPath is taken.
std::string SeveralFilesOutputPath(const std::string& outputFolder, const std::string& sourcePath,
                                   const std::string& dialogOutputPath);

// The settings table: every set field of `settings` into its TOutputOptions field, then the
// codec rule. Fields left at their "not set" value keep the record's default.
void CopySettingsToOutputOptions(const ConversionSettings& settings, TOutputOptions& options);
// videoCodec into VideoCodec; "libx264" adds the preset "libx264-default"; "mpeg4" keeps a
// "DX50"/"XVID" tag only for ".avi" outputs (outputExtension) and drops any other tag.
void ApplyCodecRule(const ConversionSettings& settings, TOutputOptions& options);

enum class ClipUse {
    // Single-file add: a selected clip becomes the recording time, otherwise start at 0.
    SingleFile,
    // Several files: no clip on the output.
    SeveralFiles,
};
// The output options of an add: defaults, FileName, the settings table and the clip.
TOutputOptions OutputOptionsForAdd(const ConversionSettings& settings,
                                   const std::string& outputName, ClipUse clipUse);

// The name rule at add time: `wanted` itself when no such file exists or the user chose to
// overwrite; otherwise base + "(New_N)" + extension with the smallest free N from 1. A name that
// is the source file itself always gets a "(New_N)" name, whatever the choice: converting a file
// onto itself would destroy it.
std::string ApplyNameRule(const std::string& wanted, CollisionChoice choice,
                          const std::string& sourcePath);
// The name rule at batch start, as the plan shows it (the claim at each task's start decides):
// the stored name's file part in the current output folder, under `choice`; a
// "(New_" in the file part is undone and redone against the files on disk; the source file is
// never the result, nor one of `takenNames` (the outputs of earlier tasks of the batch, which
// count as existing files even before they are written): two tasks never write one file.
std::string RebuildOutputName(const std::string& outputFolder, const std::string& storedOutputName,
                              CollisionChoice choice, const std::string& sourcePath,
                              std::span<const std::string> takenNames = {});

// The name a task asks for at its start: the stored name's file part in the current output
// folder with a "(New_N)" undone; the claim at the start applies the collision rule again.
std::string PlainOutputName(const std::string& outputFolder, const std::string& storedOutputName);

// The cells of a new list row (the row number is the window's).
struct ListRow {
    std::string sourcePath;
    // Extensions without the dot, upper case ("RMVB").
    std::string sourceFormat;
    std::string targetFormat;
    std::string currentTime{kRowTimeAtAdd};
    // "转换进度": no bar until a batch starts, then a whole percentage 0 to 100.
    std::optional<int> progressPercent;
    std::string status{kRowStatusReady};

    bool operator==(const ListRow&) const = default;
};
ListRow MakeListRow(const std::string& sourcePath, const std::string& outputName);

// The files of a several-files add in the order they are added: from the last selected to the
// first, stopping at the first that does not exist.
std::vector<std::string> SeveralFilesWalk(const std::vector<std::string>& selectedFiles);

// slotState values.
inline constexpr std::string_view kSlotFree = "kong";
inline constexpr std::string_view kSlotFull = "Full";
inline constexpr std::string_view kSlotDeleted = "DELETED";

struct JobSlot {
    TInputOptions inputOptions;
    TOutputOptions outputOptions;
    std::string slotState{kSlotFree};
};

// The stored task definitions, one per list row: the "Full" entries are 0 to n-1 in row order,
// so row i, entry i and (after a rebuild) task i describe the same file.
class JobTable {
public:
    static constexpr std::size_t kSlotCount = 501;

    JobTable();

    // Every entry "kong"; the stored option sets stay (start-up and Clear).
    void ResetAll();
    // The entry the next add would fill: the first "kong"; when none is left, the first
    // "DELETED" (it follows the listed entries, so rows and entries stay in step). nullopt when
    // all entries hold listed files.
    std::optional<std::size_t> NextFreeSlot() const;
    // Stores an added file's option sets in NextFreeSlot and marks it "Full".
    std::optional<std::size_t> Store(const TInputOptions& inputOptions,
                                     const TOutputOptions& outputOptions);
    // Row `row` left the list: its entry becomes "DELETED" and moves behind all others.
    void RemoveRow(std::size_t row);
    // Exchange rows `row` and `row - 1` / `row + 1`; false (nothing changes) at the list's ends.
    bool MoveRowUp(std::size_t row);
    bool MoveRowDown(std::size_t row);

    std::size_t FullCount() const;
    const JobSlot& Slot(std::size_t index) const { return slots_.at(index); }

private:
    std::vector<JobSlot> slots_;
};

// One task of the rebuild at batch start, in task order.
struct RebuildStep {
    std::size_t row = 0;
    TInputOptions inputOptions;
    std::string outputName;
    // PlainOutputName: what the task claims when it starts.
    std::string wantedName;
    // The stored output options with FileName set to outputName.
    TOutputOptions outputOptions;
};
// A row that gets no task in this batch, with the message to report for it.
struct RebuildFailure {
    std::size_t row = 0;
    std::string message;
};
struct RebuildPlan {
    std::vector<RebuildStep> steps;
    std::vector<RebuildFailure> failures;
};

// Which rows become tasks, in which order, with which output names. A row whose source file is
// gone is left out with kSourceMissingMessage.
RebuildPlan PlanRebuild(const JobTable& table, const std::string& outputFolder,
                        CollisionChoice choice);

// Creates the output folder with its missing parents; false with `error` set on failure.
bool EnsureOutputFolder(const std::string& outputFolder, std::string& error);

// Engine task index to list row, for a batch in which some rows got no task: progress and
// termination events name tasks, the list shows rows.
class BatchTaskMap {
public:
    void Clear() { rowOfTask_.clear(); }
    // The engine accepted a task for `row`; its task index is the count before the call.
    void TaskAdded(std::size_t row) { rowOfTask_.push_back(row); }
    std::optional<std::size_t> RowOfTask(std::int32_t taskIndex) const;
    std::size_t TaskCount() const { return rowOfTask_.size(); }

private:
    std::vector<std::size_t> rowOfTask_;
};

} // namespace talvoro
