// The video output path of a run: every decoded picture is prepared once (deinterlacing, frame
// hooks), then for each output stream that encodes from it filtered (with a filter graph text) or
// cropped and scaled, duplicated or dropped to the encoder's frame rate, encoded, written and
// noted in the video statistics file.
//
// Runs on the worker thread of the run; the stream tables belong to it alone.
//
// There is no raw-picture output any more: formats such as "rawvideo" take packets of the
// "rawvideo" encoder like any other, so every picture goes through an encoder here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "EncoderDefaults.h"
#include "EngineErrors.h"
#include "LogRouter.h"
#include "MediaHelpers.h"
#include "Transcoder.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace talvoro {

namespace {

// Divides the encoder's lambda quality into quantiser units for the statistics line: a
// lastVideoQuality of 236 prints as q= 2.0.
constexpr double kLambdaPerQuantiser = 118.0;

// Frame-rate conversion thresholds in encoder ticks. A little beyond whole ticks, so that the
// jitter of rounded input timestamps neither drops nor duplicates frames.
constexpr double kLateDropTicks = -1.1;
// With variable-rate output, a picture this far or further behind the next slot is dropped.
// Example: syncPts 50 and syncIpts 49.4 give a delta of -0.6, so the picture is dropped.
constexpr double kVariableRateDropTicks = -0.6;
// With variable-rate output, a picture further ahead than this moves syncPts up to its own tick,
// leaving a gap instead of filling it with copies.
constexpr double kVariableRateJumpTicks = 0.6;
// With constant-rate output, a picture further ahead than this is written llrint(delta) times. A
// delta of 2.4 writes it twice, which is one duplicate.
constexpr double kAheadDuplicateTicks = 1.1;

// Deinterlacers that give each picture back at once, first available wins. postproc's "fd" is
// the (-1 4 2 4 -1) line filter of the old picture call; filters that look at the next picture
// (yadif, bwdif) hold one back, which breaks one decoded picture in, one picture out.
struct DeinterlacerChoice {
    // Checked with avfilter_get_by_name to find out whether this build of the library has the
    // filter.
    const char* filterName;
    // The graph text placed between the deinterlacer's source and sink.
    const char* chainText;
};
// The order matters: find_if in deinterlace_picture takes the first entry whose filter exists.
constexpr std::array<DeinterlacerChoice, 2> kDeinterlacers = {{
    {"pp", "pp=fd"},
    {"kerndeint", "kerndeint"},
}};

// Gives "none" where the library has no name for the format, so the %s of the log lines never
// receives a null pointer.
const char* PixelFormatName(int format) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "none";
}

// The library's error code goes only into the log; the thrown text is fixed. Used for every send
// and receive failure of the video encoder.
[[noreturn]] void ThrowEncodingFailed(const void* sender, int code) {
    LogMessage(sender, llError, ErrorText("Video encoding failed", code));
    throw TranscodeException("Video encoding failed");
}

// The graph's two ends: "src" takes pictures of the given geometry with microsecond timestamps,
// "out" gives `outputFormat` only (the graph converts to it where needed).
int CreateChainEnds(AVFilterGraph* graph, int width, int height, AVPixelFormat inputFormat,
                    AVRational sampleAspect, AVPixelFormat outputFormat, VideoFilterChain& chain) {
    // Both look-ups return null when the library was built without the filter; that case is
    // reported as AVERROR_FILTER_NOT_FOUND.
    const AVFilter* bufferFilter = avfilter_get_by_name("buffer");
    const AVFilter* sinkFilter = avfilter_get_by_name("buffersink");
    if (bufferFilter == nullptr || sinkFilter == nullptr) {
        return AVERROR_FILTER_NOT_FOUND;
    }
    // A zero or negative aspect from the decoder is replaced by 0/1, so the argument text always
    // has a positive denominator.
    if (sampleAspect.num <= 0 || sampleAspect.den <= 0) {
        sampleAspect = AVRational{0, 1};
    }
    // The pixel format goes in as its number. The time base 1/AV_TIME_BASE lets callers put
    // microsecond timestamps straight into pts, as emit_video_frames does with source.ptsUs.
    const std::string arguments =
        FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", width, height,
                   static_cast<int>(inputFormat), AV_TIME_BASE, sampleAspect.num, sampleAspect.den);
    // Creates and initialises the source in one call; on failure chain.source may be left unset,
    // and the caller then drops the whole graph.
    int result = avfilter_graph_create_filter(&chain.source, bufferFilter, "src", arguments.c_str(),
                                              nullptr, graph);
    if (result < 0) {
        return result;
    }
    // Allocated without initialising, so that "pix_fmts" can be set before avfilter_init_str;
    // after init the option could no longer restrict the negotiation.
    chain.sink = avfilter_graph_alloc_filter(graph, sinkFilter, "out");
    if (chain.sink == nullptr) {
        return AVERROR(ENOMEM);
    }
    // The list ends with AV_PIX_FMT_NONE, the terminator av_opt_set_int_list is given.
    const AVPixelFormat formats[] = {outputFormat, AV_PIX_FMT_NONE};
    result = av_opt_set_int_list(chain.sink, "pix_fmts", formats, AV_PIX_FMT_NONE,
                                 AV_OPT_SEARCH_CHILDREN);
    if (result < 0) {
        return result;
    }
    // The graph owns both ends whatever the result, so no filter is ever freed here.
    return avfilter_init_str(chain.sink, nullptr);
}

