#include "MediaHelpers.h"

#include "UnicodeProtocol.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>

#include <sys/stat.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace talvoro {

namespace {

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    std::array<char, 128> small{};
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small.data(), small.size(), format, args);
    va_end(args);
    if (length < 0) {
        return {};
    }
    if (static_cast<std::size_t>(length) < small.size()) {
        return std::string(small.data(), static_cast<std::size_t>(length));
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Blanks as the original texts were trimmed: every control character and the space.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') {
        text.remove_suffix(1);
    }
    return text;
}

struct ErrorMessage {
    int code;
    const char* message;
};

// AVERROR_EOF and AVERROR_INVALIDDATA are tags of their own today; the old library's end of file
// was a negated EPIPE and its invalid data a negated EINVAL. A broken pipe therefore falls
// through to the generic text, while both invalid-data codes keep the invalid-data message.
constexpr std::array kErrorMessages{
    ErrorMessage{AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
    ErrorMessage{AVERROR(EPROTONOSUPPORT), "Unsupported network protocol"},
    ErrorMessage{AVERROR(EILSEQ), "Unknown format"},
    ErrorMessage{AVERROR(EDOM), "Number syntax expected in filename"},
    ErrorMessage{AVERROR_EOF, "End of file"},
    ErrorMessage{AVERROR(EINVAL), "Invalid data found when processing input"},
    ErrorMessage{AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    ErrorMessage{AVERROR(ENOMEM), "Not enough memory"},
    ErrorMessage{AVERROR(EIO), "I/O error"},
    ErrorMessage{AVERROR(ENOENT), "No such file or directory"},
    ErrorMessage{AVERROR(ELOOP), "Too many levels of symbolic links"},
    ErrorMessage{AVERROR(EACCES), "Permission denied"},
    ErrorMessage{kErrorNotRegularFile,
                 "not a regular file (a folder, a device or a named pipe); only files are read"},
    ErrorMessage{kErrorRefersToOtherFiles,
                 "a playlist that refers to other files; open the media files themselves"},
};

constexpr std::array<const char*, 5> kMediaTypeNames{"Video", "Audio", "Data", "Subtitle",
                                                     "Attachment"};
static_assert(AVMEDIA_TYPE_VIDEO == 0 && AVMEDIA_TYPE_AUDIO == 1 && AVMEDIA_TYPE_DATA == 2 &&
              AVMEDIA_TYPE_SUBTITLE == 3 && AVMEDIA_TYPE_ATTACHMENT == 4);

struct ByteUnit {
    int64_t threshold; // strictly above this many bytes
    double divisor;
    const char* format;
};

constexpr std::array kByteUnits{
    ByteUnit{int64_t{1} << 30, 1073741824.0, "%.2f GB"},
    ByteUnit{int64_t{1} << 20, 1048576.0, "%.2f MB"},
    ByteUnit{int64_t{1} << 10, 1024.0, "%.2f KB"},
};

constexpr double kDaysFrom1899To1970 = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

} // namespace

std::string TimeText(int64_t timeUs) {
    if (timeUs == AV_NOPTS_VALUE) {
        return "N/A";
    }
    // Negative times (streams starting before zero) keep their digits readable behind one sign;
    // AV_NOPTS_VALUE is the only value whose magnitude does not fit, and it is handled above.
    const bool isNegative = timeUs < 0;
    const int64_t magnitudeUs = isNegative ? -timeUs : timeUs;
    const int64_t totalSeconds = magnitudeUs / 1000000;
    const long long hours = totalSeconds / 60 / 60;
    const int minutes = static_cast<int>((totalSeconds / 60) % 60);
    const int seconds = static_cast<int>(totalSeconds % 60);
    const int milliseconds = static_cast<int>((magnitudeUs % 1000000) * 1000 / 1000000);
    return Format("%s%.2lld:%.2d:%.2d.%.3d", isNegative ? "-" : "", hours, minutes, seconds,
                  milliseconds);
}

std::string ErrorText(std::string_view name, int code) {
    std::string text(name);
    text += ": ";
    for (const ErrorMessage& entry : kErrorMessages) {
        if (entry.code == code) {
            return text + entry.message;
        }
    }
    return text + Format("Error number %d occurred", code);
}

std::string MediaTypeName(int mediaType) {
    if (mediaType >= 0 && static_cast<std::size_t>(mediaType) < kMediaTypeNames.size()) {
        return kMediaTypeNames[static_cast<std::size_t>(mediaType)];
    }
    return "Unknown";
}

std::string CodecText(AVCodecID codecId, uint32_t codecTag, bool encoder) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(codecId) : avcodec_find_decoder(codecId);
    if (codec != nullptr) {
        const std::string_view longName =
            TrimBlanks(codec->long_name != nullptr ? codec->long_name : "");
        if (longName.empty()) {
            return codec->name;
        }
        return std::string(codec->name) + "(" + std::string(longName) + ")";
    }
    if (codecId == AV_CODEC_ID_MPEG2TS) {
        return "mpeg2ts";
    }
    // Contexts no longer carry a codec name of their own; the descriptor's name of the id is what
    // the library still knows about a codec it has no coder for.
    if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
        descriptor != nullptr && descriptor->name != nullptr) {
        const std::string_view name = TrimBlanks(descriptor->name);
        if (!name.empty()) {
            return std::string(name);
        }
    }
    const std::array<uint8_t, 4> tagBytes{static_cast<uint8_t>(codecTag & 0xFF),
                                          static_cast<uint8_t>((codecTag >> 8) & 0xFF),
                                          static_cast<uint8_t>((codecTag >> 16) & 0xFF),
                                          static_cast<uint8_t>((codecTag >> 24) & 0xFF)};
    bool isPrintableTag = true;
    for (const uint8_t byte : tagBytes) {
        isPrintableTag = isPrintableTag && IsPrintable(byte);
    }
    if (isPrintableTag) {
        return Format("%c%c%c%c / 0x%04X", tagBytes[0], tagBytes[1], tagBytes[2], tagBytes[3],
                      codecTag);
    }
    return Format("0x%04x", codecTag);
}

