// talvoro-cli play FILE [--paused] [--start SECONDS] [--mute] [--volume 0-128]
//
// Plays a file in a window of its own with the player component. Keys in the window (or on the
// terminal): space pauses and resumes, left/right seek 10 s, m mutes, q quits; closing the window
// quits too. In the window, f or a double click toggles full screen (the player's own). The
// position is shown on a terminal. Exit 0 at the end of the file or on quit.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "Commands.h"
#include "Console.h"
#include "MainThread.h"
#include "MediaHelpers.h"
#include "MediaPlayer.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

namespace {

using namespace std::chrono_literals;

// Ten seconds in microseconds, the unit of the player's positions and of the seeks below.
constexpr int64_t kSeekStepUs = 10'000'000;

// The actions a key can ask for; window keys and terminal keys both map onto these five, so the
// loop handles one set.
enum class Key { PauseResume, SeekBack, SeekForward, Mute, Quit };

// Keys come from the play thread (window) and from the terminal; the main thread acts on them.
class KeyQueue {
public:
    // Appends under the lock, so the window callback and the terminal reader can push while the
    // main thread drains the queue.
    void Push(Key key) {
        std::lock_guard lock(mutex_);
        keys_.push_back(key);
    }
    // Takes the oldest key first, so presses are applied in the order made; on an empty queue it
    // returns false and leaves key untouched.
    bool Pop(Key& key) {
        std::lock_guard lock(mutex_);
        if (keys_.empty()) {
            return false;
        }
        key = keys_.front();
        keys_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<Key> keys_;
};

// The terminal in single-key mode while it lives, when standard input is one.
class TerminalKeys {
public:
    // Only a terminal whose settings could be read is changed; otherwise isActive_ stays false and
    // Read does nothing, as when input is a pipe.
    TerminalKeys() {
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios raw = saved_;
            // Without ICANON bytes arrive per key rather than per line, and without ECHO they are
            // not printed over the position line.
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            // VMIN and VTIME of 0 make read return at once with what is there, so Read never
            // blocks the play loop.
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            isActive_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        }
    }
    // Restores the saved settings only if they were changed, so the shell gets its line mode and
    // echo back.
    ~TerminalKeys() {
        if (isActive_) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Drains every byte available now and turns known keys into queue entries; a partial escape
    // sequence stays in pending_ across calls.
    void Read(KeyQueue& keys) {
        if (!isActive_) {
            return;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // A zero poll timeout makes this a check rather than a wait.
        while (poll(&input, 1, 0) > 0 && (input.revents & POLLIN)) {
            char byte = 0;
            if (read(STDIN_FILENO, &byte, 1) != 1) {
                return;
            }
            pending_ += byte;
            // ESC and ESC [ are the start of an arrow key's sequence; the final byte decides which
            // key it was.
            if (pending_ == "\x1b" || pending_ == "\x1b[") {
                continue;
            }
            if (pending_ == " ") {
                keys.Push(Key::PauseResume);
            } else if (pending_ == "m" || pending_ == "M") {
                keys.Push(Key::Mute);
            } else if (pending_ == "q" || pending_ == "Q") {
                keys.Push(Key::Quit);
            } else if (pending_ == "\x1b[D") {
                keys.Push(Key::SeekBack);
            } else if (pending_ == "\x1b[C") {
                keys.Push(Key::SeekForward);
            }
            // Every complete input, known or not, is cleared, so an unknown sequence such as ESC [
            // A does not stick to the next key.
            pending_.clear();
        }
    }

private:
    termios saved_{};
    bool isActive_ = false;
    std::string pending_;
};

// Accepts only a non-empty text that from_chars reads to its very end: "12.5" passes, while "12s",
// " 12" and "" fail.
bool ParseNumber(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// Shows whole hours, minutes and seconds, dropping the fraction: 3,725,400,000 µs is 3725 s,
// printed as 01:02:05. Negative times, such as the duration of -1 before the file reports one,
// print as dashes.
std::string ShortTime(int64_t us) {
    if (us < 0) {
        return "--:--:--";
    }
    const int64_t seconds = us / 1000000;
    char text[32];
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

constexpr char kUsage[] =
    "play needs one file: talvoro-cli play FILE [--paused] [--start SECONDS] [--mute] "
    "[--volume 0-128]";

constexpr char kKeysHelp[] =
    "The window opens at the video's size, or scaled down with its aspect kept when the screen\n"
    "is smaller; its title names the file.\n"
    "\n"
    "Keys:\n"
    "  space         pause / resume\n"
    "  left, right   seek 10 s back / forward\n"
    "  m             mute / unmute\n"
    "  f             full screen on / off (a double click does the same)\n"
    "  q, Escape     quit (closing the window too)\n";

} // namespace

// Parses the options, checks the file, then opens the player and runs a loop on this thread that
// applies keys and redraws the position line until the file ends, the player stops, or a quit key
// arrives. Bad arguments return kExitUsage; a missing file, libraries or player that cannot be
// loaded or opened return kExitFailure.
int RunPlay(CommandArgs args) {
    std::string fileName;
    bool isPaused = false;
    bool isMuted = false;
    double startSeconds = 0.0;
    int volume = kMaxAudioVolume;
    bool isOptionsEnd = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        // After "--" every argument is the file, also one whose name starts with a dash.
        if (isOptionsEnd) {
            if (!fileName.empty()) {
                PrintError(kUsage);
                return kExitUsage;
            }
            fileName = AsLocalFileName(argument);
            continue;
        }
        if (argument == "--") {
            isOptionsEnd = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf("%s\n\n%s", kUsage + 10, kKeysHelp);
            return kExitSuccess;
        }
        if (argument == "--paused") {
            isPaused = true;
        } else if (argument == "--mute") {
            isMuted = true;
        } else if (argument == "--start" || argument == "--volume") {
            double number = 0.0;
            if (i + 1 >= args.size() || !ParseNumber(args[i + 1], number) || number < 0.0 ||
                (argument == "--volume" && (number > kMaxAudioVolume || number != int(number)))) {
                PrintError(argument == "--start" ? "--start needs a number of seconds, 0 or more"
                                                 : "--volume needs a whole number from 0 to 128");
                return kExitUsage;
            }
            // Skips the value so the next pass does not take it as the file name.
            ++i;
            if (argument == "--start") {
                startSeconds = number;
            } else {
                volume = static_cast<int>(number);
            }
        } else if (!argument.empty() && argument[0] == '-' && argument != "-") {
            PrintError("unknown option \"" + argument + "\"\n" + kUsage);
            return kExitUsage;
        } else if (fileName.empty()) {
            fileName = AsLocalFileName(argument);
        } else {
            PrintError(kUsage);
            return kExitUsage;
        }
    }
    if (fileName.empty()) {
        PrintError(kUsage);
        return kExitUsage;
    }
    // The file is checked before any library is loaded, so a missing file fails at once with
    // kExitFailure.
    if (const std::string problem = InputFileProblem(fileName); !problem.empty()) {
        PrintError(problem);
        return kExitFailure;
    }

    Console console;
    TLogRouter& router = Logger();
    router.SetLogLevel(llError);
    router.SetTriggerEventInMainThread(false);
    router.SetOnLog([&console](const void*, uint32_t, TLogLevel level, const std::string& message) {
        if (level > llQuiet && level <= llError) {
            std::string line = message;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            console.PrintError(line);
        }
    });

    KeyQueue keys;
    // Written by the player's state callback and read by the loop condition, hence atomic.
    std::atomic<TPlayState> lastState{psPlay};
    std::atomic<bool> hasEnded{false};
    std::atomic<bool> hasStopped{false};
    // Starts at -1 so the line shows dashes until the file-open callback reports the real length.
    int64_t position = 0;
    int64_t duration = -1;

    int status = kExitSuccess;
    {
        // The player lives in this block so it is destroyed before the live line is cleared and
        // the log callback is removed.
        TMediaPlayer player;
        // Libraries are loaded from the LibAV folder under ProgramFolder() only if the player does
        // not have them loaded already.
        if (!player.LibrariesLoaded() && !player.LoadLibraries(ProgramFolder() + "LibAV")) {
            console.PrintError(player.LastErrMsg());
            // Each early return unhooks the log callback, since it refers to console, which goes
            // out of scope on return.
            router.SetOnLog(nullptr);
            return kExitFailure;
        }
        player.SetMute(isMuted);
        player.SetAudioVolume(volume);
        // The callbacks only record what the player reports or queue keys; all control of the
        // player happens in the loop below.
        player.SetOnFileOpen([&](TCustomPlayer*, int64_t fileDuration, int, int, int&, int&) {
            duration = fileDuration;
        });
        player.SetOnPosition([&](TCustomPlayer*, int64_t pts) { position = pts; });
        player.SetOnState([&](TCustomPlayer*, TPlayState state) {
            lastState = state;
            if (state == psEnd) {
                hasEnded = true;
            } else if (state == psStop) {
                hasStopped = true;
            }
        });
        // Window keys map onto the same Key values as terminal keys; any other key code is ignored
        // here.
        player.SetOnKey([&keys](TCustomPlayer*, int keyCode) {
            switch (keyCode) {
            case SDLK_SPACE:
                keys.Push(Key::PauseResume);
                break;
            case SDLK_LEFT:
                keys.Push(Key::SeekBack);
                break;
            case SDLK_RIGHT:
                keys.Push(Key::SeekForward);
                break;
            case SDLK_m:
                keys.Push(Key::Mute);
                break;
            case SDLK_q:
            case SDLK_ESCAPE:
                keys.Push(Key::Quit);
                break;
            default:
                break;
            }
        });
        if (!player.Open(fileName, 0, isPaused)) {
            console.PrintError(player.LastErrMsg());
            router.SetOnLog(nullptr);
            return kExitFailure;
        }
        // A start of 1.5 s becomes a seek to 1,500,000 µs; a start of 0 skips the seek.
        if (startSeconds > 0.0) {
            player.Seek(0, true, static_cast<int64_t>(startSeconds * 1000000.0));
        }
        // Single-key mode begins only once the file is open, so the early returns above leave the
        // terminal as it was; it ends with this block.
        TerminalKeys terminal;
        // Set one second back so the first pass draws the line at once.
        auto lastDrawn = std::chrono::steady_clock::now() - 1s;
        while (!hasEnded.load() && !hasStopped.load()) {
            WaitForPendingMessages(20ms);
            terminal.Read(keys);
            Key key{};
            bool isQuit = false;
            // Every queued key is applied before a quit is acted on, so keys pushed in the same
            // batch as q still take effect.
            while (keys.Pop(key)) {
                switch (key) {
                case Key::PauseResume:
                    player.TogglePause();
                    break;
                case Key::SeekBack:
                    // Clamped at the start: from 4 s a step back seeks to 0 rather than to -6 s.
                    player.Seek(0, false, std::max<int64_t>(position - kSeekStepUs, 0));
                    break;
                case Key::SeekForward:
                    // Not clamped here: from 95 s it asks for 105 s whatever the duration.
                    player.Seek(0, false, position + kSeekStepUs);
                    break;
                case Key::Mute:
                    player.SetMute(!player.Mute());
                    break;
                case Key::Quit:
                    isQuit = true;
                    break;
                }
            }
            if (isQuit) {
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            // Redraws at most every 200 ms and only on a terminal, so redirected output gets no
            // live line.
            if (console.IsTerminal() && now - lastDrawn >= 200ms) {
                lastDrawn = now;
                std::string line = ShortTime(position) + " / " + ShortTime(duration);
                if (player.State() == psPause) {
                    line += "  [paused]";
                }
                if (player.Mute()) {
                    line += "  [muted]";
                }
                console.ShowLive({line});
            }
        }
        // Stops the player explicitly, since the loop may have been left by a quit key while it
        // was still playing.
        player.Stop(true);
    }
    // Clears the live position line so the shell prompt starts on an empty line.
    if (console.IsTerminal()) {
        console.ShowLive({});
    }
    router.SetOnLog(nullptr);
    return status;
}

} // namespace talvoro::cli
