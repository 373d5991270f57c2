// The conversion list without widgets: the add operations through the engine's probe and tasks,
// the batch controller's states, row statuses and button table, and the list edits with their
// job-table moves. Real conversions use 1 s generated sources.
#include "BatchController.h"
#include "AddFiles.h"
#include "BatchDesktopSignals.h"
#include "OptionsDialogLogic.h"

#include "HostileInputs.h"
#include "MainThread.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// --- Sources ---

fs::path ShortSource(const std::string& container, bool hasVideo) {
    // Builds a 1 s fixture once and reuses it across tests and runs: the name carries the
    // container and whether video is present, and matroska takes the extension mkv while every
    // other container is used as its own extension, so ("mp4", true) gives short_mp4_av.mp4 and
    // ("m4a", false) gives short_m4a_a.m4a. Audio is always aac; only the video case adds 176x144
    // mpeg4.
    testing::FixtureSpec spec;
    spec.container = container;
    if (hasVideo) {
        spec.videoEncoder = "mpeg4";
        spec.width = 176;
        spec.height = 144;
    }
    spec.audioEncoder = "aac";
    spec.durationSeconds = 1.0;
    const fs::path folder = testing::FixtureDir() / "logic";
    const fs::path path = folder / ("short_" + container + (hasVideo ? "_av." : "_a.") +
                                    (container == "matroska" ? "mkv" : container));
    // The error_code overload keeps a failed stat from throwing: anything that is not a regular
    // file, including an unreadable path, counts as absent and the fixture is made again.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        fs::create_directories(folder);
        testing::MakeFixture(spec, path);
    }
    return path;
}

// The usual video source: an mp4 with mpeg4 video and aac audio.
fs::path ShortVideo() {
    return ShortSource("mp4", true);
}
fs::path ShortMatroska() {
    return ShortSource("matroska", true);
}
// Audio only, so the conversions of this source have no video stream.
fs::path ShortAudio() {
    return ShortSource("m4a", false);
}

// A copy of `source` named `name` in `folder`.
fs::path CopyAs(const fs::path& source, const fs::path& folder, const std::string& name) {
    // Overwriting lets a test that loops, or copies the same name twice, replace its earlier copy
    // instead of failing on the existing file.
    fs::create_directories(folder);
    fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
}

fs::path WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream truncates an existing file, which is how tests spoil a source that is
    // already listed; the parent folders are made first, so writing temp_/"out" leaves a file
    // where the output folder would go.
    std::ofstream(path) << text;
    return path;
}

std::string BytesOf(const fs::path& path) {
    // Reads the whole file as bytes; a missing file yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A user's file where an output would go: what the list must never write over unasked.
fs::path UsersFile(const fs::path& path) {
    return WriteText(path, "the user's own bytes\n");
}

// --- What the controller told its window ---

struct Recorder : BatchListener {
    // Each vector keeps the calls in the order they came, so tests can look at the first and last
    // of them; tests clear or reset these fields before a second batch.
    std::vector<ButtonStates> buttons;
    std::vector<std::optional<std::size_t>> selections;
    std::vector<std::string> log;
    std::vector<std::pair<std::size_t, std::string>> failedRows;
    std::vector<std::pair<std::size_t, RowCells>> changes;
    std::vector<std::string> insertsAndRemovals;
    int progressCount = 0;
    std::optional<BatchSummary> ended;

    // The "?" marks the about-to call, so a single insert of one row at the top is recorded as
    // "insert? 0+1" then "insert 0+1".
    void RowsAboutToBeInserted(std::size_t first, std::size_t count) override {
        insertsAndRemovals.push_back("insert? " + std::to_string(first) + "+" +
                                     std::to_string(count));
    }
    void RowsInserted(std::size_t first, std::size_t count) override {
        insertsAndRemovals.push_back("insert " + std::to_string(first) + "+" +
                                     std::to_string(count));
    }
    void RowsAboutToBeRemoved(std::size_t first, std::size_t count) override {
        insertsAndRemovals.push_back("remove? " + std::to_string(first) + "+" +
                                     std::to_string(count));
    }
    void RowsRemoved(std::size_t first, std::size_t count) override {
        insertsAndRemovals.push_back("remove " + std::to_string(first) + "+" +
                                     std::to_string(count));
    }
    void RowChanged(std::size_t row, RowCells cells) override { changes.emplace_back(row, cells); }
    void SelectionChanged(std::optional<std::size_t> row) override { selections.push_back(row); }
    void ButtonsChanged(const ButtonStates& states) override { buttons.push_back(states); }
    void LogLineAppended(std::string_view line) override { log.emplace_back(line); }
    // Emptying the local copy keeps recorder_.log equal to the controller's LogLines after a
    // clear.
    void LogCleared() override { log.clear(); }
    void TaskProgress(std::size_t, const TProgressInfo&) override { ++progressCount; }
    void RowFailed(std::size_t row, const std::string& message) override {
        failedRows.emplace_back(row, message);
    }
    // The field RunUntilBatchEnds polls: set only here, so tests reset it before starting another
    // batch on the same fixture.
    void BatchEnded(const BatchSummary& summary) override { ended = summary; }
};

// An engine, the window's settings and a controller wired as the window wires them, with the
// output folder in a fresh temporary folder.
class ListTest : public ::testing::Test {
protected:
    // list_ is built from engine_ and settings_, which are declared before it and so are
    // constructed first; recorder_ and posted_ are also declared earlier, and list_ is destroyed
    // before all of them.
    ListTest() : list_(engine_, settings_) {
        // The thread that pumps the workers' main-thread calls: this one.
        CurrentMainThreadDispatcher();
        list_.SetListener(&recorder_);
        list_.AttachEngineEvents(posted_.Poster());
        // Only a path: the folder is not made here, and the tests below show that a folder which
        // cannot be made is reported at Start.
        list_.Choices().outputFolder = (temp_ / "out").string();
    }

    // The dialogs of an add: the chooser's profile, the options dialog opened and confirmed.
    void ConfirmProfile(std::int32_t profileIndex, const std::string& file, bool isSingleFile) {
        // The profile and path are set on the shared settings before the dialog reads them, since
        // the dialog works on the same settings_ object the controller holds.
        settings_.profileIndex = profileIndex;
        settings_.inputPath = file;
        OptionsDialogLogic dialog(settings_);
        dialog.ResetClipBox(isSingleFile);
        dialog.Open(list_.Choices().outputFolder, file, ReadDurationWithEngine);
        // A failed ASSERT returns only from this helper, so the caller goes on with the add and
        // its outcome shows the failure.
        ASSERT_TRUE(dialog.Confirm().accepted);
    }

    // BeginAdd has to come before the dialog and the add; EXPECT instead of ASSERT lets a refused
    // BeginAdd still run the rest so the result can be inspected.
    AddResult AddOne(const fs::path& file, std::int32_t profileIndex = 1) {
        EXPECT_TRUE(BeginAdd(list_));
        ConfirmProfile(profileIndex, file.string(), true);
        return AddOneFile(list_, file.string(), Sink());
    }

    AddResult AddSeveral(const std::vector<fs::path>& files, std::int32_t profileIndex = 1) {
        EXPECT_TRUE(BeginAdd(list_));
        // Passes the previous input path and isSingleFile false, so the clip box is reset for
        // several files and no clip reaches the options of the added rows.
        ConfirmProfile(profileIndex, settings_.inputPath, false);
        std::vector<std::string> names;
        for (const fs::path& file : files) {
            names.push_back(file.string());
        }
        return AddSeveralFiles(list_, names, Sink());
    }

    // The sink appends to messages_ in order; tests count and compare its entries after each add.
    MessageSink Sink() {
        return [this](const UserMessage& message) { messages_.push_back(message); };
    }

    // Runs the workers' calls and the posted engine events until the batch has ended.
    void RunUntilBatchEnds() {
        // The two-minute deadline keeps a hung batch from hanging the test; each round waits up to
        // 20 ms for the workers' main-thread calls and then runs the posted engine events, which
        // is where BatchEnded arrives.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!recorder_.ended && std::chrono::steady_clock::now() < deadline) {
            WaitForPendingMessages(std::chrono::milliseconds(20));
            posted_.RunPosted();
        }
        // A timeout fails here; on success recorder_.ended is set, so callers may use
        // recorder_.ended-> afterwards.
        ASSERT_TRUE(recorder_.ended.has_value()) << "the batch did not end";
    }

    std::vector<std::string> Statuses() const {
        std::vector<std::string> statuses;
        for (const ListRow& row : list_.Rows()) {
            statuses.push_back(row.status);
        }
        return statuses;
    }

    // Walks every slot in slot order and keeps only the full ones; tests compare this with the row
    // order, so it also checks that full slots stay in the same order as the rows.
    std::vector<std::string> StoredSources() const {
        std::vector<std::string> sources;
        for (std::size_t index = 0; index < JobTable::kSlotCount; ++index) {
            const JobSlot& slot = list_.Jobs().Slot(index);
            if (slot.slotState == kSlotFull) {
                sources.push_back(slot.inputOptions.FileName);
            }
        }
        return sources;
    }

    ScopedTempDir temp_;
    TConvertEngine engine_;
    ConversionSettings settings_;
    Recorder recorder_;
    PostedCallQueue posted_;
    BatchController list_;
    std::vector<UserMessage> messages_;
};