// Adds one filter after `chainEnd`, which then is the new filter.
int AppendFilter(AVFilterGraph* graph, AVFilterContext*& chainEnd, const char* filterName,
                 const std::string& arguments) {
    // The filter's name is also used as its instance name in the graph.
    const AVFilter* filter = avfilter_get_by_name(filterName);
    if (filter == nullptr) {
        return AVERROR_FILTER_NOT_FOUND;
    }
    AVFilterContext* added = nullptr;
    int result =
        avfilter_graph_create_filter(&added, filter, filterName, arguments.c_str(), nullptr, graph);
    // On failure chainEnd is left as it was; a filter already created stays in the graph unlinked
    // until the graph is freed.
    if (result < 0) {
        return result;
    }
    result = avfilter_link(chainEnd, 0, added, 0);
    if (result < 0) {
        return result;
    }
    chainEnd = added;
    return 0;
}

// Parses `text` between `chainEnd` (the open input "in") and `target` (the open output "out");
// an empty text links the two straight.
int ParseBetween(AVFilterGraph* graph, const std::string& text, AVFilterContext* chainEnd,
                 AVFilterContext* target) {
    // With no text the graph is only the added ends, for example source → crop → scale → sink.
    if (text.empty()) {
        return avfilter_link(chainEnd, 0, target, 0);
    }
    FilterInOutPtr openOutputs(avfilter_inout_alloc());
    FilterInOutPtr openInputs(avfilter_inout_alloc());
    if (openOutputs == nullptr || openInputs == nullptr) {
        return AVERROR(ENOMEM);
    }
    // "in" and "out" are the labels by which the parser joins the text's open ends to chainEnd and
    // target.
    openOutputs->name = av_strdup("in");
    openOutputs->filter_ctx = chainEnd;
    openOutputs->pad_idx = 0;
    openInputs->name = av_strdup("out");
    openInputs->filter_ctx = target;
    openInputs->pad_idx = 0;
    // The names are checked after both lists are filled in; on this return the smart pointers free
    // the lists with their names.
    if (openOutputs->name == nullptr || openInputs->name == nullptr) {
        return AVERROR(ENOMEM);
    }
    // The parser consumes the lists and hands back what it left unlinked.
    AVFilterInOut* inputs = openInputs.release();
    AVFilterInOut* outputs = openOutputs.release();
    const int result = avfilter_graph_parse_ptr(graph, text.c_str(), &inputs, &outputs, nullptr);
    openInputs.reset(inputs);
    openOutputs.reset(outputs);
    return result;
}

// A frame of this geometry whose buffers nobody else references, reusing `frame`'s when it can.
int MakeWritableFrame(FramePtr& frame, int width, int height, AVPixelFormat format) {
    // A frame is reused only if its geometry matches, it has buffers, and its buffers have no
    // other reference. A frame the encoder still references fails av_frame_is_writable and is
    // replaced.
    if (frame != nullptr && frame->width == width && frame->height == height &&
        frame->format == format && frame->buf[0] != nullptr && av_frame_is_writable(frame.get())) {
        return 0;
    }
    // Replacing drops only this reference; an encoder that holds the old buffers keeps them.
    frame = MakeFrame();
    if (frame == nullptr) {
        return AVERROR(ENOMEM);
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Alignment 0 lets the library choose it. If this fails, the frame is left without buffers, so
    // buf[0] is null and the next call allocates again.
    return av_frame_get_buffer(frame.get(), 0);
}

} // namespace

// --- Preparing a decoded picture -------------------------------------------------------------

AVFrame* TCustomTranscoder::prepare_video_picture(InputStream& source, AVFrame* decoded) {
    // Counts every decoded picture, including those that get no preparation; this count is the
    // frame number the hooks and the preview receive. It is 0 when no tables exist.
    const uint32_t frameNumber = streams_ != nullptr ? ++streams_->decodedVideoFrames : 0;
    // Stored before the early return because "same quality" encoding reads it for each output.
    source.pictureQuality = decoded->quality;

    const bool hasHooks = has_custom_hook() || has_hook_modules();
    // Nothing to prepare: every output encodes from the decoder's own frame.
    if (!pending_.isDeinterlace && !hasHooks) {
        return decoded;
    }

    AVFrame* chosen = decoded;
    if (pending_.isDeinterlace) {
        // A null result falls back to the undeinterlaced picture, so a deinterlacer failure never
        // ends the run.
        if (AVFrame* deinterlaced = deinterlace_picture(source, decoded)) {
            chosen = deinterlaced;
        } else {
            LogMessage(this, llError, "Deinterlacing failed.");
        }
    }
    if (!hasHooks) {
        return chosen;
    }

    // The deinterlaced picture is already private; only the decoder's picture, or the fallback
    // after a failed deinterlace, needs a copy.
    if (chosen == decoded) {
        // The decoder may still reference its picture: hooks work on a private copy.
        if (MakeWritableFrame(source.privatePicture, decoded->width, decoded->height,
                              static_cast<AVPixelFormat>(decoded->format)) < 0 ||
            av_frame_copy(source.privatePicture.get(), decoded) < 0) {
            // Forgets the partial frame so that the next picture starts from a fresh allocation.
            // The picture then goes on without hooks.
            source.privatePicture.reset();
            LogMessage(this, llError, "hook buf malloc error.");
            return decoded;
        }
        // The timestamps and other properties are copied as well, because av_frame_copy copies
        // only the pixel data.
        av_frame_copy_props(source.privatePicture.get(), decoded);
        chosen = source.privatePicture.get();
    } else if (av_frame_make_writable(chosen) < 0) {
        LogMessage(this, llError, "hook buf malloc error.");
        return decoded;
    }
    // Hooks are given the source's microsecond time and the count from above.
    run_frame_hooks(chosen, source.ptsUs, frameNumber);
    return chosen;
}

