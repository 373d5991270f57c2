/*
 * Support for the command-line tests. RunCli forks and execs the built talvoro-cli with the
 * current environment merged with the test's changes. It collects standard output and standard
 * error through two pipes, or through one pseudo-terminal, until both ends close or a deadline
 * passes. Generated sources are made once into the fixture folder under a name hashed from their
 * spec and then reused. ReadMediaFacts opens a produced file, copies each stream's parameters,
 * closes it, then decodes it again until every stream has yielded a first frame.
 */
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "DecodeFile.h"
#include "LibraryHandles.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"

extern char** environ;

namespace talvoro::testing {

namespace fs = std::filesystem;

namespace {

// One end of a pipe or terminal, closed when it goes.
class FileDescriptor {
public:
    // -1 stands for no descriptor. Close resets the value to -1, so an early Close followed by the
    // destructor closes the descriptor only once.
    explicit FileDescriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return descriptor_; }
    void Close() {
        if (descriptor_ >= 0) {
            close(descriptor_);
            descriptor_ = -1;
        }
    }

private:
    int descriptor_;
};

// Copies environ into a map by name, and `changes` then overwrite or add entries. Entries without
// '=' are dropped, and the result comes out sorted by name.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        variables[name] = value;
    }
    std::vector<std::string> merged;
    for (const auto& [name, value] : variables) {
        merged.push_back(name + "=" + value);
    }
    return merged;
}

// The pointers point into the strings of `texts`, so they stay valid only while `texts` lives
// unchanged. The trailing nullptr ends the list for execve.
std::vector<char*> PointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Reads what is ready on `descriptor` into `text`; false at its end (EOF, or EIO of a terminal
// whose other side has closed).
bool ReadAvailable(int descriptor, std::string& text) {
    // One read per call; RunCli calls again whenever poll reports more data.
    char buffer[4096];
    const ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
    // A count of 0 (EOF) ends the stream, as does any error other than EINTR, including a
    // terminal's EIO. EINTR keeps the stream open so the next round retries.
    return count < 0 && errno == EINTR;
}

// Gives "cli-short-" plus 16 hex digits plus the extension. The constants are the 64-bit FNV
// offset basis and FNV prime.
std::string ShortName(const FixtureSpec& spec, const std::string& extension) {
    // FNV-1a of the description: a changed spec never reuses an old file.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : Describe(spec)) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("cli-short-") + hex + extension;
}

// Decodes until every picture and sound stream gave its first frame (or the file ends).
void DecodeFirstFrames(const fs::path& path, MediaFacts& facts) {
    // Counts each stream DecodeFile offers, because isWanted accepts them all.
    size_t streamsLeft = 0;
    DecodeFileVisitor visitor;
    visitor.isWanted = [&](const AVStream&) {
        ++streamsLeft;
        return true;
    };
    visitor.onFrame = [&](const AVStream& stream, AVFrame& frame) {
        // Indexes by stream.index, which relies on ReadMediaFacts having pushed exactly one item
        // per stream, in stream order.
        StreamFacts& item = facts.streams[static_cast<size_t>(stream.index)];
        if (!item.isDecodable) {
            item.isDecodable = true;
            item.decodedWidth = frame.width;
            item.decodedHeight = frame.height;
            --streamsLeft;
        }
        // Returning false ends decoding once every counted stream has had its first frame.
        return streamsLeft > 0;
    };
    DecodeFile(path, visitor);
}

} // namespace

// An existing regular file is returned as it is; an error while checking counts as a missing file.
fs::path CachedFixture(const FixtureSpec& spec, const std::string& extension) {
    const fs::path folder = FixtureDir() / "cli";
    const fs::path path = folder / ShortName(spec, extension);
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        return path;
    }
    // Without an error_code, a failure to create the folder throws.
    fs::create_directories(folder);
    // Test processes that miss the file together each write a complete copy and rename it.
    MakeFixture(spec, path);
    return path;
}

