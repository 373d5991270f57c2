/*
 * Exercises IniFile, which reads and writes single section and key values in a plain-text settings
 * file. Write creates missing folders and the file. It replaces an existing key's line in place,
 * or adds the key to the matching section or to a new section at the end, and keeps every other
 * byte as it was. Reads match names regardless of letter case and surrounding blanks, and the
 * first of duplicate sections wins. Bad names or values throw std::invalid_argument before the
 * file is touched, and file-system failures throw IniFileError. Writes go through a temporary file
 * beside the target, and leftovers of processes that no longer exist are removed.
 */
#include "IniFile.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes so that line ends and marks are compared exactly.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    // The unnamed stream is flushed and closed at the end of this statement, before the code under
    // test opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(IniFileTest, FirstWriteCreatesFolderFileAndSection) {
    testing::ScopedTempDir dir;
    IniFile file(dir / "deep/er/system.ini");
    // Reading a file that does not exist yields no value rather than throwing.
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.Read("OutPath", "OutPath"), std::nullopt);

    file.Write("OutPath", "OutPath", "/home/user/Videos/Talvoro");
    EXPECT_TRUE(file.Exists());
    // A new file gets the section header and then the key, each ended by a lone newline.
    EXPECT_EQ(FileText(file.Path()), "[OutPath]\nOutPath=/home/user/Videos/Talvoro\n");
    EXPECT_EQ(file.Read("OutPath", "OutPath"), "/home/user/Videos/Talvoro");
    EXPECT_EQ(file.Read("OutPath", "Other"), std::nullopt);
    EXPECT_EQ(file.Read("Other", "OutPath"), std::nullopt);
}

TEST(IniFileTest, WritesReplaceInPlaceAndKeepEverythingElse) {
    testing::ScopedTempDir dir;
    const fs::path path = dir / "system.ini";
    WriteText(path, "; written by hand\n"
                    "[skin]\n"
                    "SetSkin=skin3\n"
                    "\n"
                    "[SnapShot]\n"
                    "Dir=/tmp/shots\n"
                    "# note\n"
                    "\n"
                    "[Extra]\n"
                    "Key=Value\n");
    IniFile file(path);
    // Worked: SetSkin is replaced on its own line. Picture goes after the last line of [SnapShot]
    // and before its trailing blank line. The unknown [OutPath] section is added after the very
    // last line.
    file.Write("skin", "SetSkin", "skin18");
    file.Write("SnapShot", "Picture", "PNG");
    file.Write("OutPath", "OutPath", "/out");
    EXPECT_EQ(FileText(path), "; written by hand\n"
                              "[skin]\n"
                              "SetSkin=skin18\n"
                              "\n"
                              "[SnapShot]\n"
                              "Dir=/tmp/shots\n"
                              "# note\n"
                              "Picture=PNG\n"
                              "\n"
                              "[Extra]\n"
                              "Key=Value\n"
                              "[OutPath]\n"
                              "OutPath=/out\n");
}

TEST(IniFileTest, ReadsFilesWrittenByOtherTools) {
    testing::ScopedTempDir dir;
    const fs::path path = dir / "system.ini";
    // A byte-order mark, CRLF line ends, blanks around names, other letter case, a duplicate
    // section (the first one counts) and a line without "=".
    WriteText(path, "\xEF\xBB\xBF[ Skin ]\r\n"
                    "  setskin = skin7 \r\n"
                    "garbage\r\n"
                    "[snapshot]\r\n"
                    "Dir=/媒体/快照\r\n"
                    "[SnapShot]\r\n"
                    "Dir=/second\r\n"
                    "Picture=JPG\r\n");
    IniFile file(path);
    EXPECT_EQ(file.Read("skin", "SetSkin"), "skin7");
    EXPECT_EQ(file.Read("SnapShot", "Dir"), "/媒体/快照");
    // Picture exists only in the second [SnapShot], which reads ignore.
    EXPECT_EQ(file.Read("SnapShot", "Picture"), std::nullopt);

    // Upper-case names still find the lower-case section and key, so skin7 is replaced rather than
    // a second line being added.
    file.Write("SKIN", "SETSKIN", "skin1");
    EXPECT_EQ(file.Read("skin", "SetSkin"), "skin1");
    EXPECT_EQ(FileText(path).find("skin7"), std::string::npos);
}

