/*
 * Reads a media file's container and stream facts through libavformat and gives them as record
 * fields or as a text report. LoadFile opens and analyses a file, with a watchdog for local files.
 * AttachFormatContext instead borrows a context the caller already has. Both end in ParseStreams,
 * which resets and recounts the file size, the streams of each type and the first index of each
 * type. Each getter first checks HasFile, stores any failure in lastErrMsg_ and returns an empty
 * or default result. TMediaProbe adds a frame reader: its CloseFile clears that reader before the
 * base closes, and its ParseStreams picks a primary stream and its start time.
 */
#include "MediaProbe.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

#include "EngineErrors.h"
#include "InputWatchdog.h"
#include "LibraryBinder.h"
#include "MediaHelpers.h"

namespace talvoro {

namespace {

// HasFile reports this at warning level whenever no context is held, so it also becomes
// lastErrMsg_.
constexpr char kFileNotLoaded[] = "file not loaded.";

// Pairs a library kind with the text that CheckLibrariesLoaded throws when that library is absent.
struct RequiredLibrary {
    TLibraryKind kind;
    const char* missingText;
};

// In the order the libraries are checked: the first missing one names the failure.
constexpr std::array kRequiredLibraries{
    RequiredLibrary{libAVCodec, "LibAVCodec not loaded."},
    RequiredLibrary{libAVFormat, "LibAVFormat not loaded."},
    RequiredLibrary{libAVUtil, "LibAVUtil not loaded."},
    RequiredLibrary{libSwScale, "LibSwScale not loaded."},
};

// Maps an ID3 frame id to the key name the report shows for it.
struct Id3KeyName {
    std::string_view id3;
    const char* shownAs;
};

// Lists both the four-letter and the three-letter frame ids. ShownKey compares them exactly, so
// case matters, and a key not listed is shown unchanged.
constexpr std::array kId3KeyNames{
    Id3KeyName{"TALB", "album"},     Id3KeyName{"TAL", "album"},
    Id3KeyName{"TCOM", "composer"},  Id3KeyName{"TCON", "genre"},
    Id3KeyName{"TCO", "genre"},      Id3KeyName{"TCOP", "copyright"},
    Id3KeyName{"TDRL", "date"},      Id3KeyName{"TENC", "encoder"},
    Id3KeyName{"TEN", "encoder"},    Id3KeyName{"TIT2", "title"},
    Id3KeyName{"TT2", "title"},      Id3KeyName{"TLAN", "language"},
    Id3KeyName{"TPE1", "artist"},    Id3KeyName{"TP1", "artist"},
    Id3KeyName{"TPOS", "disc"},      Id3KeyName{"TPUB", "publisher"},
    Id3KeyName{"TRCK", "track"},     Id3KeyName{"TRK", "track"},
    Id3KeyName{"TSOA", "albumsort"}, Id3KeyName{"TSOP", "authorsort"},
    Id3KeyName{"TSOT", "titlesort"}, Id3KeyName{"TYER", "year"},
};

// The container fields that libavformat dropped live on as tags; each field reads the first tag
// of its list that is present. Demuxers write "artist" where they once wrote "author", and
// ID3 years arrive merged into "date".
constexpr std::array<const char*, 2> kAuthorTags{"author", "artist"};
constexpr std::array<const char*, 2> kYearTags{"year", "date"};
constexpr std::array<const char*, 1> kTrackTags{"track"};
// Program names: the transport stream demuxer once wrote "provider_name" and "name".
constexpr std::array<const char*, 2> kProviderTags{"provider_name", "service_provider"};
constexpr std::array<const char*, 2> kProgramNameTags{"name", "service_name"};

// Pairs a stream rate reader with the unit that StreamLine appends after the rate. A rate with a
// zero numerator or denominator is left out.
struct RateText {
    AVRational (*rate)(const AVStream* stream);
    const char* unit;
};

// Video rate texts in line order: average frame rate, real base frame rate, 1 / stream time
// base, 1 / codec time base (streams carry no codec context today; the library keeps the time
// base its analysing decoder used).
constexpr std::array kRateTexts{
    RateText{[](const AVStream* stream) { return stream->avg_frame_rate; }, "fps"},
    RateText{[](const AVStream* stream) { return stream->r_frame_rate; }, "tbr"},
    RateText{[](const AVStream* stream) { return av_inv_q(stream->time_base); }, "tbn"},
    RateText{[](const AVStream* stream) { return av_inv_q(av_stream_get_codec_timebase(stream)); },
             "tbc"},
};

// Holds avcodec_string's description of a stream, including the terminating zero.
constexpr int kCodecDescriptionSize = 256;
// The largest numerator or denominator av_reduce may give the display aspect. If the exact
// fraction needs larger terms, it gives the closest fraction within this limit.
constexpr int kMaxAspectTerm = 1048576;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Gives printf into a std::string. A first vsnprintf on a copy of the arguments measures the
// length, because that call uses the list up. The string is then sized to that length, and the
// second call gets size()+1 to count the terminator the string keeps past its last character. The
// format attribute lets the compiler check the arguments.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// Looks up each key in order; av_dict_get without AV_DICT_MATCH_CASE ignores case. For example,
// kAuthorTags with only "artist" present gives the artist. If neither key is present it gives
// defaultValue, which is empty unless a caller passes one, as the report does with "N/A".
template <std::size_t N>
std::string FirstMetadataValue(const AVDictionary* tags, const std::array<const char*, N>& keys,
                               std::string_view defaultValue = {}) {
    for (const char* key : keys) {
        if (const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
            entry != nullptr && entry->value != nullptr) {
            return entry->value;
        }
    }
    return std::string(defaultValue);
}

// The number a tag value starts with ("2004-07-09" gives 2004, "3/12" gives 3), 0 for none.
int32_t LeadingNumber(std::string_view text) {
    // Skips leading blanks by hand, because from_chars accepts no whitespace and no '+' sign. "
    // 3/12" gives 3, while "+5" or a number too large for int32 gives 0.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    (void)end;
    return error == std::errc() ? number : 0;
}

// Seconds since 1970 of the "creation_time" tag (which replaced the container's timestamp
// field), 0 when there is none or it cannot be read. A time without zone is local time.
int64_t CreationTimeSeconds(const AVDictionary* tags) {
    // Matches the key without regard to case; a missing tag or a tag without a value counts as no
    // time.
    const AVDictionaryEntry* entry = av_dict_get(tags, "creation_time", nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) {
        return 0;
    }
    int64_t timeUs = 0;
    // Reads a date and time into microseconds since 1970 (a flag of 0 means a date, not a
    // duration). Integer division drops the fraction, rounding toward zero.
    if (av_parse_time(&timeUs, entry->value, 0) < 0) {
        return 0;
    }
    return timeUs / kMicrosecondsPerSecond;
}

// Searches kId3KeyNames in order, and the first exact match gives the name shown.
const char* ShownKey(const char* key) {
    for (const Id3KeyName& entry : kId3KeyNames) {
        if (entry.id3 == key) {
            return entry.shownAs;
        }
    }
    return key;
}

// "%d.%.6d" of a time in microseconds; a negative time keeps one sign in front.
std::string SecondsText(int64_t timeUs) {
    // Takes the magnitude through unsigned negation, so even the lowest int64 value has one. With
    // the sign written apart, -500000 gives "-0.500000", a sign that whole seconds printed as a
    // signed number would lose.
    const bool isNegative = timeUs < 0;
    const uint64_t magnitude = isNegative ? 0 - static_cast<uint64_t>(timeUs) : timeUs;
    return Format("%s%" PRIu64 ".%.6" PRIu64, isNegative ? "-" : "",
                  magnitude / kMicrosecondsPerSecond, magnitude % kMicrosecondsPerSecond);
}

// A time base that can be rescaled: a zero denominator becomes the numerator, then 1.
AVRational RepairedTimeBase(AVRational timeBase) {
    // For example, {1,0} becomes {1,1} and {0,0} becomes {0,1}. A time base with a nonzero
    // denominator passes unchanged.
    if (timeBase.den == 0) {
        timeBase.den = timeBase.num;
    }
    if (timeBase.den == 0) {
        timeBase.den = 1;
    }
    return timeBase;
}

// Rescales to AV_TIME_BASE_Q, which is microseconds; av_rescale_q rounds to the nearest value.
int64_t ToMicroseconds(int64_t time, AVRational timeBase) {
    return av_rescale_q(time, timeBase, AV_TIME_BASE_Q);
}

// Saturates 64-bit bit rates into the 32-bit record fields instead of wrapping them.
int32_t ClampToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// ", %3.2f fps" and the like: two decimals when the rate is not whole, "k" for whole thousands.
std::string RateTextOf(double value, const char* unit) {
    // Rounds to hundredths to choose a form. 29.97 gives 2997, which is not whole, so ", 29.97
    // fps". 25 gives 2500, so ", 25 fps". 90000 gives 9000000, a whole thousand, so ", 90k tbn".
    const long long hundredths = std::llround(value * 100);
    if (hundredths % 100 != 0) {
        return Format(", %3.2f %s", value, unit);
    }
    if (hundredths % (100 * 1000) != 0) {
        return Format(", %1.0f %s", value, unit);
    }
    return Format(", %1.0fk %s", value / 1000, unit);
}

// One "  key: value" line per tag under "Metadata:". A value's own line breaks continue it on
// lines of their own, so that every line of the report stays one item.
void AppendMetadataBlock(std::vector<std::string>& lines, const std::string& prefix,
                         const AVDictionary* tags) {
    const int count = av_dict_count(tags);
    if (count == 0) {
        return;
    }
    // A lone "language" tag gets no block, since StreamLine already shows it in parentheses. When
    // other tags are present, the loop below skips it.
    if (count == 1 && av_dict_get(tags, "language", nullptr, 0) != nullptr) {
        return;
    }
    lines.push_back(prefix + "Metadata:");
    const AVDictionaryEntry* tag = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // walks them in order.
    while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (std::strcmp(tag->key, "language") == 0) {
            continue;
        }
        std::string_view value = tag->value != nullptr ? tag->value : "";
        const char* key = ShownKey(tag->key);
        for (;;) {
            // For example, "a\r\nb\nc" gives "a" under its key, then "b" and "c" on lines of their
            // own with an empty key column.
            const std::size_t lineEnd = value.find_first_of("\r\n");
            const std::string_view head = value.substr(0, lineEnd);
            lines.push_back(Format("%s  %-16s: %.*s", prefix.c_str(), key,
                                   static_cast<int>(head.size()), head.data()));
            if (lineEnd == std::string_view::npos) {
                break;
            }
            // CR LF is one break.
            const bool isCrLf = value.compare(lineEnd, 2, "\r\n") == 0;
            value.remove_prefix(lineEnd + (isCrLf ? 2 : 1));
            key = "";
        }
    }
}

// Fills a throwaway decoder context from the stream's parameters for avcodec_string. It gives null
// when allocating or copying fails, and StreamLine then falls back to the media type and codec
// name.
CodecContextPtr CodecContextOf(const AVStream* stream) {
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    if (context != nullptr && avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        context.reset();
    }
    return context;
}

// Builds the line in this order: index, id in hex when the format marks ids, language, reduced
// time base, codec description, PAR/DAR when they differ, video rates, start time and duration.
std::string StreamLine(const AVFormatContext* formatContext, int index) {
    const AVStream* stream = formatContext->streams[index];
    std::string line = Format("Stream #%d", index);
    if (formatContext->iformat != nullptr && (formatContext->iformat->flags & AVFMT_SHOW_IDS)) {
        line += Format("[0x%x]", stream->id);
    }
    if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0);
        language != nullptr && language->value != nullptr) {
        line += Format("(%s)", language->value);
    }
    // Reduces the time base, so 2/50 shows as 1/25. The gcd is 0 only when both terms are 0, and
    // the guard keeps that from dividing by zero.
    int64_t divisor = av_gcd(stream->time_base.num, stream->time_base.den);
    if (divisor == 0) {
        divisor = 1;
    }
    line += Format(", %" PRId64 "/%" PRId64, stream->time_base.num / divisor,
                   stream->time_base.den / divisor);

    // Streams carry no codec context today: describe one filled from the stream's parameters.
    const CodecContextPtr codecContext = CodecContextOf(stream);
    std::array<char, kCodecDescriptionSize> description{};
    if (codecContext != nullptr) {
        avcodec_string(description.data(), static_cast<int>(description.size()), codecContext.get(),
                       0);
    } else {
        std::snprintf(description.data(), description.size(), "%s: %s",
                      MediaTypeName(stream->codecpar->codec_type).c_str(),
                      avcodec_get_name(stream->codecpar->codec_id));
    }
    line += ": ";
    line += description.data();

    const AVRational streamAspect = stream->sample_aspect_ratio;
    // Shows PAR and DAR only when the stream's sample aspect is set and CompareRational finds it
    // differs from the codec parameters'. For example, 720x576 with 16:15 gives 11520:8640, which
    // reduces to 4:3.
    if (streamAspect.num != 0 &&
        CompareRational(streamAspect, stream->codecpar->sample_aspect_ratio) != 0) {
        AVRational displayAspect{0, 1};
        av_reduce(&displayAspect.num, &displayAspect.den,
                  int64_t{stream->codecpar->width} * streamAspect.num,
                  int64_t{stream->codecpar->height} * streamAspect.den, kMaxAspectTerm);
        line += Format(", PAR %d:%d DAR %d:%d", streamAspect.num, streamAspect.den,
                       displayAspect.num, displayAspect.den);
    }

    // The frame and time-base rates are shown only for video streams.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        for (const RateText& rateText : kRateTexts) {
            const AVRational rate = rateText.rate(stream);
            if (rate.num != 0 && rate.den != 0) {
                line += RateTextOf(RationalToDouble(rate), rateText.unit);
            }
        }
    }

    // Uses a repaired copy so rescaling never divides by zero. The stream itself is left alone
    // here, unlike in FillStreamTimes.
    const AVRational timeBase = RepairedTimeBase(stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) {
        line += ", StartTime: " + SecondsText(ToMicroseconds(stream->start_time, timeBase));
    }
    // The start time appears only when known, but the duration always appears, as N/A when it is
    // unknown.
    if (stream->duration == AV_NOPTS_VALUE) {
        line += ", Duration: N/A";
    } else {
        line += ", Duration: " + TimeText(ToMicroseconds(stream->duration, timeBase));
    }
    return line;
}

