/*
 * Holds the fixed skin and picture-type tables, works out the user's folders from the environment,
 * and reads and writes settings through the ini file that SettingsFile wraps. Reads turn a missing
 * or unreadable value into kMissingSetting or nullopt instead of failing. The folder readers
 * create the folder they return, and when no usable value is stored they write the default back.
 * UserFolders captures the environment once, and every path derived later comes from those
 * captured strings.
 */
#include "SettingsFile.h"

#include "ConfigFolder.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// Menu order first; "skin17" has no menu item but is honoured when read.
constexpr SkinEntry kSkins[] = {
    {"skin2", "微软MSN皮肤", SkinKind::ThemeFile, "msn"},
    {"skin18", "冬天的色彩皮肤", SkinKind::ThemeFile, "winter"},
    {"skin3", "WMP10皮肤", SkinKind::ThemeFile, "mp10"},
    {"skin4", "WinXP标准皮肤", SkinKind::BuiltInStyle, "WinXP"},
    {"skin5", "Protein样式皮肤", SkinKind::BuiltInStyle, "Protein"},
    {"skin6", "RealOne风格皮肤", SkinKind::ThemeFile, "RealOne"},
    {"skin7", "深蓝色皮肤", SkinKind::BuiltInStyle, "DeepBlue"},
    {"skin8", "蓝色玻璃皮肤", SkinKind::BuiltInStyle, "BlueGlass"},
    {"skin9", "Vista风格皮肤", SkinKind::ThemeFile, "Longhorn"},
    {"skin1", "Mac苹果皮肤", SkinKind::BuiltInStyle, "MacOS"},
    {"skin10", "深绿色皮肤", SkinKind::ThemeFile, "DeepGreen"},
    {"skin11", "桔红色皮肤", SkinKind::ThemeFile, "DeepOrange"},
    {"skin12", "绿色玻璃皮肤", SkinKind::ThemeFile, "GreenGlass"},
    {"skin13", "时尚蓝色blue皮肤", SkinKind::ThemeFile, "OneBlue"},
    {"skin14", "时尚的Cyan皮肤", SkinKind::ThemeFile, "OneCyan"},
    {"skin15", "运动黑色皮肤", SkinKind::ThemeFile, "SportsBlack"},
    {"skin16", "XP绿色皮肤", SkinKind::ThemeFile, "xpgreen"},
    {"skin17", "", SkinKind::ThemeFile, "royale"},
};
// The first 17 entries form the skin menu; the static_assert below checks that exactly these have
// menu text.
constexpr std::size_t kSkinMenuLength = 17;

// Evaluated at compile time: an entry in the menu range with empty text, or one after it with
// text, makes the build fail.
constexpr bool MenuItemsComeFirst() {
    for (std::size_t i = 0; i < std::size(kSkins); ++i) {
        if (kSkins[i].menuText.empty() != (i >= kSkinMenuLength)) {
            return false;
        }
    }
    return true;
}
static_assert(MenuItemsComeFirst());

// PictureTypeInfo indexes this array by the enumerator's value, so the rows must stay in
// enumerator order.
constexpr PictureTypeEntry kPictureTypes[] = {
    {PictureType::BMP, "BMP", ".bmp", "BMP图片"},
    {PictureType::JPG, "JPG", ".jpg", "JPG图片"},
    {PictureType::GIF, "GIF", ".gif", "GIF图片"},
    {PictureType::PNG, "PNG", ".png", "PNG图片"},
};

// A variable that is unset and one set to an empty string both give an empty string, so callers
// cannot tell them apart.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// XDG variables holding a relative path are to be ignored.
bool IsUsableXdgPath(const std::string& value) {
    // "videos" is rejected and "/srv/videos" is accepted.
    return !value.empty() && fs::path(value).is_absolute();
}

// The XDG_VIDEOS_DIR line of user-dirs.dirs: a shell assignment whose value is "$HOME/..." or an
// absolute path. The last assignment wins, as when the shell sources the file.
std::optional<fs::path> VideosDirFromUserDirs(const fs::path& userDirsFile, const fs::path& home) {
    // A missing or unreadable file gives nullopt, the same as a file without the line.
    std::ifstream in(userDirsFile);
    if (!in) {
        return std::nullopt;
    }
    constexpr std::string_view kVariable = "XDG_VIDEOS_DIR=";
    std::optional<fs::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view text = line;
        // Only leading blanks are stripped; a commented line starts with '#' and so fails the
        // prefix test.
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        if (!text.starts_with(kVariable)) {
            continue;
        }
        text.remove_prefix(kVariable.size());
        while (!text.empty() &&
               (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
            text.remove_suffix(1);
        }
        // Only one pair of surrounding quotes is removed; nothing inside them is unescaped.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
        }
        constexpr std::string_view kHome = "$HOME";
        // Trace: `XDG_VIDEOS_DIR="$HOME/Movies"` gives home/"Movies" and `"/data/vid"` gives
        // /data/vid, while a bare "Movies" matches no branch and leaves any earlier match
        // standing.
        if (text == kHome) {
            found = home;
        } else if (text.starts_with("$HOME/")) {
            // kHome.size() + 1 skips the six characters of "$HOME/".
            found = home / fs::path(std::string(text.substr(kHome.size() + 1)));
        } else if (!text.empty() && text.front() == '/') {
            found = fs::path(std::string(text));
        }
    }
    return found;
}

