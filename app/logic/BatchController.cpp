/*
 * Holds the conversion list: its rows, the per-row records and the job table. Through BatchState
 * it decides what may happen: adds and edits only while no batch is active, and Start, Pause, Stop
 * and stop-after-current while one runs. Start rebuilds every engine task from the job table. The
 * engine's progress and end reports then update the rows until a report with a negative task index
 * ends the batch with a summary. Button availability comes from a fixed table per state. The
 * listener hears each row, log, selection and button change, and observers hear list, state,
 * progress and batch-end changes. Engine callbacks go through a shared EventGate, so reports
 * arriving after DetachEngineEvents are dropped. Task ends are posted to the main thread, and a
 * batch end arriving during an engine call waits until that call returns.
 */
#include "BatchController.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace talvoro {
namespace {

// The assertion checks only that every column has an entry, not the order of the entries.
constexpr ListColumnInfo kListColumns[] = {
    {ListColumn::Number, "序号", 40},          {ListColumn::SourceFile, "视频源文件", 120},
    {ListColumn::SourceFormat, "源格式", 60},  {ListColumn::TargetFormat, "目标格式", 60},
    {ListColumn::CurrentTime, "当前时间", 80}, {ListColumn::Progress, "转换进度", 150},
    {ListColumn::Status, "状态", 64},
};
static_assert(std::size(kListColumns) == kListColumnCount);

using A = Availability;
// clang-format off
constexpr ButtonStateRule kButtonStateTable[] = {
    //  state                    add    remove                 clear  start  pause         stop   move   settings
    {BatchState::EmptyList,  A::On,  A::Off,                A::Off, A::Off, A::Off,       A::Off, A::Off, A::On},
    {BatchState::RowsListed, A::On,  A::WhileRemoveOffered, A::On,  A::On,  A::Off,       A::Off, A::On,  A::On},
    {BatchState::Converting, A::Off, A::Off,                A::Off, A::Off, A::On,        A::On,  A::Off, A::Off},
    {BatchState::Paused,     A::Off, A::Off,                A::Off, A::On,  A::Off,       A::On,  A::Off, A::Off},
    {BatchState::Stopping,   A::Off, A::Off,                A::Off, A::Off, A::Unchanged, A::Off, A::Off, A::Off},
};
// clang-format on

constexpr std::string_view kBatchStateNames[] = {"empty list", "rows listed", "converting",
                                                 "paused", "stopping"};

// Only Unchanged looks at the previous value. WhileRemoveOffered enables a button only once a row
// was added or selected outside a batch. The final return covers values outside the enumeration.
bool Resolve(Availability availability, bool previous, bool isRemoveOffered) {
    switch (availability) {
    case Availability::Off:
        return false;
    case Availability::On:
        return true;
    case Availability::Unchanged:
        return previous;
    case Availability::WhileRemoveOffered:
        return isRemoveOffered;
    }
    return false;
}

// A task end leaves the current-time cell as its last progress report set it.
constexpr RowCells kProgressCells =
    CellBit(ListColumn::Progress) | CellBit(ListColumn::CurrentTime) | CellBit(ListColumn::Status);
constexpr RowCells kEndCells = CellBit(ListColumn::Progress) | CellBit(ListColumn::Status);

} // namespace

std::span<const ListColumnInfo> ListColumns() {
    return kListColumns;
}

// For example, 45,000,000 µs of 60,000,000 gives 75, and 61 s of 60 s gives 101, shown as 100. A
// total of zero or less gives nullopt, and Progress then keeps the row's previous percent.
std::optional<int> ProgressPercent(std::int64_t currentUs, std::int64_t totalUs) {
    if (totalUs <= 0) {
        return std::nullopt;
    }
    // The output may run a little past the total, and a bar beyond its ends would draw outside
    // its cell.
    return static_cast<int>(std::clamp<std::int64_t>(currentUs * 100 / totalUs, 0, 100));
}

// Whole seconds, truncated, with negative times shown as 0. For example, 59,999,999 µs gives "59"
// followed by kSecondsSuffix.
std::string CurrentTimeText(std::int64_t currentUs) {
    return std::to_string(std::max<std::int64_t>(currentUs, 0) / 1'000'000) +
           std::string(kSecondsSuffix);
}

// Only the Exception flag counts, so a task reported both finished and failed is a failure.
bool IsTaskFailure(const TTerminateInfo& info) {
    return info.Exception;
}

