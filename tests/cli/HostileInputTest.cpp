// Inputs that must stay inside themselves, through every front door of talvoro-cli: refused with
// a message naming the file (or converted as the plain file they are), nothing read beyond them,
// nothing written but the planned output, the process alive to say so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "CliTestSupport.h"
#include "HostileInputs.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// The command-line runs happen in `folder`, so that relative names mean files there.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedCurrentFolder() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }

private:
    fs::path previous_;
};

std::set<fs::path> EntriesOf(const fs::path& folder) {
    std::set<fs::path> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        entries.insert(entry.path());
    }
    return entries;
}

std::string FileBytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

TEST(HostileInputTest, EveryCommandRefusesByNameOrConvertsThePlainFile) {
    ScopedTempDir folder;
    const fs::path inputs = folder / "inputs";
    fs::create_directories(inputs);
    LoopbackWitness witness;
    const std::vector<HostileInput> table =
        MakeHostileInputs(inputs, ShortVideoSource(), witness, true);
    const ScopedCurrentFolder here(inputs);
    std::map<std::string, std::string> environment = IsolatedEnvironment(folder.path());
    environment["SDL_VIDEODRIVER"] = "offscreen";
    environment["SDL_AUDIODRIVER"] = "dummy";

    int caseNumber = 0;
    for (const HostileInput& input : table) {
        SCOPED_TRACE(input.label);
        const fs::path out = folder / ("out" + std::to_string(++caseNumber));
        fs::create_directories(out);
        const std::set<fs::path> before = EntriesOf(inputs);
        const std::string transcoded = (out / "transcoded.mkv").string();
        const std::vector<std::vector<std::string>> commands = {
            {"probe", "--", input.name},
            {"convert", "-p", "1", "-o", out.string(), "--", input.name},
            {"transcode", "--out", "vcodec=mpeg4<CRLF>acodec=mp2", "--", input.name, transcoded},
            {"play", "--mute", "--", input.name},
        };
        for (const std::vector<std::string>& arguments : commands) {
            SCOPED_TRACE(arguments.front());
            // Under the sanitizers the player's window is checked for memory errors but not for
            // leaks: SDL's video drivers keep what the modules they unload allocated (as the
            // windows' suites do).
            std::map<std::string, std::string> runEnvironment = environment;
            if (arguments.front() == "play") {
                runEnvironment["ASAN_OPTIONS"] = "detect_leaks=0";
            }
            const CliRun run = RunCli(arguments, runEnvironment, false, 120);
            if (input.isMedia) {
                EXPECT_EQ(run.exitCode, 0) << Describe(arguments, run);
                continue;
            }
            // Refused, alive to say why, and by the file's name.
            EXPECT_EQ(run.exitCode, 1) << Describe(arguments, run);
            EXPECT_NE(run.standardError.find(input.name), std::string::npos)
                << Describe(arguments, run);
            EXPECT_NE(run.standardError.find(input.reason), std::string::npos)
                << Describe(arguments, run);
        }
        // Nothing written but the planned outputs, and those only from real media.
        EXPECT_EQ(EntriesOf(inputs), before);
        const std::set<fs::path> written = EntriesOf(out);
        if (input.isMedia) {
            EXPECT_EQ(written.size(), 2u);
            const MediaFacts facts = ReadMediaFacts(transcoded);
            EXPECT_TRUE(facts.isOpen) << facts.openError;
            ASSERT_NE(facts.First(AVMEDIA_TYPE_VIDEO), nullptr);
            EXPECT_TRUE(facts.First(AVMEDIA_TYPE_VIDEO)->isDecodable);
        } else {
            EXPECT_TRUE(written.empty());
        }
    }
    // No playlist reached out, and the files they named were read by nobody but us.
    EXPECT_FALSE(witness.WasContacted());
}

TEST(HostileInputTest, TranscodeNeverWritesOverItsInputByAnyName) {
    ScopedTempDir folder;
    const fs::path input = folder / "in.mkv";
    fs::copy_file(ShortVideoSource(), input);
    fs::create_hard_link(input, folder / "hard.mkv");
    const std::string inputBytes = FileBytes(input);
    const ScopedCurrentFolder here(folder.path());
    struct Case {
        const char* output;
        // A name that is another file ("file:in.mkv" is a file of that name) is written.
        bool isAnotherFile;
    };
    for (const Case& c : {Case{"in.mkv", false}, Case{"./in.mkv", false}, Case{"hard.mkv", false},
                          Case{"file:in.mkv", true}}) {
        SCOPED_TRACE(c.output);
        const std::vector<std::string> arguments{"transcode", "in.mkv", c.output};
        const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()));
        EXPECT_EQ(run.exitCode == 0, c.isAnotherFile) << Describe(arguments, run);
        EXPECT_EQ(FileBytes(input), inputBytes);
        if (!c.isAnotherFile) {
            EXPECT_NE(run.standardError.find(c.output), std::string::npos)
                << Describe(arguments, run);
        }
    }
    EXPECT_TRUE(ReadMediaFacts(folder / "file:in.mkv").isOpen);
}

TEST(HostileInputTest, AForcedFormatThatOpensOtherFilesIsRefused) {
    ScopedTempDir folder;
    const fs::path media = folder / "clip.mp4";
    fs::copy_file(ShortVideoSource(), media);
    const fs::path list = folder / "list.txt";
    std::ofstream(list) << "ffconcat version 1.0\nfile '" << media.string() << "'\n";
    for (const char* format : {"concat", "hls", "sdp", "image2pipe"}) {
        SCOPED_TRACE(format);
        const fs::path output = folder / (std::string(format) + ".mkv");
        const std::vector<std::string> arguments{"transcode", "--in", std::string("f=") + format,
                                                 list.string(), output.string()};
        const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()));
        const bool isSelfContained = std::string(format) == "image2pipe";
        if (isSelfContained) {
            // Reads only the file it is given (which holds no picture here).
            EXPECT_EQ(run.standardError.find("refers to other files"), std::string::npos)
                << Describe(arguments, run);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << Describe(arguments, run);
        EXPECT_NE(run.standardError.find(list.string() + ": a playlist that refers to other files"),
                  std::string::npos)
            << Describe(arguments, run);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(HostileInputTest, AnOutputPlaceHoldingALinkOrAPipeIsRefusedNotWrittenThrough) {
    ScopedTempDir folder;
    const fs::path target = folder / "target.txt";
    std::ofstream(target) << "the user's own bytes";
    const fs::path out = folder / "out";
    fs::create_directories(out);
    for (const char* kind : {"link", "pipe"}) {
        SCOPED_TRACE(kind);
        const fs::path place = out / "clip.avi";
        fs::remove(place);
        if (std::string(kind) == "link") {
            fs::create_symlink(target, place);
        } else {
            ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        }
        const fs::path source = folder / "clip.mp4";
        fs::copy_file(ShortVideoSource(), source, fs::copy_options::overwrite_existing);
        const std::vector<std::string> arguments{"convert", "-p",         "1",
                                                 "-o",      out.string(), source.string()};
        const CliRun run = RunCli(arguments, IsolatedEnvironment(folder.path()), false, 120);
        EXPECT_EQ(run.exitCode, 1) << Describe(arguments, run);
        EXPECT_NE(run.standardError.find(place.string()), std::string::npos)
            << Describe(arguments, run);
        EXPECT_EQ(FileBytes(target), "the user's own bytes");
        EXPECT_EQ(EntriesOf(out), std::set<fs::path>{place});
    }
}

} // namespace
} // namespace talvoro::testing
