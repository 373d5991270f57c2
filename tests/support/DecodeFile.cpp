/*
 * Opens a media file with libavformat, probes its streams and opens a decoder for each audio or
 * video stream the visitor accepts. It then reads packets in file order, shows each one to the
 * visitor, feeds it to its stream's decoder and passes on every frame that comes out. At end of
 * file every decoder is flushed, so frames it still buffers reach the visitor too. The `decoders`
 * table is indexed by stream index, and a null slot means that stream's packets are only shown,
 * never decoded. The result records whether the file opened, the stream count, the errors per
 * stream and whether the visitor stopped.
 */
#include "DecodeFile.h"

#include "LibraryHandles.h"

namespace talvoro::testing {

DecodeFileResult DecodeFile(const std::filesystem::path& path, const DecodeFileVisitor& visitor) {
    DecodeFileResult result;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        // If the file cannot be opened, the default result goes back and no visitor callback runs.
        return result;
    }
    InputFormatPtr context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        return result;
    }
    result.isOpened = true;
    result.streamCount = static_cast<int>(context->nb_streams);
    // Errors are counted per stream index, so `decodeErrors` is sized to the stream count before
    // any packet is read.
    result.decodeErrors.assign(context->nb_streams, 0);
    if (visitor.onStreams) {
        visitor.onStreams(*context);
    }

    std::vector<CodecContextPtr> decoders(context->nb_streams);
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream& stream = *context->streams[index];
        const AVMediaType type = stream.codecpar->codec_type;
        // Pictures and sound only: subtitles have a decode call of their own.
        const bool isDecodedByFrames = type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        if (!isDecodedByFrames || codec == nullptr ||
            (visitor.isWanted && !visitor.isWanted(stream))) {
            continue;
        }
        CodecContextPtr decoder(avcodec_alloc_context3(codec));
        if (decoder != nullptr &&
            avcodec_parameters_to_context(decoder.get(), stream.codecpar) >= 0) {
            // With the stream's time base the decoder can interpret the packet timestamps it is
            // given.
            decoder->pkt_timebase = stream.time_base;
            // If opening fails, the slot stays null: that stream's packets are still shown to
            // `onPacket` but never decoded, and no error is counted.
            if (avcodec_open2(decoder.get(), codec, nullptr) >= 0) {
                decoders[index] = std::move(decoder);
            }
        }
    }

    PacketPtr packet = MakePacket();
    FramePtr frame = MakeFrame();
    // False once the visitor asked to stop.
    const auto receive = [&](size_t index) {
        while (true) {
            const int code = avcodec_receive_frame(decoders[index].get(), frame.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return true;
            }
            if (code < 0) {
                ++result.decodeErrors[index];
                return true;
            }
            const bool isGoingOn =
                !visitor.onFrame || visitor.onFrame(*context->streams[index], *frame);
            av_frame_unref(frame.get());
            if (!isGoingOn) {
                result.isStopped = true;
                return false;
            }
        }
    };
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        const auto index = static_cast<size_t>(packet->stream_index);
        // A stream index beyond the table sized at probing is dropped unseen, so the lookups below
        // stay in range.
        if (index >= decoders.size()) {
            av_packet_unref(packet.get());
            continue;
        }
        if (visitor.onPacket) {
            visitor.onPacket(*context->streams[index], *packet);
        }
        bool isGoingOn = true;
        if (decoders[index] != nullptr) {
            // A refused packet is counted, but receiving still runs so frames already inside the
            // decoder come out.
            if (avcodec_send_packet(decoders[index].get(), packet.get()) < 0) {
                ++result.decodeErrors[index];
            }
            isGoingOn = receive(index);
        }
        // The packet is unreferenced before a possible stop, so its buffers are released on both
        // paths.
        av_packet_unref(packet.get());
        if (!isGoingOn) {
            return result;
        }
    }
    for (size_t index = 0; index < decoders.size(); ++index) {
        if (decoders[index] != nullptr) {
            // A null packet puts the decoder into draining mode. `receive` then returns its
            // remaining frames until EOF. A stop asked for here skips the decoders after this one.
            avcodec_send_packet(decoders[index].get(), nullptr);
            if (!receive(index)) {
                return result;
            }
        }
    }
    return result;
}

} // namespace talvoro::testing
