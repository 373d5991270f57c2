// The terminal of talvoro-cli: result lines on standard output, errors on standard error, and,
// when standard output is a terminal, a live block of progress lines below them that is redrawn in
// place. Without a terminal nothing is redrawn: progress goes out as plain lines.
//
// Any thread: the main thread shows progress while the log router's lines may come from the
// workers; calls are serialised.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::cli {

class Console {
public:
    Console();
    // Leaves the cursor below the last live line.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool IsTerminal() const { return isTerminal_; }

    // Terminal only: replaces the live block with `lines`, each cut to the terminal's width so
    // that none wraps (a wrapped line would throw the redraw off by a row).
    void ShowLive(std::vector<std::string> lines);
    // One line on standard output, above the live block.
    void Print(std::string_view line);
    // "talvoro-cli: " + message on standard error, above the live block.
    void PrintError(std::string_view message);

private:
    void EraseLive();
    void DrawLive();

    std::mutex mutex_;
    bool isTerminal_ = false;
    std::vector<std::string> liveLines_;
    // Rows of the live block currently on the screen.
    int drawnRowCount_ = 0;
};

// Columns a UTF-8 text takes on a terminal: wide (East Asian) characters count two.
int DisplayWidth(std::string_view text);
// The longest start of `text` that fits `columns`, never cutting a character in two.
std::string FitToWidth(std::string_view text, int columns);

} // namespace talvoro::cli
