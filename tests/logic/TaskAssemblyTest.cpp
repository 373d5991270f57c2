/*
 * Tests the steps that turn dialog settings and chosen files into engine option sets, output names
 * and job table entries. Option sets start from the Init defaults and then get the input file and
 * clip times. CopySettingsToOutputOptions maps the text fields of ConversionSettings onto engine
 * fields. JobTable keeps a fixed array of entries with the full ones first. Before a batch,
 * PlanRebuild walks the full rows, rebuilds output names in the current folder through the (New_n)
 * naming rule, and BatchTaskMap links engine task numbers back to list rows.
 */
#include "TaskAssembly.h"

#include "OptionsDialogLogic.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempDir;

// Only the file's existence matters to the name and walk rules, so any content will do.
void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

TEST(ConvertEngineOptionsTest, InitSetsEveryDefault) {
    // Every field is first set to a value other than its default, so the checks show that Init
    // overwrote it and did not just leave a constructed default.
    TInputOptions input;
    input.FileName = "a";
    input.FileFormat = "mpeg";
    input.StartTime = 5;
    input.ProgramID = 3;
    input.ExtOptions = "vcodec=mpeg4";
    input.Reserved = 9;
    InitInputOptions(input);
    EXPECT_EQ(input.FileName, "");
    EXPECT_EQ(input.FileFormat, "");
    // An unset input start time is the smallest 64-bit value.
    EXPECT_EQ(input.StartTime, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(input.ProgramID, -1);
    EXPECT_EQ(input.ExtOptions, "");
    EXPECT_EQ(input.Reserved, 0);

    using O = TOutputOptions;
    // Pointer-to-member tables let one loop set every integer field and check it against its own
    // default.
    struct IntField {
        std::int32_t O::*field;
        std::int32_t defaultValue;
    };
    const IntField ints[] = {
        {&O::PacketSize, -1},
        {&O::MuxRate, -1},
        {&O::AudioVolume, -1},
        {&O::AudioChannels, -1},
        {&O::AudioSampleRate, -1},
        {&O::AudioBitrate, -1},
        {&O::AudioBitrateTolerance, -1},
        {&O::AudioSyncMethod, 0},
        {&O::CropTop, -1},
        {&O::CropBottom, -1},
        {&O::CropLeft, -1},
        {&O::CropRight, -1},
        {&O::GOPSize, -1},
        {&O::VideoBitrate, -1},
        {&O::VideoMaxRate, -1},
        {&O::VideoMinRate, -1},
        {&O::VideoBitrateTolerance, -1},
        {&O::VideoBufSize, -1},
        {&O::VideoSyncMethod, -1},
        {&O::Year, -1},
        {&O::Track, -1},
        {&O::Target, 0},
        {&O::TargetNorm, 0},
        {&O::FallbackNorm, 1},
        {&O::Reserved1, 0},
        {&O::Reserved2, 0},
    };
    std::string O::*const texts[] = {
        &O::FileName,       &O::ReservedText,     &O::FileFormat,    &O::AudioCodec,
        &O::AudioPreset,    &O::AudioLanguage,    &O::AudioTag,      &O::VideoCodec,
        &O::VideoPreset,    &O::FrameRate,        &O::FrameSize,     &O::FrameAspectRatio,
        &O::VideoTag,       &O::VideoFilters,     &O::VideoLanguage, &O::SubtitleCodec,
        &O::SubtitlePreset, &O::SubtitleLanguage, &O::Title,         &O::Author,
        &O::Copyright,      &O::Comment,          &O::Album,         &O::Genre,
        &O::ExtOptions,
    };
    bool O::*const flags[] = {&O::DisableAudio, &O::DisableVideo,  &O::DisableSubtitle,
                              &O::InputSync,    &O::CopyTimestamp, &O::CustomHook,
                              &O::Join};

    TOutputOptions output;
    // The fill values 12345, "set" and true differ from every default, so a field Init skipped
    // would fail its check below.
    for (const IntField& f : ints) {
        output.*f.field = 12345;
    }
    for (const auto text : texts) {
        output.*text = "set";
    }
    for (const auto flag : flags) {
        output.*flag = true;
    }
    output.MuxMaxDelay = 1.0F;
    output.MuxPreload = 1.0F;
    output.StartTime = 1;
    output.RecordingTime = 1;
    output.Timestamp = 1.0;
    InitOutputOptions(output);
    for (const IntField& f : ints) {
        EXPECT_EQ(output.*f.field, f.defaultValue);
    }
    for (const auto text : texts) {
        EXPECT_EQ(output.*text, "");
    }
    for (const auto flag : flags) {
        EXPECT_FALSE(output.*flag);
    }
    EXPECT_EQ(output.MuxMaxDelay, -1.0F);
    EXPECT_EQ(output.MuxPreload, -1.0F);
    EXPECT_EQ(output.StartTime, kNoTime);
    EXPECT_EQ(output.RecordingTime, kNoTime);
    EXPECT_EQ(output.Timestamp, -1.0);
}

TEST(TaskAssemblyTest, InputOptionsForceMpegForDatFiles) {
    struct Case {
        const char* path;
        const char* format;
    };
    // Only a final .dat extension, in any letter case, forces the mpeg format; a bare file named
    // dat, .dat before another extension, and a .dat folder do not.
    const Case cases[] = {
        {"/v/CLIP.DAT", "mpeg"}, {"/v/clip.dat", "mpeg"}, {"/v/clip.Dat", "mpeg"},
        {"/v/clip.mpg", ""},     {"/v/dat", ""},          {"/v/x.dat.avi", ""},
        {"/v.dat/clip", ""},
    };
    for (const Case& c : cases) {
        const TInputOptions options = InputOptionsForFile(c.path);
        EXPECT_EQ(options.FileName, c.path);
        EXPECT_EQ(options.FileFormat, c.format) << c.path;
        EXPECT_EQ(options.StartTime, kNoTime);
        EXPECT_EQ(options.ProgramID, -1);
    }
    // The clip start is multiplied by 1000, so 10000 gives 10,000,000; zero stays zero, and the
    // reset marker becomes the unset time.
    EXPECT_EQ(InputOptionsForAdd("/v/a.avi", 10000).StartTime, 10'000'000);
    EXPECT_EQ(InputOptionsForAdd("/v/a.avi", 0).StartTime, 0);
    EXPECT_EQ(InputOptionsForAdd("/v/a.avi", kClipTimeReset).StartTime, kNoTime);
    EXPECT_EQ(InputOptionsForAdd("/v/a.DAT", 0).FileFormat, "mpeg");
}

TEST(TaskAssemblyTest, ResetSettingsCopyNothing) {
    ConversionSettings settings;
    // Reset settings must leave each checked field as a default-constructed TOutputOptions has it.
    settings.Reset();
    TOutputOptions options;
    CopySettingsToOutputOptions(settings, options);
    const TOutputOptions defaults;
    EXPECT_EQ(options.AudioChannels, defaults.AudioChannels);
    EXPECT_EQ(options.AudioSampleRate, defaults.AudioSampleRate);
    EXPECT_EQ(options.AudioVolume, defaults.AudioVolume);
    EXPECT_EQ(options.FrameSize, defaults.FrameSize);
    EXPECT_EQ(options.Target, defaults.Target);
    EXPECT_EQ(options.TargetNorm, defaults.TargetNorm);
    EXPECT_EQ(options.DisableVideo, defaults.DisableVideo);
    EXPECT_EQ(options.AudioCodec, defaults.AudioCodec);
    EXPECT_EQ(options.VideoCodec, defaults.VideoCodec);
    // The reset's -1 bit rates are copied; the engine passes on only positive ones.
    EXPECT_EQ(options.VideoBitrate, -1);
    EXPECT_EQ(options.AudioBitrate, -1);
}

TEST(TaskAssemblyTest, SettingsTableCopiesSetFieldsOnly) {
    using Change = std::function<void(ConversionSettings&)>;
    using Check = std::function<void(const TOutputOptions&)>;
    struct Case {
        const char* name;
        Change change;
        Check check;
    };
    // Each case changes one field of the reset settings and checks the mapped output field. vcd,
    // svcd and dvd give 1, 2 and 3, and any other target gives 0. PAL gives 1 and NTSC 2,
    // case-sensitive. Volume 256 gives -1, while 512 and 0 pass through. Negative bit rates give
    // -1. AUTO gives -1 for the sample rate and an empty audio codec.
    const Case cases[] = {
        {"channels", [](auto& s) { s.audioChannels = "2"; },
         [](auto& o) { EXPECT_EQ(o.AudioChannels, 2); }},
        {"automatic sample rate", [](auto& s) { s.audioSampleRate = "AUTO"; },
         [](auto& o) { EXPECT_EQ(o.AudioSampleRate, -1); }},
        {"sample rate", [](auto& s) { s.audioSampleRate = "44100"; },
         [](auto& o) { EXPECT_EQ(o.AudioSampleRate, 44100); }},
        {"size with note", [](auto& s) { s.frameSize = "320*240 (PSP所有固件版本适用)"; },
         [](auto& o) { EXPECT_EQ(o.FrameSize, "320*240 (PSP所有固件版本适用)"); }},
        {"frame rate", [](auto& s) { s.frameRate = "29.97"; },
         [](auto& o) { EXPECT_EQ(o.FrameRate, "29.97"); }},
        {"vcd", [](auto& s) { s.target = "vcd"; }, [](auto& o) { EXPECT_EQ(o.Target, 1); }},
        {"svcd", [](auto& s) { s.target = "svcd"; }, [](auto& o) { EXPECT_EQ(o.Target, 2); }},
        {"dvd", [](auto& s) { s.target = "dvd"; }, [](auto& o) { EXPECT_EQ(o.Target, 3); }},
        {"other target", [](auto& s) { s.target = "bluray"; },
         [](auto& o) { EXPECT_EQ(o.Target, 0); }},
        {"PAL", [](auto& s) { s.tvNorm = "PAL"; }, [](auto& o) { EXPECT_EQ(o.TargetNorm, 1); }},
        {"NTSC", [](auto& s) { s.tvNorm = "NTSC"; }, [](auto& o) { EXPECT_EQ(o.TargetNorm, 2); }},
        {"lower-case norm", [](auto& s) { s.tvNorm = "pal"; },
         [](auto& o) { EXPECT_EQ(o.TargetNorm, 0); }},
        {"unchanged volume", [](auto& s) { s.audioVolume = "256"; },
         [](auto& o) { EXPECT_EQ(o.AudioVolume, -1); }},
        {"doubled volume", [](auto& s) { s.audioVolume = "512"; },
         [](auto& o) { EXPECT_EQ(o.AudioVolume, 512); }},
        {"silence", [](auto& s) { s.audioVolume = "0"; },
         [](auto& o) { EXPECT_EQ(o.AudioVolume, 0); }},
        {"audio only", [](auto& s) { s.audioOnly = true; },
         [](auto& o) { EXPECT_TRUE(o.DisableVideo); }},
        {"aspect", [](auto& s) { s.aspectRatio = "16:9"; },
         [](auto& o) { EXPECT_EQ(o.FrameAspectRatio, "16:9"); }},
        {"automatic video bit rate", [](auto& s) { s.videoBitrate = -1000; },
         [](auto& o) { EXPECT_EQ(o.VideoBitrate, -1); }},
        {"video bit rate", [](auto& s) { s.videoBitrate = 192000; },
         [](auto& o) { EXPECT_EQ(o.VideoBitrate, 192000); }},
        {"automatic audio bit rate", [](auto& s) { s.audioBitrate = -1000; },
         [](auto& o) { EXPECT_EQ(o.AudioBitrate, -1); }},
        {"skipped audio bit rate", [](auto& s) { s.audioBitrate = -2000; },
         [](auto& o) { EXPECT_EQ(o.AudioBitrate, -1); }},
        {"audio bit rate", [](auto& s) { s.audioBitrate = 7950; },
         [](auto& o) { EXPECT_EQ(o.AudioBitrate, 7950); }},
        {"container", [](auto& s) { s.formatName = "asf"; },
         [](auto& o) { EXPECT_EQ(o.FileFormat, "asf"); }},
        {"filters", [](auto& s) { s.videoFilters = "hflip,negate"; },
         [](auto& o) { EXPECT_EQ(o.VideoFilters, "hflip,negate"); }},
        {"automatic audio codec", [](auto& s) { s.audioCodec = "AUTO"; },
         [](auto& o) { EXPECT_EQ(o.AudioCodec, ""); }},
        {"audio codec", [](auto& s) { s.audioCodec = "libfaac"; },
         [](auto& o) { EXPECT_EQ(o.AudioCodec, "libfaac"); }},
        {"tag without codec", [](auto& s) { s.videoTag = "DX50"; },
         [](auto& o) { EXPECT_EQ(o.VideoTag, "DX50"); }},
    };
    // Settings are reset for every case, so no earlier change leaks into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionSettings settings;
        settings.Reset();
        c.change(settings);
        TOutputOptions options;
        CopySettingsToOutputOptions(settings, options);
        c.check(options);
    }
}

