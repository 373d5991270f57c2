// "window.ini" beside "system.ini": where the main window was, how large, and how wide the user
// made the list's columns. Kept apart from "system.ini" so that the settings file keeps exactly
// the keys it always had. Values are in device-independent pixels, so a stored size means the
// same at any scale factor. User-interface thread only.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "BatchController.h"
#include "IniFile.h"

namespace talvoro {

inline constexpr std::string_view kWindowStateFileName = "window.ini";
inline constexpr std::string_view kMainWindowSection = "MainWindow";
inline constexpr std::string_view kListColumnsSection = "ConversionList";

// The window's normal (not maximised) frame-less geometry and whether it was maximised.
struct WindowGeometry {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool isMaximized = false;

    bool operator==(const WindowGeometry&) const = default;
};

// A stored width per list column; nothing for a column whose width was never stored or is not
// believable.
using ListColumnWidths = std::array<std::optional<int>, kListColumnCount>;

// Bounds a stored column width must lie in to be taken; anything else was edited by hand or
// written by something else.
inline constexpr int kMinStoredColumnWidth = 8;
inline constexpr int kMaxStoredColumnWidth = 4000;
inline constexpr int kMaxStoredWindowExtent = 100000;

// Column widths that fit `available` pixels: when the columns other than `stretchColumn` leave it
// less than `stretchMinimum`, they give up width in proportion to what they have above their
// `minimums` (never below them); otherwise they stay as they are. The stretching column's own
// entry is left alone: it takes whatever remains.
std::array<int, kListColumnCount> FitColumnWidths(const std::array<int, kListColumnCount>& widths,
                                                  const std::array<int, kListColumnCount>& minimums,
                                                  int available, std::size_t stretchColumn,
                                                  int stretchMinimum);

class WindowStateFile {
public:
    // `configDir` is the settings folder (UserFolders::ConfigDir()).
    explicit WindowStateFile(const std::filesystem::path& configDir);

    const std::filesystem::path& FilePath() const { return file_.Path(); }

    // The stored geometry; nothing when any part is missing, not a number, or a size not above
    // zero. A file that cannot be read counts as missing: the window then opens at its designed
    // size.
    std::optional<WindowGeometry> ReadGeometry() const;
    // Throws IniFileError when the file cannot be written.
    void WriteGeometry(const WindowGeometry& geometry);

    ListColumnWidths ReadColumnWidths() const;
    // Throws IniFileError when the file cannot be written.
    void WriteColumnWidths(const std::array<int, kListColumnCount>& widths);

private:
    IniFile file_;
};

} // namespace talvoro
