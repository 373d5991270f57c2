// talvoro-cli transcode --in "OPTIONS TEXT" --out "OPTIONS TEXT" INPUT OUTPUT
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "BatchRun.h"
#include "Commands.h"
#include "ConvertEngine.h"
#include "SdlPreview.h"
#include "UnicodeProtocol.h"

namespace talvoro::cli {

namespace {

// The help text printed by transcode --help. ParseArguments stops at the first --help or -h it
// meets before "--". Arguments after it go unchecked, but an unknown option placed before it still
// fails first.
constexpr const char* kTranscodeHelp =
    "Usage: talvoro-cli transcode [--in TEXT]... [--out TEXT]... [--preview] INPUT OUTPUT\n"
    "\n"
    "Converts INPUT into OUTPUT as one task of the engine, configured by options texts exactly\n"
    "as the engine receives them: --in fills the input's options text, --out the output's.\n"
    "A text holds one option per line, \"name=value\"; lines are separated by line breaks or by\n"
    "the marker <CRLF>. Each --in / --out may be given several times: every one adds lines.\n"
    "\n"
    "Input lines:  f (forced format), ss (start position), itsoffset, vcodec / acodec (decoders)\n"
    "Output lines: f, vcodec, acodec, s (e.g. 320x240), r, aspect, ab, ar, ac, vol, ss, t,\n"
    "              target, vtag, vn, an, newaudio, newvideo, and the codecs' and formats' own\n"
    "              options by name (b for the video bit rate, g, bufsize ...)\n"
    "\n"
    "--preview shows the converted pictures, ten a second, in a small window that stays on\n"
    "top (drag it anywhere; closing it ends the preview, not the conversion).\n"
    "\n"
    "INPUT and OUTPUT are files, whatever their names look like (\"pipe:0\" is a file of that\n"
    "name). INPUT is read as the plain file it is: playlists, concat lists, manifests and\n"
    "session descriptions that refer to other files or to addresses are refused, also when\n"
    "named by an input line \"f\"; give the media files themselves.\n"
    "OUTPUT is written over when it is a regular file; it may never be INPUT itself (by any\n"
    "name or link), and a symbolic link or a folder in its place is refused.\n"
    "Progress: one updating line on a terminal, plain lines otherwise. Ctrl-C stops the task.\n"
    "Exit status: 0 only when the task finished; 1 when it failed; 2 for a wrong command line.\n"
    "\n"
    "Example:\n"
    "  talvoro-cli transcode --in \"ss=2\" --out \"vcodec=mpeg4<CRLF>s=320x240<CRLF>acodec=aac\" "
    "\\\n"
    "      film.mkv film.mp4\n";

// The parsed command line. It holds the options texts joined from every --in and every --out, the
// two file names after AsLocalFileName, and whether --preview was given.
struct TranscodeRequest {
    std::string inputText;
    std::string outputText;
    std::string inputFile;
    std::string outputFile;
    bool isPreview = false;
};

// Joins with one '\n' between pieces and none before the first, so --out "vcodec=mpeg4" --out
// "s=320x240" gives "vcodec=mpeg4\ns=320x240". An empty first piece leaves the text empty, so the
// next piece gets no line break before it.
void AppendLines(std::string& text, const std::string& lines) {
    if (!text.empty()) {
        text += '\n';
    }
    text += lines;
}

// Fills `request`; false after printing what is wrong.
bool ParseArguments(CommandArgs args, TranscodeRequest& request, bool& isHelp) {
    // Positional arguments in the order given; exactly two must remain at the end.
    std::vector<std::string> files;
    // After "--", every argument counts as a file name, even "-h" or "--in", so files whose names
    // begin with '-' can be named.
    bool isOptionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (!isOptionsEnd && (argument == "--help" || argument == "-h")) {
            isHelp = true;
            return true;
        }
        if (!isOptionsEnd && (argument == "--in" || argument == "--out")) {
            // A trailing --in or --out with no value is a usage error instead of being dropped.
            if (i + 1 >= args.size()) {
                PrintError(argument + " needs an options text");
                return false;
            }
            // The value is taken by ++i whatever it looks like, so "--out -x" uses "-x" as options
            // text, not as an option.
            AppendLines(argument == "--in" ? request.inputText : request.outputText, args[++i]);
        } else if (!isOptionsEnd && argument == "--preview") {
            request.isPreview = true;
        } else if (!isOptionsEnd && argument == "--") {
            isOptionsEnd = true;
        } else if (!isOptionsEnd && argument.size() > 1 && argument.front() == '-') {
            PrintError("transcode has no option \"" + argument +
                       "\" (see talvoro-cli transcode --help)");
            return false;
        } else {
            files.push_back(argument);
        }
    }
    // Also rejects one or three positional arguments and empty names such as "".
    if (files.size() != 2 || files[0].empty() || files[1].empty()) {
        PrintError("transcode needs an input and an output file: talvoro-cli transcode "
                   "[--in TEXT] [--out TEXT] INPUT OUTPUT");
        return false;
    }
    // Files, never a protocol's URL: a file named "pipe:0" is that file.
    request.inputFile = AsLocalFileName(files[0]);
    request.outputFile = AsLocalFileName(files[1]);
    return true;
}

// Both names reach one file: the same path, or links to one file.
bool IsSameFile(const std::string& input, const std::string& output) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The error_code overload returns false instead of throwing when either name is missing, for
    // example when OUTPUT does not exist yet.
    if (fs::equivalent(input, output, error)) {
        return true;
    }
    // weakly_canonical resolves the existing part of a path and normalizes the rest, so a not yet
    // existing output such as "dir/../film.mkv" still compares equal to "film.mkv". Any error
    // counts the names as different files.
    const fs::path inputPath = fs::weakly_canonical(input, error);
    if (error) {
        return false;
    }
    const fs::path outputPath = fs::weakly_canonical(output, error);
    return !error && inputPath == outputPath;
}

} // namespace