// Ends every line with CR LF, the last one included.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Keeps the raw values in the stream's own time base. It sets the microsecond fields only for
// known values; otherwise they keep whatever the freshly reset record holds.
template <typename Record> void FillStreamTimes(AVStream* stream, Record& info) {
    // Repaired in the stream itself, so every later reader rescales with the same time base.
    stream->time_base = RepairedTimeBase(stream->time_base);
    info.RawStartTime = stream->start_time;
    if (stream->start_time != AV_NOPTS_VALUE) {
        info.StartTime = ToMicroseconds(stream->start_time, stream->time_base);
    }
    info.RawDuration = stream->duration;
    if (stream->duration != AV_NOPTS_VALUE) {
        info.Duration = ToMicroseconds(stream->duration, stream->time_base);
    }
}

// Checks in kRequiredLibraries order and throws for the first library found missing.
void CheckLibrariesLoaded() {
    for (const RequiredLibrary& library : kRequiredLibraries) {
        if (!LibraryBinder().IsLoaded(library.kind)) {
            throw AssertionFailure(library.missingText);
        }
    }
}

} // namespace

// --- TCustomMediaProbe --------------------------------------------------------------------

TCustomMediaProbe::TCustomMediaProbe() = default;

// Only a context that LoadFile opened sits in ownedContext_. An attached context is left to its
// caller.
TCustomMediaProbe::~TCustomMediaProbe() {
    ReleaseContext();
}

