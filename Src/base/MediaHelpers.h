// Small stateless helpers shared by the probe, the player, the transcoder and the log router:
// the texts printed for times, sizes, dates, media types, codecs and library error codes, the
// whole-file reader, rational numbers and the string splitter. All are reentrant.
//
// RunInMainThread and ProcessPendingMessages live in MainThread.h, included here so that callers
// of the helpers find them too. The bitmap converter is in BitmapConverter.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "LibraryHandles.h"
#include "MainThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/rational.h>
}

namespace talvoro {

// "hh:mm:ss.mmm" of a time in microseconds; hours are not limited to two digits, milliseconds are
// truncated. AV_NOPTS_VALUE gives "N/A"; other negative times print as "-" and the magnitude.
std::string TimeText(int64_t timeUs);

// name + ": " + the message of a library error code (matched by meaning, not by number).
std::string ErrorText(std::string_view name, int code);

// "Video", "Audio", "Data", "Subtitle", "Attachment" for the library's media types, else
// "Unknown".
std::string MediaTypeName(int mediaType);

// The codec's short name and its long name in parentheses, looked up by codec id (the encoder
// when `encoder` is true, else the decoder). Without such a codec: "mpeg2ts" for the transport
// stream pseudo codec, the library's descriptor name of the id, the codec tag as four characters
// and hexadecimal, or the tag in hexadecimal alone.
std::string CodecText(const AVCodecContext* context, bool encoder);
std::string CodecText(const AVCodecParameters* parameters, bool encoder);
std::string CodecText(AVCodecID codecId, uint32_t codecTag, bool encoder);

// "%.2f GB" / "MB" / "KB" above 2^30 / 2^20 / 2^10 bytes, else "%d Byte" (0 and negative too).
std::string ByteSizeText(int64_t bytes);

// A date-time value (days since 1899-12-30, the fraction is the time of day) in local standard
// time: the time zone's standard bias is applied, daylight saving is not.
double UnixTimeToLocal(int64_t secondsSince1970);

// "yyyy-mm-dd hh:mm:ss" of a date-time value as UnixTimeToLocal returns it, to the nearest second
// (empty for a value that is not a number).
std::string DateTimeText(double dateTime);

// The value of the first tag named `key` (any case), else `defaultValue`. `tags` may be null.
std::string MetadataValue(const AVDictionary* tags, const char* key,
                          std::string_view defaultValue = {});

// Bytes 32 to 126 inclusive.
bool IsPrintable(uint8_t byte);

// Sign of a - b as -1, 0, 1 (cross products in 64 bits, so large terms cannot overflow).
int CompareRational(AVRational a, AVRational b);
double RationalToDouble(AVRational q);

// The text of `source` before the first `separator`, or the whole text when it does not occur.
// With `remove`, `source` keeps only what follows that separator (empty when there was none).
// An empty separator occurs at the start: the head is empty and `source` stays as it was.
std::string SplitAt(std::string& source, std::string_view separator, bool remove);

constexpr int kReadWholeFileCannotOpen = -1;

struct TWholeFile {
    // 0; kReadWholeFileCannotOpen when the file is missing or not a regular file; AVERROR(ENOMEM)
    // when the buffer cannot be allocated; AVERROR(EIO) when reading fails part way.
    int status = kReadWholeFileCannotOpen;
    // The bytes read followed by one zero byte, so the data can be used as a C string; null when
    // status is not 0. Allocated with av_malloc, so it may be handed to the libraries.
    AvBufferPtr<char> buffer;
    // Bytes read + 1 (the zero byte counts).
    std::size_t size = 0;
};

TWholeFile ReadWholeFile(const std::filesystem::path& fileName);

} // namespace talvoro
