/*
 * Works out, with no network code, what the update window shows and whether a release is offered.
 * It picks the update file's address: the environment value first, then the stored setting, then
 * the built-in address. Addresses and download links pass only as https addresses with a host.
 * ReadUpdateFile pulls the "[version]" entries from the downloaded ini. CompareVersions orders the
 * offered version against the program's own. DecideUpdate combines the two into the final window
 * state, plus the link to open when that link passes the https test; the earlier steps of a check
 * use the fixed states built here, at progress 0, 20 and 50.
 */
#include "UpdateCheck.h"

#include <algorithm>
#include <exception>

namespace talvoro {
namespace {

constexpr std::string_view kShownStatus = "状态信息:";
constexpr std::string_view kConnectingStatus = "正在连接软件网站....";
constexpr std::string_view kConnectingMemo = "正在连接软件网站,请您耐心等待....";
constexpr std::string_view kFailedText = "连接失败!可能网络忙或没连接到网络...";
constexpr std::string_view kCheckingStatus = "正在检测新版本的程序....";
constexpr std::string_view kNewerStatus = "发现新版本程序,您可以升级下载新版本。";
constexpr std::string_view kNewerHeading = "发现新版本程序....";
constexpr std::string_view kProductLine = "软件名称:Talvoro";
constexpr std::string_view kVersionLabel = "最新版本:";
constexpr std::string_view kDateLabel = "更新日期:";
constexpr std::string_view kSizeLabel = "软件大小:";
constexpr std::string_view kLinkLabel = "下载链接:";
constexpr std::string_view kNewerDone =
    "检测完成,您可以点击<开始下载>按钮打开下载最新升级版本。推荐您使用（网际快车）软件下载。";
constexpr std::string_view kUpToDateText = "没有检测到新版本,现在使用的为最新版本!";

// FailedState reuses the connecting value 20, so a failed check's bar stays where fetching began
// rather than reaching the finished value 100.
constexpr int kConnectingProgress = 20;
constexpr int kCheckingProgress = 50;
constexpr int kDoneProgress = 100;

// Only space and tab are trimmed; a line break or other control byte stays in the text, so an
// address carrying one is rejected later by HasUnsafeCharacter.
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    // Example: " 1.6\t" gives first 1 and last 3, so substr(1, 3) is "1.6".
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The size test comes first so std::equal never reads past the end of a text shorter than the
    // prefix.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// What follows "scheme://" up to the first "/", "?" or "#" must name a host.
bool HasHost(std::string_view afterScheme) {
    const std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    const std::string_view hostAndPort =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (hostAndPort.empty()) {
        return false;
    }
    // An IPv6 literal "[::1]:443" keeps its colons.
    const std::string_view host =
        hostAndPort.front() == '[' ? hostAndPort : hostAndPort.substr(0, hostAndPort.find(':'));
    return !host.empty();
}

bool HasUnsafeCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 cover controls, line breaks and space; bytes of 0x80 and above are not
        // rejected here.
        return byte <= 0x20 || byte == 0x7F || c == '\\';
    });
}

// "https://" + host: the scheme's prefix with its case ignored, nothing unsafe in the text.
bool IsAddressWithScheme(std::string_view text, std::string_view schemePrefix) {
    return StartsWithIgnoringCase(text, schemePrefix) && !HasUnsafeCharacter(text) &&
           text.size() > schemePrefix.size() && HasHost(text.substr(schemePrefix.size()));
}

// Both members are views into the caller's trimmed text, valid only while that text lives;
// CompareVersions uses them within its own call.
struct ParsedVersion {
    std::vector<std::string_view> numbers; // digits, leading zeros removed
    std::string_view suffix;               // what follows the numbers, may be empty
};

// Example: " v01.6.0-beta" is trimmed, loses its 'v' and gives numbers "1", "6", "0" with suffix
// "-beta". A text such as "beta" fails the digit test, so the caller gets nothing.
std::optional<ParsedVersion> ParseVersion(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
        text.remove_prefix(1);
    }
    if (text.empty() || !IsDigit(text.front())) {
        return std::nullopt;
    }
    ParsedVersion version;
    std::size_t position = 0;
    while (true) {
        const std::size_t start = position;
        while (position < text.size() && IsDigit(text[position])) {
            ++position;
        }
        std::string_view number = text.substr(start, position - start);
        // Stops at one character, so "000" becomes "0" rather than empty, which CompareNumbers
        // relies on.
        while (number.size() > 1 && number.front() == '0') {
            number.remove_prefix(1);
        }
        version.numbers.push_back(number);
        // A dot is taken only when a digit follows, so "1." gives numbers "1" with suffix ".", and
        // "1..2" gives suffix "..2".
        if (position + 1 < text.size() && text[position] == '.' && IsDigit(text[position + 1])) {
            ++position;
            continue;
        }
        break;
    }
    version.suffix = text.substr(position);
    return version;
}

// Digit strings without leading zeros: the longer one is larger, otherwise text order is number
// order. No conversion, so no overflow on absurd inputs.
std::strong_ordering CompareNumbers(std::string_view left, std::string_view right) {
    // Example: "10" against "9" compares lengths 2 and 1 and returns greater without parsing
    // either.
    if (left.size() != right.size()) {
        return left.size() <=> right.size();
    }
    return left.compare(right) <=> 0;
}

std::vector<std::string> OneLine(std::string_view text) {
    return {std::string(text)};
}

} // namespace

