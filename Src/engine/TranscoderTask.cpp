/*
 * Turns options texts into name and value lines and feeds each line to parse_option. Output set-up
 * lines are always left out, and the codec and size lines are left out unless the text belongs to
 * an input. The destructor stops the run before any member goes.
 */
#include "TranscoderTask.h"

#include <algorithm>
#include <array>

#include "OptionValues.h"

namespace talvoro {

namespace {

// Lines the component applies itself, in its own order, when it sets up an output.
constexpr std::array<std::string_view, 8> kOutputSetupLines = {
    "newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"};
// Lines that input options texts apply and output options texts leave to the component.
constexpr std::array<std::string_view, 4> kCodecLines = {"acodec", "vcodec", "scodec", "s"};

bool Contains(const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Only A to Z change, so bytes of UTF-8 names pass through untouched.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::vector<OptionLine> SplitOptionsText(std::string_view text) {
    const std::string trimmed = TrimBlanks(text);
    std::vector<OptionLine> lines;
    constexpr std::string_view kLineMarker = "<CRLF>";
    // Only the whole text was trimmed; blanks at the ends of inner lines and around "=" stay in
    // names and values.
    size_t position = 0;
    std::string line;
    const auto finishLine = [&] {
        if (line.empty()) {
            return;
        }
        // The split is at the first "=": "Vcodec=a=b" gives name "vcodec" and value "a=b". A line
        // without "=" becomes a name with an empty value.
        const size_t equals = line.find('=');
        OptionLine option;
        option.name = line.substr(0, equals);
        std::transform(option.name.begin(), option.name.end(), option.name.begin(), LowerAscii);
        if (equals != std::string::npos) {
            option.value = line.substr(equals + 1);
        }
        lines.push_back(std::move(option));
        line.clear();
    };
    while (position < trimmed.size()) {
        const char c = trimmed[position];
        if (c == '\r') {
            // CR LF counts as one break, so it yields no extra empty line. Empty lines would be
            // dropped by finishLine anyway.
            position += (position + 1 < trimmed.size() && trimmed[position + 1] == '\n') ? 2 : 1;
            finishLine();
        } else if (c == '\n') {
            ++position;
            finishLine();
        } else if (std::string_view(trimmed).substr(position).starts_with(kLineMarker)) {
            position += kLineMarker.size();
            finishLine();
        } else {
            line.push_back(c);
            ++position;
        }
    }
    // Ends the last line, which has no break after it.
    finishLine();
    return lines;
}

TTranscoder::~TTranscoder() {
    stop_conversion(true);
}

void TTranscoder::apply_options_text(std::string_view text, bool withCodecLines) {
    for (const OptionLine& line : SplitOptionsText(text)) {
        // With withCodecLines false, "vcodec=x" is skipped. "vf=..." is skipped in either case
        // because the output set-up applies it.
        if (Contains(kOutputSetupLines, line.name) ||
            (!withCodecLines && Contains(kCodecLines, line.name))) {
            continue;
        }
        parse_option(line.name, line.value);
    }
}

} // namespace talvoro
