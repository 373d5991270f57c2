// The list across a crash, end to end: the real program under a virtual X server on a private
// session bus adds two files, is killed with SIGKILL, and started again without files; its two
// rows are back and convert, the batch holds off sleep while it runs, and a stand-in
// notification server on that bus receives one notification at its end.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"

namespace fs = std::filesystem;
using namespace talvoro::testing;

namespace {

// Bound for a whole second run, conversion included, which is why it is longer than WaitFor's
// default.
constexpr auto kRunTimeout = std::chrono::seconds(300);

// Walks PATH folder by folder and returns the first entry the process may execute. An unset PATH
// or no match gives an empty path, which SetUp takes as the tool being missing. An empty entry
// between two colons yields the bare name, checked against the working folder.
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

// A file that does not exist yet reads as an empty string rather than an error, which lets the
// wait predicates poll files the program has not written.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// getline drops each newline, so "a\nb\n" gives two lines and empty text none; dumps and call logs
// are compared as these line lists.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A private session bus: dbus-daemon forks and tells its address and process id.
class PrivateSessionBus {
public:
    // The code reads the address as the first output line and the pid as the second. With --fork
    // the launching process exits, so pclose returns while the bus keeps running. Any failure
    // leaves the address empty or the pid at -1, which IsRunning reports.
    PrivateSessionBus() {
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (daemon == nullptr) {
            return;
        }
        char line[512] = {};
        if (fgets(line, sizeof line, daemon) != nullptr) {
            address_ = line;
            // fgets keeps the newline; the address goes into an environment variable and must not
            // end with one.
            while (!address_.empty() && address_.back() == '\n') {
                address_.pop_back();
            }
        }
        if (fgets(line, sizeof line, daemon) != nullptr) {
            // atoi gives 0 for an unreadable line, which IsRunning and the destructor treat as no
            // daemon.
            pid_ = std::atoi(line);
        }
        pclose(daemon);
    }
    ~PrivateSessionBus() {
        // Only a pid that was read is signalled: kill with 0 or -1 would reach a whole process
        // group or more.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
        }
    }
    // Not copyable: two copies would both signal the same daemon.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool IsRunning() const { return !address_.empty() && pid_ > 0; }
    const std::string& Address() const { return address_; }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// The process running `program` whose environment holds `marker`.
pid_t FindProcess(const fs::path& program, const std::string& marker) {
    // The process the test starts is xvfb-run, and the program runs beneath it, so the program is
    // found by scanning /proc. Only numeric entries are processes, their exe link must be the
    // program, and their environment must hold the marker, which tells this test's program from
    // any other run of the same binary.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        // The error_code form skips processes that ended or cannot be read instead of throwing.
        const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
        if (error || exe != program) {
            continue;
        }
        std::string environment = ReadFile(entry.path() / "environ");
        // environ holds NUL-terminated entries; turned into lines, the marker followed by a
        // newline matches a whole entry, the last one included.
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if (environment.find(marker + "\n") != std::string::npos) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return -1;
}

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    // Polls every 100 ms until the predicate holds. A predicate true at the first call returns at
    // once. False comes back only after the deadline, about 1200 polls with the 120 s default.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Counts non-overlapping occurrences by searching on after each match: "aaaa" holds "aa"
    // twice.
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// -a lets xvfb-run pick a free display number; -s passes the server one 1280x800 screen at 24
// bits, the whole screen string being a single argument.
const std::vector<std::string> kXvfbArguments = {"-a", "-s", "-screen 0 1280x800x24"};

// A home folder of the test's own, a private session bus with the stand-in desktop on it, and
// the program run there under a virtual X server.
class ListRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Missing tools skip the test rather than fail it; a bus that does not come up fails it.
        xvfbRun_ = FindOnPath("xvfb-run");
        if (xvfbRun_.empty() || FindOnPath("dbus-daemon").empty()) {
            GTEST_SKIP() << "xvfb-run or dbus-daemon is not installed";
        }
        bus_ = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE(bus_->IsRunning()) << "dbus-daemon did not start";
        // One environment serves the fake desktop and every run of the program, so they share the
        // private bus and the test's home. The automation script is read from script.txt, which is
        // rewritten before each run.
        environment_ = {
            "QT_QPA_PLATFORM=xcb",
            "SDL_AUDIODRIVER=dummy",
            "HOME=" + home_.path().string(),
            "TALVORO_CONFIG_DIR=" + (home_ / "config").string(),
            "XDG_VIDEOS_DIR=" + (home_ / "videos").string(),
            stateMarker_,
            "TALVORO_AUTOMATION=" + (home_ / "script.txt").string(),
            "DBUS_SESSION_BUS_ADDRESS=" + bus_->Address(),
            // Never the machine's own system bus.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (home_ / "no-system-bus").string(),
        };
        desktop_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{TALVORO_FAKE_DESKTOP_PATH, DesktopLog().string()},
            environment_, home_ / "desktop.log");
        ASSERT_TRUE(WaitFor([&] { return ReadFile(DesktopLog()).starts_with("ready"); }))
            << ReadFile(home_ / "desktop.log");
    }
    // The desktop ends here. The bus daemon is signalled when bus_ is destroyed, which happens
    // before home_, the first member, removes the temporary folder.
    void TearDown() override {
        if (desktop_) {
            desktop_->Terminate();
        }
    }

    fs::path DesktopLog() const { return home_ / "desktop-calls.tsv"; }
    // Where the program keeps its list under XDG_STATE_HOME; the tests read it to know the list
    // was saved.
    fs::path StateFile() const { return home_ / "state" / "talvoro" / "list.json"; }
    std::string ProgramLog() const { return ReadFile(home_ / "talvoro.log"); }

    std::string Source(const fs::path& fixture, const std::string& copy) {
        fs::create_directories(home_ / "sources");
        // Without overwrite options copy_file throws if the copy exists, so each copy name is used
        // once per test.
        fs::copy_file(fixture, home_ / "sources" / copy);
        return (home_ / "sources" / copy).string();
    }

    std::vector<std::string> ProgramArguments(const std::vector<std::string>& files) const {
        // For files {a, b}: xvfb-run, its three arguments, the program, a, b.
        std::vector<std::string> argv = {xvfbRun_.string()};
        argv.insert(argv.end(), kXvfbArguments.begin(), kXvfbArguments.end());
        argv.push_back(TALVORO_GUI_PATH);
        argv.insert(argv.end(), files.begin(), files.end());
        return argv;
    }

    // Runs the program with `script` until `isReady`, then kills it with SIGKILL.
    template <typename Predicate>
    void RunAndKill(const std::string& script, const std::vector<std::string>& files,
                    Predicate isReady) {
        // The temporary stream is flushed and closed at the end of the statement, so the script is
        // complete before the program starts.
        std::ofstream(home_ / "script.txt") << script;
        ChildProcess run(ProgramArguments(files), environment_, home_ / "talvoro.log");
        // The program's own log is shown if it never gets ready.
        ASSERT_TRUE(WaitFor(isReady)) << ProgramLog();
        // Killing xvfb-run would not reach the program itself. SIGKILL gives the program no chance
        // to save, so the restart sees only what was already on disk.
        const pid_t program = FindProcess(TALVORO_GUI_PATH, stateMarker_);
        ASSERT_GT(program, 0);
        ASSERT_EQ(kill(program, SIGKILL), 0);
        // xvfb-run ends with its program.
        run.Wait(std::chrono::seconds(60));
    }

    // Runs the program with `script` to its end; its exit status.
    int Run(const std::string& script) {
        std::ofstream(home_ / "script.txt") << script;
        ChildProcess run(ProgramArguments({}), environment_, home_ / "talvoro.log");
        // Waits up to kRunTimeout and returns the exit status, which the tests compare with 0.
        return run.Wait(kRunTimeout);
    }

    ScopedTempDir home_;
    // Declared after home_ so home_ is built first. It is both an environment entry and the marker
    // FindProcess looks for.
    const std::string stateMarker_ = "XDG_STATE_HOME=" + (home_ / "state").string();
    fs::path xvfbRun_;
    std::unique_ptr<PrivateSessionBus> bus_;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> desktop_;
};

} // namespace

