// The transcoding loop of a task: reads the inputs in time order, decodes what is encoded again
// and hands it to the audio and video paths, copies what is copied, writes every packet through
// the bitstream filters, reports progress, and at the end drains decoders and encoders and writes
// the trailers.
//
// Threads: everything here runs on the thread that runs the task, which has the task's files and
// stream tables to itself. Only the stop and pause requests come from the controlling thread.

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ClipWindow.h"
#include "EncoderDefaults.h"
#include "EngineErrors.h"
#include "LogRouter.h"
#include "MediaHelpers.h"
#include "Transcoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

namespace talvoro {

namespace {

// AV_TIME_BASE ticks per second, so this rational lets av_rescale_q convert to and from the
// library's microsecond time; every value named *Us in this file is in this base.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// The status line is built like the fixed buffer of old: longer text is cut.
constexpr size_t kStatusLineLimit = 1023;
// Size of the scratch buffer each encoded subtitle is written into before it is copied into a
// packet of exactly the encoded size; it is allocated on the first subtitle and reused for every
// stream after that.
constexpr size_t kSubtitleBufferBytes = 1048576;
// How long the loop sleeps when no file can be chosen only because every candidate answered
// EAGAIN; the marks are cleared first, so every file is tried again after the pause.
constexpr auto kNoPacketPause = std::chrono::milliseconds(10);
// Rate emulation sleeps only when the input is more than this far (1 ms) ahead of the wall clock,
// so it never sleeps for zero milliseconds.
constexpr int64_t kRateEmulationSlackUs = 1000;
// Start value for the smallest-time searches in ChooseInputFile, larger than any real time, so the
// first eligible stream always replaces it.
constexpr double kNoOutputTime = 1e100;
// Start value for the smallest output time in report_progress; a value still equal to it after the
// loop means no output stream had a positive time yet.
constexpr double kNoProgressTime = 1e10;
// Floor of the time the bit rate is divided by, so a report made before 10 ms of output, or before
// any output, never divides by zero.
constexpr double kMinimumProgressSeconds = 0.01;
// Where progress waits while an output still has its index to move in front of the media data:
// that pass rewrites the whole file, and a full bar would say the file is ready before it is.
constexpr int64_t kIndexPassHeldPercent = 99;

// True while at least one output still has its trailer to write and its format rewrites the file
// to put the index first; write_trailers clears isTrailerPending on each output, so this is false
// after the trailers.
bool HasIndexPassPending(const std::vector<OutputFile>& outputFiles) {
    return std::any_of(outputFiles.begin(), outputFiles.end(), [](const OutputFile& output) {
        return output.isTrailerPending && WritesIndexInFront(output.context.get());
    });
}

// Per input file during a run.
struct InputFileState {
    bool isEnded = false;
    // Set on EAGAIN from av_read_frame; ChooseInputFile skips a marked file, and every mark is
    // cleared when any file delivers a packet or when the loop pauses.
    bool isNoPacket = false; // the demuxer asked to be called again later
    // When the demuxer's answers of "again later" began (steady clock, us); 0 while it gives data.
    int64_t noPacketSinceUs = 0;
};

// Wall-clock time from av_gettime in microseconds, used for rate emulation, the progress interval
// and the frames-per-second figure; the stall timer uses InputWatchdog::NowUs instead.
int64_t NowUs() {
    return av_gettime();
}

// Appends printf-style text, keeping the whole line within the status line limit.
__attribute__((format(printf, 2, 3))) void AppendStatus(std::string& line, const char* format,
                                                        ...) {
    // Once the line is full, every later piece is dropped whole.
    if (line.size() >= kStatusLineLimit) {
        return;
    }
    char piece[kStatusLineLimit + 1];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts the piece to 1023 characters itself, and the append then cuts it to the room
    // left: with 1020 characters already in the line and a piece of 6, only the first 3 are added.
    std::vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    line.append(piece, std::min(std::strlen(piece), kStatusLineLimit - line.size()));
}

// The frame limit for an output of the given media type; subtitles and every other type get
// kNoFrameLimit, so they never end the run on a frame count.
int32_t MaxFramesOf(const PendingSettings& pending, AVMediaType mediaType) {
    switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
        return pending.maxVideoFrames;
    case AVMEDIA_TYPE_AUDIO:
        return pending.maxAudioFrames;
    case AVMEDIA_TYPE_DATA:
        return pending.maxDataFrames;
    default:
        return PendingSettings::kNoFrameLimit;
    }
}

AVMediaType MediaTypeOf(const OutputStream& stream) {
    return stream.stream->codecpar->codec_type;
}

// currentTimestamp is in the output stream's time base: 90000 ticks at 1/90000 give 1.0 second.
double OutputTimeSeconds(const OutputStream& stream) {
    return static_cast<double>(stream.currentTimestamp) * av_q2d(stream.stream->time_base);
}

// Length of one video frame of the stream in microseconds, for the timestamps of pictures and
// packets that carry no duration of their own.
int64_t VideoFrameDurationUs(const AVStream* stream, int repeatPicture) {
    // The average frame rate is preferred, and the real base frame rate is used when it is
    // unknown; when neither is usable the result is 0.
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = stream->r_frame_rate;
    }
    if (rate.num <= 0 || rate.den <= 0) {
        return 0;
    }
    // The duration is (2 + repeat) half-frames. At 25/1 with no repeat, 1000000 * 1 * 2 / (25 * 2)
    // = 40000 us; with repeat_pict 1 it is 1000000 * 3 / 50 = 60000 us.
    const int ticks = 2 + repeatPicture;
    return av_rescale(AV_TIME_BASE, static_cast<int64_t>(rate.den) * ticks,
                      static_cast<int64_t>(rate.num) * 2);
}

// The next output stream whose source has not reached the end of its file, by the smallest input
// or output time; -1 when there is none or an output has all the frames it may have.
int ChooseInputFile(const ConversionStreams& streams, const std::vector<InputFileState>& files,
                    const PendingSettings& pending) {
    double smallestInputTime = kNoOutputTime;
    double smallestOutputTime = kNoOutputTime;
    int chosen = -1;
    // Each output stream proposes the file of its source. With input sync, the source with the
    // smallest input time wins; otherwise the output with the smallest output time wins. Example:
    // without input sync, a video output at 4.0 s fed by file 0 and an audio output at 3.8 s fed
    // by file 1 choose file 1.
    for (const OutputStream& output : streams.outputs) {
        const InputStream& source = streams.inputs[output.sourceIndex];
        const InputFileState& file = files[static_cast<size_t>(source.fileIndex)];
        // Streams cut by the recording time, and files waiting after EAGAIN, take no part in this
        // pass, not even in the frame limit check below.
        if (source.isPastRecordingTime || file.isNoPacket) {
            continue;
        }
        const double outputTime = OutputTimeSeconds(output);
        const auto inputTime = static_cast<double>(source.ptsUs);
        // An ended file can no longer be chosen, but its outputs still count for the frame limit.
        if (!file.isEnded) {
            if (inputTime < smallestInputTime) {
                smallestInputTime = inputTime;
                if (pending.isInputSync) {
                    chosen = source.fileIndex;
                }
            }
            if (outputTime < smallestOutputTime) {
                smallestOutputTime = outputTime;
                if (!pending.isInputSync) {
                    chosen = source.fileIndex;
                }
            }
        }
        // A single output that has written its maximum number of frames ends the whole choice with
        // -1. run_conversion then ends the loop, unless some file is only waiting.
        if (output.frameNumber >= MaxFramesOf(pending, MediaTypeOf(output))) {
            return -1;
        }
    }
    // Still -1 when the file of every eligible source has ended.
    return chosen;
}