std::string CodecText(const AVCodecContext* context, bool encoder) {
    return CodecText(context->codec_id, context->codec_tag, encoder);
}

std::string CodecText(const AVCodecParameters* parameters, bool encoder) {
    return CodecText(parameters->codec_id, parameters->codec_tag, encoder);
}

std::string ByteSizeText(int64_t bytes) {
    for (const ByteUnit& unit : kByteUnits) {
        if (bytes > unit.threshold) {
            return Format(unit.format, static_cast<double>(bytes) / unit.divisor);
        }
    }
    return Format("%lld Byte", static_cast<long long>(bytes));
}

double UnixTimeToLocal(int64_t secondsSince1970) {
    // `timezone` is the standard (not daylight-saving) offset in seconds west of UTC, the same
    // quantity as the bias: UTC = local + bias.
    tzset();
    const double biasMinutes = static_cast<double>(timezone) / 60.0;
    return static_cast<double>(secondsSince1970) / kSecondsPerDay + kDaysFrom1899To1970 +
           (-biasMinutes / 1440.0);
}

std::string DateTimeText(double dateTime) {
    using namespace std::chrono;
    if (!std::isfinite(dateTime)) {
        return {};
    }
    const auto secondsSince1970 =
        static_cast<int64_t>(std::llround((dateTime - kDaysFrom1899To1970) * kSecondsPerDay));
    const sys_seconds instant{seconds{secondsSince1970}};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss timeOfDay{instant - day};
    return Format("%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(timeOfDay.hours().count()),
                  static_cast<long long>(timeOfDay.minutes().count()),
                  static_cast<long long>(timeOfDay.seconds().count()));
}

std::string MetadataValue(const AVDictionary* tags, const char* key,
                          std::string_view defaultValue) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) {
        return std::string(defaultValue);
    }
    return entry->value;
}

bool IsPrintable(uint8_t byte) {
    return byte >= 32 && byte <= 126;
}

int CompareRational(AVRational a, AVRational b) {
    // Each product fits in 64 bits; comparing them instead of subtracting keeps even the extreme
    // terms exact. 32-bit products overflow for ordinary averaged frame rates (e.g. 1795425/59912).
    const int64_t left = int64_t{a.num} * b.den;
    const int64_t right = int64_t{b.num} * a.den;
    return (left > right) - (left < right);
}

double RationalToDouble(AVRational q) {
    return static_cast<double>(q.num) / static_cast<double>(q.den);
}

std::string SplitAt(std::string& source, std::string_view separator, bool remove) {
    const std::size_t position = source.find(separator);
    if (position == std::string::npos) {
        std::string head = source;
        if (remove) {
            source.clear();
        }
        return head;
    }
    std::string head = source.substr(0, position);
    if (remove) {
        source.erase(0, position + separator.size());
    }
    return head;
}

TWholeFile ReadWholeFile(const std::filesystem::path& fileName) {
    TWholeFile result;
    StdioFilePtr file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        return result;
    }
    // A directory opens for reading on Linux but has no content to read: treat it as not
    // openable rather than trusting a length the file system makes up for it.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
        return result;
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    result.buffer.reset(static_cast<char*>(av_malloc(length + 1)));
    if (!result.buffer) {
        result.status = AVERROR(ENOMEM);
        return result;
    }
    const std::size_t bytesRead = std::fread(result.buffer.get(), 1, length, file.get());
    if (std::ferror(file.get())) {
        // Partial statistics would silently spoil a second pass: report the failure instead.
        result.buffer.reset();
        result.status = AVERROR(EIO);
        return result;
    }
    result.buffer.get()[bytesRead] = '\0';
    result.size = bytesRead + 1;
    result.status = 0;
    return result;
}

} // namespace talvoro