TEST(TaskAssemblyTest, CodecRule) {
    struct Case {
        const char* codec;
        const char* tag;
        const char* outputExtension;
        const char* expectedTag;
        const char* expectedPreset;
    };
    // mpeg4 keeps its tag only for XVID or DX50, and only when the output extension is not .mp4,
    // which includes .psp.mp4. libx264 keeps any tag and gets the libx264-default preset. The
    // other codecs here pass the tag through with no preset.
    const Case cases[] = {
        {"mpeg4", "XVID", ".mp4", "", ""},
        {"mpeg4", "XVID", ".avi", "XVID", ""},
        {"mpeg4", "DX50", ".avi", "DX50", ""},
        {"mpeg4", "DX50", ".psp.mp4", "", ""},
        {"mpeg4", "ABCD", ".avi", "", ""},
        {"mpeg4", "", ".avi", "", ""},
        {"libx264", "XVID", ".mp4", "XVID", "libx264-default"},
        {"libx264", "", ".avi", "", "libx264-default"},
        {"msmpeg4", "DX50", ".wmv", "DX50", ""},
        {"libxvid", "", ".avi", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.tag + " " + c.outputExtension);
        ConversionSettings settings;
        settings.Reset();
        settings.videoCodec = c.codec;
        settings.videoTag = c.tag;
        settings.outputExtension = c.outputExtension;
        TOutputOptions options;
        CopySettingsToOutputOptions(settings, options);
        // In every case the codec itself is copied unchanged; only the tag and the preset depend
        // on the rule.
        EXPECT_EQ(options.VideoCodec, c.codec);
        EXPECT_EQ(options.VideoTag, c.expectedTag);
        EXPECT_EQ(options.VideoPreset, c.expectedPreset);
    }
}

