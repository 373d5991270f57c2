// MP4-family outputs have their index (the moov box) in front of the media data, so that a player
// streaming the file can start before it has all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "ProfileCatalogue.h"
#include "TaskAssembly.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

// The types of the top-level boxes of an ISO media file, in file order; empty when a box size
// runs past the end or is impossible.
std::vector<std::string> TopLevelBoxes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    const auto fileSize = static_cast<std::uint64_t>(fs::file_size(path));
    std::vector<std::string> types;
    std::uint64_t offset = 0;
    while (offset + 8 <= fileSize) {
        unsigned char header[16] = {};
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(header), 8);
        std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                             (std::uint64_t{header[2]} << 8) | header[3];
        std::uint64_t headerSize = 8;
        if (size == 1) {
            file.read(reinterpret_cast<char*>(header + 8), 8);
            size = 0;
            for (int i = 8; i < 16; ++i) {
                size = (size << 8) | header[i];
            }
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize - offset;
        }
        if (size < headerSize || offset + size > fileSize) {
            return {};
        }
        types.emplace_back(reinterpret_cast<const char*>(header + 4), 4);
        offset += size;
    }
    return offset == fileSize ? types : std::vector<std::string>{};
}

std::ptrdiff_t PositionOf(const std::vector<std::string>& types, const std::string& type) {
    const auto found = std::find(types.begin(), types.end(), type);
    return found == types.end() ? -1 : found - types.begin();
}

struct IndexCase {
    std::int32_t profileIndex;
    const char* muxerKind;
};

class IndexInFrontTest : public ::testing::TestWithParam<IndexCase> {};

// One profile of each muxer of the family: the sheet's MP4, PSP, iPod (M4A), MOV, 3GP and 3G2
// profiles, and HEVC in MP4 of today's page.
TEST_P(IndexInFrontTest, IndexPrecedesTheMediaData) {
    const OutputProfile* profile = ProfileCatalogue::Find(GetParam().profileIndex);
    ASSERT_NE(profile, nullptr);
    const fs::path source = profile->isAudioOnly ? ShortAudioSource() : ShortVideoSource();
    ScopedTempDir home;
    const fs::path folder = home / "out";
    const std::vector<std::string> arguments{
        "convert", "-p", std::to_string(profile->index), "-o", folder.string(), source.string()};
    const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
    ASSERT_EQ(run.exitCode, 0) << Describe(arguments, run);
    const std::vector<std::string> names = FileNamesIn(folder);
    ASSERT_EQ(names.size(), 1u) << Describe(arguments, run);

    const std::vector<std::string> boxes = TopLevelBoxes(folder / names.front());
    ASSERT_FALSE(boxes.empty()) << names.front() << " is no well-formed ISO media file";
    const auto moov = PositionOf(boxes, "moov");
    const auto mdat = PositionOf(boxes, "mdat");
    ASSERT_GE(moov, 0);
    ASSERT_GE(mdat, 0);
    EXPECT_LT(moov, mdat) << names.front();
}

INSTANTIATE_TEST_SUITE_P(EveryMuxer, IndexInFrontTest,
                         ::testing::Values(IndexCase{12, "mp4"}, IndexCase{4, "psp"},
                                           IndexCase{203, "ipod"}, IndexCase{17, "mov"},
                                           IndexCase{100, "3gp"}, IndexCase{101, "3g2"},
                                           IndexCase{401, "mp4_hevc"}),
                         [](const ::testing::TestParamInfo<IndexCase>& info) {
                             return std::string(info.param.muxerKind);
                         });

} // namespace
} // namespace talvoro::testing
