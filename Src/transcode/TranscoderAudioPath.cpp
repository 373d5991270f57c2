// The audio output path: the task's volume on decoded audio, and for every output stream that
// encodes from it the conversion to the encoder's sample format, rate and channels, audio sync,
// framing to the encoder's frame size and encoding. Runs on the worker thread of the run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "AudioSync.h"
#include "EngineErrors.h"
#include "LogRouter.h"
#include "Transcoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace talvoro {
namespace {

// --- Volume ----------------------------------------------------------------------------------

constexpr int32_t kUnityVolume = 256;

// (sample × volume + 128) >> 8 on samples centred on zero, clamped to the format's range. `Wide`
// holds every product of a sample and a 32-bit volume.
template <typename Sample, typename Wide, Wide kCentre, Wide kLowest, Wide kHighest>
void ScaleIntegerSamples(uint8_t* data, size_t count, int32_t volume) {
    auto* samples = reinterpret_cast<Sample*>(data);
    for (size_t i = 0; i < count; ++i) {
        const Wide centred = static_cast<Wide>(samples[i]) - kCentre;
        const Wide scaled = (centred * volume + 128) >> 8;
        samples[i] = static_cast<Sample>(std::clamp(scaled, kLowest, kHighest) + kCentre);
    }
}

// 64-bit samples need a wider product than int64_t.
void ScaleInt64Samples(uint8_t* data, size_t count, int32_t volume) {
    auto* samples = reinterpret_cast<int64_t*>(data);
    constexpr __int128 kLowest = std::numeric_limits<int64_t>::min();
    constexpr __int128 kHighest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < count; ++i) {
        const __int128 scaled = (static_cast<__int128>(samples[i]) * volume + 128) >> 8;
        samples[i] = static_cast<int64_t>(std::clamp(scaled, kLowest, kHighest));
    }
}

// Float samples are clamped to full scale [-1, 1], the limit the 16-bit path has: a volume then
// means the same whatever the decoder delivers, and encoders never see values beyond full scale,
// which each would clip or wrap in its own way.
template <typename Sample> void ScaleFloatSamples(uint8_t* data, size_t count, int32_t volume) {
    auto* samples = reinterpret_cast<Sample*>(data);
    const Sample factor = static_cast<Sample>(volume) / static_cast<Sample>(kUnityVolume);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = std::clamp(samples[i] * factor, Sample(-1), Sample(1));
    }
}

using SampleScaler = void (*)(uint8_t* data, size_t count, int32_t volume);

struct VolumeScaler {
    AVSampleFormat packedFormat; // planar formats use the scaler of their packed form
    SampleScaler scale;
};

constexpr VolumeScaler kVolumeScalers[] = {
    {AV_SAMPLE_FMT_U8, ScaleIntegerSamples<uint8_t, int64_t, 128, -128, 127>},
    {AV_SAMPLE_FMT_S16, ScaleIntegerSamples<int16_t, int64_t, 0, -32768, 32767>},
    {AV_SAMPLE_FMT_S32,
     ScaleIntegerSamples<int32_t, int64_t, 0, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max()>},
    {AV_SAMPLE_FMT_S64, ScaleInt64Samples},
    {AV_SAMPLE_FMT_FLT, ScaleFloatSamples<float>},
    {AV_SAMPLE_FMT_DBL, ScaleFloatSamples<double>},
};

SampleScaler FindVolumeScaler(AVSampleFormat format) {
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    for (const VolumeScaler& entry : kVolumeScalers) {
        if (entry.packedFormat == packed) {
            return entry.scale;
        }
    }
    return nullptr;
}

// --- Sample blocks ---------------------------------------------------------------------------

// The audio resampler's settings: a 16-tap filter with 2^10 phases, no linear interpolation
// between them, and a cutoff at 0.8 of the lower Nyquist frequency.
constexpr int kResamplerFilterTaps = 16;
constexpr int kResamplerPhaseShift = 10;
constexpr double kResamplerCutoff = 0.8;
// Silence put in front of a block is generated in pieces of this many samples, so that a large
// timestamp gap never needs one huge buffer.
constexpr int kSilenceChunkSamples = 8192;

