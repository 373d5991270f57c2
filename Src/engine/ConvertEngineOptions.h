// The option records a client hands to the conversion engine: one TInputOptions per task input
// (AddTask) and one TOutputOptions per output file (SetOutputFile). Plain data: the engine copies
// them into the task that uses them and turns them into transcoder options in a fixed order, so
// the field order below is the order in which the engine applies them.
//
// File names are UTF-8 paths. Times are microseconds; kNoTime marks a time that is not set.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace talvoro {

// "No time": the smallest 64-bit number, the libraries' no-timestamp value.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// TOutputOptions::Target values.
inline constexpr std::int32_t kTargetNone = 0;
inline constexpr std::int32_t kTargetVcd = 1;
inline constexpr std::int32_t kTargetSvcd = 2;
inline constexpr std::int32_t kTargetDvd = 3;

// TOutputOptions::TargetNorm and FallbackNorm values (FallbackNorm: 1 PAL, anything else NTSC).
inline constexpr std::int32_t kNormAuto = 0;
inline constexpr std::int32_t kNormPal = 1;
inline constexpr std::int32_t kNormNtsc = 2;

struct TInputOptions {
    // Filled by AddTask with its file name argument when empty.
    std::string FileName;
    // Forced input format ("f"); empty: detect.
    std::string FileFormat;
    // Position to seek to ("ss").
    std::int64_t StartTime = kNoTime;
    // Program of a multi-program input; -1 none.
    std::int32_t ProgramID = -1;
    // Options text for the input, codec lines included.
    std::string ExtOptions;
    // Not read by the engine.
    std::int64_t Reserved = 0;

    bool operator==(const TInputOptions&) const = default;
};

// A field at its default (-1, -1.0, kNoTime, empty) is not passed on, except the languages and
// the sync methods and InputSync, which are always assigned. The trailing comments name the
// option each field becomes.
struct TOutputOptions {
    // Filled by SetOutputFile with its file name argument when empty.
    std::string FileName;
    // Not read by the engine.
    std::string ReservedText;
    std::string FileFormat;       // "f"
    std::int32_t PacketSize = -1; // "packetsize" if above 0
    std::int32_t MuxRate = -1;    // "muxrate" if above 0
    float MuxMaxDelay = -1.0F;    // seconds, if above 0
    float MuxPreload = -1.0F;     // seconds, if above 0
    std::string AudioCodec;       // "acodec"
    std::string AudioPreset;      // "apre"
    bool DisableAudio = false;
    std::int32_t AudioVolume = -1;           // "vol" if 0 or above
    std::int32_t AudioChannels = -1;         // "ac" if above 0
    std::int32_t AudioSampleRate = -1;       // "ar" if above 0
    std::int32_t AudioBitrate = -1;          // bit/s, "ab" if above 0
    std::int32_t AudioBitrateTolerance = -1; // "abt" if above 0
    std::string AudioLanguage;
    std::int32_t AudioSyncMethod = 0;
    std::string AudioTag;    // "atag"
    std::string VideoCodec;  // "vcodec"
    std::string VideoPreset; // "vpre"
    bool DisableVideo = false;
    std::string FrameRate;        // "r"
    std::string FrameSize;        // "s"
    std::string FrameAspectRatio; // "aspect"
    // "croptop" ... "cropright"; values not above 0 ignored.
    std::int32_t CropTop = -1;
    std::int32_t CropBottom = -1;
    std::int32_t CropLeft = -1;
    std::int32_t CropRight = -1;
    std::int32_t GOPSize = -1;               // "g" if above 0
    std::int32_t VideoBitrate = -1;          // bit/s, "vb" if above 0
    std::int32_t VideoMaxRate = -1;          // "maxrate" if above 0
    std::int32_t VideoMinRate = -1;          // "minrate" if above 0
    std::int32_t VideoBitrateTolerance = -1; // "bt" if above 0
    std::int32_t VideoBufSize = -1;          // "bufsize" if above 0
    std::int32_t VideoSyncMethod = -1;       // -1 automatic
    std::string VideoTag;                    // "vtag"
    std::string VideoFilters;                // "vfilters"
    std::string VideoLanguage;
    std::string SubtitleCodec;  // "scodec"
    std::string SubtitlePreset; // "spre"
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    bool InputSync = false;
    bool CopyTimestamp = false;
    std::int64_t StartTime = kNoTime;
    // Recording time, and the task's total duration when set.
    std::int64_t RecordingTime = kNoTime;
    // Date-time (days since 1899-12-30, local time): 0 now, above 0 that moment, below 0 none.
    double Timestamp = -1.0;
    std::int32_t Year = -1;  // metadata "year" if above 0
    std::int32_t Track = -1; // metadata "track" if above 0
    std::string Title;
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
    std::int32_t Target = kTargetNone;
    std::int32_t TargetNorm = kNormAuto;
    std::int32_t FallbackNorm = kNormPal;
    // Call the engine's custom hook for this output's video.
    bool CustomHook = false;
    // Passed to output creation; changes nothing for one-input tasks.
    bool Join = false;
    // Options text for the output, including new-stream lines.
    std::string ExtOptions;
    // Not read by the engine.
    std::int32_t Reserved1 = 0;
    std::int32_t Reserved2 = 0;

    bool operator==(const TOutputOptions&) const = default;
};

// Set a record to its defaults, texts emptied.
void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);

} // namespace talvoro
