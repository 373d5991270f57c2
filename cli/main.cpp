// talvoro-cli: the headless front end on the same engine and profile logic as the windows.
#include <array>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <cerrno>

#include <sys/stat.h>

#include "Commands.h"
#include "MainThread.h"
#include "MediaHelpers.h"
#include "ProgramCommandLine.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

// Every message goes to standard error with the program's name in front and a line break at the
// end.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "talvoro-cli: %s\n", message.c_str());
}

// Returns an empty string when `name` is an existing regular file. Otherwise it returns ErrorText
// built from stat's errno (a missing file, say) or from kErrorNotRegularFile (a folder or device).
// stat follows symbolic links, so a link to a regular file passes.
std::string InputFileProblem(const std::string& name) {
    struct stat status {};
    if (::stat(talvoro::LocalPathOf(name).c_str(), &status) != 0) {
        return talvoro::ErrorText(name, AVERROR(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return talvoro::ErrorText(name, talvoro::kErrorNotRegularFile);
    }
    return {};
}

} // namespace talvoro::cli

namespace {

using namespace talvoro::cli;

// One entry of the command table. `name` is matched against argv[1], synopsis and summary feed the
// usage text, and `run` gets the arguments after the command name.
struct Command {
    std::string_view name;
    const char* synopsis;
    const char* summary;
    int (*run)(CommandArgs args);
};

// The order here is the order of the usage listing. Lookup takes the first entry whose name
// matches.
constexpr std::array kCommands{
    Command{"profiles", "profiles", "the output profiles by page: index, extension, caption",
            RunProfiles},
    Command{"probe", "probe [--json] FILE",
            "the probe's report of FILE: container, streams, tags; --json: as one JSON object",
            RunProbe},
    Command{"transcode", "transcode [--in TEXT] [--out TEXT] INPUT OUTPUT",
            "one conversion configured by the engine's options texts", RunTranscode},
    Command{"convert", "convert -p INDEX [--set \"LABEL=ENTRY\"]... [-o FOLDER] [-j N] FILE...",
            "convert files with a profile and the options dialog's entries", RunConvert},
    Command{"play", "play FILE [--paused] [--start SECONDS] [--mute] [--volume 0-128]",
            "play FILE in a window: space pause, left/right seek 10 s, m mute, f full screen, "
            "q quit",
            RunPlay},
};

// Goes to stdout when help is asked for and to stderr after an unknown command.
void PrintUsage(std::FILE* out) {
    std::fputs("talvoro-cli — Talvoro's command-line front end\n"
               "\n"
               "Usage: talvoro-cli COMMAND [ARGUMENTS]\n"
               "\n"
               "Commands:\n",
               out);
    for (const Command& command : kCommands) {
        std::fprintf(out, "  %s\n      %s\n", command.synopsis, command.summary);
    }
    std::fputs(
        "  --help\n      this overview; COMMAND --help tells more about a command\n"
        "  --version\n      the version of talvoro-cli and of the media libraries\n"
        "\n"
        "Exit status: 0 on success, 1 when the command failed, 2 for a wrong command line.\n",
        out);
}

bool IsHelp(std::string_view argument) {
    return argument == "--help" || argument == "-h";
}

} // namespace

int main(int argc, char** argv) {
    // File names are checked against the user's character set; numbers stay in the C locale.
    std::setlocale(LC_CTYPE, "");
    // The engine's workers hand their events to the thread that first uses the dispatcher: make
    // that this thread, which waits for them and runs the calls.
    talvoro::CurrentMainThreadDispatcher();
    // A call with no command at all is treated as a request for help and exits with 0.
    if (argc < 2 || IsHelp(argv[1])) {
        PrintUsage(stdout);
        return kExitSuccess;
    }
    const std::string_view name = argv[1];
    if (name == "--version") {
        const std::string text = talvoro::ProgramVersionText("talvoro-cli");
        // The exit status is 0 only when both the write and the flush succeed, so a closed or full
        // standard output gives 1.
        const bool isWritten = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        return isWritten ? kExitSuccess : kExitFailure;
    }
    for (const Command& command : kCommands) {
        if (command.name == name) {
            // The program name and the command name are dropped; the rest is copied into strings
            // for the command.
            const std::vector<std::string> args(argv + 2, argv + argc);
            return command.run(args);
        }
    }
    // An unknown command prints the usage to stderr and exits with kExitUsage, like other
    // command-line errors.
    std::fprintf(stderr, "talvoro-cli: unknown command \"%s\"\n\n", argv[1]);
    PrintUsage(stderr);
    return kExitUsage;
}
