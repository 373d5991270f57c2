// Files made by the profiles of today's formats (HEVC, AV1, VP9, Opus) play in `talvoro-cli play`
// to their end, and the media information dialog's summary describes their codecs and numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "MediaSummary.h"
#include "ProfileCatalogue.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

struct MadeFileCase {
    std::int32_t profileIndex;
    const char* videoCodec; // as the summary names it; empty for sound alone
    const char* audioCodec;
    const char* width;
    const char* height;
};

class TodaysFormatsPlayTest : public ::testing::TestWithParam<MadeFileCase> {};

TEST_P(TodaysFormatsPlayTest, PlaysToTheEndAndIsDescribed) {
    const MadeFileCase& c = GetParam();
    const OutputProfile* profile = ProfileCatalogue::Find(c.profileIndex);
    ASSERT_NE(profile, nullptr);
    const fs::path source = profile->isAudioOnly ? ShortAudioSource() : ShortVideoSource();
    ScopedTempDir home;
    const fs::path folder = home / "out";
    const std::vector<std::string> convert{
        "convert", "-p", std::to_string(c.profileIndex), "-o", folder.string(), source.string()};
    const CliRun converted = RunCli(convert, IsolatedEnvironment(home.path()));
    ASSERT_EQ(converted.exitCode, 0) << Describe(convert, converted);
    ASSERT_EQ(FileNamesIn(folder).size(), 1u);
    const fs::path made = folder / FileNamesIn(folder).front();

    auto environment = IsolatedEnvironment(home.path());
    environment["SDL_VIDEODRIVER"] = "offscreen";
    environment["SDL_AUDIODRIVER"] = "dummy";
    // Under the sanitizers the play run checks memory errors but not the leaks SDL's video
    // drivers keep for the process's life.
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    const std::vector<std::string> play{"play", made.string()};
    const CliRun played = RunCli(play, environment, false, 60);
    EXPECT_EQ(played.exitCode, 0) << Describe(play, played);

    const MediaSummary summary = GatherMediaSummary(made.string());
    if (c.videoCodec[0] != '\0') {
        EXPECT_NE(summary.videoText.find(c.videoCodec), std::string::npos) << summary.videoText;
    }
    EXPECT_NE(summary.audioText.find(c.audioCodec), std::string::npos) << summary.audioText;
    EXPECT_EQ(summary.width, c.width);
    EXPECT_EQ(summary.height, c.height);
    EXPECT_EQ(summary.sampleRate, "48000");
    EXPECT_EQ(summary.channels, "2");
}

INSTANTIATE_TEST_SUITE_P(EveryProfile, TodaysFormatsPlayTest,
                         ::testing::Values(MadeFileCase{400, "hevc", "aac", "1920", "1080"},
                                           MadeFileCase{401, "hevc", "aac", "176", "144"},
                                           MadeFileCase{402, "hevc", "aac", "176", "144"},
                                           MadeFileCase{403, "av1", "aac", "176", "144"},
                                           MadeFileCase{404, "av1", "opus", "176", "144"},
                                           MadeFileCase{405, "vp9", "opus", "176", "144"},
                                           MadeFileCase{406, "", "opus", "-1", "-1"}),
                         [](const ::testing::TestParamInfo<MadeFileCase>& info) {
                             return "Profile" + std::to_string(info.param.profileIndex);
                         });

} // namespace
} // namespace talvoro::testing