std::string_view ProgramVersion() {
    return TALVORO_VERSION;
}

std::string_view BuiltInUpdateAddress() {
    return TALVORO_UPDATE_URL;
}

// A value of only spaces and tabs counts as unset and falls through to the next source; the result
// is trimmed but not checked here, so IsUsableUpdateAddress must still be asked.
std::string UpdateFileAddress(const SettingsFile& settings, std::string_view environmentValue) {
    if (!Trim(environmentValue).empty()) {
        return std::string(Trim(environmentValue));
    }
    if (const auto stored = settings.ReadSetting(kUpdateAddressSection, kUpdateAddressKey)) {
        if (!Trim(*stored).empty()) {
            return std::string(Trim(*stored));
        }
    }
    return std::string(BuiltInUpdateAddress());
}

bool IsUsableUpdateAddress(std::string_view address) {
    return IsAddressWithScheme(address, "https://");
}

bool IsOpenableDownloadLink(std::string_view link) {
    // A plain http link could be swapped for anything on its way; the update file itself comes
    // over https, so its link must not lose that.
    return IsAddressWithScheme(link, "https://");
}

std::optional<std::strong_ordering> CompareVersions(std::string_view left, std::string_view right) {
    const auto a = ParseVersion(left);
    const auto b = ParseVersion(right);
    if (!a || !b) {
        return std::nullopt;
    }
    // A missing part is compared as "0": "1.6" against "1.6.0" is equal on every number, and with
    // both suffixes empty the result is equal.
    const std::size_t count = std::max(a->numbers.size(), b->numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view x = i < a->numbers.size() ? a->numbers[i] : "0";
        const std::string_view y = i < b->numbers.size() ? b->numbers[i] : "0";
        if (const auto order = CompareNumbers(x, y); order != 0) {
            return order;
        }
    }
    // On equal numbers, a suffix marks the older one: "1.7-beta" against "1.7" gives less.
    if (a->suffix.empty() != b->suffix.empty()) {
        return a->suffix.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Two suffixes compare by byte order, so "-beta10" sorts before "-beta9" and "-beta" before
    // "-rc".
    return a->suffix.compare(b->suffix) <=> 0;
}

UpdateWindowState ShownState() {
    return {std::string(kShownStatus), {}, 0, false};
}

// The memo holds kConnectingMemo from here on; CheckingState keeps that same line and changes only
// the status and progress.
UpdateWindowState ConnectingState() {
    return {std::string(kConnectingStatus), OneLine(kConnectingMemo), kConnectingProgress, false};
}

UpdateWindowState FailedState() {
    return {std::string(kFailedText), OneLine(kFailedText), kConnectingProgress, false};
}

UpdateWindowState CheckingState() {
    return {std::string(kCheckingStatus), OneLine(kConnectingMemo), kCheckingProgress, false};
}

// Only exceptions derived from std::exception become nothing; "new" must hold more than blanks,
// while the other keys may be missing and read as empty strings. newVersion is kept untrimmed,
// since CompareVersions trims it itself.
std::optional<UpdateFileInfo> ReadUpdateFile(const std::filesystem::path& path) {
    try {
        const IniFile file(path);
        const auto read = [&file](std::string_view key) {
            return file.Read(kUpdateSection, key).value_or(std::string());
        };
        const auto newVersion = file.Read(kUpdateSection, kUpdateNewKey);
        if (!newVersion || Trim(*newVersion).empty()) {
            return std::nullopt;
        }
        return UpdateFileInfo{*newVersion, read(kUpdateDateKey), read(kUpdateLinkKey),
                              read(kUpdateSizeKey)};
    } catch (const std::exception&) {
        // Unreadable counts as not downloaded: the check reports the failure.
        return std::nullopt;
    }
}

// An unparseable "new" ends like a missing file, in FailedState, so a web page or error text is
// never reported as a release.
UpdateDecision DecideUpdate(const std::optional<UpdateFileInfo>& file,
                            std::string_view ownVersion) {
    if (!file) {
        return {FailedState(), std::nullopt};
    }
    const auto order = CompareVersions(file->newVersion, ownVersion);
    if (!order) {
        return {FailedState(), std::nullopt};
    }
    // Covers both equal and older: an offered "1.6.0" against an own "1.6" is reported as up to
    // date, with the button off.
    if (*order != std::strong_ordering::greater) {
        return {{std::string(kUpToDateText), OneLine(kUpToDateText), kDoneProgress, false},
                std::nullopt};
    }
    UpdateDecision decision;
    decision.state.statusText = std::string(kNewerStatus);
    decision.state.progress = kDoneProgress;
    // Seven lines, the last one empty to separate the details from kNewerDone, which is appended
    // only when the link passes.
    decision.state.memoLines = {
        std::string(kNewerHeading),
        std::string(kProductLine),
        std::string(kVersionLabel) + file->newVersion,
        std::string(kDateLabel) + file->date,
        std::string(kSizeLabel) + file->size,
        std::string(kLinkLabel) + file->link,
        std::string(),
    };
    // A link that may not be opened leaves the release reported but nothing to click.
    if (IsOpenableDownloadLink(file->link)) {
        decision.state.isDownloadEnabled = true;
        decision.downloadLink = file->link;
        decision.state.memoLines.emplace_back(kNewerDone);
    }
    return decision;
}

} // namespace talvoro
