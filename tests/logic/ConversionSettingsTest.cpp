/*
 * Checks that Reset clears the per-conversion fields of a ConversionSettings record back to their
 * defaults. It also checks that Reset leaves the chosen profile, the input path and the clip mode
 * untouched. A default-constructed record must already hold those same reset values. Each test
 * starts from FilledSettings, so a field that Reset forgot would still show its filled value and
 * fail.
 */
#include "ConversionSettings.h"

#include <gtest/gtest.h>

namespace talvoro {
namespace {

// Every field away from its reset value, as after a confirmed options dialog and an add.
ConversionSettings FilledSettings() {
    // Each value differs from its reset value, so any field that Reset skips keeps a value that
    // breaks the matching expectation below.
    ConversionSettings settings;
    settings.profileIndex = 302;
    settings.inputPath = "/home/user/clip.rmvb";
    settings.outputPath = "/home/user/Videos/Talvoro/clip.mp4";
    settings.outputExtension = ".mp4";
    settings.audioChannels = "1";
    settings.audioSampleRate = "44100";
    settings.frameSize = "320*240 (PSP所有固件版本适用)";
    settings.frameRate = "29.97";
    settings.tvNorm = "PAL";
    settings.videoFilters = "hflip,vflip,negate";
    settings.audioVolume = "512";
    settings.aspectRatio = "16:9";
    settings.videoCodec = "mpeg4";
    settings.audioCodec = "libmp3lame";
    settings.formatName = "mov";
    settings.target = "dvd";
    settings.videoTag = "XVID";
    settings.videoBitrate = 768000;
    settings.audioBitrate = 128000;
    settings.audioOnly = true;
    settings.clipStart = 5000;
    settings.clipDuration = 20000;
    settings.clipMode = "Select";
    return settings;
}

TEST(ConversionSettingsTest, ResetRestoresEveryResetFieldAndItsSentinel) {
    ConversionSettings settings = FilledSettings();
    settings.Reset();

    EXPECT_EQ(settings.outputPath, "");
    EXPECT_EQ(settings.outputExtension, "");
    EXPECT_EQ(settings.audioChannels, "");
    EXPECT_EQ(settings.audioSampleRate, "");
    EXPECT_EQ(settings.frameSize, "");
    EXPECT_EQ(settings.frameRate, "");
    EXPECT_EQ(settings.tvNorm, "");
    EXPECT_EQ(settings.videoFilters, "");
    EXPECT_EQ(settings.aspectRatio, "");
    EXPECT_EQ(settings.videoCodec, "");
    EXPECT_EQ(settings.audioCodec, "");
    EXPECT_EQ(settings.formatName, "");
    EXPECT_EQ(settings.target, "");
    EXPECT_EQ(settings.videoTag, "");
    // The volume is the one text field whose reset value is not empty: it goes back to "256",
    // while the numeric fields use -1 for "nothing chosen".
    EXPECT_EQ(settings.audioVolume, "256");
    EXPECT_EQ(settings.videoBitrate, -1);
    EXPECT_EQ(settings.audioBitrate, -1);
    EXPECT_EQ(settings.clipStart, -1);
    EXPECT_EQ(settings.clipDuration, -1);
    EXPECT_FALSE(settings.audioOnly);
}

TEST(ConversionSettingsTest, ResetKeepsProfileInputAndClipMode) {
    ConversionSettings settings = FilledSettings();
    settings.Reset();
    // Reset must leave these three as FilledSettings set them: index 302, the input path and
    // "Select".
    EXPECT_EQ(settings.profileIndex, 302);
    EXPECT_EQ(settings.inputPath, "/home/user/clip.rmvb");
    EXPECT_EQ(settings.clipMode, "Select");
}

TEST(ConversionSettingsTest, ANewRecordHoldsTheResetValues) {
    const ConversionSettings fresh;
    ConversionSettings reset = FilledSettings();
    reset.Reset();
    EXPECT_EQ(fresh.audioVolume, reset.audioVolume);
    EXPECT_EQ(fresh.videoBitrate, reset.videoBitrate);
    EXPECT_EQ(fresh.audioBitrate, reset.audioBitrate);
    EXPECT_EQ(fresh.clipStart, reset.clipStart);
    EXPECT_EQ(fresh.clipDuration, reset.clipDuration);
    EXPECT_EQ(fresh.audioOnly, reset.audioOnly);
    EXPECT_EQ(fresh.outputPath, reset.outputPath);
    // clipMode is compared with its literal default, "NoSelect", because a reset record keeps
    // "Select" and so cannot serve as the reference here.
    EXPECT_EQ(fresh.clipMode, "NoSelect");
}

} // namespace
} // namespace talvoro
