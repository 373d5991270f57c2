/*
 * Tests the update check: numeric version comparison, which links and update addresses are
 * accepted, where the update file address comes from, and the window state for each step of the
 * check. The last test writes an update file into a temporary folder and reads it back with
 * ReadUpdateFile. It passes the result to DecideUpdate with "1.63" as the running version. It then
 * checks the status text, memo lines, progress and download link that come out.
 */
#include "UpdateCheck.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Both the status line and the single memo line show this text when a check fails, at progress 20.
constexpr const char* kFailed = "连接失败!可能网络忙或没连接到网络...";
// Shown, at progress 100, when the offered version is not newer than the running one.
constexpr const char* kUpToDate = "没有检测到新版本,现在使用的为最新版本!";
// Last memo line, added only when a newer version comes with a link that may be opened.
constexpr const char* kDone =
    "检测完成,您可以点击<开始下载>按钮打开下载最新升级版本。推荐您使用（网际快车）软件下载。";

// Creates missing parent folders first, so a case can write into a fresh temporary folder.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" exactly as written for the update file with Windows line ends. The
    // temporary stream closes at the end of this statement, so the text is on disk before anything
    // reads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(UpdateCheckTest, VersionOrder) {
    using std::strong_ordering;
    struct Case {
        const char* left;
        const char* right;
        strong_ordering expected;
    };
    const Case cases[] = {
        {"1.63", "1.63", strong_ordering::equal},
        {"1.64", "1.63", strong_ordering::greater},
        {"1.62", "1.63", strong_ordering::less},
        // Parts are numbers, not text: "1.7" < "1.63" < "1.100".
        {"1.7", "1.63", strong_ordering::less},
        {"1.100", "1.63", strong_ordering::greater},
        {"2", "1.63", strong_ordering::greater},
        {"1.6", "1.6.0", strong_ordering::equal},
        {"1.6.0.1", "1.6", strong_ordering::greater},
        {"v1.2", "1.2", strong_ordering::equal},
        {" 1.2 ", "1.2", strong_ordering::equal},
        {"01.02", "1.2", strong_ordering::equal},
        {"1.2-beta", "1.2", strong_ordering::less},
        {"1.2-beta", "1.2-alpha", strong_ordering::greater},
        {"1.3-beta", "1.2", strong_ordering::greater},
        {"99999999999999999999999", "1.63", strong_ordering::greater},
        {"1.99999999999999999998", "1.99999999999999999999", strong_ordering::less},
    };
    // Each pair must parse, so the order is checked only after has_value holds.
    for (const Case& c : cases) {
        const auto order = CompareVersions(c.left, c.right);
        // ASSERT rather than EXPECT stops the test before an empty optional would be dereferenced
        // on the next line.
        ASSERT_TRUE(order.has_value()) << c.left << " vs " << c.right;
        EXPECT_TRUE(*order == c.expected) << c.left << " vs " << c.right;
    }
    // Text that does not parse as a version gives no ordering on either side, rather than sorting
    // first or last.
    for (const char* notAVersion : {"", "latest", "<html>", ".5", "v", "版本2"}) {
        EXPECT_FALSE(CompareVersions(notAVersion, "1.63").has_value()) << notAVersion;
        EXPECT_FALSE(CompareVersions("1.63", notAVersion).has_value()) << notAVersion;
    }
}

// The built-in program version must itself parse, or every comparison against it would come back
// empty.
TEST(UpdateCheckTest, ProgramVersionIsAVersion) {
    EXPECT_TRUE(CompareVersions(ProgramVersion(), ProgramVersion()) == std::strong_ordering::equal)
        << ProgramVersion();
    // The address compiled into the program must pass the same https-only test as an address from
    // settings.
    EXPECT_TRUE(IsUsableUpdateAddress(BuiltInUpdateAddress())) << BuiltInUpdateAddress();
}

