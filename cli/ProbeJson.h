// The probe's report as data for scripts: `talvoro-cli probe --json FILE`. The fields are listed in
// talvoro-cli(1); a field the file does not have is null rather than left out, so that a script
// can tell "unknown" from a misspelt name.
#pragma once

#include <string>

namespace talvoro {
class TCustomMediaProbe;
}

namespace talvoro::cli {

// One JSON object (ending in a line break) describing the file `probe` has open. Texts of the file
// that are not valid UTF-8 (tags written in another character set) have the bad bytes replaced by
// U+FFFD, so the output is always valid JSON.
std::string ProbeReportJson(TCustomMediaProbe& probe);

} // namespace talvoro::cli