// Uses one graph per input stream, kept in source.deinterlacer and rebuilt when the geometry
// changes.
AVFrame* TCustomTranscoder::deinterlace_picture(InputStream& source, const AVFrame* decoded) {
    VideoFilterChain& chain = source.deinterlacer;
    const auto format = static_cast<AVPixelFormat>(decoded->format);
    // A new geometry (also the first picture) makes the graph anew; a geometry the
    // deinterlacer cannot take is not tried again.
    if (chain.inputWidth != decoded->width || chain.inputHeight != decoded->height ||
        chain.inputPixelFormat != format) {
        // Resetting the chain frees the previous graph, and with it its source and sink.
        chain = VideoFilterChain{};
        chain.inputWidth = decoded->width;
        chain.inputHeight = decoded->height;
        chain.inputPixelFormat = format;
        // Set before the build so that every early return below leaves the geometry marked broken;
        // the build is not tried again until the size or format changes.
        chain.isBroken = true;
        const auto available =
            std::find_if(kDeinterlacers.begin(), kDeinterlacers.end(), [](const auto& choice) {
                return avfilter_get_by_name(choice.filterName) != nullptr;
            });
        FilterGraphPtr graph(avfilter_graph_alloc());
        // The sink is given the input's own format, so the graph adds no conversion besides the
        // deinterlacer.
        if (available == kDeinterlacers.end() || graph == nullptr ||
            CreateChainEnds(graph.get(), decoded->width, decoded->height, format,
                            decoded->sample_aspect_ratio, format, chain) < 0 ||
            ParseBetween(graph.get(), available->chainText, chain.source, chain.sink) < 0 ||
            avfilter_graph_config(graph.get(), nullptr) < 0) {
            // The local graph is freed on return, so the pointers into it are cleared.
            chain.source = nullptr;
            chain.sink = nullptr;
            return nullptr;
        }
        chain.graph = std::move(graph);
        chain.isBroken = false;
    }
    if (chain.isBroken) {
        return nullptr;
    }

    // A new reference is needed because the buffer source takes over the reference it is given and
    // resets the frame; the decoder's frame stays untouched.
    FramePtr input = MakeFrame();
    if (input == nullptr || av_frame_ref(input.get(), decoded) < 0 ||
        av_buffersrc_add_frame_flags(chain.source, input.get(), 0) < 0) {
        return nullptr;
    }
    FramePtr output = MakeFrame();
    if (output == nullptr || av_buffersink_get_frame(chain.sink, output.get()) < 0) {
        // A deinterlacer that held the picture back would leave the graph out of step.
        chain = VideoFilterChain{};
        return nullptr;
    }
    // The properties of the decoded picture, such as its timestamps, carry over. The interlacing
    // flags are then cleared because the picture is now progressive.
    av_frame_copy_props(output.get(), decoded);
    output->interlaced_frame = 0;
    output->top_field_first = 0;
    // Replaces any earlier private picture; an encoder that still references the old one keeps its
    // buffers.
    source.privatePicture = std::move(output);
    return source.privatePicture.get();
}

// --- Filter graph ----------------------------------------------------------------------------

int TCustomTranscoder::scaler_flags() const {
    // The pending default applies unless the option store holds scaler options, whose "sws_flags"
    // value is then read into flags.
    int64_t flags = pending_.scalerFlags;
    if (optionStore_ != nullptr && optionStore_->scaler_options() != nullptr) {
        av_opt_get_int(optionStore_->scaler_options(), "sws_flags", 0, &flags);
    }
    return static_cast<int>(flags);
}

// Builds from the decoder's geometry at preparation, and lets the graph's output decide the
// encoder's size.
int TCustomTranscoder::build_video_filters(InputStream& source, OutputStream& stream) {
    const AVCodecContext* decoder = source.decoder;
    return make_output_filter_graph(stream, decoder->width, decoder->height, decoder->pix_fmt,
                                    decoder->sample_aspect_ratio, false);
}

