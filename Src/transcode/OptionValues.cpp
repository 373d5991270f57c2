/*
 * Turns option value texts into integers, numbers, times, frame sizes, frame rates, tags, aspect
 * ratios, quantisation matrices and rate-control ranges, throwing when a text is rejected. Strict
 * whole-text parsers sit under the typed parsers. Lenient readers (ReadDecimal, ReadCInteger)
 * consume what they read from a string_view passed by reference, so callers walk one text through
 * repeated reads and SkipSeparator calls. Digit loops cap their running value at one above the
 * target maximum, so accumulation cannot overflow and a too-large value can still be clamped or
 * rejected.
 */
#include "OptionValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "EngineErrors.h"

extern "C" {
#include <libavutil/macros.h>
#include <libavutil/parseutils.h>
}

namespace talvoro {

namespace {

bool IsBlank(char c) {
    // The cast keeps bytes above 127 from counting as blank; as a signed char they would be
    // negative and pass the test.
    return static_cast<unsigned char>(c) <= ' ';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view SkipLeadingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

int64_t Clamp(int64_t value, int64_t low, int64_t high) {
    return value < low ? low : (value > high ? high : value);
}

// Whole-text decimal integer: blanks, an optional sign, at least one digit, nothing after.
bool TryParseWholeInteger(std::string_view text, int64_t& value) {
    text = SkipLeadingBlanks(text);
    bool isNegative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        isNegative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !IsDigit(text.front())) {
        return false;
    }
    // Parsing into an unsigned value refuses a second sign. The end check refuses anything after
    // the digits, trailing blanks included, so "12 " fails.
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    // 2^63 is accepted only with a minus sign: "-9223372036854775808" gives magnitude 2^63, which
    // becomes INT64_MIN.
    constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
    if (magnitude > kMaxMagnitude || (!isNegative && magnitude == kMaxMagnitude)) {
        return false;
    }
    // The subtraction is done unsigned, so negating 2^63 wraps instead of overflowing a signed
    // value.
    value = isNegative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TryParseWholeNumber(std::string_view text, double& value) {
    text = SkipLeadingBlanks(text);
    // from_chars takes a '-' but not a '+', so a '+' is stripped here. "+-1" is refused, since
    // stripping the '+' would otherwise let "-1" through.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return false;
        }
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan"; isfinite rejects them.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
}

// The front of `text` as a decimal integer like sscanf's "%d" reads it; false when no digit.
bool ReadDecimal(std::string_view& text, int64_t& value) {
    std::string_view rest = SkipLeadingBlanks(text);
    bool isNegative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        isNegative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty() || !IsDigit(rest.front())) {
        return false;
    }
    int64_t magnitude = 0;
    while (!rest.empty() && IsDigit(rest.front())) {
        // The cap at 2^31 lets "-2147483648" through exactly, while "99999999999" stops growing at
        // 2^31 and is clamped to INT32_MAX below.
        magnitude = std::min<int64_t>(magnitude * 10 + (rest.front() - '0'),
                                      int64_t{std::numeric_limits<int32_t>::max()} + 1);
        rest.remove_prefix(1);
    }
    value = Clamp(isNegative ? -magnitude : magnitude, std::numeric_limits<int32_t>::min(),
                  std::numeric_limits<int32_t>::max());
    // `text` moves only on success. A failed read leaves it where it was, sign and blanks
    // included.
    text = rest;
    return true;
}

int DigitValue(char c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // 99 is at least every base in use, so any non-digit ends the digit loops.
    return 99;
}

} // namespace

