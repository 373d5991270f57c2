// The files of a transcoder task and the stream tables of one run.
//
// InputFile and OutputFile are made by the input and output setup (TranscoderSetup.cpp) while the
// task is idle and live until the task is reset or freed. The stream tables (ConversionStreams)
// are made by prepare_conversion (TranscoderPrepare.cpp) at the start of a run, on the task's
// worker thread, and belong to that run: the transcoding loop works on them and drops them at its
// end. Everything is owned by RAII; the tables only point into the files.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClipWindow.h"
#include "InputWatchdog.h"
#include "LibraryBinder.h"
#include "LibraryHandles.h"
#include "OptionValues.h"
#include "OutputClaim.h"
#include "UnicodeProtocol.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
}

namespace talvoro {

// printf-style text for the transcoder's messages.
__attribute__((format(printf, 1, 2))) inline std::string FormatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    }
    va_end(arguments);
    return text;
}

// Bitstream filters, in option order, for one output stream.
using BitstreamFilterChain = std::vector<const AVBitStreamFilter*>;

// One stream of an opened input: its decoder context, made from the stream's parameters with the
// stored decoder options, opened by prepare_conversion when an output needs decoded frames.
struct InputStreamSetup {
    LockedCodecContextPtr decoder;
    // Chosen by name ("vcodec" and the like of the input's options); null: the library's decoder
    // for the codec id.
    const AVCodec* namedDecoder = nullptr;
};

// An opened input file.
struct InputFile {
    // Null for network and pipe inputs. Declared before the context, which calls it until closed.
    std::unique_ptr<InputWatchdog> watchdog;
    InputFilePtr context;
    std::string fileName; // as the user gave it, for messages
    // The file read, by device and inode (local files only): no output of the task may be it.
    std::optional<FileIdentity> identity;
    // Added to every timestamp read from this file (copy timestamps: the "itsoffset" alone; else
    // minus the seek position, so the conversion starts at 0).
    int64_t timestampOffsetUs = 0;
    // Where the start time asked for lies on the run's clock: the file is read from the key
    // frame before it, and what is decoded before it is not output. AV_NOPTS_VALUE (kNoClipBound of
    // ClipWindow.h): no start time.
    int64_t clipStartUs = AV_NOPTS_VALUE;
    // "itsscale" per stream index; 0: no scaling.
    std::array<double, kMaxStreams> timestampScale{};
    bool isLoopInput = false;
    std::vector<InputStreamSetup> streams; // by stream index
};

// One stream of a created output, as the setup configured it.
struct OutputStreamSetup {
    // Read back into the encoder's statistics input by a second pass; outlives the encoder.
    AvBufferPtr<char> passStatistics;
    // The encoder's settings; for stream copy only the values the setup fills in (parameters
    // come from the source at preparation). Opened by prepare_conversion.
    LockedCodecContextPtr codec;
    // The encoder to open: chosen by name or the container's default; null for stream copy and
    // for a codec the library has no encoder for (prepare_conversion reports that).
    const AVCodec* encoder = nullptr;
    bool isStreamCopy = false;
    BitstreamFilterChain bitstreamFilters;
    // Picture quality (lambda units, 118 per quantiser step) of a fixed-quality encoder; 0: none.
    float quality = 0.0f;
};

// A created output file. The I/O is declared before the context so that it outlives the
// context's last write.
struct OutputFile {
    LibraryIoPtr io;
    OutputFormatPtr context;
    std::string fileName;    // as the user gave it, for messages
    std::string libraryName; // the name handed to the library at the add
    // The file made for it when its task started (local files the muxer does not open itself).
    std::optional<ClaimedOutput> claimed;
    std::vector<OutputStreamSetup> streams; // by stream index
    // The header is written and the trailer not yet: the muxer still holds what its trailer frees.
    bool isTrailerPending = false;
};

// --- The stream tables of a run -------------------------------------------------------------

// A filter graph of the video path with its one source and one sink, and the picture geometry
// its source was made for: a picture of another size or pixel format makes it anew.
struct VideoFilterChain {
    FilterGraphPtr graph;
    AVFilterContext* source = nullptr; // owned by the graph
    AVFilterContext* sink = nullptr;   // owned by the graph
    int inputWidth = 0;
    int inputHeight = 0;
    AVPixelFormat inputPixelFormat = AV_PIX_FMT_NONE;
    bool isBroken = false; // the graph could not be made for this geometry
};

struct InputStream {
    int fileIndex = 0;
    int streamIndex = 0;
    AVStream* stream = nullptr;
    AVCodecContext* decoder = nullptr; // owned by the input file's stream setup
    bool isAvailable = true;           // no output stream has taken it as its source yet
    bool isDecodingNeeded = false;
    int64_t ptsUs = 0;
    int64_t nextPtsUs = AV_NOPTS_VALUE;
    bool isAtStart = true;    // no audio data written yet (audio sync)
    int64_t startClockUs = 0; // wall clock when the table was made; rate emulation only
    // Loop: a packet at or after the recording time was read; the stream is no longer read for.
    bool isPastRecordingTime = false;
    bool isMultipleFramesReported = false; // "Multiple frames in a packet" logged once

