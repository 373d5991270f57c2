/*
 * Drives OptionsDialogLogic through a conversion options window's steps. Open fills the dialog
 * state and the shared ConversionSettings from the chosen profile and a duration read. SetByLabel
 * and SelectEntry change lists and fields by their visible text or position. Confirm checks the
 * clip times and writes the shown entries into the settings. The fixture's Open resets the
 * settings before each showing, so state carries over only where a test opens twice on purpose to
 * check what a reopen keeps.
 */
#include "OptionsDialogLogic.h"

#include "FormatChooser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvoro {
namespace {

// Durations given to the dialog are in microseconds, while the clip start and duration come out of
// Confirm in milliseconds.
constexpr std::int64_t kSecondUs = 1'000'000;
const std::string kOutputFolder = "/out";

// The settings fields a confirm writes, as text, so that cases can name them.
std::string FieldText(const ConversionSettings& s, const std::string& field) {
    const std::map<std::string, std::function<std::string()>> fields = {
        {"outputPath", [&] { return s.outputPath; }},
        {"outputExtension", [&] { return s.outputExtension; }},
        {"audioChannels", [&] { return s.audioChannels; }},
        {"audioSampleRate", [&] { return s.audioSampleRate; }},
        {"frameSize", [&] { return s.frameSize; }},
        {"frameRate", [&] { return s.frameRate; }},
        {"tvNorm", [&] { return s.tvNorm; }},
        {"videoFilters", [&] { return s.videoFilters; }},
        {"audioVolume", [&] { return s.audioVolume; }},
        {"aspectRatio", [&] { return s.aspectRatio; }},
        {"videoCodec", [&] { return s.videoCodec; }},
        {"audioCodec", [&] { return s.audioCodec; }},
        {"formatName", [&] { return s.formatName; }},
        {"target", [&] { return s.target; }},
        {"videoTag", [&] { return s.videoTag; }},
        {"videoBitrate", [&] { return std::to_string(s.videoBitrate); }},
        {"audioBitrate", [&] { return std::to_string(s.audioBitrate); }},
        {"audioOnly", [&] { return std::string(s.audioOnly ? "true" : "false"); }},
        {"clipStart", [&] { return std::to_string(s.clipStart); }},
        {"clipDuration", [&] { return std::to_string(s.clipDuration); }},
        {"clipMode", [&] { return s.clipMode; }},
    };
    const auto found = fields.find(field);
    if (found == fields.end()) {
        ADD_FAILURE() << "no field " << field;
        return {};
    }
    return found->second();
}

// Fixture holding one settings object and the dialog built on it, plus every option set the
// duration read was called with.
class OptionsDialogTest : public ::testing::Test {
protected:
    // A showing for `profileIndex` and `input` whose duration read gives `durationUs`.
    void Open(std::int32_t profileIndex, const std::string& input,
              std::optional<std::int64_t> durationUs = 95 * kSecondUs) {
        // Each showing starts from default settings; the profile index and input path go into the
        // settings before dialog.Open, which takes the profile from there.
        settings.Reset();
        settings.profileIndex = profileIndex;
        settings.inputPath = input;
        // The reader records the options it was handed, so tests can check how the input would be
        // opened, and returns this showing's duration.
        dialog.Open(kOutputFolder, input, [&](const TInputOptions& options) {
            readOptions.push_back(options);
            return durationUs;
        });
    }

    void Set(std::string_view label, std::string_view value) {
        // Fails the test at once, with the dialog's own message, when a label or value is refused.
        const DialogInputResult result = dialog.SetByLabel(label, value);
        ASSERT_TRUE(result.ok()) << result.message;
    }

    const DialogList& List(OptionSlot slot) const { return dialog.State().List(slot); }