TEST(TaskAssemblyTest, OutputOptionsCarryNameAndClip) {
    ConversionSettings settings;
    settings.Reset();
    settings.clipMode = "Select";
    settings.clipStart = 10000;
    settings.clipDuration = 50000;
    // A selected clip on a single file gives a recording time of the duration times 1000, so 50000
    // becomes 50,000,000, and leaves the start unset.
    const TOutputOptions clipped = OutputOptionsForAdd(settings, "/out/a.3gp", ClipUse::SingleFile);
    EXPECT_EQ(clipped.FileName, "/out/a.3gp");
    EXPECT_EQ(clipped.RecordingTime, 50'000'000);
    EXPECT_EQ(clipped.StartTime, kNoTime);

    // With several files the clip is ignored and both times stay unset.
    const TOutputOptions several =
        OutputOptionsForAdd(settings, "/out/a.3gp", ClipUse::SeveralFiles);
    EXPECT_EQ(several.RecordingTime, kNoTime);
    EXPECT_EQ(several.StartTime, kNoTime);

    settings.clipMode = "NoSelect";
    // Without a selection the start is 0, not unset, and no recording time is given.
    const TOutputOptions whole = OutputOptionsForAdd(settings, "/out/a.3gp", ClipUse::SingleFile);
    EXPECT_EQ(whole.RecordingTime, kNoTime);
    EXPECT_EQ(whole.StartTime, 0);
}