// --- Rules as tables ---

TEST(BatchRulesTest, ProgressPercentIsWholeAndClamped) {
    // Percentages are truncated, not rounded: 1'499'999 of 3'000'000 is 49.99..., which gives 49,
    // and 1'500'000 gives exactly 50.
    struct Case {
        std::int64_t currentUs;
        std::int64_t totalUs;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {0, 3'000'000, 0},
        {1'499'999, 3'000'000, 49},
        {1'500'000, 3'000'000, 50},
        {3'000'000, 3'000'000, 100},
        // The output runs past the total: the bar stays full.
        {3'400'000, 3'000'000, 100},
        // A stream that starts before zero.
        {-40'000, 3'000'000, 0},
        // No known total: the bar keeps what it shows.
        {1'000'000, 0, std::nullopt},
        {1'000'000, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressPercent(c.currentUs, c.totalUs), c.percent)
            << c.currentUs << " of " << c.totalUs;
    }
}

// Whole seconds by truncation: 1'999'999 µs shows 1 and 62'000'000 shows 62; a negative time shows
// 0.
TEST(BatchRulesTest, CurrentTimeCountsWholeSeconds) {
    EXPECT_EQ(CurrentTimeText(0), "0   (秒)");
    EXPECT_EQ(CurrentTimeText(1'999'999), "1   (秒)");
    EXPECT_EQ(CurrentTimeText(62'000'000), "62   (秒)");
    EXPECT_EQ(CurrentTimeText(-5), "0   (秒)");
}

// The table pins the precedence: an exception fails the row even if the run finished; a finished
// run without exception is finished whatever status the row had; neither flag stops a row that was
// converting or paused, and leaves a ready row ready.
TEST(BatchRulesTest, EachTaskEndGivesItsRowsStatus) {
    struct Case {
        const char* ending;
        bool finished;
        bool exception;
        std::string_view before;
        std::string_view after;
    };
    const Case cases[] = {
        {"converted", true, false, kRowStatusConverting, kRowStatusFinished},
        {"converted without a progress event", true, false, kRowStatusReady, kRowStatusFinished},
        {"error during the run", false, true, kRowStatusConverting, kRowStatusFailed},
        {"start refused", false, true, kRowStatusReady, kRowStatusFailed},
        {"error while closing a complete run", true, true, kRowStatusConverting, kRowStatusFailed},
        {"stopped under way", false, false, kRowStatusConverting, kRowStatusStopped},
        {"stopped while paused", false, false, kRowStatusPaused, kRowStatusStopped},
        {"never started", false, false, kRowStatusReady, kRowStatusReady},
    };
    for (const Case& c : cases) {
        TTerminateInfo info;
        info.Finished = c.finished;
        info.Exception = c.exception;
        EXPECT_EQ(StatusAfterTaskEnd(info, c.before), c.after) << c.ending;
    }
}

// The line is "#" thread, ".", the level's number, ": ", text; llWarning gives 4 and llInfo 5
// here, and llError gives 3 in the log test below.
TEST(BatchRulesTest, LogRouterLinesCarryThreadAndLevel) {
    EXPECT_EQ(LogRouterLine(4711, llWarning, "x"), "#4711.4: x");
    EXPECT_EQ(LogRouterLine(1, llInfo, "Stream #0"), "#1.5: Stream #0");
}

// Each expected value packs the fourteen button flags into three groups split by "|", in the order
// the text lambda reads them.
TEST(BatchRulesTest, ButtonsOfEveryState) {
    // Order: add remove clear start pause stop | up down listRemove listClear | browse and choices.
    struct Case {
        BatchState state;
        bool isRemoveOffered;
        bool wasPauseOn;
        std::string expected;
    };
    const Case cases[] = {
        {BatchState::EmptyList, false, false, "100000|0000|1111"},
        {BatchState::RowsListed, true, false, "111100|1111|1111"},
        // After a remove, until a row is selected.
        {BatchState::RowsListed, false, false, "101100|1101|1111"},
        {BatchState::Converting, true, false, "000011|0000|0000"},
        {BatchState::Paused, true, true, "000101|0000|0000"},
        // Stopping keeps "暂停" as it was: on when stopped while converting, off while paused.
        {BatchState::Stopping, false, true, "000010|0000|0000"},
        {BatchState::Stopping, false, false, "000000|0000|0000"},
    };
    const auto text = [](const ButtonStates& b) {
        std::string bits;
        for (bool on : {b.add, b.remove, b.clear, b.start, b.pause, b.stop}) {
            bits += on ? '1' : '0';
        }
        bits += '|';
        for (bool on : {b.moveUp, b.moveDown, b.listRemove, b.listClear}) {
            bits += on ? '1' : '0';
        }
        bits += '|';
        for (bool on : {b.browse, b.collisionChoice, b.cpuChoice, b.filesAtOnceChoice}) {
            bits += on ? '1' : '0';
        }
        return bits;
    };
    for (const Case& c : cases) {
        // Only the previous pause flag is set, since the Stopping rows show it is the one earlier
        // state the resolver carries over.
        ButtonStates previous;
        previous.pause = c.wasPauseOn;
        EXPECT_EQ(text(ResolveButtonStates(c.state, previous, c.isRemoveOffered)), c.expected)
            << BatchStateName(c.state) << (c.isRemoveOffered ? ", remove offered" : "");
    }
    // The table holds five entries, one for each state the cases above cover.
    EXPECT_EQ(ButtonStateTable().size(), 5u);
}

// Seven columns whose widths add to 574; the files-at-once text shows the item index plus one, so
// index 0 reads "1个文件".
TEST(BatchRulesTest, ColumnsAndChoicesAsTheWindowShowsThem) {
    std::string titles;
    int width = 0;
    for (const ListColumnInfo& column : ListColumns()) {
        titles += std::string(column.title) + ",";
        width += column.width;
    }
    EXPECT_EQ(titles, "序号,视频源文件,源格式,目标格式,当前时间,转换进度,状态,");
    EXPECT_EQ(width, 40 + 120 + 60 + 60 + 80 + 150 + 64);
    EXPECT_EQ(FilesAtOnceText(0), "1个文件");
    EXPECT_EQ(FilesAtOnceText(kFilesAtOnceItemCount - 1), "10个文件");
}

// --- Adding files ---

TEST_F(ListTest, OneFileGetsATaskAnEntryAndARowReady) {
    // The upper-case extension shows that the source-format cell is the extension in capitals,
    // while the output name keeps the stem and takes the profile's .avi in the output folder.
    const fs::path source = CopyAs(ShortVideo(), temp_ / "in", "clip.MP4");
    const AddResult result = AddOne(source);

    ASSERT_EQ(result.AddedRowCount(), 1u);
    EXPECT_EQ(result.previewFile, source.string());
    EXPECT_TRUE(messages_.empty());
    ASSERT_EQ(list_.RowCount(), 1u);
    const std::vector<std::string> cells = {
        list_.CellText(0, ListColumn::Number),       list_.CellText(0, ListColumn::SourceFile),
        list_.CellText(0, ListColumn::SourceFormat), list_.CellText(0, ListColumn::TargetFormat),
        list_.CellText(0, ListColumn::CurrentTime),  list_.CellText(0, ListColumn::Progress),
        list_.CellText(0, ListColumn::Status)};
    EXPECT_EQ(cells,
              (std::vector<std::string>{"1", source.string(), "MP4", "AVI", "0", "", "准备"}));
    EXPECT_EQ(StoredSources(), std::vector<std::string>{source.string()});
    EXPECT_EQ(list_.Jobs().Slot(0).outputOptions.FileName, (temp_ / "out" / "clip.avi").string());
    EXPECT_EQ(engine_.TaskCount(), 1);
    // A message is framed by empty lines: blank, text, blank.
    EXPECT_EQ(list_.LogLines(), (std::vector<std::string>{"", "装入成功.", ""}));
    EXPECT_EQ(list_.SelectedRow(), 0u);
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
    EXPECT_TRUE(list_.Buttons().remove && list_.Buttons().clear && list_.Buttons().start);
    // One row added at index 0 gives one about-to notice and one done notice, in that order.
    EXPECT_EQ(recorder_.insertsAndRemovals,
              (std::vector<std::string>{"insert? 0+1", "insert 0+1"}));
}

// The rows of the add's failure table, for one file and for one of several files.
struct AddFailureCase {
    // One row of the failure table: the expected failure kind, how its log text starts, whether a
    // message box is shown and whether the file still ends up listed.
    const char* name;
    bool isSeveral;
    AddFailure failure;
    std::string_view logStart;
    bool hasMessage;
    bool isListed;
};

// Lets gtest print a case by its name in failure output instead of as raw bytes.
void PrintTo(const AddFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class AddFailureTest : public ListTest, public ::testing::WithParamInterface<AddFailureCase> {};

TEST_P(AddFailureTest, ReportsAndKeepsListAndEntriesInStep) {
    const AddFailureCase& c = GetParam();
    fs::path source;
    // The file has a media extension but text content, so recognition has to come from probing,
    // not from the name.
    if (c.failure == AddFailure::Unrecognised) {
        source = WriteText(temp_ / "in" / "notes.avi", "not a media file\n");
    } else {
        source = CopyAs(ShortVideo(), temp_ / "in", "clip.mp4");
        // The output folder's name is taken by a file: the output cannot be opened.
        WriteText(temp_ / "out", "in the way");
    }
    AddResult result;
    if (c.isSeveral) {
        // With the good file first in the vector and the walk going from the last, the failing
        // source is handled first and becomes result.files.front().
        const fs::path good = CopyAs(ShortAudio(), temp_ / "in", "good.m4a");
        // Walked from the last: the failing file first, then the good one.
        result = AddSeveral({good, source});
    } else {
        result = AddOne(source);
    }

    ASSERT_FALSE(result.files.empty());
    EXPECT_EQ(result.files.front().failure, c.failure);
    // The log's middle line is exactly the failure text, framed by the two blank lines checked
    // below.
    EXPECT_TRUE(result.files.front().failureText.starts_with(c.logStart))
        << result.files.front().failureText;
    ASSERT_GE(list_.LogLines().size(), 3u);
    EXPECT_EQ(list_.LogLines()[0], "");
    EXPECT_EQ(list_.LogLines()[1], result.files.front().failureText);
    EXPECT_EQ(list_.LogLines()[2], "");
    if (c.hasMessage) {
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "无法识别的音频或视频文件！" + source.string());
        EXPECT_EQ(messages_[0].caption, "提示");
        EXPECT_EQ(messages_[0].icon, MessageIcon::Information);
    } else {
        EXPECT_TRUE(messages_.empty());
    }
    // A listed file is one whose outcome carries a row index.
    const bool isFirstListed = result.files.front().row.has_value();
    EXPECT_EQ(isFirstListed, c.isListed);
    // Rows and "Full" entries stay in step, whatever failed.
    ASSERT_EQ(StoredSources().size(), list_.RowCount());
    for (std::size_t row = 0; row < list_.RowCount(); ++row) {
        EXPECT_EQ(StoredSources()[row], list_.Rows()[row].sourcePath);
    }
    if (c.isSeveral) {
        // The walk went on with the next file.
        ASSERT_EQ(result.files.size(), 2u);
        // The second outcome succeeds exactly when the first failure was an unrecognised file, so
        // one bad file does not end the walk.
        EXPECT_EQ(result.files[1].failure == AddFailure::None,
                  c.failure == AddFailure::Unrecognised);
    } else {
        // A single failed add leaves the list as it was: no row, no engine task and the empty-list
        // state.
        EXPECT_EQ(list_.RowCount(), 0u);
        EXPECT_EQ(engine_.TaskCount(), 0);
        EXPECT_EQ(list_.State(), BatchState::EmptyList);
    }
}

// The name generator makes each case's name the test's suffix, as PrintTo does for messages.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, AddFailureTest,
    ::testing::Values(AddFailureCase{"OneUnrecognised", false, AddFailure::Unrecognised,
                                     kLogProbeFailed, true, false},
                      AddFailureCase{"SeveralUnrecognised", true, AddFailure::Unrecognised,
                                     kLogProbeFailed, true, false}),
    [](const ::testing::TestParamInfo<AddFailureCase>& info) { return info.param.name; });