    // Video path. The quality (lambda units) of the last decoded picture, for "same quality".
    int pictureQuality = 0;
    // The picture prepare_video_picture passes on when deinterlacing or frame hooks need a
    // private copy; an encoder may still hold a reference to it, so it is made writable again
    // (or replaced) before every reuse.
    FramePtr privatePicture;
    VideoFilterChain deinterlacer;
};

// A channel layout copy that frees what a custom layout allocated. Moves leave an empty layout.
struct OwnedChannelLayout {
    AVChannelLayout layout{};

    OwnedChannelLayout() = default;
    ~OwnedChannelLayout() { av_channel_layout_uninit(&layout); }
    OwnedChannelLayout(const OwnedChannelLayout&) = delete;
    OwnedChannelLayout& operator=(const OwnedChannelLayout&) = delete;
    OwnedChannelLayout(OwnedChannelLayout&& other) noexcept : layout(other.layout) {
        other.layout = AVChannelLayout{};
    }
    OwnedChannelLayout& operator=(OwnedChannelLayout&& other) noexcept {
        if (this != &other) {
            av_channel_layout_uninit(&layout);
            layout = other.layout;
            other.layout = AVChannelLayout{};
        }
        return *this;
    }
};

struct CropBands {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;

    bool IsZero() const { return top == 0 && bottom == 0 && left == 0 && right == 0; }
};

struct OutputStream {
    int fileIndex = 0;
    int streamIndex = 0;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr; // owned by the output file's stream setup
    size_t sourceIndex = 0;            // into ConversionStreams::inputs
    size_t syncSourceIndex = 0;
    bool isEncodingNeeded = false;
    int64_t frameNumber = 0;
    int64_t syncPts = 0; // next output time stamp, encoder time base
    // Loop: end of the last packet written (decoding time + duration), stream time base; the
    // output time that paces the reading and the progress report.
    int64_t currentTimestamp = 0;

    // Video.
    bool isVideoCrop = false;
    CropBands crop;
    CropBands configuredCrop;
    bool isVideoResample = false;
    int resampleWidth = 0;
    int resampleHeight = 0;
    AVPixelFormat resamplePixelFormat = AV_PIX_FMT_NONE;
    int configuredWidth = 0;
    int configuredHeight = 0;
    SwsContextPtr scaler;
    FramePtr temporaryPicture; // the scaler's output, encoder size and pixel format

    // Audio. The resampler also converts the sample format and the channel count; the format
    // pair records what it was made for (AV_SAMPLE_FMT_NONE: not made yet).
    AudioFifoPtr audioFifo;
    bool isAudioResample = false;
    SwrContextPtr resampler;
    AVSampleFormat converterInputFormat = AV_SAMPLE_FMT_NONE;
    AVSampleFormat converterOutputFormat = AV_SAMPLE_FMT_NONE;
    // Audio sync: no block of the source written to this output yet (kept per output, so that
    // every output of one input gets its start placed).
    bool isAudioAtStart = true;
    // The rest of what the resampler was made for; a decoded block that differs rebuilds it.
    int converterInputRateHz = 0;
    OwnedChannelLayout converterInputLayout;
    // Audio path work frames, grown only: the resampler's output before it goes into the FIFO,
    // and the frame handed to the encoder (made writable again before every reuse, since the
    // encoder may still hold a reference to it).
    FramePtr resampledAudio;
    FramePtr encoderAudioFrame;

    StdioFilePtr passLogFile; // first pass only
    std::vector<BsfContextPtr> bitstreamFilters;

    // The video filter graph, made by build_video_filters when a filter graph text is in use;
    // the video path pushes every picture of the source into it and encodes what comes out.
    VideoFilterChain filters;
    // The encoder's report on its last video packet, for the progress and statistics lines:
    // quality in lambda units (118 per quantiser step), picture type, and the sum of squared
    // errors per plane (filled with the PSNR flag).
    int lastVideoQuality = 0;
    AVPictureType lastPictureType = AV_PICTURE_TYPE_NONE;
    std::array<uint64_t, 4> lastPlaneErrors{};
};

// Everything prepare_conversion builds for one run.
struct ConversionStreams {
    std::vector<InputStream> inputs;
    // Per input file: the index of its first entry in `inputs` and its stream count.
    std::vector<size_t> fileFirstInput;
    std::vector<size_t> fileInputCount;
    std::vector<OutputStream> outputs;
    // Sum of the opened encoders' extra data sizes (statistics of the run).
    int64_t globalHeaderSizeBytes = 0;
    // Video path: pictures decoded in this run (the frame number frame hooks and the preview
    // get), and the video statistics file, opened with its first line (a task runs once).
    uint32_t decodedVideoFrames = 0;
    StdioFilePtr videoStatsFile;
};

} // namespace talvoro
