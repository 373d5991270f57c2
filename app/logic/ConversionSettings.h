// The one record of current output settings, filled by the format chooser and the options dialog
// and read by the add operation that turns it into engine tasks. Texts hold the exact list values;
// several fields use their own sentinel instead of an empty value (see the constants below).
// Touched on the user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvoro {

// "AUTO" in audioSampleRate or audioCodec: keep the source's rate, use the container's encoder.
inline constexpr std::string_view kSettingAuto = "AUTO";
// audioVolume that leaves the volume alone and is not passed on.
inline constexpr std::string_view kVolumeUnchanged = "256";
// What a reset stores in both bit rates and both clip times.
inline constexpr std::int32_t kBitrateReset = -1;
inline constexpr std::int64_t kClipTimeReset = -1;
// A bit rate the user left to the encoder.
inline constexpr std::int32_t kBitrateAutomatic = -1000;
// A further audio bit rate the add operation leaves out, like kBitrateAutomatic.
inline constexpr std::int32_t kAudioBitrateSkipped = -2000;
// clipMode values.
inline constexpr std::string_view kClipSelected = "Select";
inline constexpr std::string_view kClipNotSelected = "NoSelect";

struct ConversionSettings {
    // Catalogue index of the chosen profile; written only by the format chooser. A list without
    // a selection leaves its page's base minus one, which names no profile.
    std::int32_t profileIndex = 0;
    std::string inputPath;
    // Output folder, "/", input file name with the profile's extension.
    std::string outputPath;
    // The profile's extension tag (".psp.mp4", ".ipod.mp4" or the file extension).
    std::string outputExtension;
    // "2", "1" or empty (keep the source's channels).
    std::string audioChannels;
    // Hz as decimal text, kSettingAuto or empty (both: keep the source's rate).
    std::string audioSampleRate;
    // The list entry as shown ("320*240", "320*240 (PSP所有固件版本适用)"): the size is the two
    // numbers at the start. Empty: keep the source's size.
    std::string frameSize;
    std::string frameRate;
    // "PAL" or "NTSC", only together with a disc target.
    std::string tvNorm;
    // Names out of "hflip", "vflip", "negate", joined by "," in that order.
    std::string videoFilters;
    // "0" to "2048"; kVolumeUnchanged leaves the volume alone.
    std::string audioVolume{kVolumeUnchanged};
    // "4:3", "16:9" or empty.
    std::string aspectRatio;
    // Encoder name, or empty for the container's default.
    std::string videoCodec;
    // Encoder name, kSettingAuto or empty (both: the container's default).
    std::string audioCodec;
    // Forced container: "mov", "asf" or empty (follow the extension).
    std::string formatName;
    // "vcd", "svcd", "dvd" or empty.
    std::string target;
    // "DX50", "XVID" or empty.
    std::string videoTag;
    // Bits per second; kBitrateAutomatic leaves the rate to the encoder.
    std::int32_t videoBitrate = kBitrateReset;
    std::int32_t audioBitrate = kBitrateReset;
    bool audioOnly = false;
    // Milliseconds from the start of the input; 0 when no clip is set.
    std::int64_t clipStart = kClipTimeReset;
    // Milliseconds; written only when a clip is set.
    std::int64_t clipDuration = kClipTimeReset;
    // kClipSelected or kClipNotSelected.
    std::string clipMode{kClipNotSelected};

    // Back to the values an add starts from. The profile choice, the input path and the clip mode
    // survive, so that the next add opens on the profile chosen last.
    void Reset();

    bool operator==(const ConversionSettings&) const = default;
};

} // namespace talvoro