std::string TrimBlanks(std::string_view text) {
    text = SkipLeadingBlanks(text);
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool ParseBooleanValue(std::string_view text) {
    return text != "0";
}

int32_t ParseInteger32(std::string_view text) {
    int64_t value = 0;
    // The 64-bit parse accepts "2147483648", and this range check turns it into ConversionError.
    if (!TryParseWholeInteger(text, value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        ThrowNotInteger(text);
    }
    return static_cast<int32_t>(value);
}

int64_t ParseInteger64(std::string_view text) {
    int64_t value = 0;
    if (!TryParseWholeInteger(text, value)) {
        ThrowNotInteger(text);
    }
    return value;
}

double ParseNumber(std::string_view text) {
    double value = 0;
    if (!TryParseWholeNumber(text, value)) {
        throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
    }
    return value;
}

namespace {
int64_t ParseTimeUs(std::string_view optionName, const std::string& text, bool isDuration) {
    int64_t valueUs = 0;
    // The last argument selects duration syntax (1) or date syntax (0). The result is in
    // microseconds.
    if (av_parse_time(&valueUs, text.c_str(), isDuration ? 1 : 0) < 0) {
        throw TranscodeException("Invalid " + std::string(isDuration ? "duration" : "date") +
                                 " specification for " + std::string(optionName) + ": " + text);
    }
    return valueUs;
}
} // namespace

int64_t ParseDurationUs(std::string_view optionName, const std::string& text) {
    return ParseTimeUs(optionName, text, true);
}

int64_t ParseDateUs(std::string_view optionName, const std::string& text) {
    return ParseTimeUs(optionName, text, false);
}

FrameSize ParseFrameSize(const std::string& text) {
    FrameSize size;
    // Named sizes and plain "WxH" texts are handled by the library; the hand parser below runs
    // only when it refuses.
    if (av_parse_video_size(&size.width, &size.height, text.c_str()) >= 0) {
        return size;
    }
    // Profiles label their sizes with a note after the numbers ("320*240 (PSP)").
    std::string_view rest = text;
    int64_t dimensions[2] = {0, 0};
    // Example: "320*240 (PSP)" reads 320, SkipSeparator drops '*', then 240 is read and " (PSP)"
    // is never looked at.
    for (int index = 0; index < 2; ++index) {
        if (rest.empty() || !IsDigit(rest.front())) {
            throw TranscodeException("Incorrect frame size");
        }
        while (!rest.empty() && IsDigit(rest.front())) {
            // Capping at INT_MAX + 1 makes an overlong dimension fail the range check below
            // instead of wrapping into a plausible size.
            dimensions[index] = std::min<int64_t>(dimensions[index] * 10 + (rest.front() - '0'),
                                                  int64_t{std::numeric_limits<int>::max()} + 1);
            rest.remove_prefix(1);
        }
        if (index == 0) {
            SkipSeparator(rest);
        }
    }
    // A zero or overflowing dimension is no frame size; zero would silently mean "the input's".
    for (int64_t dimension : dimensions) {
        if (dimension <= 0 || dimension > std::numeric_limits<int>::max()) {
            throw TranscodeException("Incorrect frame size");
        }
    }
    size.width = static_cast<int>(dimensions[0]);
    size.height = static_cast<int>(dimensions[1]);
    return size;
}

AVRational ParseFrameRate(const std::string& text) {
    AVRational rate{0, 0};
    if (av_parse_video_rate(&rate, text.c_str()) < 0) {
        throw TranscodeException("Incorrect frame rate");
    }
    return rate;
}

uint32_t ParseFourCC(std::string_view text, std::string_view kind) {
    if (text.size() != 4) {
        throw AssertionFailure(std::string(kind) + " tag parameter must be 4 chars");
    }
    // The unsigned char casts keep bytes above 127 from sign-extending into the neighbouring bytes
    // of the tag.
    return MKTAG(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]),
                 static_cast<unsigned char>(text[2]), static_cast<unsigned char>(text[3]));
}

float ParseAspectRatio(std::string_view text) {
    double ratio = 0;
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        int64_t width = 0;
        int64_t height = 0;
        // Each side must be a whole integer, so "16 :9" gives width 0 and is rejected below.
        // "16:9" gives about 1.778.
        if (!TryParseWholeInteger(text.substr(0, colon), width)) {
            width = 0;
        }
        if (!TryParseWholeInteger(text.substr(colon + 1), height)) {
            height = 0;
        }
        ratio = height > 0 ? static_cast<double>(width) / static_cast<double>(height) : 0.0;
    } else if (!TryParseWholeNumber(text, ratio)) {
        ratio = 0;
    }
    // A negative ratio would reach the encoders as a negative sample aspect ratio.
    const auto stored = static_cast<float>(ratio);
    // The negated comparison also catches NaN. isfinite catches a double such as 1e300 that
    // becomes infinity as a float.
    if (!(stored > 0.0f) || !std::isfinite(stored)) {
        throw TranscodeException("Incorrect aspect ratio specification.");
    }
    return stored;
}

