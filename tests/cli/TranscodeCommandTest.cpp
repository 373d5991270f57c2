// talvoro-cli transcode: one engine task from an input and an output options text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so that a refused run can be checked to have left the input
// byte for byte as it was.
std::string FileBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The first --out text splits its lines with both kinds of separator, and the second --out text
// adds two more lines. The checks on the written file show that every line took effect: MPEG-4
// video at 160x120, and AAC audio at 22050 Hz with one channel.
TEST(TranscodeCommandTest, OptionsTextsReachTheTaskAndPlainProgressLinesFollowIt) {
    ScopedTempDir folder;
    const fs::path output = folder / "out.mkv";
    // Both line separators of an options text, and a second --out adding lines.
    const std::vector<std::string> arguments{"transcode",
                                             "--in",
                                             "f=mp4",
                                             "--out",
                                             "vcodec=mpeg4<CRLF>s=160x120\nacodec=aac",
                                             "--out",
                                             "ar=22050<CRLF>ac=1",
                                             ShortVideoSource().string(),
                                             output.string()};
    // No terminal flag is given here, so standard output is a pipe, and the plain-progress checks
    // below depend on that.
    const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);

    // Not a terminal: whole lines only, nothing redrawn.
    EXPECT_NE(run.standardOutput.find("转换中..."), std::string::npos) << run.standardOutput;
    // The closing line names the output file and ends in a newline, so it is written as a whole
    // line rather than drawn over the progress line.
    EXPECT_NE(run.standardOutput.find("-> " + output.string() + ": 完成\n"), std::string::npos)
        << run.standardOutput;
    // Neither a carriage return nor an escape sequence may appear anywhere, because either one
    // would mean a line was redrawn.
    EXPECT_EQ(run.standardOutput.find_first_of("\r\x1b"), std::string::npos);
    // A successful run writes nothing at all to standard error.
    EXPECT_EQ(run.standardError, "");

    const MediaFacts facts = ReadMediaFacts(output);
    ASSERT_TRUE(facts.isOpen) << facts.openError;
    const StreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
    const StreamFacts* audio = facts.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codecId, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(video->width, 160);
    EXPECT_EQ(video->height, 120);
    EXPECT_TRUE(video->isDecodable);
    EXPECT_EQ(audio->codecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(audio->sampleRate, 22050);
    EXPECT_EQ(audio->channels, 1);
    // The duration is in microseconds, so these bounds allow 0.8 s to 1.3 s for the short source
    // after re-encoding.
    EXPECT_GT(facts.durationUs, 800'000);
    EXPECT_LT(facts.durationUs, 1'300'000);
}

TEST(TranscodeCommandTest, OnATerminalTheProgressLineIsRedrawnInPlace) {
    ScopedTempDir folder;
    const fs::path output = folder / "out.avi";
    const std::vector<std::string> arguments{"transcode", "--out", "vcodec=mpeg4",
                                             ShortVideoSource().string(), output.string()};
    // The extra true runs the command on a terminal, as the test name says, which is what turns on
    // the redrawn progress line.
    const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()), true);
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    // The live line is drawn, then taken back (one row up, cleared) for the closing line.
    EXPECT_NE(run.standardOutput.find("转换中..."), std::string::npos) << run.standardOutput;
    // ESC[1A moves the cursor up one row, CR returns it to the first column, and ESC[J clears to
    // the end of the screen. The closing line is then written where the live line was.
    EXPECT_NE(run.standardOutput.find("\x1b[1A\r\x1b[J"), std::string::npos) << run.standardOutput;
    EXPECT_NE(run.standardOutput.find("完成"), std::string::npos) << run.standardOutput;
}

// One refusal case. The table gives exit code 2 to the refusals about the file arguments
// themselves, and exit code 1 to failures reported while opening the input or setting up or
// running the task.
struct RefusedTranscode {
    const char* name;
    std::vector<std::string> options; // before INPUT OUTPUT
    bool isInputMissing;
    bool isOutputTheInput;
    int exitCode;
    const char* message; // part of standard error
};

// Names the case in test listings instead of its bytes.
void PrintTo(const RefusedTranscode& refused, std::ostream* out) {
    *out << refused.name;
}

class TranscodeRefusalTest : public ::testing::TestWithParam<RefusedTranscode> {};