// Samples in one format and channel layout: one plane per channel for planar formats, one plane
// for packed ones. Points into memory owned elsewhere.
struct SampleBlock {
    std::vector<uint8_t*> planes;
    int sampleCount = 0;
};

SampleBlock BlockOfFrame(const AVFrame* frame) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int planeCount = av_sample_fmt_is_planar(format) ? frame->ch_layout.nb_channels : 1;
    SampleBlock block;
    block.planes.assign(frame->extended_data, frame->extended_data + planeCount);
    block.sampleCount = frame->nb_samples;
    return block;
}

// Drops the first `samples` samples of the block.
void SkipSamples(SampleBlock& block, int samples, AVSampleFormat format, int channels) {
    const int bytesPerSample = av_get_bytes_per_sample(format);
    const int stride = av_sample_fmt_is_planar(format) ? bytesPerSample : bytesPerSample * channels;
    for (uint8_t*& plane : block.planes) {
        plane += static_cast<ptrdiff_t>(samples) * stride;
    }
    block.sampleCount -= samples;
}

// The samples a frame allocated by AllocateAudioFrame can hold.
int FrameCapacity(const AVFrame* frame) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int bytesPerSample = av_get_bytes_per_sample(format);
    const int stride = av_sample_fmt_is_planar(format)
                           ? bytesPerSample
                           : bytesPerSample * frame->ch_layout.nb_channels;
    return stride > 0 ? frame->linesize[0] / stride : 0;
}

// A frame of the given format with room for `samples` samples that no one else references. The
// frame in `slot` is reused when it qualifies and replaced by a larger one (grown by half at least,
// so slowly growing blocks do not reallocate every time) otherwise.
AVFrame* AllocateAudioFrame(FramePtr& slot, AVSampleFormat format, const AVChannelLayout& layout,
                            int sampleRateHz, int samples) {
    if (samples <= 0) {
        samples = 1;
    }
    const int capacity = slot != nullptr ? FrameCapacity(slot.get()) : 0;
    const bool isReusable = slot != nullptr && slot->format == format &&
                            av_channel_layout_compare(&slot->ch_layout, &layout) == 0 &&
                            av_frame_is_writable(slot.get()) != 0 && capacity >= samples;
    if (!isReusable) {
        const int64_t wanted = std::max<int64_t>(samples, static_cast<int64_t>(capacity) * 3 / 2);
        if (av_samples_get_buffer_size(
                nullptr, layout.nb_channels,
                static_cast<int>(std::min<int64_t>(wanted, std::numeric_limits<int>::max())),
                format, 0) < 0 ||
            wanted > std::numeric_limits<int>::max()) {
            throw TranscodeException("Buffer sizes too large in do_audio_out");
        }
        FramePtr fresh = MakeFrame();
        if (fresh == nullptr || av_channel_layout_copy(&fresh->ch_layout, &layout) < 0) {
            throw TranscodeException("Out of memory in do_audio_out");
        }
        fresh->format = format;
        fresh->sample_rate = sampleRateHz;
        fresh->nb_samples = static_cast<int>(wanted);
        if (av_frame_get_buffer(fresh.get(), 0) < 0) {
            throw TranscodeException("Out of memory in do_audio_out");
        }
        slot = std::move(fresh);
    }
    slot->nb_samples = samples;
    slot->sample_rate = sampleRateHz;
    slot->pts = AV_NOPTS_VALUE;
    return slot.get();
}

// The block's layout as the resampler needs it: a layout that only gives a channel count becomes
// the usual layout of that count.
OwnedChannelLayout UsableLayout(const AVChannelLayout& layout) {
    OwnedChannelLayout usable;
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&usable.layout, layout.nb_channels);
    } else if (av_channel_layout_copy(&usable.layout, &layout) < 0) {
        throw TranscodeException("Out of memory in do_audio_out");
    }
    return usable;
}

bool IsSameLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
    return av_channel_layout_compare(&a, &b) == 0;
}