// The add only plans the output: a place the output cannot be written shows at the start.
TEST_F(ListTest, AnOutputPlaceBlockedAtTheAddListsTheFileAndFailsAtTheStart) {
    // A plain file takes the output folder's name; each iteration clears the list and copies the
    // source again, so the second pass starts from an empty list.
    const fs::path blocker = WriteText(temp_ / "out", "in the way");
    for (const bool isSeveral : {false, true}) {
        SCOPED_TRACE(isSeveral);
        list_.Clear();
        const fs::path source = CopyAs(ShortVideo(), temp_ / "in", "clip.mp4");
        const AddResult result = isSeveral ? AddSeveral({source}) : AddOne(source);
        ASSERT_EQ(result.AddedRowCount(), 1u);
        EXPECT_EQ(result.files.front().failure, AddFailure::None);
        // The add neither removed nor wrote into the blocking file.
        EXPECT_EQ(BytesOf(blocker), "in the way");
        // The start reports the folder failure and names the blocking path in its message.
        const StartOutcome outcome = list_.Start();
        EXPECT_EQ(outcome.result, StartResult::OutputFolderFailed);
        EXPECT_NE(outcome.message.find(blocker.string()), std::string::npos) << outcome.message;
    }
}

// The vector is a, gone, b, c; walked from the last, c and b are listed, the missing file ends the
// walk and a is never reached, so the result holds two outcomes.
TEST_F(ListTest, SeveralFilesWalkFromTheLastAndStopAtAMissingFile) {
    const fs::path a = CopyAs(ShortVideo(), temp_ / "in", "a.mp4");
    const fs::path b = CopyAs(ShortMatroska(), temp_ / "in", "b.mkv");
    const fs::path c = CopyAs(ShortAudio(), temp_ / "in", "c.m4a");
    // The output name of b is taken: the add gives it a "(New_1)" name.
    WriteText(temp_ / "out" / "b.avi", "taken");
    const AddResult result = AddSeveral({a, temp_ / "in" / "gone.mp4", b, c});

    ASSERT_EQ(result.files.size(), 2u);
    EXPECT_EQ(list_.RowCount(), 2u);
    EXPECT_EQ(list_.Rows()[0].sourcePath, c.string());
    EXPECT_EQ(list_.Rows()[1].sourcePath, b.string());
    EXPECT_EQ(list_.Rows()[0].sourceFormat, "M4A");
    EXPECT_EQ(list_.Rows()[1].sourceFormat, "MKV");
    // result.files[1] is b, the second file walked; its name b.avi is taken, so it gets
    // b(New_1).avi.
    EXPECT_EQ(result.files[1].outputName, (temp_ / "out" / "b(New_1).avi").string());
    EXPECT_EQ(StoredSources(), (std::vector<std::string>{c.string(), b.string()}));
    // The selection ends on the last row added.
    EXPECT_EQ(list_.SelectedRow(), 1u);
    EXPECT_FALSE(result.previewFile.has_value());
    // No clip on several files.
    EXPECT_EQ(list_.Jobs().Slot(0).outputOptions.RecordingTime, TOutputOptions{}.RecordingTime);
}

// AppendFile fills every slot directly, without engine tasks; one more is refused, and the add
// must then refuse before creating any engine task.
TEST_F(ListTest, AFullListRefusesBeforeAnyTaskIsMade) {
    TInputOptions input;
    InitInputOptions(input);
    TOutputOptions output;
    InitOutputOptions(output);
    for (std::size_t row = 0; row < JobTable::kSlotCount; ++row) {
        ASSERT_TRUE(list_.AppendFile(input, output, ListRow{}));
    }
    EXPECT_FALSE(list_.AppendFile(input, output, ListRow{}));
    const AddResult result = AddOne(CopyAs(ShortVideo(), temp_ / "in", "one.mp4"));
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].failure, AddFailure::ListFull);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, kJobTableFullMessage);
    EXPECT_EQ(engine_.TaskCount(), 0);
    EXPECT_EQ(list_.RowCount(), JobTable::kSlotCount);
}