// The dialog's confirm and the add together, for a disc profile.
TEST(TaskAssemblyTest, ConfirmedNtscVcdBecomesDiscOutputOptions) {
    ConversionSettings settings;
    settings.Reset();
    settings.profileIndex = 21;
    settings.inputPath = "/videos/movie.avi";
    // Confirming writes the dialog's choice back into settings, including outputPath, which the
    // add then uses as the file name.
    OptionsDialogLogic dialog(settings);
    dialog.Open("/out", settings.inputPath, {});
    ASSERT_TRUE(dialog.SetByLabel("视频编码器：", "NTSC_VCD视频压缩器").ok());
    ASSERT_TRUE(dialog.Confirm().accepted);
    const TOutputOptions options =
        OutputOptionsForAdd(settings, settings.outputPath, ClipUse::SingleFile);
    EXPECT_EQ(options.FileName, "/out/movie_NTSC.mpg");
    // The disc target and norm carry the format, so the codecs stay empty and the bit rates unset.
    EXPECT_EQ(options.Target, kTargetVcd);
    EXPECT_EQ(options.TargetNorm, kNormNtsc);
    EXPECT_EQ(options.VideoCodec, "");
    EXPECT_EQ(options.VideoBitrate, -1);
    EXPECT_EQ(options.AudioBitrate, -1);
    // The VCD standard's MP2 comes from the target: no codec of the dialog's audio list.
    EXPECT_EQ(options.AudioCodec, "");
    EXPECT_EQ(options.StartTime, 0);
}

TEST(TaskAssemblyTest, OutputPaths) {
    // The folder may end with a slash or not. The third argument replaces everything after the
    // stem, so _PAL.mpg turns movie into movie_PAL.mpg.
    EXPECT_EQ(OutputPathFor("/out", "/v/a.rmvb", ".3gp"), "/out/a.3gp");
    EXPECT_EQ(OutputPathFor("/out/", "/v/a.rmvb", ".3gp"), "/out/a.3gp");
    EXPECT_EQ(OutputPathFor("/out", "/v/movie.avi", "_PAL.mpg"), "/out/movie_PAL.mpg");
    // Later files of a run reuse only the extension of the previous output; movie_NTSC.mpg passes
    // on .mpg but not its _NTSC part.
    EXPECT_EQ(SeveralFilesOutputPath("/out", "/v/a.rmvb", "/out/previous.3gp"), "/out/a.3gp");
    EXPECT_EQ(SeveralFilesOutputPath("/out", "/v/b.avi", "/out/movie_NTSC.mpg"), "/out/b.mpg");
    // The first add of a run: no file was chosen before, the dialog's path is all extension.
    EXPECT_EQ(SeveralFilesOutputPath("/out", "/v/c.m4a", "/out/.avi"), "/out/c.avi");
}

TEST(TaskAssemblyTest, ListRowShowsUpperCaseExtensions) {
    // The format columns show the extension in upper case without the dot, and a source with no
    // extension gives an empty format; the time starts at 0 and the status at a fixed initial
    // text.
    const ListRow row = MakeListRow("/v/a.rmvb", "/out/a.3gp");
    EXPECT_EQ(row.sourcePath, "/v/a.rmvb");
    EXPECT_EQ(row.sourceFormat, "RMVB");
    EXPECT_EQ(row.targetFormat, "3GP");
    EXPECT_EQ(row.currentTime, "0");
    EXPECT_EQ(row.status, "准备");
    EXPECT_EQ(MakeListRow("/v/noext", "/out/x.psp").sourceFormat, "");
}

TEST(TaskAssemblyTest, SeveralFilesWalkFromLastAndStopAtMissingFile) {
    ScopedTempDir dir;
    const std::string names[] = {"a.avi", "b.avi", "gone.avi", "c.avi", "d.avi"};
    std::vector<std::string> selected;
    for (const std::string& name : names) {
        if (name != "gone.avi") {
            Touch(dir / name);
        }
        selected.push_back((dir / name).string());
    }
    // The walk starts at the last selected file and stops at the first one that does not exist, so
    // it yields d and c and never reaches the files before gone.avi.
    const std::vector<std::string> walk = SeveralFilesWalk(selected);
    ASSERT_EQ(walk.size(), 2U);
    EXPECT_EQ(walk[0], (dir / "d.avi").string());
    EXPECT_EQ(walk[1], (dir / "c.avi").string());
}