    // Declared before dialog because members are initialised in declaration order and the dialog
    // is built from these settings.
    ConversionSettings settings;
    OptionsDialogLogic dialog{settings};
    // Grows by one entry per duration read, across every Open in a test.
    std::vector<TInputOptions> readOptions;
};

TEST_F(OptionsDialogTest, FillShowsEveryProfilesListsDefaultsAndOutputPath) {
    // For every profile, the output path is the output folder plus the input's stem plus the
    // profile's file extension. Audio-only profiles show mode "Music" and others "Vedio", and
    // audio-only ones also disable filters, the video codec list and the aspect list. The three
    // audio lists stay enabled for every profile, and each slot shows its profile list with that
    // choice's default selected.
    for (const OutputProfile& profile : ProfileCatalogue::Profiles()) {
        SCOPED_TRACE(profile.index);
        Open(profile.index, "/videos/clip.rmvb");
        EXPECT_EQ(dialog.State().sourcePath, "/videos/clip.rmvb");
        EXPECT_EQ(settings.outputPath, "/out/clip" + std::string(profile.fileExtension));
        EXPECT_EQ(settings.outputExtension, profile.outputExtension);
        EXPECT_EQ(settings.formatName, profile.formatName);
        EXPECT_EQ(dialog.State().discTarget, profile.discTarget);
        EXPECT_EQ(dialog.State().mediaMode, profile.isAudioOnly ? "Music" : "Vedio");
        EXPECT_EQ(dialog.State().filtersEnabled, !profile.isAudioOnly);
        for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
            const DialogList& list = dialog.State().lists[slot];
            EXPECT_EQ(list.listName, profile.choices[slot].list->name);
            EXPECT_EQ(list.SelectedText(), profile.choices[slot].DefaultText());
        }
        const bool audioListsEnabled = List(OptionSlot::AudioCodec).enabled &&
                                       List(OptionSlot::Volume).enabled &&
                                       List(OptionSlot::Channels).enabled;
        EXPECT_TRUE(audioListsEnabled);
        EXPECT_EQ(List(OptionSlot::VideoCodec).enabled, !profile.isAudioOnly);
        EXPECT_EQ(List(OptionSlot::Aspect).enabled, !profile.isAudioOnly);
    }
}

TEST_F(OptionsDialogTest, OutputPathReplacesOnlyTheFileNamesExtension) {
    struct Case {
        const char* input;
        const char* outputPath;
    };
    // Only the file name's last dot counts: a dot in a folder name is ignored, and "a.b.c.mkv"
    // keeps "a.b.c". Profile 1's extension is ".avi".
    const Case cases[] = {
        {"/videos/clip.rmvb", "/out/clip.avi"},
        {"/videos/noextension", "/out/noextension.avi"},
        {"/videos.v2/clip", "/out/clip.avi"},
        {"/videos/a.b.c.mkv", "/out/a.b.c.avi"},
    };
    for (const Case& c : cases) {
        Open(1, c.input);
        EXPECT_EQ(settings.outputPath, c.outputPath) << c.input;
    }
}

TEST_F(OptionsDialogTest, ProfileIndexNamingNoProfileLeavesListsEmptyAndRefusesConfirm) {
    // Indices that name no profile. dialog.Open is called directly, so the settings are not reset
    // and no duration reader is passed. Lists stay empty with no selection and the output path and
    // extension are left as they were. Confirm then refuses with kChooseTypeMessage and writes
    // nothing.
    for (const std::int32_t index : {0, 99, 199, 299}) {
        settings.outputPath = "/kept/path.avi";
        settings.outputExtension = ".avi";
        settings.profileIndex = index;
        settings.inputPath = "/videos/clip.avi";
        dialog.Open(kOutputFolder, "/videos/clip.avi", {});
        for (const DialogList& list : dialog.State().lists) {
            EXPECT_TRUE(list.entries.empty());
            EXPECT_EQ(list.selected, DialogList::kNoSelection);
        }
        EXPECT_EQ(settings.outputPath, "/kept/path.avi");
        EXPECT_EQ(settings.outputExtension, ".avi");
        const ConversionSettings before = settings;
        const ConfirmResult result = dialog.Confirm();
        EXPECT_FALSE(result.accepted);
        EXPECT_EQ(result.message, kChooseTypeMessage);
        EXPECT_EQ(settings.audioVolume, before.audioVolume);
        EXPECT_EQ(settings.clipMode, before.clipMode);
        EXPECT_EQ(settings.videoBitrate, before.videoBitrate);
    }
}

