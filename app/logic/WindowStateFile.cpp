/*
 * Keeps the main window's position, size, maximized flag and list column widths in an ini file in
 * the config directory, and shrinks saved column widths to fit a narrower list. Reads are
 * tolerant: a missing, unreadable, non-numeric or out-of-range value yields no geometry, or leaves
 * that column as ListColumnWidths initialises it. Geometry is all or nothing across its four
 * numbers, while each column width stands alone. Writes store every key each time and check no
 * ranges.
 */
#include "WindowStateFile.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace talvoro {
namespace {

constexpr std::string_view kLeftKey = "Left";
constexpr std::string_view kTopKey = "Top";
constexpr std::string_view kWidthKey = "Width";
constexpr std::string_view kHeightKey = "Height";
constexpr std::string_view kMaximizedKey = "Maximized";

// Keys by the column's meaning rather than its position, so a column added later cannot take
// over another one's width.
constexpr std::array<std::string_view, kListColumnCount> kColumnKeys{
    "NumberWidth",      "SourceFileWidth", "SourceFormatWidth", "TargetFormatWidth",
    "CurrentTimeWidth", "ProgressWidth",   "StatusWidth"};

// The whole text must be the number: "12px", " 12" and "+12" are rejected, and a value beyond
// int's range gives an error and so nothing.
std::optional<int> ParseInt(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    int value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Only IniFileError is caught, so an unreadable file reads like a missing key.
std::optional<std::string> ReadOrNothing(const IniFile& file, std::string_view section,
                                         std::string_view key) {
    try {
        return file.Read(section, key);
    } catch (const IniFileError&) {
        return std::nullopt;
    }
}

} // namespace

// Example: other columns summing 500, available 450 and stretchMinimum 50 give excess 100; with
// slacks 120 and 80 (total 200) the cuts are ceil(12000/200) = 60 and ceil(8000/200) = 40. Each
// cut is capped by its column's slack, so no column drops below its minimum, even when the excess
// exceeds the total slack. The stretch column and columns already at or below their minimum keep
// their width. Sums are long long, so many large widths cannot overflow int.
std::array<int, kListColumnCount> FitColumnWidths(const std::array<int, kListColumnCount>& widths,
                                                  const std::array<int, kListColumnCount>& minimums,
                                                  int available, std::size_t stretchColumn,
                                                  int stretchMinimum) {
    long long others = 0;
    long long slack = 0;
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        if (column != stretchColumn) {
            others += widths[column];
            slack += std::max(0, widths[column] - minimums[column]);
        }
    }
    const long long excess = others - (static_cast<long long>(available) - stretchMinimum);
    if (excess <= 0 || slack <= 0) {
        return widths;
    }
    std::array<int, kListColumnCount> fitted = widths;
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        const int columnSlack = std::max(0, widths[column] - minimums[column]);
        if (column == stretchColumn || columnSlack == 0) {
            continue;
        }
        // Rounded up, so that the columns together give up at least the excess.
        const long long cut =
            std::min<long long>(columnSlack, (excess * columnSlack + slack - 1) / slack);
        fitted[column] = widths[column] - static_cast<int>(cut);
    }
    return fitted;
}

WindowStateFile::WindowStateFile(const std::filesystem::path& configDir)
    : file_(configDir / kWindowStateFileName) {}

std::optional<WindowGeometry> WindowStateFile::ReadGeometry() const {
    const auto read = [this](std::string_view key) {
        return ParseInt(ReadOrNothing(file_, kMainWindowSection, key));
    };
    const auto left = read(kLeftKey);
    const auto top = read(kTopKey);
    const auto width = read(kWidthKey);
    const auto height = read(kHeightKey);
    // Width and height must be positive and within kMaxStoredWindowExtent; left and top may be
    // negative but are held to the same limit by magnitude.
    if (!left || !top || !width || !height || *width <= 0 || *height <= 0 ||
        *width > kMaxStoredWindowExtent || *height > kMaxStoredWindowExtent ||
        std::abs(*left) > kMaxStoredWindowExtent || std::abs(*top) > kMaxStoredWindowExtent) {
        return std::nullopt;
    }
    // Maximized is optional: only the value 1 means maximized, and a missing or other value reads
    // as not maximized without spoiling the geometry.
    const auto maximized = read(kMaximizedKey);
    return WindowGeometry{*left, *top, *width, *height, maximized.value_or(0) == 1};
}

void WindowStateFile::WriteGeometry(const WindowGeometry& geometry) {
    file_.Write(kMainWindowSection, kLeftKey, std::to_string(geometry.left));
    file_.Write(kMainWindowSection, kTopKey, std::to_string(geometry.top));
    file_.Write(kMainWindowSection, kWidthKey, std::to_string(geometry.width));
    file_.Write(kMainWindowSection, kHeightKey, std::to_string(geometry.height));
    // Written as "1" or "0", the values ReadGeometry maps back to the flag.
    file_.Write(kMainWindowSection, kMaximizedKey, geometry.isMaximized ? "1" : "0");
}

ListColumnWidths WindowStateFile::ReadColumnWidths() const {
    ListColumnWidths widths;
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        const auto width = ParseInt(ReadOrNothing(file_, kListColumnsSection, kColumnKeys[column]));
        // A width outside kMinStoredColumnWidth to kMaxStoredColumnWidth is ignored, so that
        // column keeps its initial value.
        if (width && *width >= kMinStoredColumnWidth && *width <= kMaxStoredColumnWidth) {
            widths[column] = *width;
        }
    }
    return widths;
}

// Widths are written unchecked; one outside the stored range is ignored on the next
// ReadColumnWidths.
void WindowStateFile::WriteColumnWidths(const std::array<int, kListColumnCount>& widths) {
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        file_.Write(kListColumnsSection, kColumnKeys[column], std::to_string(widths[column]));
    }
}

} // namespace talvoro