TEST(TaskAssemblyTest, NameRuleOnExistingFiles) {
    ScopedTempDir dir;
    const std::string source = (dir / "source.avi").string();
    Touch(source);
    const std::string wanted = (dir / "clip.3gp").string();
    // The source is a separate file here, so only whether the wanted name exists matters.
    const auto name = [&](CollisionChoice choice) { return ApplyNameRule(wanted, choice, source); };

    // While the wanted file does not exist, it is returned unchanged whatever the choice.
    EXPECT_EQ(name(CollisionChoice::GenerateNewName), wanted);
    Touch(wanted);
    EXPECT_EQ(name(CollisionChoice::Overwrite), wanted);
    // Once the file exists, GenerateNewName inserts (New_n) before the extension, while Overwrite
    // keeps the name.
    EXPECT_EQ(name(CollisionChoice::GenerateNewName), (dir / "clip(New_1).3gp").string());
    Touch(dir / "clip(New_1).3gp");
    EXPECT_EQ(name(CollisionChoice::GenerateNewName), (dir / "clip(New_2).3gp").string());
    // The smallest free number, not one more than the largest.
    fs::remove(dir / "clip(New_1).3gp");
    Touch(dir / "clip(New_2).3gp");
    EXPECT_EQ(name(CollisionChoice::GenerateNewName), (dir / "clip(New_1).3gp").string());

    const std::string noExtension = (dir / "plain").string();
    Touch(noExtension);
    // Without an extension, the marker goes at the end of the name.
    EXPECT_EQ(ApplyNameRule(noExtension, CollisionChoice::GenerateNewName, source),
              (dir / "plain(New_1)").string());
}

TEST(TaskAssemblyTest, NameRuleNeverGivesTheSourceItself) {
    ScopedTempDir dir;
    const std::string source = (dir / "clip.avi").string();
    Touch(source);
    fs::create_symlink(source, dir / "link.avi");
    // Three spellings of one source: the path itself, a path with a . segment, and a symlink to
    // it; each must be recognised as the source.
    const std::string spellings[] = {source, (dir / "." / "clip.avi").string(),
                                     (dir / "link.avi").string()};
    for (const std::string& wanted : spellings) {
        for (const CollisionChoice choice :
             {CollisionChoice::GenerateNewName, CollisionChoice::Overwrite}) {
            // Even Overwrite must not pick the source; the name gets (New_1) and must not exist
            // yet.
            const std::string name = ApplyNameRule(wanted, choice, source);
            EXPECT_NE(name, wanted) << wanted;
            EXPECT_FALSE(fs::exists(name)) << name;
            EXPECT_NE(name.find("(New_1)"), std::string::npos) << name;
        }
    }
}

TEST(TaskAssemblyTest, RebuildNameFollowsTheCurrentFolderAndRedoesNewNumbers) {
    ScopedTempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const std::string source = (dir / "a.rmvb").string();
    Touch(source);
    // RebuildOutputName takes the stored output's file name, drops a (New_n) marker, places the
    // name in the current folder and applies the choice made now.
    const auto rebuild = [&](const std::string& stored, CollisionChoice choice) {
        return RebuildOutputName(out.string(), stored, choice, source);
    };

    // Nothing exists in out yet, so the stored (New_1) name turns back into plain a.3gp.
    EXPECT_EQ(rebuild("/old/a(New_1).3gp", CollisionChoice::GenerateNewName),
              (out / "a.3gp").string());
    Touch(out / "a.3gp");
    // With a.3gp present, the old number 3 is not kept; the smallest free number, 1, is given
    // instead, while Overwrite returns a.3gp.
    EXPECT_EQ(rebuild("/old/a(New_3).3gp", CollisionChoice::GenerateNewName),
              (out / "a(New_1).3gp").string());
    EXPECT_EQ(rebuild("/old/a(New_3).3gp", CollisionChoice::Overwrite), (out / "a.3gp").string());
    // Without the marker the choice of now decides too: an existing file is overwritten only
    // when the user chose so.
    EXPECT_EQ(rebuild("/old/a.3gp", CollisionChoice::GenerateNewName),
              (out / "a(New_1).3gp").string());
    EXPECT_EQ(rebuild("/old/a.3gp", CollisionChoice::Overwrite), (out / "a.3gp").string());
    // A source named x(New_3).avi loses the marker in its output name.
    EXPECT_EQ(rebuild("/old/x(New_3).3gp", CollisionChoice::GenerateNewName),
              (out / "x.3gp").string());

    // The marker is looked for in the file name only.
    const fs::path markedFolder = dir / "(New_9)folder";
    // The (New_9) in the folder's own name is left as it is.
    EXPECT_EQ(RebuildOutputName(markedFolder.string(), "/old/b.3gp",
                                CollisionChoice::GenerateNewName, source),
              (markedFolder / "b.3gp").string());
}

