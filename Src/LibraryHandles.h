// Owners for every FFmpeg handle the engine creates. Nothing outside this header calls an
// av_*_free / *_close function directly, so every exit path of a run frees what it built.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace talvoro {

namespace detail {
// Each deleter takes its handle by value and passes the address of that copy to the library's
// freeing function, which also nulls the copy; unique_ptr only calls a deleter for a non-null
// pointer.
struct InputFormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFormatDeleter {
    // Closes the output's I/O only when we opened it (no custom AVIOContext owner elsewhere).
    void operator()(AVFormatContext* c) const {
        // Guards direct calls, since the context is read below.
        if (c == nullptr) {
            return;
        }
        // Formats flagged AVFMT_NOFILE have no pb to close, and a custom AVIOContext is closed by
        // whoever set it up, so only a pb opened for a file output is closed here; avio_closep
        // also nulls pb.
        if (c->oformat != nullptr && !(c->oformat->flags & AVFMT_NOFILE) &&
            !(c->flags & AVFMT_FLAG_CUSTOM_IO)) {
            avio_closep(&c->pb);
        }
        // Must come after the close, as pb cannot be reached once the context is freed.
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsDeleter {
    // sws_freeContext takes the pointer itself rather than its address, so nothing is nulled.
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct FilterInOutDeleter {
    void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};
struct BsfDeleter {
    void operator()(AVBSFContext* b) const { av_bsf_free(&b); }
};
struct AudioFifoDeleter {
    // Like the scaler, the FIFO is freed through the pointer itself.
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct AvFreeDeleter {
    void operator()(void* p) const { av_free(p); }
};
} // namespace detail

using InputFormatPtr = std::unique_ptr<AVFormatContext, detail::InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, detail::OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, detail::CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, detail::FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, detail::PacketDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, detail::SwrDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, detail::SwsDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, detail::FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, detail::FilterInOutDeleter>;
using BsfContextPtr = std::unique_ptr<AVBSFContext, detail::BsfDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, detail::AudioFifoDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, detail::DictionaryDeleter>;
// For memory from av_malloc and its relatives, released with av_free; T is the element type, e.g.
// AvBufferPtr<uint8_t> for a byte buffer.
template <typename T> using AvBufferPtr = std::unique_ptr<T, detail::AvFreeDeleter>;

// A failed allocation yields an empty pointer, which callers must check before use.
inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }

} // namespace talvoro