TEST_F(OptionsDialogTest, OpeningClearsFiltersAndTagButKeepsTheClipBox) {
    Open(1, "/videos/clip.avi");
    dialog.SetFilter(ImageFilter::Negative, true);
    dialog.SetClipTicked(true);
    settings.videoTag = "XVID";
    settings.videoFilters = "negate";
    // Reopening clears the ticked filters and the tag and filter settings, but keeps the clip box
    // ticked with its time fields enabled.
    Open(1, "/videos/clip.avi");
    EXPECT_EQ(dialog.State().filterTicked, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(settings.videoTag, "");
    EXPECT_EQ(settings.videoFilters, "");
    EXPECT_TRUE(dialog.State().clipTicked);
    EXPECT_TRUE(dialog.State().TimeFieldsEnabled());

    // ResetClipBox(false) both unticks and disables the clip box, which also disables the time
    // fields.
    dialog.ResetClipBox(false);
    EXPECT_FALSE(dialog.State().clipTicked);
    EXPECT_FALSE(dialog.State().clipBoxEnabled);
    EXPECT_FALSE(dialog.State().TimeFieldsEnabled());
}

TEST_F(OptionsDialogTest, DurationFillsTheStopFields) {
    struct Case {
        std::int64_t durationUs;
        const char* seconds;
        std::array<const char*, 3> stop;
    };
    // The duration is cut to whole seconds, so 95.999999 s shows 95. The stop fields split it into
    // hours, minutes and seconds, two digits each, with hours growing past two digits: 10805 s
    // reads 03:00:05 and 360000 s reads 100:00:00. The start fields always read 00.
    const Case cases[] = {
        {95 * kSecondUs, "95", {"00", "01", "35"}},
        {(3 * 3600 + 5) * kSecondUs, "10805", {"03", "00", "05"}},
        {100 * 3600 * kSecondUs, "360000", {"100", "00", "00"}},
        {95 * kSecondUs + 999'999, "95", {"00", "01", "35"}},
        {0, "0", {"00", "00", "00"}},
    };
    for (const Case& c : cases) {
        Open(1, "/videos/clip.avi", c.durationUs);
        const auto& fields = dialog.State().timeFields;
        EXPECT_EQ(dialog.State().sourceSeconds, c.seconds);
        EXPECT_EQ(fields[0], "00");
        EXPECT_EQ(fields[1], "00");
        EXPECT_EQ(fields[2], "00");
        EXPECT_EQ(fields[3], c.stop[0]);
        EXPECT_EQ(fields[4], c.stop[1]);
        EXPECT_EQ(fields[5], c.stop[2]);
    }
}

TEST_F(OptionsDialogTest, UnreadableDurationEmptiesStopFieldsAndKeepsSourceSeconds) {
    // A readable 95 s first, then an unreadable read, either absent or kNoTime, which empties the
    // stop fields but leaves the earlier source seconds in place.
    Open(1, "/videos/clip.avi", 95 * kSecondUs);
    for (const std::optional<std::int64_t> unreadable :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{kNoTime}}) {
        Open(1, "/videos/other.avi", unreadable);
        EXPECT_EQ(dialog.State().sourceSeconds, "95");
        EXPECT_EQ(dialog.State().timeFields[3], "");
        EXPECT_EQ(dialog.State().timeFields[4], "");
        EXPECT_EQ(dialog.State().timeFields[5], "");
    }
}

TEST_F(OptionsDialogTest, DurationReadOpensDatFilesAsMpeg) {
    // Opened in this order so readOptions[0] belongs to the DAT input. That input, here in upper
    // case, is read with format "mpeg" and no start time, while the other input leaves the format
    // empty.
    Open(1, "/videos/CLIP.DAT");
    Open(1, "/videos/clip.avi");
    ASSERT_EQ(readOptions.size(), 2U);
    EXPECT_EQ(readOptions[0].FileName, "/videos/CLIP.DAT");
    EXPECT_EQ(readOptions[0].FileFormat, "mpeg");
    EXPECT_EQ(readOptions[0].StartTime, kNoTime);
    EXPECT_EQ(readOptions[1].FileFormat, "");
}

TEST_F(OptionsDialogTest, DependentListsFollowTheCodecPicked) {
    struct Replaced {
        OptionSlot slot;
        const char* listName;
        const char* selected;
    };
    struct Case {
        std::int32_t profile;
        OptionSlot changed;
        const char* picked;
        std::vector<Replaced> replaced;
    };
    // Each case picks one codec on one profile and names every list the pick must swap in, with
    // the entry that list shows afterwards. The same codec swaps different lists on different
    // profiles: AAC brings AB5, AB6, AB7 or AB8 with matching sample rates and channels.
    const Case cases[] = {
        {1,
         OptionSlot::VideoCodec,
         "Mjpeg 视频压缩器",
         {{OptionSlot::VideoBitrate, "VB6", "3000 kbps(高质量)"}}},
        {3,
         OptionSlot::VideoCodec,
         "H264/AVC高清视频压缩器",
         {{OptionSlot::VideoBitrate, "VB1", "528 kbps(中等质量)"}}},
        {100,
         OptionSlot::VideoCodec,
         "H263高清视频压缩器",
         {{OptionSlot::FrameSize, "SZ5", "176*144"}}},
        {101,
         OptionSlot::VideoCodec,
         "MPEG4视频压缩器",
         {{OptionSlot::FrameSize, "SZ5", "176*144"}}},
        {100,
         OptionSlot::VideoCodec,
         "Divx 5 视频压缩器",
         {{OptionSlot::FrameSize, "SZ6", "176*144"}}},
        {100,
         OptionSlot::AudioCodec,
         "AMR音频编码器",
         {{OptionSlot::AudioBitrate, "AB9", "7.4"},
          {OptionSlot::SampleRate, "SR9", "8000"},
          {OptionSlot::Channels, "CH2", "单声道"}}},
        {103,
         OptionSlot::AudioCodec,
         "AMR音频编码器",
         {{OptionSlot::AudioBitrate, "AB9", "7.4"},
          {OptionSlot::SampleRate, "SR9", "8000"},
          {OptionSlot::Channels, "CH2", "单声道"}}},
        {101,
         OptionSlot::AudioCodec,
         "AAC音频编码器",
         {{OptionSlot::AudioBitrate, "AB6", "48"},
          {OptionSlot::SampleRate, "SR10", "32000"},
          {OptionSlot::Channels, "CH1", "立体声"}}},
        {102,
         OptionSlot::AudioCodec,
         "AAC音频编码器",
         {{OptionSlot::AudioBitrate, "AB7", "64"},
          {OptionSlot::SampleRate, "SR10", "44100"},
          {OptionSlot::Channels, "CH1", "立体声"}}},
        {103,
         OptionSlot::AudioCodec,
         "AAC音频编码器",
         {{OptionSlot::AudioBitrate, "AB8", "32"},
          {OptionSlot::SampleRate, "SR10", "32000"},
          {OptionSlot::Channels, "CH1", "立体声"}}},
        {100,
         OptionSlot::AudioCodec,
         "AAC音频编码器",
         {{OptionSlot::AudioBitrate, "AB5", "12"},
          {OptionSlot::SampleRate, "SR9", "8000"},
          {OptionSlot::Channels, "CH2", "单声道"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + " " + c.picked);
        Open(c.profile, "/videos/clip.avi");
        // Move every list that the pick may replace off its default, and first pick another
        // codec so that the pick is a change.
        const DialogList& changed = List(c.changed);
        // If the picked codec is already shown, entry 1 is chosen first, otherwise entry 0, so the
        // labelled pick below is always a change.
        const int other = changed.SelectedText() == c.picked ? 1 : 0;
        dialog.SelectEntry(c.changed, other);
        for (const Replaced& r : c.replaced) {
            dialog.SelectEntry(r.slot, 0);
        }
        // Picking by the slot's label text, the same path as a typed setting.
        Set(OptionSlotLabel(c.changed), c.picked);
        for (const Replaced& r : c.replaced) {
            EXPECT_EQ(List(r.slot).listName, r.listName);
            EXPECT_EQ(List(r.slot).SelectedText(), r.selected);
        }
    }
}

TEST_F(OptionsDialogTest, OtherCombinationsAndRepeatedPicksReplaceNothing) {
    struct Case {
        std::int32_t profile;
        OptionSlot changed;
        const char* picked;
    };
    // Profile and codec pairs that no dependent-list rule covers, such as Mjpeg on profile 24 or
    // AMR on profile 104.
    const Case cases[] = {
        {24, OptionSlot::VideoCodec, "Mjpeg 视频压缩器"},
        {4, OptionSlot::VideoCodec, "H264/AVC高清视频压缩器"},
        {102, OptionSlot::VideoCodec, "XviD 视频压缩器1"},
        {104, OptionSlot::AudioCodec, "AMR音频编码器"},
        {1, OptionSlot::AudioCodec, "AAC音频编码器"},
        {300, OptionSlot::VideoCodec, "Divx 5 视频压缩器"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.profile) + " " + c.picked);
        Open(c.profile, "/videos/clip.avi");
        const auto& entries = List(c.changed).entries;
        // Entry 1 is taken only when the list has a second entry; with one entry the pick stays a
        // repeat.
        if (List(c.changed).SelectedText() == c.picked && entries.size() > 1) {
            dialog.SelectEntry(c.changed, 1);
        }
        // Every other slot goes to entry 0, so any replacement would show up as a changed list
        // name or selection.
        for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
            if (static_cast<OptionSlot>(slot) != c.changed) {
                dialog.SelectEntry(static_cast<OptionSlot>(slot), 0);
            }
        }
        // Copy of the whole state before the pick, to compare each other slot against.
        const OptionsDialogState before = dialog.State();
        Set(OptionSlotLabel(c.changed), c.picked);
        for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
            if (static_cast<OptionSlot>(slot) == c.changed) {
                continue;
            }
            EXPECT_EQ(dialog.State().lists[slot].listName, before.lists[slot].listName);
            EXPECT_EQ(dialog.State().lists[slot].selected, before.lists[slot].selected);
        }
    }

    // Picking the entry already shown is no change: a bit rate chosen after it stays.
    Open(1, "/videos/clip.avi");
    Set("视频编码器：", "Mjpeg 视频压缩器");
    Set("视频比特率：", "128 kbps(超低质量)");
    Set("视频编码器：", "Mjpeg 视频压缩器");
    EXPECT_EQ(List(OptionSlot::VideoBitrate).SelectedText(), "128 kbps(超低质量)");
}

