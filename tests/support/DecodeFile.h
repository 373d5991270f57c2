// Reading a media file back with the libraries, for tests that check what a conversion wrote or
// what a source holds: every packet of the audio and video streams is decoded and handed over.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace talvoro::testing {

struct DecodeFileVisitor {
    // Once, after the file was opened and analysed, before anything is read.
    std::function<void(const AVFormatContext& context)> onStreams;
    // Which streams to decode; unset: every audio and video stream with a decoder.
    std::function<bool(const AVStream& stream)> isWanted;
    // Every packet read, of any stream, before it goes to its decoder.
    std::function<void(const AVStream& stream, const AVPacket& packet)> onPacket;
    // Every decoded frame, in decoding order; false stops the reading (the result then has
    // `isStopped`). The frame is unreferenced after the call.
    std::function<bool(const AVStream& stream, AVFrame& frame)> onFrame;
};

struct DecodeFileResult {
    bool isOpened = false; // opened and analysed
    bool isStopped = false;
    int streamCount = 0;
    // Per stream index: the packets a decoder refused and the frames it could not give.
    std::vector<int> decodeErrors;
};

// Opens `path`, decodes what the visitor wants to the end (draining the decoders) and reports
// what failed. A file that cannot be opened gives isOpened false and no call.
DecodeFileResult DecodeFile(const std::filesystem::path& path, const DecodeFileVisitor& visitor);

} // namespace talvoro::testing
