// talvoro-cli probe --json: the JSON report read back and compared with the text report of the
// same file, over generated sources and every file of ../shared/media.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliTestSupport.h"
#include "MediaHelpers.h"
#include "TestEnvironment.h"

namespace talvoro::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The value of the report line "NAME: VALUE".
std::string TextField(const std::string& report, const std::string& name) {
    // The report is searched with a newline put in front so that a field on its first line also
    // matches. For "Format Name: mp4\n...", head is "\nFormat Name: " (14 characters), start is 0,
    // and the value begins at report index 0 + 14 - 1 = 13, the "m".
    const std::string head = "\n" + name + ": ";
    const std::size_t start = ("\n" + report).find(head);
    // A missing line gives placeholder text that no JSON value will equal, so the comparison fails
    // and shows which line was absent.
    if (start == std::string::npos) {
        return "(no line " + name + ")";
    }
    const std::size_t valueStart = start + head.size() - 1;
    // When the value is on the last line and has no newline, find returns npos, and the count npos
    // - valueStart takes the rest of the report.
    return report.substr(valueStart, report.find('\n', valueStart) - valueStart);
}

// The report's stream lines, "Stream #N..." in stream order (the report lists a program's
// streams under the program first).
std::vector<std::string> StreamLines(const std::string& report, std::size_t count) {
    // One slot per JSON stream. A slot that no text line fills stays empty, and the caller's
    // ASSERT_FALSE(line.empty()) reports it.
    std::vector<std::string> lines(count);
    std::size_t position = 0;
    while ((position = report.find("Stream #", position)) != std::string::npos) {
        const std::size_t end = report.find('\n', position);
        const std::string line = report.substr(position, end - position);
        // substr(8) skips the 8 characters of "Stream #", and stoul reads the digits that follow,
        // so "Stream #3..." gives index 3. stoul throws if no digit follows.
        const std::size_t index = std::stoul(line.substr(8));
        // Indices at or past count are dropped here. The caller checks separately that no "Stream
        // #<count>" appears.
        if (index < count) {
            lines[index] = line;
        }
        // If the last line has no newline, end is npos, and the next find from npos returns npos,
        // which ends the loop.
        position = end;
    }
    return lines;
}

// "N/A" is what the text report prints for an absent value. Callers build text only when the value
// is not null, because get on a null json throws.
std::string NullOr(const json& value, const std::string& text) {
    return value.is_null() ? "N/A" : text;
}

// Every fact both reports carry must agree.
void ExpectReportsAgree(const fs::path& file) {
    SCOPED_TRACE(file.string());
    const std::vector<std::string> textArguments{"probe", file.string()};
    const std::vector<std::string> jsonArguments{"probe", "--json", file.string()};
    const CliRun textRun = RunCli(textArguments);
    const CliRun jsonRun = RunCli(jsonArguments);
    // Both runs must succeed or fail together. A failing JSON run must print nothing on standard
    // output, so no partial JSON is left behind.
    ASSERT_EQ(jsonRun.exitCode, textRun.exitCode) << Describe(jsonArguments, jsonRun);
    if (textRun.exitCode != 0) {
        EXPECT_TRUE(jsonRun.standardOutput.empty()) << Describe(jsonArguments, jsonRun);
        return;
    }
    json report;
    ASSERT_NO_THROW(report = json::parse(jsonRun.standardOutput))
        << Describe(jsonArguments, jsonRun);
    const std::string& text = textRun.standardOutput;

    EXPECT_EQ(report.at("file"), file.string());
    EXPECT_EQ(report.at("format_name"), TextField(text, "Format Name"));
    EXPECT_EQ(report.at("format_long_name"), TextField(text, "Format Long Name"));
    // The size is checked two ways: formatted as the text report shows it, and against the real
    // file size on disk.
    EXPECT_EQ(ByteSizeText(report.at("size").get<int64_t>()), TextField(text, "File Size"));
    EXPECT_EQ(report.at("size").get<int64_t>(), static_cast<int64_t>(fs::file_size(file)));
    const json& duration = report.at("duration_us");
    EXPECT_EQ(NullOr(duration, duration.is_null() ? "" : TimeText(duration.get<int64_t>())),
              TextField(text, "Duration"));
    const json& bitRate = report.at("bit_rate");
    // The bit rate is integer-divided by 1000 before formatting, so 128999 becomes "128 kb/s", the
    // same truncation the text line must show.
    EXPECT_EQ(NullOr(bitRate, bitRate.is_null()
                                  ? ""
                                  : std::to_string(bitRate.get<int64_t>() / 1000) + " kb/s"),
              TextField(text, "Bit Rate"));

    // Each tag value is cut at its first CR or LF, and what remains must appear somewhere as ":
    // VALUE\n". A value with no line break is used whole, since substr with npos keeps everything.
    for (const auto& [key, value] : report.at("tags").items()) {
        const std::string shown = value.get<std::string>();
        EXPECT_NE(text.find(": " + shown.substr(0, shown.find_first_of("\r\n")) + "\n"),
                  std::string::npos)
            << "tag " << key;
    }

    const json& streams = report.at("streams");
    const std::vector<std::string> lines = StreamLines(text, streams.size());
    // Stream numbers start at 0, so a "Stream #N" with N equal to the JSON count means the text
    // report lists an extra stream.
    ASSERT_EQ(text.find("Stream #" + std::to_string(streams.size())), std::string::npos)
        << "the text report has more streams than the JSON report";
    for (std::size_t index = 0; index < streams.size(); ++index) {
        const json& stream = streams[index];
        const std::string& line = lines[index];
        SCOPED_TRACE(line);
        ASSERT_FALSE(line.empty()) << "no text line for stream " << index;
        // The JSON array order must match each stream's own index field.
        EXPECT_EQ(stream.at("index"), index);
        EXPECT_NE(line.find(" " + stream.at("codec").get<std::string>()), std::string::npos);
        if (!stream.at("language").is_null()) {
            EXPECT_NE(line.find("(" + stream.at("language").get<std::string>() + ")"),
                      std::string::npos);
        }
        const json& streamDuration = stream.at("duration_us");
        EXPECT_NE(line.find("Duration: " +
                            NullOr(streamDuration, streamDuration.is_null()
                                                       ? ""
                                                       : TimeText(streamDuration.get<int64_t>()))),
                  std::string::npos);
        // A null type becomes an empty string, which skips both the video and the audio checks.
        const std::string type = stream.at("type").is_null() ? "" : stream.at("type");
        if (type == "video") {
            EXPECT_NE(line.find(": Video: "), std::string::npos);
            // A width of 0 means the size is unknown, and the text line then need not carry "WxH".
            if (stream.at("width").get<int>() > 0) {
                EXPECT_NE(line.find(std::to_string(stream.at("width").get<int>()) + "x" +
                                    std::to_string(stream.at("height").get<int>())),
                          std::string::npos);
            }
        } else if (type == "audio") {
            EXPECT_NE(line.find(": Audio: "), std::string::npos);
            if (stream.at("sample_rate").get<int>() > 0) {
                EXPECT_NE(line.find(std::to_string(stream.at("sample_rate").get<int>()) + " Hz"),
                          std::string::npos);
            }
            EXPECT_GE(stream.at("channels").get<int>(), 0);
        }
    }
}