// A failure wins over Finished. A task that ends neither way while converting or paused becomes
// stopped. Any other status, such as ready or an earlier failure, is kept as it is.
std::string_view StatusAfterTaskEnd(const TTerminateInfo& info, std::string_view currentStatus) {
    if (IsTaskFailure(info)) {
        return kRowStatusFailed;
    }
    if (info.Finished) {
        return kRowStatusFinished;
    }
    if (currentStatus == kRowStatusConverting || currentStatus == kRowStatusPaused) {
        return kRowStatusStopped;
    }
    return currentStatus;
}

// For example, thread 7 at level 2 with "open" gives "#7.2: open".
std::string LogRouterLine(std::uint32_t threadId, TLogLevel level, std::string_view message) {
    return "#" + std::to_string(threadId) + "." + std::to_string(static_cast<int>(level)) + ": " +
           std::string(message);
}

std::string_view BatchStateName(BatchState state) {
    // Indexed by the enumerator's value, so kBatchStateNames must follow BatchState's declaration
    // order.
    return kBatchStateNames[static_cast<std::size_t>(state)];
}

std::span<const ButtonStateRule> ButtonStateTable() {
    return kButtonStateTable;
}

// A state missing from the table falls back to the first rule (the empty list).
const ButtonStateRule& ButtonRuleOf(BatchState state) {
    for (const ButtonStateRule& rule : kButtonStateTable) {
        if (rule.state == state) {
            return rule;
        }
    }
    return kButtonStateTable[0];
}

// One rule column can serve several buttons: remove covers both remove buttons, clear both clear
// buttons, move both directions, and settings the browse button and all three choices.
ButtonStates ResolveButtonStates(BatchState state, const ButtonStates& previous,
                                 bool isRemoveOffered) {
    const ButtonStateRule& rule = ButtonRuleOf(state);
    const auto resolve = [isRemoveOffered](Availability availability, bool before) {
        return Resolve(availability, before, isRemoveOffered);
    };
    ButtonStates buttons;
    buttons.add = resolve(rule.add, previous.add);
    buttons.remove = resolve(rule.remove, previous.remove);
    buttons.listRemove = resolve(rule.remove, previous.listRemove);
    buttons.clear = resolve(rule.clear, previous.clear);
    buttons.listClear = resolve(rule.clear, previous.listClear);
    buttons.start = resolve(rule.start, previous.start);
    buttons.pause = resolve(rule.pause, previous.pause);
    buttons.stop = resolve(rule.stop, previous.stop);
    buttons.moveUp = resolve(rule.move, previous.moveUp);
    buttons.moveDown = resolve(rule.move, previous.moveDown);
    buttons.browse = resolve(rule.settings, previous.browse);
    buttons.collisionChoice = resolve(rule.settings, previous.collisionChoice);
    buttons.cpuChoice = resolve(rule.settings, previous.cpuChoice);
    buttons.filesAtOnceChoice = resolve(rule.settings, previous.filesAtOnceChoice);
    return buttons;
}

// The item is zero-based, so item 0 reads "1个文件".
std::string FilesAtOnceText(int item) {
    return std::to_string(item + 1) + "个文件";
}

// --- PostedCallQueue ---------------------------------------------------------------------------

void PostedCallQueue::Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

// The calls are swapped out under the lock and run outside it. A call may therefore Post again,
// and what it posts runs at the next RunPosted. Returns the number of calls run this time.
std::size_t PostedCallQueue::RunPosted() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(mutex_);
        calls.swap(calls_);
    }
    for (const auto& call : calls) {
        call();
    }
    return calls.size();
}

// Captures the queue by address, so the poster must not be used after the queue is gone.
MainThreadPoster PostedCallQueue::Poster() {
    return [this](std::function<void()> call) { Post(std::move(call)); };
}

// --- BatchController ---------------------------------------------------------------------------

// Recursive: a poster may run the call at once on the calling thread.
struct BatchController::EventGate {
    std::recursive_mutex mutex;
    bool isOpen = false;
    BatchController* owner = nullptr;
    MainThreadPoster post;
};

// The gate is shared with the engine's callbacks, which keep it alive after the controller. The
// initial buttons are resolved from the EmptyList state.
BatchController::BatchController(TCustomConvertEngine& engine, ConversionSettings& settings)
    : engine_(engine), settings_(settings), gate_(std::make_shared<EventGate>()) {
    gate_->owner = this;
    buttons_ = ResolveButtonStates(state_, buttons_, isRemoveOffered_);
}

BatchController::~BatchController() {
    // The gate is closed first. The engine's handlers are cleared only when it is not working, and
    // a busy engine keeps closures that now reach nothing.
    DetachEngineEvents();
    if (!engine_.Working()) {
        engine_.OnProgress = nullptr;
        engine_.OnTerminate = nullptr;
    }
}