int32_t ReadCInteger(std::string_view& text) {
    std::string_view rest = text;
    // Only space and '\t' through '\r' are skipped, the set strtol skips, which is narrower than
    // IsBlank.
    while (!rest.empty() &&
           (rest.front() == ' ' || (rest.front() >= '\t' && rest.front() <= '\r'))) {
        rest.remove_prefix(1);
    }
    bool isNegative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        isNegative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    // "0x" counts as a prefix only when a hex digit follows. "0xg" is read as octal "0", leaving
    // "xg" in the text.
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
        rest.size() >= 3 && DigitValue(rest[2]) < 16) {
        base = 16;
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest.front() == '0') {
        base = 8;
    }
    // When no digit follows, nothing is consumed, not even a sign already passed over, and 0 is
    // returned.
    if (rest.empty() || DigitValue(rest.front()) >= base) {
        return 0;
    }
    int64_t magnitude = 0;
    while (!rest.empty() && DigitValue(rest.front()) < base) {
        // The cap at 2^31 lets "-0x80000000" reach INT32_MIN, while larger values clamp to
        // INT32_MAX or INT32_MIN.
        magnitude = std::min<int64_t>(magnitude * base + DigitValue(rest.front()),
                                      int64_t{std::numeric_limits<int32_t>::max()} + 1);
        rest.remove_prefix(1);
    }
    text = rest;
    return static_cast<int32_t>(Clamp(isNegative ? -magnitude : magnitude,
                                      std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
}

void SkipSeparator(std::string_view& text) {
    if (!text.empty()) {
        text.remove_prefix(1);
    }
}

QuantMatrix ParseMatrix(std::string_view text) {
    QuantMatrix matrix{};
    std::string_view rest = text;
    for (int index = 0; index < static_cast<int>(matrix.size()); ++index) {
        // Each coefficient is read from the start of its field. A field without digits gives 0,
        // and anything after the number up to the next comma is skipped by the comma search.
        std::string_view number = rest;
        int64_t coefficient = 0;
        if (!ReadDecimal(number, coefficient)) {
            coefficient = 0;
        }
        // ReadDecimal clamps to 32 bits first, so -1 becomes 65535 here.
        matrix[index] = static_cast<uint16_t>(coefficient);
        const size_t comma = rest.find(',');
        if (comma == std::string_view::npos) {
            // Example: "8,16" fails at coeff 1, because no comma follows "16" and index 1 is below
            // 63. After the 64th coefficient any further text is ignored.
            if (index < static_cast<int>(matrix.size()) - 1) {
                throw TranscodeException("Syntax error in matrix \"" + std::string(text) +
                                         "\" at coeff " + std::to_string(index));
            }
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return matrix;
}

std::vector<RateControlOverride> ParseRateControlOverride(std::string_view text) {
    std::vector<RateControlOverride> entries;
    // An empty text means no overrides, but an empty entry between slashes, or after a trailing
    // "/", has no first number and throws.
    if (text.empty()) {
        return entries;
    }
    while (true) {
        const size_t slash = text.find('/');
        // Without a '/', substr with npos takes the whole rest as the last entry.
        std::string_view entryText = text.substr(0, slash);
        int64_t numbers[3] = {0, 0, 0};
        for (int index = 0; index < 3; ++index) {
            if (index > 0) {
                if (entryText.empty()) {
                    throw TranscodeException("error parsing rc_override");
                }
                // Any single character separates the numbers. Text after the third number in an
                // entry is ignored.
                SkipSeparator(entryText);
            }
            if (!ReadDecimal(entryText, numbers[index])) {
                throw TranscodeException("error parsing rc_override");
            }
        }
        RateControlOverride entry;
        entry.startFrame = static_cast<int32_t>(numbers[0]);
        entry.endFrame = static_cast<int32_t>(numbers[1]);
        // Example: "10,20,4" gives quantiser 4 with factor 1.0, and "0,99,-50" gives quantiser 0
        // with factor 0.5; a third number of 0 gives factor 0.
        if (numbers[2] > 0) {
            entry.qscale = static_cast<int32_t>(numbers[2]);
            entry.qualityFactor = 1.0f;
        } else {
            entry.qscale = 0;
            entry.qualityFactor = static_cast<float>(-static_cast<double>(numbers[2]) / 100.0);
        }
        entries.push_back(entry);
        if (slash == std::string_view::npos) {
            break;
        }
        text.remove_prefix(slash + 1);
    }
    return entries;
}

} // namespace talvoro