TEST_F(ListRestartTest, ListSurvivesAKillAndConvertsWithSleepHeldAndOneNotification) {
    const std::vector<std::string> files = {Source(Fixture("h264_aac.mp4"), "one.mp4"),
                                            Source(Fixture("mpeg4_mp3.avi"), "two.avi")};
    // First run: the two files are added ("3GP手机视频格式"), then the program is killed.
    const fs::path addedList = home_ / "added.tsv";
    // Picks chooser page 1, confirms the chooser and the options, waits for btnStart and dumps the
    // list. A long pause then keeps the program running until the kill.
    RunAndKill("select Form7/suiPageControl1 1\n"
               "click Form7/suiButton1\n"
               "click Form8/suiButton1\n"
               "wait Form1/btnStart\n"
               "dump-list " +
                   addedList.string() + "\npause 600000\n",
               files, [&] {
                   // Ready once the window shows both rows and the state file holds two
                   // "sourcePath" entries, so the kill comes after the list was saved.
                   return Lines(ReadFile(addedList)).size() == 2 &&
                          CountOf(ReadFile(StateFile()), "\"sourcePath\"") == 2;
               });
    // An ASSERT inside RunAndKill returns only from the helper; this stops the test here too.
    ASSERT_FALSE(HasFatalFailure());

    // Second run, no files: the rows are back as they were and convert.
    const fs::path restoredList = home_ / "restored.tsv";
    const fs::path doneList = home_ / "done.tsv";
    // Dumps the restored list, then picks after-batch item 0, which does nothing, and converts.
    // Once btnAdd is waited on, it dumps the finished list and quits.
    ASSERT_EQ(Run("wait Form1/btnStart\n"
                  "dump-list " +
                  restoredList.string() +
                  "\nselect Form1/suiComboBox1 0\n"
                  "click Form1/btnStart\n"
                  "wait Form1/btnAdd\n"
                  "dump-list " +
                  doneList.string() + "\nquit\n"),
              0)
        << ProgramLog();

    // The restored rows match the rows dumped before the kill, line for line.
    EXPECT_EQ(Lines(ReadFile(restoredList)), Lines(ReadFile(addedList)));
    const std::vector<std::string> done = Lines(ReadFile(doneList));
    ASSERT_EQ(done.size(), 2u) << ReadFile(doneList);
    for (std::size_t row = 0; row < done.size(); ++row) {
        // rfind at position 0 tests for a prefix: row 0 must start with "1", a tab, the first
        // source path and a tab.
        EXPECT_EQ(done[row].rfind(std::to_string(row + 1) + "\t" + files[row] + "\t", 0), 0u)
            << done[row];
        // Each row ends with progress 100 and status "完成".
        EXPECT_TRUE(done[row].ends_with("\t100\t完成")) << done[row];
    }
    for (const char* output : {"one.3gp", "two.3gp"}) {
        // Each output is the source's name with a .3gp extension in videos/Talvoro, and must not
        // be empty.
        EXPECT_GT(fs::file_size(home_ / "videos" / "Talvoro" / output), 0u) << output;
    }

    // Sleep held while the batch ran, released at its end; one notification after it.
    const std::vector<std::string> calls = Lines(ReadFile(DesktopLog()));
    std::vector<std::string> kinds;
    for (const std::string& call : calls) {
        // The kind is the text before the first tab; a line without a tab is kept whole.
        kinds.push_back(call.substr(0, call.find('\t')));
    }
    // Exactly one Inhibit and one UnInhibit around the batch, and one Notify after it. The first
    // run, killed before converting, added no call.
    EXPECT_EQ(kinds, (std::vector<std::string>{"ready", "Inhibit", "UnInhibit", "Notify"}))
        << ReadFile(DesktopLog());
    // Checked before calls[1] and calls[3] are read.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1], "Inhibit\tTalvoro\t正在转换视频文件");
    EXPECT_EQ(calls[3], "Notify\tTalvoro\ttalvoro\t转换完成\t成功转换 2 个文件。\t"
                        "default,打开输出文件夹,open-folder,打开输出文件夹\ttalvoro");
}