// Call before starting a batch. The poster must carry calls to the thread that owns the
// controller.
void BatchController::AttachEngineEvents(MainThreadPoster post) {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->post = std::move(post);
        gate_->isOpen = true;
    }
    // Progress must reach this thread, never a worker's.
    engine_.SetTriggerEventInMainThread(true);
    const std::shared_ptr<EventGate> gate = gate_;
    // Progress runs directly on the thread the engine reports from. The owner is read under the
    // lock, but it is called after the lock is released.
    engine_.OnProgress = [gate](TCustomConvertEngine*, PProgressInfo info) {
        BatchController* owner = nullptr;
        {
            std::lock_guard lock(gate->mutex);
            owner = gate->isOpen ? gate->owner : nullptr;
        }
        if (owner != nullptr && info != nullptr) {
            owner->Progress(*info);
        }
    };
    // Task and batch ends are never handled on the reporting thread: they are posted, and their
    // handling waits for the poster to run them.
    engine_.OnTerminate = [gate](TCustomConvertEngine*, const TTerminateInfo& info) {
        // Posting under the lock: once DetachEngineEvents has returned, nothing reaches the
        // poster's target any more, which may be gone with its window.
        std::lock_guard lock(gate->mutex);
        if (!gate->isOpen || !gate->post) {
            return;
        }
        // The posted call checks the gate again, since a detach may come between posting and
        // running. The recursive mutex lets this run at once while the outer lock is held.
        gate->post([gate, info] {
            BatchController* owner = nullptr;
            {
                std::lock_guard innerLock(gate->mutex);
                owner = gate->isOpen ? gate->owner : nullptr;
            }
            if (owner != nullptr) {
                owner->Terminate(info);
            }
        });
    };
}

// Once this returns, no callback calls the owner or the poster.
void BatchController::DetachEngineEvents() {
    std::lock_guard lock(gate_->mutex);
    gate_->isOpen = false;
    gate_->post = nullptr;
}

