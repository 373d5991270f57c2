// What each entry of the options dialog's lists means for ConversionSettings: the tables its
// confirm step reads, and the small functions that read them. Entry texts are matched exactly
// (spaces and full-width characters included); a text no table knows is reported as such, so the
// caller decides whether to leave its field alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoro {

// A list entry that stands for a fixed text value.
struct TextEntry {
    std::string_view entry;
    std::string_view value;
};

// A list entry that stands for a fixed bit rate (bit/s).
struct BitrateEntry {
    std::string_view entry;
    std::int32_t bitsPerSecond;
};

// A video codec entry of an ordinary profile.
struct VideoCodecEntry {
    std::string_view entry;
    // Encoder name; empty: the container's default.
    std::string_view codec;
    // "DX50", "XVID" or empty.
    std::string_view videoTag;
    // Forced container ("asf"); empty leaves formatName as the fill set it.
    std::string_view formatName;
};

// A video codec entry of a disc profile: it replaces most settings with the disc's own.
struct DiscEntry {
    std::string_view entry;
    std::string_view target;
    std::string_view tvNorm;
    // Replaces the input file's extension in outputPath.
    std::string_view outputSuffix;
};

// The entry tables, for callers that list them (tests, help texts).
std::span<const TextEntry> ChannelEntries();
std::span<const TextEntry> SampleRateEntries();
std::span<const BitrateEntry> AudioBitrateEntries();
// Entries that keep the source's size or rate: frameSize / frameRate become empty.
std::span<const std::string_view> KeepFrameSizeEntries();
std::span<const std::string_view> KeepFrameRateEntries();
std::span<const TextEntry> AspectEntries();
std::span<const BitrateEntry> VideoBitrateEntries();
std::span<const VideoCodecEntry> VideoCodecEntries();
std::span<const DiscEntry> DiscEntries();
std::span<const TextEntry> AudioCodecEntries();
std::span<const TextEntry> VolumeEntries();

// audioChannels for a channel entry; nullopt for an entry that leaves the field alone.
std::optional<std::string_view> MapChannels(std::string_view entry);
// audioSampleRate: "AUTO" for the automatic entry, otherwise the entry itself.
std::string MapSampleRate(std::string_view entry);
// audioBitrate: the automatic entry gives -1000; "96" gives 96000; "7.95" gives 7950 (computed
// in decimal, so no binary rounding loses a unit). nullopt for a text that is no number.
std::optional<std::int32_t> MapAudioBitrate(std::string_view entry);
// frameSize: empty for the keep entries, otherwise the entry with its note.
std::string MapFrameSize(std::string_view entry);
// frameRate: empty for the keep entries, otherwise the entry.
std::string MapFrameRate(std::string_view entry);
// aspectRatio; nullopt for an unknown entry.
std::optional<std::string_view> MapAspect(std::string_view entry);
// videoBitrate: "无" gives -1000; otherwise the number before "kbps" × 1000. nullopt for a text
// without such a number.
std::optional<std::int32_t> MapVideoBitrate(std::string_view entry);
const VideoCodecEntry* FindVideoCodecEntry(std::string_view entry);
const DiscEntry* FindDiscEntry(std::string_view entry);
// audioCodec; nullopt for an unknown entry.
std::optional<std::string_view> MapAudioCodec(std::string_view entry);
// audioVolume; nullopt for an unknown entry.
std::optional<std::string_view> MapVolume(std::string_view entry);

} // namespace talvoro
