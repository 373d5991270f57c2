#include "PasswordLock.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// "Kx9-pass" hashed outside the program: `openssl passwd -6 -salt abcdefgh`, and yescrypt.
constexpr const char* kSha512Hash =
    "$6$abcdefgh$b/Fa8vHwhGegZ0krqfV0pA4sVhf5hWpuU3DHr2cNEvOUCtJpYfV"
    "FPEH5SprZtV1Fii6dCwKfZOWl8V9ObFdxX.";
constexpr const char* kYescryptHash =
    "$y$j9T$F5Jx5fExrKuPp53xLKQ..1$8o5RTjlXAiPPsqc2uYUyUcexq9fyvt10yuY8iwONvNC";

void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(PasswordLockTest, EncodingIsExclusiveOrWith0x4C) {
    EXPECT_EQ(EncodePassword(""), "");
    // 'a' 0x61 ^ 0x4C = 0x2D '-', '1' 0x31 ^ 0x4C = 0x7D '}', 'L' turns into a NUL byte.
    EXPECT_EQ(EncodePassword("a1"), "-}");
    EXPECT_EQ(EncodePassword("L"), std::string(1, '\0'));
    // Bytes above 0x7F (UTF-8 here) are encoded byte by byte as well.
    EXPECT_EQ(EncodePassword("\xE5"), "\xA9");
    EXPECT_EQ(EncodePassword(EncodePassword("密码 pw")), "密码 pw");
}

TEST(PasswordLockTest, StoredValuesOpenForExactlyTheirPassword) {
    struct Case {
        std::string stored;
        std::string typed;
        bool opens;
    };
    const Case cases[] = {
        {EncodePassword("secret9"), "secret9", true},
        {EncodePassword("secret9"), "Secret9", false},
        {EncodePassword("secret9"), "SECRET9", false},
        {EncodePassword("secret9"), "secret", false},
        {EncodePassword("secret9"), "secret99", false},
        {EncodePassword("secret9"), "", false},
        // The fixed master password of older releases opens nothing.
        {EncodePassword("secret9"), "pudwex", false},
        {"", "", true},
        {"", "pudwex", false},
        {"", " ", false},
        {EncodePassword("密码"), "密码", true},
        {kSha512Hash, "Kx9-pass", true},
        {kSha512Hash, "kx9-pass", false},
        {kSha512Hash, "Kx9-pas", false},
        {kSha512Hash, "", false},
        {kYescryptHash, "Kx9-pass", true},
        {kYescryptHash, "KX9-PASS", false},
        {kYescryptHash, "Kx9-pass ", false},
        // A hash is never read as the old form: its decoded text opens nothing.
        {kYescryptHash, EncodePassword(kYescryptHash), false},
        {kSha512Hash, EncodePassword(kSha512Hash), false},
        // Unusable hashes open nothing, not even their own text.
        {"$y$", "", false},
        {"$unknown$abc$def", "$unknown$abc$def", false},
        {"$6$abcdefgh$", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PasswordMatches(c.stored, c.typed), c.opens)
            << "stored \"" << c.stored << "\" typed \"" << c.typed << '"';
    }
}

TEST(PasswordLockTest, CryptValuesAreRecognised) {
    EXPECT_TRUE(IsCryptValue(kSha512Hash));
    EXPECT_TRUE(IsCryptValue(kYescryptHash));
    EXPECT_TRUE(IsCryptValue("$2b$10$abc"));
    EXPECT_FALSE(IsCryptValue(""));
    EXPECT_FALSE(IsCryptValue("$"));
    EXPECT_FALSE(IsCryptValue("$$abc"));
    EXPECT_FALSE(IsCryptValue("$)  #")); // "hello" in the old form
    EXPECT_FALSE(IsCryptValue(EncodePassword("secret9")));
}

TEST(PasswordLockTest, ConstantTimeEqualsComparesWholeTexts) {
    EXPECT_TRUE(ConstantTimeEquals("", ""));
    EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
    EXPECT_FALSE(ConstantTimeEquals("ab", "abc"));
    EXPECT_FALSE(ConstantTimeEquals(std::string("a\0", 2), "a"));
}

TEST(PasswordLockTest, LockFileChoice) {
    testing::ScopedTempDir folder;
    const fs::path system = folder / "etc/lock.ini";
    const fs::path other = folder / "other.ini";

    EXPECT_EQ(LockFilePath(system, ""), system);
    EXPECT_EQ(LockFilePath(system, other.string()), other);
    WriteText(system, "[lock]\nps=\n");
    // With the system lock in place the variable cannot take it away.
    EXPECT_EQ(LockFilePath(system, other.string()), system);
    EXPECT_EQ(LockFilePath(system, (folder / "missing.ini").string()), system);
    // A lock that is there but cannot be read is still the system's lock.
    fs::remove(system);
    fs::create_symlink(folder / "nowhere.ini", system);
    EXPECT_EQ(LockFilePath(system, other.string()), system);
}

TEST(PasswordLockTest, LockFileStates) {
    testing::ScopedTempDir folder;
    const fs::path file = folder / "lock.ini";
    const PasswordLock lock(file);

    EXPECT_FALSE(lock.IsLocked());
    EXPECT_FALSE(fs::exists(file)) << "looking must not create the file";

    WriteText(file, "");
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_TRUE(lock.Accepts("")) << "no \"ps\": the empty entry opens";
    EXPECT_FALSE(lock.Accepts("pudwex"));

    WriteText(file, "[lock]\nps=" + EncodePassword("abc123") + "\n");
    EXPECT_TRUE(lock.Accepts("abc123"));
    EXPECT_FALSE(lock.Accepts("ABC123"));
    EXPECT_FALSE(lock.Accepts(""));

    // A password ending in 'l' ends its old-form value in a blank: quotes keep it.
    WriteText(file, "[LOCK]\nPS=\"" + EncodePassword("mail") + "\"\n");
    EXPECT_TRUE(lock.Accepts("mail"));

    WriteText(file, std::string("[lock]\nps=") + kYescryptHash + "\n");
    EXPECT_TRUE(lock.Accepts("Kx9-pass"));
    EXPECT_FALSE(lock.Accepts("kx9-pass"));

    // Unreadable or not a file: still locked, and no entry opens it.
    const fs::path asFolder = folder / "folder.ini";
    fs::create_directories(asFolder);
    EXPECT_TRUE(PasswordLock(asFolder).IsLocked());
    EXPECT_FALSE(PasswordLock(asFolder).Accepts(""));
    const fs::path dangling = folder / "dangling.ini";
    fs::create_symlink(folder / "nowhere.ini", dangling);
    EXPECT_TRUE(PasswordLock(dangling).IsLocked());
    EXPECT_FALSE(PasswordLock(dangling).Accepts(""));
    // A path through a plain file leads nowhere: no lock.
    EXPECT_FALSE(PasswordLock(file / "lock.ini").IsLocked());
}

} // namespace
} // namespace talvoro
