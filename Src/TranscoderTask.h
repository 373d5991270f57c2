// The engine component's task: a transcoder that also takes its options as options texts.
//
// An options text holds one option per line, "name=value", lines separated by line breaks or by
// the marker "<CRLF>" (clients that keep the text on one line use it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Transcoder.h"

namespace talvoro {

// One line of an options text: the name before the first "=" (lower-cased), the value after it.
struct OptionLine {
    std::string name;
    std::string value;
};

// Splits an options text: blanks trimmed at both ends of the whole text, CR LF, lone CR and
// "<CRLF>" taken as line breaks, names lower-cased, names and values otherwise untouched (a value
// may contain "="). Empty lines are left out.
std::vector<OptionLine> SplitOptionsText(std::string_view text);

class TTranscoder : public TCustomTranscoder {
public:
    using TCustomTranscoder::TCustomTranscoder;

    // Applies an options text line by line through parse_option. The new-stream, preset and
    // filter lines are left to the output set-up of the component, and the codec and size lines
    // too unless `withCodecLines` (input options texts). An exception ends the text at its line;
    // the lines before it stay applied.
    void apply_options_text(std::string_view text, bool withCodecLines);

    // The input slots' probes and the copies of the option records join here with the engine
    // component.
};

} // namespace talvoro