bool HasNoPacketMark(const std::vector<InputFileState>& files) {
    return std::any_of(files.begin(), files.end(),
                       [](const InputFileState& file) { return file.isNoPacket; });
}

void ClearNoPacketMarks(std::vector<InputFileState>& files) {
    for (InputFileState& file : files) {
        file.isNoPacket = false;
    }
}

// Adds the file's offset and scale to a packet just read, and follows a jump of the timestamps in
// a format that allows them (a transport stream whose clock restarts).
void AdjustPacketTimes(AVPacket* packet, InputFile& file, InputStream& stream,
                       const PendingSettings& pending, const void* logSender) {
    // The file's offset is added first, in the stream's own time base: an offset of 1000000 us at
    // 1/90000 adds 90000 ticks to dts and pts.
    const AVRational timeBase = stream.stream->time_base;
    const int64_t offset = av_rescale_q(file.timestampOffsetUs, kMicroseconds, timeBase);
    if (packet->dts != AV_NOPTS_VALUE) {
        packet->dts += offset;
    }
    if (packet->pts != AV_NOPTS_VALUE) {
        packet->pts += offset;
    }
    const auto index = static_cast<size_t>(packet->stream_index);
    // A scale of 0, or a stream index past the table, leaves the times unscaled; any other value
    // multiplies them, rounded to the nearest tick.
    const double scale = index < file.timestampScale.size() ? file.timestampScale[index] : 0.0;
    if (scale != 0.0) {
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts = std::llround(static_cast<double>(packet->dts) * scale);
        }
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts = std::llround(static_cast<double>(packet->pts) * scale);
        }
    }

    // The discontinuity check needs a dts, an expected next time from an earlier packet and a
    // format flagged AVFMT_TS_DISCONT. It is skipped when timestamps are copied.
    const AVInputFormat* format = file.context->iformat;
    if (packet->dts == AV_NOPTS_VALUE || stream.nextPtsUs == AV_NOPTS_VALUE ||
        (format->flags & AVFMT_TS_DISCONT) == 0 || pending.isCopyTimestamps) {
        return;
    }
    const int64_t dtsUs = av_rescale_q(packet->dts, timeBase, kMicroseconds);
    const int64_t deltaUs = dtsUs - stream.nextPtsUs;
    const double thresholdUs = static_cast<double>(pending.dtsDeltaThresholdSeconds) * AV_TIME_BASE;
    // A jump counts as a clock restart when the new dts is further than the threshold from the
    // expected time, or falls more than 1 us behind the stream's current time. Example with a 10 s
    // threshold: expected 5000000 us, current 4960000 us, new dts 100000 us. The delta is -4900000
    // and the dts lies behind, so the file offset grows by 4900000 and this packet is moved
    // forward by the same amount.
    if (std::fabs(static_cast<double>(deltaUs)) > thresholdUs || dtsUs + 1 < stream.ptsUs) {
        // The offset belongs to the file, so every later packet of every stream in that file is
        // shifted as well, through the addition at the top.
        file.timestampOffsetUs -= deltaUs;
        if (pending.verbosity > 2) {
            LogMessageFmt(logSender, llVerbose,
                          "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, deltaUs,
                          file.timestampOffsetUs);
        }
        const int64_t delta = av_rescale_q(deltaUs, kMicroseconds, timeBase);
        packet->dts -= delta;
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= delta;
        }
    }
}

// The end of the recording time on the run's clock; kNoClipBound without one.
int64_t RecordingEndUs(const PendingSettings& pending) {
    if (pending.recordingTimeUs == PendingSettings::kNoRecordingTime) {
        return kNoClipBound;
    }
    // The end is the start time plus the recording time, clamped to INT64_MAX instead of
    // overflowing: a recording time of 10 s with a start of 2 s gives 12000000 us. A negative
    // start time is not counted in the overflow test.
    return pending.recordingTimeUs >
                   std::numeric_limits<int64_t>::max() - std::max<int64_t>(pending.startTimeUs, 0)
               ? std::numeric_limits<int64_t>::max()
               : pending.recordingTimeUs + pending.startTimeUs;
}

bool IsPastRecordingTime(const AVPacket* packet, const InputStream& stream,
                         const PendingSettings& pending) {
    const int64_t endUs = RecordingEndUs(pending);
    if (endUs == kNoClipBound) {
        return false;
    }
    // A decoded stream is cut by decoding time: a packet shown after the end may still be the
    // reference of pictures shown before it, and the decoded pictures are cut to the end one by
    // one. A copied one by presentation time; a packet without it (raw streams) by decoding time.
    const bool isByDecodingTime = stream.isDecodingNeeded && packet->dts != AV_NOPTS_VALUE;
    // Example with an end at 12 s: a copied stream whose packet has pts 12.04 s and dts 11.96 s is
    // cut by its pts, while a decoded stream keeps the same packet because its dts is still before
    // the end.
    const int64_t time =
        isByDecodingTime || packet->pts == AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (time == AV_NOPTS_VALUE) {
        return false;
    }
    // A packet exactly at the end already counts as past it; a packet with no timestamp at all is
    // never cut here.
    return av_compare_ts(time, stream.stream->time_base, endUs, kMicroseconds) >= 0;
}

// A copied packet advances its stream's clock by what it holds.
int64_t CopiedPacketDurationUs(const AVStream* stream, const AVPacket* packet) {
    const AVMediaType mediaType = stream->codecpar->codec_type;
    // A packet's own duration wins. Otherwise an audio packet holds one codec frame (1024 samples
    // at 48000 Hz give 21333 us), and a video packet holds one frame at the stream's frame rate.
    // Any other packet does not advance the clock.
    if (packet->duration > 0) {
        return av_rescale_q(packet->duration, stream->time_base, kMicroseconds);
    }
    if (mediaType == AVMEDIA_TYPE_AUDIO && stream->codecpar->frame_size > 0 &&
        stream->codecpar->sample_rate > 0) {
        return av_rescale(stream->codecpar->frame_size, AV_TIME_BASE,
                          stream->codecpar->sample_rate);
    }
    if (mediaType == AVMEDIA_TYPE_VIDEO) {
        return VideoFrameDurationUs(stream, 0);
    }
    return 0;
}

// A new block with `span` of the decoded block's samples; null when out of memory.
FramePtr TrimmedAudioBlock(const AVFrame* decoded, const SampleSpan& span) {
    // The new block gets its own buffers for span.count samples in the decoded block's format and
    // layout. The samples from span.first on are then copied for every channel, whether planar or
    // packed.
    FramePtr trimmed = MakeFrame();
    if (trimmed == nullptr) {
        return nullptr;
    }
    trimmed->format = decoded->format;
    trimmed->sample_rate = decoded->sample_rate;
    trimmed->nb_samples = span.count;
    if (av_channel_layout_copy(&trimmed->ch_layout, &decoded->ch_layout) < 0 ||
        av_frame_get_buffer(trimmed.get(), 0) < 0) {
        return nullptr;
    }
    av_samples_copy(trimmed->extended_data, decoded->extended_data, 0, span.first, span.count,
                    decoded->ch_layout.nb_channels, static_cast<AVSampleFormat>(decoded->format));
    return trimmed;
}

} // namespace