TEST(UpdateCheckTest, OnlyWebLinksAreOpened) {
    struct Case {
        const char* link;
        bool isOpenable;
    };
    // Only https with a host passes. Uppercase schemes, user info, ports, queries and bracketed
    // IPv6 hosts are accepted. An empty host, spaces, control characters, backslashes, a leading
    // space and every other scheme are refused.
    const Case cases[] = {
        {"https://example.org/talvoro-2.0.tar.gz", true},
        // Plain http could be replaced on its way: never offered.
        {"http://example.org/", false},
        {"HTTP://example.org/talvoro-2.0.tar.gz", false},
        {"HTTPS://EXAMPLE.ORG/X", true},
        {"https://user@example.org:8443/a?b#c", true},
        {"https://[::1]:8443/a", true},
        {"", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://:443/x", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"ftp://example.org/x", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n", false},
        {"https:\\\\example.org", false},
        {" https://example.org/", false},
    };
    for (const Case& c : cases) {
        // The quotes in the message make leading or trailing spaces in a failing link visible.
        EXPECT_EQ(IsOpenableDownloadLink(c.link), c.isOpenable) << '"' << c.link << '"';
    }
    // The update address follows the same https-only rule as download links.
    EXPECT_TRUE(IsUsableUpdateAddress("https://example.org/update.ini"));
    EXPECT_FALSE(IsUsableUpdateAddress("http://example.org/update.ini"));
    EXPECT_FALSE(IsUsableUpdateAddress("file:///tmp/update.ini"));
}

// The second argument, standing for the environment value, wins when it is not blank. Otherwise
// the address in the settings file is used, and otherwise the built-in one. An empty setting or a
// blank value, such as "  ", counts as absent.
TEST(UpdateCheckTest, AddressFromEnvironmentThenSettingsThenBuild) {
    testing::ScopedTempDir home;
    UserFolders folders;
    folders.home = home.path();
    folders.talvoroConfigDir = (home / "config").string();
    SettingsFile settings(folders);

    EXPECT_EQ(UpdateFileAddress(settings, ""), BuiltInUpdateAddress());
    settings.WriteString(kUpdateAddressSection, kUpdateAddressKey, "https://mirror.example/u.ini");
    EXPECT_EQ(UpdateFileAddress(settings, ""), "https://mirror.example/u.ini");
    EXPECT_EQ(UpdateFileAddress(settings, "https://127.0.0.1:4433/update.ini"),
              "https://127.0.0.1:4433/update.ini");
    settings.WriteString(kUpdateAddressSection, kUpdateAddressKey, "");
    EXPECT_EQ(UpdateFileAddress(settings, "  "), BuiltInUpdateAddress());
}

// Progress moves 0, 20, 50, and a failure leaves it at 20, the connecting step's value. Download
// stays disabled while shown and while connecting.
TEST(UpdateCheckTest, StepsOfTheCheck) {
    const UpdateWindowState shown = ShownState();
    EXPECT_EQ(shown.statusText, "状态信息:");
    EXPECT_TRUE(shown.memoLines.empty());
    EXPECT_EQ(shown.progress, 0);
    EXPECT_FALSE(shown.isDownloadEnabled);

    const UpdateWindowState connecting = ConnectingState();
    EXPECT_EQ(connecting.statusText, "正在连接软件网站....");
    EXPECT_EQ(connecting.memoLines, Lines{"正在连接软件网站,请您耐心等待...."});
    EXPECT_EQ(connecting.progress, 20);
    EXPECT_FALSE(connecting.isDownloadEnabled);

    const UpdateWindowState failed = FailedState();
    EXPECT_EQ(failed.statusText, kFailed);
    EXPECT_EQ(failed.memoLines, Lines{kFailed});
    EXPECT_EQ(failed.progress, 20);

    const UpdateWindowState checking = CheckingState();
    EXPECT_EQ(checking.statusText, "正在检测新版本的程序....");
    EXPECT_EQ(checking.progress, 50);
}

TEST(UpdateCheckTest, DecisionFromTheDownloadedFile) {
    struct Case {
        const char* name;
        const char* content; // nullptr: no file at all
        const char* statusText;
        Lines memoLines;
        int progress;
        const char* downloadLink; // nullptr: "开始下载" stays disabled
    };
    const Case cases[] = {
        {"same version",
         "[version]\nnew=1.63\ndate=2010-01-01\n",
         kUpToDate,
         {kUpToDate},
         100,
         nullptr},
        {"same version written longer",
         "[version]\nnew=1.63.0\n",
         kUpToDate,
         {kUpToDate},
         100,
         nullptr},
        {"older version",
         "[version]\nnew=1.7\nlinks1=https://example.org/old\n",
         kUpToDate,
         {kUpToDate},
         100,
         nullptr},
        {"newer version",
         "; vendor file\r\n[Version]\r\nnew=1.64\r\ndate=2011年3月\r\n"
         "links1=https://example.org/t-1.64.zip\r\nsize=12.5MB\r\n",
         "发现新版本程序,您可以升级下载新版本。",
         {"发现新版本程序....", "软件名称:Talvoro", "最新版本:1.64", "更新日期:2011年3月",
          "软件大小:12.5MB", "下载链接:https://example.org/t-1.64.zip", "", kDone},
         100,
         "https://example.org/t-1.64.zip"},
        {"newer version, missing keys",
         "[version]\nnew=2.0\n",
         "发现新版本程序,您可以升级下载新版本。",
         {"发现新版本程序....", "软件名称:Talvoro", "最新版本:2.0",
          "更新日期:", "软件大小:", "下载链接:", ""},
         100,
         nullptr},
        {"newer version, local file as link",
         "[version]\nnew=2.0\nlinks1=file:///bin/sh\n",
         "发现新版本程序,您可以升级下载新版本。",
         {"发现新版本程序....", "软件名称:Talvoro", "最新版本:2.0",
          "更新日期:", "软件大小:", "下载链接:file:///bin/sh", ""},
         100,
         nullptr},
        {"no new key",
         "[version]\ndate=2011\nlinks1=https://example.org/\n",
         kFailed,
         {kFailed},
         20,
         nullptr},
        {"empty new", "[version]\nnew=\n", kFailed, {kFailed}, 20, nullptr},
        {"new outside [version]", "[other]\nnew=9.9\n", kFailed, {kFailed}, 20, nullptr},
        {"new not a version", "[version]\nnew=latest\n", kFailed, {kFailed}, 20, nullptr},
        {"web page",
         "<!DOCTYPE html>\n<html><body>new=9</body></html>\n",
         kFailed,
         {kFailed},
         20,
         nullptr},
        {"empty file", "", kFailed, {kFailed}, 20, nullptr},
        {"no file", nullptr, kFailed, {kFailed}, 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedTempDir folder;
        const fs::path file = folder / "update.ini";
        // A null content leaves the file absent, so ReadUpdateFile is also run against a path with
        // no file.
        if (c.content != nullptr) {
            WriteText(file, c.content);
        }
        const UpdateDecision decision = DecideUpdate(ReadUpdateFile(file), "1.63");
        EXPECT_EQ(decision.state.statusText, c.statusText);
        EXPECT_EQ(decision.state.memoLines, c.memoLines);
        EXPECT_EQ(decision.state.progress, c.progress);
        // Download is enabled exactly when the case expects a link, and the link must then match.
        EXPECT_EQ(decision.state.isDownloadEnabled, c.downloadLink != nullptr);
        if (c.downloadLink != nullptr) {
            EXPECT_EQ(decision.downloadLink, std::optional<std::string>(c.downloadLink));
        } else {
            EXPECT_FALSE(decision.downloadLink.has_value());
        }
    }
}

} // namespace
} // namespace talvoro
