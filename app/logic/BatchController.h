// The conversion list and its batch, without widgets: the rows the list shows, the job table
// behind them, the hidden log, the batch states with the button table, and the engine calls of
// start, pause, resume, stop, the per-task progress and end, remove, clear and the moves.
//
// The main window is a thin caller: its list model reads Rows() and follows the listener's row
// notifications, its buttons follow ButtonsChanged, and it forwards its handlers here. The
// command-line front end drives the same controller without a window. Modal questions are the
// caller's: Stop takes the answer as a callback.
//
// Lifecycle of a batch. Start rebuilds the engine's tasks from the job table (one task per row
// whose source is still there, in row order, BatchTaskMap from task to row) and starts them; the
// batch then ends only through the engine's final OnTerminate (task index -1), delivered here
// by Terminate. Each task's own end sets its row's final status: "完成" when it finished, "失败"
// when it ended with an error, "停止" when a stop ended it under way. A row whose task never
// started keeps "准备"; a row that gets no task at batch start (its source gone or no longer
// readable) shows "失败" and is reported through RowFailed. A new batch sets every row back to
// "准备" and converts every row again. "当前文件完成后停止" (StopAfterCurrent) keeps the batch
// converting until its running tasks have ended; the tasks not started end at once, their rows
// stay "准备".
//
// Besides the window, observers (BatchObserver) follow the list for the state file and the
// desktop's batch signals; rows restored from the state file come without engine tasks, which
// the next start builds as for any row.
//
// Threads. User-interface thread only, including the listener's calls. The engine's OnTerminate
// of a threaded batch arrives on a thread of the engine: AttachEngineEvents hands it to the
// user-interface thread through the caller's poster.
#pragma once

#include "ConversionSettings.h"
#include "ConvertEngine.h"
#include "ListStateFile.h"
#include "LogRouter.h"
#include "OutputClaim.h"
#include "TaskAssembly.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

// Row statuses ("准备" is kRowStatusReady of TaskAssembly.h).
inline constexpr std::string_view kRowStatusConverting = "转换中...";
inline constexpr std::string_view kRowStatusPaused = "暂停";
inline constexpr std::string_view kRowStatusStopped = "停止";
inline constexpr std::string_view kRowStatusFinished = "完成";
// A task that ended with an error, or a row that could get no task at batch start.
inline constexpr std::string_view kRowStatusFailed = "失败";
// "当前时间" during conversion: whole seconds followed by this (three spaces).
inline constexpr std::string_view kSecondsSuffix = "   (秒)";

// The stop question (information icon, OK and Cancel); only OK stops.
inline constexpr std::string_view kStopQuestion = "您确实要终止目前的转换工作吗？";
inline constexpr std::string_view kStopQuestionCaption = "提示信息";
// Remove without a selected row (information icon, OK).
inline constexpr std::string_view kSelectRowToRemoveMessage = "请先选择您需要删除的项目！";
inline constexpr std::string_view kSelectRowToRemoveCaption = "提示";

// Columns of the conversion list AdvListView1, in order.
enum class ListColumn {
    Number,
    SourceFile,
    SourceFormat,
    TargetFormat,
    CurrentTime,
    Progress,
    Status
};
inline constexpr std::size_t kListColumnCount = 7;
struct ListColumnInfo {
    ListColumn column;
    std::string_view title;
    int width;
};
std::span<const ListColumnInfo> ListColumns();

// Which cells of a row changed: a bit per ListColumn.
using RowCells = std::uint32_t;
constexpr RowCells CellBit(ListColumn column) {
    return RowCells{1} << static_cast<unsigned>(column);
}
inline constexpr RowCells kAllCells = (RowCells{1} << kListColumnCount) - 1;

