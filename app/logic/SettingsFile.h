// "system.ini": the skin, the output folder, the snapshot folder and the snapshot picture type,
// kept between runs. The file lives in the user's configuration folder. Every value is read from
// disk when it is needed and written to disk at once, so a skin chosen in the main window reaches
// each other window the next time that one is shown. User-interface thread only.
#pragma once

#include "IniFile.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoro {

// The classic INI routines hand back this text for a missing key; a stored "Error" therefore
// counts as missing too.
inline constexpr std::string_view kMissingSetting = "Error";

inline constexpr std::string_view kSettingsFileName = "system.ini";
inline constexpr std::string_view kSkinSection = "skin";
inline constexpr std::string_view kSkinKey = "SetSkin";
inline constexpr std::string_view kOutPathSection = "OutPath";
inline constexpr std::string_view kOutPathKey = "OutPath";
inline constexpr std::string_view kSnapshotSection = "SnapShot";
inline constexpr std::string_view kSnapshotFolderKey = "Dir";
inline constexpr std::string_view kSnapshotPictureKey = "Picture";
// The snapshot folder's name inside the default output folder.
inline constexpr std::string_view kSnapshotFolderName = "快照";
// Appended to the desktop's videos folder to make the default output folder.
inline constexpr std::string_view kOutputFolderName = "Talvoro";

// Where this user's desktop keeps things. Taken from the process environment, or filled in by
// hand (tests, a portable set-up) so that nothing depends on the real home folder.
struct UserFolders {
    std::filesystem::path home;
    // The raw values of TALVORO_CONFIG_DIR, XDG_CONFIG_HOME and XDG_VIDEOS_DIR; empty when unset.
    std::string talvoroConfigDir;
    std::string xdgConfigHome;
    std::string xdgVideosDir;

    static UserFolders FromEnvironment();

    // ConfigFolderFrom (ConfigFolder.h): the one lookup the engine's preset files use too.
    std::filesystem::path ConfigDir() const;
    // XDG_VIDEOS_DIR, else the entry in user-dirs.dirs, else ~/Videos.
    std::filesystem::path VideosDir() const;
    // The videos folder + "/Talvoro".
    std::filesystem::path DefaultOutputFolder() const;
    // "快照" inside the default output folder.
    std::filesystem::path DefaultSnapshotFolder() const;
};

enum class SkinKind {
    BuiltInStyle, // one of the program's own style sheets
    ThemeFile,    // a style sheet under "skins" beside the program
};

struct SkinEntry {
    // The "SetSkin" value, "skin1" ... "skin18".
    std::string_view storedValue;
    // The item's text in the "皮肤" menu; empty for the one value no menu item offers.
    std::string_view menuText;
    SkinKind kind;
    // Base name of the style sheet (".qss"): the built-in style's name or the skin file's name.
    std::string_view styleSheetName;

    bool IsInMenu() const { return !menuText.empty(); }
};

// Every skin: first the menu items in menu order, then the values honoured without a menu item.
std::span<const SkinEntry> SkinTable();
// The items of the "皮肤" menu in their order.
std::span<const SkinEntry> SkinMenu();
// The skin a stored value selects, or nullptr when the window keeps its designed look.
const SkinEntry* FindSkin(std::string_view storedValue);
// "skins/<name>.qss" for a theme file, relative to the program's resources; empty for built-ins.
std::string SkinThemeFile(const SkinEntry& skin);

enum class PictureType { BMP, JPG, GIF, PNG };

struct PictureTypeEntry {
    PictureType type;
    std::string_view storedValue; // "BMP", "JPG", "GIF", "PNG"
    std::string_view fileExtension;
    std::string_view menuText;
};

std::span<const PictureTypeEntry> PictureTypeTable();
const PictureTypeEntry& PictureTypeInfo(PictureType type);

// The output folder chosen at start-up. When even the default folder could not be made or stored,
// `folder` still holds the default and `errorText` says what went wrong, for the error report.
struct OutputFolderChoice {
    std::string folder;
    std::string errorText;
};

class SettingsFile {
public:
    explicit SettingsFile(UserFolders folders);

    const UserFolders& Folders() const { return folders_; }
    const std::filesystem::path& FilePath() const { return file_.Path(); }
    bool Exists() const { return file_.Exists(); }

    // The stored text, or kMissingSetting when the file, section or key is missing or the file
    // cannot be read.
    std::string ReadString(std::string_view section, std::string_view key) const;
    // The stored text, or nothing when it is missing or holds kMissingSetting.
    std::optional<std::string> ReadSetting(std::string_view section, std::string_view key) const;
    // Throws IniFileError when the file cannot be written.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // The saved skin, or nullptr for any value that selects none (the designed look stays).
    const SkinEntry* ReadSkin() const;
    void WriteSkin(const SkinEntry& skin);

    // Start-up: the stored folder, created again when it has gone; on a first start, an unusable
    // value or any failure, the default folder, created and stored.
    OutputFolderChoice ReadOutputFolder();
    // Stores the folder when it exists; returns whether it was stored.
    bool WriteOutputFolder(const std::string& folder);

    // The folder snapshots go to, created with its parents when missing; the default folder is
    // stored when none is. Throws std::filesystem::filesystem_error when the folder cannot be
    // created, so that the snapshot fails with the file system's reason.
    std::filesystem::path ReadSnapshotFolder();
    // Stores the folder when it exists; returns whether it was stored.
    bool WriteSnapshotFolder(const std::string& folder);

    // The stored picture type; anything else is replaced by "BMP".
    PictureType ReadPictureType();
    void WritePictureType(PictureType type);

private:
    // Stores a default on a read that found none. A failure is not reported: the same default is
    // chosen and stored again at the next read, so nothing is lost.
    void WriteFallback(std::string_view section, std::string_view key, std::string_view value);

    UserFolders folders_;
    IniFile file_;
};

} // namespace talvoro