TEST(TaskAssemblyTest, PlainOutputNameUndoesNewNumbersAndIsAlwaysALocalFile) {
    struct Case {
        const char* folder;
        const char* stored;
        const char* expected;
    };
    // PlainOutputName keeps only the stored file name, drops its (New_n) and joins it to the
    // folder; a relative folder gets ./ in front, as pipe:1 shows.
    const Case cases[] = {
        {"/out", "/old/clip(New_2).avi", "/out/clip.avi"},
        {"/out", "/old/clip.avi", "/out/clip.avi"},
        {"/(New_1)out", "/old/a.3gp", "/(New_1)out/a.3gp"},
        // A folder named like a protocol's address is a folder of that name.
        {"pipe:1", "/old/clip.avi", "./pipe:1/clip.avi"},
        {"http://example.org", "/old/clip.avi", "./http://example.org/clip.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(PlainOutputName(c.folder, c.stored), c.expected);
    }
}

TEST(TaskAssemblyTest, RebuildNameNeverGivesTheSourceItself) {
    ScopedTempDir dir;
    const std::string source = (dir / "a.avi").string();
    Touch(source);
    // The output folder was changed to the source's own folder after the add.
    for (const CollisionChoice choice :
         {CollisionChoice::GenerateNewName, CollisionChoice::Overwrite}) {
        // Both choices and both stored names end in a(New_1).avi, because a.avi in that folder is
        // the source.
        EXPECT_EQ(RebuildOutputName(dir.path().string(), "/old/a.avi", choice, source),
                  (dir / "a(New_1).avi").string());
        EXPECT_EQ(RebuildOutputName(dir.path().string(), "/old/a(New_4).avi", choice, source),
                  (dir / "a(New_1).avi").string());
    }
}

// Checks the table's invariant: full entries form one unbroken run from index 0, and no entry at
// FullCount or after it is full.
void ExpectFullEntriesLeadInOrder(const JobTable& table) {
    const std::size_t full = table.FullCount();
    for (std::size_t i = 0; i < JobTable::kSlotCount; ++i) {
        EXPECT_EQ(table.Slot(i).slotState == kSlotFull, i < full) << i;
    }
}

// List order is the order of the full entries from index 0, so their input file names are the
// rows.
std::vector<std::string> FullSources(const JobTable& table) {
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < table.FullCount(); ++i) {
        sources.push_back(table.Slot(i).inputOptions.FileName);
    }
    return sources;
}

// The output name is the source plus .out, so after a move an entry's output can be matched with
// its input.
void StoreFile(JobTable& table, const std::string& source) {
    TOutputOptions output;
    output.FileName = source + ".out";
    ASSERT_TRUE(table.Store(InputOptionsForFile(source), output).has_value());
}

TEST(JobTableTest, StartsWith501FreeEntries) {
    JobTable table;
    // The table has a fixed 501 entries, each starting in the kong state, and Slot throws for an
    // index past the end.
    EXPECT_EQ(JobTable::kSlotCount, 501U);
    for (std::size_t i = 0; i < JobTable::kSlotCount; ++i) {
        EXPECT_EQ(table.Slot(i).slotState, "kong");
    }
    EXPECT_EQ(table.FullCount(), 0U);
    EXPECT_EQ(table.NextFreeSlot(), std::optional<std::size_t>(0));
    EXPECT_THROW(table.Slot(501), std::out_of_range);
}

