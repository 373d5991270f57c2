// The conversion list's state file: every field comes back, the file is replaced atomically,
// unreadable files are set aside, and a restart removes exactly the half-written outputs of the
// rows that were converting.
#include "ListStateFile.h"
#include "BatchController.h"
#include "ListStateKeeper.h"
#include "MediaSummary.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the parent folders first and returns the path, so callers can write a file and use its
// name in one expression.
fs::path WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The names are sorted because directory iteration has no set order, so they can be compared with
// fixed lists.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every field away from its default, each with a value of its own, so that two fields written
// under one name or a field left out cannot come back equal.
SavedRow RowWithEveryFieldSet() {
    SavedRow row;
    row.cells = {"/媒体/源 file.rmvb", "RMVB", "MP4", "12   (秒)", 45, "完成"};
    TInputOptions& in = row.inputOptions;
    in = {"/媒体/源 file.rmvb", "mpeg", 1'500'000, 3, "threads=2\ncodec:v=h264", 77};
    TOutputOptions& out = row.outputOptions;
    out.FileName = "/out/源 file(New_1).mp4";
    out.ReservedText = "rt";
    out.FileFormat = "mp4";
    out.PacketSize = 2324;
    out.MuxRate = 10080000;
    out.MuxMaxDelay = 0.7F;
    out.MuxPreload = 0.5F;
    out.AudioCodec = "aac";
    out.AudioPreset = "apre";
    out.DisableAudio = true;
    out.AudioVolume = 512;
    out.AudioChannels = 2;
    out.AudioSampleRate = 44100;
    out.AudioBitrate = 128000;
    out.AudioBitrateTolerance = 4000;
    out.AudioLanguage = "chi";
    out.AudioSyncMethod = 1;
    out.AudioTag = "mp4a";
    out.VideoCodec = "libx264";
    out.VideoPreset = "libx264-default";
    out.DisableVideo = true;
    out.FrameRate = "25";
    out.FrameSize = "320x240";
    out.FrameAspectRatio = "4:3";
    out.CropTop = 2;
    out.CropBottom = 4;
    out.CropLeft = 6;
    out.CropRight = 8;
    out.GOPSize = 250;
    out.VideoBitrate = 768000;
    out.VideoMaxRate = 900000;
    out.VideoMinRate = 100000;
    out.VideoBitrateTolerance = 5000;
    out.VideoBufSize = 224;
    out.VideoSyncMethod = 2;
    out.VideoTag = "XVID";
    out.VideoFilters = "hflip,negate";
    out.VideoLanguage = "eng";
    out.SubtitleCodec = "mov_text";
    out.SubtitlePreset = "spre";
    out.DisableSubtitle = true;
    out.SubtitleLanguage = "jpn";
    out.InputSync = true;
    out.CopyTimestamp = true;
    out.StartTime = 1'000;
    out.RecordingTime = 9'000'000;
    out.Timestamp = 45000.25;
    out.Year = 2009;
    out.Track = 7;
    out.Title = "标题";
    out.Author = "作者";
    out.Copyright = "(c)";
    // Quotes and a newline inside this text, and the newlines in ExtOptions and the input options,
    // must survive escaping in the saved file.
    out.Comment = "说明 \"quoted\"\n2";
    out.Album = "专辑";
    out.Genre = "流派";
    out.Target = kTargetDvd;
    out.TargetNorm = kNormNtsc;
    out.FallbackNorm = kNormNtsc;
    out.CustomHook = true;
    out.Join = true;
    out.ExtOptions = "newvideo\nb=1";
    out.Reserved1 = 11;
    out.Reserved2 = 12;
    ConversionSettings& s = row.settings;
    s.profileIndex = 305;
    s.inputPath = "/媒体/源 file.rmvb";
    s.outputPath = "/out/源 file.mp4";
    s.outputExtension = ".psp.mp4";
    s.audioChannels = "2";
    s.audioSampleRate = "AUTO";
    s.frameSize = "320*240 (PSP所有固件版本适用)";
    s.frameRate = "29.97";
    s.tvNorm = "NTSC";
    s.videoFilters = "hflip,vflip";
    s.audioVolume = "1024";
    s.aspectRatio = "16:9";
    s.videoCodec = "mpeg4";
    s.audioCodec = "libmp3lame";
    s.formatName = "mov";
    s.target = "dvd";
    s.videoTag = "DX50";
    // The automatic sentinel, not a number, must be stored and read back as itself.
    s.videoBitrate = kBitrateAutomatic;
    s.audioBitrate = 96000;
    s.audioOnly = true;
    s.clipStart = 61'000;
    s.clipDuration = 30'500;
    s.clipMode = "Select";
    // The identity numbers are larger than a double holds exactly, so they only come back equal if
    // the file keeps every digit.
    row.partialOutput =
        KnownFile{"/out/源 file(New_1).mp4", 2049, 1234567890123ULL, 1765620000123456789};
    row.outputPath = "/out/源 file(New_1).mp4";
    return row;
}

