/*
 * Turns the options dialog's entry texts into ConversionSettings values by looking them up in
 * constant tables. The span getters expose the tables as they are, and every Map or Find function
 * does an exact, first-match linear search through FindRow. Text maps return nullopt for an
 * unknown entry, while MapSampleRate, MapFrameSize and MapFrameRate pass an unknown text through
 * unchanged. Bit rates with no table row are parsed as decimal kbit/s by KilobitsToBits, which
 * refuses any value beyond the 32-bit range.
 */
#include "OptionsDialogMapping.h"

#include "ConversionSettings.h"

#include <algorithm>
#include <limits>

namespace talvoro {
namespace {

constexpr TextEntry kChannelEntries[] = {
    {"立体声", "2"},
    {"单声道", "1"},
};

constexpr TextEntry kSampleRateEntries[] = {
    {"自动音频采样率", kSettingAuto},
};

constexpr BitrateEntry kAudioBitrateEntries[] = {
    {"自动音频比特率", kBitrateAutomatic},
};

constexpr std::string_view kKeepFrameSizeEntries[] = {"保持原分辨率", "无"};
constexpr std::string_view kKeepFrameRateEntries[] = {"保持原帧速率", "无"};

// "无" and the keep entry both map to an empty value. MapAspect therefore returns an empty text for
// them, and nullopt only for a text missing from the table.
constexpr TextEntry kAspectEntries[] = {
    {"普通视频4:3模式", "4:3"},
    {"宽屏视频16:9模式", "16:9"},
    {"无", ""},
    {"保持原宽高比", ""},
};

constexpr BitrateEntry kVideoBitrateEntries[] = {
    {"无", kBitrateAutomatic},
};

// "MPEG4 视频压缩器" and "MPEG4视频压缩器" are two entries of different lists; both mean mpeg4.
constexpr VideoCodecEntry kVideoCodecEntries[] = {
    {"Divx 5 视频压缩器", "mpeg4", "DX50", ""},
    {"XviD 视频压缩器1", "mpeg4", "XVID", ""},
    {"XviD 视频压缩器2", "libxvid", "", ""},
    {"MPEG4 视频压缩器", "mpeg4", "", ""},
    {"MPEG4视频压缩器", "mpeg4", "", ""},
    {"Divx 视频压缩器", "msmpeg4", "", ""},
    {"H264/AVC高清视频压缩器", "libx264", "", ""},
    {"H263高清视频压缩器", "h263", "", ""},
    {"Mjpeg 视频压缩器", "mjpeg", "", ""},
    {"H.265/HEVC高效视频压缩器", "libx265", "", ""},
    {"AV1高效视频压缩器", "libsvtav1", "", ""},
    {"VP9网页视频压缩器", "libvpx-vp9", "", ""},
    {"RM视频压缩器1", "rv10", "", ""},
    {"RM视频压缩器2", "rv20", "", ""},
    {"WMV视频压缩器", "wmv2", "", ""},
    {"MPEG视频压缩器", "mpeg1video", "", ""},
    {"ASF视频压缩器", "msmpeg4", "", "asf"},
    {"FLASH格式视频压缩器", "", "", ""},
    {"FLV格式视频压缩器", "", "", ""},
    {"QuickTime视频压缩器", "", "", ""},
    {"该格式无视频", "", "", ""},
};

// Each disc target appears twice, once per TV norm, and the output suffix names that norm.
// FindDiscEntry searches this table on its own, apart from the ordinary codec table.
constexpr DiscEntry kDiscEntries[] = {
    {"PAL_DVD视频压缩器", "dvd", "PAL", "_PAL.mpg"},
    {"NTSC_DVD视频压缩器", "dvd", "NTSC", "_NTSC.mpg"},
    {"PAL_SVCD视频压缩器", "svcd", "PAL", "_PAL.mpg"},
    {"NTSC_SVCD视频压缩器", "svcd", "NTSC", "_NTSC.mpg"},
    {"PAL_VCD视频压缩器", "vcd", "PAL", "_PAL.mpg"},
    {"NTSC_VCD视频压缩器", "vcd", "NTSC", "_NTSC.mpg"},
};

// "libfaac" is resolved to the built-in AAC encoder by the engine; the setting keeps its name.
constexpr TextEntry kAudioCodecEntries[] = {
    {"MP3音频编码器", "libmp3lame"},
    {"Flac音频编码器", "flac"},
    {"AAC音频编码器", "libfaac"},
    {"AC3音频编码器", "ac3"},
    {"自动音频编码器", kSettingAuto},
    {"WMV音频编码器", "wmav2"},
    {"WMA音频编码器", "wmav2"},
    {"ASF音频编码器1", "wmav2"},
    {"ASF音频编码器2", "wmav1"},
    {"OGG音频编码器", "libvorbis"},
    {"Opus音频编码器", "libopus"},
    {"AMR音频编码器", "libopencore_amrnb"},
    {"WAVE音频编码器", ""},
    {"RM音频编码器", ""},
    {"MP2音频编码器", ""},
};

// 256 × the entry's factor, rounded: 1 − X/100 for a decrease, 1 + X/100 or 1 + N for an increase.
constexpr TextEntry kVolumeEntries[] = {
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

// Works for any row type with an `entry` member. Callers that pass a raw array name the type
// explicitly (FindRow<BitrateEntry>), because template deduction does not turn an array into a
// span. With duplicate entries, the first row wins.
template <typename Row> const Row* FindRow(std::span<const Row> rows, std::string_view entry) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.entry == entry; });
    return found == rows.end() ? nullptr : &*found;
}