// Creates the folder with its parents when missing; throws when it cannot, or when the name is
// taken by something that is not a folder.
void EnsureFolder(const fs::path& folder) {
    std::error_code error;
    // The error_code form makes a failed status check fall through to creation instead of
    // throwing.
    if (fs::is_directory(folder, error)) {
        return;
    }
    // Uses the throwing overload, so failing to create the folder raises filesystem_error. A name
    // already taken by a file may not make this fail, which is why the check below follows.
    fs::create_directories(folder);
    if (!fs::is_directory(folder, error)) {
        throw fs::filesystem_error("Not a folder", folder,
                                   std::make_error_code(std::errc::not_a_directory));
    }
}

// An empty string is refused before the file system is consulted.
bool IsFolder(const std::string& folder) {
    std::error_code error;
    return !folder.empty() && fs::is_directory(fs::path(folder), error);
}

} // namespace

// Later changes to these environment variables are not seen by this object.
UserFolders UserFolders::FromEnvironment() {
    UserFolders folders;
    folders.home = UserHomeFolder();
    folders.talvoroConfigDir = EnvironmentValue("TALVORO_CONFIG_DIR");
    folders.xdgConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
    folders.xdgVideosDir = EnvironmentValue("XDG_VIDEOS_DIR");
    return folders;
}

fs::path UserFolders::ConfigDir() const {
    return ConfigFolderFrom(talvoroConfigDir, xdgConfigHome, home);
}

// Order: an absolute XDG_VIDEOS_DIR, then user-dirs.dirs under the XDG config home (or
// home/.config), then home/"Videos". TALVORO_CONFIG_DIR plays no part here.
fs::path UserFolders::VideosDir() const {
    if (IsUsableXdgPath(xdgVideosDir)) {
        return fs::path(xdgVideosDir);
    }
    const fs::path configHome =
        IsUsableXdgPath(xdgConfigHome) ? fs::path(xdgConfigHome) : home / ".config";
    if (auto fromUserDirs = VideosDirFromUserDirs(configHome / "user-dirs.dirs", home)) {
        return *fromUserDirs;
    }
    return home / "Videos";
}

// Neither this nor DefaultSnapshotFolder creates the folder; ReadOutputFolder and
// ReadSnapshotFolder do.
fs::path UserFolders::DefaultOutputFolder() const {
    return VideosDir() / std::string(kOutputFolderName);
}

fs::path UserFolders::DefaultSnapshotFolder() const {
    return DefaultOutputFolder() / std::string(kSnapshotFolderName);
}

std::span<const SkinEntry> SkinTable() {
    return kSkins;
}

// Leaves out "skin17", which FindSkin still finds when it is read.
std::span<const SkinEntry> SkinMenu() {
    return std::span<const SkinEntry>(kSkins).first(kSkinMenuLength);
}

const SkinEntry* FindSkin(std::string_view storedValue) {
    for (const SkinEntry& skin : kSkins) {
        if (skin.storedValue == storedValue) {
            return &skin;
        }
    }
    return nullptr;
}

// A built-in style has no file and gives an empty string; the "winter" entry gives
// "skins/winter.qss".
std::string SkinThemeFile(const SkinEntry& skin) {
    if (skin.kind != SkinKind::ThemeFile) {
        return {};
    }
    return "skins/" + std::string(skin.styleSheetName) + ".qss";
}

std::span<const PictureTypeEntry> PictureTypeTable() {
    return kPictureTypes;
}

const PictureTypeEntry& PictureTypeInfo(PictureType type) {
    return kPictureTypes[static_cast<std::size_t>(type)];
}

// file_'s path is computed from folders_, so folders_ must be declared before file_ for it to be
// set by the time file_ is built.
SettingsFile::SettingsFile(UserFolders folders)
    : folders_(std::move(folders)), file_(folders_.ConfigDir() / std::string(kSettingsFileName)) {}