int TCustomTranscoder::make_output_filter_graph(OutputStream& stream, int width, int height,
                                                AVPixelFormat pixelFormat, AVRational sampleAspect,
                                                bool isKeepingEncoderSize) {
    AVCodecContext* encoder = stream.encoder;
    // The chain is built locally and moved into the stream only on success.
    VideoFilterChain chain;
    chain.inputWidth = width;
    chain.inputHeight = height;
    chain.inputPixelFormat = pixelFormat;
    // Cleared first, so any failure below leaves the stream with no graph at all rather than the
    // old one.
    stream.filters = VideoFilterChain{};

    // The message is kept in lastError_ for the caller, which adds it to its own error.
    const auto fail = [this](const std::string& what, int code) {
        lastError_ = ErrorText(what, code);
        return -1;
    };
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (graph == nullptr) {
        return fail("avfilter_graph_alloc", AVERROR(ENOMEM));
    }
    const int flags = scaler_flags();
    // These flags apply to the scale filters the graph inserts by itself, for example to convert
    // to the encoder's pixel format.
    graph->scale_sws_opts = av_strdup(FormatText("flags=0x%X", flags).c_str());

    // The sink accepts only the encoder's pixel format, so the graph's output never needs
    // converting again.
    int result = CreateChainEnds(graph.get(), width, height, pixelFormat, sampleAspect,
                                 encoder->pix_fmt, chain);
    if (result < 0) {
        return fail("buffer", result);
    }
    AVFilterContext* chainEnd = chain.source;
    const CropBands& crop = stream.crop;
    // Example: 720x576 with left 8, right 8, top 0, bottom 16 gives 704x560, and the crop
    // arguments "704:560:8:0".
    const int croppedWidth = width - crop.left - crop.right;
    const int croppedHeight = height - crop.top - crop.bottom;
    if (stream.isVideoCrop && !crop.IsZero()) {
        result = AppendFilter(
            graph.get(), chainEnd, "crop",
            FormatText("%d:%d:%d:%d", croppedWidth, croppedHeight, crop.left, crop.top));
        if (result < 0) {
            return fail("crop", result);
        }
    }
    // A scale is added only when the cropped size differs from the encoder's, for example from
    // 704x560 to 640x480.
    if (encoder->width != croppedWidth || encoder->height != croppedHeight) {
        result =
            AppendFilter(graph.get(), chainEnd, "scale",
                         FormatText("%d:%d:flags=0x%X", encoder->width, encoder->height, flags));
        if (result < 0) {
            return fail("scale", result);
        }
    }
    // Made again for a new input size, the graph must still give the size the encoder was
    // opened with, whatever the text does to the size.
    AVFilterContext* textTarget = chain.sink;
    // Only on a rebuild after a size change: a scale named "fit" placed before the sink brings the
    // text's output back to the opened size.
    if (isKeepingEncoderSize) {
        const AVFilter* scale = avfilter_get_by_name("scale");
        result = avfilter_graph_create_filter(
            &textTarget, scale, "fit",
            FormatText("%d:%d:flags=0x%X", encoder->width, encoder->height, flags).c_str(), nullptr,
            graph.get());
        if (result >= 0) {
            result = avfilter_link(textTarget, 0, chain.sink, 0);
        }
        if (result < 0) {
            return fail("scale", result);
        }
    }
    // The user's text sits between the crop/scale end and the sink (or "fit"). An empty text
    // simply links the two.
    result = ParseBetween(graph.get(), pending_.videoFilterGraph, chainEnd, textTarget);
    if (result < 0) {
        return fail(pending_.videoFilterGraph, result);
    }
    // Configuration negotiates the formats and sizes; only after it does the sink report its
    // output size.
    result = avfilter_graph_config(graph.get(), nullptr);
    if (result < 0) {
        return fail(pending_.videoFilterGraph, result);
    }
    if (!isKeepingEncoderSize) {
        // On the first build the encoder takes the size the graph gives, so a text that resizes
        // also sets the encoder's size.
        encoder->width = av_buffersink_get_w(chain.sink);
        encoder->height = av_buffersink_get_h(chain.sink);
    }
    // The source and sink pointers stay valid after the moves, because the graph that owns them
    // only changes owner.
    chain.graph = std::move(graph);
    stream.filters = std::move(chain);
    return 0;
}

// --- One picture for one output --------------------------------------------------------------

int TCustomTranscoder::emit_video_frames(OutputFile& output, OutputStream& stream,
                                         InputStream& source, AVFrame* picture) {
    // Without a graph, the pictures are timed by the sync source's current pts.
    if (stream.filters.graph == nullptr) {
        return encode_video_picture(output, stream, source, picture,
                                    streams_->inputs.at(stream.syncSourceIndex).ptsUs);
    }

    VideoFilterChain& chain = stream.filters;
    // A picture unlike the one the graph was made for rebuilds the graph. The crop bands are
    // scaled to the new size first, because the crop filter reads them.
    if (picture->width != chain.inputWidth || picture->height != chain.inputHeight ||
        picture->format != chain.inputPixelFormat) {
        LogMessageFmt(this, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
                      source.fileIndex, source.streamIndex, picture->width, picture->height,
                      PixelFormatName(picture->format));
        rescale_crop_bands(stream, picture->width, picture->height);
        if (make_output_filter_graph(stream, picture->width, picture->height,
                                     static_cast<AVPixelFormat>(picture->format),
                                     picture->sample_aspect_ratio, true) < 0) {
            // Unlike deinterlacing, a failed rebuild ends the run.
            throw TranscodeException("Error opening filters: " + lastError_);
        }
    }

    // This takes a new reference because the buffer source takes over the one it is given; the
    // picture stays usable for the other outputs.
    FramePtr input = MakeFrame();
    if (input == nullptr || av_frame_ref(input.get(), picture) < 0) {
        throw TranscodeException("Error while filtering: out of memory");
    }
    // The source's microsecond time matches the 1/AV_TIME_BASE time base set on the buffer source.
    input->pts = source.ptsUs;
    // A known decoder aspect takes precedence over the frame's.
    if (source.decoder != nullptr && source.decoder->sample_aspect_ratio.num > 0) {
        input->sample_aspect_ratio = source.decoder->sample_aspect_ratio;
    }
    const int result = av_buffersrc_add_frame_flags(stream.filters.source, input.get(), 0);
    if (result < 0) {
        throw TranscodeException(ErrorText("Error while filtering", result));
    }
    return pull_filtered_pictures(output, stream, source);
}

