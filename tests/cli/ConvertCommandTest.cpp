// talvoro-cli convert: the add through the dialogs and the batch, driven by profile index and
// dialog labels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "DecodeFile.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// A copy of `source` named `name` in `folder`.
fs::path CopyAs(const fs::path& source, const fs::path& folder, const std::string& name) {
    // The folder may not exist yet, so it is created first; copy_file with default options throws
    // if the copy already exists, so each name may be used only once per folder in a test.
    fs::create_directories(folder);
    const fs::path copy = folder / name;
    fs::copy_file(source, copy);
    return copy;
}

// Substring search, used to look for progress labels and messages anywhere in captured standard
// output or error.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Three inputs go to profile 1 with two jobs at a time; each output keeps its source's stem and
// takes the profile's .avi extension, even for the audio-only third source.
TEST(ConvertCommandTest, SeveralFilesTwoAtOnceEachGetTheirOutput) {
    ScopedTempDir home;
    const fs::path sources = home / "in";
    const fs::path folder = home / "out";
    // The options come before the files, so every argument after the output folder is an input to
    // convert.
    const std::vector<std::string> arguments{
        "convert",
        "-p",
        "1",
        "-j",
        "2",
        "-o",
        folder.string(),
        CopyAs(ShortVideoSource(), sources, "first.mp4").string(),
        CopyAs(Fixture("video_only.mp4"), sources, "second.mp4").string(),
        CopyAs(ShortAudioSource(), sources, "third.m4a").string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    // Describe puts the arguments and the captured run into the failure message, so a nonzero exit
    // shows what the program printed.
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);

    // The expected names are written in sorted order.
    EXPECT_EQ(FileNamesIn(folder),
              (std::vector<std::string>{"first.avi", "second.avi", "third.avi"}));
    // With two jobs the files may finish in any order, so only the presence of each "[n/3] " label
    // is checked, not their sequence; the trailing space keeps "[1/3]" from matching inside a
    // longer label.
    for (const char* label : {"[1/3] ", "[2/3] ", "[3/3] "}) {
        EXPECT_TRUE(Contains(run.standardOutput, label)) << run.standardOutput;
    }
    EXPECT_TRUE(Contains(run.standardOutput, "3 of 3 files converted")) << run.standardOutput;
    for (const char* name : {"first.avi", "second.avi", "third.avi"}) {
        SCOPED_TRACE(name);
        const MediaFacts facts = ReadMediaFacts(folder / name);
        ASSERT_TRUE(facts.isOpen) << facts.openError;
        EXPECT_EQ(facts.demuxerName, "avi");
    }
    // third.avi came from the audio source, so it must carry no video stream and a decodable audio
    // stream.
    const MediaFacts audioOnly = ReadMediaFacts(folder / "third.avi");
    EXPECT_EQ(audioOnly.First(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(audioOnly.First(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_TRUE(audioOnly.First(AVMEDIA_TYPE_AUDIO)->isDecodable);
}

// Profile 100 with three --set entries, each addressed by a dialog label and one of the dialog's
// entries.
TEST(ConvertCommandTest, DialogEntriesByLabelReachTheOutput) {
    ScopedTempDir home;
    const fs::path folder = home / "out";
    // Picking a codec refills the lists after it: AMR brings 8000 Hz mono lists. The labels
    // come in all three spellings: the dialog's, with an ASCII colon, without a colon.
    const std::vector<std::string> arguments{"convert",
                                             "-p",
                                             "100",
                                             "--set",
                                             "视频分辨率：=352*288",
                                             "--set",
                                             "音频编码器:=AMR音频编码器",
                                             "--set",
                                             "视频帧率=15",
                                             "-o",
                                             folder.string(),
                                             ShortVideoSource().string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    const std::vector<std::string> names = FileNamesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    const MediaFacts facts = ReadMediaFacts(folder / names.front());
    ASSERT_TRUE(facts.isOpen) << facts.openError;
    const StreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
    const StreamFacts* audio = facts.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->width, 352);
    EXPECT_EQ(video->height, 288);
    // av_q2d turns the stored rational rate into a double, for example 15/1 gives 15.0; the 0.2
    // margin allows a rate stored as a nearby fraction.
    EXPECT_NEAR(av_q2d(video->frameRate), 15.0, 0.2);
    // These three checks follow from the AMR entry alone, since the sample-rate and channel lists
    // were not set and refilled with the 8000 Hz mono entries.
    EXPECT_EQ(audio->codecId, AV_CODEC_ID_AMR_NB);
    EXPECT_EQ(audio->sampleRate, 8000);
    EXPECT_EQ(audio->channels, 1);
}

// Beyond the container's stated size, decodedWidth checks that the decoded pictures are 320 wide
// too.
TEST(ConvertCommandTest, FrameSizeOfTheExampleIsReadBack) {
    ScopedTempDir home;
    const fs::path folder = home / "out";
    const std::vector<std::string> arguments{"convert",
                                             "-p",
                                             "300",
                                             "--set",
                                             "视频分辨率：=320*240",
                                             "-o",
                                             folder.string(),
                                             ShortVideoSource().string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    const std::vector<std::string> names = FileNamesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    const MediaFacts facts = ReadMediaFacts(folder / names.front());
    const StreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(video->decodedWidth, 320);
}

// Durations are in microseconds: a one-second range from 1 s to 2 s must give between 0.8 s and
// 1.3 s.
TEST(ConvertCommandTest, ClipOfOneFileConvertsOnlyThatRange) {
    ScopedTempDir home;
    const fs::path folder = home / "out";
    // video_only.mp4 lasts two seconds.
    const std::vector<std::string> arguments{"convert",
                                             "-p",
                                             "1",
                                             "--clip",
                                             "00:00:01-00:00:02",
                                             "-o",
                                             folder.string(),
                                             Fixture("video_only.mp4").string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    const MediaFacts facts = ReadMediaFacts(folder / "video_only.avi");
    ASSERT_TRUE(facts.isOpen) << facts.openError;
    EXPECT_GT(facts.durationUs, 800'000);
    EXPECT_LT(facts.durationUs, 1'300'000);
}

// With g and keyint_min both 250 and sc_threshold 0, the 4-second source gets no key frame from
// scene cuts, so the only one is the first frame.
TEST(ConvertCommandTest, ClipBetweenKeyFramesHasTheRequestedLengthOfPictureAndSound) {
    // One key frame only, at 0 s: the clip from 1 s is read from there.
    FixtureSpec spec;
    spec.container = "mp4";
    spec.videoEncoder = "libx264";
    spec.videoOptions = {
        {"preset", "veryfast"}, {"g", "250"}, {"keyint_min", "250"}, {"sc_threshold", "0"}};
    spec.audioEncoder = "aac";
    spec.durationSeconds = 4.0;
    const fs::path source = CachedFixture(spec, ".mp4");
    ScopedTempDir home;
    const fs::path folder = home / "out";
    const std::vector<std::string> arguments{
        "convert",       "-p",           "1", "--clip", "00:00:01-00:00:03", "-o",
        folder.string(), source.string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);

    double pictureSeconds = 0.0;
    double soundSeconds = 0.0;
    DecodeFileVisitor visitor;
    // Each video frame adds 1/25 s, so the count assumes 25 frames/s output; sound adds nb_samples
    // / sample_rate, for example 1024 samples at 44100 Hz add about 0.023 s, and frames with a
    // zero rate are skipped to avoid dividing by zero.
    visitor.onFrame = [&](const AVStream& stream, AVFrame& frame) {
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            pictureSeconds += 1.0 / 25.0;
        } else if (frame.sample_rate > 0) {
            soundSeconds += static_cast<double>(frame.nb_samples) / frame.sample_rate;
        }
        return true;
    };
    // Profile 1 names the output after the source's stem with .avi.
    const fs::path output = folder / (source.stem().string() + ".avi");
    ASSERT_TRUE(DecodeFile(output, visitor).isOpened) << output;
    // Two seconds at 25 frames/s is 50 frames; the 0.041 margin is just over one frame (0.04 s),
    // so one frame more or less still passes.
    EXPECT_NEAR(pictureSeconds, 2.0, 0.041);
    // The encoder's own delay and last frame add up to a frame or two of sound.
    EXPECT_NEAR(soundSeconds, 2.0, 0.08);
}

// Profile 12 writes .mp4, so both the source clip.mp4 and the existing clip(New_1).mp4 already
// hold the names an output could take; the output must land on clip(New_2).mp4.
TEST(ConvertCommandTest, ExistingFilesAndTheInputAreNeverWrittenOver) {
    ScopedTempDir home;
    const fs::path folder = home / "work";
    // The source itself lies in the output folder with the profile's extension.
    const fs::path source = CopyAs(Fixture("video_only.mp4"), folder, "clip.mp4");
    const auto sourceSize = fs::file_size(source);
    { std::ofstream(folder / "clip(New_1).mp4") << "keep"; }
    const std::vector<std::string> arguments{"convert",       "-p",           "12", "-o",
                                             folder.string(), source.string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    // The expected list is sorted, so '(' ahead of '.' puts both clip(New_n).mp4 names before
    // clip.mp4.
    EXPECT_EQ(FileNamesIn(folder),
              (std::vector<std::string>{"clip(New_1).mp4", "clip(New_2).mp4", "clip.mp4"}));
    EXPECT_EQ(fs::file_size(source), sourceSize);
    // Four bytes is the length of "keep", so the placeholder was left untouched.
    EXPECT_EQ(fs::file_size(folder / "clip(New_1).mp4"), 4u);
    EXPECT_TRUE(ReadMediaFacts(folder / "clip(New_2).mp4").isOpen);
}

// No -o is given; profile 200 writes .mp3, and the output must appear in the default folder under
// the isolated home.
TEST(ConvertCommandTest, WithoutAFolderTheSettingsFilesOutputFolderIsUsed) {
    ScopedTempDir home;
    const std::vector<std::string> arguments{"convert", "-p", "200", ShortAudioSource().string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    // The default folder: the videos folder + "/Talvoro", stored in system.ini.
    const fs::path folder = home / "Videos" / "Talvoro";
    const std::string expected = ShortAudioSource().stem().string() + ".mp3";
    EXPECT_EQ(FileNamesIn(folder), std::vector<std::string>{expected});
    // The run also leaves its settings file in the home's config folder.
    EXPECT_TRUE(fs::exists(home / "config" / "system.ini"));
}

// One refused command line: options before the files, how many copies of video_only.mp4 to pass,
// the expected exit status and text that must each appear somewhere in standard error.
struct RefusedConvert {
    const char* name;
    std::vector<std::string> options; // before FILE...
    int fileCount;
    int exitCode;
    std::vector<std::string> messageParts; // each part of standard error
};

// Names the case in test listings instead of its bytes.
void PrintTo(const RefusedConvert& refused, std::ostream* out) {
    *out << refused.name;
}

// Parameterized over RefusedConvert, so each case in the list below runs as its own test, named by
// the case's name.
class ConvertRefusalTest : public ::testing::TestWithParam<RefusedConvert> {};

// The command is convert, the case's options, -o and the folder, then fileCount copies named
// f0.mp4, f1.mp4 and so on; any refusal must leave the output folder without files.
TEST_P(ConvertRefusalTest, ListsWhatIsValidAndConvertsNothing) {
    const RefusedConvert& refused = GetParam();
    ScopedTempDir home;
    const fs::path folder = home / "out";
    std::vector<std::string> arguments{"convert"};
    arguments.insert(arguments.end(), refused.options.begin(), refused.options.end());
    arguments.insert(arguments.end(), {"-o", folder.string()});
    for (int file = 0; file < refused.fileCount; ++file) {
        arguments.push_back(
            CopyAs(Fixture("video_only.mp4"), home / "in", "f" + std::to_string(file) + ".mp4")
                .string());
    }
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    EXPECT_EQ(run.exitCode, refused.exitCode) << Describe(arguments, run);
    for (const std::string& part : refused.messageParts) {
        EXPECT_TRUE(Contains(run.standardError, part)) << part << "\n" << Describe(arguments, run);
    }
    EXPECT_TRUE(FileNamesIn(folder).empty());
}

// Every refusal here exits with status 2. Index 25 falls between the ranges 1-24 and 100-119; a
// stop at 9 s lies past the end of video_only.mp4, which lasts two seconds; -j 0 is refused
// because jobs count from 1; a clip with two files is refused with the message that a clip takes
// one file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertRefusalTest,
    ::testing::Values(
        RefusedConvert{"UnknownIndex",
                       {"-p", "25"},
                       1,
                       2,
                       {"no profile has the index 25", "1-24, 100-119, 200-209, 300-319"}},
        RefusedConvert{"IndexNotANumber", {"-p", "avi"}, 1, 2, {"1-24, 100-119"}},
        RefusedConvert{"NoProfile", {}, 1, 2, {"convert needs a profile"}},
        RefusedConvert{"UnknownLabel",
                       {"-p", "1", "--set", "分辨率=320*240"},
                       1,
                       2,
                       {"no dialog label \"分辨率\"", "\"视频分辨率：\"", "\"允许截取视频\""}},
        RefusedConvert{"UnknownEntry",
                       {"-p", "1", "--set", "视频分辨率：=320x240"},
                       1,
                       2,
                       {"has no entry \"320x240\"", "\"320*240\"", "\"保持原分辨率\""}},
        RefusedConvert{"VideoListOfAnAudioProfile",
                       {"-p", "200", "--set", "视频分辨率：=无"},
                       1,
                       2,
                       {"\"视频分辨率：\" is disabled"}},
        RefusedConvert{"ClipOfSeveralFiles",
                       {"-p", "1", "--clip", "00:00:00-00:00:01"},
                       2,
                       2,
                       {"\"允许截取视频\" is disabled", "a clip takes one file"}},
        RefusedConvert{"ClipBeyondTheEnd",
                       {"-p", "1", "--clip", "00:00:01-00:00:09"},
                       1,
                       2,
                       {"截取时间设置错误，不允许停止时间大于时间长度！"}},
        RefusedConvert{"NoFile", {"-p", "1"}, 0, 2, {"at least one file"}},
        RefusedConvert{"NoJobs", {"-p", "1", "-j", "0"}, 1, 2, {"from 1 up"}}),
    [](const ::testing::TestParamInfo<RefusedConvert>& info) { return info.param.name; });

// Unlike the refusals above, an unreadable input ends the run with status 1 only after the
// readable inputs have converted.
TEST(ConvertCommandTest, AnUnreadableFileFailsAloneAndTheOthersStillConvert) {
    ScopedTempDir home;
    const fs::path folder = home / "out";
    // A plain text file that no demuxer will take as media.
    const fs::path text = home / "notes.txt";
    { std::ofstream(text) << "not a media file\n"; }
    const std::vector<std::string> arguments{
        "convert", "-p", "200", "-o", folder.string(), text.string(), ShortAudioSource().string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    EXPECT_EQ(run.exitCode, 1) << Describe(arguments, run);
    // The message is followed directly by the file's path, so the check matches the two joined.
    EXPECT_TRUE(Contains(run.standardError, "无法识别的音频或视频文件！" + text.string()))
        << Describe(arguments, run);
    EXPECT_EQ(FileNamesIn(folder),
              std::vector<std::string>{ShortAudioSource().stem().string() + ".mp3"});
}

} // namespace
} // namespace talvoro::testing
