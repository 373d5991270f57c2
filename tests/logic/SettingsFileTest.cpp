/*
 * Tests how user folders and the settings file turn into paths and stored values, with a fresh
 * temporary home folder for each test. UserFolders takes the config folder from its environment
 * fields and the videos folder from a user-dirs file. SettingsFile reads and writes an INI file
 * inside that config folder. Reads of the output, snapshot, skin and picture settings fall back to
 * defaults and write the fallback back. The folder setters store a path only when that folder
 * exists. The skin and picture tables are checked against a fixed menu order and fixed stored
 * values.
 */
#include "SettingsFile.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the INI text can be compared byte for byte with its line
// endings; a file that cannot be opened gives an empty string.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders first, so a user-dirs file can be written under a config folder
// that does not exist yet; binary mode keeps the newlines as given.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A home folder of its own, with nothing in it yet.
class SettingsFileTest : public ::testing::Test {
protected:
    // Only the home field is set and the other fields stay default-constructed, so paths resolve
    // under the temporary home unless a test fills them in.
    UserFolders Folders() const {
        UserFolders folders;
        folders.home = home_.path();
        return folders;
    }
    fs::path Home() const { return home_.path(); }
    fs::path DefaultOutput() const { return Home() / "Videos/Talvoro"; }
    fs::path IniPath() const { return Home() / ".config/talvoro/system.ini"; }

private:
    // gtest builds a new fixture for each test, and with it a new temporary folder, so files
    // written by one test are not seen by the next.
    testing::ScopedTempDir home_;
};

TEST_F(SettingsFileTest, ConfigFolderFollowsTheEnvironment) {
    struct Case {
        const char* talvoroConfigDir;
        const char* xdgConfigHome;
        const char* expected; // relative to the home folder unless absolute
    };
    // The config variable wins over the XDG one, and the XDG value counts only when it is
    // absolute; a relative one falls back to .config under home. Expected absolute paths survive
    // the join with Home() below, because std::filesystem's operator/ returns the right side alone
    // when it is absolute.
    const Case cases[] = {
        {"", "", ".config/talvoro"},
        {"", "/etc/xdg-user", "/etc/xdg-user/talvoro"},
        {"", "relative/ignored", ".config/talvoro"},
        {"/opt/talvoro-config", "/etc/xdg-user", "/opt/talvoro-config"},
    };
    for (const Case& c : cases) {
        UserFolders folders = Folders();
        folders.talvoroConfigDir = c.talvoroConfigDir;
        folders.xdgConfigHome = c.xdgConfigHome;
        EXPECT_EQ(folders.ConfigDir(), Home() / c.expected)
            << c.talvoroConfigDir << c.xdgConfigHome;
    }
    // With both fields left empty, the settings file is system.ini directly inside the resolved
    // config folder.
    EXPECT_EQ(SettingsFile(Folders()).FilePath(), IniPath());
}

