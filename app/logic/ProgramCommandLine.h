// The window program's own command line, read before the window system is started: "--version"
// and "--help" answer on a terminal without a display. Everything else (file names, the window
// system's own options such as "-platform") is left to the application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

enum class ProgramRequest {
    OpenWindow, // start the windows with the arguments as they are
    ShowVersion,
    ShowHelp,
};

// The request of `arguments` (without the program's name). Only an argument before a "--" counts
// as an option, so a file named "--help" can still be opened after "--".
ProgramRequest ReadProgramRequest(const std::vector<std::string_view>& arguments);

// "talvoro 0.1.0" (with `programName` first) and the versions of the media libraries in use.
std::string ProgramVersionText(std::string_view programName);

// The usage, the environment variables it reads and the files it uses, with the paths of the data
// files as found by this program (DataFiles.h), so that a user sees which install answers.
std::string ProgramHelpText();

} // namespace talvoro