// Compares each part of a row separately, so a failure names the part that differs.
void ExpectSameRow(const SavedRow& read, const SavedRow& written) {
    EXPECT_EQ(read.cells, written.cells);
    EXPECT_EQ(read.inputOptions, written.inputOptions);
    EXPECT_EQ(read.outputOptions, written.outputOptions);
    EXPECT_EQ(read.settings, written.settings);
    EXPECT_EQ(read.partialOutput, written.partialOutput);
    EXPECT_EQ(read.outputPath, written.outputPath);
}

TEST(ListStateFileTest, EveryFieldOfEveryRowComesBack) {
    ListState state;
    state.rows.push_back(RowWithEveryFieldSet());
    // A fresh row: defaults (kNoTime, empty clip, no bar) must survive as well.
    SavedRow fresh;
    fresh.cells = MakeListRow("/in/b.avi", "/out/b.3gp");
    fresh.inputOptions.FileName = "/in/b.avi";
    state.rows.push_back(fresh);

    ScopedTempDir temp;
    const ListStateFile file(temp / "state");
    std::string error;
    ASSERT_TRUE(file.Save(state, error)) << error;
    const ListStateFile::LoadOutcome loaded = file.Load();
    // The log line is printed on failure because it explains why the file was not read.
    ASSERT_EQ(loaded.result, ListStateReadResult::Read) << loaded.logLine;
    ASSERT_EQ(loaded.state.rows.size(), 2u);
    ExpectSameRow(loaded.state.rows[0], state.rows[0]);
    ExpectSameRow(loaded.state.rows[1], state.rows[1]);
    EXPECT_EQ(loaded.state.rows[1].inputOptions.StartTime, kNoTime);
    EXPECT_FALSE(loaded.state.rows[1].cells.progressPercent.has_value());
    // The saved text records format version 1, which Load checks before it reads any rows.
    EXPECT_NE(ReadText(file.Path()).find("\"version\": 1"), std::string::npos);
}

TEST(ListStateFileTest, SaveReplacesTheFileAtomically) {
    ScopedTempDir temp;
    const ListStateFile file(temp / "state");
    ListState state;
    state.rows.push_back(RowWithEveryFieldSet());
    std::string error;
    ASSERT_TRUE(file.Save(state, error)) << error;
    const std::string firstText = ReadText(file.Path());
    // A second name for the first file: a save that wrote into it would show here.
    fs::create_hard_link(file.Path(), temp / "first");

    state.rows.push_back(state.rows.front());
    ASSERT_TRUE(file.Save(state, error)) << error;
    // Unchanged text under the second name shows that the second save put a new file in place
    // instead of rewriting the old one.
    EXPECT_EQ(ReadText(temp / "first"), firstText);
    EXPECT_NE(ReadText(file.Path()), firstText);
    // Only list.json is left in the folder, so the save's temporary file did not remain.
    EXPECT_EQ(FolderEntries(temp / "state"), std::vector<std::string>{"list.json"});

    // A save that cannot be put in place leaves no temporary file and says where it failed.
    fs::remove(file.Path());
    // A non-empty folder at the file's path makes putting the file in place fail. The folder must
    // stay, and the error text must name list.json.
    WriteText(file.Path() / "blocker", "x");
    EXPECT_FALSE(file.Save(state, error));
    EXPECT_NE(error.find("list.json"), std::string::npos) << error;
    EXPECT_EQ(FolderEntries(temp / "state"), std::vector<std::string>{"list.json"});
    EXPECT_TRUE(fs::is_directory(file.Path()));

    // A state folder that cannot be made.
    WriteText(temp / "plain", "not a folder");
    // A plain file where the state folder's parent should be stops folder creation, and Save
    // returns false with a message.
    EXPECT_FALSE(ListStateFile(temp / "plain" / "state").Save(state, error));
    EXPECT_FALSE(error.empty());
}