// Works in this order: check the libraries, close the current file, resolve any forced format,
// allocate, watch local files, open, adopt the context, analyse under the codec lock, detach the
// watchdog, then judge the result. On any failure it sets lastErrMsg_ and leaves no file loaded.
bool TCustomMediaProbe::LoadFile(const std::string& fileName, const std::string& formatName) {
    CheckLibrariesLoaded();
    CloseFile();

    const AVInputFormat* inputFormat = nullptr;
    // An empty name lets libavformat probe the format. An unknown name fails here, after the
    // previous file has already been closed.
    if (!formatName.empty()) {
        inputFormat = av_find_input_format(formatName.c_str());
        if (inputFormat == nullptr) {
            lastErrMsg_ = "Unknown input format: " + formatName;
            return false;
        }
    }

    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        ReportError(llError, ErrorText(fileName, AVERROR(ENOMEM)));
        return false;
    }
    context->flags |= AVFMT_FLAG_NONBLOCK;
    // Bounds the open and the analysis; the context forgets it before LoadFile returns.
    InputWatchdog watchdog;
    // Only local file names get the interrupt callback; any other input opens without it.
    const bool isWatched = IsLocalFileName(fileName);
    if (isWatched) {
        context->interrupt_callback = watchdog.Callback();
        watchdog.Arm();
    }
    // OpenInputFile frees the context when it fails.
    const int error = OpenInputFile(&context, ToLibraryName(fileName), inputFormat, nullptr);
    // When the watchdog has fired, the failure is reported as a stall rather than as the library's
    // error.
    if (error < 0) {
        ReportError(llError, watchdog.HasFired() ? StallMessage(fileName, watchdog.LimitUs())
                                                 : ErrorText(fileName, error));
        CloseFile();
        return false;
    }
    // From here ownedContext_ frees the context, and formatContext_ is the pointer every getter
    // reads.
    ownedContext_.reset(context);
    formatContext_ = context;
    ownsFormatContext_ = true;

    int analysisResult = 0;
    {
        // Holds the codec lock while the analysis runs, as ResetFrameReader does when it frees its
        // decoder.
        CodecLockGuard codecLock;
        analysisResult = avformat_find_stream_info(context, nullptr);
    }
    // Cleared before the local watchdog is destroyed at return, so the kept context never calls
    // back into it.
    context->interrupt_callback = AVIOInterruptCB{nullptr, nullptr};
    // A stall is checked first, so it is reported as a stall whatever the analysis returned.
    if (watchdog.HasFired()) {
        ReportError(llError, StallMessage(fileName, watchdog.LimitUs()));
        CloseFile();
        return false;
    }
    if (analysisResult < 0) {
        lastErrMsg_ = fileName + ": could not find codec parameters";
        CloseFile();
        return false;
    }
    ParseStreams();
    // Kept only after a successful load; CloseFile clears it.
    forcedFormatName_ = formatName;
    return true;
}

