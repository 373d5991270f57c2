// The command-line suites run the built talvoro-cli as a child process and read its outputs back
// with the media libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "MediaFixtures.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace talvoro::testing {

struct CliRun {
    int exitCode = -1; // -1 when the program did not end by itself
    std::string standardOutput;
    std::string standardError;
};

// Runs talvoro-cli with `arguments`, standard input empty and both outputs captured (pipes, so
// the program sees no terminal unless `onTerminal`: then both go through one pseudo-terminal
// and come back in standardOutput). `environment` adds or replaces variables. A run that takes
// longer than `timeoutSeconds` is killed and fails the test.
CliRun RunCli(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment = {}, bool onTerminal = false,
              int timeoutSeconds = 300);

// Names every run with its outputs in assertion messages.
std::string Describe(const std::vector<std::string>& arguments, const CliRun& run);

// An environment in which talvoro-cli finds its settings file and videos folder under `home`,
// never in the real user's home.
std::map<std::string, std::string> IsolatedEnvironment(const std::filesystem::path& home);

// Short generated sources (1 s): video 176x144 at 25 fps (mpeg4) with stereo AAC at 44100 Hz,
// and the same audio alone. Cached between test processes.
std::filesystem::path ShortVideoSource();
std::filesystem::path ShortAudioSource();

// A generated source made once into the fixture folder, by a name drawn from its FixtureSpec, and
// reused by every test process.
std::filesystem::path CachedFixture(const FixtureSpec& spec, const std::string& extension);

struct StreamFacts {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};        // the stream's real base rate
    AVRational averageFrameRate{0, 1}; // frames over duration, when the library knows it
    int sampleRate = 0;
    int channels = 0;
    // The first frame decoded, and its size for video.
    bool isDecodable = false;
    int decodedWidth = 0;
    int decodedHeight = 0;
};

struct MediaFacts {
    bool isOpen = false;
    std::string openError;
    std::string demuxerName;
    int64_t durationUs = AV_NOPTS_VALUE;
    std::vector<StreamFacts> streams;

    // The first stream of `type`, or nullptr.
    const StreamFacts* First(AVMediaType type) const;
};

// Opens `path` with the libraries and reads its streams; decodes each stream's first frame.
MediaFacts ReadMediaFacts(const std::filesystem::path& path);

// The regular files in `folder`, by name.
std::vector<std::string> FileNamesIn(const std::filesystem::path& folder);

} // namespace talvoro::testing