// --- The run -----------------------------------------------------------------------------------

void TCustomTranscoder::run_conversion() {
    // prepare_conversion leaves streams_ null when it cannot set up the stream tables, and nothing
    // below may run without them.
    prepare_conversion();
    if (streams_ == nullptr) {
        throw TranscodeException("The conversion could not be prepared");
    }
    ConversionStreams& streams = *streams_;
    const PendingSettings& p = pending_;

    // The run's clock and counters are reset here, so a second run of the same object starts its
    // statistics, QP histogram and reported duration from zero.
    runStartClockUs_ = NowUs();
    int64_t lastReportUs = runStartClockUs_;
    runStatistics_ = RunStatistics{};
    qpHistogram_.fill(0);
    lastReportedDurationUs_ = 0;
    std::vector<InputFileState> files(inputFiles_.size());
    // Input streams that feed an output; packets of the others are dropped at once.
    std::vector<bool> isSourceStream(streams.inputs.size(), false);
    for (const OutputStream& output : streams.outputs) {
        isSourceStream[output.sourceIndex] = true;
    }
    PacketPtr packet = MakePacket();
    if (packet == nullptr) {
        throw TranscodeException("Out of memory");
    }

    // The stop flag is read again after a pause, so a stop requested while suspended ends the loop
    // without reading another packet.
    while (!is_stop_requested()) {
        wait_while_suspended();
        if (is_stop_requested()) {
            break;
        }
        const int fileIndex = ChooseInputFile(streams, files, p);
        // -1 while some file is still waiting on EAGAIN means only those files had nothing to
        // give: the marks are cleared, the loop pauses and every file is tried again. With no
        // waiting file, every source has ended, been cut or reached its frame limit, and the loop
        // ends.
        if (fileIndex < 0) {
            if (!HasNoPacketMark(files)) {
                break;
            }
            ClearNoPacketMarks(files);
            std::this_thread::sleep_for(kNoPacketPause);
            continue;
        }
        // The size limit is checked against the write position of the first output only, and only
        // before each read.
        if (p.outputSizeLimitBytes > 0 && !outputFiles_.empty()) {
            AVIOContext* io = outputFiles_.front().context->pb;
            if (io != nullptr && avio_tell(io) >= p.outputSizeLimitBytes) {
                break;
            }
        }

        const auto file = static_cast<size_t>(fileIndex);
        InputFile& input = inputFiles_[file];
        InputWatchdog* watchdog = input.watchdog.get();
        // The watchdog runs only around the blocking read. A read that outlasts the limit fails
        // the task with a stall message, even if data came back late.
        if (watchdog != nullptr) {
            watchdog->Arm();
        }
        const int readResult = av_read_frame(input.context.get(), packet.get());
        if (watchdog != nullptr) {
            watchdog->Disarm();
            if (watchdog->HasFired()) {
                throw TranscodeException(StallMessage(input.fileName, watchdog->LimitUs()));
            }
        }
        // EAGAIN is not an error: the file is set aside until another file delivers or the loop
        // pauses. The first EAGAIN starts the stall timer, and an unbroken run of them longer than
        // the watchdog's limit fails the task.
        if (readResult == AVERROR(EAGAIN)) {
            files[file].isNoPacket = true;
            if (files[file].noPacketSinceUs == 0) {
                files[file].noPacketSinceUs = InputWatchdog::NowUs();
            } else if (watchdog != nullptr && watchdog->IsPastLimit(files[file].noPacketSinceUs)) {
                throw TranscodeException(StallMessage(input.fileName, watchdog->LimitUs()));
            }
            continue;
        }
        // Any other answer, data or error, ends a run of EAGAIN and resets the stall timer.
        files[file].noPacketSinceUs = 0;
        // A read error counts as the end of the file. With the shortest option, the first file to
        // end stops the whole loop; otherwise the other files go on.
        if (readResult < 0) {
            files[file].isEnded = true;
            if (p.isShortest) {
                break;
            }
            continue;
        }
        ClearNoPacketMarks(files);
        if (p.isPacketDump) {
            av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet.get(), p.isHexDump ? 1 : 0,
                             input.context->streams[packet->stream_index]);
        }
        // Streams that appear in a file after it was opened have no slot in the tables, so their
        // packets are dropped.
        if (packet->stream_index < 0 ||
            static_cast<size_t>(packet->stream_index) >= streams.fileInputCount[file]) {
            av_packet_unref(packet.get());
            continue;
        }
        // The streams of all files share one table, and a file's streams start at fileFirstInput:
        // stream 2 of a file whose first slot is 5 is entry 7.
        const size_t sourceIndex =
            streams.fileFirstInput[file] + static_cast<size_t>(packet->stream_index);
        if (!isSourceStream[sourceIndex]) {
            av_packet_unref(packet.get());
            continue;
        }
        InputStream& source = streams.inputs[sourceIndex];
        AdjustPacketTimes(packet.get(), input, source, p, this);
        // Once a packet is past the recording end, its stream is marked and ChooseInputFile no
        // longer picks a file for that stream's outputs.
        if (IsPastRecordingTime(packet.get(), source, p)) {
            source.isPastRecordingTime = true;
            av_packet_unref(packet.get());
            continue;
        }

        // A failed packet is logged and skipped, unless exit-on-error is set, in which case the
        // task ends with the message.
        if (handle_input_packet(source, packet.get()) < 0) {
            const std::string message = FormatText(
                "Error while decoding stream #%d.%d (%s)", source.fileIndex, source.streamIndex,
                MediaTypeName(source.stream->codecpar->codec_type).c_str());
            av_packet_unref(packet.get());
            if (p.isExitOnError) {
                throw TranscodeException(message);
            }
            if (p.verbosity >= 0) {
                LogMessage(this, llVerbose, message);
            }
            continue;
        }
        av_packet_unref(packet.get());

        // Progress is reported at most once per progressIntervalUs_, timed on the wall clock, and
        // names the file that was read last.
        const int64_t nowUs = NowUs();
        if (nowUs - lastReportUs > progressIntervalUs_) {
            lastReportUs = nowUs;
            report_progress(false, fileIndex);
        }
    }

    // A stop is no failure: what was read is still decoded, encoded and finalised.
    for (InputStream& source : streams.inputs) {
        // A null packet drains the decoder of each decoded stream and then flushes the encoders of
        // its outputs; copied streams hold nothing back.
        if (source.isDecodingNeeded) {
            handle_input_packet(source, nullptr);
        }
    }
    // The order matters: the trailers need every packet written, the last report reads the final
    // file size, and the byte streams are closed only after the trailers. Each of these steps can
    // throw, which skips the steps after it.
    write_trailers();
    report_progress(true, -1);
    close_outputs();
    close_codecs();
    // The task counts as finished only when the loop ended on its own; after a stop the file is
    // still finalised, but the task reports not finished.
    isFinished_ = !is_stop_requested();
}

// --- One packet of an input stream ---------------------------------------------------------------