TEST(ListStateFileTest, UnreadableFilesAreSetAsideAndTheListStartsEmpty) {
    // A real serialized row, cut in half below, gives truncated text that is otherwise well
    // formed.
    const std::string goodRow = SerializeListState({{RowWithEveryFieldSet()}});
    struct Case {
        const char* what;
        std::string text;
        ListStateReadResult result;
    };
    // Every missing field and every wrong type counts as damage. Only a version above 1 is
    // reported apart, as NewerVersion, and it is moved aside the same way.
    const Case cases[] = {
        {"empty file", "", ListStateReadResult::Damaged},
        {"cut short", goodRow.substr(0, goodRow.size() / 2), ListStateReadResult::Damaged},
        {"not an object", "[1, 2]", ListStateReadResult::Damaged},
        {"no version", R"({"rows": []})", ListStateReadResult::Damaged},
        {"version as text", R"({"version": "1", "rows": []})", ListStateReadResult::Damaged},
        {"rows not a list", R"({"version": 1, "rows": {}})", ListStateReadResult::Damaged},
        {"row without source",
         R"({"version": 1, "rows": [{"cells": {}, "input": {}, "output": {}, "settings": {}}]})",
         ListStateReadResult::Damaged},
        {"number field as text",
         R"({"version": 1, "rows": [{"cells": {"sourcePath": "/a"}, "input": {"FileName": "/a",
           "StartTime": "soon"}, "output": {}, "settings": {}}]})",
         ListStateReadResult::Damaged},
        {"newer version", R"({"version": 2, "rows": [], "queues": {}})",
         ListStateReadResult::NewerVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir temp;
        const ListStateFile file(temp / "state");
        WriteText(file.Path(), c.text);
        const ListStateFile::LoadOutcome loaded = file.Load();
        EXPECT_EQ(loaded.result, c.result);
        EXPECT_TRUE(loaded.state.rows.empty());
        EXPECT_NE(loaded.logLine.find("moved aside"), std::string::npos) << loaded.logLine;
        // The file is kept under another name, whole, and the next save does not touch it.
        EXPECT_FALSE(fs::exists(file.Path()));
        const std::vector<std::string> names = FolderEntries(temp / "state");
        ASSERT_EQ(names.size(), 1u);
        // The aside name starts with "list.json.unreadable-"; the rest of the name is not pinned
        // down here.
        EXPECT_TRUE(names[0].starts_with("list.json.unreadable-")) << names[0];
        EXPECT_EQ(ReadText(temp / "state" / names[0]), c.text);
        std::string error;
        // Saving an empty state afterwards writes a fresh list.json and leaves the aside copy as
        // it was.
        ASSERT_TRUE(file.Save({}, error)) << error;
        EXPECT_EQ(ReadText(temp / "state" / names[0]), c.text);
    }
}

TEST(ListStateFileTest, NoFileIsAFirstStart) {
    ScopedTempDir temp;
    // Load on a missing file reports Missing without creating the state folder or logging
    // anything.
    const ListStateFile::LoadOutcome loaded = ListStateFile(temp / "state").Load();
    EXPECT_EQ(loaded.result, ListStateReadResult::Missing);
    EXPECT_TRUE(loaded.logLine.empty());
    EXPECT_FALSE(fs::exists(temp / "state"));
}

TEST(ListStateFileTest, StateFolderFollowsXdgStateHome) {
    // Worked: an absolute state home of /xdg/state gives /xdg/state/talvoro, and an empty one
    // falls back to /home/u/.local/state/talvoro.
    EXPECT_EQ(ListStateFolderFrom("/xdg/state", "/home/u"), fs::path("/xdg/state/talvoro"));
    EXPECT_EQ(ListStateFolderFrom("", "/home/u"), fs::path("/home/u/.local/state/talvoro"));
    // Relative values are invalid by the base directory rules.
    EXPECT_EQ(ListStateFolderFrom("state", "/home/u"), fs::path("/home/u/.local/state/talvoro"));
}

