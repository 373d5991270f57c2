// Claiming output files: the collision rules against what is in the output's place, taken files,
// and cleanup that deletes only what the claim created.
#include "OutputClaim.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// Marker contents for files the claim must not touch; the test checks later that these bytes are
// still intact.
constexpr const char* kUsersBytes = "the user's own bytes";

// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next step runs.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string BytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What is in the output's place before the claim.
enum class InTheWay { Nothing, UsersFile, TakenFile, Symlink, DanglingSymlink, Folder, Fifo };

// One row of the table below: what sits in the output's place, the rule in force, and the result
// that is expected.
struct ClaimCase {
    const char* name;
    InTheWay inTheWay;
    CollisionRule rule;
    // The file the claim gets ("" when refused), and a text the refusal must hold.
    const char* claimedName;
    // Checked only when claimedName is empty: the error must contain this text as a substring.
    const char* refusalText;
};

// Lets gtest print only the case name for a failing parameter, rather than the struct's raw bytes.
void PrintTo(const ClaimCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputClaimTest : public ::testing::TestWithParam<ClaimCase> {};

// Every case writes target.txt with the user's bytes and checks it at the end, so a claim that
// wrote through a symlink would show up even in cases without one.
TEST_P(OutputClaimTest, RuleDecidesAndNothingElseIsTouched) {
    const ClaimCase& c = GetParam();
    ScopedTempDir folder;
    const fs::path wanted = folder / "clip.avi";
    const fs::path target = folder / "target.txt";
    WriteFile(target, kUsersBytes);
    // The set is built before the place is prepared, because the TakenFile case has to register
    // its input with it.
    OutputClaims claims(c.rule);
    switch (c.inTheWay) {
    case InTheWay::Nothing:
        break;
    case InTheWay::UsersFile:
        WriteFile(wanted, kUsersBytes);
        break;
    // wanted and source.avi share one inode, but only source.avi is registered, so the claim can
    // spot the clash only by file identity, not by path text.
    case InTheWay::TakenFile:
        WriteFile(wanted, kUsersBytes);
        // Taken through another spelling: a hard link is the same file.
        fs::create_hard_link(wanted, folder / "source.avi");
        claims.AddTakenFile((folder / "source.avi").string());
        break;
    case InTheWay::Symlink:
        fs::create_symlink(target, wanted);
        break;
    case InTheWay::DanglingSymlink:
        fs::create_symlink(folder / "nowhere", wanted);
        break;
    case InTheWay::Folder:
        fs::create_directory(wanted);
        break;
    case InTheWay::Fifo:
        // ASSERT ends the test at once if the pipe cannot be made, so Claim never runs against a
        // missing fifo.
        ASSERT_EQ(::mkfifo(wanted.c_str(), 0600), 0);
        break;
    }

    ClaimedOutput claimed;
    std::string error;
    const int fd = claims.Claim(wanted.string(), {}, claimed, error);
    // An empty claimedName means a refusal is expected: a negative fd, and an error that names the
    // wanted path and the given reason.
    if (*c.claimedName == '\0') {
        EXPECT_LT(fd, 0);
        EXPECT_NE(error.find(wanted.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.refusalText), std::string::npos) << error;
    } else {
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(claimed.path, (folder / c.claimedName).string());
        // This holds even when a user's file was replaced (FileOverwrite, FileExact): the result
        // is a file of zero bytes marked as created, whose identity matches what is now on disk.
        EXPECT_TRUE(claimed.isCreated);
        EXPECT_EQ(claimed.identity, IdentityOfFile(claimed.path));
        EXPECT_EQ(fs::file_size(claimed.path), 0u);
        ::close(fd);
    }
    // Nothing reached through a link, nothing else replaced.
    EXPECT_EQ(BytesOf(target), kUsersBytes);
    // The user's file at wanted must survive when the claim went elsewhere. With Overwrite or
    // Exact on a plain user's file it is expected to be replaced, so it is not checked then.
    if (c.inTheWay == InTheWay::TakenFile ||
        (c.inTheWay == InTheWay::UsersFile && c.rule == CollisionRule::NewName)) {
        EXPECT_EQ(BytesOf(wanted), kUsersBytes);
    }
    // Refused links stay in place, and a dangling link's target is never created.
    if (c.inTheWay == InTheWay::Symlink || c.inTheWay == InTheWay::DanglingSymlink) {
        EXPECT_TRUE(fs::is_symlink(wanted));
        EXPECT_FALSE(fs::exists(folder / "nowhere"));
    }
}

using R = CollisionRule;
// For example, in FileNewName clip.avi exists, so the claim moves on to clip(New_1).avi. In
// TakenOverwrite, Overwrite does not replace an input file and also falls back to a new name,
// while Exact refuses it. The symlink, folder and fifo rows are all refusals.
INSTANTIATE_TEST_SUITE_P(
    Places, OutputClaimTest,
    ::testing::Values(
        ClaimCase{"FreeNewName", InTheWay::Nothing, R::NewName, "clip.avi", ""},
        ClaimCase{"FreeOverwrite", InTheWay::Nothing, R::Overwrite, "clip.avi", ""},
        ClaimCase{"FileNewName", InTheWay::UsersFile, R::NewName, "clip(New_1).avi", ""},
        ClaimCase{"FileOverwrite", InTheWay::UsersFile, R::Overwrite, "clip.avi", ""},
        ClaimCase{"FileExact", InTheWay::UsersFile, R::Exact, "clip.avi", ""},
        ClaimCase{"TakenNewName", InTheWay::TakenFile, R::NewName, "clip(New_1).avi", ""},
        ClaimCase{"TakenOverwrite", InTheWay::TakenFile, R::Overwrite, "clip(New_1).avi", ""},
        ClaimCase{"TakenExact", InTheWay::TakenFile, R::Exact, "", "input file"},
        ClaimCase{"SymlinkNewName", InTheWay::Symlink, R::NewName, "", "symbolic link"},
        ClaimCase{"SymlinkOverwrite", InTheWay::Symlink, R::Overwrite, "", "symbolic link"},
        ClaimCase{"SymlinkExact", InTheWay::Symlink, R::Exact, "", "symbolic link"},
        ClaimCase{"DanglingOverwrite", InTheWay::DanglingSymlink, R::Overwrite, "",
                  "symbolic link"},
        ClaimCase{"FolderOverwrite", InTheWay::Folder, R::Overwrite, "", "a folder"},
        ClaimCase{"FifoNewName", InTheWay::Fifo, R::NewName, "", "named pipe"},
        // Named for one task but nobody reads it: refused at once, never waited for.
        ClaimCase{"FifoWithoutReaderExact", InTheWay::Fifo, R::Exact, "", "nobody reads"}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return info.param.name; });

// Three claims for the same name from one set get clip.avi, then clip(New_1).avi, then
// clip(New_2).avi under Overwrite as well: a file the set already handed out is never replaced.
TEST(OutputClaimsTest, OneSetNeverHandsOutAFileTwiceNorReplacesItsOwn) {
    ScopedTempDir folder;
    const std::string wanted = (folder / "clip.avi").string();
    for (const CollisionRule rule : {CollisionRule::NewName, CollisionRule::Overwrite}) {
        // The folder is wiped between rules, so each rule starts with clip.avi free.
        fs::remove_all(folder.path());
        fs::create_directories(folder.path());
        OutputClaims claims(rule);
        std::vector<std::string> paths;
        for (int task = 0; task < 3; ++task) {
            ClaimedOutput claimed;
            std::string error;
            const int fd = claims.Claim(wanted, {}, claimed, error);
            ASSERT_GE(fd, 0) << error;
            ASSERT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
            paths.push_back(claimed.path);
        }
        EXPECT_EQ(paths, (std::vector<std::string>{wanted, (folder / "clip(New_1).avi").string(),
                                                   (folder / "clip(New_2).avi").string()}));
        // Each file still holding its "x" shows that no later claim truncated an earlier one.
        for (const std::string& path : paths) {
            EXPECT_EQ(BytesOf(path), "x");
        }
    }
}

// RemoveClaimedOutput returns whether it deleted the file; with true as its second argument it
// deletes only an empty file.
TEST(OutputClaimsTest, CleanupDeletesOnlyTheFileItCreated) {
    ScopedTempDir folder;
    const fs::path wanted = folder / "clip.avi";
    OutputClaims claims(CollisionRule::NewName);
    ClaimedOutput claimed;
    std::string error;
    int fd = claims.Claim(wanted.string(), {}, claimed, error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ::close(fd);
    // Not empty: kept when only an empty file may go.
    EXPECT_FALSE(RemoveClaimedOutput(claimed, true));
    EXPECT_TRUE(fs::exists(wanted));

    // Moved away and replaced by someone else's file meanwhile: that file stays.
    fs::rename(wanted, folder / "moved.avi");
    WriteFile(wanted, kUsersBytes);
    // The file at the path no longer has the claimed identity, so it is kept even without the
    // empty-only limit.
    EXPECT_FALSE(RemoveClaimedOutput(claimed, false));
    EXPECT_EQ(BytesOf(wanted), kUsersBytes);

    // Replaced by a link to the very file: neither the link nor its target goes.
    fs::remove(wanted);
    fs::create_symlink(folder / "moved.avi", wanted);
    // The link is not the claimed file, and the claimed file is not deleted by following the link
    // to it.
    EXPECT_FALSE(RemoveClaimedOutput(claimed, false));
    EXPECT_TRUE(fs::is_symlink(wanted));
    EXPECT_EQ(BytesOf(wanted), "data");
    // The link is removed so that clip.avi is free again; the new claim overwrites the earlier
    // fields of claimed.
    fs::remove(wanted);
    fd = claims.Claim(wanted.string(), {}, claimed, error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    // A freshly claimed file with nothing written is empty, so it is deleted even under the
    // empty-only limit.
    EXPECT_TRUE(RemoveClaimedOutput(claimed, true));
    EXPECT_FALSE(fs::exists(wanted));
}

// A path with a "." component, a symlink, and the "file:" and "unicode:utf8:" prefixes must all
// give the same identity as the plain path; a missing file gives an empty optional.
TEST(OutputClaimsTest, IdentityFollowsSpellingsAndPrefixes) {
    ScopedTempDir folder;
    const fs::path file = folder / "in.mkv";
    WriteFile(file, "x");
    fs::create_symlink(file, folder / "link.mkv");
    const std::optional<FileIdentity> identity = IdentityOfFile(file.string());
    ASSERT_TRUE(identity);
    for (const std::string& spelling :
         {(folder / "." / "in.mkv").string(), (folder / "link.mkv").string(),
          "file:" + file.string(), "unicode:utf8:" + file.string()}) {
        EXPECT_EQ(IdentityOfFile(spelling), identity) << spelling;
    }
    EXPECT_FALSE(IdentityOfFile((folder / "missing").string()));
}

} // namespace
} // namespace talvoro