int TCustomTranscoder::handle_input_packet(InputStream& source, AVPacket* packet) {
    const AVStream* stream = source.stream;
    const AVMediaType mediaType = stream->codecpar->codec_type;

    // The first call for a stream seeds the expected time with the current one, so a stream whose
    // first packet has no dts starts from ptsUs.
    if (source.nextPtsUs == AV_NOPTS_VALUE) {
        source.nextPtsUs = source.ptsUs;
    }
    // A packet's dts resets both times; without one, the stream carries on from the time predicted
    // by the previous packet or frame.
    if (packet != nullptr && packet->dts != AV_NOPTS_VALUE) {
        source.ptsUs = source.nextPtsUs =
            av_rescale_q(packet->dts, stream->time_base, kMicroseconds);
    }
    // Without a packet only a decoder that is drained has anything to give.
    if (packet == nullptr && !source.isDecodingNeeded) {
        return 0;
    }
    // packetPtsUs is the packet's start time in microseconds, taken before decoding moves ptsUs to
    // the times of the decoded frames. Copying and the start-time check use it.
    source.ptsUs = source.nextPtsUs;
    const int64_t packetPtsUs = source.ptsUs;

    bool isDecodeError = false;
    if (source.isDecodingNeeded) {
        // A stream that needs decoding but has no decoder fails every packet, and nothing of it is
        // copied.
        if (source.decoder == nullptr) {
            return -1;
        }
        if (mediaType == AVMEDIA_TYPE_AUDIO || mediaType == AVMEDIA_TYPE_VIDEO) {
            isDecodeError = !decode_frames(source, packet);
        } else if (mediaType == AVMEDIA_TYPE_SUBTITLE) {
            // Subtitle decoders keep nothing back, so there is nothing to drain.
            isDecodeError = packet != nullptr && !decode_subtitle(source, packet, packetPtsUs);
        } else {
            // Only audio, video and subtitles can be decoded; a data stream marked for decoding
            // fails each packet.
            isDecodeError = true;
        }
    } else if (packet != nullptr) {
        // A copied stream's expected time moves on by the packet's length, so the next packet
        // without a dts still gets a time.
        source.nextPtsUs += CopiedPacketDurationUs(stream, packet);
    }

    if (packet != nullptr) {
        const PendingSettings& p = pending_;
        // Copying waits for the start time, measured on this packet's own time rather than on the
        // frames decoded from it. Outputs that encode get their data from the decode calls above.
        if (p.startTimeUs == 0 || packetPtsUs >= p.startTimeUs) {
            for_each_output_of(source, false, [&](OutputFile& output, OutputStream& out) {
                copy_packet(output, out, source, packet, packetPtsUs);
            });
        }
        // A decode error is returned only after the copies, so the stream's copied outputs still
        // receive this packet.
        return isDecodeError ? -1 : 0;
    }

    // End of the input: the encoders of this stream's outputs give what they still hold.
    for_each_output_of(source, true, [&](OutputFile& output, OutputStream& out) {
        switch (MediaTypeOf(out)) {
        case AVMEDIA_TYPE_AUDIO:
            flush_audio_output(output, out);
            break;
        case AVMEDIA_TYPE_VIDEO:
            flush_video_output(output, out);
            break;
        default:
            break;
        }
    });
    return 0;
}

// Calls `call` for each output whose source is this input and whose encoding flag matches, in the
// order of streams_->outputs. `source` must be an element of streams_->inputs, because its index
// is taken from its address.
void TCustomTranscoder::for_each_output_of(
    const InputStream& source, bool isEncoding,
    const std::function<void(OutputFile&, OutputStream&)>& call) {
    const size_t sourceIndex = static_cast<size_t>(&source - streams_->inputs.data());
    for (OutputStream& output : streams_->outputs) {
        if (output.sourceIndex == sourceIndex && output.isEncodingNeeded == isEncoding) {
            call(outputFiles_[static_cast<size_t>(output.fileIndex)], output);
        }
    }
}

bool TCustomTranscoder::is_start_reached(const InputStream& source) const {
    // With no start time, every time counts as reached; otherwise a frame is passed on only from
    // the start time on, judged by its own time.
    return pending_.startTimeUs == 0 || source.ptsUs >= pending_.startTimeUs;
}

void TCustomTranscoder::emulate_rate(const InputStream& source) const {
    if (!pending_.isRateEmulation) {
        return;
    }
    // Rate emulation holds each frame back until the wall-clock time since the stream started
    // catches up with the frame's time: a frame at 2000000 us reached after 1500000 us of the run
    // sleeps 500 ms.
    const int64_t elapsedUs = NowUs() - source.startClockUs;
    if (source.ptsUs > elapsedUs + kRateEmulationSlackUs) {
        std::this_thread::sleep_for(std::chrono::milliseconds((source.ptsUs - elapsedUs) / 1000));
    }
}

bool TCustomTranscoder::decode_frames(InputStream& source, AVPacket* packet) {
    const PendingSettings& p = pending_;
    const AVStream* stream = source.stream;
    const AVMediaType mediaType = stream->codecpar->codec_type;
    AVCodecContext* decoder = source.decoder;
    bool isDecoded = true;
    // A null packet sends the end of input, which starts draining. AVERROR_EOF means the decoder
    // is already drained; it is not counted as a failure, and frames are still received.
    const int sendResult = avcodec_send_packet(decoder, packet);
    if (sendResult < 0 && sendResult != AVERROR_EOF) {
        isDecoded = false;
    }
    // One frame is reused for every picture or block and unreferenced after each, so the decoder
    // can fill it again.
    FramePtr frame = MakeFrame();
    if (frame == nullptr) {
        throw TranscodeException("Out of memory");
    }
    int framesOfPacket = 0;
    while (true) {
        const int receiveResult = avcodec_receive_frame(decoder, frame.get());
        // EAGAIN means the decoder wants the next packet, and EOF means it is drained; neither is
        // an error.
        if (receiveResult == AVERROR(EAGAIN) || receiveResult == AVERROR_EOF) {
            break;
        }
        if (receiveResult < 0) {
            isDecoded = false;
            break;
        }
        ++framesOfPacket;
        // Audio decoders give one block per packet; a second one means the container packed
        // several frames together. Video decoders may release delayed pictures at any packet,
        // which is normal.
        if (mediaType == AVMEDIA_TYPE_AUDIO && packet != nullptr && framesOfPacket > 1 &&
            (p.verbosity > 1 || (p.verbosity > 0 && !source.isMultipleFramesReported))) {
            // Above verbosity 1, every packet with several blocks is logged; at verbosity 1 only
            // the first such packet of the stream is logged; below that, none are.
            LogMessageFmt(this, llError, "Multiple frames in a packet from stream %d",
                          stream->index);
            source.isMultipleFramesReported = true;
        }
        // The best-effort timestamp gives the frame its own time; without one, the frame follows
        // the previous one at the predicted nextPtsUs.
        const int64_t frameTime = frame->best_effort_timestamp;
        if (frameTime != AV_NOPTS_VALUE) {
            source.ptsUs = av_rescale_q(frameTime, stream->time_base, kMicroseconds);
        } else {
            source.ptsUs = source.nextPtsUs;
        }
        if (mediaType == AVMEDIA_TYPE_AUDIO) {
            output_decoded_audio(source, frame.get());
        } else {
            output_decoded_picture(source, frame.get());
        }
        av_frame_unref(frame.get());
    }
    return isDecoded;
}

