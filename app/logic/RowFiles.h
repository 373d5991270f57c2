// A row's files for the list's context menu: its source, the output its task wrote last (or the
// one planned at its add), and which of them are there to be shown or played.
#pragma once

#include "BatchController.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoro {

inline constexpr std::string_view kShowOutputFolderItem = "打开输出文件夹";
inline constexpr std::string_view kShowSourceFolderItem = "打开源文件夹";
inline constexpr std::string_view kPlayOutputItem = "播放输出文件";

struct RowFiles {
    std::string sourcePath;
    std::string outputPath;
    bool isSourcePresent = false;
    bool isOutputPresent = false;
    // The row is "完成" and its output a regular file.
    bool canPlayOutput = false;
};
RowFiles RowFilesOf(const BatchController& list, std::size_t row);

// The folder to open for `path` when the file itself cannot be shown: its folder when that
// exists, else `fallback`.
std::string FolderToOpen(const std::string& path, const std::string& fallback);

} // namespace talvoro