// Every case must end with the expected exit code and message, print no closing line, and leave no
// output file and no changed input.
TEST_P(TranscodeRefusalTest, FailsWithTheSystemsMessageAndWritesNothing) {
    const RefusedTranscode& refused = GetParam();
    ScopedTempDir folder;
    // A copy of the source, so that the "output is the input" cases can check it stays intact.
    const fs::path input = folder / (refused.isInputMissing ? "missing.mp4" : "input.mp4");
    if (!refused.isInputMissing) {
        fs::copy_file(ShortVideoSource(), input);
    }
    // The input's bytes are taken before the run so they can be compared afterwards. A missing
    // input has nothing to compare.
    const std::string inputBytes = refused.isInputMissing ? "" : FileBytes(input);
    // The input under another spelling of its path.
    const fs::path output = refused.isOutputTheInput
                                ? folder / "." / "sub" / ".." / input.filename()
                                : folder / "out.mp4";
    // The "sub" folder must exist for the "sub/.." part of the path to resolve back to the folder.
    // Without it, the spelled path would not name the input at all. It is created in every case,
    // which does no harm.
    fs::create_directories(folder / "sub");

    // The case's options go between the command name and the two file paths.
    std::vector<std::string> arguments{"transcode"};
    arguments.insert(arguments.end(), refused.options.begin(), refused.options.end());
    arguments.push_back(input.string());
    arguments.push_back(output.string());
    const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()));

    EXPECT_EQ(run.exitCode, refused.exitCode) << Describe(arguments, run);
    // The message only has to appear as part of standard error, so any prefix the program adds
    // does not matter.
    EXPECT_NE(run.standardError.find(refused.message), std::string::npos)
        << Describe(arguments, run);
    EXPECT_EQ(run.standardOutput.find("完成"), std::string::npos);
    // In the same-file case the output path names the input, so out.mp4 is never involved. Instead
    // the input must be unchanged.
    if (refused.isOutputTheInput) {
        EXPECT_EQ(FileBytes(input), inputBytes) << "the input was written over";
    } else {
        // A refused run must not leave even a partial output file behind.
        EXPECT_FALSE(fs::exists(folder / "out.mp4"));
    }
}

// Test names come from each case's name. In OptionsTextMissing, "--out" takes the input path as
// its options text, which leaves only one file argument and gives the "needs an input and an
// output file" message.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeRefusalTest,
    ::testing::Values(
        RefusedTranscode{
            "MissingInput", {}, true, false, 1, "missing.mp4: No such file or directory"},
        RefusedTranscode{"BadOutputValue",
                         {"--out", "vcodec=mpeg4<CRLF>s=abc"},
                         false,
                         false,
                         1,
                         "Incorrect frame size"},
        RefusedTranscode{"BadInputValue",
                         {"--in", "ss=abc"},
                         false,
                         false,
                         1,
                         "Invalid duration specification for ss: abc"},
        RefusedTranscode{"WrongInputFormat",
                         {"--in", "f=nosuchformat"},
                         false,
                         false,
                         1,
                         "Unknown input format"},
        RefusedTranscode{"UnknownEncoder",
                         {"--out", "vcodec=nosuchcodec"},
                         false,
                         false,
                         1,
                         "Unknown encoder 'nosuchcodec'"},
        // Refused only when the run opens the encoder: the task's error ends the batch.
        RefusedTranscode{"EncoderRefusesTheSize",
                         {"--out", "vcodec=h263<CRLF>s=100x100"},
                         false,
                         false,
                         1,
                         "Error while opening encoder"},
        RefusedTranscode{"OutputIsTheInput",
                         {"--out", "vcodec=mpeg4"},
                         false,
                         true,
                         2,
                         "the output file is the input file"},
        RefusedTranscode{
            "OptionsTextMissing", {"--out"}, false, false, 2, "needs an input and an output file"}),
    [](const ::testing::TestParamInfo<RefusedTranscode>& info) { return info.param.name; });

// The link is a third spelling of the input, so the refusal has to see that both paths lead to the
// same file, not just compare the path text. It must refuse with code 2 and leave the input
// intact.
TEST(TranscodeCommandTest, OutputThroughALinkToTheInputIsRefused) {
    ScopedTempDir folder;
    const fs::path input = folder / "input.mp4";
    fs::copy_file(ShortVideoSource(), input);
    const std::string inputBytes = FileBytes(input);
    fs::create_symlink(input, folder / "link.mp4");
    const std::vector<std::string> arguments{"transcode", input.string(),
                                             (folder / "link.mp4").string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()));
    EXPECT_EQ(run.exitCode, 2) << Describe(arguments, run);
    EXPECT_EQ(FileBytes(input), inputBytes);
}

} // namespace
} // namespace talvoro::testing

namespace talvoro::testing {
namespace {

// Each case sets only SDL's video driver. In both cases the run must succeed and write a decodable
// file, and only the no-display case may print the preview warning.
TEST(TranscodeCommandTest, PreviewShowsAWindowOrConvertsWithoutOne) {
    struct Case {
        const char* label;
        const char* videoDriver;
        bool isWindowShown;
    };
    // SDL's dummy driver makes windows without a display; an unknown driver makes none.
    const Case cases[] = {
        {"a display", "dummy", true},
        {"no display", "no-such-driver", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir folder;
        const fs::path output = folder / "out.avi";
        const std::vector<std::string> arguments{"transcode",
                                                 "--preview",
                                                 "--out",
                                                 "vcodec=mpeg4<CRLF>acodec=mp2",
                                                 ShortVideoSource().string(),
                                                 output.string()};
        std::map<std::string, std::string> environment = IsolatedEnvironment(folder.path());
        environment["SDL_VIDEODRIVER"] = c.videoDriver;
        // There is no terminal flag, so a missing preview window has to be reported on standard
        // error instead of ending the run.
        const CliRun run = RunCli(arguments, environment);
        ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
        // The text "no preview window (" in standard error is the sign that the command went on
        // converting without a window.
        const bool isRefused = run.standardError.find("no preview window (") != std::string::npos;
        EXPECT_EQ(isRefused, !c.isWindowShown) << run.standardError;
        // With or without a window, the output must hold decodable video.
        const MediaFacts facts = ReadMediaFacts(output);
        ASSERT_TRUE(facts.isOpen) << facts.openError;
        const StreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_TRUE(video->isDecodable);
    }
}

} // namespace
} // namespace talvoro::testing