void TCustomTranscoder::output_decoded_audio(InputStream& source, AVFrame* frame) {
    const PendingSettings& p = pending_;
    // The next block is expected right after this one: 1024 samples at 48000 Hz after 5000000 us
    // give 5021333 us. This uses the whole block, before any trimming, so the stream's clock does
    // not depend on the clip bounds.
    if (frame->sample_rate > 0) {
        source.nextPtsUs =
            source.ptsUs + av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate);
    }
    // A clip's sound starts and ends at the sample of its bounds.
    const int64_t clipStartUs = inputFiles_[static_cast<size_t>(source.fileIndex)].clipStartUs;
    // SamplesWithinClip picks the samples between the clip start and the recording end; a block
    // wholly outside them gives a count of 0 and is dropped.
    const SampleSpan span = SamplesWithinClip(source.ptsUs, frame->nb_samples, frame->sample_rate,
                                              clipStartUs, RecordingEndUs(p));
    if (span.count == 0) {
        return;
    }
    FramePtr trimmed;
    if (span.count != frame->nb_samples) {
        trimmed = TrimmedAudioBlock(frame, span);
        if (trimmed == nullptr) {
            throw TranscodeException("Out of memory");
        }
        // The trimmed block starts later by the samples cut from its front: cutting 480 samples at
        // 48000 Hz moves ptsUs on by 10000 us.
        source.ptsUs += av_rescale(span.first, AV_TIME_BASE, frame->sample_rate);
    }
    AVFrame* block = trimmed != nullptr ? trimmed.get() : frame;
    // Volume is applied to the block that is sent, trimmed or not, before the rate wait and before
    // the outputs see it.
    apply_volume(block);
    emulate_rate(source);
    if (is_start_reached(source)) {
        for_each_output_of(source, true, [&](OutputFile& output, OutputStream& out) {
            do_audio_out(output, out, source, block);
        });
    }
}

void TCustomTranscoder::output_decoded_picture(InputStream& source, AVFrame* frame) {
    const AVStream* stream = source.stream;
    // The picture's length comes from its packet's duration, or from the frame rate and repeat
    // count when the packet had none.
    const int64_t durationUs =
        frame->pkt_duration > 0
            ? av_rescale_q(frame->pkt_duration, stream->time_base, kMicroseconds)
            : VideoFrameDurationUs(stream, frame->repeat_pict);
    source.nextPtsUs = source.ptsUs + durationUs;
    const int64_t clipStartUs = inputFiles_[static_cast<size_t>(source.fileIndex)].clipStartUs;
    // A picture that overlaps the clip at all is kept. Only pictures wholly before the start or
    // wholly after the end are dropped, and nextPtsUs has already moved on by then.
    if (IsPictureBeforeClipStart(source.ptsUs, durationUs, clipStartUs) ||
        IsPictureAfterClipEnd(source.ptsUs, durationUs, RecordingEndUs(pending_))) {
        return;
    }
    // prepare_video_picture runs once per picture, and its result goes to every encoding output of
    // this stream.
    AVFrame* picture = prepare_video_picture(source, frame);
    emulate_rate(source);
    if (is_start_reached(source)) {
        for_each_output_of(source, true, [&](OutputFile& output, OutputStream& out) {
            emit_video_frames(output, out, source, picture);
        });
    }
}

bool TCustomTranscoder::decode_subtitle(InputStream& source, AVPacket* packet,
                                        int64_t packetPtsUs) {
    // Zero-initialised, so a decoder that returns no subtitle leaves nothing to free.
    AVSubtitle subtitle{};
    int hasSubtitle = 0;
    if (avcodec_decode_subtitle2(source.decoder, &subtitle, &hasSubtitle, packet) < 0) {
        return false;
    }
    // A packet may decode to nothing, which counts as success with no output.
    if (hasSubtitle == 0) {
        return true;
    }
    // Freed on every path, also when an encoder fails.
    const SubtitleContentsPtr owner(&subtitle);
    emulate_rate(source);
    const int64_t clipStartUs = inputFiles_[static_cast<size_t>(source.fileIndex)].clipStartUs;
    // end_display_time is in milliseconds after the packet's time: a packet at 3000000 us shown
    // for 2000 ms ends at 5000000 us. A subtitle is sent when it ends after the clip start, so one
    // still on screen at the start is kept.
    const int64_t subtitleEndUs = packetPtsUs + int64_t{subtitle.end_display_time} * 1000;
    if (is_start_reached(source) && (clipStartUs == kNoClipBound || subtitleEndUs > clipStartUs)) {
        for_each_output_of(source, true, [&](OutputFile& output, OutputStream& out) {
            emit_subtitle(output, out, source, &subtitle, packetPtsUs);
        });
    }
    return true;
}

// --- Stream copy -------------------------------------------------------------------------------

void TCustomTranscoder::copy_packet(OutputFile& output, OutputStream& stream, InputStream& source,
                                    const AVPacket* packet, int64_t packetPtsUs) {
    // A copy starts at a key frame, or a player would show garbage until the next one.
    if (stream.frameNumber == 0 && (packet->flags & AV_PKT_FLAG_KEY) == 0 &&
        pending_.copyInitialNonKeyFrames == 0) {
        return;
    }
    // The clip checks apply only to the first packet a copy writes; once one is written, the rest
    // follow unchecked up to the recording end.
    const int64_t clipStartUs = inputFiles_[static_cast<size_t>(source.fileIndex)].clipStartUs;
    if (clipStartUs != kNoClipBound && stream.frameNumber == 0) {
        // The packet's pts is preferred as its start; without one, the decoding time taken by
        // handle_input_packet is used.
        const int64_t packetStartUs =
            packet->pts != AV_NOPTS_VALUE
                ? av_rescale_q(packet->pts, source.stream->time_base, kMicroseconds)
                : packetPtsUs;
        const int64_t packetEndUs =
            packetStartUs + av_rescale_q(packet->duration, source.stream->time_base, kMicroseconds);
        // Every sound packet can start a copy, so sound before the start is left out; a picture
        // stream can only start at a key frame, and keeps the one before the start.
        if (MediaTypeOf(stream) == AVMEDIA_TYPE_AUDIO && packetEndUs <= clipStartUs) {
            return;
        }
        // A video copy that has to begin before the start is logged with how many seconds early it
        // begins, unless verbosity is negative.
        if (MediaTypeOf(stream) == AVMEDIA_TYPE_VIDEO && packetStartUs < clipStartUs &&
            pending_.verbosity >= 0) {
            LogMessageFmt(this, llInfo,
                          "Stream #%d.%d is copied from its key frame %0.3f s before the start "
                          "time: stream copy can only start at a key frame",
                          stream.fileIndex, stream.streamIndex,
                          static_cast<double>(clipStartUs - packetStartUs) / AV_TIME_BASE);
        }
    }
    const AVRational inputTimeBase = source.stream->time_base;
    const AVRational outputTimeBase = stream.stream->time_base;
    // Copied timestamps are shifted back by the start time, so the output begins near 0. With a
    // start of 2 s and an output base of 1/1000 the offset is 2000, and an input pts of 270000 at
    // 1/90000 (3000 ms) becomes 1000.
    const int64_t startOffset = av_rescale_q(pending_.startTimeUs, kMicroseconds, outputTimeBase);

    switch (MediaTypeOf(stream)) {
    case AVMEDIA_TYPE_AUDIO:
        runStatistics_.audioBytes += packet->size;
        break;
    case AVMEDIA_TYPE_VIDEO:
        runStatistics_.videoBytes += packet->size;
        break;
    default:
        break;
    }
    // syncPts counts the copied packets of the stream.
    ++stream.syncPts;

    PacketPtr copy = MakePacket();
    // The copy shares the input packet's data through av_packet_ref; only its timestamps, flags
    // and stream index are changed.
    if (copy == nullptr || av_packet_ref(copy.get(), packet) < 0) {
        throw TranscodeException("Out of memory");
    }
    copy->pts = packet->pts != AV_NOPTS_VALUE
                    ? av_rescale_q(packet->pts, inputTimeBase, outputTimeBase) - startOffset
                    : AV_NOPTS_VALUE;
    // Without a dts, the decoding time comes from packetPtsUs, which handle_input_packet derived
    // from the stream's clock.
    const int64_t dts = packet->dts != AV_NOPTS_VALUE
                            ? av_rescale_q(packet->dts, inputTimeBase, outputTimeBase)
                            : av_rescale_q(packetPtsUs, kMicroseconds, outputTimeBase);
    copy->dts = dts - startOffset;
    copy->duration = av_rescale_q(packet->duration, inputTimeBase, outputTimeBase);
    copy->flags = packet->flags;
    copy->stream_index = stream.stream->index;
    // The demuxer hands out whole, parsed packets today, so no parser rewrites the data here.
    mux_packet(output, stream, copy.get());
    // frameNumber counts packets written, so the first-packet checks above keep running until one
    // packet is written.
    ++stream.frameNumber;
}

