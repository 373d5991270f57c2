// Parsers for the texts of transcoder option values. Each raises the exception the option
// handling reports: ConversionError for a text that is not a number, TranscodeException for a
// rejected value, AssertionFailure for a wrong tag length.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace talvoro {

// Streams per file that the per-stream option tables cover (stream ids, timestamp scales).
inline constexpr int kMaxStreams = 20;

// Coefficients of an intra or inter quantisation matrix.
using QuantMatrix = std::array<uint16_t, 64>;

// Removes spaces and control characters (every byte up to ' ') at both ends.
std::string TrimBlanks(std::string_view text);

// False only for the text "0"; every other text, the empty one included, is true.
bool ParseBooleanValue(std::string_view text);

// Decimal integers (leading blanks and a sign allowed, nothing after the digits); ConversionError
// for any other text or a value outside the type.
int32_t ParseInteger32(std::string_view text);
int64_t ParseInteger64(std::string_view text);

// A finite decimal number with "." as separator; ConversionError otherwise.
double ParseNumber(std::string_view text);

// Microseconds through the library's time parser; a rejected text raises
// "Invalid duration specification for <option>: <text>" (or "date").
int64_t ParseDurationUs(std::string_view optionName, const std::string& text);
int64_t ParseDateUs(std::string_view optionName, const std::string& text);

struct FrameSize {
    int width = 0;
    int height = 0;
};
// A named size of the library, or digits, one separator character and digits with anything after
// the height ignored ("320*240 (PSP)"); "Incorrect frame size" otherwise.
FrameSize ParseFrameSize(const std::string& text);

// A named rate, a fraction with "/" or ":", or a decimal number; "Incorrect frame rate" otherwise.
AVRational ParseFrameRate(const std::string& text);

// Exactly four characters, the first in the lowest byte; AssertionFailure
// "<kind> tag parameter must be 4 chars" otherwise (kind: "video", "audio", "subtitle").
uint32_t ParseFourCC(std::string_view text, std::string_view kind);

// "w:h" (integers, 0 for non-numbers; 0 when h is not above 0) or a number; a ratio that is not
// above 0 raises "Incorrect aspect ratio specification.".
float ParseAspectRatio(std::string_view text);

// Reads a signed integer the way strtol with base 0 does (decimal, "0x" hexadecimal, leading "0"
// octal) from the front of `text` and removes what it read; 0 and nothing removed when no number
// starts there. Values beyond 32 bits are clamped.
int32_t ReadCInteger(std::string_view& text);
// Removes one character (any) from the front of `text`, when there is one.
void SkipSeparator(std::string_view& text);

// 64 integers separated by ","; "Syntax error in matrix "<text>" at coeff <n>" when the text ends
// early. Coefficients keep their low 16 bits.
QuantMatrix ParseMatrix(std::string_view text);

// One range of "rc_override": frames start to end get the quantiser, or the quality factor when
// the quantiser is 0.
struct RateControlOverride {
    int32_t startFrame = 0;
    int32_t endFrame = 0;
    int32_t qscale = 0;
    float qualityFactor = 1.0f;
};
// Entries "start,end,q" separated by "/" (any single character between the numbers);
// "error parsing rc_override" for an entry without three numbers.
std::vector<RateControlOverride> ParseRateControlOverride(std::string_view text);

} // namespace talvoro