void BatchController::AddObserver(BatchObserver* observer) {
    // Null and already-registered observers are ignored. Observers are not owned and must be
    // removed before they go.
    if (observer != nullptr &&
        std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void BatchController::RemoveObserver(BatchObserver* observer) {
    // Removing an observer that is not registered changes nothing.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void BatchController::NotifyListChanged() {
    for (BatchObserver* observer : observers_) {
        observer->ListChanged();
    }
}

bool BatchController::IsBatchActive() const {
    return state_ == BatchState::Converting || state_ == BatchState::Paused ||
           state_ == BatchState::Stopping;
}

// Leaving Converting and Paused always drops a pending stop-after-current. Buttons are re-resolved
// even when the state is unchanged, since isRemoveOffered_ may have changed. Observers hear only
// real changes.
void BatchController::SetState(BatchState state) {
    const bool isChanged = state != state_;
    state_ = state;
    if (state != BatchState::Converting && state != BatchState::Paused) {
        isStoppingAfterCurrent_ = false;
    }
    UpdateButtons();
    if (isChanged) {
        for (BatchObserver* observer : observers_) {
            observer->StateChanged(state_);
        }
    }
}

// The listener is told only when some button actually changes.
void BatchController::UpdateButtons() {
    const ButtonStates buttons = ResolveButtonStates(state_, buttons_, isRemoveOffered_);
    if (buttons == buttons_) {
        return;
    }
    buttons_ = buttons;
    if (listener_ != nullptr) {
        listener_->ButtonsChanged(buttons_);
    }
}

void BatchController::ChangeRow(std::size_t row, RowCells cells) {
    if (listener_ != nullptr) {
        listener_->RowChanged(row, cells);
    }
}

// Numbers come from positions (row + 1 in CellText), so every row from here to the end shows a new
// number.
void BatchController::RenumberFrom(std::size_t row) {
    for (std::size_t later = row; later < rows_.size(); ++later) {
        ChangeRow(later, CellBit(ListColumn::Number));
    }
}

// Tells the listener. SelectRow, which takes the view's own choice, does not.
void BatchController::SetSelection(std::optional<std::size_t> row) {
    selectedRow_ = row;
    if (listener_ != nullptr) {
        listener_->SelectionChanged(row);
    }
}

std::string BatchController::CellText(std::size_t row, ListColumn column) const {
    // at() throws std::out_of_range for a row outside the list.
    const ListRow& cells = rows_.at(row);
    switch (column) {
    case ListColumn::Number:
        return std::to_string(row + 1);
    case ListColumn::SourceFile:
        return cells.sourcePath;
    case ListColumn::SourceFormat:
        return cells.sourceFormat;
    case ListColumn::TargetFormat:
        return cells.targetFormat;
    case ListColumn::CurrentTime:
        return cells.currentTime;
    case ListColumn::Progress:
        return cells.progressPercent ? std::to_string(*cells.progressPercent) : std::string();
    case ListColumn::Status:
        return cells.status;
    }
    return {};
}

// A linear search. nullopt for a row without a task, such as one whose rebuild failed or any row
// after an edit cleared the map.
std::optional<std::size_t> BatchController::TaskOfRow(std::size_t row) const {
    for (std::size_t task = 0; task < taskMap_.TaskCount(); ++task) {
        if (taskMap_.RowOfTask(static_cast<std::int32_t>(task)) == row) {
            return task;
        }
    }
    return std::nullopt;
}

// Prefers the first output the task recorded as claimed, and falls back to the planned name.
std::string BatchController::BatchOutputOf(std::size_t row) const {
    const std::optional<std::size_t> task = TaskOfRow(row);
    if (!task) {
        return {};
    }
    if (*task < taskCreated_.size() && !taskCreated_[*task].empty()) {
        return taskCreated_[*task].front().path;
    }
    return taskOutputs_[*task];
}

std::vector<ClaimedOutput> BatchController::CreatedOutputsOf(std::size_t row) const {
    const std::optional<std::size_t> task = TaskOfRow(row);
    if (!task || *task >= taskCreated_.size()) {
        return {};
    }
    return taskCreated_[*task];
}

void BatchController::RecordCreatedOutputs(std::int32_t taskIndex) {
    // Checks both the recorded task list and the engine's count before asking the engine for the
    // task.
    if (taskIndex < 0 || static_cast<std::size_t>(taskIndex) >= taskCreated_.size() ||
        taskIndex >= engine_.TaskCount()) {
        return;
    }
    taskCreated_[static_cast<std::size_t>(taskIndex)] = engine_.Task(taskIndex).created_outputs();
}

// The row's recorded output wins over the job table's planned file name.
std::string BatchController::OutputPathOf(std::size_t row) const {
    if (row >= rows_.size()) {
        return {};
    }
    if (!rowRecords_[row].outputPath.empty()) {
        return rowRecords_[row].outputPath;
    }
    return jobs_.Slot(row).outputOptions.FileName;
}

void BatchController::SelectRow(std::optional<std::size_t> row) {
    // An out-of-range row clears the selection. Remove is offered only outside a batch.
    if (row && *row >= rows_.size()) {
        row.reset();
    }
    selectedRow_ = row;
    if (row && !IsBatchActive()) {
        isRemoveOffered_ = true;
        UpdateButtons();
    }
}

void BatchController::AppendLog(std::string_view message) {
    // Three log lines per message: an empty line, the message and another empty line.
    for (const std::string_view line : {std::string_view(), message, std::string_view()}) {
        logLines_.emplace_back(line);
        if (listener_ != nullptr) {
            listener_->LogLineAppended(line);
        }
    }
}

// A single line, without the framing empty lines AppendLog adds.
void BatchController::AppendLogRouterLine(std::uint32_t threadId, TLogLevel level,
                                          std::string_view message) {
    logLines_.push_back(LogRouterLine(threadId, level, message));
    if (listener_ != nullptr) {
        listener_->LogLineAppended(logLines_.back());
    }
}

void BatchController::ClearLog() {
    logLines_.clear();
    if (listener_ != nullptr) {
        listener_->LogCleared();
    }
}

// Refused while a batch is active or when the job table is full. The record takes a copy of the
// current settings, and the new row becomes selected.
std::optional<std::size_t> BatchController::AppendFile(const TInputOptions& inputOptions,
                                                       const TOutputOptions& outputOptions,
                                                       ListRow row) {
    if (IsBatchActive()) {
        return std::nullopt;
    }
    if (!jobs_.Store(inputOptions, outputOptions)) {
        return std::nullopt;
    }
    const std::size_t index = rows_.size();
    if (listener_ != nullptr) {
        listener_->RowsAboutToBeInserted(index, 1);
    }
    rows_.push_back(std::move(row));
    rowRecords_.push_back({settings_, std::nullopt, {}});
    if (listener_ != nullptr) {
        listener_->RowsInserted(index, 1);
    }
    SetSelection(index);
    isRemoveOffered_ = true;
    SetState(BatchState::RowsListed);
    NotifyListChanged();
    return index;
}

StartOutcome BatchController::Start() {
    // From Paused only the engine is resumed. The tasks are not rebuilt.
    if (state_ == BatchState::Paused) {
        SetState(BatchState::Converting);
        CallEngine([this] { engine_.ResumeTasks(); });
        return {StartResult::Resumed, {}};
    }
    if (state_ != BatchState::RowsListed) {
        return {StartResult::Refused, {}};
    }
    isStopRequested_ = false;

    // The rebuild: the list, not the engine, is the lasting record of the work.
    std::string folderError;
    // The folder is checked before any engine or list state is cleared, so a failure leaves both
    // as they were.
    if (!EnsureOutputFolder(choices_.outputFolder, folderError)) {
        AppendLog(folderError);
        return {StartResult::OutputFolderFailed, folderError};
    }
    engine_.ClearTasks();
    taskMap_.Clear();
    taskOutputs_.clear();
    // The log is cleared at each start, and the new batch's lines follow.
    ClearLog();
    const RebuildPlan plan = PlanRebuild(jobs_, choices_.outputFolder, choices_.collision);
    // Each task claims its output when it starts, under the choice of now; every listed source
    // is taken, whether or not its row converts.
    auto claims = std::make_shared<OutputClaims>(choices_.collision == CollisionChoice::Overwrite
                                                     ? CollisionRule::Overwrite
                                                     : CollisionRule::NewName);
    // Every source is taken, so no output can be written over any listed input.
    for (const ListRow& listed : rows_) {
        claims->AddTakenFile(listed.sourcePath);
    }
    engine_.SetOutputClaims(claims);
    taskCreated_.clear();

    // Every row is reset to ready at 0%, also rows that then fail to get a task.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        rows_[row].progressPercent = 0;
        rows_[row].status = kRowStatusReady;
        rowRecords_[row].partialOutput.reset();
        ChangeRow(row, kEndCells);
    }
    std::vector<RebuildFailure> failures = plan.failures;
    for (const RebuildStep& step : plan.steps) {
        TInputOptions inputOptions = step.inputOptions;
        // Only after AddTask succeeds do taskMap_, taskOutputs_ and taskCreated_ each get an
        // entry, so the three stay parallel.
        const int taskIndex = engine_.AddTask(inputOptions.FileName, &inputOptions);
        if (taskIndex < 0) {
            failures.push_back({step.row, std::string(kLogAddTaskFailed) + engine_.LastErrMsg()});
            continue;
        }
        taskMap_.TaskAdded(step.row);
        taskOutputs_.push_back(step.outputName);
        taskCreated_.emplace_back();
        rowRecords_[step.row].outputPath = step.outputName;
        // A refused output shows when the task starts: it then ends with the engine's reason.
        TOutputOptions outputOptions = step.outputOptions;
        // The engine gets the wanted name, and the claims settle the final name when the task
        // starts. Its result is ignored: a refusal ends that task later.
        outputOptions.FileName = step.wantedName;
        engine_.SetOutputFile(taskIndex, step.wantedName, &outputOptions);
    }
    // Sorted so statuses and log lines come in list order, whatever mix of planning and AddTask
    // failures occurred.
    std::sort(failures.begin(), failures.end(),
              [](const RebuildFailure& a, const RebuildFailure& b) { return a.row < b.row; });
    for (const RebuildFailure& failure : failures) {
        rows_[failure.row].status = kRowStatusFailed;
        ChangeRow(failure.row, CellBit(ListColumn::Status));
        AppendLog(failure.message);
    }

    StartOutcome outcome{StartResult::Started, {}};
    // With no task made, the state stays RowsListed and the message is the first failure in row
    // order, or empty.
    if (taskMap_.TaskCount() == 0) {
        engine_.ClearTasks();
        outcome.result = StartResult::NothingToConvert;
        outcome.message = failures.empty() ? std::string() : failures.front().message;
    } else {
        engine_.SetThreadPriority(choices_.priority);
        isRemoveOffered_ = false;
        SetState(BatchState::Converting);
        const int taskCount = static_cast<int>(taskMap_.TaskCount());
        CallEngine([this, taskCount] {
            // For example, four files at once with two tasks starts 2, and zero starts 1.
            engine_.StartTask(std::clamp(choices_.filesAtOnce, 1, taskCount));
        });
    }
    NotifyListChanged();
    // After the start, so that the batch runs while the window shows them.
    if (listener_ != nullptr) {
        for (const RebuildFailure& failure : failures) {
            listener_->RowFailed(failure.row, failure.message);
        }
    }
    return outcome;
}

void BatchController::Pause() {
    if (state_ != BatchState::Converting) {
        return;
    }
    // The state changes before the engine pauses, so reports arriving now already show the row as
    // paused.
    SetState(BatchState::Paused);
    CallEngine([this] { engine_.PauseTasks(); });
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].status == kRowStatusConverting) {
            rows_[row].status = kRowStatusPaused;
            ChangeRow(row, CellBit(ListColumn::Status));
        }
    }
    NotifyListChanged();
}