TEST_F(OptionsDialogTest, DependentListRulesNameExistingListsAndDefaults) {
    // Every rule's replacement must name a list the catalogue holds, with a 1-based default number
    // no larger than that list's entry count.
    for (const DependentListRule& rule : DependentListRules()) {
        for (const ListReplacement& replacement : rule.replacements) {
            const OptionList* list = ProfileCatalogue::FindOptionList(replacement.listName);
            ASSERT_NE(list, nullptr) << replacement.listName;
            EXPECT_GE(replacement.defaultNumber, 1);
            EXPECT_LE(static_cast<std::size_t>(replacement.defaultNumber), list->entries.size());
        }
    }
}

// Settings picked by label before Confirm and the field texts expected afterwards; fields not
// listed are not checked.
struct ConfirmCase {
    const char* name;
    std::int32_t profile;
    const char* input;
    std::vector<std::pair<std::string, std::string>> labelSettings;
    std::vector<std::pair<std::string, std::string>> expected;
};

TEST_F(OptionsDialogTest, ConfirmMapsTheShownEntries) {
    // Bit rates become kbps times 1000, decimals allowed, so "7.95" gives 7950, and a space before
    // the note is accepted. Disc profiles put "_NTSC" or "_PAL" before the extension and leave
    // most codec and size fields empty. Filters join in order as "hflip,vflip,negate". Volume
    // defaults to 256, "音量增加1倍" gives 512 and silence gives 0. DivX 5 and XviD map to mpeg4 with
    // tags DX50 and XVID. An ASF audio codec sets the container to asf, and a frame size keeps its
    // note verbatim.
    const ConfirmCase cases[] = {
        {"AMR decimal bit rate",
         104,
         "/videos/clip.avi",
         {{"音频比特率：", "7.95"}},
         {{"audioBitrate", "7950"},
          {"audioCodec", "libopencore_amrnb"},
          {"audioChannels", "1"},
          {"audioSampleRate", "8000"}}},
        {"video bit rate with a space before the note",
         10,
         "/videos/clip.avi",
         {{"视频比特率：", "192 kbps (超低质量)"}},
         {{"videoBitrate", "192000"}}},
        {"NTSC VCD",
         21,
         "/videos/movie.avi",
         {{"视频编码器：", "NTSC_VCD视频压缩器"}, {"音量调节：", "音量增加1倍"}},
         {{"outputPath", "/out/movie_NTSC.mpg"},
          {"target", "vcd"},
          {"tvNorm", "NTSC"},
          {"audioChannels", ""},
          {"audioSampleRate", ""},
          {"frameSize", ""},
          {"frameRate", ""},
          {"aspectRatio", ""},
          {"videoCodec", ""},
          {"videoTag", ""},
          {"formatName", ""},
          {"videoBitrate", "-1000"},
          {"audioBitrate", "-1000"},
          // The disc's own sound (MP2), not the list's MP3 entry.
          {"audioCodec", ""},
          {"audioVolume", "512"},
          {"audioOnly", "false"}}},
        {"PAL DVD",
         19,
         "/videos/movie",
         {},
         {{"outputPath", "/out/movie_PAL.mpg"},
          {"target", "dvd"},
          {"tvNorm", "PAL"},
          {"audioCodec", ""}}},
        {"audio-only profile",
         200,
         "/videos/song.wav",
         {},
         {{"audioOnly", "true"},
          {"videoCodec", ""},
          {"frameSize", ""},
          {"frameRate", ""},
          {"aspectRatio", ""},
          {"videoBitrate", "-1000"},
          {"audioCodec", "libmp3lame"},
          {"audioBitrate", "128000"},
          {"audioSampleRate", "48000"},
          {"audioChannels", "2"},
          {"target", ""},
          {"outputPath", "/out/song.mp3"}}},
        {"all three filters",
         1,
         "/videos/clip.avi",
         {{"视频图像水平翻转", "1"}, {"视频图像垂直翻转", "1"}, {"视频显示底片效果", "1"}},
         {{"videoFilters", "hflip,vflip,negate"}}},
        {"last filter alone",
         1,
         "/videos/clip.avi",
         {{"视频显示底片效果", "1"}},
         {{"videoFilters", "negate"}}},
        {"DivX 5 tag",
         1,
         "/videos/clip.avi",
         {},
         {{"videoCodec", "mpeg4"},
          {"videoTag", "DX50"},
          {"frameSize", "320*240"},
          {"frameRate", "25.00"},
          {"aspectRatio", "4:3"},
          {"videoBitrate", "528000"},
          {"audioVolume", "256"},
          {"audioOnly", "false"}}},
        {"XviD 1 tag",
         1,
         "/videos/clip.avi",
         {{"视频编码器：", "XviD 视频压缩器1"}},
         {{"videoCodec", "mpeg4"}, {"videoTag", "XVID"}}},
        {"ASF codec forces the container",
         23,
         "/videos/clip.avi",
         {{"音频编码器：", "ASF音频编码器2"}},
         {{"videoCodec", "msmpeg4"}, {"formatName", "asf"}, {"audioCodec", "wmav1"}}},
        {"MOV keeps the fill's container",
         17,
         "/videos/clip.avi",
         {},
         {{"formatName", "mov"}, {"videoCodec", ""}}},
        {"keep entries and automatic entries",
         15,
         "/videos/clip.avi",
         {{"视频缩放模式：", "宽屏视频16:9模式"}, {"声道设置：", "单声道"}},
         {{"frameSize", ""},
          {"frameRate", ""},
          {"audioSampleRate", "AUTO"},
          {"audioBitrate", "-1000"},
          {"audioCodec", "AUTO"},
          {"videoCodec", "rv10"},
          {"aspectRatio", "16:9"},
          {"audioChannels", "1"}}},
        {"size with its note",
         4,
         "/videos/clip.avi",
         {},
         {{"frameSize", "320*240 (PSP所有固件版本适用)"}, {"outputExtension", ".psp.mp4"}}},
        {"silence", 1, "/videos/clip.avi", {{"音量调节：", "无声音"}}, {{"audioVolume", "0"}}},
        {"no clip", 1, "/videos/clip.avi", {}, {{"clipStart", "0"}, {"clipMode", "NoSelect"}}},
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens afresh, so its expectations hold against reset settings plus only that
        // case's picks.
        Open(c.profile, c.input);
        for (const auto& [label, value] : c.labelSettings) {
            Set(label, value);
        }
        // Every case must be accepted; a refusal prints the dialog's message.
        const ConfirmResult result = dialog.Confirm();
        EXPECT_TRUE(result.accepted) << result.message;
        for (const auto& [field, value] : c.expected) {
            EXPECT_EQ(FieldText(settings, field), value) << field;
        }
    }
}

