// The start-up password lock. An administrator switches it on by creating a lock file; the
// program only reads it and never creates or changes it. The file's "ps" in "[lock]" holds the
// password either in the old reversible form (every byte exclusive-or 0x4C, kept so that existing
// values keep working) or as a crypt(3) hash ("$y$…", "$6$…"), which is the form to use: the file
// has to be readable by every user of the program, and the old form gives the password away.
//
// There is deliberately no fixed master password: one text stored in the program would open
// every locked installation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

inline constexpr std::string_view kSystemLockFile = "/etc/talvoro/lock.ini";
inline constexpr const char* kLockFileVariable = "TALVORO_LOCK_FILE";
inline constexpr std::string_view kLockSection = "lock";
inline constexpr std::string_view kLockPasswordKey = "ps";
inline constexpr unsigned char kPasswordXorKey = 0x4C;

// Every byte of the text exclusive-or 0x4C, in the same order.
std::string EncodePassword(std::string_view plain);

// Whether a stored value is a crypt(3) hash ("$" id "$" …) rather than the old encoded form. Such
// a value is only ever checked as a hash: read as the old form, anyone who can read the file could
// turn it back into a text that opens the program.
bool IsCryptValue(std::string_view stored);

// Equal texts, taking the same time wherever they first differ (the length may show).
bool ConstantTimeEquals(std::string_view left, std::string_view right);

// Whether `typed` opens a lock whose "ps" holds `stored`. Exact and case-sensitive; an empty
// stored value is opened by an empty entry.
bool PasswordMatches(std::string_view stored, std::string_view typed);

// The lock file to use. The system file always counts when it exists, so that setting the
// variable cannot take a lock away; without it, the variable's path (tests, a portable set-up),
// else the system path.
std::filesystem::path LockFilePath(const std::filesystem::path& systemPath,
                                   std::string_view overrideValue);

class PasswordLock {
public:
    explicit PasswordLock(std::filesystem::path lockFile);
    // The system lock file, or the one TALVORO_LOCK_FILE names when there is none.
    static PasswordLock FromEnvironment();

    const std::filesystem::path& LockFile() const { return lockFile_; }

    // Whether the program is locked: something exists at the lock file's path.
    bool IsLocked() const;

    // Reads "ps" now and checks the entry. A lock file that exists but cannot be read opens for
    // no entry: the lock stays shut rather than open.
    bool Accepts(std::string_view typed) const;

private:
    std::filesystem::path lockFile_;
};

} // namespace talvoro
