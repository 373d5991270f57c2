// Test media made by our own generator: a moving test pattern with a frame counter and one sine
// tone per channel (channel k at 440 + 220 k Hz) from the filter library's sources, encoded and
// muxed with the FFmpeg libraries.
// Deterministic (bit-exact codecs and muxers), so a fixture made twice on one machine has the
// same bytes; other processors may give other bytes (encoders pick code by instruction set).
// Used by the test suites and the benchmarks; no GoogleTest here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace talvoro::testing {

using EncoderOptions = std::vector<std::pair<std::string, std::string>>;

struct FixtureSpec {
    // Muxer short name ("mp4", "matroska", "vob") or file extension ("mkv", ".m4a").
    std::string container;

    std::string videoEncoder; // encoder name ("libx264", "mpeg4"); empty: no video stream
    int width = 320;
    int height = 240;
    AVRational frameRate{25, 1};

    std::string audioEncoder; // encoder name ("aac", "libmp3lame"); empty: no audio stream
    int sampleRate = 44100;
    int channels = 2;

    double durationSeconds = 3.0;

    // Optional extras; zero or empty leaves the encoder's or muxer's default.
    int64_t videoBitRate = 0;  // bits per second
    int64_t audioBitRate = 0;  // bits per second
    std::string videoCodecTag; // FourCC written by the muxer, e.g. "XVID"
    AVRational sampleAspectRatio{0, 1};
    std::string title; // container metadata "title", UTF-8
    // Options of the encoders by name, private ("preset") or generic ("g"); an option the
    // encoder does not know is an error.
    EncoderOptions videoOptions;
    EncoderOptions audioOptions;
    // Threads of the encoders and the filter graphs; 0: the library's automatic count.
    int threads = 1;
    // A mark at every whole second, for measuring picture against sound: the picture of that
    // instant is white, and the sound is silent but for a 1 kHz click of 10 ms at each mark.
    bool hasMarks = false;
};

// Frames the generator writes: the duration rounded to whole frames.
int64_t VideoFrameCount(const FixtureSpec& spec);
// Samples the generator sends to the audio encoder: the duration rounded to whole samples.
int64_t AudioSampleCount(const FixtureSpec& spec);

// One line for logs and messages, e.g. "mp4: libx264 320x240 25/1 fps, aac 44100 Hz 2 ch, 3 s".
std::string Describe(const FixtureSpec& spec);

// Called now and then while a fixture is written, with the seconds of media written so far.
using FixtureProgress = std::function<void(double writtenSeconds)>;

// Writes the fixture to `path`, replacing an existing file only once the new one is complete
// (written under a temporary name in the same folder, then renamed). Throws std::runtime_error
// naming what failed; nothing is left behind then.
void MakeFixture(const FixtureSpec& spec, const std::filesystem::path& path,
                 const FixtureProgress& progress = {});

// The named fixtures, in a fixed order, and how each is made. FixtureSpecOf throws
// std::runtime_error listing the known names for an unknown one.
const std::vector<std::string>& FixtureNames();
FixtureSpec FixtureSpecOf(const std::string& name);

// The path of the named fixture, generated on first use into a folder under FixtureDir() that
// depends on the fixture table and the library versions, so a changed table or library never
// serves stale media. Safe when several processes or threads ask at once.
std::filesystem::path Fixture(const std::string& name);

} // namespace talvoro::testing