TEST_F(OptionsDialogTest, ConfirmWithoutClipKeepsClipDuration) {
    Open(1, "/videos/clip.avi");
    // With the clip box unticked, Confirm sets start 0 and mode NoSelect but leaves this duration
    // as it was.
    settings.clipDuration = 777;
    ASSERT_TRUE(dialog.Confirm().accepted);
    EXPECT_EQ(settings.clipStart, 0);
    EXPECT_EQ(settings.clipDuration, 777);
    EXPECT_EQ(settings.clipMode, "NoSelect");
}

TEST_F(OptionsDialogTest, ClipChecks) {
    struct Case {
        const char* start;
        const char* stop;
        bool accepted;
        std::string_view message;
        std::int64_t clipStart;
        std::int64_t clipDuration;
    };
    // Times are hours:minutes:seconds with empty parts counting as 0, and results are in
    // milliseconds, so 00:00:10 to 00:01:00 gives start 10000 and duration 50000. Stop must be
    // after start and within the 95 s duration. A 20-digit hour is beyond the duration as a stop
    // and not before the stop as a start. Seconds above 59 are taken as they are, so 0:0:70 is 70
    // s.
    const Case cases[] = {
        {"00:00:10", "00:01:00", true, {}, 10000, 50000},
        {"00:00:00", "00:01:35", true, {}, 0, 95000},
        {"::", "::5", true, {}, 0, 5000},
        {"00:00:10", "00:00:10", false, kClipStopNotAfterStartMessage, 0, 0},
        {"00:00:20", "00:00:10", false, kClipStopNotAfterStartMessage, 0, 0},
        {"00:00:00", "00:01:36", false, kClipStopBeyondDurationMessage, 0, 0},
        {"00:00:00", "99999999999999999999:00:00", false, kClipStopBeyondDurationMessage, 0, 0},
        {"99999999999999999999:00:00", "00:01:00", false, kClipStopNotAfterStartMessage, 0, 0},
        {"0:0:70", "0:1:20", true, {}, 70000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " - " + c.stop);
        Open(1, "/videos/clip.avi", 95 * kSecondUs);
        // Marker values, so a refused confirm can be seen to leave the clip settings untouched.
        settings.clipStart = -1;
        settings.clipDuration = -1;
        settings.clipMode = "NoSelect";
        Set(kClipCheckBoxLabel, "1");
        Set(kClipStartLabel, c.start);
        Set(kClipStopLabel, c.stop);
        const ConfirmResult result = dialog.Confirm();
        EXPECT_EQ(result.accepted, c.accepted);
        EXPECT_EQ(result.message, c.message);
        if (c.accepted) {
            EXPECT_EQ(settings.clipStart, c.clipStart);
            EXPECT_EQ(settings.clipDuration, c.clipDuration);
            EXPECT_EQ(settings.clipMode, "Select");
        } else {
            EXPECT_EQ(settings.clipMode, "NoSelect");
            EXPECT_EQ(settings.clipStart, -1);
        }
        // After any confirm, accepted or refused, every time field holds text; empty parts such as
        // those of "::" are filled in.
        for (const std::string& field : dialog.State().timeFields) {
            EXPECT_FALSE(field.empty());
        }
    }
}