// The bar of "转换进度": current × 100 div total, clamped to 0..100 (an output may run past the
// total a little); nullopt when no total is known (the bar keeps its value then).
std::optional<int> ProgressPercent(std::int64_t currentUs, std::int64_t totalUs);
// "当前时间" during conversion: whole seconds of the output time + kSecondsSuffix ("12   (秒)").
std::string CurrentTimeText(std::int64_t currentUs);
// The status a task's end gives its row: kRowStatusFinished, kRowStatusFailed, or, for a task
// ended by a stop, kRowStatusStopped when it was under way ("转换中..." or "暂停") and the
// status unchanged when it never started. An error while closing a complete run is a failure:
// the output may lack its end.
std::string_view StatusAfterTaskEnd(const TTerminateInfo& info, std::string_view currentStatus);
bool IsTaskFailure(const TTerminateInfo& info);

// A mmoLog line of the log router: "#" + thread id + "." + level number + ": " + message.
std::string LogRouterLine(std::uint32_t threadId, TLogLevel level, std::string_view message);

// The batch controller's states, as the button table names them.
enum class BatchState {
    EmptyList,  // start-up, Clear, last row removed
    RowsListed, // rows listed, no batch (after an add or the end of a batch)
    Converting, // Start, Resume
    Paused,     // Pause
    Stopping,   // Stop confirmed, until the engine reports the end of the batch
};
std::string_view BatchStateName(BatchState state);

// Enabled (toolbar, choices) or active appearance (list buttons) of the controls that the batch
// switches. "信息" is always active and not listed.
struct ButtonStates {
    // Toolbar.
    bool add = true;
    bool remove = false;
    bool clear = false;
    bool start = false;
    bool pause = false;
    bool stop = false;
    // List buttons "上移", "下移", "移除", "清空".
    bool moveUp = false;
    bool moveDown = false;
    bool listRemove = false;
    bool listClear = false;
    // "浏览..." of the output folder, suiComboBox4, suiComboBox2, suiComboBox3.
    bool browse = true;
    bool collisionChoice = true;
    bool cpuChoice = true;
    bool filesAtOnceChoice = true;

    bool operator==(const ButtonStates&) const = default;
};

enum class Availability : std::uint8_t {
    Off,
    On,
    // The button keeps what it showed in the state before.
    Unchanged,
    // On while a remove makes sense: after an add, after a batch and once a row is selected;
    // off after a remove or Clear until a row is selected again.
    WhileRemoveOffered,
};

// One row of the button table.
struct ButtonStateRule {
    BatchState state;
    Availability add;
    Availability remove; // toolbar and list button
    Availability clear;  // toolbar and list button
    Availability start;
    Availability pause;
    Availability stop;
    Availability move;     // "上移" and "下移"
    Availability settings; // "浏览...", suiComboBox4, suiComboBox2, suiComboBox3
};
std::span<const ButtonStateRule> ButtonStateTable();
const ButtonStateRule& ButtonRuleOf(BatchState state);
ButtonStates ResolveButtonStates(BatchState state, const ButtonStates& previous,
                                 bool isRemoveOffered);

// suiComboBox1 "全部文件转换完毕后：", by item index.
enum class AfterBatchAction { Nothing = 0, PowerOff = 1, OpenOutputFolder = 2 };
inline constexpr std::string_view kAfterBatchTexts[] = {"无任何操作", "直接关闭计算机",
                                                        "打开文件夹查看转换的文件"};
// suiComboBox2 "CPU占用率修改项目：": the item index is the engine's ThreadPriority.
inline constexpr std::string_view kCpuUseTexts[] = {"闲置时进行", "CPU占用最低", "CPU占用一般",
                                                    "正常转换"};
// suiComboBox3 "同时进行转换的文件个数：": item index + 1 files ("1个文件" ... "10个文件").
inline constexpr int kFilesAtOnceItemCount = 10;
std::string FilesAtOnceText(int item);

// The window's choices the batch reads; the window keeps them equal to its controls.
struct BatchChoices {
    // suiEdit1.
    std::string outputFolder;
    CollisionChoice collision = CollisionChoice::GenerateNewName;
    AfterBatchAction afterBatch = AfterBatchAction::OpenOutputFolder;
    TThreadPriority priority = tpNormal;
    // Tasks run at the same time (suiComboBox3's item + 1); at least 1.
    int filesAtOnce = 1;
};

