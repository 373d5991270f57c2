// talvoro-make-fixture: writes a test media file with the fixture generator, from flags or by
// fixture name. The benchmarks make their long, large sources with it.
#include "MediaFixtures.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

namespace {

namespace fs = std::filesystem;
using talvoro::testing::FixtureSpec;

// Exit status 1 means the generator threw while writing. Status 2 means the arguments were bad or
// the output already exists. Status 0 covers success and also --help and --list.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = R"(Usage:
  talvoro-make-fixture [OPTIONS] --out FILE
  talvoro-make-fixture --name NAME [OPTIONS] [--out FILE]
  talvoro-make-fixture --list

Writes a test media file: a moving test pattern with a frame counter and one sine tone per
channel (440 Hz, 660 Hz, ...), encoded bit-exact, so the same options give the same bytes.

  --name NAME           start from a named fixture (see --list); the options below change it
  --list                print the named fixtures and how they are made
  --out FILE            the file to write (with --name, default: NAME in the current folder)
  --force               replace FILE when it exists (default: refuse)
  --format NAME         container: muxer name (mp4, matroska, vob) or extension (mkv, .m4a);
                        default: the extension of FILE
  --video ENCODER       video encoder (libx264, mpeg4, mpeg2video, ...) or "none"
  --size WxH            frame size, e.g. 1920x1080 or hd1080 (default 320x240)
  --rate RATE           frame rate, e.g. 25, 30000/1001, 29.97, ntsc (default 25)
  --video-bitrate RATE  bits per second, e.g. 800k, 4M (default: the encoder's)
  --tag FOURCC          video codec tag written by the muxer, e.g. XVID
  --sar N:D             sample aspect ratio, e.g. 16:15
  --preset NAME         the video encoder's preset; for long libx264 sources "ultrafast"
  --video-option K=V    any option of the video encoder (repeatable)
  --audio ENCODER       audio encoder (aac, libmp3lame, ac3, mp2, pcm_s16le, ...) or "none"
  --sample-rate HZ      default 44100
  --channels N          default 2
  --audio-bitrate RATE  bits per second, e.g. 128k
  --audio-option K=V    any option of the audio encoder (repeatable)
  --duration SECONDS    default 3
  --title TEXT          the container's title
  --threads N           encoder threads; 0 = automatic (default 0, named fixtures 1)
  --quiet               no progress line
  --verbose             show the libraries' messages
  --help                this text

Example (a benchmark source):
  talvoro-make-fixture --size 1920x1080 --rate 25 --duration 60 --video libx264 \
      --preset ultrafast --video-bitrate 4M --audio aac --out source.mp4
)";

// These are the flags that take the next argument as their value. Any other argument that is not
// one of the switches is rejected as unknown.
constexpr std::string_view kValueFlags[] = {
    "--name",         "--out",           "--format",      "--video",    "--size",
    "--rate",         "--video-bitrate", "--tag",         "--sar",      "--preset",
    "--video-option", "--audio",         "--sample-rate", "--channels", "--audio-bitrate",
    "--audio-option", "--duration",      "--title",       "--threads",
};

// Parse errors are thrown as this type. main catches every std::exception that comes out of
// ParseArguments, so errors from FixtureSpecOf also end with the usage exit status.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text must be consumed, so "12x", "", " 5" and "+5" are rejected. A value outside int
// fails with result_out_of_range. Negative numbers such as "-3" pass.
int ParseInt(std::string_view flag, const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw UsageError(std::string(flag) + ": not a whole number: '" + text + "'");
    }
    return value;
}

// strtod leaves end at the start for "", which equals the end of an empty string, so empty text
// needs its own check. strtod skips leading whitespace and also accepts forms such as "inf".
double ParseSeconds(std::string_view flag, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
        throw UsageError(std::string(flag) + ": not a number: '" + text + "'");
    }
    return value;
}

// "800k", "4M", "128000".
int64_t ParseBitRate(std::string_view flag, const std::string& text) {
    // The text is copied so that a k/M suffix can be stripped. For example, "800k" becomes 800 ×
    // 1e3 = 800000, "4M" becomes 4000000, and "1.5k" becomes 1500.
    std::string digits = text;
    double scale = 1.0;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
        scale = 1e3;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) {
        scale = 1e6;
        digits.pop_back();
    }
    // The number is parsed by ParseSeconds, so a bad number reports "not a number" with the suffix
    // already removed. Zero and negative results are rejected just below.
    const double value = ParseSeconds(flag, digits) * scale;
    if (value <= 0) {
        throw UsageError(std::string(flag) + ": not a bit rate: '" + text + "'");
    }
    return static_cast<int64_t>(value);
}