// The engine probe reports the 1 s fixture within 0.1 s; a missing file gives no duration rather
// than zero.
TEST_F(ListTest, DurationReadOfTheOptionsDialog) {
    TInputOptions options = InputOptionsForFile(ShortVideo().string());
    const std::optional<std::int64_t> duration = ReadDurationWithEngine(options);
    ASSERT_TRUE(duration.has_value());
    EXPECT_NEAR(static_cast<double>(*duration), 1'000'000.0, 100'000.0);
    options.FileName = (temp_ / "missing.mp4").string();
    EXPECT_FALSE(ReadDurationWithEngine(options).has_value());
}

// --- The batch ---

TEST_F(ListTest, BatchConvertsEveryRowToFinishedTwoAtOnce) {
    // Walked from the last, the rows are c, b, a, so row 0 is c and its batch output is c.avi; two
    // files run at once at lower priority.
    AddSeveral({CopyAs(ShortVideo(), temp_ / "in", "a.mp4"),
                CopyAs(ShortMatroska(), temp_ / "in", "b.mkv"),
                CopyAs(ShortAudio(), temp_ / "in", "c.m4a")});
    ASSERT_EQ(list_.RowCount(), 3u);
    list_.Choices().filesAtOnce = 2;
    list_.Choices().priority = tpLower;
    // Cleared so that the first recorded button set is the one the start produced.
    recorder_.buttons.clear();

    const StartOutcome outcome = list_.Start();
    ASSERT_EQ(outcome.result, StartResult::Started) << outcome.message;
    EXPECT_EQ(list_.State(), BatchState::Converting);
    // The priority chosen in the list is handed to the engine at the start.
    EXPECT_EQ(engine_.ThreadPriority(), tpLower);
    EXPECT_EQ(list_.TaskMap().TaskCount(), 3u);
    EXPECT_EQ(list_.BatchOutputOf(0), (temp_ / "out" / "c.avi").string());
    // A start or a remove while converting is refused.
    EXPECT_EQ(list_.Start().result, StartResult::Refused);
    EXPECT_EQ(list_.Remove(), ListEditResult::Unchanged);
    RunUntilBatchEnds();

    // Every row reaches 100 %; the time cell is either "0" or a seconds value, since a short file
    // may finish before any progress event reaches the row.
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "完成", "完成"}));
    for (const ListRow& row : list_.Rows()) {
        EXPECT_EQ(row.progressPercent, 100);
        EXPECT_TRUE(row.currentTime == "0" || row.currentTime.ends_with("   (秒)"));
    }
    EXPECT_EQ(recorder_.ended->finishedCount, 3);
    EXPECT_FALSE(recorder_.ended->wasStopped);
    // With no after-batch choice made, the summary carries OpenOutputFolder.
    EXPECT_EQ(recorder_.ended->afterBatch, AfterBatchAction::OpenOutputFolder);
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
    // After the batch the engine holds no tasks and no longer works.
    EXPECT_EQ(engine_.TaskCount(), 0);
    EXPECT_FALSE(engine_.Working());
    ASSERT_GE(recorder_.buttons.size(), 2u);
    EXPECT_TRUE(recorder_.buttons.front().pause && recorder_.buttons.front().stop);
    EXPECT_TRUE(recorder_.buttons.back().start && !recorder_.buttons.back().stop);
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
        EXPECT_GT(fs::file_size(temp_ / "out" / name), 0u) << name;
    }

    // A second batch converts every row again; the outputs exist now and keep their names.
    recorder_.ended.reset();
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    // A new start resets every row to "准备" before any of them runs.
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"准备", "准备", "准备"}));
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "完成", "完成"}));
}

// x.m4a is walked first and becomes row 0 with x.avi; row 1, x.mp4, has the same stem, so its
// output at start becomes x(New_1).avi rather than sharing the file.
TEST_F(ListTest, SourcesSharingAStemKeepApartOutputs) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "x.mp4"), CopyAs(ShortAudio(), temp_ / "in", "x.m4a")});
    ASSERT_EQ(list_.RowCount(), 2u);
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    EXPECT_EQ(list_.BatchOutputOf(0), (temp_ / "out" / "x.avi").string());
    EXPECT_EQ(list_.BatchOutputOf(1), (temp_ / "out" / "x(New_1).avi").string());
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "完成"}));
    EXPECT_GT(fs::file_size(temp_ / "out" / "x.avi"), 0u);
    EXPECT_GT(fs::file_size(temp_ / "out" / "x(New_1).avi"), 0u);
}

// Rows are b.m4a then a.mp4; the selection is put on the row that will fail, to show the failed
// status is not hidden by a selected row.
TEST_F(ListTest, AFailedTaskShowsFailedEvenWhenSelectedAtTheEnd) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    ASSERT_EQ(list_.RowCount(), 2u);
    // Row 1 (a.mp4): in the output folder of this batch its output name is taken by a folder,
    // so its task gets no output and its start is refused with the engine's reason.
    list_.Choices().outputFolder = (temp_ / "out2").string();
    fs::create_directories(temp_ / "out2" / "a.avi");
    list_.SelectRow(1);
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    RunUntilBatchEnds();

    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "失败"}));
    ASSERT_EQ(recorder_.failedRows.size(), 1u);
    EXPECT_EQ(recorder_.failedRows[0].first, 1u);
    EXPECT_FALSE(recorder_.failedRows[0].second.empty());
    EXPECT_EQ(recorder_.ended->finishedCount, 1);
    EXPECT_EQ(recorder_.ended->failedCount, 1);
}

// Walked from the last, the rows are gone, spoiled, good; one source is removed and one spoiled
// after the add, so at start those two fail at once and only good gets a task.
TEST_F(ListTest, RowsWithoutTaskAtBatchStartFailAndTheOthersRun) {
    const fs::path gone = CopyAs(ShortVideo(), temp_ / "in", "gone.mp4");
    const fs::path spoiled = CopyAs(ShortVideo(), temp_ / "in", "spoiled.mp4");
    const fs::path good = CopyAs(ShortAudio(), temp_ / "in", "good.m4a");
    AddSeveral({good, spoiled, gone});
    ASSERT_EQ(list_.RowCount(), 3u);
    fs::remove(gone);
    WriteText(spoiled, "no longer a media file\n");
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"失败", "失败", "准备"}));
    ASSERT_EQ(recorder_.failedRows.size(), 2u);
    // The missing source is reported with kSourceMissingMessage and the spoiled one with the
    // add-task failure text.
    EXPECT_TRUE(recorder_.failedRows[0].second.starts_with(kSourceMissingMessage));
    EXPECT_TRUE(recorder_.failedRows[1].second.starts_with(kLogAddTaskFailed));
    // The only task the start made, task 0, belongs to row 2.
    EXPECT_EQ(list_.TaskMap().RowOfTask(0), 2u);
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"失败", "失败", "完成"}));

    // With no source left, nothing starts and the list stays as it is.
    fs::remove(good);
    recorder_.ended.reset();
    // With every source missing or unreadable, the start refuses with NothingToConvert and no
    // batch begins.
    EXPECT_EQ(list_.Start().result, StartResult::NothingToConvert);
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
    EXPECT_FALSE(engine_.Working());
}

// A folder cannot be made under a plain file, so the start is refused and the list stays listed.
TEST_F(ListTest, OutputFolderThatCannotBeMadeRefusesTheStart) {
    AddOne(CopyAs(ShortAudio(), temp_ / "in", "a.m4a"));
    WriteText(temp_ / "file", "x");
    list_.Choices().outputFolder = (temp_ / "file" / "sub").string();
    const StartOutcome outcome = list_.Start();
    EXPECT_EQ(outcome.result, StartResult::OutputFolderFailed);
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
}

// Walked from the last, row 0 is b.m4a and row 1 a.mp4.
TEST_F(ListTest, PauseResumeAndProgressRows) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    // The workers wait for this thread to take their progress; until it pumps, only the events
    // given here reach the rows.
    TProgressInfo info;
    info.TaskIndex = 0;
    // 2'500'000 of 3'000'000 µs is 83.3 %, truncated to 83, and 2.5 s shows as 2.
    info.CurrentDuration = 2'500'000;
    info.TotalDuration = 3'000'000;
    list_.Progress(info);
    EXPECT_EQ(list_.Rows()[0].status, "转换中...");
    EXPECT_EQ(list_.Rows()[0].progressPercent, 83);
    EXPECT_EQ(list_.Rows()[0].currentTime, "2   (秒)");
    // A source without a known duration: seconds count, the bar stays.
    info.CurrentDuration = 4'000'000;
    info.TotalDuration = -1;
    list_.Progress(info);
    EXPECT_EQ(list_.Rows()[0].progressPercent, 83);
    EXPECT_EQ(list_.Rows()[0].currentTime, "4   (秒)");

    // Pausing marks only a converting row "暂停"; the row still waiting keeps "准备", and start
    // becomes the resume button while pause turns off.
    list_.Pause();
    EXPECT_EQ(list_.State(), BatchState::Paused);
    EXPECT_TRUE(list_.IsPaused());
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"暂停", "准备"}));
    EXPECT_TRUE(list_.Buttons().start && !list_.Buttons().pause && list_.Buttons().stop);
    // A report already on its way when the batch paused moves the time, not the status.
    info.CurrentDuration = 5'000'000;
    list_.Progress(info);
    EXPECT_EQ(list_.Rows()[0].status, "暂停");
    EXPECT_EQ(list_.Rows()[0].currentTime, "5   (秒)");

    // A start while paused resumes the batch instead of starting a new one.
    EXPECT_EQ(list_.Start().result, StartResult::Resumed);
    EXPECT_EQ(list_.State(), BatchState::Converting);
    // Rows keep "暂停" until their next progress event.
    EXPECT_EQ(list_.Rows()[0].status, "暂停");
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "完成"}));
}

