// Conversion preparation: turns the opened inputs and created outputs into the stream tables of a
// run, sets up stream copy or encoding per output stream, opens the codecs, copies metadata and
// chapters and writes the headers.
//
// Runs at the start of a run on the thread that runs the task. Codec opening takes the
// process-wide codec lock; the codec contexts belong to the files' stream setups, so a failure
// part way leaves nothing open that the task's reset or end would not close.

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CodecThreads.h"
#include "EncoderDefaults.h"
#include "EngineErrors.h"
#include "LibraryBinder.h"
#include "LogRouter.h"
#include "MediaHelpers.h"
#include "SchedulingKeeper.h"
#include "Transcoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

namespace talvoro {

namespace {

// Prefix used for the two-pass statistics files when the settings give none; setup_encoding
// appends "-<table index>.log" to it, so the output stream at table index 3 uses
// "talvoro2pass-3.log".
constexpr const char* kDefaultPassLogPrefix = "talvoro2pass";
// Longest two-pass log name kept; setup_encoding cuts longer names to this many characters.
constexpr size_t kMaxPassLogNameLength = 1023;
// Starting capacity in samples of each encoded audio stream's FIFO; av_audio_fifo_write grows the
// FIFO as needed.
constexpr int kAudioFifoInitialSamples = 1024;
// Size of the zero-filled buffer that av_sdp_create fills for all-RTP outputs.
constexpr size_t kMaxSdpBytes = 2048;

// True when any program of the context with this id lists the stream index. Programs sharing an id
// are all searched, and an id no program has gives false.
bool IsInProgram(const AVFormatContext* context, int programId, int streamIndex) {
    for (unsigned i = 0; i < context->nb_programs; ++i) {
        const AVProgram* program = context->programs[i];
        if (program->id != programId) {
            continue;
        }
        for (unsigned j = 0; j < program->nb_stream_indexes; ++j) {
            if (static_cast<int>(program->stream_index[j]) == streamIndex) {
                return true;
            }
        }
    }
    return false;
}

// The encoders and decoders' messages name a stream as "#file.stream (Type)".
std::string StreamText(int fileIndex, int streamIndex, AVMediaType mediaType) {
    return FormatText("#%d.%d (%s)", fileIndex, streamIndex, MediaTypeName(mediaType).c_str());
}

// Logs the message at error level under the sender, then throws it, so the log and the exception
// carry the same text.
[[noreturn]] void FailLogged(const void* sender, const std::string& message) {
    LogMessage(sender, llError, message);
    throw TranscodeException(message);
}

// --- The phases of the preparation ------------------------------------------------------------

// One entry per stream of every input file, in file order.
void BuildInputTable(std::vector<InputFile>& inputFiles, const PendingSettings& p,
                     ConversionStreams& streams) {
    // Inputs are numbered file by file: fileFirstInput holds each file's first table index and
    // fileInputCount its stream count, which IsInputStream and InputIndexOf use to turn
    // "#file.stream" into a table index.
    for (size_t fileIndex = 0; fileIndex < inputFiles.size(); ++fileIndex) {
        InputFile& file = inputFiles[fileIndex];
        streams.fileFirstInput.push_back(streams.inputs.size());
        streams.fileInputCount.push_back(file.context->nb_streams);
        for (unsigned i = 0; i < file.context->nb_streams; ++i) {
            InputStream input;
            input.fileIndex = static_cast<int>(fileIndex);
            input.streamIndex = static_cast<int>(i);
            input.stream = file.context->streams[i];
            input.decoder = file.streams[i].decoder.get();
            // With rate emulation each stream records the wall-clock microseconds at setup as its
            // start clock.
            if (p.isRateEmulation) {
                input.startClockUs = av_gettime();
            }
            streams.inputs.push_back(std::move(input));
        }
    }
}

// Bounds check that must pass before InputIndexOf is called. Negative indexes or indexes past the
// table give false, so a map naming #5.0 with two input files is rejected.
bool IsInputStream(const ConversionStreams& streams, int fileIndex, int streamIndex) {
    return fileIndex >= 0 && static_cast<size_t>(fileIndex) < streams.fileFirstInput.size() &&
           streamIndex >= 0 &&
           static_cast<size_t>(streamIndex) <
               streams.fileInputCount[static_cast<size_t>(fileIndex)];
}

// Example: file 0 has 3 streams and file 1 starts at table index 3, so #1.2 is entry 5. It does no
// bounds check; callers validate with IsInputStream first.
size_t InputIndexOf(const ConversionStreams& streams, int fileIndex, int streamIndex) {
    return streams.fileFirstInput[static_cast<size_t>(fileIndex)] +
           static_cast<size_t>(streamIndex);
}

// One entry per stream of every output file, after checking that every output has streams and
// that the stream maps, if any, name one existing input stream per output stream.
void BuildOutputTable(std::vector<OutputFile>& outputFiles, const PendingSettings& p,
                      ConversionStreams& streams) {
    // Output streams are counted across all files first so the number of maps can be compared with
    // the total before any entry is built.
    size_t outputStreamCount = 0;
    for (size_t fileIndex = 0; fileIndex < outputFiles.size(); ++fileIndex) {
        AVFormatContext* oc = outputFiles[fileIndex].context.get();
        if (oc->nb_streams == 0) {
            // The format dump logs the empty output's description before the error is thrown.
            av_dump_format(oc, static_cast<int>(fileIndex), outputFiles[fileIndex].fileName.c_str(),
                           1);
            throw TranscodeException(FormatText("Output file #%d does not contain any stream",
                                                static_cast<int>(fileIndex)));
        }
        outputStreamCount += oc->nb_streams;
    }
    // With maps, map k belongs to output stream k of the table built below. Both the source and
    // the sync stream of each map must exist in the input table, so BuildInputTable has to run
    // first.
    if (!p.streamMaps.empty()) {
        if (p.streamMaps.size() != outputStreamCount) {
            throw TranscodeException("Number of stream maps must match number of output streams");
        }
        for (const StreamMap& map : p.streamMaps) {
            if (!IsInputStream(streams, map.fileIndex, map.streamIndex)) {
                throw TranscodeException(FormatText("Could not find input stream #%d.%d",
                                                    map.fileIndex, map.streamIndex));
            }
            if (!IsInputStream(streams, map.syncFileIndex, map.syncStreamIndex)) {
                throw TranscodeException(FormatText("Could not find sync stream #%d.%d",
                                                    map.syncFileIndex, map.syncStreamIndex));
            }
        }
    }
    for (size_t fileIndex = 0; fileIndex < outputFiles.size(); ++fileIndex) {
        OutputFile& file = outputFiles[fileIndex];
        for (unsigned i = 0; i < file.context->nb_streams; ++i) {
            OutputStream output;
            output.fileIndex = static_cast<int>(fileIndex);
            output.streamIndex = static_cast<int>(i);
            output.stream = file.context->streams[i];
            // at() throws std::out_of_range if the file's setup list is shorter than its context's
            // streams.
            output.encoder = file.streams.at(i).codec.get();
            streams.outputs.push_back(std::move(output));
        }
    }
}

// Dumps the output file's format description before throwing, so the log shows the streams the
// message refers to.
[[noreturn]] void FailForOutput(const std::vector<OutputFile>& outputFiles,
                                const OutputStream& output, const std::string& message) {
    const OutputFile& file = outputFiles[static_cast<size_t>(output.fileIndex)];
    av_dump_format(file.context.get(), output.fileIndex, file.fileName.c_str(), 1);
    throw TranscodeException(message);
}

// The source of every output stream: the maps, else the stream the format library reads first
// for its media type among those still available.
void ChooseSources(const std::vector<InputFile>& inputFiles,
                   const std::vector<OutputFile>& outputFiles, const PendingSettings& p,
                   ConversionStreams& streams) {
    // Holds 1 for a stream that av_find_best_stream picks for its file and media type and 0
    // otherwise, indexed like streams.inputs.
    std::vector<int> bestStreams; // per input stream entry: is its file's best of its type
    bestStreams.reserve(streams.inputs.size());
    for (const InputStream& input : streams.inputs) {
        AVFormatContext* ic = inputFiles[static_cast<size_t>(input.fileIndex)].context.get();
        const int best =
            av_find_best_stream(ic, input.stream->codecpar->codec_type, -1, -1, nullptr, 0);
        bestStreams.push_back(best == input.streamIndex ? 1 : 0);
    }
    // Outputs are visited in table order, and each chosen source is marked unavailable at the end
    // of the iteration. Earlier outputs therefore get first choice among unmapped sources.
    for (size_t k = 0; k < streams.outputs.size(); ++k) {
        OutputStream& output = streams.outputs[k];
        const AVMediaType mediaType = output.encoder->codec_type;
        if (!p.streamMaps.empty()) {
            const StreamMap& map = p.streamMaps[k];
            // The sync source comes from the map as well; without maps it is the source itself.
            output.sourceIndex = InputIndexOf(streams, map.fileIndex, map.streamIndex);
            output.syncSourceIndex = InputIndexOf(streams, map.syncFileIndex, map.syncStreamIndex);
            const AVMediaType sourceType =
                streams.inputs[output.sourceIndex].stream->codecpar->codec_type;
            // A mapped source must have the output's media type; a video input mapped to an audio
            // output fails here.
            if (sourceType != mediaType) {
                FailForOutput(outputFiles, output,
                              FormatText("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d "
                                         "(%s)",
                                         map.fileIndex, map.streamIndex,
                                         MediaTypeName(sourceType).c_str(), output.fileIndex,
                                         output.streamIndex, MediaTypeName(mediaType).c_str()));
            }
        } else {
            // Frames counted while the inputs were analysed decide in the format library's own
            // choice of the best stream; the first of equals wins.
            std::optional<size_t> chosen;
            // Starting at -1 lets the first available stream scoring 0 be taken. Only a strictly
            // higher score replaces it, so the file's best stream wins over others and the
            // earliest stream wins among equals. Example: #0.0 (score 0) is taken, then #0.1
            // (score 1) replaces it.
            int chosenScore = -1;
            std::optional<size_t> lastOfType;
            for (size_t j = 0; j < streams.inputs.size(); ++j) {
                const InputStream& input = streams.inputs[j];
                if (input.stream->codecpar->codec_type != mediaType ||
                    input.stream->discard == AVDISCARD_ALL) {
                    continue;
                }
                // Recorded before the program filter, but the fallback uses it only when no
                // program is selected.
                lastOfType = j;
                if (p.programId != 0 &&
                    !IsInProgram(inputFiles[static_cast<size_t>(input.fileIndex)].context.get(),
                                 p.programId, input.streamIndex)) {
                    continue;
                }
                // A stream already given to an earlier output is skipped, so a second audio output
                // takes a second audio input when there is one.
                if (input.isAvailable && bestStreams[j] > chosenScore) {
                    chosen = j;
                    chosenScore = bestStreams[j];
                }
            }
            if (!chosen && p.programId == 0) {
                // Two outputs of one media type may share the only input of that type.
                chosen = lastOfType;
            }
            // Reached when no stream of the type exists, or when a program is selected and none of
            // its streams of the type is still available.
            if (!chosen) {
                FailForOutput(outputFiles, output,
                              FormatText("Could not find input stream matching output stream "
                                         "#%d.%d (%s)",
                                         output.fileIndex, output.streamIndex,
                                         MediaTypeName(mediaType).c_str()));
            }
            output.sourceIndex = *chosen;
            output.syncSourceIndex = *chosen;
        }
        // Runs for mapped outputs too, although the map branch does not consult availability.
        streams.inputs[output.sourceIndex].isAvailable = false;
    }
}

// Presentation times start behind by the frames a decoder holds back for B-frames.
void ResetInputClocks(ConversionStreams& streams) {
    for (InputStream& input : streams.inputs) {
        const AVRational averageRate = input.stream->avg_frame_rate;
        // Without a decoder no frames are counted as held back.
        const int delayedFrames = input.decoder != nullptr ? input.decoder->has_b_frames : 0;
        // Example: has_b_frames 2 at 25/1 fps gives -2 * 1000000 / 25 = -80000 µs. A missing or
        // non-positive average rate starts at 0.
        input.ptsUs =
            averageRate.num > 0 && averageRate.den > 0
                ? static_cast<int64_t>(-delayedFrames * static_cast<double>(AV_TIME_BASE) /
                                       av_q2d(averageRate))
                : 0;
        input.nextPtsUs = AV_NOPTS_VALUE;
        input.isAtStart = true;
    }
}

// Metadata maps; the muxers convert the keys for their format themselves today.
void ApplyMetadataMaps(const std::vector<InputFile>& inputFiles,
                       std::vector<OutputFile>& outputFiles, const PendingSettings& p) {
    // Each map copies one input file's global metadata into one output file.
    // AV_DICT_DONT_OVERWRITE keeps keys the output already has, and earlier maps win over later
    // ones for the same key.
    for (const MetadataMap& map : p.metadataMaps) {
        // Both indexes are range-checked before use; a bad index throws with the whole map in the
        // message.
        if (map.outputFileIndex < 0 ||
            static_cast<size_t>(map.outputFileIndex) >= outputFiles.size()) {
            throw TranscodeException(FormatText("Invalid output file index %d map_meta_data(%d,%d)",
                                                map.outputFileIndex, map.outputFileIndex,
                                                map.inputFileIndex));
        }
        if (map.inputFileIndex < 0 ||
            static_cast<size_t>(map.inputFileIndex) >= inputFiles.size()) {
            throw TranscodeException(FormatText("Invalid input file index %d map_meta_data(%d,%d)",
                                                map.inputFileIndex, map.outputFileIndex,
                                                map.inputFileIndex));
        }
        av_dict_copy(&outputFiles[static_cast<size_t>(map.outputFileIndex)].context->metadata,
                     inputFiles[static_cast<size_t>(map.inputFileIndex)].context->metadata,
                     AV_DICT_DONT_OVERWRITE);
    }
}

// Writes every output's header; RTP outputs alone log their session description.
void WriteHeaders(std::vector<OutputFile>& outputFiles, const void* logSender) {
    // Headers are written in file order; a failure stops at that file, and the files before it
    // keep their pending trailer.
    for (size_t fileIndex = 0; fileIndex < outputFiles.size(); ++fileIndex) {
        AVFormatContext* oc = outputFiles[fileIndex].context.get();
        if (avformat_write_header(oc, nullptr) < 0) {
            FailLogged(logSender,
                       FormatText("Could not write header for output file #%d (incorrect codec "
                                  "parameters ?)",
                                  static_cast<int>(fileIndex)));
        }
        // Set only after a successful header, so only outputs that have a header are marked for a
        // trailer.
        outputFiles[fileIndex].isTrailerPending = true;
        // The header reaches the file now, not with the first packets.
        if (oc->pb != nullptr) {
            avio_flush(oc->pb);
        }
    }
    // An empty output list is never treated as all-RTP, and one non-RTP output suppresses the SDP.
    const bool isAllRtp =
        !outputFiles.empty() &&
        std::all_of(outputFiles.begin(), outputFiles.end(), [](const OutputFile& file) {
            return std::strcmp(file.context->oformat->name, "rtp") == 0;
        });
    if (isAllRtp) {
        std::vector<AVFormatContext*> contexts;
        for (OutputFile& file : outputFiles) {
            contexts.push_back(file.context.get());
        }
        char sdp[kMaxSdpBytes] = {};
        // One session description covers every output context.
        av_sdp_create(contexts.data(), static_cast<int>(contexts.size()), sdp, sizeof sdp);
        // The SDP is logged at info level after the buffer is passed through TrimBlanks.
        LogMessage(logSender, llInfo, "SDP:\r\n" + TrimBlanks(sdp));
    }
}

// The bitstream filters take the packets in the stream's time base as the header set it.
void OpenBitstreamFilters(const std::vector<OutputFile>& outputFiles, ConversionStreams& streams) {
    // Every output stream gets its file setup's bitstream filter chain in order, and the filters
    // are kept on the stream entry in the same order.
    for (OutputStream& output : streams.outputs) {
        const BitstreamFilterChain& chain = outputFiles[static_cast<size_t>(output.fileIndex)]
                                                .streams[static_cast<size_t>(output.streamIndex)]
                                                .bitstreamFilters;
        const AVCodecParameters* parameters = output.stream->codecpar;
        AVRational timeBase = output.stream->time_base;
        // Each filter takes the previous filter's output parameters and time base. The first
        // filter takes the stream's own, so a chain of two feeds filter 2 with filter 1's par_out
        // and time_base_out.
        for (const AVBitStreamFilter* filter : chain) {
            AVBSFContext* context = nullptr;
            if (av_bsf_alloc(filter, &context) < 0) {
                throw TranscodeException("av_bsf_alloc failed");
            }
            // The owner frees the context if copying the parameters or initialising the filter
            // throws.
            BsfContextPtr owner(context);
            if (avcodec_parameters_copy(context->par_in, parameters) < 0) {
                throw TranscodeException("av_mallocz fail");
            }
            context->time_base_in = timeBase;
            const int code = av_bsf_init(context);
            if (code < 0) {
                throw TranscodeException(ErrorText(
                    FormatText("%s failed for stream %d", filter->name, output.stream->index),
                    code));
            }
            parameters = context->par_out;
            timeBase = context->time_base_out;
            output.bitstreamFilters.push_back(std::move(owner));
        }
    }
}

// The output formats are dumped at every verbosity. The "Stream mapping" lines follow only when
// verbosity is 0 or more.
void LogStreamMapping(const std::vector<OutputFile>& outputFiles, const PendingSettings& p,
                      const ConversionStreams& streams, const void* logSender) {
    for (size_t fileIndex = 0; fileIndex < outputFiles.size(); ++fileIndex) {
        av_dump_format(outputFiles[fileIndex].context.get(), static_cast<int>(fileIndex),
                       outputFiles[fileIndex].fileName.c_str(), 1);
    }
    if (p.verbosity < 0) {
        return;
    }
    LogMessage(logSender, llVerbose, "Stream mapping:");
    for (const OutputStream& output : streams.outputs) {
        const InputStream& source = streams.inputs[output.sourceIndex];
        std::string line = FormatText("  Stream #%d.%d -> #%d.%d (%s)", source.fileIndex,
                                      source.streamIndex, output.fileIndex, output.streamIndex,
                                      MediaTypeName(output.encoder->codec_type).c_str());
        // A sync stream is shown only when it differs from the source, which can happen only with
        // maps.
        if (output.syncSourceIndex != output.sourceIndex) {
            const InputStream& sync = streams.inputs[output.syncSourceIndex];
            line += FormatText(" [sync #%d.%d (%s)]", sync.fileIndex, sync.streamIndex,
                               MediaTypeName(sync.stream->codecpar->codec_type).c_str());
        }
        LogMessage(logSender, llVerbose, line);
    }
}

} // namespace

void TCustomTranscoder::prepare_conversion() {
    // The previous tables are dropped first and the new ones are stored only on the last line, so
    // a throw anywhere leaves streams_ empty.
    streams_.reset();
    // The outputs come into being now, at the start of the run, under the rule of this moment.
    claim_outputs();
    auto built = std::make_unique<ConversionStreams>();
    ConversionStreams& streams = *built;
    const PendingSettings& p = pending_;

    // The order matters: the output checks validate maps against the input table, and source
    // choice needs both tables.
    BuildInputTable(inputFiles_, p, streams);
    BuildOutputTable(outputFiles_, p, streams);
    ChooseSources(inputFiles_, outputFiles_, p, streams);

    // Per output stream: metadata, then stream copy or encoding.
    for (size_t k = 0; k < streams.outputs.size(); ++k) {
        OutputStream& output = streams.outputs[k];
        InputStream& source = streams.inputs[output.sourceIndex];
        const OutputStreamSetup& setup = outputFiles_[static_cast<size_t>(output.fileIndex)]
                                             .streams[static_cast<size_t>(output.streamIndex)];
        // Per-stream metadata is copied from the source without overwriting keys already set on
        // the output, and the disposition is replaced outright.
        av_dict_copy(&output.stream->metadata, source.stream->metadata, AV_DICT_DONT_OVERWRITE);
        output.stream->disposition = source.stream->disposition;
        if (setup.isStreamCopy) {
            setup_stream_copy(output, source);
        } else {
            // Raw sample depth and chroma siting pass from the decoder to the encoder before
            // setup_encoding. The video branch may clear the depth again when it scales.
            output.encoder->bits_per_raw_sample = source.decoder->bits_per_raw_sample;
            output.encoder->chroma_sample_location = source.decoder->chroma_sample_location;
            setup_encoding(output, source, k);
        }
        // Today's encoders allocate their own packets: the shared output buffer of old is gone.
    }

    // Codecs open after every setup, because setup_encoding marks which decoders are needed and
    // sets the encoders' options.
    open_codecs(streams);
    // The clocks reset after opening, so has_b_frames is read from the opened decoders.
    ResetInputClocks(streams);
    // Metadata and chapters are filled before the headers are written from the output contexts.
    ApplyMetadataMaps(inputFiles_, outputFiles_, p);
    copy_chapters();
    WriteHeaders(outputFiles_, this);
    // Bitstream filters open after the headers because they take the time base the header left on
    // each stream.
    OpenBitstreamFilters(outputFiles_, streams);
    LogStreamMapping(outputFiles_, p, streams, this);
    streams_ = std::move(built);
}

// Copies the source's codec parameters to the output stream without decoding. It keeps a requested
// tag and aspect ratio, derives the time base, and mirrors the result into the output's codec
// context.
void TCustomTranscoder::setup_stream_copy(OutputStream& output, const InputStream& source) {
    const AVCodecParameters* input = source.stream->codecpar;
    AVCodecParameters* parameters = output.stream->codecpar;
    AVCodecContext* codec = output.encoder;
    const AVOutputFormat* format =
        outputFiles_[static_cast<size_t>(output.fileIndex)].context->oformat;

    // The sum is taken in 64 bits, so an extradata size near INT_MAX plus the padding is rejected
    // instead of overflowing int.
    if (static_cast<int64_t>(input->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX) {
        throw TranscodeException("icodec.extradata_size is invalid (too large)");
    }
    // The tag and aspect ratio are read from the output's codec context before the copy, and the
    // context itself is overwritten from the parameters at the end.
    const uint32_t requestedTag = codec->codec_tag;
    const AVRational sampleAspect = codec->sample_aspect_ratio;
    // Codec, tag, bit rate, extra data and the media type's own values in one copy.
    if (avcodec_parameters_copy(parameters, input) < 0) {
        throw TranscodeException("av_mallocz fail");
    }
    // A non-zero tag from the output's context always wins. Otherwise the source's tag is kept
    // unless the container's tag table maps it to another codec while also having its own tag for
    // this codec.
    if (requestedTag != 0) {
        parameters->codec_tag = requestedTag;
    } else if (format->codec_tag != nullptr &&
               av_codec_get_id(format->codec_tag, input->codec_tag) != input->codec_id &&
               av_codec_get_tag(format->codec_tag, input->codec_id) != 0) {
        // The source's tag means another codec in this container, or the container has a tag of
        // its own for the codec: the muxer chooses.
        parameters->codec_tag = 0;
    }
    // The old heuristics for time bases too fine for the container (AVI) live in the library.
    avformat_transfer_internal_stream_timing_info(format, output.stream, source.stream,
                                                  AVFMT_TBCF_AUTO);
    // The codec time base left by the timing transfer becomes the stream's. When it has a
    // non-positive part, the source stream's time base is used.
    output.stream->time_base = av_stream_get_codec_timebase(output.stream);
    if (output.stream->time_base.num <= 0 || output.stream->time_base.den <= 0) {
        output.stream->time_base = source.stream->time_base;
    }

    switch (input->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Only a volume of 256 is accepted with stream copy; any other value needs decoded
        // samples.
        if (pending_.audioVolume != 256) {
            throw TranscodeException(
                "-acodec copy and -vol are incompatible (frames are not decoded)");
        }
        // The copied block alignment is cleared for MP3 when it is 1 and for AC-3 in every case.
        if ((parameters->codec_id == AV_CODEC_ID_MP3 && parameters->block_align == 1) ||
            parameters->codec_id == AV_CODEC_ID_AC3) {
            parameters->block_align = 0;
        }
        break;
    case AVMEDIA_TYPE_VIDEO:
        // Each kind of video hook needs decoded frames, so any hook present rejects video copy.
        if (has_custom_hook()) {
            throw TranscodeException(
                "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        }
        if (has_hook_modules() || !pending_.hookCommandLines.empty()) {
            throw TranscodeException(
                "-vcodec copy and -vhook are incompatible (frames are not decoded)");
        }
        if (has_post_hooks()) {
            throw TranscodeException(
                "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
        }
        // The aspect ratio the output was created with (the input's, or "aspect").
        if (sampleAspect.num > 0) {
            parameters->sample_aspect_ratio = sampleAspect;
            output.stream->sample_aspect_ratio = sampleAspect;
        }
        break;
    // Subtitles are copied with no further checks. Any media type other than audio, video and
    // subtitle throws.
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        throw TranscodeException("invalid codec_type of output stream");
    }
    // The context mirrors the parameters, so the loop reads a copied stream like an encoded one.
    if (avcodec_parameters_to_context(codec, parameters) < 0) {
        throw TranscodeException("av_mallocz fail");
    }
    // The codec time base is set from the stream's time base, as finally chosen above.
    codec->time_base = output.stream->time_base;
}

// Prepares an output stream for encoding: sets up the audio FIFO and downmix, or the video crop,
// scaler and filters, or the subtitle header. It then marks the source for decoding and sets up
// two-pass statistics when a pass flag is set.
void TCustomTranscoder::setup_encoding(OutputStream& output, InputStream& source,
                                       size_t tableIndex) {
    const PendingSettings& p = pending_;
    AVCodecContext* encoder = output.encoder;
    AVCodecContext* decoder = source.decoder;
    switch (encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        // The channel count is at least 1, so an encoder with no channel count still gets a
        // one-channel FIFO.
        output.audioFifo.reset(av_audio_fifo_alloc(encoder->sample_fmt,
                                                   std::max(1, encoder->ch_layout.nb_channels),
                                                   kAudioFifoInitialSamples));
        if (!output.audioFifo) {
            throw TranscodeException("av_fifo_alloc fail");
        }
        output.converterInputFormat = AV_SAMPLE_FMT_NONE;
        output.converterOutputFormat = AV_SAMPLE_FMT_NONE;
        // Resampling is needed when the rates differ or when the audio sync method is above 1,
        // even at equal rates.
        output.isAudioResample =
            encoder->sample_rate != decoder->sample_rate || p.audioSyncMethod > 1;
        // Decoders that can mix down themselves (AC-3, DTS, TrueHD) give the output's layout.
        const int outputChannels = encoder->ch_layout.nb_channels;
        // Downmixing in the decoder is asked for only when the encoder wants fewer channels and
        // the decoder exposes a "downmix" option. Example: 6 decoded channels and 2 encoded ones
        // set the default 2-channel layout.
        if (outputChannels > 0 && outputChannels < decoder->ch_layout.nb_channels &&
            decoder->priv_data != nullptr &&
            av_opt_find(decoder->priv_data, "downmix", nullptr, 0, 0) != nullptr) {
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, outputChannels);
            av_opt_set_chlayout(decoder->priv_data, "downmix", &layout, 0);
            av_channel_layout_uninit(&layout);
        }
        break;
    }
    case AVMEDIA_TYPE_VIDEO: {
        if (encoder->pix_fmt == AV_PIX_FMT_NONE) {
            throw TranscodeException("Video pixel format is unknown, stream cannot be encoded");
        }
        // configuredCrop keeps the crop as set up here next to the working crop.
        output.crop = CropBands{p.cropTop, p.cropBottom, p.cropLeft, p.cropRight};
        output.isVideoCrop = !output.crop.IsZero();
        output.configuredCrop = output.crop;
        // Example: a 1920x1080 decoder with 8 rows cropped at top and bottom gives 1920x1064. A
        // 1920x1064 encoder with the same pixel format needs no resampling.
        const int croppedWidth = decoder->width - output.crop.left - output.crop.right;
        const int croppedHeight = decoder->height - output.crop.top - output.crop.bottom;
        output.isVideoResample =
            !(encoder->width == croppedWidth && encoder->height == croppedHeight &&
              encoder->pix_fmt == decoder->pix_fmt);
        // With a filter graph the graph crops and scales.
        if (output.isVideoResample && !isFilterGraphInUse_) {
            // The temporary picture has the encoder's size and format and receives scaled frames.
            output.temporaryPicture = MakeFrame();
            if (!output.temporaryPicture) {
                throw TranscodeException("Cannot allocate temp picture, check pix fmt");
            }
            output.temporaryPicture->width = encoder->width;
            output.temporaryPicture->height = encoder->height;
            output.temporaryPicture->format = encoder->pix_fmt;
            if (av_frame_get_buffer(output.temporaryPicture.get(), 0) < 0) {
                throw TranscodeException("Cannot allocate temp picture, check pix fmt");
            }
            // A stream whose analysis saw no picture has no pixel format yet (the scaler library
            // aborts on one); the video path builds the scaler from the first decoded picture.
            const bool isInputFormatKnown = decoder->pix_fmt != AV_PIX_FMT_NONE;
            // The flags start from the settings, and av_opt_get_int then reads "sws_flags" from
            // the scaler options into the same variable.
            int64_t scalerFlags = p.scalerFlags;
            av_opt_get_int(optionStore_->scaler_options(), "sws_flags", 0, &scalerFlags);
            if (isInputFormatKnown) {
                output.scaler.reset(sws_getContext(
                    croppedWidth, croppedHeight, decoder->pix_fmt, encoder->width, encoder->height,
                    encoder->pix_fmt, static_cast<int>(scalerFlags), nullptr, nullptr, nullptr));
            }
            // Failing to create a scaler is an error only when the input format was known.
            if (isInputFormatKnown && !output.scaler) {
                throw TranscodeException("Cannot get resampling context");
            }
            // The uncropped decoder size is recorded only on this scaling path.
            output.configuredWidth = decoder->width;
            output.configuredHeight = decoder->height;
            // Clears the raw sample depth that prepare_conversion copied from the decoder.
            encoder->bits_per_raw_sample = 0;
        }
        // The cropped size and decoder pixel format the stream was set up for are recorded on both
        // paths.
        output.resampleWidth = croppedWidth;
        output.resampleHeight = croppedHeight;
        output.resamplePixelFormat = decoder->pix_fmt;
        // Cleared first so any message in lastError_ after build_video_filters comes from this
        // call.
        lastError_.clear();
        if (isFilterGraphInUse_ && build_video_filters(source, output) < 0) {
            throw TranscodeException(lastError_.empty() ? "Error opening filters!"
                                                        : "Error opening filters: " + lastError_);
        }
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        // Text subtitle encoders start from the decoder's style header.
        if (decoder->subtitle_header != nullptr && encoder->subtitle_header == nullptr) {
            // The extra byte, zeroed by av_mallocz, ends the copied header with a null byte. An
            // encoder that already has a header keeps it.
            encoder->subtitle_header = static_cast<uint8_t*>(
                av_mallocz(static_cast<size_t>(decoder->subtitle_header_size) + 1));
            if (encoder->subtitle_header == nullptr) {
                throw TranscodeException("av_mallocz fail");
            }
            std::memcpy(encoder->subtitle_header, decoder->subtitle_header,
                        static_cast<size_t>(decoder->subtitle_header_size));
            encoder->subtitle_header_size = decoder->subtitle_header_size;
        }
        break;
    default:
        throw TranscodeException("invalid codec_type of output stream");
    }
    // Reached by every encoded stream, so open_codecs opens this stream's encoder and its source's
    // decoder.
    source.isDecodingNeeded = true;
    output.isEncodingNeeded = true;

    // Without PASS1 or PASS2 no statistics file is involved.
    if ((encoder->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) == 0) {
        return;
    }
    std::string logName =
        (p.passLogFilePrefix.empty() ? std::string(kDefaultPassLogPrefix) : p.passLogFilePrefix) +
        "-" + std::to_string(tableIndex) + ".log";
    // Very long prefixes are cut, which can remove the index and ".log" suffix.
    if (logName.size() > kMaxPassLogNameLength) {
        logName.resize(kMaxPassLogNameLength);
    }
    // libx264 writes and reads its statistics itself, by default into the working folder where
    // parallel tasks would overwrite each other's: it takes this stream's log name instead.
    if (encoder->priv_data != nullptr &&
        av_opt_find(encoder->priv_data, "stats", nullptr, 0, 0) != nullptr) {
        av_opt_set(encoder->priv_data, "stats", logName.c_str(), 0);
    }
    if ((encoder->flags & AV_CODEC_FLAG_PASS1) != 0) {
        // Pass 1 only opens this stream's log for writing; an existing file is truncated.
        output.passLogFile.reset(std::fopen(logName.c_str(), "wb"));
        if (!output.passLogFile) {
            throw TranscodeException(
                FormatText("Cannot write log file %s for pass-1 encoding", logName.c_str()));
        }
        return;
    }
    // Pass 2 reads the whole log. Out-of-memory and other read failures give different messages.
    TWholeFile statistics = ReadWholeFile(logName);
    if (statistics.status == AVERROR(ENOMEM)) {
        throw TranscodeException(FormatText(
            "Could not allocate file buffer: Error reading log file \"%s\" for pass-2 encoding",
            logName.c_str()));
    }
    if (statistics.status != 0) {
        throw TranscodeException(
            FormatText("Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
                       logName.c_str()));
    }
    OutputStreamSetup& setup = outputFiles_[static_cast<size_t>(output.fileIndex)]
                                   .streams[static_cast<size_t>(output.streamIndex)];
    // The setup owns the buffer, and stats_in points into it, so the buffer lives as long as the
    // setup.
    setup.passStatistics = std::move(statistics.buffer);
    encoder->stats_in = setup.passStatistics.get();
}

// Opens all encoders first, then the decoders marked as needed. Each open holds the codec lock
// only around avcodec_open2. Encoder failures are logged and thrown, while decoder failures are
// only thrown.
void TCustomTranscoder::open_codecs(ConversionStreams& streams) {
    for (OutputStream& output : streams.outputs) {
        if (!output.isEncodingNeeded) {
            continue;
        }
        OutputStreamSetup& setup = outputFiles_[static_cast<size_t>(output.fileIndex)]
                                       .streams[static_cast<size_t>(output.streamIndex)];
        AVCodecContext* encoder = output.encoder;
        const std::string streamText =
            StreamText(output.fileIndex, output.streamIndex, encoder->codec_type);
        // An encoder named in the setup overrides the lookup by codec id.
        const AVCodec* codec =
            setup.encoder != nullptr ? setup.encoder : avcodec_find_encoder(encoder->codec_id);
        if (codec == nullptr) {
            FailLogged(this, FormatText("Encoder (codec id %d) not found for output stream %s",
                                        static_cast<int>(encoder->codec_id), streamText.c_str()));
        }
        ApplyCodecThreadCount(encoder);
        // A non-empty result describes the thread share applied to the encoder and is logged at
        // verbose level.
        const std::string threadShare = ApplyEncoderThreadShare(encoder, encoder->thread_count);
        if (!threadShare.empty()) {
            LogMessage(this, llVerbose,
                       FormatText("Output stream %s: encoder threads %s", streamText.c_str(),
                                  threadShare.c_str()));
        }
        int code = 0;
        {
            const SchedulingKeeper keepPriority;
            CodecLockGuard lock;
            code = avcodec_open2(encoder, codec, nullptr);
        }
        if (code < 0) {
            FailLogged(this, FormatText("Error while opening encoder for output stream %s - maybe "
                                        "incorrect parameters such as bit_rate, rate, width or "
                                        "height. Please check error log message to find out "
                                        "more detail information.",
                                        streamText.c_str()));
        }
        // After opening, the stream's parameters, time base and, for video, average frame rate are
        // taken from the encoder, which may have adjusted them while opening.
        if (avcodec_parameters_from_context(output.stream->codecpar, encoder) < 0) {
            throw TranscodeException("av_mallocz fail");
        }
        output.stream->time_base = encoder->time_base;
        if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            output.stream->avg_frame_rate = encoder->framerate;
        }
        // Adds each opened encoder's extradata size to the table's total.
        streams.globalHeaderSizeBytes += encoder->extradata_size;
    }

    for (InputStream& input : streams.inputs) {
        if (!input.isDecodingNeeded) {
            continue;
        }
        const InputStreamSetup& setup = inputFiles_[static_cast<size_t>(input.fileIndex)]
                                            .streams[static_cast<size_t>(input.streamIndex)];
        AVCodecContext* decoder = input.decoder;
        const std::string streamText =
            StreamText(input.fileIndex, input.streamIndex, decoder->codec_type);
        // A decoder named in the input setup overrides the lookup by codec id.
        const AVCodec* codec = setup.namedDecoder != nullptr
                                   ? setup.namedDecoder
                                   : avcodec_find_decoder(decoder->codec_id);
        if (codec == nullptr) {
            throw TranscodeException(
                FormatText("Decoder (codec id %d) not found for input stream %s",
                           static_cast<int>(decoder->codec_id), streamText.c_str()));
        }
        ApplyCodecThreadCount(decoder);
        int code = 0;
        {
            CodecLockGuard lock;
            code = avcodec_open2(decoder, codec, nullptr);
        }
        if (code < 0) {
            throw TranscodeException(
                FormatText("Error while opening decoder for input stream %s", streamText.c_str()));
        }
    }
}

// Copies every input file's chapters into every output file. Each chapter is shifted by the start
// time less the input's timestamp offset and trimmed to the recording time, all in the chapter's
// own time base.
void TCustomTranscoder::copy_chapters() {
    const PendingSettings& p = pending_;
    for (const InputFile& input : inputFiles_) {
        const AVFormatContext* ic = input.context.get();
        for (OutputFile& output : outputFiles_) {
            AVFormatContext* oc = output.context.get();
            for (unsigned i = 0; i < ic->nb_chapters; ++i) {
                const AVChapter* chapter = ic->chapters[i];
                // Example: a 10 s start, a zero offset and a 1/1000 time base give 10000.
                const int64_t startOffset = av_rescale_q(p.startTimeUs - input.timestampOffsetUs,
                                                         AV_TIME_BASE_Q, chapter->time_base);
                const int64_t recordingTime =
                    p.recordingTimeUs == PendingSettings::kNoRecordingTime
                        ? INT64_MAX
                        : av_rescale_q(p.recordingTimeUs, AV_TIME_BASE_Q, chapter->time_base);
                // A chapter ending before the start offset is left out.
                if (chapter->end < startOffset) {
                    continue;
                }
                // The first chapter starting after the recording window ends this input's chapters
                // for this output; later chapters are not examined.
                if (recordingTime != INT64_MAX && chapter->start > recordingTime + startOffset) {
                    break;
                }
                AvBufferPtr<AVChapter> copy(static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter))));
                if (!copy) {
                    throw TranscodeException("av_mallocz fail");
                }
                copy->id = chapter->id;
                copy->time_base = chapter->time_base;
                // Example: a chapter from 5000 to 15000 with offset 10000 and a 3000 recording
                // time becomes 0 to 3000.
                copy->start = std::max<int64_t>(0, chapter->start - startOffset);
                copy->end = std::min(recordingTime, chapter->end - startOffset);
                if (av_dict_copy(&copy->metadata, chapter->metadata, 0) < 0) {
                    // On failure the partly copied metadata is freed here, and the chapter itself
                    // is freed by its owner.
                    DictionaryPtr partial(copy->metadata);
                    throw TranscodeException("av_mallocz fail");
                }
                auto* grown = static_cast<AVChapter**>(
                    av_realloc_array(oc->chapters, oc->nb_chapters + 1, sizeof(AVChapter*)));
                if (grown == nullptr) {
                    DictionaryPtr metadata(copy->metadata);
                    throw TranscodeException("av_realloc fail");
                }
                // The output context frees its chapters and their metadata.
                oc->chapters = grown;
                // The count grows together with the store, and ownership passes to the output
                // context.
                oc->chapters[oc->nb_chapters++] = copy.release();
            }
        }
    }
}

} // namespace talvoro