// Files edited by hand or by other tools: a write changes the bytes of its own line (or adds its
// own lines) and nothing else, whatever line ends, marks or bytes the other lines hold.
struct ForeignFileCase {
    const char* what;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
    // Other keys with the values they must read before and after the write.
    std::vector<std::array<std::string, 3>> otherValues;
};

TEST(IniFileTest, WriteChangesOnlyItsOwnLineInForeignFiles) {
    // Values with blanks at either end are written between double quotes, as the first row's new
    // line shows, so reading them gives the blanks back.
    const std::vector<ForeignFileCase> cases = {
        {"fuzz finding: \"\\r\\r\\n\" line end in the section, a key of bytes that are not UTF-8",
         "\xef\xbb\xbf[skin]\r\nSetSkin=hskin3\r\n\r\n[OutPath]\r\n^\xe0\x0f\xb7"
         "ath=\" /home/u/out \"\r\n; comment\r\n[SnapShot]\r\nPicture=JPG\r\r\n; \n",
         "SnapShot",
         "Di\x8e\xf8/home/u/Videos/\xe5\xbf\xab\xe7\x85\xa7",
         " a value ",
         "\xef\xbb\xbf[skin]\r\nSetSkin=hskin3\r\n\r\n[OutPath]\r\n^\xe0\x0f\xb7"
         "ath=\" /home/u/out \"\r\n; comment\r\n[SnapShot]\r\nPicture=JPG\r\r\n; \n"
         "Di\x8e\xf8/home/u/Videos/\xe5\xbf\xab\xe7\x85\xa7=\" a value \"\r\n",
         {{"skin", "SetSkin", "hskin3"}, {"SnapShot", "Picture", "JPG"}}},
        {"replacing a line between \"\\r\\r\\n\" lines keeps their ends",
         "[SnapShot]\r\r\nDir=/a\r\r\nPicture=PNG\r\r\n",
         "SnapShot",
         "Dir",
         "/b",
         "[SnapShot]\r\r\nDir=/b\r\r\nPicture=PNG\r\r\n",
         {{"SnapShot", "Picture", "PNG"}}},
        {"a second byte-order mark is text: the section behind it is not one",
         "\xef\xbb\xbf\xef\xbb\xbf[skin]\nSetSkin=skin3\n",
         "skin",
         "SetSkin",
         "skin5",
         "\xef\xbb\xbf\xef\xbb\xbf[skin]\nSetSkin=skin3\n[skin]\nSetSkin=skin5\n",
         {}},
        {"a key of bytes that are not UTF-8 is replaced where it stands",
         "[S]\n\xff\xfe=1\nK=2\n",
         "S",
         "\xff\xfe",
         "3",
         "[S]\n\xff\xfe=3\nK=2\n",
         {{"S", "K", "2"}}},
        {"no line end after the last line: a new key gets one before it",
         "[S]\r\nA=1",
         "S",
         "B",
         "2",
         "[S]\r\nA=1\r\nB=2\r\n",
         {{"S", "A", "1"}}},
        {"no line end after the last line: replacing it adds none",
         "[S]\nA=1",
         "S",
         "A",
         "5",
         "[S]\nA=5",
         {}},
        {"a carriage return alone ends the last line: a new section follows a whole line end",
         "[S]\r\nA=1\r",
         "T",
         "B",
         "2",
         "[S]\r\nA=1\r\n[T]\r\nB=2\r\n",
         {{"S", "A", "1"}}},
        {"mixed line ends stay mixed; new lines take the first line's end",
         "[S]\r\nA=1\n\n[T]\r\nX=1",
         "S",
         "B",
         "2",
         "[S]\r\nA=1\nB=2\r\n\n[T]\r\nX=1",
         {{"S", "A", "1"}, {"T", "X", "1"}}},
    };
    // Each row gets its own temporary folder, and the other keys are read before and after the
    // write to show they still parse the same.
    for (const ForeignFileCase& row : cases) {
        SCOPED_TRACE(row.what);
        testing::ScopedTempDir dir;
        const fs::path path = dir / "system.ini";
        WriteText(path, row.before);
        IniFile file(path);
        for (const auto& [section, key, value] : row.otherValues) {
            EXPECT_EQ(file.Read(section, key), value) << section << "/" << key << " before";
        }

        file.Write(row.section, row.key, row.value);
        EXPECT_EQ(FileText(path), row.after);
        EXPECT_EQ(file.Read(row.section, row.key), row.value);
        for (const auto& [section, key, value] : row.otherValues) {
            EXPECT_EQ(file.Read(section, key), value) << section << "/" << key << " after";
        }
    }
}

