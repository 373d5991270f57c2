// Snapshots of the preview: numbered file names beside each other in the snapshot folder and the
// four picture coders. No widgets here; the window plays the click and shows the status text.
#pragma once

#include "SettingsFile.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvoro {

class TBitmap;

inline constexpr std::string_view kSnapshotTakenText =
    "已经为您捕获视频快照，您可以点击“快照设置”按钮打开快照目录查看图片。";
inline constexpr std::string_view kSnapshotFolderCaption = "选择快照文件存放目录";

// A picture that could not be written; the text names the file and the reason.
class SnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// folder/<name of previewFile without extension>_N<extension of the type>, N the smallest number
// from 1 for which no such file exists.
std::filesystem::path SnapshotPath(const std::filesystem::path& folder,
                                   const std::filesystem::path& previewFile, PictureType type);

// Writes the picture as a new file; never replaces an existing one (fails instead). BMP is 24-bit
// uncompressed, JPEG the coder's default quality, PNG 8-bit RGB, GIF with a 256-colour palette
// chosen from the picture. Throws SnapshotError and leaves no partial file behind.
void WritePicture(const TBitmap& picture, const std::filesystem::path& path, PictureType type);

struct SnapshotResult {
    bool isTaken = false; // false: no picture on screen, nothing written
    std::filesystem::path path;
    PictureType type = PictureType::BMP;
};

// The whole capture: the snapshot folder (made when missing; a folder that cannot be made throws
// std::filesystem::filesystem_error), the picture type (an unknown stored type becomes "BMP"),
// and for a picture wider than 0 the next numbered file. A name taken between the look-up and the
// write moves on to the next number.
SnapshotResult TakeSnapshot(SettingsFile& settings, const TBitmap& picture,
                            const std::filesystem::path& previewFile);

} // namespace talvoro