// A restart after a crash: rows under way come back "准备" and lose their half-written output,
// known by identity; nothing else is removed.
TEST(ListStateFileTest, RestartRemovesOnlyTheHalfWrittenOutputsOfRowsUnderWay) {
    ScopedTempDir temp;
    // source and output write files under in/ and out/ and return their paths. savedRow records
    // the output's identity at that moment, before the steps below change what the name points to.
    const auto source = [&](const std::string& name) {
        return WriteText(temp / "in" / name, "source").string();
    };
    const auto output = [&](const std::string& name) {
        return WriteText(temp / "out" / name, "half").string();
    };
    const auto savedRow = [](const std::string& sourcePath, const std::string& status,
                             const std::string& outputPath) {
        SavedRow row;
        row.cells = MakeListRow(sourcePath, outputPath);
        row.cells.status = status;
        row.cells.progressPercent = 40;
        row.cells.currentTime = "3   (秒)";
        row.inputOptions.FileName = sourcePath;
        row.partialOutput = IdentifyRegularFile(outputPath);
        return row;
    };

    ListState state;
    // Converting and paused: their outputs are the half-written ones.
    state.rows.push_back(savedRow(source("a.avi"), "转换中...", output("a.mp4")));
    state.rows.push_back(savedRow(source("b.avi"), "暂停", output("b.mp4")));
    // Converting, but the name now holds another file (the user replaced it), even one that
    // took over the old file's inode number.
    state.rows.push_back(savedRow(source("c.avi"), "转换中...", output("c.mp4")));
    // Removing c.mp4 frees its inode, so the rewritten file may get the same number; the rest of
    // the recorded identity must still tell it apart.
    fs::remove(temp / "out" / "c.mp4");
    WriteText(temp / "out" / "c.mp4", "the user's own file");
    state.rows.push_back(savedRow(source("c2.avi"), "转换中...", output("c2.mp4")));
    fs::create_directories(temp / "keep");
    // The recorded file lives on under keep/, so the new file at out/c2.mp4 is a different file
    // and must not be taken for it.
    fs::rename(temp / "out" / "c2.mp4", temp / "keep" / "c2.mp4");
    WriteText(temp / "out" / "c2.mp4", "another of the user's files");
    // Converting, but the name is now a link to a file elsewhere.
    state.rows.push_back(savedRow(source("d.avi"), "转换中...", output("d.mp4")));
    const fs::path elsewhere = WriteText(temp / "keep" / "d.mp4", "elsewhere");
    fs::remove(temp / "out" / "d.mp4");
    // d.mp4 is now a link, and the link must stay while its target keeps its text.
    fs::create_symlink(elsewhere, temp / "out" / "d.mp4");
    // Finished: its output is a result, whatever identity was kept.
    state.rows.push_back(savedRow(source("e.avi"), "完成", output("e.mp4")));
    // Converting, its source gone since.
    state.rows.push_back(
        savedRow((temp / "in" / "gone.avi").string(), "转换中...", output("gone.mp4")));

    // PrepareRestoredRows changes the rows in place and returns its log lines.
    const std::vector<std::string> log = PrepareRestoredRows(state);

    EXPECT_FALSE(fs::exists(temp / "out" / "a.mp4"));
    EXPECT_FALSE(fs::exists(temp / "out" / "b.mp4"));
    EXPECT_EQ(ReadText(temp / "out" / "c.mp4"), "the user's own file");
    EXPECT_EQ(ReadText(temp / "out" / "c2.mp4"), "another of the user's files");
    EXPECT_TRUE(fs::is_symlink(temp / "out" / "d.mp4"));
    EXPECT_EQ(ReadText(elsewhere), "elsewhere");
    EXPECT_EQ(ReadText(temp / "out" / "e.mp4"), "half");
    // gone.avi never existed, yet its converting row's output is still removed. That makes three
    // removals: a, b and gone.
    EXPECT_FALSE(fs::exists(temp / "out" / "gone.mp4"));

    std::vector<std::string> statuses;
    for (const SavedRow& row : state.rows) {
        statuses.push_back(row.cells.status);
        // Every row loses its recorded partial output, whether or not a file was removed for it.
        EXPECT_FALSE(row.partialOutput.has_value());
    }
    const std::string missing(kMediaInfoSourceMissing);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"准备", "准备", "准备", "准备", "准备", "完成", missing}));
    // A reset row starts again from 0 percent and time "0".
    EXPECT_EQ(state.rows[0].cells.progressPercent, 0);
    EXPECT_EQ(state.rows[0].cells.currentTime, "0");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.find("removed") != std::string::npos;
                            }),
              3);
    // The missing-source log line is the status text followed directly by the source path.
    EXPECT_NE(std::find(log.begin(), log.end(), missing + (temp / "in" / "gone.avi").string()),
              log.end());
}

