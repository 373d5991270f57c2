// The INI reader and writer of the settings file over arbitrary file contents. The input is
// "section NUL key NUL value NUL file contents": the contents go to disk, the key is written, and
// the store must then give back exactly the value written while every other key keeps the value
// it had.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include "IniFile.h"
#include "SettingsFile.h"

namespace {

bool EqualsIgnoringAsciiCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i])) {
            return false;
        }
    }
    return true;
}

std::string_view TakeField(std::string_view& rest, std::string_view fallback) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) {
        return fallback;
    }
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return field;
}

// The run's own folder, removed when the run ends.
struct RunFolder {
    std::filesystem::path path;
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& FilePath() {
    static const RunFolder folder{[] {
        // In memory where the system has such a folder: the store writes the file on every call.
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        const std::filesystem::path folder =
            base / ("talvoro-ini-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder;
    }()};
    static const std::filesystem::path path = folder.path / std::string(talvoro::kSettingsFileName);
    return path;
}

struct Key {
    std::string_view section;
    std::string_view key;
};

constexpr std::array<Key, 4> kWatchedKeys{{
    {talvoro::kSkinSection, talvoro::kSkinKey},
    {talvoro::kOutPathSection, talvoro::kOutPathKey},
    {talvoro::kSnapshotSection, talvoro::kSnapshotFolderKey},
    {talvoro::kSnapshotSection, talvoro::kSnapshotPictureKey},
}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view section = TakeField(rest, "SnapShot");
    const std::string_view key = TakeField(rest, "Dir");
    const std::string_view value = TakeField(rest, " a value ");

    {
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
    }
    talvoro::IniFile file(FilePath());
    std::array<std::optional<std::string>, kWatchedKeys.size()> before;
    for (std::size_t i = 0; i < kWatchedKeys.size(); ++i) {
        before[i] = file.Read(kWatchedKeys[i].section, kWatchedKeys[i].key);
    }

    try {
        file.Write(section, key, value);
    } catch (const std::invalid_argument&) {
        return 0; // a name or value that cannot stand on one line: refused before any write
    }

    const std::optional<std::string> written = file.Read(section, key);
    if (!written || *written != value) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < kWatchedKeys.size(); ++i) {
        const Key& watched = kWatchedKeys[i];
        if (EqualsIgnoringAsciiCase(watched.section, section) &&
            EqualsIgnoringAsciiCase(watched.key, key)) {
            continue;
        }
        if (file.Read(watched.section, watched.key) != before[i]) {
            __builtin_trap();
        }
    }
    return 0;
}