// --- Writing a packet --------------------------------------------------------------------------

namespace {

// Runs `packet` through the filters from `index` on and gives every packet that comes out of the
// last one to `write`. A filter that fails is reported by `report`; its packet is lost then.
template <typename Write, typename Report>
void FilterPacket(std::vector<BsfContextPtr>& filters, size_t index, AVPacket* packet, Write& write,
                  Report& report) {
    // Past the last filter the packet is written; a null packet there only marks the end and
    // writes nothing.
    if (index == filters.size()) {
        if (packet != nullptr) {
            write(packet);
        }
        return;
    }
    AVBSFContext* filter = filters[index].get();
    // A null packet tells the filter that its input has ended.
    const int sendResult = av_bsf_send_packet(filter, packet);
    if (sendResult < 0) {
        report(filter, sendResult);
        return;
    }
    PacketPtr filtered = MakePacket();
    if (filtered == nullptr) {
        throw TranscodeException("Out of memory");
    }
    while (true) {
        const int result = av_bsf_receive_packet(filter, filtered.get());
        // EAGAIN means the filter needs more input before it gives anything more.
        if (result == AVERROR(EAGAIN)) {
            break;
        }
        if (result == AVERROR_EOF) {
            // The filter is drained: so are the ones after it.
            FilterPacket(filters, index + 1, nullptr, write, report);
            break;
        }
        if (result < 0) {
            report(filter, result);
            break;
        }
        // Each packet is moved from this filter's output time base to the next filter's input
        // base. After the last filter it stays in that filter's output base, and the caller's
        // write rescales it to the stream.
        av_packet_rescale_ts(filtered.get(), filter->time_base_out,
                             index + 1 < filters.size() ? filters[index + 1]->time_base_in
                                                        : filter->time_base_out);
        FilterPacket(filters, index + 1, filtered.get(), write, report);
        // filtered is reused for the next packet the filter gives.
        av_packet_unref(filtered.get());
    }
}

} // namespace

void TCustomTranscoder::mux_packet(OutputFile& output, OutputStream& stream, AVPacket* packet) {
    AVFormatContext* context = output.context.get();
    AVStream* outputStream = stream.stream;
    // The stream index is set on the way in and again in write, because a packet coming out of a
    // filter does not carry it.
    packet->stream_index = outputStream->index;

    const auto write = [&](AVPacket* ready) {
        ready->stream_index = outputStream->index;
        // currentTimestamp is the furthest end written on this stream (dts, or pts when there is
        // no dts, plus the duration), in the output base. It never goes back, and ChooseInputFile
        // and the progress report both read it.
        const int64_t time = ready->dts != AV_NOPTS_VALUE ? ready->dts : ready->pts;
        if (time != AV_NOPTS_VALUE) {
            stream.currentTimestamp =
                std::max(stream.currentTimestamp, time + std::max<int64_t>(ready->duration, 0));
        }
        // Any write failure ends the task, whether or not exit-on-error is set.
        const int result = av_interleaved_write_frame(context, ready);
        if (result < 0) {
            throw TranscodeException(ErrorText("av_interleaved_write_frame()", result));
        }
    };
    if (stream.bitstreamFilters.empty()) {
        write(packet);
        return;
    }
    // A filter failure ends the task only with exit-on-error; otherwise it is logged and the
    // packet is lost. The message names the encoder, or "copy" for a copied stream.
    const auto report = [&](const AVBSFContext* filter, int code) {
        const std::string message =
            ErrorText(FormatText("%s failed for stream %d, codec %s", filter->filter->name,
                                 outputStream->index,
                                 stream.encoder != nullptr && stream.encoder->codec != nullptr
                                     ? stream.encoder->codec->name
                                     : "copy"),
                      code);
        if (pending_.isExitOnError) {
            throw TranscodeException(message);
        }
        LogMessage(this, llError, message);
    };
    // Packets leaving the last filter are in its output time base, and are rescaled to the
    // stream's base before the write.
    const AVRational lastTimeBase = stream.bitstreamFilters.back()->time_base_out;
    const auto writeFiltered = [&](AVPacket* ready) {
        av_packet_rescale_ts(ready, lastTimeBase, outputStream->time_base);
        write(ready);
    };
    FilterPacket(stream.bitstreamFilters, 0, packet, writeFiltered, report);
}

// --- Subtitles ---------------------------------------------------------------------------------