// Runs ParseStreams after the release, which resets every count and index to -1.
void TCustomMediaProbe::CloseFile() {
    forcedFormatName_.clear();
    ReleaseContext();
    ParseStreams();
}

void TCustomMediaProbe::ReleaseContext() {
    formatContext_ = nullptr;
    ownsFormatContext_ = false;
    ownedContext_.reset();
}

// Borrows the caller's context without owning it, so the caller frees it and must keep it alive
// while the probe uses it. The previous file is closed first.
void TCustomMediaProbe::AttachFormatContext(AVFormatContext* context) {
    CheckLibrariesLoaded();
    CloseFile();
    ownsFormatContext_ = false;
    formatContext_ = context;
    ParseStreams();
}

void TCustomMediaProbe::ParseStreams() {
    // A value of -1 everywhere means no file. With a file, the counts start at 0, and an index
    // stays -1 when the file has no stream of that type.
    fileSize_ = -1;
    streamCount_ = -1;
    programCount_ = -1;
    audioStreamCount_ = -1;
    videoStreamCount_ = -1;
    subtitleStreamCount_ = -1;
    firstAudioStreamIndex_ = -1;
    firstVideoStreamIndex_ = -1;
    firstSubtitleStreamIndex_ = -1;
    if (formatContext_ == nullptr) {
        return;
    }

    // The context's file size is the size of its I/O today; a demuxer that opens its files itself
    // has none, and then the file system is asked.
    int64_t ioSize = -1;
    if (formatContext_->pb != nullptr) {
        ioSize = avio_size(formatContext_->pb);
    }
    // A size of 0 or an unknown size from the I/O falls through to the file system. If the name
    // finds no file, 0 stays 0 and a negative size becomes -1.
    if (ioSize > 0) {
        fileSize_ = ioSize;
    } else {
        const std::string name =
            FromLibraryName(formatContext_->url != nullptr ? formatContext_->url : "");
        if (!name.empty() && IsExistingFile(name)) {
            fileSize_ = FileSizeOf(name);
        } else {
            fileSize_ = ioSize < 0 ? -1 : ioSize;
        }
    }

    streamCount_ = static_cast<int>(formatContext_->nb_streams);
    programCount_ = static_cast<int>(formatContext_->nb_programs);
    audioStreamCount_ = 0;
    videoStreamCount_ = 0;
    subtitleStreamCount_ = 0;
    // Data and attachment streams count only in streamCount_.
    for (int index = 0; index < streamCount_; ++index) {
        switch (formatContext_->streams[index]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++videoStreamCount_;
            if (firstVideoStreamIndex_ == -1) {
                firstVideoStreamIndex_ = index;
            }
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++audioStreamCount_;
            if (firstAudioStreamIndex_ == -1) {
                firstAudioStreamIndex_ = index;
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++subtitleStreamCount_;
            if (firstSubtitleStreamIndex_ == -1) {
                firstSubtitleStreamIndex_ = index;
            }
            break;
        default:
            break;
        }
    }
}

// Logs the text and keeps it as lastErrMsg_.
void TCustomMediaProbe::ReportError(TLogLevel level, const std::string& text) {
    LogMessage(this, level, text);
    lastErrMsg_ = text;
}

// Guards every getter. Each call made without a file logs a warning again and overwrites
// lastErrMsg_.
bool TCustomMediaProbe::HasFile() {
    if (formatContext_ == nullptr) {
        ReportError(llWarning, kFileNotLoaded);
        return false;
    }
    return true;
}

std::string TCustomMediaProbe::FileName() {
    if (!HasFile() || formatContext_->url == nullptr) {
        return {};
    }
    return FromLibraryName(formatContext_->url);
}

std::string TCustomMediaProbe::FormatName() {
    if (!HasFile() || formatContext_->iformat == nullptr) {
        return {};
    }
    return formatContext_->iformat->name;
}

std::string TCustomMediaProbe::FormatLongName() {
    if (!HasFile() || formatContext_->iformat == nullptr ||
        formatContext_->iformat->long_name == nullptr) {
        return {};
    }
    return formatContext_->iformat->long_name;
}

void TCustomMediaProbe::GetFileStreamInfo(TFileStreamInfo& info) {
    // Resets the record first, so a call without a file returns it all default.
    info = TFileStreamInfo{};
    if (!HasFile()) {
        return;
    }
    const AVFormatContext& context = *formatContext_;
    const AVDictionary* tags = context.metadata;
    // The context keeps these times in microseconds; -1 marks an unknown value.
    info.StartTime = context.start_time == AV_NOPTS_VALUE ? -1 : context.start_time;
    info.Duration = context.duration == AV_NOPTS_VALUE ? -1 : context.duration;
    info.BitRate = ClampToInt32(context.bit_rate);
    info.Timestamp = CreationTimeSeconds(tags);
    // Reads "year", else "date", so "2004-07-09" gives 2004.
    info.Year = LeadingNumber(FirstMetadataValue(tags, kYearTags));
    info.Track = LeadingNumber(FirstMetadataValue(tags, kTrackTags));
    info.Title = MetadataValue(tags, "title");
    info.Author = FirstMetadataValue(tags, kAuthorTags);
    info.Copyright = MetadataValue(tags, "copyright");
    info.Comment = MetadataValue(tags, "comment");
    info.Album = MetadataValue(tags, "album");
    info.Genre = MetadataValue(tags, "genre");
}

// A negative index picks the first audio stream for audio and the first video stream otherwise. An
// explicit index must lie below streamCount_ and must name a stream of the wanted type.
AVStream* TCustomMediaProbe::SelectStream(int index, AVMediaType mediaType) {
    if (!HasFile()) {
        return nullptr;
    }
    const bool isAudio = mediaType == AVMEDIA_TYPE_AUDIO;
    if (index < 0) {
        index = isAudio ? firstAudioStreamIndex_ : firstVideoStreamIndex_;
        if (index == -1) {
            ReportError(llError, isAudio ? "no audio stream." : "no video stream.");
            return nullptr;
        }
    } else if (index >= streamCount_) {
        ReportError(llError, Format("stream index #%d is invalid.", index));
        return nullptr;
    }
    AVStream* stream = formatContext_->streams[index];
    if (stream->codecpar->codec_type != mediaType) {
        ReportError(llError, Format(isAudio ? "stream #%d is not audio stream."
                                            : "stream #%d is not video stream.",
                                    index));
        return nullptr;
    }
    return stream;
}

// The record stays default when no stream is selected. FillStreamTimes repairs the stream's time
// base in place.
void TCustomMediaProbe::GetAudioStreamInfo(int index, TAudioStreamInfo& info) {
    info = TAudioStreamInfo{};
    AVStream* stream = SelectStream(index, AVMEDIA_TYPE_AUDIO);
    if (stream == nullptr) {
        return;
    }
    const AVCodecParameters& parameters = *stream->codecpar;
    info.Language = MetadataValue(stream->metadata, "language");
    info.CodecName = CodecText(&parameters, false);
    FillStreamTimes(stream, info);
    info.BitRate = ClampToInt32(parameters.bit_rate);
    info.Channels = parameters.ch_layout.nb_channels;
    info.SampleRate = parameters.sample_rate;
    info.SampleFormat = parameters.format;
}

void TCustomMediaProbe::GetVideoStreamInfo(int index, TVideoStreamInfo& info) {
    info = TVideoStreamInfo{};
    AVStream* stream = SelectStream(index, AVMEDIA_TYPE_VIDEO);
    if (stream == nullptr) {
        return;
    }
    const AVCodecParameters& parameters = *stream->codecpar;
    info.Language = MetadataValue(stream->metadata, "language");
    info.CodecName = CodecText(&parameters, false);
    FillStreamTimes(stream, info);
    info.BitRate = ClampToInt32(parameters.bit_rate);
    info.Height = parameters.height;
    info.Width = parameters.width;
    // Gives the display aspect: 720x576 with 16:15 gives about 1.333, and 1920x1080 with an
    // unknown aspect gives about 1.778. The field keeps its default when either side is not
    // positive.
    if (parameters.width > 0 && parameters.height > 0) {
        // The library's 0/1 means "unknown", which players show as square pixels.
        const AVRational sampleAspect =
            parameters.sample_aspect_ratio.num != 0 && parameters.sample_aspect_ratio.den != 0
                ? parameters.sample_aspect_ratio
                : AVRational{1, 1};
        info.AspectRatio = static_cast<float>(RationalToDouble(sampleAspect) * parameters.width /
                                              parameters.height);
    }
    info.PixelFormat = parameters.format;
    // Copies the stream's base frame rate as it is, including a 0/0 that is unknown.
    info.FrameRateNum = stream->r_frame_rate.num;
    info.FrameRateDen = stream->r_frame_rate.den;
}

// Lists header lines and file metadata first, then each program with its member streams, then the
// streams no program listed. A stream listed by several programs appears under each of them.
std::string TCustomMediaProbe::GetReport() {
    if (!HasFile()) {
        return {};
    }
    const AVFormatContext& context = *formatContext_;
    std::vector<std::string> lines;
    lines.push_back("File Name: " + FileName());
    lines.push_back("Format Name: " + FormatName());
    lines.push_back("Format Long Name: " + FormatLongName());
    lines.push_back("File Size: " + ByteSizeText(fileSize_));
    // The duration is in microseconds; an unknown or negative duration shows as N/A.
    if (context.duration == AV_NOPTS_VALUE || context.duration < 0) {
        lines.push_back("Duration: N/A");
    } else {
        lines.push_back("Duration: " + TimeText(context.duration));
    }
    if (context.start_time != AV_NOPTS_VALUE && context.start_time >= 0) {
        lines.push_back("StartTime: " + SecondsText(context.start_time));
    }
    if (context.bit_rate < 1) {
        lines.push_back("Bit Rate: N/A");
    } else {
        // Truncates to whole kilobits, so 128999 b/s shows as 128 kb/s.
        lines.push_back(Format("Bit Rate: %" PRId64 " kb/s", context.bit_rate / 1000));
    }
    // Adds the line only for a creation time after 1970, since 0 also means none.
    if (const int64_t timestamp = CreationTimeSeconds(context.metadata); timestamp > 0) {
        lines.push_back("Time Stamp: " + DateTimeText(UnixTimeToLocal(timestamp)));
    }
    AppendMetadataBlock(lines, "", context.metadata);

    const int streamCount = static_cast<int>(context.nb_streams);
    std::vector<bool> isPrinted(static_cast<std::size_t>(streamCount), false);
    const auto appendStream = [&](int index) {
        lines.push_back(StreamLine(&context, index));
        AppendMetadataBlock(lines, "  ", context.streams[index]->metadata);
        isPrinted[static_cast<std::size_t>(index)] = true;
    };
    for (unsigned programIndex = 0; programIndex < context.nb_programs; ++programIndex) {
        const AVProgram& program = *context.programs[programIndex];
        lines.push_back(
            Format("Program %d %s@%s", program.id,
                   FirstMetadataValue(program.metadata, kProviderTags, "N/A").c_str(),
                   FirstMetadataValue(program.metadata, kProgramNameTags, "N/A").c_str()));
        AppendMetadataBlock(lines, "  ", program.metadata);
        for (unsigned member = 0; member < program.nb_stream_indexes; ++member) {
            const unsigned streamIndex = program.stream_index[member];
            // Skips program member indices that point past the stream list.
            if (streamIndex < context.nb_streams) {
                appendStream(static_cast<int>(streamIndex));
            }
        }
    }
    for (int index = 0; index < streamCount; ++index) {
        if (!isPrinted[static_cast<std::size_t>(index)]) {
            appendStream(index);
        }
    }
    return JoinLines(lines);
}

// --- TMediaProbe --------------------------------------------------------------------------

TMediaProbe::TMediaProbe() = default;

TMediaProbe::~TMediaProbe() {
    // The base destructor would only reach its own CloseFile; the frame reader goes first.
    TMediaProbe::CloseFile();
}

// Returns the reader to its no-stream state and frees any decoder under the codec lock.
void TMediaProbe::ResetFrameReader() {
    primaryStreamIndex_ = -1;
    lastPacketPosition_ = -1;
    lastPacketPts_ = AV_NOPTS_VALUE;
    lastFramePts_ = AV_NOPTS_VALUE;
    if (decoderContext_ != nullptr) {
        CodecLockGuard codecLock;
        decoderContext_.reset();
    }
    ResetBitmapConverter(bitmapConverter_);
}

// Clears the frame reader before the base class releases the context.
void TMediaProbe::CloseFile() {
    ResetFrameReader();
    TCustomMediaProbe::CloseFile();
}

// The primary stream is the first video stream, else the first audio stream, else -1. Its start
// time is in that stream's time base; with no such stream it is the context's time in
// microseconds, and 0 when unknown. An audio-only file starting at 1411 in 1/44100 keeps 1411.
void TMediaProbe::ParseStreams() {
    TCustomMediaProbe::ParseStreams();
    primaryStreamIndex_ =
        FirstVideoStreamIndex() != -1 ? FirstVideoStreamIndex() : FirstAudioStreamIndex();
    int64_t startTime = AV_NOPTS_VALUE;
    if (primaryStreamIndex_ != -1) {
        startTime = FormatContext()->streams[primaryStreamIndex_]->start_time;
    } else if (FormatContext() != nullptr) {
        startTime = FormatContext()->start_time;
    }
    primaryStartTime_ = startTime == AV_NOPTS_VALUE ? 0 : startTime;
}

} // namespace talvoro
