// The real program end to end: `talvoro` started under a virtual X server on the xcb platform with
// three files on its command line, driven by its automation script through the format chooser
// ("下一步"), the options dialog ("确定") and "转换"; its list and its outputs are then read back.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "LibraryBinder.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "PictureReader.h"
#include "TestEnvironment.h"

namespace fs = std::filesystem;
using namespace talvoro;
using namespace talvoro::testing;

namespace {

constexpr int kRunTimeoutSeconds = 300;

fs::path FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Runs `argv` with `environment` added, both outputs into `logFile`; the exit status, or -1 when
// it had to be killed.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const fs::path& logFile) {
    ChildProcess child(argv, environment, logFile, true);
    return child.Wait(std::chrono::seconds(kRunTimeoutSeconds));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The program on a virtual X server with `files` on its command line, its settings and videos
// folders under `home`, driven by `home`/script.txt; extra variables (the lock) added.
int RunProgramUnderXvfb(const fs::path& xvfbRun, const ScopedTempDir& home,
                        const std::vector<std::string>& files,
                        const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> argv = {xvfbRun.string(), "-a", "-s", "-screen 0 1280x800x24",
                                     TALVORO_GUI_PATH};
    argv.insert(argv.end(), files.begin(), files.end());
    std::vector<std::string> environment = {
        "QT_QPA_PLATFORM=xcb",
        // No sound card on the virtual server: the preview plays to SDL's dummy output.
        "SDL_AUDIODRIVER=dummy",
        "HOME=" + home.path().string(),
        "TALVORO_CONFIG_DIR=" + (home / "config").string(),
        "XDG_VIDEOS_DIR=" + (home / "videos").string(),
        // The list the program keeps between runs stays in the test's folder.
        "XDG_STATE_HOME=" + (home / "state").string(),
        "TALVORO_AUTOMATION=" + (home / "script.txt").string(),
    };
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    return RunProgram(argv, environment, home / "talvoro.log");
}

} // namespace

TEST(EndToEndTest, ProgramConvertsFilesFromItsCommandLineThroughChooserAndOptions) {
    const fs::path xvfbRun = FindOnPath("xvfb-run");
    if (xvfbRun.empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    ScopedTempDir home;
    fs::create_directories(home / "sources");
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"h264_aac.mp4", "one.mp4"},
        {"mpeg4_mp3.avi", "two.avi"},
        {"h264_vorbis.mkv", "three.mkv"}};
    std::vector<std::string> files;
    for (const auto& [fixture, copy] : sources) {
        fs::copy_file(Fixture(fixture), home / "sources" / copy);
        files.push_back((home / "sources" / copy).string());
    }
    const fs::path listFile = home / "list.tsv";
    // Page 2 of the chooser, its first profile "3GP手机视频格式"; after the batch nothing else.
    std::ofstream(home / "script.txt") << "select Form7/suiPageControl1 1\n"
                                          "click Form7/suiButton1\n"
                                          "click Form8/suiButton1\n"
                                          "select Form1/suiComboBox1 0\n"
                                          "click Form1/btnStart\n"
                                          "wait Form1/btnAdd\n"
                                          "dump-list "
                                       << listFile.string() << "\nquit\n";
    ASSERT_EQ(RunProgramUnderXvfb(xvfbRun, home, files), 0) << ReadFile(home / "talvoro.log");

    const std::string list = ReadFile(listFile);
    std::stringstream rows(list);
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), sources.size()) << list;
    const fs::path outputFolder = home / "videos" / "Talvoro";
    ASSERT_TRUE(LibraryBinder().LoadLibrarySet(EngineLibrarySet)) << LibraryBinder().LastErrMsg();
    for (std::size_t row = 0; row < sources.size(); ++row) {
        const fs::path source = home / "sources" / sources[row].second;
        // Rows in command-line order: number, source, formats, time, bar, status.
        EXPECT_EQ(lines[row].rfind(std::to_string(row + 1) + "\t" + source.string() + "\t", 0), 0u)
            << list;
        EXPECT_NE(lines[row].find("\t3GP\t"), std::string::npos) << list;
        EXPECT_TRUE(lines[row].ends_with("\t100\t完成")) << list;

        const fs::path output = outputFolder / (source.stem().string() + ".3gp");
        TMediaProbe outputProbe;
        ASSERT_TRUE(outputProbe.LoadFile(output.string())) << output;
        EXPECT_EQ(outputProbe.VideoStreamCount(), 1);
        EXPECT_EQ(outputProbe.AudioStreamCount(), 1);
        TFileStreamInfo outputInfo;
        outputProbe.GetFileStreamInfo(outputInfo);
        TMediaProbe sourceProbe;
        ASSERT_TRUE(sourceProbe.LoadFile(source.string()));
        TFileStreamInfo sourceInfo;
        sourceProbe.GetFileStreamInfo(sourceInfo);
        EXPECT_NEAR(static_cast<double>(outputInfo.Duration),
                    static_cast<double>(sourceInfo.Duration), 500000.0)
            << output;
    }
}