// Runs parsing, then help, then the same-file check before any engine exists, so OUTPUT is never
// opened when it is INPUT. Command-line problems return kExitUsage; problems in the engine or the
// conversion return kExitFailure.
int RunTranscode(CommandArgs args) {
    TranscodeRequest request;
    bool isHelp = false;
    if (!ParseArguments(args, request, isHelp)) {
        return kExitUsage;
    }
    if (isHelp) {
        std::fputs(kTranscodeHelp, stdout);
        return kExitSuccess;
    }
    if (IsSameFile(request.inputFile, request.outputFile)) {
        PrintError(request.outputFile +
                   ": the output file is the input file; it is never written over");
        return kExitUsage;
    }

    Console console;
    // Outlives the engine: the engine closes its windows when it frees the task.
    std::unique_ptr<SdlPreview> preview;
    // A preview that cannot start only prints a warning, and the conversion still runs.
    if (request.isPreview) {
        std::string reason;
        preview = SdlPreview::Start(reason);
        if (preview == nullptr) {
            console.PrintError("no preview window (" + reason + "); converting without it");
        }
    }
    try {
        TConvertEngine engine;
        // The engine is asked for preview only when SDL actually started.
        engine.SetPreview(preview != nullptr);
        if (!LoadEngineLibraries(engine, console)) {
            return kExitFailure;
        }
        LibraryErrorsToConsole libraryErrors(console);

        TInputOptions inputOptions;
        InitInputOptions(inputOptions);
        inputOptions.FileName = request.inputFile;
        inputOptions.ExtOptions = request.inputText;
        // A negative index means the engine refused the input, and LastErrMsg holds its reason.
        const int taskIndex = engine.AddTask(request.inputFile, &inputOptions);
        if (taskIndex < 0) {
            console.PrintError(engine.LastErrMsg());
            return kExitFailure;
        }
        TOutputOptions outputOptions;
        InitOutputOptions(outputOptions);
        outputOptions.FileName = request.outputFile;
        outputOptions.ExtOptions = request.outputText;
        if (!engine.SetOutputFile(taskIndex, request.outputFile, &outputOptions)) {
            console.PrintError(engine.LastErrMsg());
            return kExitFailure;
        }
        // RunBatch gets the one input/output pair that was just configured as task taskIndex.
        const BatchResult result =
            RunBatch(engine, {{request.inputFile, request.outputFile}}, 1, console);
        // Success needs both exactly one finished task and AllFinished. A batch whose task failed
        // or was stopped with Ctrl-C therefore exits with 1.
        return result.finishedCount == 1 && result.AllFinished() ? kExitSuccess : kExitFailure;
    } catch (const std::exception& error) {
        console.PrintError(error.what());
        return kExitFailure;
    }
}

} // namespace talvoro::cli
