/*
 * Opens an image or video file, picks its best video stream and decodes packets until one frame
 * comes out, then turns that frame into a bitmap through PictureToBitmap. Every failure returns
 * null with a message in `error`. The two helpers average byte values of such bitmaps, three per
 * pixel.
 */
#include "PictureReader.h"

#include <cstdlib>

#include "LibraryHandles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace talvoro::testing {

std::unique_ptr<TBitmap> ReadFirstPicture(const std::filesystem::path& path, std::string& error) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        error = "cannot open " + path.string();
        return nullptr;
    }
    InputFormatPtr input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        error = "cannot read the streams of " + path.string();
        return nullptr;
    }
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        error = "no picture stream in " + path.string();
        return nullptr;
    }
    const AVCodecParameters* parameters = input->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (decoder == nullptr || avcodec_parameters_to_context(context.get(), parameters) < 0 ||
        avcodec_open2(context.get(), decoder, nullptr) < 0) {
        error = "cannot open the decoder of " + path.string();
        return nullptr;
    }
    PacketPtr packet = MakePacket();
    FramePtr frame = MakeFrame();
    bool hasPicture = false;
    // One packet need not yield a frame, since decoders may hold pictures back, so reading goes on
    // until a frame arrives or the file ends. Packets of other streams are only released.
    while (!hasPicture && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            avcodec_send_packet(context.get(), packet.get());
            hasPicture = avcodec_receive_frame(context.get(), frame.get()) >= 0;
        }
        av_packet_unref(packet.get());
    }
    // Sending null starts draining, which gives out frames the decoder still buffers, for instance
    // the only picture of a short file.
    if (!hasPicture) {
        avcodec_send_packet(context.get(), nullptr);
        hasPicture = avcodec_receive_frame(context.get(), frame.get()) >= 0;
    }
    TBitmapConverter converter;
    if (!hasPicture || !PictureToBitmap(converter, frame.get())) {
        error = "no decodable picture in " + path.string();
        return nullptr;
    }
    return std::move(converter.Bitmap);
}

double MeanBrightness(const TBitmap& picture) {
    double sum = 0;
    for (int y = 0; y < picture.Height(); ++y) {
        // Each row is read as Width() * 3 bytes, so any padding at the row's end is never counted.
        for (int i = 0; i < picture.Width() * 3; ++i) {
            sum += picture.ScanLine(y)[i];
        }
    }
    // A 2x2 picture has 12 values; six at 255 and six at 0 give 127.5. An empty picture gives 0
    // instead of dividing by zero.
    const double values = picture.Width() * picture.Height() * 3.0;
    return values > 0 ? sum / values : 0.0;
}

double MeanDifference(const TBitmap& a, const TBitmap& b) {
    double sum = 0;
    // Rows and widths come from `a` alone, so `b` must be at least as large.
    for (int y = 0; y < a.Height(); ++y) {
        for (int i = 0; i < a.Width() * 3; ++i) {
            sum += std::abs(a.ScanLine(y)[i] - b.ScanLine(y)[i]);
        }
    }
    const double values = a.Width() * a.Height() * 3.0;
    return values > 0 ? sum / values : 0.0;
}

} // namespace talvoro::testing
