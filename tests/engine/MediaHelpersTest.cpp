/*
 * Table-driven tests of the engine's formatting and parsing helpers: time, byte-size, error,
 * media-type and codec texts, the printable-byte test, tag lookup, overflow-free rational
 * comparison, string splitting, whole-file reading and local-time conversion. Each test runs a
 * case table through one helper and streams the input after each check, so a failing row names
 * itself. The local-time test uses ScopedTimeZone to set TZ for one case and restore it
 * afterwards, because the conversion reads process-wide zone state through tzset.
 */
#include "MediaHelpers.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/macros.h>
}

namespace talvoro {
namespace {

// Hours are not wrapped at 24, so 100 hours prints as "100". Only the exact AV_NOPTS_VALUE gives
// "N/A": the value one above it is formatted as an ordinary negative time. A negative value gets a
// leading minus before the hours.
TEST(MediaHelpersTest, TimeText) {
    struct Case {
        int64_t timeUs;
        const char* expected;
    };
    // The LL suffix makes the product 64-bit, since 3.6e9 microseconds does not fit in 32 bits.
    // The first case is 1 h + 2 min + 3.004005 s, which prints as 01:02:03.004.
    constexpr int64_t kHourUs = 3600LL * 1000000;
    const Case cases[] = {
        {kHourUs + 2 * 60 * 1000000LL + 3004005, "01:02:03.004"}, // milliseconds cut, not rounded
        {0, "00:00:00.000"},
        {999, "00:00:00.000"},
        {59999999, "00:00:59.999"},
        {100 * kHourUs, "100:00:00.000"},
        {AV_NOPTS_VALUE, "N/A"},
        {-1500000, "-00:00:01.500"},
        {AV_NOPTS_VALUE + 1, "-2562047788:00:54.775"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeText(c.timeUs), c.expected) << c.timeUs;
    }
}

// Each unit starts just above 1024 of the one below it. 1024 stays "1024 Byte" while 1025 becomes
// "1.00 KB", and 1536 / 1024 gives "1.50 KB". GB is the largest unit, so 5 << 40 bytes prints as
// 5120.00 GB. Negative sizes stay in bytes.
TEST(MediaHelpersTest, ByteSizeTextBoundaries) {
    struct Case {
        int64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0 Byte"},           {-5, "-5 Byte"},
        {1024, "1024 Byte"},     {1025, "1.00 KB"},
        {1536, "1.50 KB"},       {1048576, "1024.00 KB"},
        {1048577, "1.00 MB"},    {1073741824, "1024.00 MB"},
        {1073741825, "1.00 GB"}, {5LL << 40, "5120.00 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteSizeText(c.bytes), c.expected) << c.bytes;
    }
}

// Every text is the file name, ": " and a message. Codes with a known meaning get a fixed message.
// Any other code, including 0 and a broken pipe (AVERROR(EPIPE) is -32 here), falls back to "Error
// number N occurred". AVERROR_INVALIDDATA maps to the same message as AVERROR(EINVAL).
TEST(MediaHelpersTest, ErrorTextByMeaning) {
    struct Case {
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {AVERROR_PATCHWELCOME, "in.avi: Not yet implemented in FFmpeg"},
        {AVERROR(EPROTONOSUPPORT), "in.avi: Unsupported network protocol"},
        {AVERROR(EILSEQ), "in.avi: Unknown format"},
        {AVERROR(EDOM), "in.avi: Number syntax expected in filename"},
        {AVERROR_EOF, "in.avi: End of file"},
        {AVERROR(EINVAL), "in.avi: Invalid data found when processing input"},
        {AVERROR(ENOMEM), "in.avi: Not enough memory"},
        {AVERROR(EIO), "in.avi: I/O error"},
        {AVERROR(ENOENT), "in.avi: No such file or directory"},
        // A broken pipe is no longer the library's end of file.
        {AVERROR(EPIPE), "in.avi: Error number -32 occurred"},
        {-1234, "in.avi: Error number -1234 occurred"},
        {0, "in.avi: Error number 0 occurred"},
        // A file that is not media: today's own invalid-data tag means what EINVAL meant.
        {AVERROR_INVALIDDATA, "in.avi: Invalid data found when processing input"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorText("in.avi", c.code), c.expected) << c.code;
    }
}

// AVMEDIA_TYPE_NB and INT_MIN lie outside the named types and must come back as "Unknown", so the
// helper has to range-check its input rather than index a table with it.
TEST(MediaHelpersTest, MediaTypeName) {
    struct Case {
        int mediaType;
        const char* expected;
    };
    const Case cases[] = {
        {AVMEDIA_TYPE_VIDEO, "Video"},
        {AVMEDIA_TYPE_AUDIO, "Audio"},
        {AVMEDIA_TYPE_DATA, "Data"},
        {AVMEDIA_TYPE_SUBTITLE, "Subtitle"},
        {AVMEDIA_TYPE_ATTACHMENT, "Attachment"},
        {AVMEDIA_TYPE_UNKNOWN, "Unknown"},
        {AVMEDIA_TYPE_NB, "Unknown"},
        {INT_MIN, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaTypeName(c.mediaType), c.expected) << c.mediaType;
    }
}

// Each row runs through both CodecText overloads, one taking AVCodecParameters and one taking
// AVCodecContext, with the same id and tag, and both must agree. With AV_CODEC_ID_NONE the tag is
// shown as its four characters plus capital hex when all four bytes are printable, and as small
// hex alone otherwise. The hex is padded to at least four digits: a tag of 0x31 prints as
// "0x0031".
TEST(MediaHelpersTest, CodecTextFromContextAndParameters) {
    struct Case {
        AVCodecID codecId;
        uint32_t codecTag;
        bool encoder;
        const char* expected;
    };
    const Case cases[] = {
        {AV_CODEC_ID_H264, 0, false, "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)"},
        {AV_CODEC_ID_VP6, 0, false, "vp6(On2 VP6)"},
        // No VP6 encoder exists: the descriptor's name stands in.
        {AV_CODEC_ID_VP6, MKTAG('V', 'P', '6', '0'), true, "vp6"},
        {AV_CODEC_ID_TTF, MKTAG('X', 'V', 'I', 'D'), false, "ttf"},
        {AV_CODEC_ID_MPEG2TS, 0, false, "mpeg2ts"},
        {AV_CODEC_ID_MPEG2TS, 0, true, "mpeg2ts"},
        {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false, "XVID / 0x44495658"},
        {AV_CODEC_ID_NONE, MKTAG(' ', '~', 'a', '0'), true, " ~a0 / 0x30617E20"},
        {AV_CODEC_ID_NONE, MKTAG('X', 'V', 0, 'D'), false, "0x44005658"},
        {AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 0x7F), false, "0x7f495658"},
        {AV_CODEC_ID_NONE, MKTAG('1', 0, 0, 0), false, "0x0031"},
        {AV_CODEC_ID_NONE, 0, false, "0x0000"},
    };
    // One context serves every row: codec_id and codec_tag are overwritten each round, and its
    // other fields stay as allocated.
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    ASSERT_TRUE(context);
    for (const Case& c : cases) {
        // Value-initialised, so every field not set below is zero.
        AVCodecParameters parameters{};
        parameters.codec_id = c.codecId;
        parameters.codec_tag = c.codecTag;
        context->codec_id = c.codecId;
        context->codec_tag = c.codecTag;
        EXPECT_EQ(CodecText(&parameters, c.encoder), c.expected) << c.codecId;
        EXPECT_EQ(CodecText(context.get(), c.encoder), c.expected) << c.codecId;
    }
}

// The printable range is exactly 32..126: 31, the DEL byte 127 and the upper byte value 200 all
// fall outside it.
TEST(MediaHelpersTest, IsPrintableBounds) {
    EXPECT_FALSE(IsPrintable(0));
    EXPECT_FALSE(IsPrintable(31));
    EXPECT_TRUE(IsPrintable(32));
    EXPECT_TRUE(IsPrintable(126));
    EXPECT_FALSE(IsPrintable(127));
    EXPECT_FALSE(IsPrintable(200));
}

// MetadataValue matches keys regardless of case ("TITLE" finds "title") but never by prefix
// ("titl" gives the default). An empty stored value is returned as it is rather than replaced by
// the default, and a null dictionary gives the default.
TEST(MediaHelpersTest, MetadataValue) {
    AVDictionary* raw = nullptr;
    ASSERT_GE(av_dict_set(&raw, "title", "Big Buck Bunny", 0), 0);
    ASSERT_GE(av_dict_set(&raw, "encoder", "", 0), 0);
    // The wrapper takes ownership of raw, so the dictionary is freed when the test ends.
    DictionaryPtr tags(raw);

    EXPECT_EQ(MetadataValue(tags.get(), "title", "none"), "Big Buck Bunny");
    EXPECT_EQ(MetadataValue(tags.get(), "TITLE", "none"), "Big Buck Bunny");
    EXPECT_EQ(MetadataValue(tags.get(), "encoder", "none"), "");
    EXPECT_EQ(MetadataValue(tags.get(), "titl", "none"), "none");
    EXPECT_EQ(MetadataValue(nullptr, "title", "none"), "none");
}

// CompareRational returns the sign of a - b by value, not by fields: 1/3 and 2/6 compare equal. In
// 32 bits the cross product 1795425 * 100000 (about 1.8e11) overflows, and INT_MAX/INT_MAX against
// INT_MIN/INT_MIN must still give 0, since both equal 1.
TEST(MediaHelpersTest, CompareRationalSignsWithoutOverflow) {
    struct Case {
        AVRational a;
        AVRational b;
        int expected;
    };
    const Case cases[] = {
        {{1, 2}, {1, 3}, 1},
        {{1, 3}, {2, 6}, 0},
        {{24000, 1001}, {30000, 1001}, -1},
        // Averaged frame rates: 32-bit cross products of these overflow.
        {{1795425, 59912}, {2997003, 100000}, -1},
        {{2997003, 100000}, {1795425, 59912}, 1},
        {{1, 90000}, {1, 2147483647}, 1},
        {{INT_MIN, 1}, {INT_MAX, 1}, -1},
        {{INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareRational(c.a, c.b), c.expected)
            << c.a.num << "/" << c.a.den << " vs " << c.b.num << "/" << c.b.den;
    }
    // The double value is the plain quotient num / den.
    EXPECT_DOUBLE_EQ(RationalToDouble({30000, 1001}), 30000.0 / 1001.0);
}

// SplitAt returns the text before the first separator. With remove set, the head and the separator
// are taken out of source, and without a separator the whole source is the head and source is left
// empty. With remove clear, source is untouched. A multi-character separator is matched whole, and
// an empty separator gives an empty head and leaves source as it was.
TEST(MediaHelpersTest, SplitAt) {
    struct Case {
        const char* source;
        const char* separator;
        bool remove;
        const char* expectedHead;
        const char* expectedRest;
    };
    const Case cases[] = {
        {"abc\ndef", "\n", true, "abc", "def"},
        {"abc", "\n", true, "abc", ""},
        {"abc\ndef", "\n", false, "abc", "abc\ndef"},
        {"abc", "\n", false, "abc", "abc"},
        {"\nabc", "\n", true, "", "abc"},
        {"abc\n", "\n", true, "abc", ""},
        {"a<CRLF>b<CRLF>c", "<CRLF>", true, "a", "b<CRLF>c"},
        {"", "\n", true, "", ""},
        {"abc", "", true, "", "abc"},
    };
    for (const Case& c : cases) {
        std::string source = c.source;
        EXPECT_EQ(SplitAt(source, c.separator, c.remove), c.expectedHead) << c.source;
        EXPECT_EQ(source, c.expectedRest) << c.source;
    }
}

// The buffer holds the file byte for byte plus one added zero byte, so the 8-byte content gives
// size 9 and an empty file gives size 1. A missing path and a directory both give status -1, a
// null buffer and size 0.
TEST(MediaHelpersTest, ReadWholeFile) {
    testing::ScopedTempDir dir;
    // The length 8 is passed explicitly because the literal holds a zero byte, which would
    // otherwise end the string early.
    const std::string content("ab\0\r\ncd\x1a", 8); // binary: zero byte, CR LF, Ctrl-Z
    {
        // The temporary stream writes and closes at the end of this statement, so the file is
        // complete before it is read. The next line only creates an empty file.
        std::ofstream(dir / "stats.log", std::ios::binary) << content;
        std::ofstream(dir / "empty.log", std::ios::binary);
    }

    const TWholeFile file = ReadWholeFile(dir / "stats.log");
    ASSERT_EQ(file.status, 0);
    ASSERT_EQ(file.size, content.size() + 1);
    ASSERT_TRUE(file.buffer);
    EXPECT_EQ(std::string(file.buffer.get(), content.size()), content);
    EXPECT_EQ(file.buffer.get()[content.size()], '\0');

    const TWholeFile empty = ReadWholeFile(dir / "empty.log");
    ASSERT_EQ(empty.status, 0);
    ASSERT_EQ(empty.size, 1u);
    ASSERT_TRUE(empty.buffer);
    EXPECT_EQ(empty.buffer.get()[0], '\0');

    for (const auto& unreadable : {dir / "missing.log", dir.path()}) {
        const TWholeFile missing = ReadWholeFile(unreadable);
        EXPECT_EQ(missing.status, -1) << unreadable;
        EXPECT_FALSE(missing.buffer) << unreadable;
        EXPECT_EQ(missing.size, 0u) << unreadable;
    }
}

// Sets TZ for one test and puts the previous zone back afterwards.
class ScopedTimeZone {
public:
    // The previous value is copied into previous_ because the pointer getenv returns may not stay
    // valid once setenv runs. tzset makes the C library re-read TZ.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) {
            previous_ = previous;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // If TZ was unset before, it is removed rather than set to an empty string. tzset is called
    // again so later conversions see the restored zone.
    ~ScopedTimeZone() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Copying is deleted so that the zone is restored exactly once.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // An empty optional means TZ was not set at all, which is a different state from TZ being set
    // to an empty string.
    std::optional<std::string> previous_;
};

// Results are day numbers in which 1970-01-01 00:00 is 25569. For example, 86400 + 43200 seconds
// is 1.5 days, giving 25570.5. Only the standard bias is added: Berlin in July is still +1 h, New
// York gives the previous day at 19:00, and the half-hour zone IST adds 5.5 / 24.
TEST(MediaHelpersTest, UnixTimeToLocalUsesStandardBiasOnly) {
    struct Case {
        const char* zone;
        int64_t secondsSince1970;
        double expectedDays;
        const char* expectedText;
    };
    const Case cases[] = {
        {"UTC0", 0, 25569.0, "1970-01-01 00:00:00"},
        {"UTC0", 86400 + 43200, 25570.5, "1970-01-02 12:00:00"},
        {"UTC0", 1700000000, 25569.0 + 1700000000 / 86400.0, "2023-11-14 22:13:20"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 0, 25569.0 + 1.0 / 24, "1970-01-01 01:00:00"},
        // 2020-07-01 00:00 UTC is summer time in Berlin; the value stays at standard time.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1593561600, 25569.0 + 18444.0 + 1.0 / 24,
         "2020-07-01 01:00:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 0, 25569.0 - 5.0 / 24, "1969-12-31 19:00:00"},
        {"IST-5:30", 0, 25569.0 + 5.5 / 24, "1970-01-01 05:30:00"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case sets its own zone and the previous zone is back
        // before the next case starts.
        ScopedTimeZone zone(c.zone);
        const double days = UnixTimeToLocal(c.secondsSince1970);
        EXPECT_NEAR(days, c.expectedDays, 1e-9) << c.zone << " " << c.secondsSince1970;
        EXPECT_EQ(DateTimeText(days), c.expectedText) << c.zone << " " << c.secondsSince1970;
    }
}

} // namespace
} // namespace talvoro
