// The yardstick of the throughput benchmark: one conversion written directly on the FFmpeg
// libraries with nothing of the engine in between. Demux, decode (send/receive), scale to the
// target size, resample and frame the audio to the encoder's frame size, encode, mux.
//
// The encoders get exactly the settings that are asked for here and nothing else, so that the
// caller can give them the settings the engine applies for the same conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace talvoro::bench {

// Options by name and text value, applied in order with the libraries' option system.
using NamedOptions = std::vector<std::pair<std::string, std::string>>;

struct PlainVideoTarget {
    std::string encoderName;
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 0};  // 0/0: the source's rate
    int64_t bitRate = 0;         // bits per second
    std::string codecTag;        // FourCC written by the muxer; empty: the muxer's choice
    NamedOptions codecOptions;   // generic options of the codec context ("g", "subq")
    NamedOptions privateOptions; // options of the encoder itself ("partitions", "weightp")
};

struct PlainAudioTarget {
    std::string encoderName;
    int64_t bitRate = 0; // bits per second
    int sampleRateHz = 0;
    int channels = 0;
    NamedOptions codecOptions; // generic options of the codec context
};

struct PlainJob {
    std::filesystem::path input;
    std::filesystem::path output; // the container follows the extension
    PlainVideoTarget video;
    PlainAudioTarget audio;
    int codecThreads = 1;      // of every decoder and encoder
    NamedOptions muxerOptions; // handed to the muxer with the header ("movflags")
};

struct PlainResult {
    int64_t videoFramesEncoded = 0;
    int64_t audioSamplesEncoded = 0;
};

// The options of opened encoders that differ from their defaults, one "name=value" per line in
// the libraries' order: the codec context's, then the encoder's own (prefixed "private.").
struct EncoderSettings {
    std::string video;
    std::string audio;
};

// Runs the whole conversion. Throws std::runtime_error naming the step that failed; the output
// may then be incomplete.
PlainResult RunPlainPipeline(const PlainJob& job);

// Opens the input, the decoders and the encoders as the run does, and describes the encoders;
// nothing is written (the output file is not created).
EncoderSettings DescribePlainEncoders(const PlainJob& job);

// The description DescribePlainEncoders gives, for any opened encoder.
std::string DescribeEncoder(const AVCodecContext* encoder);

} // namespace talvoro::bench