// An absent key and a failed read both give kMissingSetting.
std::string SettingsFile::ReadString(std::string_view section, std::string_view key) const {
    try {
        return file_.Read(section, key).value_or(std::string(kMissingSetting));
    } catch (const IniFileError&) {
        // An unreadable file reads like an absent one; its next write reports the problem.
        return std::string(kMissingSetting);
    }
}

// A stored value whose text equals kMissingSetting also reads as absent.
std::optional<std::string> SettingsFile::ReadSetting(std::string_view section,
                                                     std::string_view key) const {
    std::string value = ReadString(section, key);
    if (value == kMissingSetting) {
        return std::nullopt;
    }
    return value;
}

// Unlike WriteFallback, this lets an IniFileError reach the caller.
void SettingsFile::WriteString(std::string_view section, std::string_view key,
                               std::string_view value) {
    file_.Write(section, key, value);
}

// Used to write defaults back, where failing to save them must not stop the read that chose them.
void SettingsFile::WriteFallback(std::string_view section, std::string_view key,
                                 std::string_view value) {
    try {
        WriteString(section, key, value);
    } catch (const IniFileError&) {
    }
}

// An unknown stored value gives nullptr, just as an absent one does.
const SkinEntry* SettingsFile::ReadSkin() const {
    const auto value = ReadSetting(kSkinSection, kSkinKey);
    return value ? FindSkin(*value) : nullptr;
}

void SettingsFile::WriteSkin(const SkinEntry& skin) {
    WriteString(kSkinSection, kSkinKey, skin.storedValue);
}

// A stored, non-empty folder is created when needed and returned. Otherwise the default is created
// and stored. Any exception along the way retries with the default, and if that fails too, the
// default comes back with the error text for the caller to report.
OutputFolderChoice SettingsFile::ReadOutputFolder() {
    const std::string defaultFolder = folders_.DefaultOutputFolder().string();
    const auto useDefault = [&] {
        EnsureFolder(defaultFolder);
        WriteString(kOutPathSection, kOutPathKey, defaultFolder);
        return OutputFolderChoice{defaultFolder, {}};
    };
    try {
        // Without a settings file, reading is skipped and the default is created and stored.
        if (Exists()) {
            const auto stored = ReadSetting(kOutPathSection, kOutPathKey);
            if (stored && !stored->empty()) {
                EnsureFolder(*stored);
                return {*stored, {}};
            }
        }
        return useDefault();
    } catch (const std::exception&) {
        try {
            return useDefault();
        } catch (const std::exception& error) {
            // Still show the default: an empty output folder would send files to the root folder.
            return {defaultFolder, error.what()};
        }
    }
}

// Only a folder that already exists is stored; a missing one is refused, not created. Write errors
// reach the caller.
bool SettingsFile::WriteOutputFolder(const std::string& folder) {
    if (!IsFolder(folder)) {
        return false;
    }
    WriteString(kOutPathSection, kOutPathKey, folder);
    return true;
}

// Unlike ReadOutputFolder, an exception from EnsureFolder reaches the caller; only writing back
// the default may fail quietly.
fs::path SettingsFile::ReadSnapshotFolder() {
    const auto stored = ReadSetting(kSnapshotSection, kSnapshotFolderKey);
    if (stored && !stored->empty()) {
        const fs::path folder(*stored);
        EnsureFolder(folder);
        return folder;
    }
    const fs::path folder = folders_.DefaultSnapshotFolder();
    EnsureFolder(folder);
    WriteFallback(kSnapshotSection, kSnapshotFolderKey, folder.string());
    return folder;
}

bool SettingsFile::WriteSnapshotFolder(const std::string& folder) {
    if (!IsFolder(folder)) {
        return false;
    }
    WriteString(kSnapshotSection, kSnapshotFolderKey, folder);
    return true;
}

// A missing or unknown value falls back to BMP and tries to store it.
PictureType SettingsFile::ReadPictureType() {
    const std::string value = ReadString(kSnapshotSection, kSnapshotPictureKey);
    for (const PictureTypeEntry& entry : kPictureTypes) {
        if (entry.storedValue == value) {
            return entry.type;
        }
    }
    WriteFallback(kSnapshotSection, kSnapshotPictureKey,
                  PictureTypeInfo(PictureType::BMP).storedValue);
    return PictureType::BMP;
}

void SettingsFile::WritePictureType(PictureType type) {
    WriteString(kSnapshotSection, kSnapshotPictureKey, PictureTypeInfo(type).storedValue);
}

} // namespace talvoro
