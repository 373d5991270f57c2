#include "PasswordLock.h"

#include "IniFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include <crypt.h>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

bool IsCryptIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// crypt_r's work area is some 32 KiB: on the heap, and wiped afterwards because it held the
// password.
bool CryptHashMatches(std::string_view hash, std::string_view typed) {
    // crypt(3) takes C strings: a NUL inside either text would cut it short.
    if (hash.find('\0') != std::string_view::npos || typed.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string hashText(hash);
    std::string typedText(typed);
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* result = ::crypt_r(typedText.c_str(), hashText.c_str(), data.get());
    // libxcrypt answers an unusable setting with a text starting with "*", never with the hash.
    const bool matches =
        result != nullptr && result[0] != '*' && ConstantTimeEquals(std::string_view(result), hash);
    explicit_bzero(data.get(), sizeof(crypt_data));
    explicit_bzero(typedText.data(), typedText.size());
    return matches;
}

// Only a path known not to exist means no lock. A dangling link, or a folder the user may not
// look into, still means someone put a lock there.
bool IsSurelyAbsent(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::not_found;
}

} // namespace

std::string EncodePassword(std::string_view plain) {
    std::string encoded(plain);
    for (char& c : encoded) {
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kPasswordXorKey);
    }
    return encoded;
}

bool IsCryptValue(std::string_view stored) {
    if (stored.size() < 3 || stored.front() != '$') {
        return false;
    }
    const auto idEnd = stored.find('$', 1);
    if (idEnd == std::string_view::npos || idEnd == 1) {
        return false;
    }
    const std::string_view id = stored.substr(1, idEnd - 1);
    return std::all_of(id.begin(), id.end(), IsCryptIdCharacter);
}

bool ConstantTimeEquals(std::string_view left, std::string_view right) {
    // Every byte of the longer text is looked at, whatever the other holds.
    const std::size_t length = std::max(left.size(), right.size());
    unsigned difference = left.size() == right.size() ? 0u : 1u;
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < left.size() ? left[i] : 0);
        const auto b = static_cast<unsigned char>(i < right.size() ? right[i] : 0);
        difference |= static_cast<unsigned>(a ^ b);
    }
    // Read through a volatile so the compiler cannot stop the loop at the first difference.
    volatile unsigned result = difference;
    return result == 0;
}

bool PasswordMatches(std::string_view stored, std::string_view typed) {
    if (IsCryptValue(stored)) {
        return CryptHashMatches(stored, typed);
    }
    return ConstantTimeEquals(EncodePassword(typed), stored);
}

fs::path LockFilePath(const fs::path& systemPath, std::string_view overrideValue) {
    if (!IsSurelyAbsent(systemPath) || overrideValue.empty()) {
        return systemPath;
    }
    return fs::path(std::string(overrideValue));
}

PasswordLock::PasswordLock(fs::path lockFile) : lockFile_(std::move(lockFile)) {}

PasswordLock PasswordLock::FromEnvironment() {
    const char* value = std::getenv(kLockFileVariable);
    return PasswordLock(
        LockFilePath(fs::path(std::string(kSystemLockFile)), value != nullptr ? value : ""));
}

bool PasswordLock::IsLocked() const {
    return !IsSurelyAbsent(lockFile_);
}

bool PasswordLock::Accepts(std::string_view typed) const {
    std::error_code error;
    // A dangling link, a folder: locked, but with no password that could be checked.
    if (!fs::is_regular_file(lockFile_, error)) {
        return false;
    }
    std::optional<std::string> stored;
    try {
        stored = IniFile(lockFile_).Read(kLockSection, kLockPasswordKey);
    } catch (const std::exception&) {
        return false;
    }
    return PasswordMatches(stored.value_or(std::string()), typed);
}

} // namespace talvoro