TEST_F(ListTest, StopAsksAndOnlyOkStops) {
    AddSeveral({CopyAs(ShortVideo(), temp_ / "in", "a.mp4"),
                CopyAs(ShortVideo(), temp_ / "in", "b.mp4"),
                CopyAs(ShortAudio(), temp_ / "in", "c.m4a")});
    // PowerOff is chosen here to check that a stopped batch still reports the after-batch action.
    list_.Choices().afterBatch = AfterBatchAction::PowerOff;
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    TProgressInfo info;
    info.TaskIndex = 0;
    // A progress event for task 0 makes its row converting, so the stop has a running row to stop.
    list_.Progress(info);

    int questions = 0;
    // Stop asks through the callback; a false answer leaves the batch converting with no stop
    // requested.
    EXPECT_FALSE(list_.Stop([&] {
        ++questions;
        return false;
    }));
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(list_.State(), BatchState::Converting);
    EXPECT_FALSE(list_.IsStopRequested());

    // A true answer requests the stop and moves to Stopping, where stop, start and add are all
    // withdrawn.
    EXPECT_TRUE(list_.Stop([&] {
        ++questions;
        return true;
    }));
    EXPECT_TRUE(list_.IsStopRequested());
    EXPECT_EQ(list_.State(), BatchState::Stopping);
    EXPECT_FALSE(list_.Buttons().stop || list_.Buttons().start || list_.Buttons().add);
    RunUntilBatchEnds();

    // Only the first task ran (one at a time); the others never started.
    const std::vector<std::string> statuses = Statuses();
    EXPECT_TRUE(statuses[0] == "停止" || statuses[0] == "完成") << statuses[0];
    EXPECT_EQ(statuses[1], "准备");
    EXPECT_EQ(statuses[2], "准备");
    EXPECT_TRUE(recorder_.ended->wasStopped);
    // The after-batch action runs after a stop too.
    EXPECT_EQ(recorder_.ended->afterBatch, AfterBatchAction::PowerOff);
    // At least the two rows that never started count as stopped; the first counts as stopped or
    // finished depending on timing.
    EXPECT_GE(recorder_.ended->stoppedCount, 2);
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
    EXPECT_TRUE(list_.Buttons().start && list_.Buttons().add && !list_.Buttons().stop);
}

// A main thread whose every wait also handles the window's queued calls, as an event loop does:
// the end of the batch may then arrive while the stop still waits inside the engine.
class EventLoopDispatcher final : public MainThreadDispatcher {
public:
    explicit EventLoopDispatcher(PostedCallQueue& windowQueue) : windowQueue_(windowQueue) {}

    bool IsMainThread() const override { return calls_.IsMainThread(); }
    void RunBlocking(const std::function<void()>& call) override { calls_.RunBlocking(call); }
    void ProcessPending() override {
        calls_.ProcessPending();
        windowQueue_.RunPosted();
    }
    void WaitAndProcess(std::chrono::milliseconds timeout) override {
        calls_.WaitAndProcess(timeout);
        windowQueue_.RunPosted();
    }

private:
    QueueDispatcher calls_;
    PostedCallQueue& windowQueue_;
};

TEST_F(ListTest, StopUnderAnEventLoopEndsTheBatchCleanly) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    // The dispatcher is process-wide, so it is installed here and put back by the Restore
    // destructor even when an ASSERT leaves the test early.
    InstallMainThreadDispatcher(std::make_shared<EventLoopDispatcher>(posted_));
    // Whatever happens, the later tests get a plain queue again.
    struct Restore {
        ~Restore() { InstallMainThreadDispatcher(std::make_shared<QueueDispatcher>()); }
    } restore;
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    // A null question stops without asking and returns true.
    EXPECT_TRUE(list_.Stop(nullptr));
    // The end usually comes in while the stop still waits; it may also follow.
    RunUntilBatchEnds();
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
    EXPECT_FALSE(engine_.Working());
    EXPECT_EQ(engine_.TaskCount(), 0);
    // Row 1 was waiting when the stop came, so it never ran and stays "准备".
    EXPECT_EQ(list_.Rows()[1].status, "准备");
}

// --- List edits ---

// Rows named by their source, added without the engine.
class ListEditTest : public ListTest {
protected:
    // Rows whose source is just the given name and whose output is that name plus ".avi", appended
    // straight to the list without probing or engine tasks.
    void List(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            TInputOptions input = InputOptionsForFile(name);
            TOutputOptions output;
            InitOutputOptions(output);
            output.FileName = name + ".avi";
            ASSERT_TRUE(list_.AppendFile(input, output, MakeListRow(name, output.FileName)));
        }
    }

    std::vector<std::string> Sources() const {
        std::vector<std::string> sources;
        for (const ListRow& row : list_.Rows()) {
            sources.push_back(row.sourcePath);
        }
        return sources;
    }
};