TEST_F(SettingsFileTest, VideosFolderComesFromTheDesktopSettings) {
    UserFolders folders = Folders();
    // Without a user-dirs file, the videos folder is Videos under home, and the default output and
    // snapshot folders nest inside it.
    EXPECT_EQ(folders.VideosDir(), Home() / "Videos");
    EXPECT_EQ(folders.DefaultOutputFolder(), Home() / "Videos/Talvoro");
    EXPECT_EQ(folders.DefaultSnapshotFolder(), Home() / "Videos/Talvoro/快照");

    const fs::path userDirs = Home() / ".config/user-dirs.dirs";
    // $HOME inside the quoted value is replaced by the home folder; the comment line and the
    // desktop entry do not affect the videos folder.
    WriteText(userDirs, "# written by xdg-user-dirs-update\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_VIDEOS_DIR=\"$HOME/视频\"\n");
    EXPECT_EQ(folders.VideosDir(), Home() / "视频");

    WriteText(userDirs, "XDG_VIDEOS_DIR=\"/srv/media/films\"\n");
    EXPECT_EQ(folders.VideosDir(), fs::path("/srv/media/films"));

    // A disabled videos folder points at the home folder itself.
    WriteText(userDirs, "XDG_VIDEOS_DIR=\"$HOME\"\n");
    EXPECT_EQ(folders.VideosDir(), Home());

    // Moving the XDG config field moves where user-dirs.dirs is looked for, so the file under
    // .config stops counting and the default Videos comes back until a file is written in the new
    // place.
    folders.xdgConfigHome = (Home() / "elsewhere").string();
    EXPECT_EQ(folders.VideosDir(), Home() / "Videos");
    WriteText(Home() / "elsewhere/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    EXPECT_EQ(folders.VideosDir(), Home() / "Films");

    // The explicit videos field overrides any user-dirs file, and the snapshot default follows it
    // to /mnt/videos/Talvoro plus the snapshot subfolder.
    folders.xdgVideosDir = "/mnt/videos";
    EXPECT_EQ(folders.VideosDir(), fs::path("/mnt/videos"));
    EXPECT_EQ(folders.DefaultSnapshotFolder(), fs::path("/mnt/videos/Talvoro/快照"));
}

// On first start nothing exists; the read creates the default folder and writes an INI holding
// only the OutPath section and key, with nothing else in the text.
TEST_F(SettingsFileTest, FirstStartCreatesAndStoresTheDefaultOutputFolder) {
    SettingsFile settings(Folders());
    ASSERT_FALSE(settings.Exists());
    const OutputFolderChoice choice = settings.ReadOutputFolder();
    EXPECT_EQ(choice.folder, DefaultOutput().string());
    EXPECT_EQ(choice.errorText, "");
    EXPECT_TRUE(fs::is_directory(DefaultOutput()));
    EXPECT_EQ(FileText(IniPath()), "[OutPath]\nOutPath=" + DefaultOutput().string() + "\n");
}

TEST_F(SettingsFileTest, StoredOutputFolderIsCreatedAgainWhenGone) {
    SettingsFile settings(Folders());
    const fs::path stored = Home() / "converted/by date";
    // WriteString stores the raw value without the existence check of WriteOutputFolder, so the
    // stored folder does not exist yet when it is read.
    settings.WriteString(kOutPathSection, kOutPathKey, stored.string());
    const OutputFolderChoice choice = settings.ReadOutputFolder();
    EXPECT_EQ(choice.folder, stored.string());
    EXPECT_TRUE(fs::is_directory(stored));
    // The stored folder is kept and made again, and the default folder is not created in this
    // case.
    EXPECT_FALSE(fs::exists(DefaultOutput()));
    EXPECT_EQ(settings.ReadString(kOutPathSection, kOutPathKey), stored.string());
}

TEST_F(SettingsFileTest, UnusableOutputFolderFallsBackToTheDefault) {
    WriteText(Home() / "a-file", "x");
    // Four unusable stored values: empty, the missing-value text Error, a path below a regular
    // file, and the regular file itself; each one falls back to the default, which is created and
    // written back.
    for (const std::string& stored :
         {std::string(""), std::string("Error"), (Home() / "a-file/cannot/be/made").string(),
          (Home() / "a-file").string()}) {
        SCOPED_TRACE(stored);
        // Removes the default made in the previous pass, so each case has to create it again.
        fs::remove_all(Home() / "Videos");
        SettingsFile settings(Folders());
        settings.WriteString(kOutPathSection, kOutPathKey, stored);
        const OutputFolderChoice choice = settings.ReadOutputFolder();
        EXPECT_EQ(choice.folder, DefaultOutput().string());
        EXPECT_EQ(choice.errorText, "");
        EXPECT_TRUE(fs::is_directory(DefaultOutput()));
        EXPECT_EQ(settings.ReadString(kOutPathSection, kOutPathKey), DefaultOutput().string());
    }
}

TEST_F(SettingsFileTest, DefaultThatCannotBeMadeIsStillShownWithTheReason) {
    UserFolders folders = Folders();
    WriteText(Home() / "a-file", "x");
    // Videos points at a regular file, so Talvoro below it cannot be made; the choice still names
    // that path and carries a non-empty error text instead of throwing.
    folders.xdgVideosDir = (Home() / "a-file").string();
    SettingsFile settings(folders);
    const OutputFolderChoice choice = settings.ReadOutputFolder();
    EXPECT_EQ(choice.folder, (Home() / "a-file/Talvoro").string());
    EXPECT_NE(choice.errorText, "");
}

TEST_F(SettingsFileTest, ChosenOutputFolderIsStoredOnlyWhenItExists) {
    SettingsFile settings(Folders());
    // Neither a missing path nor an empty one is stored, and a refused write does not create the
    // settings file.
    EXPECT_FALSE(settings.WriteOutputFolder((Home() / "missing").string()));
    EXPECT_FALSE(settings.WriteOutputFolder(""));
    EXPECT_FALSE(settings.Exists());
    fs::create_directories(Home() / "我的视频");
    EXPECT_TRUE(settings.WriteOutputFolder((Home() / "我的视频").string()));
    EXPECT_EQ(settings.ReadOutputFolder().folder, (Home() / "我的视频").string());
}

TEST_F(SettingsFileTest, MissingAndErrorValuesReadAsMissing) {
    SettingsFile settings(Folders());
    // A missing key reads back as the text Error. ReadSetting turns that text into nullopt whether
    // the key is absent or the text is stored; an empty stored value stays an empty string.
    EXPECT_EQ(settings.ReadString(kSkinSection, kSkinKey), "Error");
    EXPECT_EQ(settings.ReadSetting(kSkinSection, kSkinKey), std::nullopt);
    settings.WriteString(kSkinSection, kSkinKey, "Error");
    EXPECT_EQ(settings.ReadSetting(kSkinSection, kSkinKey), std::nullopt);
    settings.WriteString(kSkinSection, kSkinKey, "");
    EXPECT_EQ(settings.ReadSetting(kSkinSection, kSkinKey), "");
}

TEST_F(SettingsFileTest, WriteFailureReachesTheCaller) {
    UserFolders folders = Folders();
    WriteText(Home() / "a-file", "x");
    // A config folder that is really a regular file makes every write to the settings file fail.
    folders.talvoroConfigDir = (Home() / "a-file").string();
    SettingsFile settings(folders);
    // skin1 is one of the table's entries, as the skin table test checks, so the lookup gives a
    // real entry to write.
    EXPECT_THROW(settings.WriteSkin(*FindSkin("skin1")), IniFileError);
    EXPECT_THROW(settings.WritePictureType(PictureType::PNG), IniFileError);
    // Reads of the same unusable file fall back to their defaults without an error.
    EXPECT_EQ(settings.ReadSkin(), nullptr);
    EXPECT_EQ(settings.ReadPictureType(), PictureType::BMP);
}

TEST(SkinTableTest, MenuOrderTextsAndStoredValues) {
    struct MenuItem {
        const char* storedValue;
        const char* menuText;
    };
    // Menu order as stored value and text; it does not follow the numbers, and skin17 is left out
    // of it.
    const MenuItem menu[] = {
        {"skin2", "微软MSN皮肤"},   {"skin18", "冬天的色彩皮肤"},   {"skin3", "WMP10皮肤"},
        {"skin4", "WinXP标准皮肤"}, {"skin5", "Protein样式皮肤"},   {"skin6", "RealOne风格皮肤"},
        {"skin7", "深蓝色皮肤"},    {"skin8", "蓝色玻璃皮肤"},      {"skin9", "Vista风格皮肤"},
        {"skin1", "Mac苹果皮肤"},   {"skin10", "深绿色皮肤"},       {"skin11", "桔红色皮肤"},
        {"skin12", "绿色玻璃皮肤"}, {"skin13", "时尚蓝色blue皮肤"}, {"skin14", "时尚的Cyan皮肤"},
        {"skin15", "运动黑色皮肤"}, {"skin16", "XP绿色皮肤"},
    };
    const auto items = SkinMenu();
    ASSERT_EQ(items.size(), std::size(menu));
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].storedValue, menu[i].storedValue);
        EXPECT_EQ(items[i].menuText, menu[i].menuText);
        EXPECT_TRUE(items[i].IsInMenu());
        // FindSkin must give the same address as the menu's element, so the menu and the lookup
        // refer to one stored entry and not to copies.
        EXPECT_EQ(FindSkin(menu[i].storedValue), &items[i]);
    }
}

