/*
 * Checks how the options dialog's entry texts are turned into encoder settings: video codec and
 * disc rows, audio codec names, volume factors, bitrates, and the plain text lists for channels,
 * sample rate, aspect, frame size and frame rate. Each table test compares a mapping with a
 * hand-written case list and then its size, so a row added to the mapping without a case fails.
 * The last test walks every option list in ProfileCatalogue and picks the mapping by the list
 * name's letter prefix, so any catalogue entry that no mapping understands is reported.
 */
#include "OptionsDialogMapping.h"

#include "ProfileCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talvoro {
namespace {

// substr clamps the count to the text's length, so a prefix longer than the text simply compares
// unequal instead of throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Every video codec entry must resolve to exactly the codec, tag and format name listed, and must
// not also resolve as a disc entry, so a VC list entry never has two meanings.
TEST(OptionsDialogMappingTest, VideoCodecEntries) {
    struct Case {
        const char* entry;
        const char* codec;
        const char* tag;
        const char* formatName;
    };
    const Case cases[] = {
        {"Divx 5 视频压缩器", "mpeg4", "DX50", ""},
        {"XviD 视频压缩器1", "mpeg4", "XVID", ""},
        {"XviD 视频压缩器2", "libxvid", "", ""},
        {"MPEG4 视频压缩器", "mpeg4", "", ""},
        {"MPEG4视频压缩器", "mpeg4", "", ""},
        {"Divx 视频压缩器", "msmpeg4", "", ""},
        {"H264/AVC高清视频压缩器", "libx264", "", ""},
        {"H263高清视频压缩器", "h263", "", ""},
        {"Mjpeg 视频压缩器", "mjpeg", "", ""},
        {"RM视频压缩器1", "rv10", "", ""},
        {"RM视频压缩器2", "rv20", "", ""},
        {"WMV视频压缩器", "wmv2", "", ""},
        {"MPEG视频压缩器", "mpeg1video", "", ""},
        {"ASF视频压缩器", "msmpeg4", "", "asf"},
        {"FLASH格式视频压缩器", "", "", ""},
        {"FLV格式视频压缩器", "", "", ""},
        {"QuickTime视频压缩器", "", "", ""},
        {"该格式无视频", "", "", ""},
        {"H.265/HEVC高效视频压缩器", "libx265", "", ""},
        {"AV1高效视频压缩器", "libsvtav1", "", ""},
        {"VP9网页视频压缩器", "libvpx-vp9", "", ""},
    };
    for (const Case& c : cases) {
        const VideoCodecEntry* row = FindVideoCodecEntry(c.entry);
        ASSERT_NE(row, nullptr) << c.entry;
        EXPECT_EQ(row->codec, c.codec) << c.entry;
        EXPECT_EQ(row->videoTag, c.tag) << c.entry;
        EXPECT_EQ(row->formatName, c.formatName) << c.entry;
        EXPECT_EQ(FindDiscEntry(c.entry), nullptr) << c.entry;
    }
    // Equal counts mean the case list covers the whole mapping table, since each case was already
    // found in it.
    EXPECT_EQ(VideoCodecEntries().size(), std::size(cases));
    // Lookup is by exact text: a doubled space is not normalised away and finds nothing.
    EXPECT_EQ(FindVideoCodecEntry("MPEG4  视频压缩器"), nullptr);
}

// The suffix follows the TV norm, not the disc target: both PAL DVD and PAL VCD give "_PAL.mpg".
TEST(OptionsDialogMappingTest, DiscEntriesGiveTargetNormAndOutputSuffix) {
    struct Case {
        const char* entry;
        const char* target;
        const char* norm;
        const char* suffix;
    };
    const Case cases[] = {
        {"PAL_DVD视频压缩器", "dvd", "PAL", "_PAL.mpg"},
        {"NTSC_DVD视频压缩器", "dvd", "NTSC", "_NTSC.mpg"},
        {"PAL_SVCD视频压缩器", "svcd", "PAL", "_PAL.mpg"},
        {"NTSC_SVCD视频压缩器", "svcd", "NTSC", "_NTSC.mpg"},
        {"PAL_VCD视频压缩器", "vcd", "PAL", "_PAL.mpg"},
        {"NTSC_VCD视频压缩器", "vcd", "NTSC", "_NTSC.mpg"},
    };
    for (const Case& c : cases) {
        const DiscEntry* row = FindDiscEntry(c.entry);
        ASSERT_NE(row, nullptr) << c.entry;
        EXPECT_EQ(row->target, c.target);
        EXPECT_EQ(row->tvNorm, c.norm);
        EXPECT_EQ(row->outputSuffix, c.suffix);
        EXPECT_EQ(FindVideoCodecEntry(c.entry), nullptr);
    }
    EXPECT_EQ(DiscEntries().size(), std::size(cases));
}

// Several entries share a codec, such as the WMV, WMA and first ASF entries all giving wmav2.
// Entries expected to give an empty string must still return a value, so a known entry is told
// apart from an unknown one by presence alone.
TEST(OptionsDialogMappingTest, AudioCodecEntries) {
    struct Case {
        const char* entry;
        const char* codec;
    };
    const Case cases[] = {
        {"MP3音频编码器", "libmp3lame"},
        {"Flac音频编码器", "flac"},
        {"AAC音频编码器", "libfaac"},
        {"AC3音频编码器", "ac3"},
        {"自动音频编码器", "AUTO"},
        {"WMV音频编码器", "wmav2"},
        {"WMA音频编码器", "wmav2"},
        {"ASF音频编码器1", "wmav2"},
        {"ASF音频编码器2", "wmav1"},
        {"OGG音频编码器", "libvorbis"},
        {"AMR音频编码器", "libopencore_amrnb"},
        {"WAVE音频编码器", ""},
        {"RM音频编码器", ""},
        {"MP2音频编码器", ""},
        {"Opus音频编码器", "libopus"},
    };
    for (const Case& c : cases) {
        const auto codec = MapAudioCodec(c.entry);
        ASSERT_TRUE(codec.has_value()) << c.entry;
        EXPECT_EQ(*codec, c.codec) << c.entry;
    }
    EXPECT_EQ(AudioCodecEntries().size(), std::size(cases));
    // An extra space before the suffix makes the text unknown.
    EXPECT_FALSE(MapAudioCodec("MP3 音频编码器").has_value());
}

TEST(OptionsDialogMappingTest, VolumeEntriesAsPublishedAndByTheirRule) {
    struct Case {
        const char* entry;
        const char* volume;
    };
    // Each value is 256 × factor, rounded: a 90% decrease gives 256 × 0.1 = 25.6, so 26; "增加1倍"
    // means twice, 512; "增加1.5倍" gives 256 × 2.5 = 640.
    const Case published[] = {
        {"无声音", "0"},          {"音量降低90%", "26"},   {"音量降低80%", "51"},
        {"音量降低70%", "77"},    {"音量降低60%", "102"},  {"音量降低50%", "128"},
        {"音量降低40%", "154"},   {"音量降低30%", "179"},  {"音量降低20%", "205"},
        {"音量降低10%", "230"},   {"音量保持不变", "256"}, {"音量增加10%", "282"},
        {"音量增加20%", "307"},   {"音量增加30%", "333"},  {"音量增加40%", "358"},
        {"音量增加50%", "384"},   {"音量增加60%", "410"},  {"音量增加70%", "435"},
        {"音量增加80%", "461"},   {"音量增加90%", "486"},  {"音量增加1倍", "512"},
        {"音量增加1.5倍", "640"}, {"音量增加2倍", "768"},  {"音量增加3倍", "1024"},
        {"音量增加4倍", "1280"},  {"音量增加5倍", "1536"}, {"音量增加6倍", "1792"},
        {"音量增加7倍", "2048"},
    };
    for (const Case& c : published) {
        EXPECT_EQ(MapVolume(c.entry).value_or("?"), c.volume) << c.entry;
    }

    // Every entry of the VOL list, derived from its text: 256 × factor, rounded.
    constexpr std::string_view kDecrease = "音量降低";
    constexpr std::string_view kIncrease = "音量增加";
    // FindOptionList is dereferenced unchecked, so the test needs the catalogue to have a VOL
    // list.
    for (const std::string_view entry : ProfileCatalogue::FindOptionList("VOL")->entries) {
        double factor = 1.0;
        // Text matching neither prefix keeps factor 1.0, which is 256, the value of the unchanged
        // entry.
        if (entry == "无声音") {
            factor = 0.0;
        } else if (StartsWith(entry, kDecrease) || StartsWith(entry, kIncrease)) {
            const bool isIncrease = StartsWith(entry, kIncrease);
            // Both prefixes are four CJK characters of equal byte length in UTF-8, so kDecrease's
            // size cuts either one.
            std::string_view amount = entry.substr(kDecrease.size());
            const bool isMultiple = amount.ends_with("倍");
            // Either the multiple sign, a multi-byte character, or the one-byte '%' is stripped,
            // leaving a bare number such as "90" or "1.5".
            amount.remove_suffix(isMultiple ? std::string_view("倍").size() : 1);
            const double number = std::stod(std::string(amount));
            // A percentage becomes a fraction and a multiple is added whole: "增加30%" gives 1.3,
            // 256 × 1.3 = 332.8, so 333.
            const double change = isMultiple ? number : number / 100.0;
            factor = isIncrease ? 1.0 + change : 1.0 - change;
        }
        const auto volume = MapVolume(entry);
        ASSERT_TRUE(volume.has_value()) << entry;
        // lround rounds halves away from zero; the comparison is on text because MapVolume returns
        // a string.
        EXPECT_EQ(std::string(*volume), std::to_string(std::lround(256.0 * factor))) << entry;
    }
}

// Entries are kbps figures scaled by 1000, decimals included: "4.75" gives 4750. Digits past the
// third decimal are dropped, "1.2345" giving 1234 rather than 1235.
TEST(OptionsDialogMappingTest, AudioBitratesWithAndWithoutDecimalPoint) {
    struct Case {
        const char* entry;
        std::int32_t bitsPerSecond;
    };
    const Case cases[] = {
        {"自动音频比特率", -1000},
        {"16", 16000},
        {"96", 96000},
        {"320", 320000},
        {"4.75", 4750},
        {"5.15", 5150},
        {"5.9", 5900},
        {"6.7", 6700},
        {"7.4", 7400},
        {"7.95", 7950},
        {"10.2", 10200},
        {"12.2", 12200},
        {"116", 116000},
        {"5", 5000},
        {"1.2345", 1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapAudioBitrate(c.entry), std::optional<std::int32_t>(c.bitsPerSecond))
            << c.entry;
    }
    // Rejected: empty, letters, a point with no digit on one side, a comma, a sign, and 99999999,
    // whose 99,999,999,000 bits per second cannot fit an int32_t.
    for (const char* bad : {"", "abc", "1.", ".5", "7,95", "-8", "99999999"}) {
        EXPECT_FALSE(MapAudioBitrate(bad).has_value()) << bad;
    }
}

// Only the whole number before "kbps" counts; the note after it is ignored with or without a space
// before the bracket, and "无" gives -1000.
TEST(OptionsDialogMappingTest, VideoBitratesAreTheKbpsFigure) {
    struct Case {
        const char* entry;
        std::int32_t bitsPerSecond;
    };
    const Case cases[] = {
        {"无", -1000},
        {"192 kbps (超低质量)", 192000},
        {"1800 kbps(极高质量)", 1800000},
        {"128 kbps(超低质量)", 128000},
        {"8 kbps", 8000},
        {"9000 kbps(极高质量)", 9000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapVideoBitrate(c.entry), std::optional<std::int32_t>(c.bitsPerSecond))
            << c.entry;
    }
    // A decimal figure or a number without "kbps" is refused.
    for (const char* bad : {"", "kbps", "fast kbps", "1.5 kbps", "300"}) {
        EXPECT_FALSE(MapVideoBitrate(bad).has_value()) << bad;
    }
}

// "无" and the keep-original aspect both give an empty string but still return a value, unlike an
// unknown channel entry such as 5.1.
TEST(OptionsDialogMappingTest, TextEntries) {
    EXPECT_EQ(MapChannels("立体声").value_or("?"), "2");
    EXPECT_EQ(MapChannels("单声道").value_or("?"), "1");
    EXPECT_FALSE(MapChannels("5.1声道").has_value());

    EXPECT_EQ(MapSampleRate("自动音频采样率"), "AUTO");
    EXPECT_EQ(MapSampleRate("44100"), "44100");

    EXPECT_EQ(MapAspect("普通视频4:3模式").value_or("?"), "4:3");
    EXPECT_EQ(MapAspect("宽屏视频16:9模式").value_or("?"), "16:9");
    EXPECT_EQ(MapAspect("无").value_or("?"), "");
    EXPECT_EQ(MapAspect("保持原宽高比").value_or("?"), "");

    // Sizes keep their note: the engine reads the two numbers at the start.
    EXPECT_EQ(MapFrameSize("保持原分辨率"), "");
    EXPECT_EQ(MapFrameSize("无"), "");
    EXPECT_EQ(MapFrameSize("320*240 (PSP所有固件版本适用)"), "320*240 (PSP所有固件版本适用)");
    EXPECT_EQ(MapFrameSize("480*272  (PSP 3.03或更高固件版本适用)"),
              "480*272  (PSP 3.03或更高固件版本适用)");
    EXPECT_EQ(MapFrameSize("1280*720"), "1280*720");

    EXPECT_EQ(MapFrameRate("保持原帧速率"), "");
    EXPECT_EQ(MapFrameRate("无"), "");
    EXPECT_EQ(MapFrameRate("29.97"), "29.97");
}

// Accepts any non-empty mix of digits and points; it does not check that there is only one point.
bool IsDecimal(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Catches a catalogue entry that confirm would silently skip.
TEST(OptionsDialogMappingTest, EveryCatalogueEntryIsUnderstoodByItsListKind) {
    for (const OptionList& list : ProfileCatalogue::OptionLists()) {
        // The kind is the name up to its first digit; a name with no digit, such as "VOL", gives
        // npos and substr keeps the whole name.
        const std::string_view kind = list.name.substr(0, list.name.find_first_of("0123456789"));
        for (const std::string_view entry : list.entries) {
            SCOPED_TRACE(std::string(list.name) + " " + std::string(entry));
            if (kind == "VC") {
                EXPECT_TRUE(FindVideoCodecEntry(entry) != nullptr ||
                            FindDiscEntry(entry) != nullptr);
            } else if (kind == "VB") {
                EXPECT_TRUE(MapVideoBitrate(entry).has_value());
            } else if (kind == "SZ") {
                // A non-empty size must be "width*height…"; stoi reads the height's leading digits
                // and stops at any note, so "480*272  (PSP …)" gives 272.
                const std::string size = MapFrameSize(entry);
                if (!size.empty()) {
                    const auto star = size.find('*');
                    ASSERT_NE(star, std::string::npos);
                    EXPECT_TRUE(IsDecimal(size.substr(0, star)));
                    EXPECT_GT(std::stoi(size.substr(star + 1)), 0);
                }
            } else if (kind == "FR") {
                const std::string rate = MapFrameRate(entry);
                EXPECT_TRUE(rate.empty() || IsDecimal(rate));
            } else if (kind == "AC") {
                EXPECT_TRUE(MapAudioCodec(entry).has_value());
            } else if (kind == "AB") {
                EXPECT_TRUE(MapAudioBitrate(entry).has_value());
            } else if (kind == "SR") {
                const std::string rate = MapSampleRate(entry);
                EXPECT_TRUE(rate == "AUTO" || IsDecimal(rate));
            } else if (kind == "AS") {
                EXPECT_TRUE(MapAspect(entry).has_value());
            } else if (kind == "VOL") {
                EXPECT_TRUE(MapVolume(entry).has_value());
            } else if (kind == "CH") {
                EXPECT_TRUE(MapChannels(entry).has_value());
            } else {
                // A list whose prefix has no branch here fails, so a new kind of list needs its
                // own check.
                ADD_FAILURE() << "unknown list kind";
            }
        }
    }
}

} // namespace
} // namespace talvoro