TEST_F(OptionsDialogTest, RefusedClipCanBeCorrectedAndFiltersStay) {
    Open(1, "/videos/clip.avi", 95 * kSecondUs);
    Set("视频图像水平翻转", "1");
    Set(kClipCheckBoxLabel, "1");
    Set(kClipStartLabel, "00:00:30");
    Set(kClipStopLabel, "00:00:30");
    // A refused confirm still writes the filter setting. Correcting only the stop time is then
    // enough: 30 s to 40 s is accepted as 30000 and 10000.
    EXPECT_EQ(dialog.Confirm().message, kClipStopNotAfterStartMessage);
    EXPECT_EQ(settings.videoFilters, "hflip");
    Set(kClipStopLabel, "00:00:40");
    EXPECT_TRUE(dialog.Confirm().accepted);
    EXPECT_EQ(settings.videoFilters, "hflip");
    EXPECT_EQ(settings.clipStart, 30000);
    EXPECT_EQ(settings.clipDuration, 10000);
}

TEST_F(OptionsDialogTest, ClipOnAnUnreadableInputIsRefused) {
    Open(1, "/videos/long.avi", 3600 * kSecondUs);
    // An unreadable read after a readable one, so the stop fields are empty and there is no
    // duration to check a stop against.
    Open(1, "/videos/broken.avi", std::nullopt);
    Set(kClipCheckBoxLabel, "1");
    // The stop fields are empty: they count as 00.
    EXPECT_EQ(dialog.Confirm().message, kClipStopNotAfterStartMessage);
    // The earlier file's hour does not make a typed stop acceptable.
    Set(kClipStopLabel, "00:00:05");
    EXPECT_EQ(dialog.Confirm().message, kClipStopBeyondDurationMessage);
    EXPECT_EQ(settings.clipMode, "NoSelect");
}

