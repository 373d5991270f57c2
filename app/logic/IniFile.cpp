#include "IniFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool EqualsIgnoringAsciiCase(std::string_view left, std::string_view right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// "[name]" gives the name; any other line gives nothing.
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return std::nullopt;
    }
    return Trim(trimmed.substr(1, trimmed.size() - 2));
}

struct KeyLine {
    std::string_view key;
    std::string_view rawValue;
};

// "key=value" outside comments; the key is never empty.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
        return std::nullopt;
    }
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return std::nullopt;
    }
    const std::string_view key = Trim(trimmed.substr(0, equals));
    if (key.empty()) {
        return std::nullopt;
    }
    return KeyLine{key, Trim(trimmed.substr(equals + 1))};
}

std::string DecodeValue(std::string_view rawValue) {
    if (rawValue.size() >= 2 && rawValue.front() == '"' && rawValue.back() == '"') {
        rawValue = rawValue.substr(1, rawValue.size() - 2);
    }
    return std::string(rawValue);
}

// Quotes keep blanks at either end, and keep a value that is itself quoted from losing its quotes.
std::string EncodeValue(std::string_view value) {
    const bool hasOuterBlank =
        !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                           kBlanks.find(value.back()) != std::string_view::npos);
    const bool looksQuoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (hasOuterBlank || looksQuoted) {
        return "\"" + std::string(value) + "\"";
    }
    return std::string(value);
}

std::string Describe(const fs::path& path, const std::string& what, int errorNumber) {
    return what + " \"" + path.string() + "\": " + std::strerror(errorNumber);
}

// One line of the file: its text and the line end it had ("\n" with any carriage returns before
// it, or whatever ends the last line). Lines keep their own ends so that a write changes the bytes
// of its own line only; a file edited on another system may mix "\n", "\r\n" and "\r\r\n".
struct Line {
    std::string text;
    std::string end;
};

struct IniText {
    std::string byteOrderMark; // one leading mark, kept; a second one is part of the first line
    std::vector<Line> lines;

    // The line end new lines get: the file's own first one ("\n" for a new file).
    std::string NewLineEnd() const {
        for (const Line& line : lines) {
            if (!line.end.empty() && line.end.back() == '\n') {
                return line.end.size() > 1 ? "\r\n" : "\n";
            }
        }
        return "\n";
    }
};

IniText SplitLines(std::string_view content) {
    IniText text;
    if (content.starts_with(kUtf8Bom)) {
        text.byteOrderMark = kUtf8Bom;
        content.remove_prefix(kUtf8Bom.size());
    }
    while (!content.empty()) {
        const std::size_t newline = content.find('\n');
        const std::size_t lineSize =
            newline == std::string_view::npos ? content.size() : newline + 1;
        std::string_view line = content.substr(0, lineSize);
        content.remove_prefix(lineSize);
        std::size_t textSize = line.size() - (line.ends_with('\n') ? 1 : 0);
        while (textSize > 0 && line[textSize - 1] == '\r') {
            --textSize;
        }
        text.lines.push_back(
            {std::string(line.substr(0, textSize)), std::string(line.substr(textSize))});
    }
    return text;
}

std::string JoinLines(const IniText& text) {
    std::string content = text.byteOrderMark;
    for (const Line& line : text.lines) {
        content += line.text;
        content += line.end;
    }
    return content;
}

// A line that had no line end (the file's last) gets one before another line follows it.
void EndLine(Line& line, const std::string& newLineEnd) {
    if (line.end.empty()) {
        line.end = newLineEnd;
    } else if (line.end.back() != '\n') {
        line.end += '\n';
    }
}

// The file's lines; an absent file has none.
IniText ReadLines(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        if (error && error != std::errc::no_such_file_or_directory) {
            throw IniFileError(Describe(path, "Cannot read", error.value()));
        }
        return {};
    }
    if (!fs::is_regular_file(path, error)) {
        throw IniFileError("Cannot read \"" + path.string() + "\": not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw IniFileError(Describe(path, "Cannot read", errno));
    }
    std::string content;
    std::array<char, 8192> buffer;
    while (in) {
        in.read(buffer.data(), buffer.size());
        content.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw IniFileError(Describe(path, "Cannot read", errno));
    }
    return SplitLines(content);
}

void RequireOneLine(std::string_view text, std::string_view what) {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        throw std::invalid_argument(std::string(what) + " cannot hold a line break");
    }
}

constexpr std::string_view kTemporaryMarker = ".tmp-";