// The selection follows the moved row: selecting c at 2 and moving up twice puts c at 0; a move at
// either end is Unchanged; a remove clears the selection, so a second remove reports
// NothingSelected.
TEST_F(ListEditTest, EditsMoveRowsAndEntriesTogether) {
    struct Step {
        const char* action; // "select N", "up", "down", "remove"
        ListEditResult result;
        std::vector<std::string> rows;
        std::optional<std::size_t> selected;
    };
    const Step steps[] = {
        {"select 2", ListEditResult::Done, {"a", "b", "c", "d"}, 2},
        {"up", ListEditResult::Done, {"a", "c", "b", "d"}, 1},
        {"up", ListEditResult::Done, {"c", "a", "b", "d"}, 0},
        // "上移" on the first row changes nothing.
        {"up", ListEditResult::Unchanged, {"c", "a", "b", "d"}, 0},
        {"select 3", ListEditResult::Done, {"c", "a", "b", "d"}, 3},
        {"down", ListEditResult::Unchanged, {"c", "a", "b", "d"}, 3},
        {"select 1", ListEditResult::Done, {"c", "a", "b", "d"}, 1},
        {"down", ListEditResult::Done, {"c", "b", "a", "d"}, 2},
        {"remove", ListEditResult::Done, {"c", "b", "d"}, std::nullopt},
        {"remove", ListEditResult::NothingSelected, {"c", "b", "d"}, std::nullopt},
        {"select 0", ListEditResult::Done, {"c", "b", "d"}, 0},
        {"remove", ListEditResult::Done, {"b", "d"}, std::nullopt},
    };
    List({"a", "b", "c", "d"});
    for (const Step& step : steps) {
        // Checked after every step: the rows, the full slots and the selection move together and
        // the list is never left busy.
        const std::string action = step.action;
        ListEditResult result = ListEditResult::Done;
        if (action.starts_with("select ")) {
            list_.SelectRow(std::stoul(action.substr(7)));
        } else if (action == "up") {
            result = list_.MoveUp();
        } else if (action == "down") {
            result = list_.MoveDown();
        } else {
            result = list_.Remove();
        }
        SCOPED_TRACE(action);
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(Sources(), step.rows);
        EXPECT_EQ(StoredSources(), step.rows);
        EXPECT_EQ(list_.SelectedRow(), step.selected);
        EXPECT_FALSE(list_.IsListBusy());
    }
    // The removed entries wait behind all others; new rows take the entries after the listed.
    EXPECT_EQ(list_.Jobs().Slot(JobTable::kSlotCount - 1).slotState, kSlotDeleted);
    EXPECT_EQ(list_.Jobs().Slot(JobTable::kSlotCount - 2).slotState, kSlotDeleted);
    EXPECT_EQ(list_.Jobs().Slot(2).slotState, kSlotFree);
    List({"e"});
    EXPECT_EQ(StoredSources(), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(list_.Jobs().Slot(2).outputOptions.FileName, "e.avi");
}

// Two rows with none selected still offer remove; after a remove it is withdrawn until a row is
// selected again.
TEST_F(ListEditTest, RemoveOffersAndWithdrawsTheButtons) {
    List({"a", "b"});
    EXPECT_TRUE(list_.Buttons().remove && list_.Buttons().listRemove);
    list_.SelectRow(0);
    ASSERT_EQ(list_.Remove(), ListEditResult::Done);
    // Rows remain: clear, start and the moves stay; remove waits for a selection.
    EXPECT_FALSE(list_.Buttons().remove || list_.Buttons().listRemove);
    EXPECT_TRUE(list_.Buttons().clear && list_.Buttons().start && list_.Buttons().moveUp);
    // Rows are renumbered after a remove: the remaining row shows "1".
    EXPECT_EQ(list_.CellText(0, ListColumn::Number), "1");
    list_.SelectRow(0);
    EXPECT_TRUE(list_.Buttons().remove);
    ASSERT_EQ(list_.Remove(), ListEditResult::Done);
    // The only row removed: the empty list's buttons.
    EXPECT_EQ(list_.State(), BatchState::EmptyList);
    // Removing the last row gives exactly the empty-list buttons.
    EXPECT_EQ(list_.Buttons(), ResolveButtonStates(BatchState::EmptyList, {}, false));
    EXPECT_FALSE(list_.Buttons().moveUp || list_.Buttons().clear || list_.Buttons().start);
    // Selections out of the list count as none.
    list_.SelectRow(5);
    EXPECT_FALSE(list_.SelectedRow().has_value());
}

// Clear frees every slot but leaves their stored options, empties the video codec and keeps the
// profile index; the rows go in one removal notice of all three.
TEST_F(ListEditTest, ClearFreesRowsEntriesAndSettings) {
    List({"a", "b", "c"});
    settings_.videoCodec = "mpeg4";
    settings_.profileIndex = 12;
    list_.Clear();
    EXPECT_EQ(list_.RowCount(), 0u);
    EXPECT_TRUE(StoredSources().empty());
    EXPECT_EQ(list_.Jobs().Slot(0).slotState, kSlotFree);
    // The stored option sets stay; only the states are freed.
    EXPECT_EQ(list_.Jobs().Slot(0).inputOptions.FileName, "a");
    EXPECT_EQ(settings_.videoCodec, "");
    EXPECT_EQ(settings_.profileIndex, 12);
    EXPECT_EQ(list_.State(), BatchState::EmptyList);
    EXPECT_FALSE(list_.Buttons().clear || list_.Buttons().remove || list_.Buttons().start);
    EXPECT_EQ(recorder_.insertsAndRemovals.back(), "remove 0+3");
    // An empty list refuses to start.
    EXPECT_EQ(list_.Start().result, StartResult::Refused);
}

// Walked from the last, row 0 is b.m4a and row 1 a.m4a; removing row 0 drops b's task, so the one
// left, now task 0, reads a.m4a.
TEST_F(ListTest, RemovingAnAddedRowFreesItsTask) {
    AddSeveral(
        {CopyAs(ShortAudio(), temp_ / "in", "a.m4a"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    ASSERT_EQ(engine_.TaskCount(), 2);
    list_.SelectRow(0);
    ASSERT_EQ(list_.Remove(), ListEditResult::Done);
    EXPECT_EQ(engine_.TaskCount(), 1);
    EXPECT_EQ(engine_.Task(0).input_file(0).fileName, (temp_ / "in" / "a.m4a").string());
}

// The add planned clip.avi in temp_/out; the folder chosen afterwards holds a user's clip.avi, and
// with the default GenerateNewName the batch writes clip(New_1).avi beside it.
TEST_F(ListTest, FolderChangedAfterTheAddNeverReplacesAFileUnderNewNames) {
    AddOne(CopyAs(ShortAudio(), temp_ / "in", "clip.m4a"));
    ASSERT_EQ(list_.RowCount(), 1u);
    // The folder typed after the add holds a file of the output's name.
    const fs::path other = temp_ / "other";
    const fs::path existing = UsersFile(other / "clip.avi");
    list_.Choices().outputFolder = other.string();
    ASSERT_EQ(list_.Choices().collision, CollisionChoice::GenerateNewName);
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    RunUntilBatchEnds();

    EXPECT_EQ(Statuses(), std::vector<std::string>{"完成"});
    EXPECT_EQ(BytesOf(existing), "the user's own bytes\n");
    const fs::path made = other / "clip(New_1).avi";
    EXPECT_GT(fs::file_size(made), 0u);
    EXPECT_EQ(list_.BatchOutputOf(0), made.string());
    // The created file's identity, for whoever removes exactly that file later.
    const std::vector<ClaimedOutput> created = list_.CreatedOutputsOf(0);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].path, made.string());
    EXPECT_EQ(created[0].identity, IdentityOfFile(made.string()));
}

// Row order is b.avi, b.m4a, a.m4a; row 0's own name b.avi would overwrite a listed source, so it
// gets b(New_1).avi, row 1 then gets b(New_2).avi, and only row 2 overwrites the user's a.avi as
// chosen.
TEST_F(ListTest, OverwriteReplacesOnlyWhenTheTaskStartsAndNeverAListedSource) {
    list_.Choices().collision = CollisionChoice::Overwrite;
    list_.Choices().outputFolder = (temp_ / "in").string();
    // Row 1's source has the very name row 2's output gets.
    const fs::path listedSource = CopyAs(ShortAudio(), temp_ / "in", "b.avi");
    const std::string listedBytes = BytesOf(listedSource);
    const fs::path existing = UsersFile(temp_ / "in" / "a.avi");
    AddSeveral({CopyAs(ShortAudio(), temp_ / "in", "a.m4a"),
                CopyAs(ShortAudio(), temp_ / "in", "b.m4a"), listedSource});
    ASSERT_EQ(list_.RowCount(), 3u);

    // The add, a remove and a clear change nothing on disk.
    EXPECT_EQ(BytesOf(existing), "the user's own bytes\n");
    // Removing row 0 and clearing must leave the files on disk untouched, whichever collision
    // choice is set.
    list_.SelectRow(0);
    ASSERT_EQ(list_.Remove(), ListEditResult::Done);
    EXPECT_EQ(BytesOf(existing), "the user's own bytes\n");
    list_.Clear();
    EXPECT_EQ(BytesOf(existing), "the user's own bytes\n");
    EXPECT_EQ(BytesOf(listedSource), listedBytes);

    AddSeveral({CopyAs(ShortAudio(), temp_ / "in", "a.m4a"),
                CopyAs(ShortAudio(), temp_ / "in", "b.m4a"), listedSource});
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "完成", "完成"}))
        << (recorder_.failedRows.empty() ? "" : recorder_.failedRows[0].second);
    // Chosen to be overwritten: replaced at its task's start.
    EXPECT_NE(BytesOf(existing), "the user's own bytes\n");
    // A listed source is never an output; two tasks never share one file either.
    EXPECT_EQ(BytesOf(listedSource), listedBytes);
    std::vector<std::string> outputs;
    for (std::size_t row = 0; row < list_.RowCount(); ++row) {
        outputs.push_back(list_.BatchOutputOf(row));
    }
    // Rows in the walk's order: b.avi, b.m4a, a.m4a.
    EXPECT_EQ(outputs, (std::vector<std::string>{(temp_ / "in" / "b(New_1).avi").string(),
                                                 (temp_ / "in" / "b(New_2).avi").string(),
                                                 (temp_ / "in" / "a.avi").string()}));
}