// Both generated fixtures must probe the same way in both report forms.
TEST(ProbeJsonTest, GeneratedSourcesAgreeWithTheTextReport) {
    ExpectReportsAgree(ShortVideoSource());
    ExpectReportsAgree(ShortAudioSource());
}

TEST(ProbeJsonTest, SharedMediaAgreeWithTheTextReport) {
    TALVORO_REQUIRE_SHARED_MEDIA(SharedMediaDir());
    int compared = 0;
    for (const std::string& name : FileNamesIn(SharedMediaDir())) {
        // The manifest is not media. The count afterwards guards against a folder that holds
        // nothing else.
        if (name != "MANIFEST.tsv") {
            ExpectReportsAgree(SharedMediaDir() / fs::u8path(name));
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(ProbeJsonTest, FieldsOfAKnownSourceHaveTheirValues) {
    const CliRun run = RunCli({"probe", "--json", ShortVideoSource().string()});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    const json report = json::parse(run.standardOutput);
    const json& streams = report.at("streams");
    ASSERT_EQ(streams.size(), 2u);
    // The two streams may come in either order. If neither is video, streams[1] is taken, and the
    // codec checks below then fail.
    const json& video = streams[0].at("type") == "video" ? streams[0] : streams[1];
    const json& audio = streams[0].at("type") == "audio" ? streams[0] : streams[1];
    EXPECT_EQ(video.at("codec"), "mpeg4");
    EXPECT_EQ(video.at("width"), 176);
    EXPECT_EQ(video.at("height"), 144);
    EXPECT_EQ(video.at("frame_rate"), "25/1");
    // 176x144 with square pixels gives 176:144, which reduces to 11:9.
    EXPECT_EQ(video.at("display_aspect_ratio"), "11:9");
    EXPECT_EQ(video.at("pixel_format"), "yuv420p");
    EXPECT_EQ(audio.at("codec"), "aac");
    EXPECT_EQ(audio.at("sample_rate"), 44100);
    EXPECT_EQ(audio.at("channels"), 2);
    EXPECT_EQ(audio.at("channel_layout"), "stereo");
    // One second of pictures and sound.
    EXPECT_NEAR(report.at("duration_us").get<double>(), 1e6, 0.1e6);
}

// Tags in another character set than UTF-8 still give valid JSON, the bad bytes replaced.
TEST(ProbeJsonTest, TagsThatAreNotUtf8AreReplacedNotFatal) {
    FixtureSpec spec;
    spec.container = "matroska";
    spec.audioEncoder = "mp2";
    spec.durationSeconds = 0.2;
    // The three escaped bytes are not valid UTF-8 in this position.
    spec.title = "Caf\xe9 \xff\xfe";
    const fs::path file = CachedFixture(spec, ".mkv");
    const CliRun run = RunCli({"probe", "--json", file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    json report;
    ASSERT_NO_THROW(report = json::parse(run.standardOutput)) << run.standardOutput;
    // Each of the three bad bytes must become one U+FFFD, the EF BF BD sequence, while the plain
    // ASCII around them is kept.
    EXPECT_EQ(report.at("tags").at("title"), "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ProbeJsonTest, ErrorsNameTheFileAndPrintNoJson) {
    ScopedTempDir folder;
    const fs::path missing = folder / "missing.mp4";
    const fs::path garbage = folder / "garbage.mp4";
    {
        std::FILE* out = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("this is not a media file at all\n", out);
        std::fclose(out);
    }
    // A missing file and an unreadable one must both fail the same way: exit code 1, empty
    // standard output, and the file's name in the error text.
    for (const fs::path& file : {missing, garbage}) {
        const CliRun run = RunCli({"probe", "--json", file.string()});
        EXPECT_EQ(run.exitCode, 1) << run.standardError;
        EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
        EXPECT_NE(run.standardError.find(file.filename().string()), std::string::npos)
            << run.standardError;
    }
    // A misspelled option is a usage error, exit code 2, which is kept apart from the file errors'
    // 1.
    const CliRun usage = RunCli({"probe", "--jsn", missing.string()});
    EXPECT_EQ(usage.exitCode, 2);
}

} // namespace
} // namespace talvoro::testing
