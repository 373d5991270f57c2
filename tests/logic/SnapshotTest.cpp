/*
 * Tests that snapshots are encoded in each picture type, get names that never replace a file, and
 * land where the settings file says. WritePicture turns a TBitmap of three-byte pixels into a
 * file, which a separate reader from the test environment decodes again for comparison.
 * SnapshotPath picks a numbered name from the video's stem. TakeSnapshot joins the settings'
 * folder and picture type with both of these.
 */
#include "Snapshot.h"

#include "BitmapConverter.h"
#include "PictureReader.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// A picture with smooth gradients and a few saturated blocks; odd width so rows carry padding.
void Paint(TBitmap& picture, int width, int height) {
    // Integer arithmetic; width and height must be at least 2, since the code divides by width - 1
    // and height - 1. For 97 by 61, x = 96 gives blue 255, and x = 96, y = 60 gives red 255 - 156
    // * 255 / 156 = 0.
    picture.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            uint8_t blue = static_cast<uint8_t>(x * 255 / (width - 1));
            uint8_t green = static_cast<uint8_t>(y * 255 / (height - 1));
            uint8_t red = static_cast<uint8_t>(255 - (x + y) * 255 / (width + height - 2));
            // The block is the top-left third: for 97 by 61 that is x below 32 and y below 20,
            // which holds the pixel (5, 5) sampled later.
            if (x < width / 3 && y < height / 3) {
                blue = 77, green = 200, red = 13; // a colour no fixed palette holds
            }
            // Each pixel is three bytes, in blue, green, red order.
            row[3 * x] = blue;
            row[3 * x + 1] = green;
            row[3 * x + 2] = red;
        }
    }
}

// Returns null after recording a non-fatal failure with the reader's error text, so callers can
// still assert on the pointer.
std::unique_ptr<TBitmap> ReadBack(const fs::path& path) {
    std::string error;
    std::unique_ptr<TBitmap> picture = testing::ReadFirstPicture(path, error);
    if (picture == nullptr) {
        ADD_FAILURE() << error;
    }
    return picture;
}

TEST(SnapshotTest, EachCoderWritesThePictureAnIndependentReaderSees) {
    struct Case {
        PictureType type;
        double maxMeanDifference;
        // A fixed palette (web colours step 51) would miss the block's colour by 13 or more.
        int blockColourTolerance;
    };
    // BMP and PNG must decode exactly; JPG and GIF get a bound on the mean difference and a
    // per-channel tolerance for the flat block.
    const Case cases[] = {
        {PictureType::BMP, 0.0, 0},
        {PictureType::PNG, 0.0, 0},
        {PictureType::JPG, 4.0, 6},
        {PictureType::GIF, 10.0, 8},
    };
    TBitmap picture;
    Paint(picture, 97, 61);
    testing::ScopedTempDir folder;
    for (const Case& c : cases) {
        const fs::path path =
            folder / ("picture" + std::string(PictureTypeInfo(c.type).fileExtension));
        SCOPED_TRACE(path.filename().string());
        WritePicture(picture, path, c.type);
        const std::unique_ptr<TBitmap> decoded = ReadBack(path);
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(decoded->Width(), 97);
        ASSERT_EQ(decoded->Height(), 61);
        EXPECT_LE(testing::MeanDifference(picture, *decoded), c.maxMeanDifference);
        // Row 5 plus three bytes per pixel times 5 is pixel (5, 5), inside the flat block, where
        // even lossy coders must keep the colour close.
        const uint8_t* block = decoded->ScanLine(5) + 3 * 5;
        EXPECT_NEAR(block[0], 77, c.blockColourTolerance);
        EXPECT_NEAR(block[1], 200, c.blockColourTolerance);
        EXPECT_NEAR(block[2], 13, c.blockColourTolerance);
    }
}

TEST(SnapshotTest, NamesCountUpAndReuseAFreedNumber) {
    testing::ScopedTempDir folder;
    TBitmap picture;
    Paint(picture, 16, 8);
    const fs::path preview = "/videos/trip.avi";
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // Each picture is written before the next name is picked, so the next SnapshotPath call
        // finds the file and counts up.
        const fs::path path = SnapshotPath(folder.path(), preview, PictureType::JPG);
        WritePicture(picture, path, PictureType::JPG);
        names.push_back(path.filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"trip_1.jpg", "trip_2.jpg", "trip_3.jpg"}));
    fs::remove(folder / "trip_2.jpg");
    EXPECT_EQ(SnapshotPath(folder.path(), preview, PictureType::JPG).filename(), "trip_2.jpg");
    // Numbers count per extension: another type starts again at 1.
    EXPECT_EQ(SnapshotPath(folder.path(), preview, PictureType::PNG).filename(), "trip_1.png");
}