// Rows are b.m4a then a.m4a; for both collision choices the output folder is rebuilt with a
// symbolic link at a.avi pointing to a user's file and a FIFO at b.avi.
TEST_F(ListTest, AnEntryPutInTheOutputsPlaceAfterTheAddIsRefusedByName) {
    const fs::path target = UsersFile(temp_ / "elsewhere" / "target.txt");
    const fs::path fifo = temp_ / "out" / "b.avi";
    AddSeveral(
        {CopyAs(ShortAudio(), temp_ / "in", "a.m4a"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    ASSERT_EQ(list_.RowCount(), 2u);
    for (const CollisionChoice choice :
         {CollisionChoice::GenerateNewName, CollisionChoice::Overwrite}) {
        SCOPED_TRACE(static_cast<int>(choice));
        list_.Choices().collision = choice;
        fs::remove_all(temp_ / "out");
        fs::create_directories(temp_ / "out");
        fs::create_symlink(target, temp_ / "out" / "a.avi");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        recorder_.ended.reset();
        recorder_.failedRows.clear();
        ASSERT_EQ(list_.Start().result, StartResult::Started);
        RunUntilBatchEnds();

        // Both rows fail: row 0's message names the FIFO's path and row 1's says it is a symbolic
        // link; the link's target, the link and the FIFO all stay as they were.
        EXPECT_EQ(Statuses(), (std::vector<std::string>{"失败", "失败"}));
        ASSERT_EQ(recorder_.failedRows.size(), 2u);
        EXPECT_NE(recorder_.failedRows[0].second.find((temp_ / "out" / "b.avi").string()),
                  std::string::npos)
            << recorder_.failedRows[0].second;
        EXPECT_NE(recorder_.failedRows[1].second.find("a symbolic link"), std::string::npos)
            << recorder_.failedRows[1].second;
        EXPECT_EQ(BytesOf(target), "the user's own bytes\n");
        EXPECT_TRUE(fs::is_symlink(temp_ / "out" / "a.avi"));
        EXPECT_TRUE(fs::is_fifo(fifo));
        // A failed row created nothing, so it has no created outputs to remove.
        EXPECT_TRUE(list_.CreatedOutputsOf(0).empty());
    }
}

TEST_F(ListTest, HostileInputsAreRefusedByNameAtTheAddAndRealMediaConverts) {
    const fs::path inputs = temp_ / "inputs";
    fs::create_directories(inputs);
    // The witness is passed to the input table and checked at the end to show no input made the
    // conversion reach out over the network.
    testing::LoopbackWitness witness;
    const std::vector<testing::HostileInput> table =
        testing::MakeHostileInputs(inputs, ShortAudio(), witness, false);
    std::vector<std::string> listed;
    for (const testing::HostileInput& input : table) {
        SCOPED_TRACE(input.label);
        messages_.clear();
        const AddResult result = AddOne(input.name);
        ASSERT_EQ(result.files.size(), 1u);
        const FileAddOutcome& outcome = result.files.front();
        // Real media is listed and kept for the batch; every other input is refused with its name
        // and its reason in the failure text and one message box.
        if (input.isMedia) {
            EXPECT_EQ(outcome.failure, AddFailure::None) << outcome.failureText;
            listed.push_back(input.name);
            continue;
        }
        EXPECT_EQ(outcome.failure, AddFailure::Unrecognised);
        EXPECT_FALSE(outcome.row.has_value());
        EXPECT_NE(outcome.failureText.find(input.name), std::string::npos) << outcome.failureText;
        EXPECT_NE(outcome.failureText.find(input.reason), std::string::npos) << outcome.failureText;
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0].text, "无法识别的音频或视频文件！" + input.name);
    }
    ASSERT_EQ(list_.RowCount(), listed.size());
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), std::vector<std::string>(listed.size(), "完成"));
    // The outputs are the only files written, and nothing reached out.
    std::size_t outputCount = 0;
    // Every entry in the output folder must be a non-empty output, and their number equals the
    // listed inputs, so nothing else was written there.
    for (const fs::directory_entry& entry : fs::directory_iterator(temp_ / "out")) {
        EXPECT_GT(entry.file_size(), 0u) << entry.path();
        ++outputCount;
    }
    EXPECT_EQ(outputCount, listed.size());
    EXPECT_FALSE(witness.WasContacted());
}

TEST_F(ListTest, LogFramesMessagesAndKeepsRouterLines) {
    // A message is framed by blank lines, while a router line is appended as it is; llError gives
    // level 3.
    list_.AppendLog("装入成功.");
    list_.AppendLogRouterLine(12, llError, "bad");
    EXPECT_EQ(list_.LogLines(), (std::vector<std::string>{"", "装入成功.", "", "#12.3: bad"}));
    EXPECT_EQ(recorder_.log, list_.LogLines());
    list_.ClearLog();
    EXPECT_TRUE(list_.LogLines().empty());
    EXPECT_TRUE(recorder_.log.empty());
}

// --- Stop after the current files ---

TEST_F(ListTest, StopAfterCurrentLetsRunningFilesFinishAndStartsNoOther) {
    // With one file at a time only the first finishes; with two, both running files finish; the
    // rest stay "准备" and count as stopped.
    struct Case {
        int filesAtOnce;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {1, {"完成", "准备", "准备"}},
        {2, {"完成", "完成", "准备"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filesAtOnce);
        list_.Clear();
        recorder_.ended.reset();
        fs::remove_all(temp_ / "out");
        AddSeveral({CopyAs(ShortVideo(), temp_ / "in", "a.mp4"),
                    CopyAs(ShortVideo(), temp_ / "in", "b.mp4"),
                    CopyAs(ShortAudio(), temp_ / "in", "c.m4a")});
        list_.Choices().filesAtOnce = c.filesAtOnce;
        // Before a start there is nothing current to stop after, so the request is refused.
        EXPECT_FALSE(list_.CanStopAfterCurrent());
        EXPECT_FALSE(list_.StopAfterCurrent());
        ASSERT_EQ(list_.Start().result, StartResult::Started);
        // Before this thread pumps: the running tasks wait here for their first progress report.
        EXPECT_TRUE(list_.StopAfterCurrent());
        EXPECT_FALSE(list_.CanStopAfterCurrent());
        EXPECT_FALSE(list_.StopAfterCurrent());
        // The batch goes on converting: pause and stop stay offered.
        EXPECT_EQ(list_.State(), BatchState::Converting);
        EXPECT_TRUE(list_.Buttons().pause && list_.Buttons().stop);
        RunUntilBatchEnds();

        EXPECT_EQ(Statuses(), c.statuses);
        EXPECT_FALSE(recorder_.ended->wasStopped);
        EXPECT_TRUE(recorder_.ended->wasStoppedAfterCurrent);
        EXPECT_EQ(recorder_.ended->finishedCount, c.filesAtOnce);
        EXPECT_EQ(recorder_.ended->stoppedCount, 3 - c.filesAtOnce);
        EXPECT_EQ(list_.State(), BatchState::RowsListed);
        EXPECT_FALSE(engine_.Working());
        EXPECT_FALSE(list_.IsStoppingAfterCurrent());

        // The next batch converts every row again.
        recorder_.ended.reset();
        ASSERT_EQ(list_.Start().result, StartResult::Started);
        RunUntilBatchEnds();
        EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "完成", "完成"}));
        EXPECT_FALSE(recorder_.ended->wasStoppedAfterCurrent);
    }
}

// Rows are b.m4a then a.mp4; the request made while paused is kept through the resume, and only
// row 0 finishes.
TEST_F(ListTest, StopAfterCurrentWhilePausedAndAStopAfterIt) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    list_.Pause();
    EXPECT_TRUE(list_.StopAfterCurrent());
    // The paused file finishes once resumed.
    EXPECT_EQ(list_.Start().result, StartResult::Resumed);
    RunUntilBatchEnds();
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"完成", "准备"}));

    // "停止" still ends a batch that waits for its current files.
    recorder_.ended.reset();
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    // A full stop after a stop-after-current request wins: the summary says stopped, not stopped
    // after current.
    EXPECT_TRUE(list_.StopAfterCurrent());
    EXPECT_TRUE(list_.Stop(nullptr));
    RunUntilBatchEnds();
    EXPECT_TRUE(recorder_.ended->wasStopped);
    EXPECT_FALSE(recorder_.ended->wasStoppedAfterCurrent);
    EXPECT_EQ(list_.Rows()[1].status, "准备");
}

// --- The desktop's signals, through fakes ---

struct DesktopCalls : SleepInhibitor, BatchNotifier, TaskbarProgress {
    bool isInhibitorAvailable = true;
    bool isHeld = false;
    // "inhibit", "release", "notify", "clear", "show" (repeated shows recorded once).
    std::vector<std::string> calls;
    std::vector<BatchEndNotice> notices;
    std::vector<std::pair<double, int>> shown;
    BatchController* list = nullptr;
    std::vector<BatchState> inhibitStates;

    bool Inhibit(std::string_view reason) override {
        EXPECT_EQ(reason, kSleepInhibitReason);
        calls.push_back("inhibit");
        inhibitStates.push_back(list->State());
        // The hold is taken only when the inhibitor is available, and the same flag is returned as
        // the result.
        isHeld = isInhibitorAvailable;
        return isInhibitorAvailable;
    }
    void Release() override {
        // A release without a held inhibit fails the test.
        EXPECT_TRUE(isHeld) << "released without holding";
        isHeld = false;
        calls.push_back("release");
    }
    void Notify(const BatchEndNotice& notice) override {
        calls.push_back("notify");
        notices.push_back(notice);
    }
    void Show(double fraction, int rowsLeft) override {
        // Consecutive shows are recorded once in calls, while every fraction and row count is kept
        // in shown.
        if (calls.empty() || calls.back() != "show") {
            calls.push_back("show");
        }
        shown.emplace_back(fraction, rowsLeft);
    }
    void Clear() override { calls.push_back("clear"); }
};

class DesktopSignalsTest : public ListTest {
protected:
    // The fake serves as inhibitor, notifier and taskbar at once; log lines from the signals go to
    // log_. desktop_.list is set after construction, which Inhibit depends on.
    DesktopSignalsTest()
        : signals_(list_, desktop_, desktop_, desktop_,
                   [this](const std::string& line) { log_.push_back(line); }) {
        desktop_.list = &list_;
    }