int TCustomTranscoder::pull_filtered_pictures(OutputFile& output, OutputStream& stream,
                                              InputStream& source) {
    // Filter timestamps replace the sync time only when this output is synced to its own source;
    // an output synced to another input keeps that input's clock.
    const bool isSyncedToSource = stream.syncSourceIndex == stream.sourceIndex;
    const AVRational sinkTimeBase = av_buffersink_get_time_base(stream.filters.sink);
    int writtenBytes = 0;
    // A single frame is reused for every picture, and is unreferenced after each one.
    FramePtr filtered = MakeFrame();
    for (;;) {
        const int result = av_buffersink_get_frame(stream.filters.sink, filtered.get());
        // EAGAIN means the graph needs more input; EOF comes after the flush in
        // flush_video_output. Both end this pull normally.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            throw TranscodeException(ErrorText("Error while filtering", result));
        }
        if (filtered->sample_aspect_ratio.num > 0) {
            stream.encoder->sample_aspect_ratio = filtered->sample_aspect_ratio;
        }
        // A filter may change the rate (fps, framestep, select): its own timestamps then pace
        // the output rather than the source's.
        int64_t syncTimeUs = streams_->inputs.at(stream.syncSourceIndex).ptsUs;
        if (isSyncedToSource && filtered->pts != AV_NOPTS_VALUE) {
            // Example: pts 20 in a 1/25 sink time base becomes 800000 µs.
            syncTimeUs = av_rescale_q(filtered->pts, sinkTimeBase, AV_TIME_BASE_Q);
        }
        writtenBytes += encode_video_picture(output, stream, source, filtered.get(), syncTimeUs);
        av_frame_unref(filtered.get());
    }
    return writtenBytes;
}