bool BatchController::CanStopAfterCurrent() const {
    return (state_ == BatchState::Converting || state_ == BatchState::Paused) &&
           !isStoppingAfterCurrent_;
}

// No table entry depends on the flag, so the unchanged buttons_ are sent again for the listener to
// re-read CanStopAfterCurrent.
bool BatchController::StopAfterCurrent() {
    if (!CanStopAfterCurrent()) {
        return false;
    }
    isStoppingAfterCurrent_ = true;
    CallEngine([this] { engine_.StopStartingTasks(); });
    if (listener_ != nullptr) {
        listener_->ButtonsChanged(buttons_);
    }
    return true;
}

// Failed, stopped and finished rows each count as one whole. For example, four tasks with one
// finished, one converting at 50% and two ready give 1.5 / 4 = 0.375, with rowsLeft 3.
OverallProgress BatchController::BatchProgress() const {
    OverallProgress progress;
    const std::size_t taskCount = taskMap_.TaskCount();
    if (taskCount == 0) {
        return progress;
    }
    double done = 0.0;
    for (std::size_t task = 0; task < taskCount; ++task) {
        const std::optional<std::size_t> row = taskMap_.RowOfTask(static_cast<std::int32_t>(task));
        if (!row || *row >= rows_.size()) {
            continue;
        }
        const ListRow& cells = rows_[*row];
        const bool isWaiting = cells.status == kRowStatusReady;
        const bool isUnderWay =
            cells.status == kRowStatusConverting || cells.status == kRowStatusPaused;
        if (isWaiting || isUnderWay) {
            ++progress.rowsLeft;
            done += isUnderWay ? cells.progressPercent.value_or(0) / 100.0 : 0.0;
        } else {
            done += 1.0;
        }
    }
    progress.fraction = std::clamp(done / static_cast<double>(taskCount), 0.0, 1.0);
    return progress;
}

