/*
 * Gathers what the list's context menu needs about one row, and picks a folder to open for a path.
 */
#include "RowFiles.h"

#include <filesystem>

namespace talvoro {

namespace fs = std::filesystem;

RowFiles RowFilesOf(const BatchController& list, std::size_t row) {
    RowFiles files;
    // A row past the end gives empty paths and every flag false.
    if (row >= list.RowCount()) {
        return files;
    }
    // One error_code serves all checks, so a failed check reads as false and throws nothing.
    std::error_code error;
    files.sourcePath = list.Rows()[row].sourcePath;
    files.outputPath = list.OutputPathOf(row);
    files.isSourcePresent = fs::is_regular_file(files.sourcePath, error);
    files.isOutputPresent =
        !files.outputPath.empty() && fs::is_regular_file(files.outputPath, error);
    files.canPlayOutput = files.isOutputPresent && list.Rows()[row].status == kRowStatusFinished;
    return files;
}

std::string FolderToOpen(const std::string& path, const std::string& fallback) {
    std::error_code error;
    const fs::path folder = fs::path(path).parent_path();
    // "clip.mp4" has no folder part and falls back, as does a folder that no longer exists.
    if (!folder.empty() && fs::is_directory(folder, error)) {
        return folder.string();
    }
    return fallback;
}

} // namespace talvoro