// Temporary files of earlier writes whose program is gone (it ended between writing and
// renaming): "<name>.tmp-<pid>-<random>" beside the file.
void RemoveStaleTemporaries(const fs::path& path) {
    std::error_code error;
    const std::string prefix = path.filename().string() + std::string(kTemporaryMarker);
    for (const fs::directory_entry& entry : fs::directory_iterator(
             path.parent_path().empty() ? fs::path(".") : path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) {
            continue;
        }
        const std::string rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789") != dash) {
            continue;
        }
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) {
                fs::remove(entry.path(), ignored);
            }
        }
    }
}

// Writes next to the target and renames over it, so readers see the old or the new file only.
// The new file is created exclusively, gets the old one's permissions (a file the user made
// private stays private) and reaches the disk before it replaces the old one, so a crash leaves
// one of the two whole.
void ReplaceFile(const fs::path& path, const std::string& content) {
    std::error_code error;
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, error);
        if (error) {
            throw IniFileError(Describe(folder, "Cannot create the folder", error.value()));
        }
    }
    RemoveStaleTemporaries(path);
    struct stat existing {};
    const bool isReplacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = path.string() + std::string(kTemporaryMarker) + std::to_string(::getpid()) +
                    "-" + std::to_string(random());
        // A new file gets the umask's permissions, a replacement the old file's (set below).
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    isReplacing ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        throw IniFileError(Describe(path, "Cannot write", errno));
    }
    const auto fail = [&](int code) {
        ::close(fd);
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw IniFileError(Describe(path, "Cannot write", code));
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        written += static_cast<std::size_t>(count);
    }
    if ((isReplacing && ::fchmod(fd, existing.st_mode & 07777) != 0) || ::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        const int closeError = errno;
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw IniFileError(Describe(path, "Cannot write", closeError));
    }
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw IniFileError(Describe(path, "Cannot write", error.value()));
    }
    // The rename itself is on the disk once the folder is.
    const int folderFd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

bool IniFile::Exists() const {
    std::error_code error;
    return fs::is_regular_file(path_, error);
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line& entry : ReadLines(path_).lines) {
        const std::string& line = entry.text;
        if (const auto name = SectionName(line)) {
            // The first section of a name wins, as with the classic routines.
            if (sectionSeen) {
                break;
            }
            inSection = EqualsIgnoringAsciiCase(*name, section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (const auto keyLine = ParseKeyLine(line)) {
            if (EqualsIgnoringAsciiCase(keyLine->key, key)) {
                return DecodeValue(keyLine->rawValue);
            }
        }
    }
    return std::nullopt;
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    RequireOneLine(section, "A section name");
    RequireOneLine(key, "A key");
    RequireOneLine(value, "A value");
    if (Trim(section) != section || section.empty() || section.find(']') != section.npos) {
        throw std::invalid_argument("Unusable section name");
    }
    if (Trim(key) != key || key.empty() || key.find('=') != key.npos || key.front() == '[' ||
        key.front() == ';' || key.front() == '#') {
        throw std::invalid_argument("Unusable key name");
    }

    // A symbolic link (a dotfile manager's, say) stays a link: the file it points to is replaced.
    fs::path target = path_;
    std::error_code error;
    if (fs::is_symlink(path_, error)) {
        target = fs::weakly_canonical(path_, error);
        if (error) {
            throw IniFileError(Describe(path_, "Cannot resolve", error.value()));
        }
    }

    IniText text = ReadLines(target);
    std::vector<Line>& lines = text.lines;
    const std::string keyLine = std::string(key) + "=" + EncodeValue(value);

    std::optional<std::size_t> sectionLine;
    std::optional<std::size_t> lastEntryLine;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionName(lines[i].text)) {
            if (sectionLine) {
                break;
            }
            if (EqualsIgnoringAsciiCase(*name, section)) {
                sectionLine = i;
                lastEntryLine = i;
            }
            continue;
        }
        if (!sectionLine) {
            continue;
        }
        if (const auto parsed = ParseKeyLine(lines[i].text)) {
            if (EqualsIgnoringAsciiCase(parsed->key, key)) {
                lines[i].text = keyLine;
                lastEntryLine.reset();
                break;
            }
        }
        if (!Trim(lines[i].text).empty()) {
            lastEntryLine = i;
        }
    }
    const std::string newLineEnd = text.NewLineEnd();
    if (!sectionLine) {
        if (!lines.empty()) {
            EndLine(lines.back(), newLineEnd);
        }
        lines.push_back({"[" + std::string(section) + "]", newLineEnd});
        lines.push_back({keyLine, newLineEnd});
    } else if (lastEntryLine) {
        EndLine(lines[*lastEntryLine], newLineEnd);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastEntryLine) + 1,
                     Line{keyLine, newLineEnd});
    }

    const std::string content = JoinLines(text);
    ReplaceFile(target, content);
}

} // namespace talvoro