void TCustomTranscoder::emit_subtitle(OutputFile& output, OutputStream& stream,
                                      InputStream& /*source*/, AVSubtitle* subtitle,
                                      int64_t ptsUs) {
    // Without a time the subtitle cannot be placed: it fails the task with exit-on-error, or is
    // otherwise logged and skipped.
    if (ptsUs == AV_NOPTS_VALUE) {
        constexpr const char* kMessage = "Subtitle packets must have a pts";
        if (pending_.isExitOnError) {
            throw TranscodeException(kMessage);
        }
        LogMessage(this, llError, kMessage);
        return;
    }
    AVCodecContext* encoder = stream.encoder;
    // A stream without an encoder writes nothing and counts no frame.
    if (encoder == nullptr) {
        return;
    }
    if (subtitleBuffer_ == nullptr) {
        subtitleBuffer_ = std::make_unique<uint8_t[]>(kSubtitleBufferBytes);
    }
    const AVRational outputTimeBase = stream.stream->time_base;
    const AVRational milliseconds{1, 1000};
    // DVB subtitles are shown by one packet and cleared by a second, empty one.
    const bool isDvb = encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // DVB gets two packets, the second one without rectangles; every other codec gets one packet
    // that carries the display time as its duration.
    const int encodings = isDvb ? 2 : 1;
    const unsigned rectangleCount = subtitle->num_rects;
    for (int i = 0; i < encodings; ++i) {
        // The display start is folded into the subtitle's pts, and both display times become
        // relative to it: start 500 ms and end 3000 ms at a packet time of 10 s give pts 10.5 s,
        // start 0 and end 2500.
        subtitle->pts =
            ptsUs + av_rescale_q(subtitle->start_display_time, milliseconds, kMicroseconds);
        subtitle->end_display_time -= subtitle->start_display_time;
        subtitle->start_display_time = 0;
        if (i == 1) {
            subtitle->num_rects = 0;
        }
        const int size = avcodec_encode_subtitle(encoder, subtitleBuffer_.get(),
                                                 static_cast<int>(kSubtitleBufferBytes), subtitle);
        // The rectangle count is restored right after each encoding, so the caller's owner frees
        // the subtitle with all its rectangles.
        subtitle->num_rects = rectangleCount;
        if (size < 0) {
            throw TranscodeException("Subtitle encoding failed");
        }
        PacketPtr packet = MakePacket();
        if (packet == nullptr || av_new_packet(packet.get(), size) < 0) {
            throw TranscodeException("Out of memory");
        }
        std::memcpy(packet->data, subtitleBuffer_.get(), static_cast<size_t>(size));
        // For codecs other than DVB, the packet pts is the shifted start and its duration is the
        // remaining display time, 2500 ms in the example above.
        packet->pts = av_rescale_q(subtitle->pts, kMicroseconds, outputTimeBase);
        if (isDvb) {
            const uint32_t displayMs =
                i == 0 ? subtitle->start_display_time : subtitle->end_display_time;
            packet->pts += av_rescale_q(displayMs, milliseconds, outputTimeBase);
        } else {
            packet->duration =
                av_rescale_q(subtitle->end_display_time, milliseconds, outputTimeBase);
        }
        packet->dts = packet->pts;
        packet->flags |= AV_PKT_FLAG_KEY;
        mux_packet(output, stream, packet.get());
    }
    // frameNumber counts subtitles, not packets: a DVB subtitle counts once for its two packets.
    ++stream.frameNumber;
}

// --- End of the run ----------------------------------------------------------------------------

void TCustomTranscoder::write_trailers() {
    // Filters that keep packets back give them now.
    for (OutputStream& stream : streams_->outputs) {
        // Filters are drained first, so the packets they hold reach the muxer before the trailer.
        if (!stream.bitstreamFilters.empty()) {
            mux_packet_flush(stream);
        }
    }
    // The index pass happens inside av_write_trailer and can take long, so the notice and a report
    // held below 100% go out before it.
    if (HasIndexPassPending(outputFiles_)) {
        for (const OutputFile& output : outputFiles_) {
            if (WritesIndexInFront(output.context.get())) {
                LogMessage(this, llInfo,
                           output.fileName + ": moving the index in front of the media data…");
            }
        }
        report_progress(false, -1);
    }
    std::string failure;
    for (OutputFile& output : outputFiles_) {
        // Every output gets its trailer even after another output failed; the first failure is
        // kept and thrown at the end.
        const int result = av_write_trailer(output.context.get());
        output.isTrailerPending = false;
        if (result < 0 && failure.empty()) {
            failure = ErrorText(output.fileName, result);
        }
    }
    if (!failure.empty()) {
        throw TranscodeException(failure);
    }
}

void TCustomTranscoder::mux_packet_flush(OutputStream& stream) {
    OutputFile& output = outputFiles_[static_cast<size_t>(stream.fileIndex)];
    AVFormatContext* context = output.context.get();
    AVStream* outputStream = stream.stream;
    // Uses the same filter chain as mux_packet, but fed a null packet, so each filter is drained
    // in turn. Filter failures are only logged here, even with exit-on-error, while a write
    // failure still throws.
    const AVRational lastTimeBase = stream.bitstreamFilters.back()->time_base_out;
    const auto write = [&](AVPacket* ready) {
        ready->stream_index = outputStream->index;
        av_packet_rescale_ts(ready, lastTimeBase, outputStream->time_base);
        const int result = av_interleaved_write_frame(context, ready);
        if (result < 0) {
            throw TranscodeException(ErrorText("av_interleaved_write_frame()", result));
        }
    };
    const auto report = [&](const AVBSFContext* filter, int code) {
        LogMessage(this, llError,
                   ErrorText(FormatText("%s failed for stream %d", filter->filter->name,
                                        outputStream->index),
                             code));
    };
    FilterPacket(stream.bitstreamFilters, 0, nullptr, write, report);
}

void TCustomTranscoder::close_outputs() {
    // Closing flushes the last buffered bytes: a failure there is lost data, so it fails the run.
    std::string failure;
    for (OutputFile& output : outputFiles_) {
        // Outputs without a byte stream of their own are skipped.
        if (output.io == nullptr) {
            continue;
        }
        // The byte stream is taken from its owner and detached from the format context before
        // closing, so neither the owner nor the context frees it again.
        AVIOContext* io = output.io.release();
        if (output.context != nullptr && output.context->pb == io) {
            output.context->pb = nullptr;
        }
        // Every output is closed even after a failure; the first failure is thrown after the loop.
        const int result = CloseLibraryIo(&io);
        if (result < 0 && failure.empty()) {
            failure = ErrorText(output.fileName, result);
        }
    }
    if (!failure.empty()) {
        throw TranscodeException(failure);
    }
}

// --- Progress ------------------------------------------------------------------------------------