TEST(JobTableTest, RemoveMovesTheEntryBehindAllOthers) {
    JobTable table;
    for (const char* source : {"a", "b", "c"}) {
        StoreFile(table, source);
    }
    // Removing row 1 moves c up to 1 and puts b, with its options kept, into the last entry as
    // DELETED.
    table.RemoveRow(1);
    EXPECT_EQ(FullSources(table), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(table.Slot(500).slotState, "DELETED");
    EXPECT_EQ(table.Slot(500).inputOptions.FileName, "b");
    ExpectFullEntriesLeadInOrder(table);

    // The next add takes a free entry right after the listed ones, not the deleted one.
    EXPECT_EQ(table.NextFreeSlot(), std::optional<std::size_t>(2));
    // d takes entry 2, the first kong entry, and entry 500 stays DELETED.
    StoreFile(table, "d");
    EXPECT_EQ(FullSources(table), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(table.Slot(500).slotState, "DELETED");

    // Removing a sends it to 500, and the DELETED entry already there moves forward to 499, behind
    // the kong entries.
    table.RemoveRow(0);
    EXPECT_EQ(FullSources(table), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(table.Slot(499).slotState, "DELETED");
    EXPECT_EQ(table.Slot(500).slotState, "DELETED");
    ExpectFullEntriesLeadInOrder(table);
}

TEST(JobTableTest, MovesExchangeNeighboursAndStopAtTheEnds) {
    JobTable table;
    for (const char* source : {"a", "b", "c"}) {
        StoreFile(table, source);
    }
    // Moves past either end of the list return false and change nothing.
    EXPECT_FALSE(table.MoveRowUp(0));
    EXPECT_FALSE(table.MoveRowDown(2));
    EXPECT_EQ(FullSources(table), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(table.MoveRowUp(2));
    EXPECT_EQ(FullSources(table), (std::vector<std::string>{"a", "c", "b"}));
    // A move swaps a row with its neighbour together with its output options, as a.out following a
    // into slot 1 shows.
    EXPECT_TRUE(table.MoveRowDown(0));
    EXPECT_EQ(FullSources(table), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(table.Slot(1).outputOptions.FileName, "a.out");
    ExpectFullEntriesLeadInOrder(table);
}

TEST(JobTableTest, ResetFreesEveryEntryAndKeepsTheOptionSets) {
    JobTable table;
    StoreFile(table, "a");
    StoreFile(table, "b");
    table.RemoveRow(0);
    // ResetAll marks every entry kong but keeps the stored options: slot 0 still holds b, which
    // moved there when a was removed.
    table.ResetAll();
    EXPECT_EQ(table.FullCount(), 0U);
    EXPECT_EQ(table.Slot(0).slotState, "kong");
    EXPECT_EQ(table.Slot(500).slotState, "kong");
    EXPECT_EQ(table.Slot(0).inputOptions.FileName, "b");
    EXPECT_EQ(table.NextFreeSlot(), std::optional<std::size_t>(0));
}

TEST(JobTableTest, WithoutFreeEntriesDeletedOnesServeAndAFullTableRefuses) {
    JobTable table;
    for (std::size_t i = 0; i < JobTable::kSlotCount; ++i) {
        StoreFile(table, "f" + std::to_string(i));
    }
    EXPECT_EQ(table.FullCount(), 501U);
    // With all 501 entries full there is no slot, and Store returns an empty optional and leaves
    // the count as it was.
    EXPECT_FALSE(table.NextFreeSlot().has_value());
    EXPECT_FALSE(table.Store(TInputOptions{}, TOutputOptions{}).has_value());
    EXPECT_EQ(table.FullCount(), 501U);

    // Two removals leave 499 full entries and DELETED ones at 499 and 500; with no kong entry
    // left, the first DELETED entry, 499, is reused.
    table.RemoveRow(10);
    table.RemoveRow(20);
    EXPECT_EQ(table.FullCount(), 499U);
    EXPECT_EQ(table.NextFreeSlot(), std::optional<std::size_t>(499));
    StoreFile(table, "new");
    ExpectFullEntriesLeadInOrder(table);
    EXPECT_EQ(table.Slot(499).inputOptions.FileName, "new");
    // The two removals moved f500 down two places, to 498.
    EXPECT_EQ(table.Slot(498).inputOptions.FileName, "f500");
    EXPECT_EQ(table.Slot(500).slotState, "DELETED");
}

TEST(JobTableTest, FreeEntriesComeBeforeDeletedOnes) {
    JobTable table;
    for (std::size_t i = 0; i + 1 < JobTable::kSlotCount; ++i) {
        StoreFile(table, "f" + std::to_string(i));
    }
    // 500 stores leave one kong entry at 500; removing row 0 moves every later entry up by one.
    table.RemoveRow(0);
    // 499 listed, the free entry moved to 499, the deleted one to 500.
    EXPECT_EQ(table.Slot(499).slotState, "kong");
    EXPECT_EQ(table.Slot(500).slotState, "DELETED");
    // x takes the kong entry at 499 first, and only then does y take the DELETED one at 500.
    StoreFile(table, "x");
    EXPECT_EQ(table.Slot(499).inputOptions.FileName, "x");
    StoreFile(table, "y");
    EXPECT_EQ(table.Slot(500).inputOptions.FileName, "y");
    EXPECT_EQ(table.FullCount(), 501U);
    ExpectFullEntriesLeadInOrder(table);
}

TEST(RebuildTest, PlanKeepsRowOrderAndReportsVanishedSources) {
    ScopedTempDir dir;
    const fs::path out = dir / "out";
    JobTable table;
    std::vector<std::string> sources;
    for (const char* name : {"a.avi", "b.avi", "c.avi", "d.avi"}) {
        sources.push_back((dir / name).string());
        Touch(sources.back());
        TOutputOptions output;
        output.FileName = "/old/" + fs::path(name).stem().string() + "(New_1).3gp";
        output.VideoCodec = "mpeg4";
        ASSERT_TRUE(table.Store(InputOptionsForFile(sources.back()), output).has_value());
    }
    // Before planning, d is removed and b and c swap, so the rows are a, c, b; a's source is
    // deleted and c.3gp already exists in the output folder.
    table.RemoveRow(3);
    ASSERT_TRUE(table.MoveRowUp(2));
    fs::remove(sources[0]);
    std::string error;
    ASSERT_TRUE(EnsureOutputFolder(out.string(), error)) << error;
    Touch(out / "c.3gp");

    // a's row has no source and becomes a failure carrying its row and message. The other rows
    // become steps in row order, with names rebuilt from their stored (New_1) names: c collides
    // and becomes c(New_1).3gp, while b does not collide.
    const RebuildPlan plan = PlanRebuild(table, out.string(), CollisionChoice::GenerateNewName);
    ASSERT_EQ(plan.failures.size(), 1U);
    EXPECT_EQ(plan.failures[0].row, 0U);
    EXPECT_EQ(plan.failures[0].message, std::string(kSourceMissingMessage) + sources[0]);
    ASSERT_EQ(plan.steps.size(), 2U);
    EXPECT_EQ(plan.steps[0].row, 1U);
    EXPECT_EQ(plan.steps[0].inputOptions.FileName, sources[2]);
    EXPECT_EQ(plan.steps[0].outputName, (out / "c(New_1).3gp").string());
    EXPECT_EQ(plan.steps[1].row, 2U);
    EXPECT_EQ(plan.steps[1].inputOptions.FileName, sources[1]);
    EXPECT_EQ(plan.steps[1].outputName, (out / "b.3gp").string());
    // Each step's output options carry the new name and keep the stored fields, such as the video
    // codec.
    for (const RebuildStep& step : plan.steps) {
        EXPECT_EQ(step.outputOptions.FileName, step.outputName);
        EXPECT_EQ(step.outputOptions.VideoCodec, "mpeg4");
    }

    // Tasks are made only for the planned steps; events name tasks, the list shows rows.
    BatchTaskMap tasks;
    // Task numbers follow the order of TaskAdded calls, so task 0 maps to row 1 and task 1 to row
    // 2; numbers outside that range, including -1, map to nothing.
    for (const RebuildStep& step : plan.steps) {
        tasks.TaskAdded(step.row);
    }
    EXPECT_EQ(tasks.TaskCount(), 2U);
    EXPECT_EQ(tasks.RowOfTask(0), std::optional<std::size_t>(1));
    EXPECT_EQ(tasks.RowOfTask(1), std::optional<std::size_t>(2));
    EXPECT_FALSE(tasks.RowOfTask(2).has_value());
    EXPECT_FALSE(tasks.RowOfTask(-1).has_value());
}

// Sources that share a stem got numbered names at add time; the add's empty outputs are gone
// again when the batch starts, and no two tasks of the batch may write one file.
TEST(RebuildTest, NoTwoTasksOfABatchShareAnOutput) {
    struct Case {
        CollisionChoice choice;
        std::vector<std::string> stored;
        std::vector<std::string> expected;
    };
    // Every stored name rebuilds to clip.avi in an empty folder. Under either choice, each later
    // row gets the next free (New_n), because earlier rows of the batch have already claimed the
    // smaller names.
    const Case cases[] = {
        {CollisionChoice::GenerateNewName,
         {"clip.avi", "clip(New_1).avi", "clip(New_2).avi"},
         {"clip.avi", "clip(New_1).avi", "clip(New_2).avi"}},
        {CollisionChoice::Overwrite,
         {"clip(New_1).avi", "clip(New_2).avi"},
         {"clip.avi", "clip(New_1).avi"}},
        // Equal stored names (added while overwriting was chosen).
        {CollisionChoice::Overwrite, {"clip.avi", "clip.avi"}, {"clip.avi", "clip(New_1).avi"}},
    };
    for (const Case& c : cases) {
        ScopedTempDir dir;
        JobTable table;
        // Each row gets its own existing source, so no row fails as missing and every row becomes
        // a step.
        for (std::size_t row = 0; row < c.stored.size(); ++row) {
            const fs::path source = dir / ("source" + std::to_string(row) + ".mp4");
            Touch(source);
            TOutputOptions output;
            output.FileName = "/old/" + c.stored[row];
            ASSERT_TRUE(table.Store(InputOptionsForFile(source.string()), output).has_value());
        }
        const RebuildPlan plan = PlanRebuild(table, dir.path().string(), c.choice);
        std::vector<std::string> names;
        for (const RebuildStep& step : plan.steps) {
            names.push_back(fs::path(step.outputName).filename().string());
        }
        EXPECT_EQ(names, c.expected) << c.stored.front();
    }
}

TEST(RebuildTest, OutputFolderCreationFailsCleanly) {
    ScopedTempDir dir;
    std::string error;
    // Missing parents are created and an existing folder is accepted; a path below a regular file,
    // or an empty path, returns false with an error text.
    EXPECT_TRUE(EnsureOutputFolder((dir / "x" / "y" / "z").string(), error));
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));
    EXPECT_TRUE(EnsureOutputFolder((dir / "x").string(), error));
    Touch(dir / "file");
    EXPECT_FALSE(EnsureOutputFolder((dir / "file" / "sub").string(), error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(EnsureOutputFolder("", error));
    EXPECT_FALSE(error.empty());
}

TEST(TaskAssemblyTest, AllSupportedFilterCoversEverySpecificFilter) {
    const auto filters = OpenDialogFilters();
    // Twenty filters: the first lists every supported pattern, the second matches all files, and
    // each of the rest covers one group of types.
    ASSERT_EQ(filters.size(), 20U);
    EXPECT_EQ(filters[0].label, "所有支持的文件类型");
    EXPECT_EQ(filters[1].patterns, "*.*");
    std::string all(filters[0].patterns);
    // Only ASCII upper-case letters are lowered; the specific patterns are compared as given, so
    // each must already be lower case to be found.
    std::transform(all.begin(), all.end(), all.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    // Wrapping in semicolons lets each pattern match only as a whole entry, so *.mp would not be
    // found inside *.mp4.
    all = ";" + all + ";";
    for (std::size_t i = 2; i < filters.size(); ++i) {
        std::string_view patterns = filters[i].patterns;
        while (!patterns.empty()) {
            const auto end = patterns.find(';');
            const std::string pattern(patterns.substr(0, end));
            EXPECT_NE(all.find(";" + pattern + ";"), std::string::npos) << pattern;
            // A pattern list with no trailing semicolon ends the loop after its last pattern.
            patterns =
                end == std::string_view::npos ? std::string_view{} : patterns.substr(end + 1);
        }
    }
}

} // namespace
} // namespace talvoro