TEST_F(OptionsDialogTest, TimeFieldsTakeDigitsOnly) {
    struct KeyCase {
        char32_t key;
        bool accepted;
    };
    // Only ASCII digits, backspace (8) and enter (13) are taken. Letters, separators, a full-width
    // digit, escape (27) and tab (9) are refused.
    const KeyCase keys[] = {
        {U'0', true},   {U'5', true},  {U'9', true},  {8, true},     {13, true},
        {U'a', false},  {U'-', false}, {U':', false}, {U' ', false}, {U'.', false},
        {U'０', false}, {27, false},   {9, false},
    };
    for (const KeyCase& k : keys) {
        EXPECT_EQ(OptionsDialogLogic::AcceptsTimeFieldKey(k.key), k.accepted)
            << static_cast<std::uint32_t>(k.key);
    }

    // Text that reached a field another way (pasted) is refused on confirm with the same message.
    Open(1, "/videos/clip.avi");
    dialog.SetClipTicked(true);
    dialog.SetTimeField(TimeField::StartSeconds, "1a");
    const ConfirmResult result = dialog.Confirm();
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.message, kDigitsOnlyMessage);
    // A labelled stop time holding a non-digit is refused at once with the same digits-only
    // message.
    EXPECT_EQ(dialog.SetByLabel(kClipStopLabel, "00:0x:10").message, kDigitsOnlyMessage);
}