TEST(SkinTableTest, StoredValuesSelectTheirStyleSheets) {
    struct Case {
        const char* storedValue;
        SkinKind kind;
        const char* styleSheetName;
    };
    const Case cases[] = {
        {"skin1", SkinKind::BuiltInStyle, "MacOS"},
        {"skin4", SkinKind::BuiltInStyle, "WinXP"},
        {"skin5", SkinKind::BuiltInStyle, "Protein"},
        {"skin7", SkinKind::BuiltInStyle, "DeepBlue"},
        {"skin8", SkinKind::BuiltInStyle, "BlueGlass"},
        {"skin2", SkinKind::ThemeFile, "msn"},
        {"skin3", SkinKind::ThemeFile, "mp10"},
        {"skin6", SkinKind::ThemeFile, "RealOne"},
        {"skin9", SkinKind::ThemeFile, "Longhorn"},
        {"skin10", SkinKind::ThemeFile, "DeepGreen"},
        {"skin11", SkinKind::ThemeFile, "DeepOrange"},
        {"skin12", SkinKind::ThemeFile, "GreenGlass"},
        {"skin13", SkinKind::ThemeFile, "OneBlue"},
        {"skin14", SkinKind::ThemeFile, "OneCyan"},
        {"skin15", SkinKind::ThemeFile, "SportsBlack"},
        {"skin16", SkinKind::ThemeFile, "xpgreen"},
        {"skin17", SkinKind::ThemeFile, "royale"},
        {"skin18", SkinKind::ThemeFile, "winter"},
    };
    // Eighteen entries in all: the seventeen menu skins plus skin17, which can be found by its
    // value but is kept out of the menu.
    ASSERT_EQ(SkinTable().size(), std::size(cases));
    for (const Case& c : cases) {
        const SkinEntry* skin = FindSkin(c.storedValue);
        ASSERT_NE(skin, nullptr) << c.storedValue;
        EXPECT_EQ(skin->kind, c.kind) << c.storedValue;
        EXPECT_EQ(skin->styleSheetName, c.styleSheetName);
        // Theme-file skins map to skins/<name>.qss; built-in styles have no file and give an empty
        // string.
        EXPECT_EQ(SkinThemeFile(*skin), c.kind == SkinKind::ThemeFile
                                            ? "skins/" + std::string(c.styleSheetName) + ".qss"
                                            : "");
    }
    EXPECT_FALSE(FindSkin("skin17")->IsInMenu());
    // Lookup is exact and case-sensitive: Skin1, numbers outside the table, the empty string and
    // the Error text all find nothing.
    for (const char* other : {"skin0", "skin19", "Skin1", "other", "", "Error"}) {
        EXPECT_EQ(FindSkin(other), nullptr) << other;
    }
}