CliRun RunCli(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment, bool onTerminal,
              int timeoutSeconds) {
    CliRun run;
    // argv[0] is the built program's path, followed by the test's arguments.
    std::vector<std::string> argv{TALVORO_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Everything the child needs is built before fork, so the child only calls functions that are
    // safe there.
    std::vector<std::string> envp = MergedEnvironment(environment);
    std::vector<char*> argvPointers = PointersOf(argv);
    std::vector<char*> envpPointers = PointersOf(envp);

    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    int terminalMain = -1;
    int terminalSide = -1;
    // A fixed size of 40 by 120 gives the program a known terminal width for its progress line.
    if (onTerminal) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 120;
        if (openpty(&terminalMain, &terminalSide, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return run;
        }
    } else if (pipe(outputPipe) != 0 || pipe(errorPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    // On a terminal, the main side is read and the subordinate side is handed to the child. The
    // error pipe then stays -1, so errorRead holds no descriptor.
    FileDescriptor outputRead(onTerminal ? terminalMain : outputPipe[0]);
    FileDescriptor outputWrite(onTerminal ? terminalSide : outputPipe[1]);
    FileDescriptor errorRead(errorPipe[0]);
    FileDescriptor errorWrite(errorPipe[1]);

    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return run;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        const int nullInput = open("/dev/null", O_RDONLY);
        if (onTerminal) {
            // A new session lets the terminal become the controlling terminal, so the program sees
            // a real terminal on its outputs.
            setsid();
            ioctl(terminalSide, TIOCSCTTY, 0);
        }
        dup2(nullInput, STDIN_FILENO);
        dup2(outputWrite.get(), STDOUT_FILENO);
        // On a terminal, standard error shares standard output's terminal, so both come back
        // interleaved in standardOutput.
        dup2(onTerminal ? terminalSide : errorWrite.get(), STDERR_FILENO);
        execve(argvPointers[0], argvPointers.data(), envpPointers.data());
        // Reached only when execve fails; 127 is the status shells use for a command that cannot
        // be run.
        _exit(127);
    }
    // The parent closes its write ends so that reading sees the end once the child's copies close;
    // otherwise the loop would wait until the deadline.
    outputWrite.Close();
    errorWrite.Close();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool isOutputOpen = true;
    bool isErrorOpen = errorRead.get() >= 0;
    bool isTimedOut = false;
    while (isOutputOpen || isErrorOpen) {
        pollfd watched[2] = {{outputRead.get(), POLLIN, 0}, {errorRead.get(), POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline is checked every round, and the time left bounds poll, so the total wait
        // never exceeds timeoutSeconds.
        if (left.count() <= 0) {
            isTimedOut = true;
            break;
        }
        if (!isOutputOpen) {
            // A negative descriptor makes poll skip that entry.
            watched[0].fd = -1;
        }
        if (!isErrorOpen) {
            watched[1].fd = -1;
        }
        // EINTR just starts another round; any other poll error stops reading.
        if (poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        // POLLHUP and POLLERR are included so that a closed side reaches ReadAvailable and ends
        // the stream.
        if (isOutputOpen && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            isOutputOpen = ReadAvailable(outputRead.get(), run.standardOutput);
        }
        if (isErrorOpen && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            isErrorOpen = ReadAvailable(errorRead.get(), run.standardError);
        }
    }
    if (isTimedOut) {
        // The child is killed and then reaped by waitpid below; exitCode stays -1.
        kill(child, SIGKILL);
        ADD_FAILURE() << "talvoro-cli ran longer than " << timeoutSeconds << " s";
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal also leaves exitCode at -1.
    if (!isTimedOut && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// Quotes each argument, so {"probe", "a b"} gives talvoro-cli "probe" "a b", followed by the
// status and both outputs.
std::string Describe(const std::vector<std::string>& arguments, const CliRun& run) {
    std::string text = "talvoro-cli";
    for (const std::string& argument : arguments) {
        text += " \"" + argument + "\"";
    }
    return text + "\nexit status " + std::to_string(run.exitCode) + "\n--- standard output\n" +
           run.standardOutput + "--- standard error\n" + run.standardError;
}

// Points HOME, the program's config folder, the XDG config folder and the videos folder into
// `home`.
std::map<std::string, std::string> IsolatedEnvironment(const fs::path& home) {
    return {{"HOME", home.string()},
            {"TALVORO_CONFIG_DIR", (home / "config").string()},
            {"XDG_CONFIG_HOME", (home / "xdg-config").string()},
            {"XDG_VIDEOS_DIR", (home / "Videos").string()}};
}

fs::path ShortVideoSource() {
    FixtureSpec spec;
    spec.container = "mp4";
    spec.videoEncoder = "mpeg4";
    spec.width = 176;
    spec.height = 144;
    spec.frameRate = {25, 1};
    spec.audioEncoder = "aac";
    spec.sampleRate = 44100;
    spec.channels = 2;
    spec.durationSeconds = 1.0;
    return CachedFixture(spec, ".mp4");
}

fs::path ShortAudioSource() {
    FixtureSpec spec;
    spec.container = "m4a";
    spec.audioEncoder = "aac";
    spec.sampleRate = 44100;
    spec.channels = 2;
    spec.durationSeconds = 1.0;
    return CachedFixture(spec, ".m4a");
}

// The pointer refers into `streams`, so it is valid only while that vector is not changed.
const StreamFacts* MediaFacts::First(AVMediaType type) const {
    for (const StreamFacts& stream : streams) {
        if (stream.type == type) {
            return &stream;
        }
    }
    return nullptr;
}

MediaFacts ReadMediaFacts(const fs::path& path) {
    MediaFacts facts;
    AVFormatContext* opened = nullptr;
    // On failure avformat_open_input frees the context and leaves `opened` null, so `context` owns
    // either a valid context or nothing.
    const int openCode = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
    InputFormatPtr context(opened);
    if (openCode < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(openCode, text, sizeof text);
        facts.openError = text;
        return facts;
    }
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        facts.openError = "no stream information";
        return facts;
    }
    facts.isOpen = true;
    facts.demuxerName = context->iformat->name;
    // In AV_TIME_BASE units (microseconds), or AV_NOPTS_VALUE when the container does not give it.
    facts.durationUs = context->duration;
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        const AVCodecParameters* parameters = stream->codecpar;
        StreamFacts item;
        item.type = parameters->codec_type;
        item.codecId = parameters->codec_id;
        item.codecTag = parameters->codec_tag;
        item.width = parameters->width;
        item.height = parameters->height;
        item.frameRate = stream->r_frame_rate;
        item.averageFrameRate = stream->avg_frame_rate;
        item.sampleRate = parameters->sample_rate;
        item.channels = parameters->ch_layout.nb_channels;
        facts.streams.push_back(item);
    }
    // Closed first: the decoding opens the file again.
    context.reset();
    DecodeFirstFrames(path, facts);
    return facts;
}

// A missing or unreadable folder gives an empty list. Sorting makes the result independent of
// directory order.
std::vector<std::string> FileNamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace talvoro::testing