    DesktopCalls desktop_;
    std::vector<std::string> log_;
    BatchDesktopSignals signals_;
};

TEST_F(DesktopSignalsTest, ABatchHoldsOffSleepWhileItRunsAndNotifiesAtItsEnd) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    EXPECT_TRUE(desktop_.calls.empty());
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    EXPECT_TRUE(signals_.IsInhibiting());
    list_.Pause();
    EXPECT_FALSE(desktop_.isHeld);
    EXPECT_EQ(list_.Start().result, StartResult::Resumed);
    EXPECT_TRUE(desktop_.isHeld);
    RunUntilBatchEnds();

    // A pause releases the hold and a resume takes it again; at the end the hold is released, the
    // taskbar cleared, then the notice sent.
    EXPECT_EQ(desktop_.calls, (std::vector<std::string>{"inhibit", "show", "release", "inhibit",
                                                        "show", "release", "clear", "notify"}));
    EXPECT_EQ(desktop_.inhibitStates,
              (std::vector<BatchState>{BatchState::Converting, BatchState::Converting}));
    EXPECT_FALSE(desktop_.isHeld);
    // The taskbar: from nothing done and two rows left to everything done, never back.
    ASSERT_GE(desktop_.shown.size(), 3u);
    // The taskbar goes from 0.0 done with two rows left to 1.0 with none, and the rows-left count
    // never rises in between.
    EXPECT_EQ(desktop_.shown.front(), (std::pair<double, int>{0.0, 2}));
    EXPECT_EQ(desktop_.shown.back(), (std::pair<double, int>{1.0, 0}));
    for (std::size_t i = 1; i < desktop_.shown.size(); ++i) {
        EXPECT_LE(desktop_.shown[i].second, desktop_.shown[i - 1].second);
    }
    ASSERT_EQ(desktop_.notices.size(), 1u);
    EXPECT_EQ(desktop_.notices[0].finishedCount, 2);
    EXPECT_EQ(desktop_.notices[0].failedCount, 0);
    EXPECT_EQ(desktop_.notices[0].title, kNotificationFinishedTitle);
    // With no failures the title is the finished one and the body gives only the finished count.
    EXPECT_EQ(desktop_.notices[0].body, "成功转换 2 个文件。");
    EXPECT_EQ(desktop_.notices[0].outputFolder, (temp_ / "out").string());
    EXPECT_TRUE(log_.empty());
}

TEST_F(DesktopSignalsTest, AStoppedBatchReleasesAtTheStopAndIsNotNotified) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    // The stop releases the hold at once; a stopped batch clears the taskbar but sends no notice.
    EXPECT_TRUE(list_.Stop(nullptr));
    // Released as the stop begins, before the engine has reported the end.
    EXPECT_FALSE(desktop_.isHeld);
    RunUntilBatchEnds();
    EXPECT_EQ(desktop_.calls, (std::vector<std::string>{"inhibit", "show", "release", "clear"}));
    EXPECT_TRUE(desktop_.notices.empty());
}

TEST_F(DesktopSignalsTest, FailuresAndStopAfterCurrentAreNotified) {
    AddSeveral({CopyAs(ShortAudio(), temp_ / "in", "a.m4a"),
                CopyAs(ShortAudio(), temp_ / "in", "b.m4a"),
                CopyAs(ShortAudio(), temp_ / "in", "c.m4a")});
    // A listed file that is damaged by the time the batch runs.
    WriteText(temp_ / "in" / "a.m4a", "not a film");
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    RunUntilBatchEnds();
    ASSERT_EQ(desktop_.notices.size(), 1u);
    EXPECT_EQ(desktop_.notices[0].finishedCount, 2);
    EXPECT_EQ(desktop_.notices[0].failedCount, 1);
    EXPECT_EQ(desktop_.notices[0].title, kNotificationWithFailuresTitle);
    EXPECT_EQ(desktop_.notices[0].body, "成功转换 2 个文件，1 个失败。");

    const std::vector<std::string> statuses = Statuses();
    // Selects the first failed row; if none had failed, the index would be the row count, which
    // selects nothing and makes the remove fail below.
    list_.SelectRow(static_cast<std::size_t>(std::find(statuses.begin(), statuses.end(), "失败") -
                                             statuses.begin()));
    ASSERT_EQ(list_.Remove(), ListEditResult::Done);
    recorder_.ended.reset();
    list_.Choices().filesAtOnce = 1;
    // One file at a time with stop-after-current: one finishes, and the batch ending that way is
    // still notified.
    ASSERT_EQ(list_.Start().result, StartResult::Started);
    EXPECT_TRUE(list_.StopAfterCurrent());
    RunUntilBatchEnds();
    ASSERT_EQ(desktop_.notices.size(), 2u);
    EXPECT_EQ(desktop_.notices[1].finishedCount, 1);
    EXPECT_EQ(desktop_.notices[1].body, "成功转换 1 个文件。");
    EXPECT_EQ(desktop_.calls.back(), "notify");
}

TEST_F(DesktopSignalsTest, WithoutAnInhibitorTheBatchRunsAndSaysSoOnce) {
    // Without an inhibitor the batch runs anyway, no release is ever called, and over two batches
    // only one log line is written.
    desktop_.isInhibitorAvailable = false;
    AddSeveral({CopyAs(ShortAudio(), temp_ / "in", "a.m4a")});
    for (int batch = 0; batch < 2; ++batch) {
        recorder_.ended.reset();
        ASSERT_EQ(list_.Start().result, StartResult::Started);
        RunUntilBatchEnds();
        EXPECT_EQ(list_.Rows()[0].status, "完成");
    }
    EXPECT_EQ(std::count(desktop_.calls.begin(), desktop_.calls.end(), "release"), 0);
    EXPECT_EQ(desktop_.notices.size(), 2u);
    EXPECT_EQ(log_.size(), 1u);
}

// --- A list restored after a restart ---

TEST_F(ListTest, RestoredRowsConvertLikeAddedOnes) {
    AddSeveral(
        {CopyAs(ShortVideo(), temp_ / "in", "a.mp4"), CopyAs(ShortAudio(), temp_ / "in", "b.m4a")});
    // The snapshot of two added rows is restored into a second controller with its own engine,
    // settings and posted queue.
    const ListState saved = list_.SnapshotState();
    ASSERT_EQ(saved.rows.size(), 2u);

    TConvertEngine engine;
    ConversionSettings settings;
    BatchController restored(engine, settings);
    Recorder recorder;
    restored.SetListener(&recorder);
    PostedCallQueue posted;
    restored.AttachEngineEvents(posted.Poster());
    restored.Choices().outputFolder = (temp_ / "again").string();
    EXPECT_EQ(restored.RestoreRows(saved), 2u);
    // Restoring makes no engine tasks; they are made when the batch starts.
    EXPECT_EQ(engine.TaskCount(), 0);
    EXPECT_EQ(restored.State(), BatchState::RowsListed);
    ASSERT_EQ(restored.Start().result, StartResult::Started);
    // The identity of a running task's output is kept while it runs.
    bool isIdentityKept = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The same pumping as RunUntilBatchEnds, but on the restored controller's queue and recorder,
    // sampling the snapshot each round for a row with a partial output.
    while (!recorder.ended && std::chrono::steady_clock::now() < deadline) {
        WaitForPendingMessages(std::chrono::milliseconds(20));
        posted.RunPosted();
        for (const SavedRow& row : restored.SnapshotState().rows) {
            isIdentityKept = isIdentityKept || row.partialOutput.has_value();
        }
    }
    ASSERT_TRUE(recorder.ended.has_value());
    EXPECT_EQ(restored.Rows()[0].status, "完成");
    EXPECT_EQ(restored.Rows()[1].status, "完成");
    // The first row's output is its source stem plus .avi in the folder chosen after the restore.
    const fs::path firstOutput =
        temp_ / "again" / (fs::path(restored.Rows()[0].sourcePath).stem().string() + ".avi");
    EXPECT_GT(fs::file_size(firstOutput), 0u);
    EXPECT_EQ(restored.OutputPathOf(0), firstOutput.string());
    EXPECT_TRUE(isIdentityKept);
    // Ended tasks leave no identity: their outputs are results.
    for (const SavedRow& row : restored.SnapshotState().rows) {
        EXPECT_FALSE(row.partialOutput.has_value());
    }
    // The settings saved with a row come back unchanged in its next snapshot.
    EXPECT_EQ(restored.SnapshotState().rows[1].settings, saved.rows[1].settings);
}

} // namespace
} // namespace talvoro