int TCustomTranscoder::encode_video_picture(OutputFile& output, OutputStream& stream,
                                            InputStream& source, const AVFrame* picture,
                                            int64_t syncTimeUs) {
    AVCodecContext* encoder = stream.encoder;
    const PendingSettings& settings = pending_;
    RunStatistics& statistics = runStatistics_;

    // Frame-rate conversion: how many times this picture is written (0: dropped).
    const double syncTimeSeconds = static_cast<double>(syncTimeUs - settings.startTimeUs) / 1e6;
    const double syncIpts = syncTimeSeconds / av_q2d(encoder->time_base);
    int64_t frameCount = 1;
    if (settings.videoSyncMethod != 0) {
        // Positive when the picture lies ahead of the next output slot. With syncPts 50, a
        // syncIpts of 51.0 gives 1.0, which is one copy; 52.3 gives 2.3, which is written twice.
        const double deltaTicks = syncIpts - static_cast<double>(stream.syncPts);
        // Method 2 forces variable rate; a negative method leaves the choice to whether the
        // muxer's format has AVFMT_VARIABLE_FPS.
        const bool isVariableRate = settings.videoSyncMethod == 2 ||
                                    (settings.videoSyncMethod < 0 &&
                                     (output.context->oformat->flags & AVFMT_VARIABLE_FPS) != 0);
        // A picture more than 1.1 ticks late is dropped by any sync method other than 0.
        if (deltaTicks < kLateDropTicks) {
            frameCount = 0;
        } else if (isVariableRate) {
            if (deltaTicks <= kVariableRateDropTicks) {
                frameCount = 0;
            } else if (deltaTicks > kVariableRateJumpTicks) {
                stream.syncPts = std::llrint(syncIpts);
            }
        } else if (deltaTicks > kAheadDuplicateTicks) {
            frameCount = std::llrint(deltaTicks);
        }
    } else if (const int64_t passedPts = std::llrint(syncIpts); passedPts >= stream.syncPts) {
        stream.syncPts = passedPts;
    } else {
        // Timestamps passed on as they are, except one that the encoder's coarser time base
        // puts on or before the last: the muxer would refuse it and end the run.
        frameCount = 0;
    }
    // Counted before the maxVideoFrames cap below, so a picture cut off only by the cap counts as
    // neither dropped nor duplicated.
    if (frameCount == 0) {
        ++statistics.droppedFrames;
        statistics.isSyncChanged = true;
        if (settings.verbosity > 2) {
            LogMessage(this, llVerbose, "*** drop!");
        }
    } else if (frameCount > 1) {
        statistics.duplicatedFrames += static_cast<int32_t>(frameCount - 1);
        statistics.isSyncChanged = true;
        if (settings.verbosity > 2) {
            LogMessageFmt(this, llVerbose, "*** %d dup!", static_cast<int>(frameCount - 1));
        }
    }
    // Example: maxVideoFrames 100, frameNumber 99 and three copies asked for gives one copy. At
    // the limit the count is 0 and nothing is encoded.
    frameCount = std::min<int64_t>(frameCount, settings.maxVideoFrames - stream.frameNumber);
    if (frameCount <= 0) {
        return 0;
    }

    // Keeps the cropped reference alive for as long as toEncode may point to it.
    FramePtr croppedView;
    const AVFrame* toEncode = picture;
    // With a graph, cropping and scaling were already done inside it.
    if (stream.filters.graph == nullptr) {
        toEncode = crop_and_scale(stream, source, picture, croppedView);
        // A null result means the crop failed without exit-on-error; the picture is skipped.
        if (toEncode == nullptr) {
            return 0;
        }
    }

    const OutputStreamSetup& setup = outputFiles_.at(static_cast<size_t>(stream.fileIndex))
                                         .streams.at(static_cast<size_t>(stream.streamIndex));
    // With "same quality" the decoded picture's lambda is reused; otherwise the setup's fixed
    // quality applies (0: none).
    const int quality = static_cast<int>(
        std::lrint(settings.isSameQuality ? source.pictureQuality : setup.quality));
    // The configured field order overrides the picture's only when the encoder codes interlaced.
    const bool isInterlacedCoding =
        (encoder->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) != 0;

    // Holds the byte count of the last send that produced packets, which is the size the
    // statistics line reports.
    int frameSizeBytes = 0;
    for (int64_t copy = 0; copy < frameCount && !is_stop_requested(); ++copy) {
        // A reference per send: the encoder may keep it while later pictures come in.
        FramePtr frame = MakeFrame();
        if (frame == nullptr || av_frame_ref(frame.get(), toEncode) < 0) {
            ThrowEncodingFailed(this, AVERROR(ENOMEM));
        }
        // Each copy gets the next tick, so duplicates get consecutive pts in the encoder's time
        // base.
        frame->pts = stream.syncPts;
        frame->interlaced_frame = picture->interlaced_frame;
        frame->top_field_first = picture->top_field_first;
        if (isInterlacedCoding && settings.topFieldFirst != -1) {
            frame->top_field_first = settings.topFieldFirst;
        }
        frame->quality = quality;
        // With meThreshold 0 the encoder picks each picture type; otherwise the decoded picture's
        // type is passed on.
        if (settings.meThreshold == 0) {
            frame->pict_type = AV_PICTURE_TYPE_NONE;
        }
        // The decoder's aspect would make some encoders (libx264) reconfigure to it.
        frame->sample_aspect_ratio = encoder->sample_aspect_ratio;

        const int result = avcodec_send_frame(encoder, frame.get());
        if (result < 0) {
            ThrowEncodingFailed(this, result);
        }
        preview_encoded_picture(stream, frame.get(),
                                streams_ != nullptr ? streams_->decodedVideoFrames : 0);
        // Encoders with B-frames or look-ahead give the packets of earlier pictures later.
        const int bytes = receive_video_packets(output, stream);
        // A send that produced no packet keeps the earlier size.
        if (bytes > 0) {
            frameSizeBytes = bytes;
        }
        ++stream.syncPts;
        ++stream.frameNumber;
    }

    // A line is written only when this picture led to packets; pictures the encoder is still
    // holding are not reported yet.
    if (!settings.videoStatsFileName.empty() && frameSizeBytes > 0) {
        write_video_stats_line(stream, frameSizeBytes);
    }
    return frameSizeBytes;
}