// Each saved row takes its cells, job-table options, settings, partial output and output path.
ListState BatchController::SnapshotState() const {
    ListState state;
    state.rows.reserve(rows_.size());
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        // The "Full" entries are the rows, in row order.
        const JobSlot& slot = jobs_.Slot(row);
        state.rows.push_back({rows_[row], slot.inputOptions, slot.outputOptions,
                              rowRecords_[row].settings, rowRecords_[row].partialOutput,
                              rowRecords_[row].outputPath});
    }
    return state;
}

// Stops at the first row the job table cannot store, and returns how many were listed. Restored
// rows are not selected and do not offer Remove.
std::size_t BatchController::RestoreRows(const ListState& state) {
    if (IsBatchActive()) {
        return 0;
    }
    std::size_t listed = 0;
    for (const SavedRow& saved : state.rows) {
        if (!jobs_.Store(saved.inputOptions, saved.outputOptions)) {
            break;
        }
        const std::size_t index = rows_.size();
        if (listener_ != nullptr) {
            listener_->RowsAboutToBeInserted(index, 1);
        }
        rows_.push_back(saved.cells);
        rowRecords_.push_back({saved.settings, saved.partialOutput, saved.outputPath});
        if (listener_ != nullptr) {
            listener_->RowsInserted(index, 1);
        }
        ++listed;
    }
    if (listed > 0) {
        isRemoveOffered_ = false;
        SetState(BatchState::RowsListed);
        NotifyListChanged();
    }
    return listed;
}

void BatchController::RecordPartialOutput(std::size_t row) {
    // Recorded at most once per row. Terminate and Start reset it.
    if (rowRecords_[row].partialOutput) {
        return;
    }
    // Only the file this task created: the planned name may be a file of the user's that the
    // task went around with a "(New_N)" name.
    const std::optional<std::size_t> task = TaskOfRow(row);
    if (!task || static_cast<std::int32_t>(*task) >= engine_.TaskCount()) {
        return;
    }
    // Only the first created output is checked. The loop returns after it, whether or not the file
    // on disk still has that device and inode.
    for (const ClaimedOutput& claimed :
         engine_.Task(static_cast<std::int32_t>(*task)).created_outputs()) {
        if (!claimed.isCreated) {
            continue;
        }
        std::optional<KnownFile> known = IdentifyRegularFile(claimed.path);
        if (known && known->device == claimed.identity.device &&
            known->inode == claimed.identity.inode) {
            rowRecords_[row].partialOutput = std::move(known);
            NotifyListChanged();
        }
        return;
    }
}

// The confirmation may be empty, which stops without asking.
bool BatchController::Stop(const std::function<bool()>& confirmStop) {
    if (state_ != BatchState::Converting && state_ != BatchState::Paused) {
        return false;
    }
    if (confirmStop && !confirmStop()) {
        return false;
    }
    // The question was modal: the batch may have ended meanwhile.
    if (state_ != BatchState::Converting && state_ != BatchState::Paused) {
        return false;
    }
    // Read at batch end to mark rows still under way as stopped.
    isStopRequested_ = true;
    SetState(BatchState::Stopping);
    CallEngine([this] { engine_.StopTasks(true); });
    return true;
}

