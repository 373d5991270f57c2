// The update check of "网上升级": where the vendor's update file is, what the window shows at each
// step of a check, and what a downloaded "update.ini" means. The download itself belongs to the
// window (it needs the network library); everything it decides from the result lives here.
#pragma once

#include "SettingsFile.h"

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

inline constexpr std::string_view kUpdateFileName = "update.ini";
inline constexpr std::string_view kUpdateSection = "version";
inline constexpr std::string_view kUpdateNewKey = "new";
inline constexpr std::string_view kUpdateDateKey = "date";
inline constexpr std::string_view kUpdateLinkKey = "links1";
inline constexpr std::string_view kUpdateSizeKey = "size";

// "system.ini" may name another update file, for a mirror or a company's own server.
inline constexpr std::string_view kUpdateAddressSection = "update";
inline constexpr std::string_view kUpdateAddressKey = "Address";
// Overrides both, so that tests point the window at a server of their own.
inline constexpr const char* kUpdateAddressVariable = "TALVORO_UPDATE_URL";

// The answer is read into memory before it is stored; an update file is a few hundred bytes.
inline constexpr std::size_t kMaxUpdateFileBytes = 64 * 1024;

// The program's own version text, from the build.
std::string_view ProgramVersion();
// The update file's address the program was built with.
std::string_view BuiltInUpdateAddress();

// The environment's value when set, else the one in "system.ini", else the built-in address.
std::string UpdateFileAddress(const SettingsFile& settings, std::string_view environmentValue);

// Whether the update file may be fetched from `address`: https only, so that the link offered to
// the user cannot be swapped on the way.
bool IsUsableUpdateAddress(std::string_view address);

// Whether "开始下载" may hand `link` to the desktop: an https address with a host, nothing
// else (no local file, no other scheme, no line breaks or blanks).
bool IsOpenableDownloadLink(std::string_view link);

// Version order of two version texts ("1.63", "v2.0.1", "1.7-beta"): dot-separated numbers
// compared as numbers, missing parts counting as zero ("1.6" == "1.6.0"); on equal numbers a text
// after them marks a pre-release, older than the plain number and ordered by plain text among
// others. Nothing when either text does not start with a number.
std::optional<std::strong_ordering> CompareVersions(std::string_view left, std::string_view right);

// What the window shows. `memoLines` are the lines of `suiMemo1`.
struct UpdateWindowState {
    std::string statusText;
    std::vector<std::string> memoLines;
    int progress = 0;
    bool isDownloadEnabled = false;
};

// Each showing of the window.
UpdateWindowState ShownState();
// A check has begun and the update file is being fetched.
UpdateWindowState ConnectingState();
// The update file could not be fetched or holds no version.
UpdateWindowState FailedState();
// The update file has arrived and is being read.
UpdateWindowState CheckingState();

struct UpdateFileInfo {
    std::string newVersion;
    std::string date;
    std::string link;
    std::string size;
};

// The "[version]" entries of a downloaded file; missing keys read as empty. Nothing when the file
// has no "new" in "[version]" (an error page, a web page, a truncated file) or cannot be read.
std::optional<UpdateFileInfo> ReadUpdateFile(const std::filesystem::path& path);

struct UpdateDecision {
    UpdateWindowState state;
    // The link "开始下载" opens; set only when the button is enabled.
    std::optional<std::string> downloadLink;
};

// The end of a check from the file read (nothing: the file held no version) and the program's own
// version text. Only a version newer by version order is offered; a "new" that is not a version
// at all counts as a file without one.
UpdateDecision DecideUpdate(const std::optional<UpdateFileInfo>& file, std::string_view ownVersion);

} // namespace talvoro
