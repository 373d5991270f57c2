#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace talvoro::cli {

namespace {

// Used when the terminal does not say how wide it is.
constexpr int kDefaultColumns = 80;

struct CodePointRange {
    char32_t first;
    char32_t last;
};
// The East Asian wide and full-width blocks: CJK, Hangul, full-width forms.
constexpr CodePointRange kWideRanges[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

bool IsWide(char32_t codePoint) {
    for (const CodePointRange& range : kWideRanges) {
        if (codePoint >= range.first && codePoint <= range.last) {
            return true;
        }
    }
    return false;
}

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Decodes the character at `position`; a malformed sequence counts as one narrow character.
char32_t DecodeAt(std::string_view text, std::size_t position, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[position]);
    length = SequenceLength(lead);
    if (length == 1 || position + length > text.size()) {
        length = 1;
        return lead;
    }
    constexpr unsigned char kLeadMasks[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t codePoint = lead & kLeadMasks[length];
    for (std::size_t i = 1; i < length; ++i) {
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3F);
    }
    return codePoint;
}

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return kDefaultColumns;
}

void WriteLine(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
}

} // namespace

int DisplayWidth(std::string_view text) {
    int columns = 0;
    for (std::size_t position = 0; position < text.size();) {
        std::size_t length = 1;
        columns += IsWide(DecodeAt(text, position, length)) ? 2 : 1;
        position += length;
    }
    return columns;
}

std::string FitToWidth(std::string_view text, int columns) {
    int used = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t length = 1;
        const int width = IsWide(DecodeAt(text, position, length)) ? 2 : 1;
        if (used + width > columns) {
            break;
        }
        used += width;
        position += length;
    }
    return std::string(text.substr(0, position));
}

Console::Console() : isTerminal_(isatty(STDOUT_FILENO) == 1) {}

Console::~Console() {
    std::lock_guard lock(mutex_);
    liveLines_.clear();
    EraseLive();
}

void Console::ShowLive(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    if (!isTerminal_) {
        return;
    }
    // The last column stays free: some terminals wrap as soon as it is written.
    const int columns = TerminalColumns() - 1;
    for (std::string& line : lines) {
        line = FitToWidth(line, columns);
    }
    liveLines_ = std::move(lines);
    EraseLive();
    DrawLive();
}

void Console::Print(std::string_view line) {
    std::lock_guard lock(mutex_);
    EraseLive();
    WriteLine(stdout, line);
    DrawLive();
}

void Console::PrintError(std::string_view message) {
    std::lock_guard lock(mutex_);
    EraseLive();
    std::fflush(stdout);
    std::fputs("talvoro-cli: ", stderr);
    WriteLine(stderr, message);
    std::fflush(stderr);
    DrawLive();
}

void Console::EraseLive() {
    if (drawnRowCount_ == 0) {
        return;
    }
    // Up to the block's first row, then clear to the end of the screen.
    std::fprintf(stdout, "\x1b[%dA\r\x1b[J", drawnRowCount_);
    drawnRowCount_ = 0;
    std::fflush(stdout);
}

void Console::DrawLive() {
    if (isTerminal_) {
        for (const std::string& line : liveLines_) {
            WriteLine(stdout, line);
        }
        drawnRowCount_ = static_cast<int>(liveLines_.size());
    }
    std::fflush(stdout);
}

} // namespace talvoro::cli