void BatchController::Progress(const TProgressInfo& info) {
    const std::optional<std::size_t> row = taskMap_.RowOfTask(info.TaskIndex);
    // Reports for a row that left the list, or arriving outside a batch, are dropped.
    if (!IsBatchActive() || !row || *row >= rows_.size()) {
        return;
    }
    ListRow& cells = rows_[*row];
    if (const std::optional<int> percent =
            ProgressPercent(info.CurrentDuration, info.TotalDuration)) {
        cells.progressPercent = percent;
    }
    cells.currentTime = CurrentTimeText(info.CurrentDuration);
    // A report sent just before a pause arrives after it: the row stays paused.
    const std::string_view status =
        state_ == BatchState::Paused ? kRowStatusPaused : kRowStatusConverting;
    const bool isStatusChanged = cells.status != status;
    cells.status = status;
    ChangeRow(*row, kProgressCells);
    if (listener_ != nullptr) {
        listener_->TaskProgress(*row, info);
    }
    if (isStatusChanged) {
        NotifyListChanged();
    }
    RecordPartialOutput(*row);
    for (BatchObserver* observer : observers_) {
        observer->ProgressChanged();
    }
}

// A negative task index is the engine's batch end. Any other index is the end of one task.
void BatchController::Terminate(const TTerminateInfo& info) {
    if (!IsBatchActive()) {
        return;
    }
    if (info.TaskIndex < 0) {
        // Inside an engine call, ending the batch would clear tasks under the engine, so
        // CallEngine ends it once the outermost call returns.
        if (engineCallDepth_ > 0) {
            isBatchEndPending_ = true;
        } else {
            EndBatch();
        }
        return;
    }
    const std::optional<std::size_t> row = taskMap_.RowOfTask(info.TaskIndex);
    if (!row || *row >= rows_.size()) {
        return;
    }
    // Recorded before the claimed name is looked up, so BatchOutputOf sees this task's outputs.
    RecordCreatedOutputs(info.TaskIndex);
    // The name the task claimed at its start, which a collision may have made "(New_N)".
    if (std::string written = BatchOutputOf(*row); !written.empty()) {
        rowRecords_[*row].outputPath = std::move(written);
    }
    ListRow& cells = rows_[*row];
    cells.status = std::string(StatusAfterTaskEnd(info, cells.status));
    if (info.Finished && !IsTaskFailure(info)) {
        cells.progressPercent = 100;
    }
    // Finished, or removed by the task's own end: no longer a half-written file.
    rowRecords_[*row].partialOutput.reset();
    ChangeRow(*row, kEndCells);
    NotifyListChanged();
    for (BatchObserver* observer : observers_) {
        observer->ProgressChanged();
    }
    if (listener_ != nullptr) {
        listener_->TaskEnded(*row, info);
        if (IsTaskFailure(info)) {
            listener_->RowFailed(*row, info.ExceptionMsg.empty() ? std::string(kRowStatusFailed)
                                                                 : info.ExceptionMsg);
        }
    }
}

// The depth is restored even when the call throws. A pending batch end runs only when the
// outermost call returns.
void BatchController::CallEngine(const std::function<void()>& call) {
    ++engineCallDepth_;
    try {
        call();
    } catch (...) {
        --engineCallDepth_;
        throw;
    }
    --engineCallDepth_;
    if (engineCallDepth_ == 0 && isBatchEndPending_) {
        isBatchEndPending_ = false;
        EndBatch();
    }
}

void BatchController::EndBatch() {
    // Outputs are recorded for every task while the claims still exist, and only then are the
    // claims dropped.
    for (std::size_t task = 0; task < taskCreated_.size(); ++task) {
        RecordCreatedOutputs(static_cast<std::int32_t>(task));
    }
    engine_.SetOutputClaims(nullptr);
    BatchSummary summary;
    // Read before SetState, which clears the flag on leaving Converting or Paused.
    summary.wasStoppedAfterCurrent = isStoppingAfterCurrent_;
    summary.outputFolder = choices_.outputFolder;
    isRemoveOffered_ = true;
    SetState(rows_.empty() ? BatchState::EmptyList : BatchState::RowsListed);
    summary.wasStopped = isStopRequested_;
    summary.afterBatch = choices_.afterBatch;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        ListRow& cells = rows_[row];
        // Each row's own task end has set its status; a stop leaves rows under way "停止".
        if (isStopRequested_ &&
            (cells.status == kRowStatusConverting || cells.status == kRowStatusPaused)) {
            cells.status = kRowStatusStopped;
            ChangeRow(row, CellBit(ListColumn::Status));
        }
        // Every row that is neither finished nor failed counts as stopped, including ready rows
        // that never started.
        if (cells.status == kRowStatusFinished) {
            ++summary.finishedCount;
        } else if (cells.status == kRowStatusFailed) {
            ++summary.failedCount;
        } else {
            ++summary.stoppedCount;
        }
    }
    engine_.ClearTasks();
    NotifyListChanged();
    if (listener_ != nullptr) {
        listener_->BatchEnded(summary);
    }
    for (BatchObserver* observer : observers_) {
        observer->BatchEnded(summary);
    }
}

