/*
 * Restores the values an add starts from, one field at a time.
 */
#include "ConversionSettings.h"

namespace talvoro {

void ConversionSettings::Reset() {
    outputPath.clear();
    outputExtension.clear();
    audioChannels.clear();
    audioSampleRate.clear();
    frameSize.clear();
    frameRate.clear();
    tvNorm.clear();
    videoFilters.clear();
    aspectRatio.clear();
    videoCodec.clear();
    audioCodec.clear();
    formatName.clear();
    target.clear();
    videoTag.clear();
    // The volume returns to its own sentinel rather than to empty, and both bit rates and both
    // clip times return to -1, the same as the member defaults.
    audioVolume = kVolumeUnchanged;
    videoBitrate = kBitrateReset;
    audioBitrate = kBitrateReset;
    clipStart = kClipTimeReset;
    clipDuration = kClipTimeReset;
    audioOnly = false;
}

} // namespace talvoro
