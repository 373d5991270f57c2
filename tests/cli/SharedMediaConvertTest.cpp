// Real files from public test suites through a whole batch: every file of ../shared/media is
// converted by a video profile and, when it has sound, by an audio-only profile, two at a time,
// and each output is read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> SharedMediaFiles() {
    std::vector<fs::path> files;
    for (const std::string& name : FileNamesIn(SharedMediaDir())) {
        if (name != "MANIFEST.tsv") {
            files.push_back(SharedMediaDir() / fs::u8path(name));
        }
    }
    return files;
}

struct BatchCase {
    const char* profile;
    const char* extension;
    bool isAudioOnly;
};

TEST(SharedMediaConvertTest, EveryFileConvertsAndReadsBack) {
    TALVORO_REQUIRE_SHARED_MEDIA(SharedMediaDir());
    const std::vector<fs::path> sources = SharedMediaFiles();
    ASSERT_FALSE(sources.empty());
    // 300: AVI with MPEG-4 (DX50) and AAC; 200: MP3 alone.
    for (const BatchCase& batch :
         {BatchCase{"300", ".avi", false}, BatchCase{"200", ".mp3", true}}) {
        SCOPED_TRACE(std::string("profile ") + batch.profile);
        ScopedTempDir home;
        const fs::path folder = home / "out";
        std::vector<std::string> arguments{"convert", "-p", batch.profile,  "-j",
                                           "2",       "-o", folder.string()};
        for (const fs::path& source : sources) {
            arguments.push_back(source.string());
        }
        const CliRun run = RunCli(arguments, IsolatedEnvironment(home.path()));
        // An audio-only profile refuses a source without sound, with the system's message, and
        // the batch then ends with a failure status; every other file still converts.
        bool isEveryFileConvertible = true;
        for (const fs::path& source : sources) {
            isEveryFileConvertible &=
                !batch.isAudioOnly || ReadMediaFacts(source).First(AVMEDIA_TYPE_AUDIO) != nullptr;
        }
        EXPECT_EQ(run.exitCode, isEveryFileConvertible ? 0 : 1) << Describe(arguments, run);

        for (const fs::path& source : sources) {
            SCOPED_TRACE(source.filename().string());
            const MediaFacts input = ReadMediaFacts(source);
            const StreamFacts* inputAudio = input.First(AVMEDIA_TYPE_AUDIO);
            const StreamFacts* inputVideo = input.First(AVMEDIA_TYPE_VIDEO);
            const bool hasSound = inputAudio != nullptr && inputAudio->isDecodable;
            const bool hasPicture = inputVideo != nullptr && inputVideo->isDecodable;
            if (batch.isAudioOnly && !hasSound) {
                // No sound stream: refused with the system's message. A sound stream without a
                // single decodable frame (a cut-short transport stream) gives nothing to read.
                if (inputAudio == nullptr) {
                    EXPECT_NE(run.standardError.find(
                                  source.string() + ": Output file #0 does not contain any stream"),
                              std::string::npos)
                        << run.standardError;
                }
                continue;
            }
            // Several sources share a stem (fixture.avi, fixture.flv) and the name rule numbers
            // them: take this source's output from the batch's own "SOURCE -> OUTPUT" line.
            const std::string arrow = source.string() + " -> ";
            const size_t from = run.standardOutput.find(arrow);
            fs::path output;
            if (from != std::string::npos) {
                const size_t begin = from + arrow.size();
                const size_t stop = run.standardOutput.find(": ", begin);
                output = fs::u8path(run.standardOutput.substr(begin, stop - begin));
            }
            ASSERT_FALSE(output.empty()) << "no output for it";
            const MediaFacts facts = ReadMediaFacts(output);
            ASSERT_TRUE(facts.isOpen) << facts.openError;
            ASSERT_FALSE(facts.streams.empty());
            // What the source really carries comes out decodable (cut-short sources may have a
            // stream without a single decodable frame, and so has their output).
            if (hasSound) {
                const StreamFacts* audio = facts.First(AVMEDIA_TYPE_AUDIO);
                ASSERT_NE(audio, nullptr);
                EXPECT_TRUE(audio->isDecodable);
                EXPECT_GT(audio->sampleRate, 0);
                EXPECT_GT(audio->channels, 0);
            }
            if (!batch.isAudioOnly && hasPicture) {
                const StreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
                ASSERT_NE(video, nullptr);
                EXPECT_TRUE(video->isDecodable);
                EXPECT_EQ(video->codecId, AV_CODEC_ID_MPEG4);
            }
            if (batch.isAudioOnly) {
                EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO), nullptr);
            }
        }
    }
}

} // namespace
} // namespace talvoro::testing