// Killed while converting: the row comes back "准备" and its half-written output is gone.
TEST_F(ListRestartTest, KilledWhileConvertingLeavesNoHalfWrittenOutput) {
    // Large pictures, so that the conversion runs long enough to be caught under way.
    const fs::path longSource = FixtureDir() / "gui" / "large_mpeg4_1280x720_30s.avi";
    // Made once and kept under FixtureDir for later runs. At 30 s and 1280x720, the conversion is
    // still under way when the state file records it.
    if (!fs::exists(longSource)) {
        fs::create_directories(longSource.parent_path());
        FixtureSpec spec;
        spec.container = "avi";
        spec.videoEncoder = "mpeg4";
        spec.width = 1280;
        spec.height = 720;
        spec.audioEncoder = "libmp3lame";
        spec.durationSeconds = 30.0;
        MakeFixture(spec, longSource);
    }
    const std::string source = Source(longSource, "long.avi");
    // The chooser's first profile, "电脑上使用的AVI/MPEG视频".
    RunAndKill("click Form7/suiButton1\n"
               "click Form8/suiButton1\n"
               "select Form1/suiComboBox1 0\n"
               "click Form1/btnStart\n"
               "pause 600000\n",
               {source}, [&] {
                   // A "partialOutput" entry in the state file shows a conversion under way with
                   // its output named: the moment to kill.
                   return ReadFile(StateFile()).find("\"partialOutput\"") != std::string::npos;
               });
    ASSERT_FALSE(HasFatalFailure());
    const fs::path output = home_ / "videos" / "Talvoro" / "long.avi";
    // Without the output on disk, the check that the restart removed it would prove nothing.
    ASSERT_TRUE(fs::exists(output)) << "the kill came after the conversion";

    const fs::path restoredList = home_ / "restored.tsv";
    ASSERT_EQ(Run("wait Form1/btnStart\ndump-list " + restoredList.string() + "\nquit\n"), 0)
        << ProgramLog();
    const std::vector<std::string> rows = Lines(ReadFile(restoredList));
    ASSERT_EQ(rows.size(), 1u);
    // Still one row for the same source, its status back to "准备".
    EXPECT_EQ(rows[0].rfind("1\t" + source + "\t", 0), 0u) << rows[0];
    EXPECT_TRUE(rows[0].ends_with("\t准备")) << rows[0];
    EXPECT_FALSE(fs::exists(output));
    // The restart removed the half-written file and logged its path.
    EXPECT_NE(ProgramLog().find("removed the unfinished output " + output.string()),
              std::string::npos)
        << ProgramLog();
    // Only the output goes; the source stays.
    EXPECT_TRUE(fs::exists(source));
}
