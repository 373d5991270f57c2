/*
 * Finds data files at run time. DataFolders orders the candidate folders, and FindDataFile probes
 * each one in turn and returns the first regular file it finds.
 */
#include "DataFiles.h"

#include <cstdlib>
#include <system_error>

#include "UnicodeProtocol.h"

#ifndef TALVORO_DATA_FROM_PROGRAM
#error "the build names the data folder relative to the programs' folder"
#endif

namespace talvoro {

std::string_view DataFolderFromProgram() {
    // The build must define this literal; the #error above rejects a build without it.
    return TALVORO_DATA_FROM_PROGRAM;
}

std::vector<std::filesystem::path> DataFolders(std::string_view dataFolderVariable,
                                               const std::filesystem::path& programFolder) {
    std::vector<std::filesystem::path> folders;
    if (!dataFolderVariable.empty()) {
        folders.emplace_back(dataFolderVariable);
    }
    if (!programFolder.empty()) {
        // lexically_normal folds "bin/../share/talvoro" into "share/talvoro" without touching the
        // disk, so a folder that does not exist causes no error here.
        folders.push_back((programFolder / DataFolderFromProgram()).lexically_normal());
        folders.push_back(programFolder.lexically_normal());
    }
    return folders;
}

std::filesystem::path FindDataFile(std::string_view relativeName) {
    // An unset variable becomes an empty view, which DataFolders skips.
    const char* variable = std::getenv(kDataFolderVariable);
    const std::filesystem::path programFolder(ProgramFolder());
    for (const std::filesystem::path& folder :
         DataFolders(variable != nullptr ? variable : "", programFolder)) {
        const std::filesystem::path candidate = (folder / relativeName).lexically_normal();
        std::error_code error;
        // The error_code overload treats a missing or unreadable candidate as absent, so the
        // search moves to the next folder instead of throwing.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return {};
}

} // namespace talvoro
