// The INI reader and writer of the settings file over arbitrary file contents. The input is
// "section NUL key NUL value NUL file contents": the contents go to disk, the key is written, and
// the store must then give back exactly the value written while every other key keeps the value
// it had: the settings' own keys, and every name the file's lines suggest as a key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

std::string_view TrimLine(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Each "name=" line under the last "[...]" line before it, taken loosely: a candidate that is no
// key reads as missing before and after, so only the store decides what counts.
std::vector<Key> CandidateKeys(std::string_view contents) {
    constexpr std::size_t kMostCandidates = 32;
    std::vector<Key> candidates;
    std::string_view section;
    while (!contents.empty() && candidates.size() < kMostCandidates) {
        const std::size_t end = contents.find('\n');
        std::string_view line = TrimLine(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.starts_with("\xEF\xBB\xBF")) {
            line.remove_prefix(3);
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = TrimLine(line.substr(1, line.size() - 2));
        } else if (const std::size_t equals = line.find('=');
                   equals != std::string_view::npos && equals > 0) {
            candidates.push_back({section, TrimLine(line.substr(0, equals))});
        }
    }
    return candidates;
}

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
    std::vector<Key> watchedKeys(kWatchedKeys.begin(), kWatchedKeys.end());
    for (const Key& candidate : CandidateKeys(rest)) {
        watchedKeys.push_back(candidate);
    }
    std::vector<std::optional<std::string>> before;
    for (const Key& watched : watchedKeys) {
        before.push_back(file.Read(watched.section, watched.key));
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
    for (std::size_t i = 0; i < watchedKeys.size(); ++i) {
        const Key& watched = watchedKeys[i];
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
