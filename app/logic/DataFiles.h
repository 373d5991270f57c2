// The program's data files on disk (the help pages, the click sound): looked up from the running
// program's own location, so an installed program finds the files of its own install prefix and
// a build tree finds the mirror the build keeps beside its programs. No path of the machine the
// program was built on is ever compiled in.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace talvoro {

inline constexpr std::string_view kHelpPageFile = "help/index.html";
inline constexpr std::string_view kClickSoundFile = "sounds/cam.wav";

// Names a data folder to search first (a relocated install, tests).
inline constexpr const char* kDataFolderVariable = "TALVORO_DATA_DIR";

// The data folder relative to the folder of the programs, as the build configured the install
// layout ("../share/talvoro" for bin/ and share/).
std::string_view DataFolderFromProgram();

// The folders searched, best first: `dataFolderVariable` when it is not empty, the configured data
// folder relative to `programFolder`, and `programFolder` itself (a program unpacked with its files
// beside it). An empty `programFolder` contributes nothing.
std::vector<std::filesystem::path> DataFolders(std::string_view dataFolderVariable,
                                               const std::filesystem::path& programFolder);

// The first regular file `relativeName` in DataFolders with the process's environment and the
// running program's folder, normalized; empty when there is none.
std::filesystem::path FindDataFile(std::string_view relativeName);

} // namespace talvoro
