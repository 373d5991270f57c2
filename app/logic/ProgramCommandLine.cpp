/*
 * Answers the window program's own "--version" and "--help" requests: ReadProgramRequest decides
 * which one the arguments ask for, and the two text builders produce what is then printed. The
 * version text pairs the program's version with those of the FFmpeg libraries, and the help text
 * ends with where this run finds its data files.
 */
#include "ProgramCommandLine.h"

#include "DataFiles.h"
#include "UpdateCheck.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace talvoro {

namespace {

// Splits the packed integer a library reports into major, minor and micro with the AV_VERSION_*
// macros, giving text such as "libavutil M.N.P".
std::string LibraryVersion(const char* name, unsigned version) {
    return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// FindDataFile yields an empty path when nothing is found; the note then names the relative name,
// so the help still shows what was looked for.
std::string FoundOrMissing(std::string_view relativeName) {
    const std::filesystem::path found = FindDataFile(relativeName);
    return found.empty() ? "(not found: " + std::string(relativeName) + ")" : found.string();
}

} // namespace

// The scan returns at the first recognised option, so "--help --version" gives ShowHelp. Unknown
// options and file names are skipped, and an empty list gives OpenWindow.
ProgramRequest ReadProgramRequest(const std::vector<std::string_view>& arguments) {
    for (const std::string_view argument : arguments) {
        // Everything after "--" is a file name, so the scan stops here even if "--version"
        // follows.
        if (argument == "--") {
            break;
        }
        if (argument == "--version") {
            return ProgramRequest::ShowVersion;
        }
        if (argument == "--help" || argument == "-h") {
            return ProgramRequest::ShowHelp;
        }
    }
    return ProgramRequest::OpenWindow;
}

// The versions come from the *_version() calls at run time, so they are those of the libraries
// actually loaded; the text ends with a newline, ready for the terminal.
std::string ProgramVersionText(std::string_view programName) {
    return std::string(programName) + " " + std::string(ProgramVersion()) + "\n" +
           "FFmpeg libraries: " + LibraryVersion("libavformat", avformat_version()) + ", " +
           LibraryVersion("libavcodec", avcodec_version()) + ", " +
           LibraryVersion("libavutil", avutil_version()) + "\n";
}

std::string ProgramHelpText() {
    std::string text =
        "Usage: talvoro [FILE...]\n"
        "       talvoro --version | --help\n"
        "\n"
        "Talvoro converts video and audio files for phones, players, consoles, tablets and TV\n"
        "sets. The FILEs are added to the conversion list as \"添加多个视频文件\" adds\n"
        "them, with one format choice for all. Put \"--\" before a FILE whose name begins\n"
        "with \"-\".\n"
        "\n"
        "  --version   print the version and exit\n"
        "  -h, --help  print this help and exit\n"
        "\n"
        "Environment:\n"
        "  TALVORO_CONFIG_DIR  the settings folder (default $XDG_CONFIG_HOME/talvoro)\n"
        "  TALVORO_DATA_DIR    a data folder searched before the installed one\n"
        "  TALVORO_UPDATE_URL  the address of the update file of \"网上升级...\"\n"
        "  TALVORO_AUTOMATION  a script that drives the windows (used by tests)\n"
        "\n"
        "Data files found:\n";
    // The data files are looked up each time the text is built, not once at start-up.
    text += "  help page    " + FoundOrMissing(kHelpPageFile) + "\n";
    text += "  click sound  " + FoundOrMissing(kClickSoundFile) + "\n";
    text += "\n"
            "The command-line front end is talvoro-cli; see talvoro(1) and talvoro-cli(1).\n";
    return text;
}

} // namespace talvoro
