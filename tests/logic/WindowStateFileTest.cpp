/*
 * Tests WindowStateFile, which stores window geometry and list column widths in "window.ini" in
 * the given folder, separate from "system.ini". Values written by one instance read back unchanged
 * through a fresh one. Unbelievable geometry gives no value at all, while a bad column width
 * leaves out only that column. A missing or unreadable file yields nothing. FitColumnWidths is
 * checked for how the other columns shrink so the stretching column keeps its minimum width.
 */
#include "WindowStateFile.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(WindowStateFileTest, GeometryAndColumnWidthsComeBackAsWritten) {
    testing::ScopedTempDir folder;
    const fs::path configDir = folder.path() / "config";
    {
        WindowStateFile state(configDir);
        // A negative left edge is valid and must survive the round trip, unlike negative sizes.
        state.WriteGeometry({-20, 35, 1200, 800, true});
        state.WriteColumnWidths({40, 300, 61, 62, 80, 150, 90});
    }
    // Nothing of it lands in the settings file.
    EXPECT_FALSE(fs::exists(configDir / "system.ini"));
    const WindowStateFile state(configDir);
    EXPECT_EQ(state.FilePath(), configDir / "window.ini");
    EXPECT_EQ(state.ReadGeometry(), (WindowGeometry{-20, 35, 1200, 800, true}));
    const ListColumnWidths widths = state.ReadColumnWidths();
    const int expected[] = {40, 300, 61, 62, 80, 150, 90};
    // The expected array holds one width per list column, seven in all.
    for (std::size_t column = 0; column < kListColumnCount; ++column) {
        EXPECT_EQ(widths[column], expected[column]) << column;
    }
}

TEST(WindowStateFileTest, GeometryThatCannotBeBelievedIsNotTaken) {
    struct Case {
        const char* name;
        const char* section;
        std::optional<WindowGeometry> expected;
    };
    // Maximized defaults to false when absent. Any missing size, non-numeric or suffixed number,
    // width or height of zero or below, a height of 99999999 or a value beyond int rejects the
    // whole geometry.
    const Case cases[] = {
        {"complete", "Left=10\nTop=20\nWidth=900\nHeight=600\nMaximized=0\n",
         WindowGeometry{10, 20, 900, 600, false}},
        {"maximised flag missing", "Left=10\nTop=20\nWidth=900\nHeight=600\n",
         WindowGeometry{10, 20, 900, 600, false}},
        {"height missing", "Left=10\nTop=20\nWidth=900\n", std::nullopt},
        {"not a number", "Left=10\nTop=20\nWidth=9OO\nHeight=600\n", std::nullopt},
        {"trailing text", "Left=10px\nTop=20\nWidth=900\nHeight=600\n", std::nullopt},
        {"zero width", "Left=10\nTop=20\nWidth=0\nHeight=600\n", std::nullopt},
        {"negative height", "Left=10\nTop=20\nWidth=900\nHeight=-5\n", std::nullopt},
        {"absurd size", "Left=10\nTop=20\nWidth=900\nHeight=99999999\n", std::nullopt},
        {"beyond int", "Left=10\nTop=20\nWidth=9000000000\nHeight=600\n", std::nullopt},
    };
    for (const Case& test : cases) {
        testing::ScopedTempDir folder;
        WriteText(folder.path() / "window.ini", std::string("[MainWindow]\n") + test.section);
        EXPECT_EQ(WindowStateFile(folder.path()).ReadGeometry(), test.expected) << test.name;
    }
}

TEST(WindowStateFileTest, ColumnWidthsOutsideTheirBoundsAreLeftOut) {
    testing::ScopedTempDir folder;
    // The widths are 2, which is too narrow, "abc", which is not a number, 5000, which is too
    // wide, and TargetFormatWidth, which is absent. Each of these leaves just that column empty,
    // while 70 and 64 are kept.
    WriteText(folder.path() / "window.ini", "[ConversionList]\nNumberWidth=2\nSourceFileWidth=abc\n"
                                            "SourceFormatWidth=70\nProgressWidth=5000\n"
                                            "StatusWidth=64\n");
    const ListColumnWidths widths = WindowStateFile(folder.path()).ReadColumnWidths();
    EXPECT_FALSE(widths[static_cast<std::size_t>(ListColumn::Number)]);
    EXPECT_FALSE(widths[static_cast<std::size_t>(ListColumn::SourceFile)]);
    EXPECT_EQ(widths[static_cast<std::size_t>(ListColumn::SourceFormat)], 70);
    EXPECT_FALSE(widths[static_cast<std::size_t>(ListColumn::TargetFormat)]);
    EXPECT_FALSE(widths[static_cast<std::size_t>(ListColumn::Progress)]);
    EXPECT_EQ(widths[static_cast<std::size_t>(ListColumn::Status)], 64);
}

TEST(WindowStateFileTest, AMissingOrUnreadableFileGivesNothing) {
    testing::ScopedTempDir folder;
    EXPECT_FALSE(WindowStateFile(folder.path() / "absent").ReadGeometry());
    // A folder where the file should be cannot be read as one.
    fs::create_directories(folder.path() / "window.ini");
    const WindowStateFile state(folder.path());
    EXPECT_FALSE(state.ReadGeometry());
    for (const auto& width : state.ReadColumnWidths()) {
        EXPECT_FALSE(width);
    }
}

TEST(FitColumnWidthsTest, OtherColumnsGiveUpWidthOnlyWhenTheStretchingOneWouldBeTooNarrow) {
    using Widths = std::array<int, kListColumnCount>;
    const Widths designed{40, 120, 60, 60, 80, 150, 64}; // 454 beside the file column
    const Widths minimums{30, 0, 50, 50, 50, 60, 50};
    struct Case {
        const char* name;
        int available;
        Widths expected;
    };
    const Case cases[] = {
        {"room enough", 600, designed},
        {"just enough", 554, designed},
        // 40 too few: taken by slack, the progress column's 90 giving most.
        {"a little short", 514, {37, 120, 57, 57, 72, 128, 60}},
        // Nothing below the minimums, whatever is left for the file column.
        {"far too narrow", 100, {30, 120, 50, 50, 50, 60, 50}},
    };
    for (const Case& c : cases) {
        // Column 1 is the one that stretches, with 100 as the least width it should keep.
        const Widths fitted = FitColumnWidths(designed, minimums, c.available, 1, 100);
        EXPECT_EQ(fitted, c.expected) << c.name;
        int others = 0;
        for (std::size_t column = 0; column < kListColumnCount; ++column) {
            others += column == 1 ? 0 : fitted[column];
            EXPECT_GE(fitted[column], minimums[column]) << c.name;
        }
        // This holds for every case but "far too narrow", where the minimums alone exceed what is
        // left. There only the minimums are checked.
        if (c.available - 100 >= 344) {
            EXPECT_LE(others, c.available - 100) << c.name;
        }
    }
}

} // namespace
} // namespace talvoro