// The text is split at the first '=', so "x264-params=a=b" gives the key "x264-params" and the
// value "a=b". An empty value ("k=") is allowed, but an empty key ("=v") is not.
std::pair<std::string, std::string> ParseOption(std::string_view flag, const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(std::string(flag) + ": expected KEY=VALUE, got '" + text + "'");
    }
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// The word "none" from the usage text becomes an empty encoder name in the spec. Any other text is
// kept as given.
std::string EncoderOrNone(const std::string& text) {
    return text == "none" ? "" : text;
}

// Holds everything main needs: the fixture to build, where to write it, and the three switches.
struct Request {
    FixtureSpec spec;
    fs::path out;
    bool isForced = false;
    bool isQuiet = false;
    bool isVerbose = false;
};

std::optional<Request> ParseArguments(const std::vector<std::string>& args) {
    Request request;
    // Threads start at 0 for fixtures built from flags. A --name found below replaces the whole
    // spec, including threads.
    request.spec.threads = 0;
    // --name goes first, whatever its place, so the other flags change the named fixture.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--name") {
            request.spec = talvoro::testing::FixtureSpecOf(args[i + 1]);
            // The fixture name becomes the default output path. Because this runs before the main
            // loop, a later or earlier --out still overrides it.
            request.out = fs::u8path(args[i + 1]);
        }
    }
    bool hasFormat = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // --help and --list stop parsing at once and return nullopt, which main turns into exit
        // status 0. Flags before them are still checked, and flags after them are ignored.
        if (flag == "--help" || flag == "-h") {
            std::cout << kUsage;
            return std::nullopt;
        }
        if (flag == "--list") {
            for (const std::string& name : talvoro::testing::FixtureNames()) {
                std::cout << name << "\t"
                          << talvoro::testing::Describe(talvoro::testing::FixtureSpecOf(name))
                          << "\n";
            }
            return std::nullopt;
        }
        if (flag == "--force") {
            request.isForced = true;
            continue;
        }
        if (flag == "--quiet") {
            request.isQuiet = true;
            continue;
        }
        if (flag == "--verbose") {
            request.isVerbose = true;
            continue;
        }
        // rfind("--", 0) == 0 tests whether the flag starts with "--". That is how an unknown
        // option is told apart from a stray argument.
        if (std::find(std::begin(kValueFlags), std::end(kValueFlags), flag) ==
            std::end(kValueFlags)) {
            throw UsageError(
                (flag.rfind("--", 0) == 0 ? "unknown option '" : "unexpected argument '") + flag +
                "'");
        }
        if (i + 1 >= args.size()) {
            throw UsageError(flag + " needs a value");
        }
        // The ++i consumes the value. A value that itself starts with "--" is taken as the value
        // and not as a flag.
        const std::string& value = args[++i];
        FixtureSpec& spec = request.spec;
        // Nothing is left to do here. Skipping the value keeps --name from being reported as
        // unknown.
        if (flag == "--name") {
            // applied above
        } else if (flag == "--out") {
            request.out = fs::u8path(value);
        } else if (flag == "--format") {
            spec.container = value;
            hasFormat = true;
        } else if (flag == "--video") {
            spec.videoEncoder = EncoderOrNone(value);
        } else if (flag == "--size") {
            // The parser fills width and height and accepts abbreviations such as hd1080 as well
            // as WxH.
            if (av_parse_video_size(&spec.width, &spec.height, value.c_str()) < 0) {
                throw UsageError("--size: not a frame size: '" + value + "'");
            }
        } else if (flag == "--rate") {
            if (av_parse_video_rate(&spec.frameRate, value.c_str()) < 0) {
                throw UsageError("--rate: not a frame rate: '" + value + "'");
            }
        } else if (flag == "--video-bitrate") {
            spec.videoBitRate = ParseBitRate(flag, value);
        } else if (flag == "--tag") {
            spec.videoCodecTag = value;
        } else if (flag == "--sar") {
            // The 1000 bounds the numerator and denominator when a decimal such as 1.0667 is
            // turned into a ratio. "16:15" is read directly.
            if (av_parse_ratio(&spec.sampleAspectRatio, value.c_str(), 1000, 0, nullptr) < 0) {
                throw UsageError("--sar: not a ratio: '" + value + "'");
            }
        } else if (flag == "--preset") {
            // The preset is stored as an ordinary encoder option. The options keep the order they
            // were given, so a later --video-option preset=... comes after it.
            spec.videoOptions.emplace_back("preset", value);
        } else if (flag == "--video-option") {
            spec.videoOptions.push_back(ParseOption(flag, value));
        } else if (flag == "--audio") {
            spec.audioEncoder = EncoderOrNone(value);
        } else if (flag == "--sample-rate") {
            spec.sampleRate = ParseInt(flag, value);
        } else if (flag == "--channels") {
            spec.channels = ParseInt(flag, value);
        } else if (flag == "--audio-bitrate") {
            spec.audioBitRate = ParseBitRate(flag, value);
        } else if (flag == "--audio-option") {
            spec.audioOptions.push_back(ParseOption(flag, value));
        } else if (flag == "--duration") {
            spec.durationSeconds = ParseSeconds(flag, value);
        } else if (flag == "--title") {
            spec.title = value;
        } else if (flag == "--threads") {
            spec.threads = ParseInt(flag, value);
        }
    }
    // This check runs only after the loop, so --out may appear anywhere among the arguments.
    if (request.out.empty()) {
        throw UsageError("no output file: give --out FILE");
    }
    // A file named *.mkv is Matroska even when it starts from a named MP4 fixture.
    if (!hasFormat && request.out.has_extension()) {
        request.spec.container = request.out.extension().string();
    }
    // The container is empty only when there is no --format, no extension, and no named fixture
    // that sets one.
    if (request.spec.container.empty()) {
        throw UsageError("no container: give --format NAME or a file name with an extension");
    }
    return request;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<Request> request;
    try {
        // argv[0] is left out, so the argument list starts at the first flag.
        request = ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "talvoro-make-fixture: " << error.what() << "\n"
                  << "Try 'talvoro-make-fixture --help'.\n";
        return kExitUsage;
    }
    // An empty result comes from --help or --list, which have already printed their output.
    if (!request) {
        return 0;
    }
    // The error_code overload keeps exists from throwing. On a filesystem error it reports false,
    // and writing then goes ahead.
    std::error_code error;
    if (!request->isForced && fs::exists(request->out, error)) {
        std::cerr << "talvoro-make-fixture: " << request->out.string()
                  << " exists; give --force to replace it\n";
        return kExitUsage;
    }
    // Without --verbose, only the libraries' error messages are printed.
    av_log_set_level(request->isVerbose ? AV_LOG_INFO : AV_LOG_ERROR);

    // Progress is shown only when stderr is a terminal. Redirected output therefore gets no
    // carriage-return lines.
    const bool showsProgress = !request->isQuiet && isatty(STDERR_FILENO) != 0;
    const double totalSeconds = request->spec.durationSeconds;
    const std::string outText = request->out.string();
    // The callback stays default-constructed when progress is not shown.
    talvoro::testing::FixtureProgress progress;
    if (showsProgress) {
        // The lambda captures outText and totalSeconds by reference; both outlive the MakeFixture
        // call that uses it. The \r rewrites the same line, and %.0f prints whole seconds, for
        // example "source.mp4: 12 of 60 s".
        progress = [&](double writtenSeconds) {
            std::fprintf(stderr, "\r%s: %.0f of %.0f s", outText.c_str(), writtenSeconds,
                         totalSeconds);
        };
    }
    try {
        talvoro::testing::MakeFixture(request->spec, request->out, progress);
    } catch (const std::exception& failure) {
        // The progress line is ended first so the error message starts on its own line.
        if (showsProgress) {
            std::fputs("\n", stderr);
        }
        std::cerr << "talvoro-make-fixture: " << failure.what() << "\n";
        return kExitFailed;
    }
    if (showsProgress) {
        std::fputs("\n", stderr);
    }
    // The summary goes to stdout and describes the final spec, after all flags and the
    // extension-derived container have been applied.
    std::cout << "wrote " << outText << " (" << talvoro::testing::Describe(request->spec) << ")\n";
    return 0;
}