// An existing file at the target path makes WritePicture throw SnapshotError, and the file's first
// line still reads as before.
TEST(SnapshotTest, NeverReplacesAnExistingFile) {
    testing::ScopedTempDir folder;
    const fs::path path = folder / "taken.png";
    std::ofstream(path) << "keep me";
    TBitmap picture;
    Paint(picture, 8, 8);
    EXPECT_THROW(WritePicture(picture, path, PictureType::PNG), SnapshotError);
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

class TakeSnapshotTest : public ::testing::Test {
protected:
    UserFolders Folders() const {
        UserFolders folders;
        folders.home = home_.path();
        return folders;
    }
    testing::ScopedTempDir home_;
};

TEST_F(TakeSnapshotTest, FirstSnapshotMakesTheDefaultFolderAndStoresIt) {
    SettingsFile settings(Folders());
    TBitmap picture;
    Paint(picture, 32, 18);
    // With no settings stored, the first snapshot creates the default snapshot folder. The file is
    // named after the video's stem with number 1 and written as BMP, and both the folder and the
    // type are stored.
    const SnapshotResult result = TakeSnapshot(settings, picture, "/v/trip.avi");
    ASSERT_TRUE(result.isTaken);
    const fs::path expectedFolder = home_.path() / "Videos/Talvoro/快照";
    EXPECT_EQ(result.path, expectedFolder / "trip_1.bmp");
    EXPECT_TRUE(fs::is_regular_file(result.path));
    EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotFolderKey), expectedFolder.string());
    EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotPictureKey), "BMP");
}

TEST_F(TakeSnapshotTest, StoredTypeDecidesTheCoderAndAnUnknownOneBecomesBmp) {
    struct Case {
        const char* stored;
        const char* extension;
        const char* storedAfter;
    };
    // Known stored types pick their extension; the unknown TIFF and the Error text give .bmp and
    // are rewritten as BMP.
    for (const Case& c :
         {Case{"JPG", ".jpg", "JPG"}, Case{"GIF", ".gif", "GIF"}, Case{"PNG", ".png", "PNG"},
          Case{"TIFF", ".bmp", "BMP"}, Case{"Error", ".bmp", "BMP"}}) {
        SettingsFile settings(Folders());
        settings.WriteString(kSnapshotSection, kSnapshotPictureKey, c.stored);
        TBitmap picture;
        Paint(picture, 20, 10);
        const SnapshotResult result = TakeSnapshot(settings, picture, "/v/clip.mkv");
        ASSERT_TRUE(result.isTaken) << c.stored;
        EXPECT_EQ(result.path.extension(), c.extension) << c.stored;
        EXPECT_NE(ReadBack(result.path), nullptr);
        EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotPictureKey), c.storedAfter);
    }
}

TEST_F(TakeSnapshotTest, NoPictureWritesNothing) {
    SettingsFile settings(Folders());
    const TBitmap empty;
    const SnapshotResult result = TakeSnapshot(settings, empty, "/v/trip.avi");
    EXPECT_FALSE(result.isTaken);
    // The snapshot folder is still made, since fs::is_empty needs it to exist, but nothing is
    // written into it.
    EXPECT_TRUE(fs::is_empty(home_.path() / "Videos/Talvoro/快照"));
}

TEST_F(TakeSnapshotTest, FolderThatCannotBeMadeThrowsAndWritesNothing) {
    SettingsFile settings(Folders());
    const fs::path blocker = home_.path() / "a file";
    std::ofstream(blocker) << "x";
    settings.WriteString(kSnapshotSection, kSnapshotFolderKey, (blocker / "shots").string());
    TBitmap picture;
    Paint(picture, 20, 10);
    // The stored folder lies below a regular file; the filesystem error propagates and no shots
    // path is created.
    EXPECT_THROW(TakeSnapshot(settings, picture, "/v/trip.avi"), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(blocker / "shots"));
}

} // namespace
} // namespace talvoro