const AVFrame* TCustomTranscoder::crop_and_scale(OutputStream& stream, const InputStream& source,
                                                 const AVFrame* picture, FramePtr& croppedView) {
    const auto format = static_cast<AVPixelFormat>(picture->format);
    // The size after cropping is compared with what the scaler was made for, so a change in either
    // size or format rebuilds it.
    if (picture->height - (stream.crop.top + stream.crop.bottom) != stream.resampleHeight ||
        picture->width - (stream.crop.left + stream.crop.right) != stream.resampleWidth ||
        format != stream.resamplePixelFormat) {
        LogMessageFmt(this, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
                      source.fileIndex, source.streamIndex, picture->width, picture->height,
                      PixelFormatName(format));
        // A stream that was not scaled gets a scaler now rather than ending the run.
        remake_scaler(stream, picture->width, picture->height, format);
    }

    const AVFrame* cropped = picture;
    // Cropping by reference: av_frame_apply_cropping moves the data pointers and copies no pixels.
    // The unaligned flag keeps the left band exact instead of rounding it for alignment.
    if (stream.isVideoCrop && !stream.crop.IsZero()) {
        croppedView = MakeFrame();
        int result =
            croppedView != nullptr ? av_frame_ref(croppedView.get(), picture) : AVERROR(ENOMEM);
        if (result >= 0) {
            croppedView->crop_top = static_cast<size_t>(stream.crop.top);
            croppedView->crop_bottom = static_cast<size_t>(stream.crop.bottom);
            croppedView->crop_left = static_cast<size_t>(stream.crop.left);
            croppedView->crop_right = static_cast<size_t>(stream.crop.right);
            result = av_frame_apply_cropping(croppedView.get(), AV_FRAME_CROP_UNALIGNED);
        }
        if (result < 0) {
            // With exit-on-error the run ends; otherwise only this picture is skipped.
            if (pending_.isExitOnError) {
                throw TranscodeException("error cropping picture");
            }
            LogMessage(this, llError, "error cropping picture");
            return nullptr;
        }
        cropped = croppedView.get();
    }
    // Without resampling the encoder takes the cropped view, or the picture itself.
    if (!stream.isVideoResample) {
        return cropped;
    }

    const AVCodecContext* encoder = stream.encoder;
    // The picture is replaced when the encoder still references the last one, so a queued picture
    // is never overwritten.
    if (MakeWritableFrame(stream.temporaryPicture, encoder->width, encoder->height,
                          encoder->pix_fmt) < 0) {
        throw TranscodeException("Cannot allocate temp picture, check pix fmt");
    }
    // Converts resampleHeight rows of the cropped input to the encoder's size and format.
    sws_scale(stream.scaler.get(), cropped->data, cropped->linesize, 0, stream.resampleHeight,
              stream.temporaryPicture->data, stream.temporaryPicture->linesize);
    return stream.temporaryPicture.get();
}

void TCustomTranscoder::rescale_crop_bands(OutputStream& stream, int inputWidth, int inputHeight) {
    const CropBands& configured = stream.configuredCrop;
    // The size the bands were configured for; a stream made without a scaler records it now.
    if (stream.configuredWidth <= 0 || stream.configuredHeight <= 0) {
        // The configured input size is the setup's cropped size plus the configured bands.
        stream.configuredWidth = stream.resampleWidth + configured.left + configured.right;
        stream.configuredHeight = stream.resampleHeight + configured.top + configured.bottom;
    }
    if (!stream.isVideoCrop || stream.configuredWidth <= 0 || stream.configuredHeight <= 0) {
        return;
    }
    // The new band is size × band / base, rounded down to an even number. Example: a left band of
    // 10 configured for 720 wide, on a 1280-wide input: 12800/720 = 17, which becomes 16.
    const auto scaled = [](int size, int band, int base) {
        return static_cast<int>((int64_t{size} * band / base) & ~int64_t{1});
    };
    // Always computed from configuredCrop rather than the current bands, so repeated size changes
    // do not pile up rounding errors.
    stream.crop.top = scaled(inputHeight, configured.top, stream.configuredHeight);
    stream.crop.bottom = scaled(inputHeight, configured.bottom, stream.configuredHeight);
    stream.crop.left = scaled(inputWidth, configured.left, stream.configuredWidth);
    stream.crop.right = scaled(inputWidth, configured.right, stream.configuredWidth);
}

void TCustomTranscoder::remake_scaler(OutputStream& stream, int inputWidth, int inputHeight,
                                      AVPixelFormat inputFormat) {
    // Bands stay proportional to the size they were configured for.
    rescale_crop_bands(stream, inputWidth, inputHeight);
    // The scaler's input is the picture minus the rescaled bands.
    stream.resampleWidth = inputWidth - (stream.crop.left + stream.crop.right);
    stream.resampleHeight = inputHeight - (stream.crop.top + stream.crop.bottom);
    stream.resamplePixelFormat = inputFormat;

    const AVCodecContext* encoder = stream.encoder;
    // The old scaler is freed first; a size of 0 or less leaves it null, which throws below.
    stream.scaler.reset();
    if (stream.resampleWidth > 0 && stream.resampleHeight > 0) {
        stream.scaler.reset(sws_getContext(stream.resampleWidth, stream.resampleHeight, inputFormat,
                                           encoder->width, encoder->height, encoder->pix_fmt,
                                           scaler_flags(), nullptr, nullptr, nullptr));
    }
    if (stream.scaler == nullptr) {
        throw TranscodeException("Cannot get resampling context");
    }
    // From here on the stream always scales, even when the new size equals the encoder's.
    stream.isVideoResample = true;
}