TEST_F(SettingsFileTest, SkinIsStoredAndReadBack) {
    SettingsFile settings(Folders());
    EXPECT_EQ(settings.ReadSkin(), nullptr);
    // SkinMenu()[1] is the second menu item, skin18, which is the value expected in the file.
    settings.WriteSkin(SkinMenu()[1]);
    EXPECT_EQ(settings.ReadString(kSkinSection, kSkinKey), "skin18");
    EXPECT_EQ(settings.ReadSkin(), FindSkin("skin18"));
    // skin17 can still be stored and read back, although the menu never offers it.
    settings.WriteString(kSkinSection, kSkinKey, "skin17");
    EXPECT_EQ(settings.ReadSkin()->styleSheetName, "royale");
    for (const char* designedLook : {"other", "Error", "skin19"}) {
        settings.WriteString(kSkinSection, kSkinKey, designedLook);
        EXPECT_EQ(settings.ReadSkin(), nullptr) << designedLook;
    }
}

TEST_F(SettingsFileTest, PictureTypeFallsBackToBmpAndIsRewritten) {
    SettingsFile settings(Folders());
    // With nothing stored, the read returns BMP and also writes BMP into the file.
    EXPECT_EQ(settings.ReadPictureType(), PictureType::BMP);
    EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotPictureKey), "BMP");

    for (const PictureTypeEntry& entry : PictureTypeTable()) {
        settings.WritePictureType(entry.type);
        EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotPictureKey), entry.storedValue);
        EXPECT_EQ(settings.ReadPictureType(), entry.type);
    }
    // Values outside the table, including lower-case jpg, the Error text and the empty string,
    // read as BMP and are overwritten with BMP.
    for (const char* unusable : {"TIFF", "jpg", "Error", ""}) {
        settings.WriteString(kSnapshotSection, kSnapshotPictureKey, unusable);
        EXPECT_EQ(settings.ReadPictureType(), PictureType::BMP) << unusable;
        EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotPictureKey), "BMP");
    }
    EXPECT_EQ(PictureTypeInfo(PictureType::JPG).fileExtension, ".jpg");
    EXPECT_EQ(PictureTypeInfo(PictureType::PNG).menuText, "PNG图片");
}

TEST_F(SettingsFileTest, SnapshotFolderDefaultsInsideTheDefaultOutputFolder) {
    SettingsFile settings(Folders());
    const fs::path expected = DefaultOutput() / "快照";
    // The first read creates the default snapshot folder inside the default output folder and
    // stores its path.
    EXPECT_EQ(settings.ReadSnapshotFolder(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotFolderKey), expected.string());

    // A stored folder that has gone is made again where it was.
    const fs::path chosen = Home() / "shots";
    fs::create_directories(chosen);
    EXPECT_TRUE(settings.WriteSnapshotFolder(chosen.string()));
    fs::remove_all(chosen);
    EXPECT_EQ(settings.ReadSnapshotFolder(), chosen);
    EXPECT_TRUE(fs::is_directory(chosen));

    // A refused write keeps the folder stored earlier.
    EXPECT_FALSE(settings.WriteSnapshotFolder((Home() / "missing").string()));
    EXPECT_EQ(settings.ReadString(kSnapshotSection, kSnapshotFolderKey), chosen.string());
}

TEST_F(SettingsFileTest, SnapshotFolderThatCannotBeMadeFailsWithTheReason) {
    SettingsFile settings(Folders());
    WriteText(Home() / "a-file", "x");
    // The stored path lies below a regular file, so making it again fails, and the filesystem
    // error reaches the caller instead of a fallback.
    settings.WriteString(kSnapshotSection, kSnapshotFolderKey, (Home() / "a-file/shots").string());
    EXPECT_THROW(settings.ReadSnapshotFolder(), fs::filesystem_error);
}

} // namespace
} // namespace talvoro
