// Every file of ../shared/media damaged four ways (only its header left, cut in half, its last
// bytes missing, a block in the middle overwritten) through probe and convert. Whatever the
// damage, the program ends by itself with status 0 or 1, a refusal names the file, and a refused
// file leaves no output behind.
//
// Bounds of the run time: each file's first 256 KB stand for it (the larger files are cut there
// before the damage); every damaged file is probed, and those of sources up to 20 s long are also
// converted, to 176x144 pictures at 10 frames/s, two at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargestPart = 256 * 1024;
constexpr int64_t kLongestConvertedSourceUs = 20'000'000;
// The longest a run over one damaged file may take: far above any healthy run and above the
// engine's own bound on an input without data (30 s), so only a real hang fails here.
constexpr int kProbeTimeoutSeconds = 90;

struct Damage {
    const char* name;
    std::function<std::string(const std::string&)> apply;
};

// A fixed pseudo-random block, the same on every run.
std::string Noise(std::size_t size) {
    std::string block(size, '\0');
    uint32_t state = 0x2545F491u;
    for (char& byte : block) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return block;
}

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> damages = {
        {"header",
         [](const std::string& b) {
             return b.substr(0, std::min<std::size_t>(b.size() / 8, 4096));
         }},
        {"half", [](const std::string& b) { return b.substr(0, b.size() / 2); }},
        {"tail",
         [](const std::string& b) {
             return b.substr(0, b.size() - std::max<std::size_t>(b.size() / 20, 512));
         }},
        {"overwritten",
         [](const std::string& b) {
             std::string damaged = b;
             const std::size_t size = std::max<std::size_t>(b.size() / 16, 512);
             damaged.replace(b.size() / 2 - size / 2, size, Noise(size));
             return damaged;
         }},
    };
    return damages;
}

// Under the sanitizer build a report ends the program with status 1, like a refusal.
void ExpectNoSanitizerReport(const std::vector<std::string>& arguments, const CliRun& run) {
    for (const char* mark : {"Sanitizer", "runtime error:"}) {
        EXPECT_EQ(run.standardError.find(mark), std::string::npos) << Describe(arguments, run);
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

struct DamagedFile {
    fs::path path;
    bool isShortSource; // converted too
    // Every output of this file starts with it ("half-07-").
    std::string outputPrefix;
};

// The damaged copies of every shared file for one damage, named "<damage>-<number>-<name>".
std::vector<DamagedFile> MakeDamagedCopies(const Damage& damage, const fs::path& folder) {
    std::vector<DamagedFile> files;
    int number = 0;
    for (const std::string& name : FileNamesIn(SharedMediaDir())) {
        if (name == "MANIFEST.tsv") {
            continue;
        }
        std::string bytes = ReadFile(SharedMediaDir() / fs::u8path(name));
        bytes.resize(std::min(bytes.size(), kLargestPart));
        const std::string prefix = std::string(damage.name) + "-" + (number < 10 ? "0" : "") +
                                   std::to_string(number) + "-";
        ++number;
        const fs::path copy = folder / fs::u8path(prefix + name);
        WriteFile(copy, damage.apply(bytes));
        const MediaFacts source = ReadMediaFacts(SharedMediaDir() / fs::u8path(name));
        const bool isShort =
            source.durationUs != AV_NOPTS_VALUE && source.durationUs <= kLongestConvertedSourceUs;
        files.push_back({copy, isShort, prefix});
    }
    return files;
}

TEST(DamagedFileSweepTest, ProbeAndConvertEndCleanlyOnEveryDamagedFile) {
    TALVORO_REQUIRE_SHARED_MEDIA(SharedMediaDir());
    for (const Damage& damage : Damages()) {
        SCOPED_TRACE(damage.name);
        ScopedTempDir home;
        const fs::path sources = home / "damaged";
        const fs::path outputs = home / "out";
        fs::create_directories(sources);
        const std::vector<DamagedFile> files = MakeDamagedCopies(damage, sources);
        ASSERT_FALSE(files.empty());

        for (const DamagedFile& file : files) {
            const std::vector<std::string> arguments{"probe", file.path.string()};
            const CliRun run =
                RunCli(arguments, IsolatedEnvironment(home.path()), false, kProbeTimeoutSeconds);
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << Describe(arguments, run);
            ExpectNoSanitizerReport(arguments, run);
            if (run.exitCode == 0) {
                EXPECT_FALSE(run.standardOutput.empty()) << Describe(arguments, run);
            } else {
                EXPECT_NE(run.standardError.find(file.path.string()), std::string::npos)
                    << Describe(arguments, run);
            }
        }

        std::vector<std::string> arguments{
            "convert",          "-p", "300", "--set", "视频分辨率：=176*144", "--set",
            "视频帧率：=10.00", "-j", "2",   "-o",    outputs.string()};
        for (const DamagedFile& file : files) {
            if (file.isShortSource) {
                arguments.push_back(file.path.string());
            }
        }
        const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()), false,
                                  static_cast<int>(files.size()) * kProbeTimeoutSeconds);
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << Describe(arguments, run);
        ExpectNoSanitizerReport(arguments, run);
        bool isEveryFileConverted = true;
        const std::vector<std::string> written = FileNamesIn(outputs);
        for (const DamagedFile& file : files) {
            if (!file.isShortSource) {
                continue;
            }
            SCOPED_TRACE(file.path.filename().string());
            const bool isConverted =
                run.standardOutput.find(file.path.string() + " -> ") != std::string::npos;
            isEveryFileConverted &= isConverted;
            const auto outputCount =
                std::count_if(written.begin(), written.end(), [&](const std::string& name) {
                    return name.starts_with(file.outputPrefix);
                });
            if (isConverted) {
                EXPECT_EQ(outputCount, 1);
            } else {
                EXPECT_NE(run.standardError.find(file.path.string()), std::string::npos)
                    << "the refusal does not name the file";
                EXPECT_EQ(outputCount, 0) << "a refused file left an output";
            }
        }
        EXPECT_EQ(run.exitCode, isEveryFileConverted ? 0 : 1) << Describe(arguments, run);
    }
}

} // namespace
} // namespace talvoro::testing