// How a batch ended, for the after-batch action and for reports.
struct BatchSummary {
    bool wasStopped = false;
    AfterBatchAction afterBatch = AfterBatchAction::Nothing;
    int finishedCount = 0;
    int failedCount = 0;
    // Stopped under way, or never started because of the stop.
    int stoppedCount = 0;
    // Ended by "当前文件完成后停止": the running files finished, no new one started.
    bool wasStoppedAfterCurrent = false;
    // suiEdit1 at the batch's end.
    std::string outputFolder;
};

// What the controller tells its window, always after the change (the "AboutTo" calls come
// before it, for list models that must announce changes). Every method has an empty default.
class BatchListener {
public:
    virtual ~BatchListener() = default;

    virtual void RowsAboutToBeInserted(std::size_t /*first*/, std::size_t /*count*/) {}
    virtual void RowsInserted(std::size_t /*first*/, std::size_t /*count*/) {}
    virtual void RowsAboutToBeRemoved(std::size_t /*first*/, std::size_t /*count*/) {}
    virtual void RowsRemoved(std::size_t /*first*/, std::size_t /*count*/) {}
    // Cells of an existing row changed (also the row numbers after a remove or a move).
    virtual void RowChanged(std::size_t /*row*/, RowCells /*cells*/) {}
    // The controller selected (and wants focused) a row, or none.
    virtual void SelectionChanged(std::optional<std::size_t> /*row*/) {}
    virtual void ButtonsChanged(const ButtonStates& /*buttons*/) {}
    virtual void LogLineAppended(std::string_view /*line*/) {}
    virtual void LogCleared() {}
    // A task's progress, after its row was updated.
    virtual void TaskProgress(std::size_t /*row*/, const TProgressInfo& /*info*/) {}
    // A task's end, after its row got its final status.
    virtual void TaskEnded(std::size_t /*row*/, const TTerminateInfo& /*info*/) {}
    // A task ended with an error, or a row got no task at batch start: the window shows
    // `message` in a warning box with the application's title as caption.
    virtual void RowFailed(std::size_t /*row*/, const std::string& /*message*/) {}
    // The batch is over (buttons back, tasks cleared); the window runs summary.afterBatch.
    virtual void BatchEnded(const BatchSummary& /*summary*/) {}
};

// Further observers of the list and its batch besides the window (the saved list, the desktop's
// batch signals); called after the change, on the user-interface thread.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // Rows were added, removed, moved, restored or cleared, a row's status changed, or the output
    // of a running task became known: what the saved list holds changed.
    virtual void ListChanged() {}
    virtual void StateChanged(BatchState /*state*/) {}
    // A task of the batch reported progress.
    virtual void ProgressChanged() {}
    // After the window's BatchEnded.
    virtual void BatchEnded(const BatchSummary& /*summary*/) {}
};

// The whole batch's progress: every task counts alike, a task that ended counts as done.
struct OverallProgress {
    // 0 to 1.
    double fraction = 0.0;
    // Tasks of the batch not ended yet (running, paused or waiting).
    int rowsLeft = 0;
};

// Runs a call on the user-interface thread later, from any thread (Qt: a queued invocation).
// It must not wait for the call: it is called under the lock that DetachEngineEvents takes.
using MainThreadPoster = std::function<void(std::function<void()>)>;

// A poster for programs without an event loop: calls wait in a queue until the main thread runs
// them with RunPosted. Post from any thread.
class PostedCallQueue {
public:
    void Post(std::function<void()> call);
    // Main thread: runs the calls queued so far, in order; returns how many ran.
    std::size_t RunPosted();
    MainThreadPoster Poster();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

enum class StartResult {
    Started,
    Resumed,
    // No row could get a task (every source gone): nothing runs, the batch state is unchanged.
    NothingToConvert,
    // The output folder could not be created; `message` says why. Nothing runs.
    OutputFolderFailed,
    // Start while a batch converts or stops, or with an empty list: nothing happens.
    Refused,
};
struct StartOutcome {
    StartResult result = StartResult::Refused;
    std::string message;
};

enum class ListEditResult {
    Done,
    // Remove without a selected row: show kSelectRowToRemoveMessage.
    NothingSelected,
    // Nothing changed (a move at the list's end, no selection, or a batch under way).
    Unchanged,
};

class BatchController {
public:
    // `engine` and `settings` belong to the window and outlive the controller.
    BatchController(TCustomConvertEngine& engine, ConversionSettings& settings);
    // Detaches the engine events; does not stop a batch (Close does).
    ~BatchController();
    BatchController(const BatchController&) = delete;
    BatchController& operator=(const BatchController&) = delete;

