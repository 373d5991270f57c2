// Owners for every FFmpeg handle the engine creates, and for the C files it opens. Nothing outside
// this header calls an av_*_free / *_close function directly, so every exit path of a run frees
// what it built.
#pragma once

#include <cstdio>
#include <memory>

#include "EncoderDefaults.h"
#include "LibraryBinder.h"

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

// From UnicodeProtocol.h: an input context is closed together with the "unicode:" I/O it was
// opened through, and an I/O context from OpenOutputIo is flushed and closed by its kind.
void CloseInputFile(AVFormatContext** ctx);
int CloseLibraryIo(AVIOContext** pb);

namespace detail {
// Every input is closed through CloseInputFile: it also closes the I/O of an input opened through
// our "unicode:" names, which avformat_close_input would leave open, and is the same call for the
// others.
struct InputFormatDeleter {
    void operator()(AVFormatContext* c) const { CloseInputFile(&c); }
};
struct LibraryIoDeleter {
    void operator()(AVIOContext* pb) const { CloseLibraryIo(&pb); }
};
struct OutputFormatDeleter {
    // Closes the output's I/O only when we opened it (no custom AVIOContext owner elsewhere).
    void operator()(AVFormatContext* c) const {
        if (c == nullptr) {
            return;
        }
        if (c->oformat != nullptr && !(c->oformat->flags & AVFMT_NOFILE) &&
            !(c->flags & AVFMT_FLAG_CUSTOM_IO)) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// Codec contexts of a run are closed only under the process-wide codec lock: closing is not safe
// while another thread opens or closes a codec.
struct LockedCodecContextDeleter {
    void operator()(AVCodecContext* c) const {
        // Whichever way a run ends, an encoder that never got a picture can still be freed.
        ReleaseWaitingEncoder(c);
        CodecLockGuard lock;
        avcodec_free_context(&c);
    }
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
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct AvFreeDeleter {
    void operator()(void* p) const { av_free(p); }
};
// Frees what a decoded subtitle holds; the AVSubtitle itself is the caller's (on the stack).
struct SubtitleContentsDeleter {
    void operator()(AVSubtitle* s) const { avsubtitle_free(s); }
};
struct StdioFileDeleter {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
} // namespace detail

// An input context, opened by OpenInputFile or avformat_open_input.
using InputFormatPtr = std::unique_ptr<AVFormatContext, detail::InputFormatDeleter>;
using InputFilePtr = InputFormatPtr;
// An I/O context opened by OpenOutputIo; closing flushes what is buffered.
using LibraryIoPtr = std::unique_ptr<AVIOContext, detail::LibraryIoDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, detail::OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, detail::CodecContextDeleter>;
// A decoder or encoder context of a run; freeing it (and so closing the codec) takes the lock.
using LockedCodecContextPtr = std::unique_ptr<AVCodecContext, detail::LockedCodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, detail::FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, detail::PacketDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, detail::SwrDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, detail::SwsDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, detail::FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, detail::FilterInOutDeleter>;
using BsfContextPtr = std::unique_ptr<AVBSFContext, detail::BsfDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, detail::AudioFifoDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, detail::DictionaryDeleter>;
template <typename T> using AvBufferPtr = std::unique_ptr<T, detail::AvFreeDeleter>;
using SubtitleContentsPtr = std::unique_ptr<AVSubtitle, detail::SubtitleContentsDeleter>;
using StdioFilePtr = std::unique_ptr<std::FILE, detail::StdioFileDeleter>;

inline FramePtr MakeFrame() {
    return FramePtr(av_frame_alloc());
}
inline PacketPtr MakePacket() {
    return PacketPtr(av_packet_alloc());
}

} // namespace talvoro