namespace {

// --- Pieces of the progress report ------------------------------------------------------------

// Bytes in the first output file so far; 0 when it has no byte stream.
int64_t FirstOutputSize(const std::vector<OutputFile>& outputFiles) {
    if (outputFiles.empty() || outputFiles.front().context->pb == nullptr) {
        return 0;
    }
    AVIOContext* io = outputFiles.front().context->pb;
    // avio_size fails on a stream of unknown size, and the write position is used in its place.
    const int64_t size = avio_size(io);
    return size >= 0 ? size : avio_tell(io);
}

// Counts the picture's quantiser and appends the first 32 entries, one hex digit each.
void AppendQpHistogram(std::string& line, std::array<int32_t, 52>& histogram, float quality) {
    // The quantiser is rounded to an entry, so 23.4 counts in entry 23. Values outside 0 to 51 are
    // not counted, but the entries are printed anyway.
    const auto qp = static_cast<int>(std::lround(quality));
    if (qp >= 0 && qp < static_cast<int>(histogram.size())) {
        ++histogram[static_cast<size_t>(qp)];
    }
    // Each printed entry is log2(count + 1), rounded: 7 pictures print 3 and none prints 0. Only
    // entries 0 to 31 are shown.
    for (size_t j = 0; j < 32; ++j) {
        AppendStatus(
            line, "%X",
            static_cast<int>(std::lround(std::log2(static_cast<double>(histogram[j]) + 1.0))));
    }
}

// PSNR per plane of the last picture, or of the whole run for the last report.
void AppendPsnr(std::string& line, const OutputStream& stream, bool isLast, int32_t frameNumber) {
    const AVCodecContext* encoder = stream.encoder;
    constexpr char kPlaneNames[] = {'Y', 'U', 'V'};
    double errorSum = 0.0;
    double scaleSum = 0.0;
    AppendStatus(line, "PSNR=");
    for (size_t j = 0; j < 3; ++j) {
        // The last report uses the encoder's error sums over the whole run; earlier reports use
        // the plane errors the stream kept for its last picture.
        const double error = isLast ? static_cast<double>(encoder->error[j])
                                    : static_cast<double>(stream.lastPlaneErrors[j]);
        // The scale is 255 squared times the plane's pixel count: width * height for Y, a quarter
        // of that for U and V, and times the frame count for the whole run. PSNR is -10 *
        // log10(error / scale).
        double scale = static_cast<double>(encoder->width) * encoder->height * 255.0 * 255.0;
        if (isLast) {
            scale *= frameNumber;
        }
        if (j > 0) {
            scale /= 4.0;
        }
        errorSum += error;
        scaleSum += scale;
        AppendStatus(line, "%c:%2.2f ", kPlaneNames[j], -10.0 * std::log10(error / scale));
    }
    // The combined figure divides the summed errors by the summed scales, so the luma plane weighs
    // four times as much as each chroma plane.
    AppendStatus(line, "*:%2.2f ", -10.0 * std::log10(errorSum / scaleSum));
}

void LogFinalStatistics(const TCustomTranscoder::RunStatistics& statistics,
                        int64_t globalHeaderBytes, int64_t totalSize, const void* logSender) {
    const double videoKb = static_cast<double>(statistics.videoBytes) / 1024.0;
    const double audioKb = static_cast<double>(statistics.audioBytes) / 1024.0;
    const double headersKb = static_cast<double>(globalHeaderBytes) / 1024.0;
    const double payloadBytes =
        static_cast<double>(statistics.videoBytes + statistics.audioBytes + globalHeaderBytes);
    // Overhead is what the file holds beyond the coded data and global headers: a 1050000-byte
    // file over 1000000 bytes of payload gives 5%. With no payload it is 0.
    const double overheadPercent =
        payloadBytes > 0.0 ? (static_cast<double>(totalSize) - payloadBytes) * 100.0 / payloadBytes
                           : 0.0;
    LogMessageFmt(logSender, llVerbose,
                  "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                  videoKb, audioKb, headersKb, overheadPercent);
}

} // namespace

void TCustomTranscoder::report_progress(bool isLast, int fileIndex) {
    const PendingSettings& p = pending_;
    // Before the stream tables exist there is nothing to report.
    if (streams_ == nullptr) {
        return;
    }
    const int64_t totalSize = FirstOutputSize(outputFiles_);

    std::string line;
    int32_t frameNumber = -1;
    int32_t framesPerSecond = -1;
    float quality = -1.0f;
    bool isFirstVideo = true;
    double smallestTime = kNoProgressTime;
    for (const OutputStream& stream : streams_->outputs) {
        const AVCodecContext* encoder = stream.encoder;
        // The encoder's lambda divided by FF_QP2LAMBDA gives the quantiser; copied streams show
        // -1.
        const float streamQuality = stream.isEncodingNeeded
                                        ? static_cast<float>(stream.lastVideoQuality) / FF_QP2LAMBDA
                                        : -1.0f;
        if (MediaTypeOf(stream) == AVMEDIA_TYPE_VIDEO) {
            // Only the first video stream supplies the frame count, rate, quality, histogram and
            // PSNR; later video streams add just their quantiser.
            if (!isFirstVideo) {
                AppendStatus(line, "q=%2.1f ", static_cast<double>(streamQuality));
            } else {
                isFirstVideo = false;
                const double elapsedSeconds =
                    static_cast<double>(NowUs() - runStartClockUs_) / 1000000.0;
                // Returning here skips every report, the last one included, so a run with a video
                // output that wrote no picture sends no progress at all.
                frameNumber = static_cast<int32_t>(stream.frameNumber);
                if (frameNumber < 1) {
                    // Nothing to tell before the first picture is out.
                    return;
                }
                // Frames over elapsed wall time, rounded: 250 frames after 10 s give 25. Within
                // the first second the rate is 0.
                framesPerSecond = elapsedSeconds > 1.0
                                      ? static_cast<int32_t>(frameNumber / elapsedSeconds + 0.5)
                                      : 0;
                quality = streamQuality;
                AppendStatus(line, "frame=%5d fps=%3d q=%3.1f ", frameNumber, framesPerSecond,
                             static_cast<double>(quality));
                if (isLast) {
                    AppendStatus(line, "L");
                }
                if (p.isQpHistogram && stream.isEncodingNeeded) {
                    AppendQpHistogram(line, qpHistogram_, quality);
                }
                if (encoder != nullptr && stream.isEncodingNeeded &&
                    (encoder->flags & AV_CODEC_FLAG_PSNR) != 0) {
                    AppendPsnr(line, stream, isLast, frameNumber);
                }
            }
        }
        // The time reached is the smallest positive output time over all streams, video or not.
        const double time = OutputTimeSeconds(stream);
        if (time > 0.0 && time < smallestTime) {
            smallestTime = time;
        }
    }
    // Before any output has a time, the output reached is 0 (the bit rate still divides by a
    // small positive time).
    const bool hasOutputTime = smallestTime < kNoProgressTime;
    const double reportSeconds =
        hasOutputTime ? std::max(smallestTime, kMinimumProgressSeconds) : kMinimumProgressSeconds;

    // The line is built only when a callback or a positive verbosity will use it, and always for
    // the last report.
    if (onProgress || p.verbosity > 0 || isLast) {
        // Bytes over the time reached: 1000000 bytes after 10 s give 800 kbit/s.
        const double bitRateKbps = static_cast<double>(totalSize) * 8.0 / reportSeconds / 1000.0;
        AppendStatus(line, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s",
                     static_cast<double>(totalSize) / 1024.0, hasOutputTime ? reportSeconds : 0.0,
                     bitRateKbps);
        if (runStatistics_.duplicatedFrames != 0 || runStatistics_.droppedFrames != 0) {
            AppendStatus(line, " dup=%d drop=%d", runStatistics_.duplicatedFrames,
                         runStatistics_.droppedFrames);
        }
        // A change of sync is logged once with the current line when a callback receives the
        // progress; without a callback the line is logged below in any case.
        if (runStatistics_.isSyncChanged && p.verbosity >= 0 && onProgress) {
            LogMessage(this, llVerbose, line);
            runStatistics_.isSyncChanged = false;
        }
        if (onProgress) {
            TProgressInfo info;
            info.FileIndex = fileIndex;
            info.FrameNumber = frameNumber;
            info.FPS = framesPerSecond;
            info.Quality = quality;
            info.BitRate = static_cast<float>(bitRateKbps);
            info.CurrentSize = totalSize;
            if (hasOutputTime) {
                // The reported duration only grows, so the progress never goes back.
                lastReportedDurationUs_ = std::max(lastReportedDurationUs_,
                                                   static_cast<int64_t>(reportSeconds * 1000000.0));
            }
            info.CurrentDuration = lastReportedDurationUs_;
            // While an index pass is still due, the position is held at 99% of the total; for 60 s
            // that is 59.4 s. The last report is not held.
            if (!isLast && p.totalDurationUs > 0 && HasIndexPassPending(outputFiles_)) {
                info.CurrentDuration =
                    std::min(info.CurrentDuration, p.totalDurationUs * kIndexPassHeldPercent / 100);
            }
            info.TotalDuration = p.totalDurationUs;
            onProgress(*this, info);
        } else if (p.verbosity >= 0) {
            LogMessage(this, llVerbose, line);
        }
    }

    // The final statistics are logged with the last report whether or not a callback is set.
    if (isLast && p.verbosity >= 0) {
        LogFinalStatistics(runStatistics_, streams_->globalHeaderSizeBytes, totalSize, this);
    }
}

} // namespace talvoro