// Encoders that take blocks of any length (PCM and the like) get each block whole.
bool TakesWholeBlocks(const AVCodecContext* encoder) {
    return encoder->frame_size <= 1 ||
           (encoder->codec != nullptr &&
            (encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0);
}

// Encoders whose last frame may be shorter than the frame size.
bool TakesShortLastFrame(const AVCodecContext* encoder) {
    return encoder->codec != nullptr &&
           (encoder->codec->capabilities &
            (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
}

// --- Feeding one output stream's encoder --------------------------------------------------------

// Carries samples of one output stream through its resampler (when it has one), its FIFO and its
// encoder to the muxer. Lives for one call of the audio path; the state it works on belongs to
// the output stream.
class AudioEncoderFeed {
public:
    AudioEncoderFeed(TCustomTranscoder& transcoder, OutputFile& output, OutputStream& stream)
        : transcoder_(transcoder), output_(output), stream_(stream), encoder_(stream.encoder),
          isWholeBlock_(TakesWholeBlocks(encoder_)), packet_(MakePacket()) {
        if (packet_ == nullptr) {
            throw TranscodeException("Out of memory in do_audio_out");
        }
    }

    int output_rate() const { return encoder_->sample_rate; }

    // Output samples taken in but not yet handed to the encoder.
    int64_t pending_output_samples() const {
        int64_t samples = stream_.audioFifo != nullptr && !isWholeBlock_
                              ? av_audio_fifo_size(stream_.audioFifo.get())
                              : 0;
        if (stream_.resampler != nullptr) {
            samples += swr_get_delay(stream_.resampler.get(), encoder_->sample_rate);
        }
        return samples;
    }

    // Samples in the resampler's input format, or in the encoder's format without a resampler.
    // Returns false when a conversion failure dropped the block (exit on error off).
    bool write(const SampleBlock& block) {
        if (block.sampleCount <= 0) {
            return true;
        }
        if (stream_.resampler == nullptr) {
            deliver(block);
            return true;
        }
        return convert(block.planes.data(), block.sampleCount);
    }

    // Puts `samples` samples of silence of the given input format through the path.
    void write_silence(int64_t samples, AVSampleFormat format, const AVChannelLayout& layout,
                       int sampleRateHz) {
        FramePtr silence;
        const int chunk = static_cast<int>(std::min<int64_t>(samples, kSilenceChunkSamples));
        AVFrame* frame = AllocateAudioFrame(silence, format, layout, sampleRateHz, chunk);
        av_samples_set_silence(frame->extended_data, 0, chunk, layout.nb_channels, format);
        while (samples > 0) {
            SampleBlock block = BlockOfFrame(frame);
            block.sampleCount = static_cast<int>(std::min<int64_t>(samples, chunk));
            if (!write(block)) {
                return;
            }
            samples -= block.sampleCount;
        }
    }

    // Sends a decoded block that already has the encoder's format, rate and layout straight to a
    // whole-block encoder, without copying it.
    void encode_unchanged(const AVFrame* decoded) {
        FramePtr reference(av_frame_clone(decoded));
        if (reference == nullptr) {
            throw TranscodeException("Out of memory in do_audio_out");
        }
        // A decoder may give only a channel count; the encoder wants its own layout.
        if (!IsSameLayout(reference->ch_layout, encoder_->ch_layout)) {
            av_channel_layout_uninit(&reference->ch_layout);
            if (av_channel_layout_copy(&reference->ch_layout, &encoder_->ch_layout) < 0) {
                throw TranscodeException("Out of memory in do_audio_out");
            }
        }
        encode(reference.get(), reference->nb_samples);
    }

    // What the resampler still holds (its filter delay) goes out.
    void flush_resampler() {
        SwrContext* resampler = stream_.resampler.get();
        if (resampler == nullptr) {
            return;
        }
        while (true) {
            const int bound = swr_get_out_samples(resampler, 0);
            if (bound <= 0) {
                return;
            }
            AVFrame* work = work_frame(bound);
            const int converted =
                swr_convert(resampler, work->extended_data, FrameCapacity(work), nullptr, 0);
            if (converted <= 0) {
                return;
            }
            deliver_work(work, converted);
        }
    }

    // The last partial frame of the FIFO: sent short where the encoder allows it, else padded
    // with silence to a whole frame.
    void encode_fifo_rest() {
        if (isWholeBlock_ || stream_.audioFifo == nullptr) {
            return;
        }
        const int remaining = av_audio_fifo_size(stream_.audioFifo.get());
        if (remaining <= 0) {
            return;
        }
        const int frameSamples = TakesShortLastFrame(encoder_) ? remaining : encoder_->frame_size;
        AVFrame* frame = encoder_frame(frameSamples);
        if (av_audio_fifo_read(stream_.audioFifo.get(), reinterpret_cast<void**>(frame->data),
                               remaining) != remaining) {
            throw TranscodeException("Audio encoding failed");
        }
        if (frameSamples > remaining) {
            av_samples_set_silence(frame->extended_data, remaining, frameSamples - remaining,
                                   encoder_->ch_layout.nb_channels, encoder_->sample_fmt);
        }
        encode(frame, frameSamples);
    }

    // Takes out every packet the encoder still holds.
    void drain_encoder() {
        const int result = avcodec_send_frame(encoder_, nullptr);
        if (result == AVERROR_EOF) {
            return; // drained before
        }
        if (result < 0) {
            throw TranscodeException("Audio encoding failed");
        }
        receive_packets();
    }

private:
    bool convert(uint8_t* const* planes, int sampleCount) {
        SwrContext* resampler = stream_.resampler.get();
        const int bound = swr_get_out_samples(resampler, sampleCount);
        if (bound < 0) {
            return conversion_failed();
        }
        AVFrame* work = work_frame(bound);
        const int converted = swr_convert(resampler, work->extended_data, FrameCapacity(work),
                                          const_cast<const uint8_t**>(planes), sampleCount);
        if (converted < 0) {
            return conversion_failed();
        }
        deliver_work(work, converted);
        return true;
    }

    bool conversion_failed() {
        if (transcoder_.pending().isExitOnError) {
            throw TranscodeException("av_audio_convert() failed");
        }
        LogMessage(&transcoder_, llError, "av_audio_convert() failed");
        return false;
    }

    AVFrame* work_frame(int samples) {
        return AllocateAudioFrame(stream_.resampledAudio, encoder_->sample_fmt, encoder_->ch_layout,
                                  encoder_->sample_rate, samples);
    }

    AVFrame* encoder_frame(int samples) {
        return AllocateAudioFrame(stream_.encoderAudioFrame, encoder_->sample_fmt,
                                  encoder_->ch_layout, encoder_->sample_rate, samples);
    }

    void deliver_work(AVFrame* work, int samples) {
        SampleBlock block = BlockOfFrame(work);
        block.sampleCount = samples;
        deliver(block);
    }

    // Samples in the encoder's format: encoded at once by a whole-block encoder, else queued in
    // the FIFO and encoded frame by frame.
    void deliver(const SampleBlock& block) {
        if (block.sampleCount <= 0) {
            return;
        }
        const int channels = encoder_->ch_layout.nb_channels;
        if (isWholeBlock_) {
            AVFrame* frame = encoder_frame(block.sampleCount);
            av_samples_copy(frame->extended_data, block.planes.data(), 0, 0, block.sampleCount,
                            channels, encoder_->sample_fmt);
            encode(frame, block.sampleCount);
            return;
        }
        AVAudioFifo* fifo = ensure_fifo();
        if (av_audio_fifo_write(
                fifo, reinterpret_cast<void**>(const_cast<uint8_t**>(block.planes.data())),
                block.sampleCount) < block.sampleCount) {
            throw TranscodeException("av_fifo_realloc2() failed");
        }
        const int frameSamples = encoder_->frame_size;
        while (av_audio_fifo_size(fifo) >= frameSamples) {
            AVFrame* frame = encoder_frame(frameSamples);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frameSamples) !=
                frameSamples) {
                throw TranscodeException("Audio encoding failed");
            }
            encode(frame, frameSamples);
        }
    }

    AVAudioFifo* ensure_fifo() {
        if (stream_.audioFifo == nullptr) {
            stream_.audioFifo.reset(av_audio_fifo_alloc(encoder_->sample_fmt,
                                                        encoder_->ch_layout.nb_channels,
                                                        std::max(encoder_->frame_size, 1024)));
            if (stream_.audioFifo == nullptr) {
                throw TranscodeException("av_fifo_alloc fail");
            }
        }
        return stream_.audioFifo.get();
    }

    // One frame of `samples` samples starting at the sync pts.
    void encode(AVFrame* frame, int samples) {
        frame->pts = av_rescale_q(stream_.syncPts, AVRational{1, encoder_->sample_rate},
                                  encoder_->time_base);
        stream_.syncPts += samples;
        const int result = avcodec_send_frame(encoder_, frame);
        if (result < 0) {
            throw TranscodeException("Audio encoding failed");
        }
        receive_packets();
    }

    void receive_packets() {
        AVPacket* packet = packet_.get();
        while (true) {
            const int result = avcodec_receive_packet(encoder_, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return;
            }
            if (result < 0) {
                throw TranscodeException("Audio encoding failed");
            }
            packet->stream_index = stream_.stream->index;
            av_packet_rescale_ts(packet, encoder_->time_base, stream_.stream->time_base);
            packet->flags |= AV_PKT_FLAG_KEY;
            transcoder_.run_statistics().audioBytes += packet->size;
            transcoder_.mux_packet(output_, stream_, packet);
            av_packet_unref(packet);
        }
    }

    TCustomTranscoder& transcoder_;
    OutputFile& output_;
    OutputStream& stream_;
    AVCodecContext* encoder_;
    bool isWholeBlock_;
    PacketPtr packet_;
};

// Makes the resampler that turns blocks of the given format into the encoder's. Throws when the
// library refuses the pair.
SwrContextPtr MakeResampler(const AVCodecContext* encoder, AVSampleFormat inputFormat,
                            int inputRateHz, const AVChannelLayout& inputLayout,
                            bool isCompensating) {
    SwrContext* raw = nullptr;
    // The library only reads the layouts, though its declaration takes them as non-const.
    int result = swr_alloc_set_opts2(&raw, const_cast<AVChannelLayout*>(&encoder->ch_layout),
                                     encoder->sample_fmt, encoder->sample_rate,
                                     const_cast<AVChannelLayout*>(&inputLayout), inputFormat,
                                     inputRateHz, 0, nullptr);
    SwrContextPtr resampler(raw);
    if (result >= 0) {
        av_opt_set_int(resampler.get(), "filter_size", kResamplerFilterTaps, 0);
        av_opt_set_int(resampler.get(), "phase_shift", kResamplerPhaseShift, 0);
        av_opt_set_int(resampler.get(), "linear_interp", 0, 0);
        av_opt_set_double(resampler.get(), "cutoff", kResamplerCutoff, 0);
        if (isCompensating) {
            // Drift compensation stretches the samples; the resampling stage must be on for it
            // even when the rates are equal.
            av_opt_set_int(resampler.get(), "flags", SWR_FLAG_RESAMPLE, 0);
        }
        result = swr_init(resampler.get());
    }
    if (result < 0) {
        const bool isFormatOnly = inputRateHz == encoder->sample_rate &&
                                  inputLayout.nb_channels == encoder->ch_layout.nb_channels;
        if (isFormatOnly) {
            const char* inputName = av_get_sample_fmt_name(inputFormat);
            const char* outputName = av_get_sample_fmt_name(encoder->sample_fmt);
            throw TranscodeException(
                FormatText("Cannot convert %s sample format to %s sample format",
                           inputName != nullptr ? inputName : "unknown",
                           outputName != nullptr ? outputName : "unknown"));
        }
        throw TranscodeException(FormatText(
            "Can not resample %d channels @ %d Hz to %d channels @ %d Hz", inputLayout.nb_channels,
            inputRateHz, encoder->ch_layout.nb_channels, encoder->sample_rate));
    }
    return resampler;
}

} // namespace

