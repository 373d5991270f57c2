// Options texts as a client hands them to the engine: split into lines, then every line through
// the option dispatcher of a fresh task. Rejections are exceptions of the documented kinds; any
// other exception, a crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "EngineErrors.h"
#include "FuzzSupport.h"
#include "TranscoderTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talvoro::fuzz::QuietLogs();
    if (size == 0) {
        return 0;
    }
    // The first byte picks whether the codec and size lines apply (input texts) or are skipped.
    const bool withCodecLines = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    for (const talvoro::OptionLine& line : talvoro::SplitOptionsText(text)) {
        // A split line never keeps a line break, and its name is lower case.
        for (const char c : line.name) {
            if (c == '\r' || c == '\n' || (c >= 'A' && c <= 'Z')) {
                __builtin_trap();
            }
        }
    }

    talvoro::TTranscoder task;
    try {
        task.apply_options_text(text, withCodecLines);
    } catch (const talvoro::TranscodeException&) {
    } catch (const talvoro::ConversionError&) {
    } catch (const talvoro::AssertionFailure&) {
    }
    return 0;
}