// --- The keeper with a controller ---

class ListStateKeeperTest : public ::testing::Test {
protected:
    // list_ uses engine_ and settings_, and file_ uses temp_, so each of these must be declared
    // above its user: members are initialised in declaration order.
    ListStateKeeperTest() : list_(engine_, settings_), file_(temp_ / "state") {}

    void Append(const std::string& name) {
        const std::string source = WriteText(temp_ / "in" / name, "source").string();
        TInputOptions input;
        input.FileName = source;
        TOutputOptions output;
        output.FileName = (temp_ / "out" / (name + ".mp4")).string();
        // The name's length goes into profileIndex so each row can be told by the settings it was
        // added with: a.avi gives 5, ccc.avi gives 7.
        settings_.profileIndex = static_cast<std::int32_t>(name.size());
        ASSERT_TRUE(list_.AppendFile(input, output, MakeListRow(source, output.FileName)));
    }

    std::vector<std::string> Sources(const ListState& state) const {
        std::vector<std::string> sources;
        for (const SavedRow& row : state.rows) {
            sources.push_back(fs::path(row.cells.sourcePath).filename().string());
        }
        return sources;
    }

    ScopedTempDir temp_;
    TConvertEngine engine_;
    ConversionSettings settings_;
    BatchController list_;
    ListStateFile file_;
    PostedCallQueue deferred_;
    std::vector<std::string> log_;
};

TEST_F(ListStateKeeperTest, ChangesAreSavedOnceAfterTheyHappened) {
    ListStateKeeper keeper(list_, file_, deferred_.Poster(),
                           [this](const std::string& line) { log_.push_back(line); });
    EXPECT_EQ(keeper.Restore(), 0u);
    Append("a.avi");
    Append("bb.avi");
    Append("ccc.avi");
    EXPECT_FALSE(fs::exists(file_.Path()));
    // Three appends post a single save, which writes the file only when the posted calls run.
    EXPECT_EQ(deferred_.RunPosted(), 1u);
    ListStateFile::LoadOutcome loaded = file_.Load();
    ASSERT_EQ(loaded.result, ListStateReadResult::Read);
    EXPECT_EQ(Sources(loaded.state), (std::vector<std::string>{"a.avi", "bb.avi", "ccc.avi"}));
    // Each row keeps the settings it was added with.
    EXPECT_EQ(loaded.state.rows[0].settings.profileIndex, 5);
    EXPECT_EQ(loaded.state.rows[2].settings.profileIndex, 7);

    // Moving a.avi down gives bb, a, ccc; removing row 2 drops ccc.avi and leaves bb.avi then
    // a.avi.
    list_.SelectRow(0);
    list_.MoveDown();
    list_.SelectRow(2);
    ASSERT_EQ(list_.Remove(), ListEditResult::Done);
    deferred_.RunPosted();
    EXPECT_EQ(Sources(file_.Load().state), (std::vector<std::string>{"bb.avi", "a.avi"}));

    list_.Clear();
    deferred_.RunPosted();
    EXPECT_TRUE(file_.Load().state.rows.empty());
    // Successful saves write no log lines.
    EXPECT_TRUE(log_.empty());
}

TEST_F(ListStateKeeperTest, APendingSaveIsWrittenWhenTheKeeperGoes) {
    {
        // A null logger is accepted.
        ListStateKeeper keeper(list_, file_, deferred_.Poster(), nullptr);
        keeper.Restore();
        Append("a.avi");
    }
    // Leaving the scope wrote the pending save at once, without the posted call running.
    EXPECT_EQ(Sources(file_.Load().state), std::vector<std::string>{"a.avi"});
    // The save it had asked for comes too late and does nothing.
    fs::remove(file_.Path());
    deferred_.RunPosted();
    EXPECT_FALSE(fs::exists(file_.Path()));
}

