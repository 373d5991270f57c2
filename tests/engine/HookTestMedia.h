// What the frame hook and preview suites share: their generated source and a reader that
// decodes every picture's luma plane of a file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "LibraryHandles.h"
#include "MediaFixtures.h"
#include "TestEnvironment.h"

namespace talvoro::testing {

// Two seconds of the moving test pattern, 25 fps, 176x144, video only.
inline constexpr int kHookSourceFrames = 50;
inline constexpr int kHookSourceWidth = 176;
inline constexpr int kHookSourceHeight = 144;

// Builds the file only when it is not already there, so later calls and later runs reuse it; an
// existing file is returned as is, even if the spec below no longer matches it. 25 fps for 2.0 s
// gives the 50 pictures of kHookSourceFrames.
inline std::filesystem::path HookSource() {
    const std::filesystem::path path = FixtureDir() / "hooks_25fps_176x144_mpeg4.avi";
    if (!std::filesystem::exists(path)) {
        FixtureSpec spec;
        spec.container = "avi";
        spec.videoEncoder = "mpeg4";
        spec.width = kHookSourceWidth;
        spec.height = kHookSourceHeight;
        spec.frameRate = {25, 1};
        spec.durationSeconds = 2.0;
        MakeFixture(spec, path);
    }
    return path;
}

struct LumaFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // rows without padding

    // Rows are stored back to back, so (x, y) sits at y * width + x; for the 176-wide source, (3,
    // 2) reads index 355. Both coordinates must lie inside width and height.
    int At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Every decoded picture's luma plane, in output order; empty when the file cannot be read.
inline std::vector<LumaFrame> ReadLumaFrames(const std::filesystem::path& path) {
    std::vector<LumaFrame> frames;
    AVFormatContext* opened = nullptr;
    // The context is wrapped only after a successful open. Each failure below returns the frames
    // collected so far, which is none.
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        return frames;
    }
    InputFormatPtr input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return frames;
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return frames;
    }
    const AVCodecParameters* parameters = input->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (codec == nullptr || decoder == nullptr ||
        avcodec_parameters_to_context(decoder.get(), parameters) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return frames;
    }
    PacketPtr packet = MakePacket();
    FramePtr frame = MakeFrame();
    // Drains every picture the decoder has ready. It copies width bytes of each row and skips the
    // linesize padding, so pixels holds exactly width * height bytes. The frame is unreferenced
    // before the next receive reuses it.
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            LumaFrame luma{frame->width, frame->height, {}};
            for (int y = 0; y < frame->height; ++y) {
                const uint8_t* row =
                    frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
                luma.pixels.insert(luma.pixels.end(), row, row + frame->width);
            }
            frames.push_back(std::move(luma));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    // A null packet puts the decoder into draining, so pictures it still holds after the last
    // packet come out in this final receive.
    avcodec_send_packet(decoder.get(), nullptr);
    receive();
    return frames;
}

} // namespace talvoro::testing