TEST_F(OptionsDialogTest, LabelsAndEntriesAreFoundByTheirText) {
    // Labels in slot order, each ending in a full-width colon; the ASCII-colon form below must not
    // be found.
    const char* labels[] = {"视频编码器：", "视频比特率：", "视频分辨率：", "视频帧率：",
                            "音频编码器：", "音频比特率：", "音频采样率：", "视频缩放模式：",
                            "音量调节：",   "声道设置："};
    for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
        const auto found = FindOptionSlotByLabel(labels[slot]);
        ASSERT_TRUE(found.has_value()) << labels[slot];
        EXPECT_EQ(static_cast<std::size_t>(*found), slot);
        EXPECT_EQ(OptionSlotLabel(*found), labels[slot]);
    }
    EXPECT_FALSE(FindOptionSlotByLabel("视频编码器:").has_value());

    Open(1, "/videos/clip.avi");
    Set("视频分辨率：", "640*480");
    EXPECT_EQ(List(OptionSlot::FrameSize).SelectedText(), "640*480");

    // An unknown label's message quotes it and lists the labels that exist, the filter, clip box
    // and time labels among them.
    const std::string unknownLabel = dialog.SetByLabel("分辨率", "640*480").message;
    EXPECT_NE(unknownLabel.find("\"分辨率\""), std::string::npos);
    for (const char* label : {"视频编码器：", "音量调节：", "视频图像水平翻转", "允许截取视频",
                              "转换起始时间：", "转换停止时间："}) {
        EXPECT_NE(unknownLabel.find(label), std::string::npos) << label;
    }

    // An unknown entry's message quotes the value and lists the slot's entries. The shown
    // selection stays as it was.
    const std::string unknownEntry = dialog.SetByLabel("视频分辨率：", "641*480").message;
    EXPECT_NE(unknownEntry.find("\"641*480\""), std::string::npos);
    EXPECT_NE(unknownEntry.find("\"保持原分辨率\""), std::string::npos);
    EXPECT_NE(unknownEntry.find("\"1280*720\""), std::string::npos);
    EXPECT_EQ(List(OptionSlot::FrameSize).SelectedText(), "640*480");
}

TEST_F(OptionsDialogTest, ControlsTheWindowDisablesRefuseLabelSettings) {
    // Profile 200 is audio-only, so its video codec and filters refuse settings. With the clip box
    // unticked, the time fields refuse too. "maybe" is not a value the clip box takes, while an
    // enabled audio list still accepts a pick.
    Open(200, "/videos/song.wav");
    const struct {
        const char* label;
        const char* value;
    } refused[] = {
        {"视频编码器：", "该格式无视频"}, {"视频图像水平翻转", "1"}, {"转换起始时间：", "00:00:10"},
        {"允许截取视频", "maybe"},        {"转换停止时间：", "10"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(dialog.SetByLabel(r.label, r.value).ok()) << r.label;
    }
    EXPECT_TRUE(dialog.SetByLabel("音频比特率：", "320").ok());

    // A disabled clip box refuses ticking and stays unticked. Once it is enabled, a stop time
    // needs exactly three colon-separated parts, which are stored unpadded in fields 3 to 5.
    dialog.ResetClipBox(false);
    EXPECT_FALSE(dialog.SetByLabel(kClipCheckBoxLabel, "1").ok());
    EXPECT_FALSE(dialog.State().clipTicked);
    dialog.ResetClipBox(true);
    EXPECT_TRUE(dialog.SetByLabel(kClipCheckBoxLabel, "1").ok());
    EXPECT_FALSE(dialog.SetByLabel(kClipStopLabel, "10").ok());
    EXPECT_FALSE(dialog.SetByLabel(kClipStopLabel, "1:2:3:4").ok());
    EXPECT_TRUE(dialog.SetByLabel(kClipStopLabel, "1:2:3").ok());
    EXPECT_EQ(dialog.State().timeFields[3], "1");
    EXPECT_EQ(dialog.State().timeFields[5], "3");
}

} // namespace
} // namespace talvoro