TEST(IniFileTest, ValuesComeBackExactly) {
    testing::ScopedTempDir dir;
    IniFile file(dir / "system.ini");
    // The empty string, blanks at both ends, quotes, and the ; and # characters must all come back
    // unchanged from one Write and Read.
    for (const std::string value : {"", "  leading and trailing  ", "\"quoted\"", "a=b;c#d",
                                    "/home/用户/视频/快照", "Error"}) {
        file.Write("S", "K", value);
        EXPECT_EQ(file.Read("S", "K"), value);
    }
}

TEST(IniFileTest, RefusesWhatCannotStandOnOneLineAndKeepsTheFile) {
    testing::ScopedTempDir dir;
    IniFile file(dir / "system.ini");
    file.Write("OutPath", "OutPath", "/old");
    const std::string before = FileText(file.Path());
    // A newline in the value, a ] in the section, an = in the key and an empty key each throw
    // std::invalid_argument, and the file keeps its bytes.
    EXPECT_THROW(file.Write("OutPath", "OutPath", "/new\nline"), std::invalid_argument);
    EXPECT_THROW(file.Write("Out]Path", "OutPath", "/new"), std::invalid_argument);
    EXPECT_THROW(file.Write("OutPath", "Out=Path", "/new"), std::invalid_argument);
    EXPECT_THROW(file.Write("OutPath", "", "/new"), std::invalid_argument);
    EXPECT_EQ(FileText(file.Path()), before);
}

TEST(IniFileTest, FailedWriteReportsAndLeavesNoTrace) {
    testing::ScopedTempDir dir;
    // A plain file where a folder is needed makes folder creation fail, so Write throws and Read
    // still finds nothing.
    WriteText(dir / "not-a-folder", "x");
    IniFile blocked(dir / "not-a-folder/system.ini");
    EXPECT_THROW(blocked.Write("S", "K", "V"), IniFileError);
    EXPECT_EQ(blocked.Read("S", "K"), std::nullopt);

    // A folder in the file's place: nothing is read from it or written over it.
    fs::create_directory(dir / "system.ini");
    IniFile occupied(dir / "system.ini");
    EXPECT_THROW(occupied.Write("S", "K", "V"), IniFileError);
    // Unlike a missing file, a folder at the file's path makes Read throw as well.
    EXPECT_THROW(occupied.Read("S", "K"), IniFileError);
    EXPECT_TRUE(fs::is_directory(dir / "system.ini"));
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    // The two entries are the blocking plain file and this folder.
    EXPECT_EQ(entries, 2); // no temporary file left behind
}

TEST(IniFileTest, ReplacementKeepsPermissionsAndClearsTemporariesOfEndedWrites) {
    testing::ScopedTempDir dir;
    const fs::path path = dir / "system.ini";
    WriteText(path, "[skin]\nSetSkin=skin2\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // Left by a program that ended between writing and renaming (no such process), and one of a
    // program still running (this one), which is not ours to remove.
    const fs::path stale = dir / "system.ini.tmp-999999999-7";
    const fs::path live = dir / ("system.ini.tmp-" + std::to_string(::getpid()) + "-7");
    const fs::path unrelated = dir / "system.ini.tmp-notes";
    // The third name lacks the numbers after "tmp-" and must be left alone, like the one carrying
    // this test's own process id.
    for (const fs::path& temporary : {stale, live, unrelated}) {
        WriteText(temporary, "half");
    }

    IniFile file(path);
    file.Write("skin", "SetSkin", "skin9");
    EXPECT_EQ(FileText(path), "[skin]\nSetSkin=skin9\n");
    // The replaced file keeps the old file's mode, owner read and write only, rather than getting
    // a default mode.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(unrelated));
}

TEST(IniFileTest, SymbolicLinkStaysALink) {
    testing::ScopedTempDir dir;
    const fs::path real = dir / "dotfiles/system.ini";
    fs::create_directories(real.parent_path());
    WriteText(real, "[skin]\nSetSkin=skin2\n");
    fs::create_symlink(real, dir / "system.ini");

    // Writing through the link must change the target's contents, not turn the link into a regular
    // file.
    IniFile file(dir / "system.ini");
    file.Write("skin", "SetSkin", "skin9");
    EXPECT_TRUE(fs::is_symlink(dir / "system.ini"));
    EXPECT_EQ(FileText(real), "[skin]\nSetSkin=skin9\n");
}

} // namespace
} // namespace talvoro