    void SetListener(BatchListener* listener) { listener_ = listener; }
    // Observers outlive the controller or are removed before they go.
    void AddObserver(BatchObserver* observer);
    void RemoveObserver(BatchObserver* observer);

    TCustomConvertEngine& Engine() const { return engine_; }
    ConversionSettings& Settings() const { return settings_; }
    BatchChoices& Choices() { return choices_; }
    const BatchChoices& Choices() const { return choices_; }

    // Sets the engine's OnProgress (delivered on the user-interface thread) and OnTerminate
    // (posted there with `post`). Call while no batch runs.
    void AttachEngineEvents(MainThreadPoster post);
    // From now on engine events are ignored, also those already posted.
    void DetachEngineEvents();

    BatchState State() const { return state_; }
    const ButtonStates& Buttons() const { return buttons_; }
    // pauseState "YES".
    bool IsPaused() const { return state_ == BatchState::Paused; }
    // stopRequested "YES": set by a confirmed stop, cleared by the next start.
    bool IsStopRequested() const { return isStopRequested_; }
    // While rows are removed or moved: a selection made meanwhile must not open the preview.
    bool IsListBusy() const { return isListBusy_; }

    const std::vector<ListRow>& Rows() const { return rows_; }
    std::size_t RowCount() const { return rows_.size(); }
    // The text of a cell; the progress cell's text is its percentage ("45") once it has a bar.
    std::string CellText(std::size_t row, ListColumn column) const;
    const JobTable& Jobs() const { return jobs_; }
    // Engine task to row for the batch under way (or the last one).
    const BatchTaskMap& TaskMap() const { return taskMap_; }
    // The output file a row's task writes in the batch under way (or wrote in the last one): the
    // file it created once it has ended, the planned name before; empty when it got no task.
    std::string BatchOutputOf(std::size_t row) const;
    // The files a row's task created in the batch under way or the last one, known once the task
    // has ended (path, device, inode): exactly what may later be removed as that task's output.
    // A failed task's files are deleted by the engine and not listed.
    std::vector<ClaimedOutput> CreatedOutputsOf(std::size_t row) const;
    // The output a row's task wrote last (kept across restarts), else the one planned at its add.
    std::string OutputPathOf(std::size_t row) const;

    std::optional<std::size_t> SelectedRow() const { return selectedRow_; }
    // The user selected a row, or none (the view's selection): offers remove while no batch
    // runs. Out-of-range rows count as none.
    void SelectRow(std::optional<std::size_t> row);

    // mmoLog: every line, in order.
    const std::vector<std::string>& LogLines() const { return logLines_; }
    // A message of the add or the preview, framed by an empty line before and after it.
    void AppendLog(std::string_view message);
    // A line of the log router (its OnLog), as LogRouterLine formats it.
    void AppendLogRouterLine(std::uint32_t threadId, TLogLevel level, std::string_view message);
    void ClearLog();

    // Stores an added file: a "kong" job-table entry (or a "DELETED" one when none is left) gets
    // both option sets, the row is appended, numbered and selected, remove is offered. nullopt
    // (nothing stored) when all 501 entries hold listed files. Only while no batch runs.
    std::optional<std::size_t> AppendFile(const TInputOptions& inputOptions,
                                          const TOutputOptions& outputOptions, ListRow row);

    // "转换" (btnStartClick): starts a batch, or resumes a paused one.
    StartOutcome Start();
    // "当前文件完成后停止": the running tasks finish, no further task starts; rows not started
    // stay "准备". The batch then ends as usual. Only while converting or paused, once.
    bool StopAfterCurrent();
    bool CanStopAfterCurrent() const;
    bool IsStoppingAfterCurrent() const { return isStoppingAfterCurrent_; }
    OverallProgress BatchProgress() const;