TEST_F(ListStateKeeperTest, RestoredRowsComeFirstAndTheFileIsWrittenBack) {
    ListState saved;
    for (const char* name : {"x.avi", "y.avi"}) {
        SavedRow row;
        row.inputOptions.FileName = WriteText(temp_ / "in" / name, "source").string();
        row.outputOptions.FileName = (temp_ / "out" / name).string() + ".mp4";
        row.cells = MakeListRow(row.inputOptions.FileName, row.outputOptions.FileName);
        row.cells.status = "转换中...";
        row.settings.profileIndex = 42;
        saved.rows.push_back(row);
    }
    std::string error;
    ASSERT_TRUE(file_.Save(saved, error)) << error;

    ListStateKeeper keeper(list_, file_, deferred_.Poster(),
                           [this](const std::string& line) { log_.push_back(line); });
    // Restore returns the number of rows it put back.
    EXPECT_EQ(keeper.Restore(), 2u);
    // Restored rows convert without an add having loaded the media libraries.
    EXPECT_TRUE(engine_.LibrariesLoaded());
    Append("later.avi");
    EXPECT_EQ(list_.State(), BatchState::RowsListed);
    EXPECT_EQ(list_.Rows()[0].status, "准备");
    // Restored row 1 keeps the input file and output path it was saved with, both in the job slots
    // and in the controller's output path.
    EXPECT_EQ(list_.Jobs().Slot(1).inputOptions.FileName, saved.rows[1].inputOptions.FileName);
    EXPECT_EQ(list_.OutputPathOf(1), saved.rows[1].outputOptions.FileName);
    // Written back at once, before any further change is saved.
    const ListState now = file_.Load().state;
    EXPECT_EQ(Sources(now), (std::vector<std::string>{"x.avi", "y.avi"}));
    EXPECT_EQ(now.rows[0].cells.status, "准备");
    EXPECT_EQ(now.rows[0].settings.profileIndex, 42);
    // The later append is saved only when the posted call runs, and it comes after the restored
    // rows.
    deferred_.RunPosted();
    EXPECT_EQ(Sources(file_.Load().state),
              (std::vector<std::string>{"x.avi", "y.avi", "later.avi"}));
}

// Two programs at once: the second keeps nothing, so it neither removes what the first is
// writing nor writes over its list.
TEST_F(ListStateKeeperTest, ASecondProgramLeavesTheFirstOnesListAlone) {
    ListStateKeeper first(list_, file_, deferred_.Poster(), nullptr);
    first.Restore();
    // The output exists before the row is added and is then recorded as the partial output of a
    // converting row, as a running first program would leave it.
    const std::string output = WriteText(temp_ / "out" / "a.avi.mp4", "being written").string();
    Append("a.avi");
    deferred_.RunPosted();
    ListState running = file_.Load().state;
    running.rows[0].cells.status = "转换中...";
    running.rows[0].partialOutput = IdentifyRegularFile(output);
    std::string error;
    ASSERT_TRUE(file_.Save(running, error)) << error;
    const std::string firstText = ReadText(file_.Path());

    TConvertEngine engine;
    ConversionSettings settings;
    BatchController secondList(engine, settings);
    ListStateKeeper second(secondList, file_, deferred_.Poster(),
                           [this](const std::string& line) { log_.push_back(line); });
    // The second keeper restores nothing and is not keeping, so the first program's converting row
    // and its output stay as they are.
    EXPECT_EQ(second.Restore(), 0u);
    EXPECT_FALSE(second.IsKeeping());
    EXPECT_EQ(secondList.RowCount(), 0u);
    EXPECT_EQ(ReadText(output), "being written");
    // Its single log line says the list is not kept.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("not kept"), std::string::npos) << log_[0];
    TInputOptions input;
    input.FileName = WriteText(temp_ / "in" / "b.avi", "source").string();
    // Rows added to the second controller are never saved: after the posted calls run, the file
    // still holds exactly what the first program wrote.
    ASSERT_TRUE(secondList.AppendFile(input, {}, MakeListRow(input.FileName, "/out/b.mp4")));
    deferred_.RunPosted();
    EXPECT_EQ(ReadText(file_.Path()), firstText);
}

TEST_F(ListStateKeeperTest, TheLockGoesWithItsKeeper) {
    {
        ListStateKeeper first(list_, file_, deferred_.Poster(), nullptr);
        first.Restore();
        EXPECT_TRUE(first.IsKeeping());
    }
    // Once the first keeper is gone, the next one can take the list and keep it.
    ListStateKeeper next(list_, file_, deferred_.Poster(), nullptr);
    next.Restore();
    EXPECT_TRUE(next.IsKeeping());
}

} // namespace
} // namespace talvoro
