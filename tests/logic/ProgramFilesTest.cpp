// The installed programs' own files and command line: where the data files are looked up, and
// which arguments the window program answers before its windows start.
#include "DataFiles.h"
#include "ProgramCommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestEnvironment.h"

namespace talvoro {
namespace {

namespace fs = std::filesystem;

TEST(DataFilesTest, DataFolderFromProgramLeadsToTheSharedDataOfThePrefix) {
    // Whatever the install layout, the data folder ends in "talvoro" and is relative: an absolute
    // path here would be the build machine's.
    const fs::path relative(DataFolderFromProgram());
    EXPECT_TRUE(relative.is_relative()) << relative;
    EXPECT_EQ(relative.filename(), "talvoro") << relative;
}

TEST(DataFilesTest, FoldersInOrder) {
    const fs::path installed =
        (fs::path("/opt/x/bin/") / DataFolderFromProgram()).lexically_normal();
    struct Case {
        std::string variable;
        fs::path programFolder;
        std::vector<fs::path> expected;
    };
    const Case cases[] = {
        {"", "/opt/x/bin/", {installed, "/opt/x/bin/"}},
        {"/data", "/opt/x/bin/", {"/data", installed, "/opt/x/bin/"}},
        {"/data", "", {"/data"}}, // the program's own file could not be read
        {"", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DataFolders(c.variable, c.programFolder), c.expected)
            << "variable \"" << c.variable << "\", program folder " << c.programFolder;
    }
}

TEST(DataFilesTest, TheNamedFolderWinsAndMissingFilesAreEmpty) {
    testing::ScopedTempDir folder;
    fs::create_directories(folder / "help");
    std::ofstream(folder / "help" / "index.html") << "<html></html>";
    fs::create_directories(folder / "sounds" / "cam.wav"); // a folder is no sound file

    const char* previous = std::getenv(kDataFolderVariable);
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv(kDataFolderVariable, folder.path().c_str(), 1);
    const fs::path help = FindDataFile(kHelpPageFile);
    const fs::path sound = FindDataFile(kClickSoundFile);
    const fs::path nothing = FindDataFile("help/no-such-page.html");
    if (previous != nullptr) {
        ::setenv(kDataFolderVariable, saved.c_str(), 1);
    } else {
        ::unsetenv(kDataFolderVariable);
    }

    EXPECT_EQ(help, folder / "help" / "index.html");
    // A folder where the sound should be is passed over for the next data folder.
    EXPECT_NE(sound, folder / "sounds" / "cam.wav");
    EXPECT_TRUE(nothing.empty()) << nothing;
}

TEST(ProgramCommandLineTest, RequestsBeforeTheWindows) {
    struct Case {
        std::vector<std::string_view> arguments;
        ProgramRequest expected;
    };
    const Case cases[] = {
        {{}, ProgramRequest::OpenWindow},
        {{"film.mkv", "b.mp4"}, ProgramRequest::OpenWindow},
        {{"--version"}, ProgramRequest::ShowVersion},
        {{"--help"}, ProgramRequest::ShowHelp},
        {{"-h"}, ProgramRequest::ShowHelp},
        {{"film.mkv", "--help"}, ProgramRequest::ShowHelp},
        {{"--", "--help"}, ProgramRequest::OpenWindow},                    // a file named "--help"
        {{"-platform", "offscreen", "a.mp4"}, ProgramRequest::OpenWindow}, // Qt's own options
        {{"--versions"}, ProgramRequest::OpenWindow},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string_view argument : c.arguments) {
            shown += std::string(argument) + " ";
        }
        EXPECT_EQ(ReadProgramRequest(c.arguments), c.expected) << shown;
    }
}

} // namespace
} // namespace talvoro