// nullopt is kept separate from a found row whose value is empty ("WAVE音频编码器" gives an empty view,
// not nullopt), so callers can tell an unknown text from an empty setting.
std::optional<std::string_view> MapText(std::span<const TextEntry> rows, std::string_view entry) {
    const TextEntry* row = FindRow(rows, entry);
    if (row == nullptr) {
        return std::nullopt;
    }
    return row->value;
}

bool IsOneOf(std::span<const std::string_view> texts, std::string_view entry) {
    return std::find(texts.begin(), texts.end(), entry) != texts.end();
}

// Trims only ASCII spaces, not tabs or full-width spaces. A text made only of spaces gives an
// empty view.
std::string_view TrimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of kbit/s ("96", "7.95") in bit/s, computed digit by digit; digits beyond
// the third decimal are dropped. nullopt for anything else or a value beyond 32 bits.
std::optional<std::int32_t> KilobitsToBits(std::string_view text) {
    // With no point, substr(0, npos) keeps the whole text and the fraction stays empty.
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // Refuses an empty whole part (".5"), any non-digit, and a point with no digits after it
    // ("96.").
    if (whole.empty() || !std::all_of(whole.begin(), whole.end(), IsDigit) ||
        !std::all_of(fraction.begin(), fraction.end(), IsDigit) ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    std::int64_t bits = 0;
    for (const char digit : whole) {
        bits = bits * 10 + (digit - '0');
        // Checked after every digit, so a long run of digits fails before the int64 could
        // overflow.
        if (bits * 1000 > kLimit) {
            return std::nullopt;
        }
    }
    bits *= 1000;
    // The first fraction digit is worth 100 bit/s, the second 10, the third 1. Once scale reaches
    // 0 the loop stops, so "7.9512" gives 7000 + 900 + 50 + 1 = 7951.
    std::int64_t scale = 100;
    for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
        bits += (fraction[i] - '0') * scale;
    }
    // The fraction can still push past the limit: "2147483" passes the whole-part check as
    // 2147483000, but ".648" makes 2147483648, so the result is nullopt.
    if (bits > kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(bits);
}

} // namespace

std::span<const TextEntry> ChannelEntries() {
    return kChannelEntries;
}
std::span<const TextEntry> SampleRateEntries() {
    return kSampleRateEntries;
}
std::span<const BitrateEntry> AudioBitrateEntries() {
    return kAudioBitrateEntries;
}
std::span<const std::string_view> KeepFrameSizeEntries() {
    return kKeepFrameSizeEntries;
}
std::span<const std::string_view> KeepFrameRateEntries() {
    return kKeepFrameRateEntries;
}
std::span<const TextEntry> AspectEntries() {
    return kAspectEntries;
}
std::span<const BitrateEntry> VideoBitrateEntries() {
    return kVideoBitrateEntries;
}
std::span<const VideoCodecEntry> VideoCodecEntries() {
    return kVideoCodecEntries;
}
std::span<const DiscEntry> DiscEntries() {
    return kDiscEntries;
}
std::span<const TextEntry> AudioCodecEntries() {
    return kAudioCodecEntries;
}
std::span<const TextEntry> VolumeEntries() {
    return kVolumeEntries;
}

std::optional<std::string_view> MapChannels(std::string_view entry) {
    return MapText(kChannelEntries, entry);
}

std::string MapSampleRate(std::string_view entry) {
    // Only the automatic entry becomes kSettingAuto. Any other text, such as a rate like "44100",
    // is returned as written.
    return std::string(MapText(kSampleRateEntries, entry).value_or(entry));
}

std::optional<std::int32_t> MapAudioBitrate(std::string_view entry) {
    // The table is checked first so the automatic entry gives kBitrateAutomatic. Every other text
    // must parse as kbit/s.
    if (const BitrateEntry* row = FindRow<BitrateEntry>(kAudioBitrateEntries, entry)) {
        return row->bitsPerSecond;
    }
    return KilobitsToBits(entry);
}

std::string MapFrameSize(std::string_view entry) {
    // Both keep entries give an empty frameSize. Every other text is copied whole, including any
    // note it carries.
    return IsOneOf(kKeepFrameSizeEntries, entry) ? std::string() : std::string(entry);
}

std::string MapFrameRate(std::string_view entry) {
    return IsOneOf(kKeepFrameRateEntries, entry) ? std::string() : std::string(entry);
}

std::optional<std::string_view> MapAspect(std::string_view entry) {
    return MapText(kAspectEntries, entry);
}

std::optional<std::int32_t> MapVideoBitrate(std::string_view entry) {
    if (const BitrateEntry* row = FindRow<BitrateEntry>(kVideoBitrateEntries, entry)) {
        return row->bitsPerSecond;
    }
    // Only the text before the first "kbps" counts, and anything after it is ignored. "1500 kbps"
    // trims to "1500", which gives 1500000. A bare "kbps" trims to empty, and KilobitsToBits
    // refuses that.
    const auto unit = entry.find("kbps");
    if (unit == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view number = TrimSpaces(entry.substr(0, unit));
    // A whole number of kbit/s: a decimal point is not part of this list's format.
    if (number.find('.') != std::string_view::npos) {
        return std::nullopt;
    }
    return KilobitsToBits(number);
}

const VideoCodecEntry* FindVideoCodecEntry(std::string_view entry) {
    return FindRow<VideoCodecEntry>(kVideoCodecEntries, entry);
}

const DiscEntry* FindDiscEntry(std::string_view entry) {
    return FindRow<DiscEntry>(kDiscEntries, entry);
}

std::optional<std::string_view> MapAudioCodec(std::string_view entry) {
    return MapText(kAudioCodecEntries, entry);
}

std::optional<std::string_view> MapVolume(std::string_view entry) {
    return MapText(kVolumeEntries, entry);
}

} // namespace talvoro