// The preview in the real window: the added row's source shows its first picture in the panel
// (drawn there by the player through the panel's X11 window), "播放" moves the picture, and
// "捕捉快照" writes the first numbered snapshot.
TEST(EndToEndTest, PreviewShowsThePictureInThePanelAndTakesSnapshots) {
    const fs::path xvfbRun = FindOnPath("xvfb-run");
    if (xvfbRun.empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    ScopedTempDir home;
    fs::create_directories(home / "sources");
    const fs::path source = home / "sources" / "trip.mp4";
    fs::copy_file(Fixture("h264_aac.mp4"), source);
    const fs::path paused = home / "paused.png";
    const fs::path playing = home / "playing.png";
    std::ofstream(home / "script.txt") << "select Form7/suiPageControl1 1\n"
                                          "click Form7/suiButton1\n"
                                          "click Form8/suiButton1\n"
                                          "wait Form1/btnStart\n"
                                          "pause 1500\n"
                                          "grab Form1/Panel2 "
                                       << paused.string()
                                       << "\n"
                                          "click Form1/Image3\n"
                                          "pause 1200\n"
                                          "grab Form1/Panel2 "
                                       << playing.string()
                                       << "\n"
                                          "click Form1/Image4\n"
                                          "click Form1/Image24\n"
                                          "pause 300\n"
                                          "quit\n";
    ASSERT_EQ(RunProgramUnderXvfb(xvfbRun, home, {source.string()}), 0)
        << ReadFile(home / "talvoro.log");

    std::string error;
    const std::unique_ptr<TBitmap> first = ReadFirstPicture(paused, error);
    ASSERT_NE(first, nullptr) << error;
    const std::unique_ptr<TBitmap> later = ReadFirstPicture(playing, error);
    ASSERT_NE(later, nullptr) << error;
    EXPECT_EQ(first->Width(), 313);
    EXPECT_EQ(first->Height(), 190);
    // The test pattern is bright and colourful; an empty panel is black.
    EXPECT_GT(MeanBrightness(*first), 40.0);
    EXPECT_GT(MeanDifference(*first, *later), 1.0) << "the picture did not move while playing";

    const fs::path snapshot = home / "videos" / "Talvoro" / "快照" / "trip_1.bmp";
    ASSERT_TRUE(fs::is_regular_file(snapshot)) << ReadFile(home / "talvoro.log");
    const std::unique_ptr<TBitmap> taken = ReadFirstPicture(snapshot, error);
    ASSERT_NE(taken, nullptr) << error;
    EXPECT_EQ(taken->Width(), 320);
    EXPECT_EQ(taken->Height(), 240);
}

// A locked installation: the password window comes before anything else; the right password
// lets the main window on, a wrong one is reported and ends the program by itself.
TEST(EndToEndTest, LockedStartAsksForThePassword) {
    const fs::path xvfbRun = FindOnPath("xvfb-run");
    if (xvfbRun.empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    struct Case {
        const char* typed;
        const char* afterConfirm;
    };
    const Case cases[] = {
        {"secret", "wait Form1/btnAdd\nquit\n"},
        // No "quit": the program has to end on its own after the message.
        {"Secret", "click MessageBox/Ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScopedTempDir home;
        // "secret" in the lock's own encoding: every byte exclusive-or 0x4C.
        std::string encoded = "secret";
        for (char& byte : encoded) {
            byte = static_cast<char>(byte ^ 0x4C);
        }
        std::ofstream(home / "lock.ini") << "[lock]\nps=" << encoded << "\n";
        std::ofstream(home / "script.txt")
            << "type TForm5/suiEdit1 " << c.typed << "\nclick TForm5/suiButton2\n"
            << c.afterConfirm;
        EXPECT_EQ(RunProgramUnderXvfb(xvfbRun, home, {},
                                      {"TALVORO_LOCK_FILE=" + (home / "lock.ini").string()}),
                  0)
            << ReadFile(home / "talvoro.log");
        // The program never changes the lock.
        EXPECT_EQ(ReadFile(home / "lock.ini"), "[lock]\nps=" + encoded + "\n");
    }
}

// The output folder changed after the add, under "自动生成相应的新文件名": a file of the
// output's name there is the user's and keeps its bytes; the conversion gets a "(New_1)" name.
TEST(EndToEndTest, FolderChangedAfterTheAddKeepsTheFileThereAndTakesANewName) {
    const fs::path xvfbRun = FindOnPath("xvfb-run");
    if (xvfbRun.empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    ScopedTempDir home;
    fs::create_directories(home / "sources");
    const fs::path source = home / "sources" / "clip.mp4";
    fs::copy_file(Fixture("h264_aac.mp4"), source);
    const fs::path otherFolder = home / "elsewhere";
    fs::create_directories(otherFolder);
    const fs::path usersFile = otherFolder / "clip.3gp";
    std::ofstream(usersFile) << "the user's own bytes";
    std::ofstream(home / "script.txt") << "select Form7/suiPageControl1 1\n"
                                          "click Form7/suiButton1\n"
                                          "click Form8/suiButton1\n"
                                          "wait Form1/btnStart\n"
                                          "type Form1/suiEdit1 "
                                       << otherFolder.string()
                                       << "\n"
                                          "select Form1/suiComboBox1 0\n"
                                          "click Form1/btnStart\n"
                                          "wait Form1/btnAdd\n"
                                          "quit\n";
    ASSERT_EQ(RunProgramUnderXvfb(xvfbRun, home, {source.string()}), 0)
        << ReadFile(home / "talvoro.log");

    EXPECT_EQ(ReadFile(usersFile), "the user's own bytes");
    const fs::path made = otherFolder / "clip(New_1).3gp";
    ASSERT_TRUE(LibraryBinder().LoadLibrarySet(EngineLibrarySet)) << LibraryBinder().LastErrMsg();
    TMediaProbe probe;
    ASSERT_TRUE(probe.LoadFile(made.string())) << ReadFile(home / "talvoro.log");
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    // The folder of the add got nothing.
    EXPECT_FALSE(fs::exists(home / "videos" / "Talvoro" / "clip.3gp"));
}

// A locked start with a file on the command line: the password comes first. Were the format
// chooser shown above the password window, the typing step could not reach the password window
// (a step belongs to the topmost modal window) and the run would fail. A wrong password ends
// the program with the file never added.
TEST(EndToEndTest, LockedStartWithAFileAsksForThePasswordBeforeTheFile) {
    const fs::path xvfbRun = FindOnPath("xvfb-run");
    if (xvfbRun.empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    struct Case {
        const char* typed;
        const char* afterConfirm;
        bool isAdded;
    };
    const Case cases[] = {
        {"secret",
         "select Form7/suiPageControl1 1\nclick Form7/suiButton1\nclick Form8/suiButton1\n"
         "wait Form1/btnStart\ndump-list LIST\nquit\n",
         true},
        {"Secret", "click MessageBox/Ok\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScopedTempDir home;
        fs::create_directories(home / "sources");
        const fs::path source = home / "sources" / "clip.mp4";
        fs::copy_file(Fixture("h264_aac.mp4"), source);
        std::string encoded = "secret";
        for (char& byte : encoded) {
            byte = static_cast<char>(byte ^ 0x4C);
        }
        std::ofstream(home / "lock.ini") << "[lock]\nps=" << encoded << "\n";
        const fs::path listFile = home / "list.tsv";
        std::string afterConfirm = c.afterConfirm;
        if (const auto at = afterConfirm.find("LIST"); at != std::string::npos) {
            afterConfirm.replace(at, 4, listFile.string());
        }
        std::ofstream(home / "script.txt")
            << "type TForm5/suiEdit1 " << c.typed << "\nclick TForm5/suiButton2\n"
            << afterConfirm;
        EXPECT_EQ(RunProgramUnderXvfb(xvfbRun, home, {source.string()},
                                      {"TALVORO_LOCK_FILE=" + (home / "lock.ini").string()}),
                  0)
            << ReadFile(home / "talvoro.log");
        // Added after the password, as its one row.
        if (c.isAdded) {
            const std::string list = ReadFile(listFile);
            EXPECT_EQ(list.rfind("1\t" + source.string() + "\t", 0), 0u) << list;
            EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1) << list;
        }
    }
}