// Only the selected row can go. The edit clears the task map, so no row has a task until the next
// Start.
ListEditResult BatchController::Remove() {
    if (IsBatchActive()) {
        return ListEditResult::Unchanged;
    }
    if (!selectedRow_ || *selectedRow_ >= rows_.size()) {
        return ListEditResult::NothingSelected;
    }
    isListBusy_ = true;
    const std::size_t row = *selectedRow_;
    // The add's task is still the row's only while no row lost its task or moved.
    if (rows_[row].status == kRowStatusReady &&
        static_cast<std::size_t>(engine_.TaskCount()) >= rows_.size()) {
        engine_.RemoveTask(static_cast<int>(row));
    }
    if (listener_ != nullptr) {
        listener_->RowsAboutToBeRemoved(row, 1);
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
    rowRecords_.erase(rowRecords_.begin() + static_cast<std::ptrdiff_t>(row));
    jobs_.RemoveRow(row);
    taskMap_.Clear();
    taskOutputs_.clear();
    taskCreated_.clear();
    if (listener_ != nullptr) {
        listener_->RowsRemoved(row, 1);
    }
    SetSelection(std::nullopt);
    RenumberFrom(row);
    isListBusy_ = false;
    isRemoveOffered_ = false;
    SetState(rows_.empty() ? BatchState::EmptyList : BatchState::RowsListed);
    UpdateButtons();
    NotifyListChanged();
    return ListEditResult::Done;
}

// Resets the settings and clears the engine's tasks even when the list is already empty.
void BatchController::Clear() {
    if (IsBatchActive()) {
        return;
    }
    settings_.Reset();
    engine_.ClearTasks();
    if (!rows_.empty()) {
        const std::size_t count = rows_.size();
        if (listener_ != nullptr) {
            listener_->RowsAboutToBeRemoved(0, count);
        }
        rows_.clear();
        rowRecords_.clear();
        if (listener_ != nullptr) {
            listener_->RowsRemoved(0, count);
        }
    }
    jobs_.ResetAll();
    taskMap_.Clear();
    taskOutputs_.clear();
    taskCreated_.clear();
    SetSelection(std::nullopt);
    isRemoveOffered_ = false;
    SetState(BatchState::EmptyList);
    NotifyListChanged();
}

ListEditResult BatchController::MoveUp() {
    return MoveSelected(true);
}

ListEditResult BatchController::MoveDown() {
    return MoveSelected(false);
}

// Swaps the selected row with its neighbour, and the selection follows the moved row. The first
// row cannot go up and the last cannot go down.
ListEditResult BatchController::MoveSelected(bool isUp) {
    if (IsBatchActive() || !selectedRow_ || *selectedRow_ >= rows_.size()) {
        return ListEditResult::Unchanged;
    }
    const std::size_t row = *selectedRow_;
    if (isUp ? row == 0 : row + 1 >= rows_.size()) {
        return ListEditResult::Unchanged;
    }
    const std::size_t other = isUp ? row - 1 : row + 1;
    isListBusy_ = true;
    std::swap(rows_[row], rows_[other]);
    std::swap(rowRecords_[row], rowRecords_[other]);
    if (isUp) {
        jobs_.MoveRowUp(row);
    } else {
        jobs_.MoveRowDown(row);
    }
    // Task numbers would no longer match rows, so the map is dropped until Start rebuilds it.
    taskMap_.Clear();
    taskOutputs_.clear();
    taskCreated_.clear();
    // The numbers stay with the positions; every other cell moved.
    ChangeRow(row, kAllCells & ~CellBit(ListColumn::Number));
    ChangeRow(other, kAllCells & ~CellBit(ListColumn::Number));
    SetSelection(other);
    isListBusy_ = false;
    NotifyListChanged();
    return ListEditResult::Done;
}

// Detaches first, so the reports of tasks being stopped reach nothing.
void BatchController::Close() {
    DetachEngineEvents();
    if (engine_.Working()) {
        engine_.StopTasks(true);
    }
}

} // namespace talvoro