// --- The task's volume -------------------------------------------------------------------------

void TCustomTranscoder::apply_volume(AVFrame* decoded) const {
    const int32_t volume = pending_.audioVolume;
    if (volume == kUnityVolume || decoded == nullptr || decoded->nb_samples <= 0) {
        return;
    }
    const auto format = static_cast<AVSampleFormat>(decoded->format);
    const SampleScaler scale = FindVolumeScaler(format);
    const int channels = decoded->ch_layout.nb_channels;
    if (scale == nullptr || channels <= 0) {
        return;
    }
    // The decoder may share the block's buffer; change a private copy then.
    if (av_frame_make_writable(decoded) < 0) {
        throw TranscodeException("Out of memory in do_audio_out");
    }
    const bool isPlanar = av_sample_fmt_is_planar(format) != 0;
    const int planeCount = isPlanar ? channels : 1;
    const size_t samplesPerPlane =
        static_cast<size_t>(decoded->nb_samples) * (isPlanar ? 1 : static_cast<size_t>(channels));
    for (int plane = 0; plane < planeCount; ++plane) {
        scale(decoded->extended_data[plane], samplesPerPlane, volume);
    }
}

// --- One decoded block for one output stream ---------------------------------------------------

void TCustomTranscoder::do_audio_out(OutputFile& output, OutputStream& stream, InputStream& source,
                                     const AVFrame* decoded) {
    AVCodecContext* encoder = stream.encoder;
    if (encoder == nullptr || decoded == nullptr || decoded->nb_samples <= 0 ||
        decoded->ch_layout.nb_channels <= 0) {
        return;
    }
    const PendingSettings& p = pending_;
    const auto inputFormat = static_cast<AVSampleFormat>(decoded->format);
    const int inputRateHz = decoded->sample_rate > 0    ? decoded->sample_rate
                            : source.decoder != nullptr ? source.decoder->sample_rate
                                                        : 0;
    const int outputRateHz = encoder->sample_rate;
    if (inputRateHz <= 0 || outputRateHz <= 0) {
        throw TranscodeException(
            FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                       decoded->ch_layout.nb_channels, inputRateHz, encoder->ch_layout.nb_channels,
                       outputRateHz));
    }
    const OwnedChannelLayout inputLayout = UsableLayout(decoded->ch_layout);
    if (inputLayout.layout.nb_channels != encoder->ch_layout.nb_channels) {
        stream.isAudioResample = true;
    }

    AudioEncoderFeed feed(*this, output, stream);

    // One converter per stream, rebuilt only when the decoded blocks change format, rate or
    // layout; what the old one still held goes out first.
    const bool isEncoderFormat = inputFormat == encoder->sample_fmt &&
                                 inputRateHz == outputRateHz &&
                                 IsSameLayout(inputLayout.layout, encoder->ch_layout);
    const bool isCompensating = p.audioSyncMethod > 1;
    const bool needsResampler = stream.isAudioResample || isCompensating || !isEncoderFormat;
    const bool isResamplerCurrent =
        stream.resampler != nullptr && stream.converterInputFormat == inputFormat &&
        stream.converterInputRateHz == inputRateHz &&
        IsSameLayout(stream.converterInputLayout.layout, inputLayout.layout);
    if (stream.resampler != nullptr && !(needsResampler && isResamplerCurrent)) {
        feed.flush_resampler();
        stream.resampler.reset();
        stream.converterInputFormat = AV_SAMPLE_FMT_NONE;
        stream.converterOutputFormat = AV_SAMPLE_FMT_NONE;
    }
    if (needsResampler && stream.resampler == nullptr) {
        stream.resampler =
            MakeResampler(encoder, inputFormat, inputRateHz, inputLayout.layout, isCompensating);
        stream.converterInputFormat = inputFormat;
        stream.converterOutputFormat = encoder->sample_fmt;
        stream.converterInputRateHz = inputRateHz;
        stream.converterInputLayout = UsableLayout(inputLayout.layout);
    }

    // Audio sync: keep the output sample count in step with the sync source's clock.
    SampleBlock block = BlockOfFrame(decoded);
    int64_t silenceSamples = 0;
    const InputStream& syncSource =
        streams_ != nullptr && stream.syncSourceIndex < streams_->inputs.size()
            ? streams_->inputs[stream.syncSourceIndex]
            : source;
    if (syncSource.ptsUs != AV_NOPTS_VALUE) {
        AudioSyncInput syncInput;
        syncInput.syncTimeSeconds =
            static_cast<double>(syncSource.ptsUs - p.startTimeUs) / AV_TIME_BASE;
        syncInput.syncPts = stream.syncPts;
        syncInput.pendingSamples = feed.pending_output_samples();
        syncInput.inputRateHz = inputRateHz;
        syncInput.outputRateHz = outputRateHz;
        syncInput.blockSamples = block.sampleCount;
        syncInput.syncMethod = p.audioSyncMethod;
        syncInput.driftThresholdSeconds = p.audioDriftThresholdSeconds;
        syncInput.isAtStart = stream.isAudioAtStart;
        const AudioSyncDecision decision = DecideAudioSync(syncInput);
        const int loggedDelta =
            static_cast<int>(std::min(std::fabs(decision.deltaSamples), 2147483647.0));
        switch (decision.action) {
        case AudioSyncAction::Keep:
            break;
        case AudioSyncAction::Drop:
            if (p.verbosity > 2) {
                LogMessageFmt(this, llVerbose, "discarding %d audio samples", loggedDelta);
            }
            SkipSamples(block, static_cast<int>(decision.inputSamples), inputFormat,
                        inputLayout.layout.nb_channels);
            if (block.sampleCount <= 0) {
                stream.isAudioAtStart = false;
                source.isAtStart = false;
                return;
            }
            break;
        case AudioSyncAction::Pad:
            silenceSamples = decision.inputSamples;
            if (p.verbosity > 2) {
                LogMessageFmt(this, llVerbose, "adding %d audio samples of silence", loggedDelta);
            }
            break;
        case AudioSyncAction::Compensate:
            if (p.verbosity > 2) {
                LogMessageFmt(this, llVerbose,
                              "compensating audio timestamp drift:%f compensation:%d in:%d",
                              decision.deltaSamples, decision.compensation, outputRateHz);
            }
            // A refused compensation leaves the drift to the next block's check.
            swr_set_compensation(stream.resampler.get(), decision.compensation, outputRateHz);
            break;
        case AudioSyncAction::FollowClock:
            stream.syncPts = decision.syncPts;
            break;
        }
    }
    // The first block has been placed; later drift within the threshold is compensated or left
    // alone instead of being cut or padded.
    stream.isAudioAtStart = false;
    source.isAtStart = false;

    if (silenceSamples > 0) {
        feed.write_silence(silenceSamples, inputFormat, inputLayout.layout, inputRateHz);
    }
    if (stream.resampler == nullptr && TakesWholeBlocks(encoder) &&
        block.sampleCount == decoded->nb_samples) {
        feed.encode_unchanged(decoded);
        return;
    }
    feed.write(block);
}

