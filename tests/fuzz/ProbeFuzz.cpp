// The probe over arbitrary bytes: the format library reads them from memory through our own
// AVIOContext, analyses the streams, and the probe answers every question and writes its report
// on what came out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "LibraryBinder.h"
#include "LibraryHandles.h"
#include "MediaProbe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

// The fuzzer's bytes, not owned here. `position` is the next byte to read, and both callbacks keep
// it within 0..size.
struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

// Copies up to `bufferSize` bytes from `position` and advances past them. Once every byte is taken
// it answers AVERROR_EOF rather than a zero count. Example: 10000 bytes and a 4096-byte buffer
// give 4096, 4096, 1808, then EOF.
int ReadMemory(void* opaque, uint8_t* buffer, int bufferSize) {
    auto* input = static_cast<MemoryInput*>(opaque);
    const size_t left = input->size - input->position;
    if (left == 0) {
        return AVERROR_EOF;
    }
    const size_t count = std::min(left, static_cast<size_t>(bufferSize));
    std::memcpy(buffer, input->data + input->position, count);
    input->position += count;
    return static_cast<int>(count);
}

// AVSEEK_FORCE is masked off, so forced seeks are handled like plain ones. AVSEEK_SIZE reports the
// length without moving. A target outside 0..size fails with EINVAL and leaves `position`
// unchanged. Seeking exactly to `size` is allowed, and the next read then answers EOF.
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
    auto* input = static_cast<MemoryInput*>(opaque);
    const auto size = static_cast<int64_t>(input->size);
    int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = static_cast<int64_t>(input->position) + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || target > size) {
        return AVERROR(EINVAL);
    }
    input->position = static_cast<size_t>(target);
    return target;
}

// The buffer is freed through `pb->buffer` because the library may replace the buffer it was
// given, and freeing the context does not free its buffer.
struct IoDeleter {
    void operator()(AVIOContext* pb) const {
        if (pb != nullptr) {
            av_freep(&pb->buffer);
        }
        avio_context_free(&pb);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvoro;
    fuzz::QuietLogs();
    // Static, so the library set is bound once per process rather than once per input. Without the
    // libraries no input can be tested, so a failure traps.
    static const bool loaded = LibraryBinder().LoadLibrarySet(EngineLibrarySet);
    if (!loaded) {
        __builtin_trap();
    }

    MemoryInput input{data, size};
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    // Write flag 0 with no write callback: the context only reads and seeks.
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, kBufferSize, 0, &input, ReadMemory, nullptr, SeekMemory));
    // No context took the buffer, so it is freed here.
    if (!io) {
        av_free(buffer);
        return 0;
    }
    AVFormatContext* context = avformat_alloc_context();
    context->pb = io.get();
    // The custom-IO flag leaves `pb` to its owner: closing the input does not free it, and `io`
    // does.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Bounds the analysis so that one input costs milliseconds, as a real file's first megabytes.
    context->probesize = 1 << 16;
    context->max_analyze_duration = 2 * AV_TIME_BASE;
    if (avformat_open_input(&context, "memory", nullptr, nullptr) < 0) {
        return 0; // the context is freed by the failed open
    }
    // Declared after `io`, so it is destroyed first and the format context closes before the
    // AVIOContext it reads through is freed.
    InputFormatPtr owner(context);
    if (avformat_find_stream_info(context, nullptr) < 0) {
        return 0;
    }

    TMediaProbe probe;
    probe.AttachFormatContext(context);
    TFileStreamInfo fileInfo;
    probe.GetFileStreamInfo(fileInfo);
    // Starting at -1 also asks the probe about an index outside the streams, besides each index
    // from 0 to StreamCount()-1.
    for (int index = -1; index < probe.StreamCount(); ++index) {
        TAudioStreamInfo audio;
        probe.GetAudioStreamInfo(index, audio);
        TVideoStreamInfo video;
        probe.GetVideoStreamInfo(index, video);
    }
    (void)probe.GetReport();
    // Detached before the probe and `owner` go out of scope, so the probe holds no context when
    // they are destroyed.
    probe.AttachFormatContext(nullptr);
    return 0;
}
