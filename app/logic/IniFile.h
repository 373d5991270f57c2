// A small INI file store: "[section]" lines, then "key=value" lines, UTF-8. Every read looks at
// the file on disk and every write reaches the disk before it returns, so two windows (or two
// instances of the program) see each other's changes at once. A write changes the bytes of its own
// line only (or adds its own lines): every other line, whether the store understands it or not,
// keeps its bytes and its line end ("\n", "\r\n", or the "\r\r\n" some converters leave), and a
// byte-order mark stays. Section and key names match without regard to ASCII case, as the classic
// INI routines do.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvoro {

// A read or write of the file failed; the message names the file and the reason.
class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& Path() const { return path_; }
    bool Exists() const;

    // The value of `key` in `section`, or nothing when the file, the section or the key is
    // missing. Surrounding blanks are not part of a value; a value written with them comes back
    // unchanged because Write quotes it. Throws IniFileError when the file exists but cannot be
    // read.
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;

    // Stores the value, creating the folder, the file, the section and the key as needed, and
    // replaces the file in one step so that a failed write never leaves half a file. Throws
    // IniFileError when the file cannot be read or written, std::invalid_argument for a name or
    // value that cannot stand on one INI line.
    void Write(std::string_view section, std::string_view key, std::string_view value);

private:
    std::filesystem::path path_;
};

} // namespace talvoro