// --- Audio sync --------------------------------------------------------------------------------

AudioSyncDecision DecideAudioSync(const AudioSyncInput& input) {
    AudioSyncDecision decision;
    const double clockSamples = input.syncTimeSeconds * input.outputRateHz;
    if (input.syncMethod == 0) {
        // Follow the input's clock, but never back: containers with millisecond timestamps
        // (ASF) jitter below one frame, and a frame placed before the previous one would give
        // the muxer a timestamp it refuses.
        decision.action = AudioSyncAction::FollowClock;
        decision.syncPts =
            std::max<int64_t>(input.syncPts, std::llround(clockSamples) - input.pendingSamples);
        return decision;
    }
    const double delta = clockSamples - static_cast<double>(input.syncPts) -
                         static_cast<double>(input.pendingSamples);
    decision.deltaSamples = delta;
    if (std::fabs(delta) <= kAudioSyncToleranceSamples || input.outputRateHz <= 0) {
        return decision;
    }
    const double inputDelta = delta * input.inputRateHz / input.outputRateHz;
    // The first block is placed exactly; later drift is cut or padded only beyond the threshold.
    if (input.isAtStart || std::fabs(delta) > input.driftThresholdSeconds * input.outputRateHz) {
        if (inputDelta < 0) {
            decision.action = AudioSyncAction::Drop;
            decision.inputSamples = static_cast<int64_t>(std::min(
                -std::trunc(inputDelta), static_cast<double>(std::max(input.blockSamples, 0))));
        } else {
            decision.action = AudioSyncAction::Pad;
            decision.inputSamples = static_cast<int64_t>(std::trunc(inputDelta));
        }
        return decision;
    }
    if (input.syncMethod > 1) {
        decision.action = AudioSyncAction::Compensate;
        const double limit = input.syncMethod;
        decision.compensation = static_cast<int>(std::clamp(delta, -limit, limit));
    }
    return decision;
}

// --- End of the input ---------------------------------------------------------------------------

void TCustomTranscoder::flush_audio_output(OutputFile& output, OutputStream& stream) {
    if (stream.encoder == nullptr) {
        return;
    }
    AudioEncoderFeed feed(*this, output, stream);
    feed.flush_resampler();
    feed.encode_fifo_rest();
    feed.drain_encoder();
}

} // namespace talvoro
