/*
 * Tests the built-in table of libx264 encoder presets and the way a task looks presets up, reads
 * preset files and turns their old option names into generic or private encoder options. The table
 * tests compare kEncoderPresets with names, exact lines and rows of values that ComposeFullPreset
 * expands in a fixed key order. The EncoderPresetsTest fixture points the three preset folder
 * variables at a fresh temporary folder and captures component messages, so file lookups see only
 * what each test writes. Presets are applied through TTranscoder::parse_option, and failures are
 * read back as TranscodeException messages by FailureOf. OpenX264 opens libx264 the way stream
 * setup does and parses the settings report from its first packet, so tests can check what the
 * encoder really did.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "EncoderPresets.h"
#include "EngineErrors.h"
#include "LibraryHandles.h"
#include "LogCapture.h"
#include "LogRouter.h"
#include "TestEnvironment.h"
#include "TranscoderTask.h"

namespace talvoro {
namespace {

namespace fs = std::filesystem;
using ::talvoro::testing::LibraryLines;
using ::talvoro::testing::ScopedLogCapture;
using ::talvoro::testing::ScopedTempDir;
using PrivateOptions = std::vector<std::pair<std::string, std::string>>;

// Splits on '\n' with no trailing empty entry: "a=1\nb=2\n" gives {"a=1", "b=2"}, while "a\n\nb"
// keeps the blank middle line. Without a newline, substr(0, npos) takes the rest and remove_prefix
// empties the view, which ends the loop.
std::vector<std::string> LinesOf(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// An unknown name yields a marker that names it, so a comparison fails visibly instead of
// dereferencing null; two different missing names never compare equal.
std::string TextOf(std::string_view presetName) {
    const TOptionsPreset* preset = FindEncoderPreset(presetName);
    return preset != nullptr ? std::string(preset->text)
                             : "<missing " + std::string(presetName) + ">";
}

// Parent folders are made first so tests can write straight into nested preset folders; the
// temporary stream is closed, and so flushed, at the end of the statement.
void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    // Only the first value seen for a name is saved, so calling Set twice in one test still
    // restores the value from before the test; nullopt records that the variable was unset.
    void Set(const char* name, const std::string& value) {
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name);
            saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv(name, value.c_str(), 1);
    }
    // Each saved name is put back, or unset again if it was absent before the test.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    // Values from before the test, keyed by variable name; nullopt means the variable did not
    // exist.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Preset folders point into a fresh temporary folder, and component messages are captured.
class EncoderPresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.Set("TALVORO_PRESET_DIR", (temp_ / "preset-dir").string());
        environment_.Set("TALVORO_CONFIG_DIR", (temp_ / "config").string());
        environment_.Set("XDG_DATA_DIRS", (temp_ / "data").string());
        capture_.emplace(llVerbose, LibraryLines::Ignored);
    }

    // Capturing ends here, before the members are destroyed; environment_ is restored later, when
    // the fixture itself goes.
    void TearDown() override { capture_.reset(); }

    // Tests scan these for "no counterpart", which would mean an old preset option found no
    // translation.
    std::vector<std::string> TakeMessages() { return capture_->TakeMessages(); }

    // The message of the TranscodeException that `action` raises, or a note that none came.
    static std::string FailureOf(const std::function<void()>& action) {
        // Only TranscodeException is caught; any other exception still escapes and fails the test.
        try {
            action();
        } catch (const TranscodeException& error) {
            return error.what();
        }
        return "<no exception>";
    }

    // Reads from the task's stored video codec options, not from an encoder, so it shows what a
    // preset stored before any encoder exists. An unknown name fails the check and returns 0.
    static int StoredInt(TTranscoder& task, const char* name) {
        int64_t value = 0;
        EXPECT_GE(
            av_opt_get_int(task.option_store().codec_options(AVMEDIA_TYPE_VIDEO), name, 0, &value),
            0)
            << name;
        return static_cast<int>(value);
    }

    // Declared before the private members, so it is destroyed after environment_ has restored the
    // variables that point into it.
    ScopedTempDir temp_;

private:
    ScopedEnvironment environment_;
    // Optional so the capture can start in SetUp and end in TearDown.
    std::optional<ScopedLogCapture> capture_;
};

// --- The table ---------------------------------------------------------------------------------

TEST(EncoderPresetTableTest, HoldsTheThirtySixNamesInOrder) {
    constexpr std::array<std::string_view, 36> kNames = {
        "libx264-baseline",
        "libx264-default",
        "libx264-fast",
        "libx264-fast_firstpass",
        "libx264-faster",
        "libx264-faster_firstpass",
        "libx264-fastfirstpass",
        "libx264-hq",
        "libx264-ipod320",
        "libx264-ipod640",
        "libx264-lossless_fast",
        "libx264-lossless_max",
        "libx264-lossless_medium",
        "libx264-lossless_slow",
        "libx264-lossless_slower",
        "libx264-lossless_ultrafast",
        "libx264-main",
        "libx264-max",
        "libx264-medium",
        "libx264-medium_firstpass",
        "libx264-normal",
        "libx264-placebo",
        "libx264-placebo_firstpass",
        "libx264-slow",
        "libx264-slow_firstpass",
        "libx264-slower",
        "libx264-slower_firstpass",
        "libx264-slowfirstpass",
        "libx264-superfast",
        "libx264-superfast_firstpass",
        "libx264-ultrafast",
        "libx264-ultrafast_firstpass",
        "libx264-veryfast",
        "libx264-veryfast_firstpass",
        "libx264-veryslow",
        "libx264-veryslow_firstpass",
    };
    // Sizes are compared first so the index loop cannot run past the table.
    ASSERT_EQ(kEncoderPresets.size(), kNames.size());
    for (size_t index = 0; index < kNames.size(); ++index) {
        EXPECT_EQ(kEncoderPresets[index].name, kNames[index]) << index;
        const std::string_view text = kEncoderPresets[index].text;
        // Every text must end in '\n'; since LinesOf adds no empty entry for that last newline,
        // each line it returns must then hold an '='.
        EXPECT_TRUE(!text.empty() && text.back() == '\n') << kNames[index];
        for (const std::string& line : LinesOf(text)) {
            EXPECT_NE(line.find('='), std::string::npos) << kNames[index] << ": " << line;
        }
    }
    // Lookup ignores letter case but not surrounding spaces, and a bare "default" is no table
    // name.
    EXPECT_EQ(FindEncoderPreset("LibX264-DEFAULT"), &kEncoderPresets[1]);
    EXPECT_EQ(FindEncoderPreset("default"), nullptr);
    EXPECT_EQ(FindEncoderPreset("libx264-default "), nullptr);
}

TEST(EncoderPresetTableTest, FourEntriesShareTheTextOfAnother) {
    // Each pair names an entry and the entry whose text it repeats exactly.
    const std::pair<std::string_view, std::string_view> kShared[] = {
        {"libx264-medium_firstpass", "libx264-fast_firstpass"},
        {"libx264-placebo_firstpass", "libx264-placebo"},
        {"libx264-slower_firstpass", "libx264-slow_firstpass"},
        {"libx264-ultrafast_firstpass", "libx264-ultrafast"},
    };
    for (const auto& [entry, source] : kShared) {
        EXPECT_EQ(TextOf(entry), TextOf(source)) << entry;
    }
    // No other two entries share a text.
    for (size_t a = 0; a < kEncoderPresets.size(); ++a) {
        // Compares each pair once; b starts after a, so no entry is compared with itself.
        for (size_t b = a + 1; b < kEncoderPresets.size(); ++b) {
            if (kEncoderPresets[a].text != kEncoderPresets[b].text) {
                continue;
            }
            // A pair found equal is accepted when it is listed, in either order.
            const bool isListed = std::any_of(std::begin(kShared), std::end(kShared), [&](auto s) {
                return (s.first == kEncoderPresets[a].name &&
                        s.second == kEncoderPresets[b].name) ||
                       (s.first == kEncoderPresets[b].name && s.second == kEncoderPresets[a].name);
            });
            EXPECT_TRUE(isListed) << kEncoderPresets[a].name << " " << kEncoderPresets[b].name;
        }
    }
}

TEST(EncoderPresetTableTest, ShortPresetsHaveExactlyTheirLines) {
    // These presets are short enough to list completely; the lines must match in count, text and
    // order.
    const std::pair<std::string_view, std::vector<std::string>> kShort[] = {
        {"libx264-baseline", {"coder=0", "bf=0", "flags2=-wpred-dct8x8", "wpredp=0"}},
        {"libx264-main", {"flags2=-dct8x8"}},
        {"libx264-ipod320",
         {"coder=0", "bf=0", "flags2=-wpred-dct8x8", "level=13", "maxrate=768000",
          "bufsize=3000000", "wpredp=0"}},
        {"libx264-ipod640",
         {"coder=0", "bf=0", "refs=1", "flags2=-wpred-dct8x8", "level=30", "maxrate=10000000",
          "bufsize=10000000", "wpredp=0"}},
    };
    // TextOf puts a marker in place of a missing preset, so a missing name fails here rather than
    // crashing.
    for (const auto& [name, lines] : kShort) {
        EXPECT_EQ(LinesOf(TextOf(name)), lines) << name;
    }
}

TEST(EncoderPresetTableTest, DefaultIsTheMainWindowsTwentyTwoLines) {
    // Twenty-two lines: the full key order without cqp, which this preset leaves out.
    EXPECT_EQ(LinesOf(TextOf("libx264-default")),
              (std::vector<std::string>{"coder=1",
                                        "flags=+loop",
                                        "cmp=+chroma",
                                        "partitions=+parti8x8+parti4x4+partp8x8+partb8x8",
                                        "me_method=hex",
                                        "subq=7",
                                        "me_range=16",
                                        "g=250",
                                        "keyint_min=25",
                                        "sc_threshold=40",
                                        "i_qfactor=0.71",
                                        "b_strategy=1",
                                        "qcomp=0.6",
                                        "qmin=10",
                                        "qmax=51",
                                        "qdiff=4",
                                        "bf=3",
                                        "refs=3",
                                        "directpred=1",
                                        "trellis=1",
                                        "flags2=+mixed_refs+wpred+dct8x8+fastpskip",
                                        "wpredp=2"}));
}

// Full presets: fixed line order, eight lines alike everywhere, the rest from a row of values
// where an empty value leaves an optional line out.
constexpr std::array<std::string_view, 23> kFullPresetOrder = {
    "coder",      "flags",   "cmp",        "partitions",   "me_method", "subq",
    "me_range",   "g",       "keyint_min", "sc_threshold", "i_qfactor", "b_strategy",
    "qcomp",      "qmin",    "qmax",       "qdiff",        "bf",        "refs",
    "directpred", "trellis", "flags2",     "cqp",          "wpredp"};
// The only keys a full preset may leave out; every other key of kFullPresetOrder must appear.
constexpr std::array<std::string_view, 4> kOptionalLines = {"bf", "refs", "trellis", "cqp"};
// Eight keys whose value is the same in every full preset, so rows do not repeat them.
const std::map<std::string_view, std::string_view> kCommonLines = {
    {"cmp", "+chroma"}, {"g", "250"},   {"keyint_min", "25"}, {"i_qfactor", "0.71"},
    {"qcomp", "0.6"},   {"qmin", "10"}, {"qmax", "51"},       {"qdiff", "4"}};
// The other fifteen keys, in the order a row gives their values; together with kCommonLines they
// cover all 23 keys.
constexpr std::array<std::string_view, 15> kRowColumns = {
    "coder", "flags", "partitions", "me_method", "subq",   "me_range", "sc_threshold", "b_strategy",
    "bf",    "refs",  "directpred", "trellis",   "flags2", "cqp",      "wpredp"};

// Walks the fixed key order, taking a common key's fixed value or else the row value at that key's
// column, and drops a line whose value is empty. For libx264-default the cqp column (index 13) is
// "", so 22 lines result, matching the test above.
std::vector<std::string> ComposeFullPreset(const std::array<std::string_view, 15>& row) {
    std::vector<std::string> lines;
    for (std::string_view key : kFullPresetOrder) {
        std::string_view value;
        if (const auto common = kCommonLines.find(key); common != kCommonLines.end()) {
            value = common->second;
        } else {
            // Every key that is not common is in kRowColumns, so its distance from begin() is the
            // column index into the row.
            const auto column = std::find(kRowColumns.begin(), kRowColumns.end(), key);
            value = row[column - kRowColumns.begin()];
        }
        if (!value.empty()) {
            lines.push_back(std::string(key) + "=" + std::string(value));
        }
    }
    return lines;
}

TEST(EncoderPresetTableTest, FullPresetsFollowTheirRows) {
    // Rows are given in kRowColumns order; for example, lossless_max leaves bf and trellis empty
    // but sets cqp to 0.
    const std::pair<std::string_view, std::array<std::string_view, 15>> kRows[] = {
        {"libx264-default",
         {"1", "+loop", "+parti8x8+parti4x4+partp8x8+partb8x8", "hex", "7", "16", "40", "1", "3",
          "3", "1", "1", "+mixed_refs+wpred+dct8x8+fastpskip", "", "2"}},
        {"libx264-fastfirstpass",
         {"1", "+loop", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8", "dia", "2", "16", "40",
          "1", "3", "1", "3", "0", "-bpyramid-wpred-mixed_refs-dct8x8+fastpskip", "", "2"}},
        {"libx264-lossless_max",
         {"1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8", "esa", "8", "16", "40",
          "1", "", "16", "1", "", "+mixed_refs+dct8x8+fastpskip", "0", "2"}},
        {"libx264-lossless_ultrafast",
         {"0", "+loop", "-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8", "dia", "0", "16", "40",
          "1", "", "", "1", "", "+fastpskip", "0", ""}},
        {"libx264-placebo",
         {"1", "+loop", "+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8", "tesa", "10", "24", "40",
          "2", "16", "16", "3", "2", "+bpyramid+mixed_refs+wpred+dct8x8-fastpskip", "", "2"}},
        {"libx264-ultrafast",
         {"0", "-loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "0", "16", "0", "0", "0",
          "1", "1", "0", "-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree", "", "0"}},
        {"libx264-veryslow_firstpass",
         {"1", "+loop", "-parti8x8-parti4x4-partp8x8-partb8x8", "dia", "2", "24", "40", "2", "8",
          "1", "3", "0", "+bpyramid-mixed_refs+wpred-dct8x8+fastpskip", "", "2"}},
        {"libx264-superfast",
         {"1", "+loop", "+parti8x8+parti4x4-partp8x8-partb8x8", "dia", "1", "16", "40", "1", "3",
          "1", "1", "0", "+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree", "", "0"}},
    };
    // Each listed preset must equal its composed lines exactly, in count and order.
    for (const auto& [name, row] : kRows) {
        EXPECT_EQ(LinesOf(TextOf(name)), ComposeFullPreset(row)) << name;
    }

    // Every other long text keeps the order, the common lines and the mandatory lines too.
    for (const TOptionsPreset& preset : kEncoderPresets) {
        // Full presets are told apart by length: the longest short preset, ipod640, has eight
        // lines.
        const std::vector<std::string> lines = LinesOf(preset.text);
        if (lines.size() < 10) {
            continue;
        }
        SCOPED_TRACE(std::string(preset.name));
        // Cursor into the fixed order; each line's key must be found at or after it.
        auto nextKey = kFullPresetOrder.begin();
        for (const std::string& line : lines) {
            const std::string key = line.substr(0, line.find('='));
            // Keys skipped on the way to the line's key must be optional; with lossless_max, bf is
            // skipped between qdiff and refs and is allowed to be.
            for (; nextKey != kFullPresetOrder.end() && *nextKey != key; ++nextKey) {
                EXPECT_NE(std::find(kOptionalLines.begin(), kOptionalLines.end(), *nextKey),
                          kOptionalLines.end())
                    << "missing " << *nextKey;
            }
            // Reaching the end means the key did not come after the previous one, whether it is
            // out of order, repeated or unknown; ASSERT stops the whole test here.
            ASSERT_NE(nextKey, kFullPresetOrder.end()) << "out of order: " << line;
            // Moving past the matched key means the same key a second time also fails.
            ++nextKey;
            // Common keys must also carry their shared value, compared with the text after "key=".
            if (const auto common = kCommonLines.find(key); common != kCommonLines.end()) {
                EXPECT_EQ(line.substr(key.size() + 1), common->second);
            }
        }
    }
}

// --- Looking presets up -------------------------------------------------------------------------

TEST_F(EncoderPresetsTest, NamesAreFoundWithoutRegardToCaseAndComposedWithThePendingCodec) {
    // Options in before are given first; isApplied says whether the preset is expected to be
    // found.
    struct Case {
        std::vector<std::pair<std::string, std::string>> before;
        std::string optionName;
        std::string value;
        bool isApplied;
    };
    // Table names work without a codec; a bare "default" is composed with the pending codec of the
    // preset's kind. With only an audio codec, vpre fails. A later vcodec=copy clears the video
    // codec, so scodec must supply it.
    const Case kCases[] = {
        {{}, "vpre", "LIBX264-DEFAULT", true},
        {{{"vcodec", "libx264"}}, "vpre", "default", true},
        {{{"acodec", "libx264"}}, "apre", "default", true},
        {{{"scodec", "libx264"}}, "spre", "default", true},
        // A video preset without a video codec composes with the subtitle codec, not the audio.
        {{{"acodec", "mp2"}, {"scodec", "libx264"}}, "vpre", "default", true},
        {{{"acodec", "libx264"}}, "vpre", "default", false},
        {{{"vcodec", "libx264"}, {"vcodec", "copy"}}, "vpre", "default", false},
        {{{"vcodec", "libx264"}, {"vcodec", "copy"}, {"scodec", "libx264"}},
         "vpre",
         "default",
         true},
        {{}, "vpre", "default", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.optionName + "=" + c.value + " after " + std::to_string(c.before.size()));
        // A fresh task per case keeps one case's options from reaching the next.
        TTranscoder task;
        for (const auto& [name, value] : c.before) {
            task.parse_option(name, value);
        }
        if (c.isApplied) {
            ASSERT_NO_THROW(task.parse_option(c.optionName, c.value));
            // refs=3 and g=250 are lines of libx264-default, so they show its text was applied.
            EXPECT_EQ(StoredInt(task, "refs"), 3);
            EXPECT_EQ(StoredInt(task, "g"), 250);
        } else {
            // The message names the value as given, not the composed name it was looked up under.
            EXPECT_EQ(FailureOf([&] { task.parse_option(c.optionName, c.value); }),
                      "Preset \"default\" not found");
            // A failed lookup stores no generic option; the earlier codec choices are not among
            // the stored names.
            EXPECT_TRUE(task.option_store().names_set().empty());
        }
    }
}

TEST_F(EncoderPresetsTest, EmptyNamesApplyNothing) {
    // Both an empty vpre value and apply_preset with an empty first argument must leave pending
    // settings and stored options at their defaults.
    TTranscoder task;
    task.parse_option("vpre", "");
    task.apply_preset("", "libx264-default");
    EXPECT_TRUE(task.pending() == PendingSettings{});
    EXPECT_TRUE(task.option_store().names_set().empty());
}

TEST_F(EncoderPresetsTest, PresetFilesSkipTheTableAndAreFoundInTheirFolders) {
    // The first lookup fails because fpre reads files only and never the table.
    TTranscoder task;
    EXPECT_EQ(FailureOf([&] { task.parse_option("fpre", "libx264-default"); }),
              "Preset \"libx264-default\" not found");

    // A name of the table in a preset folder is a file for "fpre" only.
    WriteFile(temp_ / "preset-dir" / "libx264-default", "g=7\n");
    // Once a file of that name exists in the preset folder, fpre reads it: g=7.
    task.parse_option("fpre", "libx264-default");
    EXPECT_EQ(StoredInt(task, "g"), 7);
    // vpre still prefers the table entry, so g returns to the table's 250.
    task.parse_option("vpre", "libx264-default");
    EXPECT_EQ(StoredInt(task, "g"), 250);

    // The more personal folder wins; each folder is searched.
    WriteFile(temp_ / "preset-dir" / "mine", "g=11\n");
    // "mine" now exists in two folders; preset-dir is searched first and gives 11, not 12.
    WriteFile(temp_ / "config" / "presets" / "mine", "g=12\n");
    // Found only in the config folder, after preset-dir has no such file.
    WriteFile(temp_ / "config" / "presets" / "user-only", "g=13\n");
    // The shared folder is XDG_DATA_DIRS with talvoro/presets appended.
    WriteFile(temp_ / "data" / "talvoro" / "presets" / "shared-only", "g=14\n");
    // An absolute path is read directly, wherever it is.
    const std::pair<std::string, int> kFiles[] = {
        {"mine", 11}, {"user-only", 13}, {"shared-only", 14}, {(temp_ / "elsewhere").string(), 15}};
    // Written before the loop reads it; the array only holds its name.
    WriteFile(temp_ / "elsewhere", "g=15\n");
    // vpre takes each of these because none is a table name, so it falls back to preset files.
    for (const auto& [file, gopSize] : kFiles) {
        SCOPED_TRACE(file);
        ASSERT_NO_THROW(task.parse_option("vpre", file));
        EXPECT_EQ(StoredInt(task, "g"), gopSize);
    }

    // A folder part names that file only, and folders are no preset files.
    EXPECT_EQ(FailureOf([&] { task.parse_option("fpre", "sub/mine"); }),
              "Preset \"sub/mine\" not found");
    // A folder named like a preset is skipped, so the lookup still fails.
    fs::create_directories(temp_ / "preset-dir" / "folder");
    EXPECT_EQ(FailureOf([&] { task.parse_option("fpre", "folder"); }),
              "Preset \"folder\" not found");

    // ASSERT_GE allows further folders between the second and the last.
    const std::vector<fs::path> folders = PresetFolders();
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders.front(), temp_ / "preset-dir");
    EXPECT_EQ(folders[1], temp_ / "config" / "presets");
    EXPECT_EQ(folders.back(), temp_ / "data" / "talvoro" / "presets");
}

TEST_F(EncoderPresetsTest, OnlyRegularPresetFilesOfASaneSizeAreRead) {
    TTranscoder task;
    // A named pipe, which would block a reader until something writes to it.
    const fs::path fifo = temp_ / "fifo-preset";
    // mkfifo returns 0 on success; 0600 lets only the owner read and write.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One line over the limit; exactly at it (blank lines count) is still a preset.
    const std::string line = "g=9\n";
    // "g=9\n" is 4 bytes, plus 65532 newlines makes exactly 65536 bytes; too-large adds 4 more,
    // for 65540.
    const std::string atLimit = line + std::string(64 * 1024 - line.size(), '\n');
    WriteFile(temp_ / "at-limit", atLimit);
    WriteFile(temp_ / "too-large", atLimit + line);
    struct Case {
        std::string file;
        std::string failure;
    };
    // A device would exhaust memory, a named pipe would block the task: both end at once.
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: a preset must be a regular file"},
        {fifo.string(), fifo.string() + ": a preset must be a regular file"},
        {(temp_ / "too-large").string(),
         (temp_ / "too-large").string() + ": too large for a preset file (at most 64 KiB)"},
    };
    // Each failure names the file and the reason; neither file is read first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(FailureOf([&] { task.parse_option("vpre", c.file); }), c.failure);
    }
    // Exactly 64 KiB passes, and the blank lines that fill it apply nothing.
    ASSERT_NO_THROW(task.parse_option("vpre", (temp_ / "at-limit").string()));
    EXPECT_EQ(StoredInt(task, "g"), 9);
}

TEST_F(EncoderPresetsTest, FileLineEndsBlankLinesAndIndentsDoNotMatter) {
    // The reference text: one codec line and three generic options, each ended by '\n'.
    const std::string kPlain = "vcodec=mpeg4\ng=33\nqmin=4\nbf=2\n";
    // The second variant mixes CR LF, blank and whitespace-only lines, tabs, trailing spaces, a
    // lone CR between the last two lines and no final line end; the third reorders the lines and
    // spells the codec key in capitals.
    const std::string kVariants[] = {
        kPlain,
        "\r\n  vcodec=mpeg4\r\n\r\n\tg=33  \r\n   \r\nqmin=4\rbf=2",
        "\n\n  g = 33\n qmin=4\n\n bf=2 \n VCODEC=mpeg4\n",
    };
    for (const std::string& text : kVariants) {
        SCOPED_TRACE(text);
        WriteFile(temp_ / "variant", text);
        // A new task per variant, so the checks cannot pass on values from an earlier one.
        TTranscoder task;
        ASSERT_NO_THROW(task.parse_option("fpre", (temp_ / "variant").string()));
        // A vcodec line sets the pending codec name rather than a stored option.
        EXPECT_EQ(task.pending().videoCodecName, "mpeg4");
        EXPECT_EQ(StoredInt(task, "g"), 33);
        EXPECT_EQ(StoredInt(task, "qmin"), 4);
        EXPECT_EQ(StoredInt(task, "bf"), 2);
    }

    // An empty file and one of only whitespace and line ends are valid presets that apply nothing.
    WriteFile(temp_ / "empty", "");
    WriteFile(temp_ / "blank", " \r\n\t\n");
    for (const char* name : {"empty", "blank"}) {
        TTranscoder task;
        ASSERT_NO_THROW(task.parse_option("fpre", (temp_ / name).string())) << name;
        EXPECT_TRUE(task.pending() == PendingSettings{});
        EXPECT_TRUE(task.option_store().names_set().empty());
    }
}

TEST_F(EncoderPresetsTest, BadLinesRaiseTheirMessageAndEndThePreset) {
    struct Case {
        std::string badLine;
        std::string message; // "%N" stands for the preset name
    };
    // The first three lines lack a key, a value or the '='. "#g=5" shows '#' starts no comment,
    // and "vcodec =mpeg4" shows the space before '=' is kept in the key. The rest are values the
    // option does not accept.
    const Case kCases[] = {
        {"=5", "%N: Invalid syntax: \"=5\""},
        {"b=", "%N: Invalid syntax: \"b=\""},
        {"qmin", "%N: Invalid syntax: \"qmin\""},
        {"#g=5", "%N: Invalid option or argument: \"#g=5\", parsed as \"#g\" = \"5\""},
        {"nosuchoption=1",
         "%N: Invalid option or argument: \"nosuchoption=1\", parsed as \"nosuchoption\" = \"1\""},
        {"vcodec =mpeg4",
         "%N: Invalid option or argument: \"vcodec =mpeg4\", parsed as \"vcodec \" = \"mpeg4\""},
        {"qmin=many",
         "%N: Invalid option or argument: \"qmin=many\", parsed as \"qmin\" = \"many\""},
        {"me_method=sideways", "%N: Invalid option or argument: \"me_method=sideways\", parsed as "
                               "\"me_method\" = \"sideways\""},
        {"flags2=+dct8x8+nosuchflag", "%N: Invalid option or argument: "
                                      "\"flags2=+dct8x8+nosuchflag\", parsed as \"flags2\" = "
                                      "\"+dct8x8+nosuchflag\""},
        {"partitions=+parti8x8+partq9", "%N: Invalid option or argument: "
                                        "\"partitions=+parti8x8+partq9\", parsed as "
                                        "\"partitions\" = \"+parti8x8+partq9\""},
    };
    // Values for me_method and partitions are checked only against libx264's private options, so
    // those cases are skipped when it is not built in.
    const bool hasX264 = avcodec_find_encoder_by_name("libx264") != nullptr;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.badLine);
        if (!hasX264 && (c.badLine.starts_with("me_method") || c.badLine.starts_with("part"))) {
            continue; // checked against the encoder's own options only
        }
        // The bad line sits, indented and with trailing spaces, between two good lines; the
        // expected messages quote it without those spaces.
        WriteFile(temp_ / "preset-dir" / "bad", "g=21\n  " + c.badLine + "  \nqmin=3\n");
        // With a pending codec the message carries the composed name.
        for (const bool withCodec : {false, true}) {
            TTranscoder task;
            if (withCodec) {
                task.parse_option("vcodec", "libx264");
            }
            // With libx264 pending, "bad" is looked up as "libx264-bad", which is not in the
            // table, so the file "bad" is read, but the message carries the composed name.
            const std::string presetName = withCodec ? "libx264-bad" : "bad";
            std::string expected = c.message;
            // Replaces the two characters "%N" at the front of each message with the preset name.
            expected.replace(0, 2, presetName);
            EXPECT_EQ(FailureOf([&] { task.parse_option("vpre", "bad"); }), expected);
            // The preset is not rolled back: lines applied before the bad one keep their effect.
            EXPECT_EQ(StoredInt(task, "g"), 21) << "lines before stay applied";
            // The file's qmin=3 comes after the bad line and is never applied; 2 is what the store
            // holds without it.
            EXPECT_EQ(StoredInt(task, "qmin"), 2) << "lines after are not applied";
            // Parsing stops at the bad line, so this preset leaves no private options pending.
            EXPECT_TRUE(task.pending().videoEncoderPrivateOptions.empty());
        }
    }
}

// --- Translation of the old option names -------------------------------------------------------

TEST_F(EncoderPresetsTest, OldNamesBecomeGenericOrPrivateOptions) {
    // Old names are translated only against libx264's options, so the test needs the encoder.
    if (avcodec_find_encoder_by_name("libx264") == nullptr) {
        GTEST_SKIP() << "no libx264 in this build";
    }
    TTranscoder task;
    task.parse_option("vpre", "libx264-default");
    // Follows the preset's line order, with flags +loop becoming no-deblock=0. Partitions are
    // listed in a fixed order, not the text's: "+parti8x8+parti4x4+partp8x8+partb8x8" becomes
    // "i4x4,i8x8,p8x8,b8x8". The flags2 parts each become their own private option.
    EXPECT_EQ(task.pending().videoEncoderPrivateOptions,
              (PrivateOptions{{"coder", "1"},
                              {"x264-params", "no-deblock=0"},
                              {"partitions", "i4x4,i8x8,p8x8,b8x8"},
                              {"motion-est", "hex"},
                              {"sc_threshold", "40"},
                              {"b_strategy", "1"},
                              {"direct-pred", "1"},
                              {"mixed-refs", "1"},
                              {"weightb", "1"},
                              {"8x8dct", "1"},
                              {"fast-pskip", "1"},
                              {"weightp", "2"}}));
    // Names that remained generic options, in the order their lines came.
    EXPECT_EQ(
        task.option_store().names_set(),
        (std::vector<std::string>{"cmp", "subq", "me_range", "g", "keyint_min", "i_qfactor",
                                  "qcomp", "qmin", "qmax", "qdiff", "bf", "refs", "trellis"}));
    // No line of the default preset may lack a translation.
    for (const std::string& message : TakeMessages()) {
        EXPECT_EQ(message.find("no counterpart"), std::string::npos) << message;
    }

    // A later preset replaces values by name; flag lists keep what they do not mention.
    WriteFile(temp_ / "preset-dir" / "later",
              "flags=-loop\npartitions=-parti4x4+partp4x4\nflags2=+bpyramid-mbtree+fast\n"
              "cqp=0\nme_method=umh\n");
    // Applied on top of the first preset in the same task.
    task.parse_option("vpre", "later");
    // Replaced names keep their place: hex becomes umh, and removing i4x4 while adding p4x4 gives
    // "i8x8,p4x4,p8x8,b8x8". New names are appended in line order: b-pyramid and mbtree from
    // flags2, then qp from cqp=0.
    EXPECT_EQ(task.pending().videoEncoderPrivateOptions,
              (PrivateOptions{{"coder", "1"},
                              {"x264-params", "no-deblock=1"},
                              {"partitions", "i8x8,p4x4,p8x8,b8x8"},
                              {"motion-est", "umh"},
                              {"sc_threshold", "40"},
                              {"b_strategy", "1"},
                              {"direct-pred", "1"},
                              {"mixed-refs", "1"},
                              {"weightb", "1"},
                              {"8x8dct", "1"},
                              {"fast-pskip", "1"},
                              {"weightp", "2"},
                              {"b-pyramid", "normal"},
                              {"mbtree", "0"},
                              {"qp", "0"}}));
    // Flags that the generic options still know stay there.
    EXPECT_TRUE(task.option_store().codec_options(AVMEDIA_TYPE_VIDEO)->flags2 &
                AV_CODEC_FLAG2_FAST);
    // flags2 now also has a generic part (+fast), so it is appended to the stored names.
    EXPECT_EQ(task.option_store().names_set().back(), "flags2");

    // With all five partitions removed, the list becomes "none".
    WriteFile(temp_ / "preset-dir" / "partitions",
              "partitions=-parti4x4-parti8x8-partp4x4-partp8x8-partb8x8\n");
    task.parse_option("fpre", "partitions");
    // Index 2 is where partitions was first placed by the default preset.
    EXPECT_EQ(task.pending().videoEncoderPrivateOptions[2],
              (std::pair<std::string, std::string>{"partitions", "none"}));
    WriteFile(temp_ / "preset-dir" / "partitions", "partitions=partb8x8+parti4x4\n");
    // Starting from none, the two partitions come back in fixed order, intra before b-frames, not
    // in the text's order.
    task.parse_option("fpre", "partitions");
    EXPECT_EQ(task.pending().videoEncoderPrivateOptions[2].second, "i4x4,b8x8");

    // Resetting the task drops all pending private options.
    task.reset_task();
    EXPECT_TRUE(task.pending().videoEncoderPrivateOptions.empty());
}

// The x264 settings as the encoder reports them in its first packet, with the SPS's profile.
struct X264Report {
    // The key=value items from x264's "options: " text; an item without '=' maps to an empty
    // string.
    std::map<std::string, std::string> settings;
    // Both stay -1 when no SPS is found in the first packet.
    int profileIdc = -1;
    int levelIdc = -1;
};

// Opens a 64x64 libx264 encoder the way the stream setup does (stored generic options with the
// video encoder flags, then the private ones) and encodes a few frames.
CodecContextPtr OpenX264(const TTranscoder& task, X264Report* report = nullptr) {
    // Callers skip their test when libx264 is missing, so the encoder is assumed present here.
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    CodecContextPtr encoder(avcodec_alloc_context3(x264));
    encoder->width = 64;
    encoder->height = 64;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = {1, 25};
    // One thread, so the checks do not depend on the test machine's core count.
    encoder->thread_count = 1;
    // Generic options go first, filtered to encoding and video options, then the private ones, so
    // the private values are set last.
    task.option_store().apply_stored_options(encoder.get(),
                                             task.option_store().codec_options(AVMEDIA_TYPE_VIDEO),
                                             kEncodingOption | kVideoOption);
    task.apply_encoder_private_options(encoder.get());
    // Without a report the context is returned unopened, so callers can read its configured fields
    // or open it themselves.
    if (report == nullptr) {
        return encoder;
    }
    if (avcodec_open2(encoder.get(), x264, nullptr) < 0) {
        ADD_FAILURE() << "libx264 did not open";
        return encoder;
    }
    FramePtr frame(av_frame_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = encoder->width;
    frame->height = encoder->height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    PacketPtr packet(av_packet_alloc());
    // Only the first packet is parsed: it holds both the SPS and x264's settings text.
    bool isFirstPacket = true;
    // Drains every packet ready now; it is called after each frame and after the final flush.
    const auto receive = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            if (isFirstPacket) {
                isFirstPacket = false;
                const std::string_view data(reinterpret_cast<const char*>(packet->data),
                                            packet->size);
                // Looks for a start code followed by NAL header byte 0x67, an H.264 SPS.
                // profile_idc is the byte after that header and level_idc comes after the
                // constraint byte; sps + 7 < size guarantees both exist.
                const size_t sps = data.find(std::string_view("\0\0\1\x67", 4));
                if (sps != std::string_view::npos && sps + 7 < data.size()) {
                    report->profileIdc = static_cast<uint8_t>(data[sps + 4]);
                    report->levelIdc = static_cast<uint8_t>(data[sps + 6]);
                }
                // x264 writes its settings as text in the first packet; the text ends at a NUL
                // byte and its items are separated by spaces.
                const size_t options = data.find("options: ");
                if (options != std::string_view::npos) {
                    std::string_view rest = data.substr(options + 9);
                    rest = rest.substr(0, rest.find('\0'));
                    while (!rest.empty()) {
                        std::string_view item = rest.substr(0, rest.find(' '));
                        // min() keeps remove_prefix within the view for the last item, which has
                        // no space after it.
                        rest.remove_prefix(std::min(rest.size(), item.size() + 1));
                        const size_t equals = item.find('=');
                        report->settings[std::string(item.substr(0, equals))] =
                            equals == std::string_view::npos ? ""
                                                             : std::string(item.substr(equals + 1));
                    }
                }
                // x264's partition list sets the inter partitions; intra analysis is its own.
                const std::string analyse = report->settings["analyse"];
                // analyse has the form "intra:inter", so "0x3:0x113" gives "0x113". Without ':'
                // the npos + 1 wraps to 0 and the whole value is kept.
                report->settings["analyse.inter"] = analyse.substr(analyse.find(':') + 1);
            }
            av_packet_unref(packet.get());
        }
    };
    // Three frames, each a flat colour: plane p of frame i is filled with 40 * i + 30 * p, so each
    // frame differs from the last.
    for (int index = 0; index < 3; ++index) {
        // The encoder may still hold a reference to the buffer, so it is made writable before it
        // is filled again.
        EXPECT_GE(av_frame_make_writable(frame.get()), 0);
        for (int plane = 0; plane < 3; ++plane) {
            // The rows filled are 64 for luma and 32 for each 4:2:0 chroma plane, each filled over
            // its full linesize.
            std::memset(frame->data[plane], 40 * index + 30 * plane,
                        frame->linesize[plane] * (plane == 0 ? 64 : 32));
        }
        // pts counts frames in the 1/25 time base.
        frame->pts = index;
        EXPECT_GE(avcodec_send_frame(encoder.get(), frame.get()), 0);
        receive();
    }
    // A null frame flushes the encoder, so frames it held back for B-frames come out as packets
    // too.
    avcodec_send_frame(encoder.get(), nullptr);
    receive();
    return encoder;
}

int64_t PrivateInt(AVCodecContext* encoder, const char* name) {
    // A sentinel that is returned if the read fails, making the failed check easy to spot.
    int64_t value = -12345;
    EXPECT_GE(av_opt_get_int(encoder->priv_data, name, 0, &value), 0) << name;
    return value;
}

TEST_F(EncoderPresetsTest, DefaultPresetRunsX264WithItsSettings) {
    if (avcodec_find_encoder_by_name("libx264") == nullptr) {
        GTEST_SKIP() << "no libx264 in this build";
    }
    TTranscoder task;
    task.parse_option("vcodec", "libx264");
    task.parse_option("vpre", "default");

    // Left unopened, so its fields show what the options set rather than what x264 changed on
    // opening.
    const CodecContextPtr configured = OpenX264(task);
    EXPECT_EQ(configured->refs, 3);
    EXPECT_EQ(configured->max_b_frames, 3);
    EXPECT_EQ(configured->gop_size, 250);
    EXPECT_EQ(configured->keyint_min, 25);
    EXPECT_EQ(configured->me_subpel_quality, 7);
    EXPECT_EQ(configured->trellis, 1);
    // Private options are read as integers, so the note names the value that integer stands for.
    EXPECT_EQ(PrivateInt(configured.get(), "motion-est"), 1) << "hex";
    EXPECT_EQ(PrivateInt(configured.get(), "weightp"), 2);
    EXPECT_EQ(PrivateInt(configured.get(), "direct-pred"), 1) << "spatial";
    EXPECT_EQ(PrivateInt(configured.get(), "coder"), 1) << "cabac";
    EXPECT_TRUE(configured->flags & AV_CODEC_FLAG_CLOSED_GOP) << "libx264's default kept";

    // Opening and encoding a second time gives x264's own report of the same settings.
    X264Report report;
    OpenX264(task, &report);
    // Derived values include deblock "1:0:0" from flags +loop, ip_ratio 1.41 from i_qfactor 0.71
    // (1 / 0.71 is about 1.41), qpstep from qdiff, and analyse with intra 0x3 and inter 0x113.
    const std::map<std::string, std::string> kExpected = {{"ref", "3"},
                                                          {"bframes", "3"},
                                                          {"subme", "7"},
                                                          {"me", "hex"},
                                                          {"trellis", "1"},
                                                          {"weightp", "2"},
                                                          {"keyint", "250"},
                                                          {"keyint_min", "25"},
                                                          {"cabac", "1"},
                                                          {"deblock", "1:0:0"},
                                                          {"mixed_ref", "1"},
                                                          {"8x8dct", "1"},
                                                          {"fast_pskip", "1"},
                                                          {"weightb", "1"},
                                                          {"direct", "1"},
                                                          {"scenecut", "40"},
                                                          {"b_adapt", "1"},
                                                          {"me_range", "16"},
                                                          {"chroma_me", "1"},
                                                          {"qpmin", "10"},
                                                          {"qpmax", "51"},
                                                          {"qpstep", "4"},
                                                          {"qcomp", "0.60"},
                                                          {"ip_ratio", "1.41"},
                                                          {"analyse", "0x3:0x113"},
                                                          {"open_gop", "0"}};
    for (const auto& [name, value] : kExpected) {
        EXPECT_EQ(report.settings[name], value) << name;
    }

    // Options applied after the preset override it.
    task.parse_option("g", "100");
    // Options given after the preset replace its values in the same store.
    task.parse_option("refs", "2");
    const CodecContextPtr overridden = OpenX264(task);
    EXPECT_EQ(overridden->gop_size, 100);
    EXPECT_EQ(overridden->refs, 2);
    // Options not given again keep the preset's value.
    EXPECT_EQ(overridden->keyint_min, 25);
}

TEST_F(EncoderPresetsTest, PresetsShapeWhatX264Does) {
    if (avcodec_find_encoder_by_name("libx264") == nullptr) {
        GTEST_SKIP() << "no libx264 in this build";
    }
    struct Case {
        std::string preset;
        std::map<std::string, std::string> settings;
        int profileIdc; // 0: not checked
        int levelIdc;   // 0: not checked
    };
    // Profile 66 is H.264 Baseline and 77 is Main; level 13 means 1.3 and 30 means 3.0. x264
    // reports VBV values in kbit/s, so maxrate=768000 appears as 768.
    const Case kCases[] = {
        {"libx264-baseline",
         {{"bframes", "0"}, {"cabac", "0"}, {"8x8dct", "0"}, {"weightp", "0"}},
         66,
         0},
        {"libx264-ipod320",
         {{"bframes", "0"}, {"cabac", "0"}, {"vbv_maxrate", "768"}, {"vbv_bufsize", "3000"}},
         66,
         13},
        {"libx264-ipod640", {{"ref", "1"}, {"vbv_maxrate", "10000"}}, 66, 30},
        {"libx264-main", {{"8x8dct", "0"}}, 77, 0},
        {"libx264-ultrafast",
         {{"cabac", "0"},
          {"deblock", "0:0:0"},
          {"analyse.inter", "0"},
          {"me", "dia"},
          {"subme", "0"},
          {"ref", "1"},
          {"bframes", "0"},
          {"weightp", "0"},
          {"mbtree", "0"},
          {"scenecut", "0"},
          {"trellis", "0"},
          {"mixed_ref", "0"},
          {"8x8dct", "0"}},
         0,
         0},
        {"libx264-hq",
         {{"me", "umh"}, {"subme", "8"}, {"ref", "4"}, {"direct", "3"}, {"b_adapt", "2"}},
         0,
         0},
        {"libx264-placebo",
         {{"me", "tesa"},
          {"subme", "10"},
          {"me_range", "24"},
          {"bframes", "16"},
          {"b_pyramid", "2"},
          {"trellis", "2"},
          {"fast_pskip", "0"}},
         0,
         0},
        {"libx264-lossless_fast",
         {{"rc", "cqp"}, {"qp", "0"}, {"cabac", "0"}, {"subme", "3"}},
         0,
         0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.preset);
        TTranscoder task;
        // Full table names need no pending codec.
        ASSERT_NO_THROW(task.parse_option("vpre", c.preset));
        X264Report report;
        OpenX264(task, &report);
        for (const auto& [name, value] : c.settings) {
            EXPECT_EQ(report.settings[name], value) << name;
        }
        if (c.profileIdc != 0) {
            EXPECT_EQ(report.profileIdc, c.profileIdc);
        }
        if (c.levelIdc != 0) {
            EXPECT_EQ(report.levelIdc, c.levelIdc);
        }
    }
}

TEST_F(EncoderPresetsTest, EveryPresetOpensX264WithNothingDropped) {
    if (avcodec_find_encoder_by_name("libx264") == nullptr) {
        GTEST_SKIP() << "no libx264 in this build";
    }
    for (const TOptionsPreset& preset : kEncoderPresets) {
        SCOPED_TRACE(std::string(preset.name));
        TTranscoder task;
        ASSERT_NO_THROW(task.parse_option("vpre", std::string(preset.name)));
        // Built unopened so the open result can be checked here on its own.
        const CodecContextPtr encoder = OpenX264(task);
        EXPECT_GE(avcodec_open2(encoder.get(), encoder->codec, nullptr), 0);
        // Messages are taken after each preset, so a "no counterpart" message is traced to the
        // preset that caused it.
        for (const std::string& message : TakeMessages()) {
            EXPECT_EQ(message.find("no counterpart"), std::string::npos) << message;
        }
    }
}

TEST_F(EncoderPresetsTest, OtherEncodersTakeOnlyThePrivateOptionsTheyHave) {
    TTranscoder task;
    task.parse_option("vpre", "libx264-default");
    // mpeg4 is a built-in encoder with private options of its own.
    const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(mpeg4, nullptr);
    CodecContextPtr encoder(avcodec_alloc_context3(mpeg4));
    // Only the private options that mpeg4 has are applied; the others are passed over.
    task.apply_encoder_private_options(encoder.get());
    // Checked only when libx264 is in the build, so these two lines became private options.
    if (avcodec_find_encoder_by_name("libx264") != nullptr) {
        // The old generic options of these names meant the same for mpeg4.
        EXPECT_EQ(PrivateInt(encoder.get(), "sc_threshold"), 40);
        EXPECT_EQ(PrivateInt(encoder.get(), "b_strategy"), 1);
    }
    // Options mpeg4 lacks are passed over without any message.
    EXPECT_TRUE(TakeMessages().empty());
}

} // namespace
} // namespace talvoro