int TCustomTranscoder::receive_video_packets(OutputFile& output, OutputStream& stream) {
    AVCodecContext* encoder = stream.encoder;
    // One packet is reused for every receive, and is unreferenced after each write.
    PacketPtr packet = MakePacket();
    if (packet == nullptr) {
        ThrowEncodingFailed(this, AVERROR(ENOMEM));
    }
    int writtenBytes = 0;
    for (;;) {
        const int result = avcodec_receive_packet(encoder, packet.get());
        // EAGAIN means the encoder wants more pictures; EOF comes only after the null frame sent
        // in flush_video_output.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            ThrowEncodingFailed(this, result);
        }
        // Quality stats: 32-bit quality, picture type, error count, then 64-bit errors.
        size_t statsSize = 0;
        // At least 6 bytes must be present: 4 of quality, 1 of type, 1 of count. The errors start
        // at byte 8. Example: 40 bytes with a count of 3 reads the errors at 8, 16 and 24.
        if (const uint8_t* stats =
                av_packet_get_side_data(packet.get(), AV_PKT_DATA_QUALITY_STATS, &statsSize);
            stats != nullptr && statsSize >= 6) {
            stream.lastVideoQuality = static_cast<int>(AV_RL32(stats));
            stream.lastPictureType = static_cast<AVPictureType>(stats[4]);
            const size_t errorCount = std::min<size_t>(stats[5], stream.lastPlaneErrors.size());
            for (size_t plane = 0; plane < errorCount && 8 + 8 * (plane + 1) <= statsSize;
                 ++plane) {
                stream.lastPlaneErrors[plane] = AV_RL64(stats + 8 + 8 * plane);
            }
        }
        // First pass: the encoder's statistics text is appended after each packet, and a second
        // pass reads it back.
        if (stream.passLogFile != nullptr && encoder->stats_out != nullptr) {
            std::fputs(encoder->stats_out, stream.passLogFile.get());
        }
        // Counted before muxing, so the byte total includes packets the muxer may not write.
        writtenBytes += packet->size;
        runStatistics_.videoBytes += packet->size;
        packet->stream_index = stream.stream->index;
        // Encoder ticks are converted to the output stream's time base before muxing.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream.stream->time_base);
        mux_packet(output, stream, packet.get());
        av_packet_unref(packet.get());
    }
    return writtenBytes;
}

void TCustomTranscoder::write_video_stats_line(const OutputStream& stream, int frameSizeBytes) {
    // Opened with "w" when the first line is written, and kept in the run's tables for the rest of
    // the run.
    std::FILE* file = streams_->videoStatsFile.get();
    if (file == nullptr) {
        streams_->videoStatsFile.reset(std::fopen(pending_.videoStatsFileName.c_str(), "w"));
        file = streams_->videoStatsFile.get();
        if (file == nullptr) {
            throw TranscodeException("fopen fail: " + pending_.videoStatsFileName);
        }
    }
    const AVCodecContext* encoder = stream.encoder;
    std::fprintf(file, "frame= %5d q= %2.1f ", static_cast<int>(stream.frameNumber),
                 stream.lastVideoQuality / kLambdaPerQuantiser);
    // The PSNR is for the first plane only: -10·log10(errors / (width · height · 255²)).
    if ((encoder->flags & AV_CODEC_FLAG_PSNR) != 0) {
        const double scale = static_cast<double>(encoder->width) * encoder->height * 255.0 * 255.0;
        std::fprintf(file, "PSNR= %6.2f ",
                     -10.0 * std::log10(static_cast<double>(stream.lastPlaneErrors[0]) / scale));
    }
    std::fprintf(file, "f_size= %6d ", frameSizeBytes);
    const double timeBaseSeconds = av_q2d(encoder->time_base);
    // syncPts has already moved past the last picture. The 0.01 s floor keeps the average from
    // dividing by zero at the start.
    const double timeSeconds =
        std::max(0.01, static_cast<double>(stream.syncPts) * timeBaseSeconds);
    const double videoBytes = static_cast<double>(runStatistics_.videoBytes);
    // br assumes every tick carries a packet of this size. Example: 5000 bytes at 1/25 gives
    // 5000·8·25/1000 = 1000 kbits/s.
    std::fprintf(file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 videoBytes / 1024.0, timeSeconds, frameSizeBytes * 8.0 / timeBaseSeconds / 1000.0,
                 videoBytes * 8.0 / timeSeconds / 1000.0);
    std::fprintf(file, "type= %c\n", av_get_picture_type_char(stream.lastPictureType));
}

// --- End of the input ------------------------------------------------------------------------

void TCustomTranscoder::flush_video_output(OutputFile& output, OutputStream& stream) {
    // Only streams with a video encoder of their own have anything to flush.
    if (!stream.isEncodingNeeded || stream.encoder == nullptr ||
        stream.encoder->codec_type != AVMEDIA_TYPE_VIDEO) {
        return;
    }
    if (stream.filters.graph != nullptr) {
        // A null frame tells the buffer source the input has ended, so filters that hold pictures
        // back give them out now.
        const int result = av_buffersrc_add_frame_flags(stream.filters.source, nullptr, 0);
        if (result < 0 && result != AVERROR_EOF) {
            throw TranscodeException(ErrorText("Error while filtering", result));
        }
        pull_filtered_pictures(output, stream, streams_->inputs.at(stream.sourceIndex));
    }
    // Without a picture there is nothing to drain, and such an SVT-AV1 encoder would never
    // answer; it is let go when the codecs close.
    if (IsWaitingForFirstPicture(stream.encoder)) {
        return;
    }
    // A null frame starts draining. EOF means draining had already begun and is not an error.
    const int result = avcodec_send_frame(stream.encoder, nullptr);
    if (result < 0 && result != AVERROR_EOF) {
        ThrowEncodingFailed(this, result);
    }
    // Collects the packets the encoder still held, such as B-frames and look-ahead.
    receive_video_packets(output, stream);
}

} // namespace talvoro