    // The list as the state file keeps it: every row with its option sets and settings.
    ListState SnapshotState() const;
    // Lists saved rows after the rows already listed, without engine tasks (the next start builds
    // them). Only while no batch runs; rows beyond the job table's room are left out. Returns how
    // many rows were listed.
    std::size_t RestoreRows(const ListState& state);

    // "暂停" (btnPauseClick): only while converting.
    void Pause();
    // "停止" (btnStopClick): asks `confirmStop` (null: confirmed); on yes, stops every task and
    // waits for them (StopTasks with wait). The batch's end still comes through Terminate.
    // Returns whether the stop was confirmed and made.
    bool Stop(const std::function<bool()>& confirmStop);

    // The engine's events, on the user-interface thread (AttachEngineEvents routes them here).
    void Progress(const TProgressInfo& info);
    void Terminate(const TTerminateInfo& info);

    // "移除" (btnRemoveClick): the selected row, its engine task when it still has the add's
    // one, and its job-table entry (moved behind all others). Only while no batch runs.
    ListEditResult Remove();
    // "清空" (btnClearClick): settings reset, engine tasks cleared, every row and every
    // job-table entry freed. Only while no batch runs.
    void Clear();
    // "上移" / "下移" (Button10Click / Button11Click): exchange the selected row with its
    // neighbour, cells and job-table entries; the selection follows. Engine tasks are not
    // reordered: the next start rebuilds them in row order.
    ListEditResult MoveUp();
    ListEditResult MoveDown();

    // Closing the window (FormCloseQuery): detach the engine events, stop every task and wait.
    void Close();

private:
    bool IsBatchActive() const;
    void SetState(BatchState state);
    void UpdateButtons();
    void ChangeRow(std::size_t row, RowCells cells);
    void RenumberFrom(std::size_t row);
    void SetSelection(std::optional<std::size_t> row);
    ListEditResult MoveSelected(bool isUp);
    // An engine call that may pump the user-interface thread's queue (a stop waits so): the end
    // of the batch delivered meanwhile is finished after the call, never while the engine is
    // still inside it.
    void CallEngine(const std::function<void()>& call);
    void EndBatch();
    std::optional<std::size_t> TaskOfRow(std::size_t row) const;
    // Copies a task's created files before the engine frees the task.
    void RecordCreatedOutputs(std::int32_t taskIndex);
    void NotifyListChanged();
    // Identity of the output the row's task writes, once it exists.
    void RecordPartialOutput(std::size_t row);

    TCustomConvertEngine& engine_;
    ConversionSettings& settings_;
    BatchListener* listener_ = nullptr;
    BatchChoices choices_;

    BatchState state_ = BatchState::EmptyList;
    ButtonStates buttons_;
    bool isRemoveOffered_ = false;
    bool isStopRequested_ = false;
    bool isListBusy_ = false;
    int engineCallDepth_ = 0;
    bool isBatchEndPending_ = false;

    std::vector<ListRow> rows_;
    // Beside rows_, row for row: what the saved list needs beyond the cells.
    struct RowRecord {
        ConversionSettings settings;
        std::optional<KnownFile> partialOutput;
        // The output the row's task wrote in the last batch that gave it one.
        std::string outputPath;
    };
    std::vector<RowRecord> rowRecords_;
    std::vector<BatchObserver*> observers_;
    bool isStoppingAfterCurrent_ = false;
    JobTable jobs_;
    BatchTaskMap taskMap_;
    // The output file of each task of the batch, by task index.
    std::vector<std::string> taskOutputs_;
    // The files each task created, by task index, copied when it ended.
    std::vector<std::vector<ClaimedOutput>> taskCreated_;
    std::optional<std::size_t> selectedRow_;
    std::vector<std::string> logLines_;

    // Shared with the engine's handlers: closed by DetachEngineEvents, so that a handler or a
    // posted call that comes later does nothing.
    struct EventGate;
    std::shared_ptr<EventGate> gate_;
};

} // namespace talvoro
