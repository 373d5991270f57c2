/*
 * Transcodes one input file into one output container through the FFmpeg libraries directly. The
 * input's best video and audio streams are decoded; pictures are scaled and held to a constant
 * frame rate, and audio is resampled and cut into encoder-sized frames through a FIFO, before
 * packets are interleaved into the output. Pipeline's constructor opens the input, the output
 * context and both encoders in that order, because encoder set-up reads the decoders' formats and
 * the container's flags. Run writes the header, reads packets to end of file, then drains
 * decoders, resampler, FIFO and encoders before the trailer. Every failure is thrown as
 * std::runtime_error carrying FFmpeg's error text.
 */
#include "PlainPipeline.h"

#include "EncoderDefaults.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "LibraryHandles.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace talvoro::bench {

namespace {

// Frame-rate conversion thresholds in encoder ticks, a little beyond whole ticks so that the
// jitter of rounded timestamps neither drops nor duplicates pictures.
constexpr double kLateDropTicks = -1.1;
constexpr double kAheadDuplicateTicks = 1.1;

// Samples per frame for encoders that take any number.
constexpr int kFreeAudioFrameSamples = 1024;

// Renders a negative FFmpeg code as text; the buffer is zero-filled, so the string is terminated
// whatever av_strerror leaves in it.
std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Any negative return becomes an exception reading "what: error text". Non-negative values pass
// back unchanged, so callers can use counts such as those from swr_get_out_samples and
// swr_convert.
int Check(int code, const std::string& what) {
    if (code < 0) {
        throw std::runtime_error(what + ": " + ErrorText(code));
    }
    return code;
}

// FFmpeg allocators report failure as null; this turns that into an exception named after the
// object.
template <typename T> T* CheckAllocated(T* pointer, const std::string& what) {
    if (pointer == nullptr) {
        throw std::runtime_error(what + ": out of memory");
    }
    return pointer;
}

// Looks the encoder up by name in the linked FFmpeg libraries and throws, naming it, when there is
// none.
const AVCodec* FindEncoder(const std::string& name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (codec == nullptr) {
        throw std::runtime_error("no encoder \"" + name + "\" in this FFmpeg build");
    }
    return codec;
}

// Applies each name=value pair with av_opt_set to a codec context or its priv_data. The first pair
// that is refused throws and names owner and pair; pairs applied before it stay set.
void SetOptions(void* target, const NamedOptions& options, const std::string& owner) {
    for (const auto& [name, value] : options) {
        Check(av_opt_set(target, name.c_str(), value.c_str(), 0),
              owner + " option " + name + "=" + value);
    }
}

// Keeps the decoder's format when the encoder lists it or lists nothing; otherwise takes the first
// listed one, and ScalePicture converts to it. Example: a yuv422p source for an encoder listing
// only yuv420p gets yuv420p.
AVPixelFormat ChoosePixelFormat(const AVCodec* encoder, AVPixelFormat wanted) {
    if (encoder->pix_fmts == nullptr) {
        return wanted;
    }
    for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == wanted) {
            return wanted;
        }
    }
    return encoder->pix_fmts[0];
}

// Same rule for sample formats; the resampler converts to whichever format is chosen.
AVSampleFormat ChooseSampleFormat(const AVCodec* encoder, AVSampleFormat wanted) {
    if (encoder->sample_fmts == nullptr) {
        return wanted;
    }
    for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE;
         ++format) {
        if (*format == wanted) {
            return wanted;
        }
    }
    return encoder->sample_fmts[0];
}

// The source's display shape kept at the target size, as a sample aspect ratio.
AVRational KeptSampleAspect(const AVCodecParameters* source, int width, int height) {
    // A sample aspect of zero (unknown) counts as square pixels.
    const AVRational sourceSample =
        source->sample_aspect_ratio.num > 0 ? source->sample_aspect_ratio : AVRational{1, 1};
    // Display aspect = sample aspect × width / height, with the height held at least 1. Example:
    // 1920×1080 square pixels gives 1.7778; for a 720×576 target, 1.7778 × 576 / 720 = 1.4222,
    // which av_d2q returns as 64:45.
    const auto displayAspect =
        static_cast<float>(av_q2d(sourceSample) * source->width / std::max(1, source->height));
    // The second argument caps numerator and denominator at 255.
    return av_d2q(static_cast<double>(displayAspect) * height / width, 255);
}

// Lists the encoding options that differ from their defaults as name=value lines, each prefixed
// with `prefix` and ending in a newline. AvBufferPtr frees the text FFmpeg allocated; a null text
// yields an empty string.
std::string SerializeOptions(void* object, const std::string& prefix) {
    char* text = nullptr;
    Check(av_opt_serialize(object, AV_OPT_FLAG_ENCODING_PARAM, AV_OPT_SERIALIZE_SKIP_DEFAULTS,
                           &text, '=', '\n'),
          "describing encoder options");
    const AvBufferPtr<char> owner(text);
    std::string described;
    for (std::string_view rest = text != nullptr ? text : ""; !rest.empty();) {
        // A last line without '\n' gives npos: substr takes the whole rest, and remove_prefix then
        // empties it, which ends the loop.
        const size_t end = rest.find('\n');
        described += prefix + std::string(rest.substr(0, end)) + "\n";
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return described;
}

// All FFmpeg state of one transcode. The members are owning pointers, so a throw part-way through
// the constructor frees what was opened. job_ is a reference, so the job must outlive the
// Pipeline.
class Pipeline {
public:
    // The order matters: the encoders read the decoders' pixel and sample formats and the output
    // container's flags.
    explicit Pipeline(const PlainJob& job) : job_(job) {
        OpenInput();
        OpenOutputContext();
        OpenVideoEncoder();
        OpenAudioEncoder();
    }

    // Valid right after construction; the encoders are already open, so the list includes values
    // they settled when opened.
    EncoderSettings Describe() const {
        return {DescribeEncoder(videoEncoder_.get()), DescribeEncoder(audioEncoder_.get())};
    }

    // Encoders opened only to be described get no picture; SVT-AV1 would then never let go.
    void ReleaseUnusedEncoders() {
        talvoro::ReleaseWaitingEncoder(videoEncoder_.get());
        talvoro::ReleaseWaitingEncoder(audioEncoder_.get());
    }

    // The file on disk is only created here, in WriteHeader, so constructing a Pipeline just to
    // describe it writes nothing.
    PlainResult Run() {
        WriteHeader();
        const PacketPtr packet(CheckAllocated(av_packet_alloc(), "packet"));
        for (;;) {
            const int result = av_read_frame(input_.get(), packet.get());
            if (result == AVERROR_EOF) {
                break;
            }
            Check(result, "reading " + job_.input.string());
            // Packets of any other stream are skipped; every packet is unreferenced before the
            // next read reuses it.
            if (packet->stream_index == videoSource_->index) {
                DecodeVideo(packet.get());
            } else if (packet->stream_index == audioSource_->index) {
                DecodeAudio(packet.get());
            }
            av_packet_unref(packet.get());
        }
        // Null packets put the decoders into draining and their last frames go through. Then the
        // resampler's held samples go to the FIFO, its short rest is encoded, and a null frame
        // flushes each encoder.
        DecodeVideo(nullptr);
        DecodeAudio(nullptr);
        DrainResampler();
        EncodeQueuedAudio(true);
        Check(avcodec_send_frame(audioEncoder_.get(), nullptr), "draining the audio encoder");
        ReceivePackets(audioEncoder_.get(), audioStream_);
        Check(avcodec_send_frame(videoEncoder_.get(), nullptr), "draining the video encoder");
        ReceivePackets(videoEncoder_.get(), videoStream_);
        // The trailer comes only after every encoder has been drained, so no packet is written
        // after it.
        Check(av_write_trailer(output_.get()), "writing the trailer");
        // The owner closes the file; a write that failed shows here.
        avio_flush(output_->pb);
        Check(output_->pb->error, "writing " + job_.output.string());
        return result_;
    }

private:
    // Opens the file, probes its streams, and opens a decoder for the best video and the best
    // audio stream.
    void OpenInput() {
        AVFormatContext* context = nullptr;
        Check(avformat_open_input(&context, job_.input.c_str(), nullptr, nullptr),
              "opening " + job_.input.string());
        input_.reset(context);
        Check(avformat_find_stream_info(input_.get(), nullptr), "analysing the input");
        videoSource_ = FindSource(AVMEDIA_TYPE_VIDEO);
        audioSource_ = FindSource(AVMEDIA_TYPE_AUDIO);
        videoDecoder_ = OpenDecoder(videoSource_);
        audioDecoder_ = OpenDecoder(audioSource_);
        // Timestamps count from the start of the file, as a converter shows them.
        if (input_->start_time != AV_NOPTS_VALUE) {
            inputStartUs_ = input_->start_time;
        }
    }

    // Throws when the input has no stream of that type, so inputs without video or without audio
    // are refused.
    AVStream* FindSource(AVMediaType type) {
        const int index = av_find_best_stream(input_.get(), type, -1, -1, nullptr, 0);
        Check(index, std::string("finding the input's ") + av_get_media_type_string(type));
        return input_->streams[index];
    }

    // pkt_timebase tells the decoder the time base of the packet timestamps, so
    // best_effort_timestamp comes out in the stream's time base.
    CodecContextPtr OpenDecoder(const AVStream* stream) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (codec == nullptr) {
            throw std::runtime_error("no decoder for the input's " +
                                     std::string(avcodec_get_name(stream->codecpar->codec_id)));
        }
        CodecContextPtr decoder(CheckAllocated(avcodec_alloc_context3(codec), "decoder"));
        Check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "decoder set-up");
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = job_.codecThreads;
        Check(avcodec_open2(decoder.get(), codec, nullptr), "opening the decoder");
        return decoder;
    }

    // The container is chosen from the output file name's extension; nothing is opened on disk
    // yet.
    void OpenOutputContext() {
        AVFormatContext* context = nullptr;
        Check(avformat_alloc_output_context2(&context, nullptr, nullptr, job_.output.c_str()),
              "choosing the container of " + job_.output.string());
        output_.reset(context);
    }

    // Containers that keep codec set-up data in their header need it as extradata, which the
    // global-header flag makes the encoder produce at open.
    bool NeedsGlobalHeader() const { return (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

    void OpenVideoEncoder() {
        const PlainVideoTarget& target = job_.video;
        const AVCodec* codec = FindEncoder(target.encoderName);
        videoEncoder_.reset(CheckAllocated(avcodec_alloc_context3(codec), "video encoder"));
        AVCodecContext* encoder = videoEncoder_.get();
        // Options go first; fields assigned below override options of the same meaning, so a bit
        // rate in codecOptions loses to target.bitRate.
        SetOptions(encoder, target.codecOptions, target.encoderName);
        SetOptions(encoder->priv_data, target.privateOptions, target.encoderName);

        // A rate with a zero or negative part means the input's guessed frame rate.
        AVRational rate = target.frameRate;
        if (rate.num <= 0 || rate.den <= 0) {
            rate = av_guess_frame_rate(input_.get(), videoSource_, nullptr);
        }
        // An encoder with a fixed list of rates gets the nearest listed one.
        if (codec->supported_framerates != nullptr) {
            rate = codec->supported_framerates[av_find_nearest_q_idx(rate,
                                                                     codec->supported_framerates)];
        }
        // One tick per picture, so a picture's pts is its index in the output.
        encoder->time_base = av_inv_q(rate);
        encoder->framerate = rate;
        encoder->width = target.width;
        encoder->height = target.height;
        encoder->sample_aspect_ratio =
            KeptSampleAspect(videoSource_->codecpar, target.width, target.height);
        encoder->pix_fmt = ChoosePixelFormat(codec, videoDecoder_->pix_fmt);
        // The pictures' description travels with them.
        encoder->chroma_sample_location = videoDecoder_->chroma_sample_location;
        encoder->bits_per_raw_sample = videoDecoder_->bits_per_raw_sample;
        encoder->bit_rate = target.bitRate;
        // Only an exactly four-character tag is packed into a FourCC; any other length leaves the
        // encoder's own tag.
        if (target.codecTag.size() == 4) {
            encoder->codec_tag = MKTAG(target.codecTag[0], target.codecTag[1], target.codecTag[2],
                                       target.codecTag[3]);
        }
        if (NeedsGlobalHeader()) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        encoder->thread_count = job_.codecThreads;
        Check(avcodec_open2(encoder, codec, nullptr), "opening " + target.encoderName);
        // The stream is added after opening, so its parameters include the extradata the encoder
        // produced at open.
        videoStream_ = AddStream(encoder);
        videoStream_->avg_frame_rate = encoder->framerate;
        videoStream_->sample_aspect_ratio = encoder->sample_aspect_ratio;

        scaled_.reset(CheckAllocated(av_frame_alloc(), "picture"));
        decodedVideo_.reset(CheckAllocated(av_frame_alloc(), "picture"));
    }

    // The time base is one sample, so audio pts counts samples; the channel layout is the default
    // one for the asked number of channels.
    void OpenAudioEncoder() {
        const PlainAudioTarget& target = job_.audio;
        const AVCodec* codec = FindEncoder(target.encoderName);
        audioEncoder_.reset(CheckAllocated(avcodec_alloc_context3(codec), "audio encoder"));
        AVCodecContext* encoder = audioEncoder_.get();
        SetOptions(encoder, target.codecOptions, target.encoderName);
        encoder->bits_per_raw_sample = audioDecoder_->bits_per_raw_sample;
        encoder->sample_fmt = ChooseSampleFormat(codec, audioDecoder_->sample_fmt);
        encoder->sample_rate = target.sampleRateHz;
        av_channel_layout_default(&encoder->ch_layout, target.channels);
        encoder->bit_rate = target.bitRate;
        encoder->time_base = AVRational{1, target.sampleRateHz};
        if (NeedsGlobalHeader()) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        encoder->thread_count = job_.codecThreads;
        Check(avcodec_open2(encoder, codec, nullptr), "opening " + target.encoderName);
        audioStream_ = AddStream(encoder);

        // Encoders that take any frame length, or report none, get 1024-sample frames; the others
        // get exactly their frame_size.
        const bool takesAnySize = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0 ||
                                  encoder->frame_size <= 0;
        audioFrameSamples_ = takesAnySize ? kFreeAudioFrameSamples : encoder->frame_size;
        // The FIFO starts with room for one frame; av_audio_fifo_write enlarges it as needed.
        audioFifo_.reset(
            CheckAllocated(av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels,
                                               audioFrameSamples_),
                           "audio FIFO"));
        converted_.reset(CheckAllocated(av_frame_alloc(), "audio block"));
        audioFrame_.reset(CheckAllocated(av_frame_alloc(), "audio frame"));
        decodedAudio_.reset(CheckAllocated(av_frame_alloc(), "audio block"));
    }

    // The stream starts with the encoder's time base; the muxer may change it when the header is
    // written, which is why ReceivePackets rescales each packet.
    AVStream* AddStream(const AVCodecContext* encoder) {
        AVStream* stream = CheckAllocated(avformat_new_stream(output_.get(), nullptr), "stream");
        Check(avcodec_parameters_from_context(stream->codecpar, encoder), "stream parameters");
        stream->time_base = encoder->time_base;
        return stream;
    }

    // Creates or truncates the output file. The muxer removes the options it takes from the
    // dictionary; it is freed before the check, so nothing leaks when the header fails.
    void WriteHeader() {
        Check(avio_open(&output_->pb, job_.output.c_str(), AVIO_FLAG_WRITE),
              "creating " + job_.output.string());
        AVDictionary* muxerOptions = nullptr;
        for (const auto& [name, value] : job_.muxerOptions) {
            av_dict_set(&muxerOptions, name.c_str(), value.c_str(), 0);
        }
        const int written = avformat_write_header(output_.get(), &muxerOptions);
        av_dict_free(&muxerOptions);
        Check(written, "writing the header");
    }

    // --- Video ---------------------------------------------------------------------------------

    void DecodeVideo(const AVPacket* packet) {
        // A null packet starts draining; the EOF a second null packet returns is accepted.
        const int sent = avcodec_send_packet(videoDecoder_.get(), packet);
        if (sent < 0 && sent != AVERROR_EOF) {
            Check(sent, "decoding video");
        }
        // Takes every frame the decoder has ready: EAGAIN means it wants more packets, EOF means
        // it is drained.
        for (;;) {
            const int result = avcodec_receive_frame(videoDecoder_.get(), decodedVideo_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return;
            }
            Check(result, "decoding video");
            EncodePicture(decodedVideo_.get());
            av_frame_unref(decodedVideo_.get());
        }
    }

    // Example with time base 1/25 and nextVideoPts_ 10: a picture at 0.40 s has delta 0 and is
    // sent once as pts 10. At 0.48 s the delta is 2, so it is sent twice (pts 10 and 11), filling
    // the gap. At 0.34 s the delta is -1.5 and it is dropped; at 0.36 s (-1) it is still sent as
    // pts 10.
    void EncodePicture(const AVFrame* picture) {
        AVCodecContext* encoder = videoEncoder_.get();
        // Constant frame rate: a picture late by more than a tick is dropped, one ahead by more
        // than a tick is repeated.
        const int64_t timestamp = picture->best_effort_timestamp;
        // A picture without a timestamp is placed exactly at the next tick, so its delta is 0.
        // Otherwise its timestamp becomes microseconds from the file's start, then seconds.
        const double timeSeconds =
            timestamp == AV_NOPTS_VALUE
                ? static_cast<double>(nextVideoPts_) * av_q2d(encoder->time_base)
                : static_cast<double>(
                      av_rescale_q(timestamp, videoSource_->time_base, AV_TIME_BASE_Q) -
                      inputStartUs_) /
                      AV_TIME_BASE;
        const double deltaTicks =
            timeSeconds / av_q2d(encoder->time_base) - static_cast<double>(nextVideoPts_);
        int64_t copies = 1;
        if (deltaTicks < kLateDropTicks) {
            return;
        }
        if (deltaTicks > kAheadDuplicateTicks) {
            // The repeat count is rounded: a delta of 1.6 gives 2 copies.
            copies = std::llrint(deltaTicks);
        }

        // Scaled once; each copy is the same buffer sent again with the next pts.
        ScalePicture(picture);
        for (int64_t copy = 0; copy < copies; ++copy) {
            scaled_->pts = nextVideoPts_++;
            Check(avcodec_send_frame(encoder, scaled_.get()), "encoding video");
            ReceivePackets(encoder, videoStream_);
        }
    }

    // Converts to the encoder's size and format with a bicubic scaler, rebuilt whenever the
    // incoming size or format changes mid-stream.
    void ScalePicture(const AVFrame* picture) {
        const AVCodecContext* encoder = videoEncoder_.get();
        const auto format = static_cast<AVPixelFormat>(picture->format);
        if (!scaler_ || picture->width != scalerWidth_ || picture->height != scalerHeight_ ||
            format != scalerFormat_) {
            scaler_.reset(
                CheckAllocated(sws_getContext(picture->width, picture->height, format,
                                              encoder->width, encoder->height, encoder->pix_fmt,
                                              SWS_BICUBIC, nullptr, nullptr, nullptr),
                               "scaler"));
            scalerWidth_ = picture->width;
            scalerHeight_ = picture->height;
            scalerFormat_ = format;
        }
        // An encoder that still holds the last picture keeps it; this one gets a new buffer.
        if (scaled_->buf[0] == nullptr || av_frame_is_writable(scaled_.get()) == 0) {
            av_frame_unref(scaled_.get());
            scaled_->format = encoder->pix_fmt;
            scaled_->width = encoder->width;
            scaled_->height = encoder->height;
            Check(av_frame_get_buffer(scaled_.get(), 0), "picture buffer");
        }
        scaled_->sample_aspect_ratio = encoder->sample_aspect_ratio;
        sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height,
                  scaled_->data, scaled_->linesize);
    }

    // --- Audio ---------------------------------------------------------------------------------

    void DecodeAudio(const AVPacket* packet) {
        // Same draining rules as DecodeVideo; after each block, whole frames waiting in the FIFO
        // are encoded at once.
        const int sent = avcodec_send_packet(audioDecoder_.get(), packet);
        if (sent < 0 && sent != AVERROR_EOF) {
            Check(sent, "decoding audio");
        }
        for (;;) {
            const int result = avcodec_receive_frame(audioDecoder_.get(), decodedAudio_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return;
            }
            Check(result, "decoding audio");
            Resample(decodedAudio_.get());
            av_frame_unref(decodedAudio_.get());
            EncodeQueuedAudio(false);
        }
    }

    // Built once, from the first decoded block's layout, format and rate, converting to the
    // encoder's layout, format and rate.
    void MakeResampler(const AVFrame* block) {
        AVCodecContext* encoder = audioEncoder_.get();
        SwrContext* resampler = nullptr;
        // The library only reads the layouts (its parameters are not const in this version).
        Check(swr_alloc_set_opts2(
                  &resampler, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                  const_cast<AVChannelLayout*>(&block->ch_layout),
                  static_cast<AVSampleFormat>(block->format), block->sample_rate, 0, nullptr),
              "resampler set-up");
        resampler_.reset(resampler);
        Check(swr_init(resampler_.get()), "resampler set-up");
    }

    // Room for `samples` converted samples in converted_.
    void ReserveConverted(int samples) {
        // converted_ only grows: its nb_samples records the allocated room, and a smaller request
        // reuses the buffer.
        if (converted_->buf[0] != nullptr && converted_->nb_samples >= samples) {
            return;
        }
        const AVCodecContext* encoder = audioEncoder_.get();
        av_frame_unref(converted_.get());
        converted_->format = encoder->sample_fmt;
        Check(av_channel_layout_copy(&converted_->ch_layout, &encoder->ch_layout), "audio block");
        converted_->nb_samples = samples;
        Check(av_frame_get_buffer(converted_.get(), 0), "audio block");
    }

    // Converts a decoded block (null: what the resampler still holds) into the FIFO.
    void Resample(const AVFrame* block) {
        // With no resampler yet, draining has nothing to do: no audio block was ever decoded.
        if (!resampler_) {
            if (block == nullptr) {
                return;
            }
            MakeResampler(block);
        }
        const int inputSamples = block != nullptr ? block->nb_samples : 0;
        // An upper bound on the output for these input samples plus those the resampler still
        // holds; 0 means there is nothing to write.
        const int capacity = swr_get_out_samples(resampler_.get(), inputSamples);
        Check(capacity, "resampling");
        if (capacity == 0) {
            return;
        }
        ReserveConverted(capacity);
        // A null input with zero samples makes swr_convert flush what it holds.
        const int converted =
            Check(swr_convert(resampler_.get(), converted_->data, capacity,
                              block != nullptr ? const_cast<const uint8_t**>(block->extended_data)
                                               : nullptr,
                              inputSamples),
                  "resampling");
        // av_audio_fifo_write returns fewer samples than asked when it cannot enlarge the FIFO.
        if (converted > 0 &&
            av_audio_fifo_write(audioFifo_.get(), reinterpret_cast<void**>(converted_->data),
                                converted) < converted) {
            throw std::runtime_error("audio FIFO: out of memory");
        }
    }

    void DrainResampler() { Resample(nullptr); }

    // Encodes whole frames from the FIFO; at the end also the short rest.
    void EncodeQueuedAudio(bool isEnd) {
        AVCodecContext* encoder = audioEncoder_.get();
        for (;;) {
            const int queued = av_audio_fifo_size(audioFifo_.get());
            if (queued == 0 || (queued < audioFrameSamples_ && !isEnd)) {
                return;
            }
            const int samples = std::min(queued, audioFrameSamples_);
            // The buffer is sized for a full frame, so a short last frame fits; it is replaced
            // when the encoder still refers to it.
            if (audioFrame_->buf[0] == nullptr || av_frame_is_writable(audioFrame_.get()) == 0) {
                av_frame_unref(audioFrame_.get());
                audioFrame_->format = encoder->sample_fmt;
                Check(av_channel_layout_copy(&audioFrame_->ch_layout, &encoder->ch_layout),
                      "audio frame");
                audioFrame_->sample_rate = encoder->sample_rate;
                audioFrame_->nb_samples = audioFrameSamples_;
                Check(av_frame_get_buffer(audioFrame_.get(), 0), "audio frame");
            }
            audioFrame_->nb_samples = samples;
            if (av_audio_fifo_read(audioFifo_.get(), reinterpret_cast<void**>(audioFrame_->data),
                                   samples) != samples) {
                throw std::runtime_error("audio FIFO: short read");
            }
            // The pts is the count of samples already encoded, in the 1/sample-rate time base, so
            // the audio track starts at zero with no gaps.
            audioFrame_->pts = result_.audioSamplesEncoded;
            result_.audioSamplesEncoded += samples;
            Check(avcodec_send_frame(encoder, audioFrame_.get()), "encoding audio");
            ReceivePackets(encoder, audioStream_);
        }
    }

    // --- Muxing --------------------------------------------------------------------------------

    void ReceivePackets(AVCodecContext* encoder, AVStream* stream) {
        if (!packet_) {
            packet_.reset(CheckAllocated(av_packet_alloc(), "packet"));
        }
        for (;;) {
            const int result = avcodec_receive_packet(encoder, packet_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return;
            }
            Check(result, "encoding");
            // videoFramesEncoded counts packets the video encoder returned, not pictures sent.
            if (stream == videoStream_) {
                ++result_.videoFramesEncoded;
            }
            packet_->stream_index = stream->index;
            // Converts timestamps from the encoder's time base to the one the muxer kept for the
            // stream.
            av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
            // Takes the packet's data; the packet comes back blank.
            Check(av_interleaved_write_frame(output_.get(), packet_.get()), "writing a packet");
        }
    }

    const PlainJob& job_;
    InputFormatPtr input_;
    OutputFormatPtr output_;
    AVStream* videoSource_ = nullptr;
    AVStream* audioSource_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    CodecContextPtr videoDecoder_;
    CodecContextPtr audioDecoder_;
    CodecContextPtr videoEncoder_;
    CodecContextPtr audioEncoder_;
    // The input's start time in microseconds, subtracted from every picture timestamp.
    int64_t inputStartUs_ = 0;

    FramePtr decodedVideo_;
    FramePtr scaled_;
    SwsContextPtr scaler_;
    int scalerWidth_ = 0;
    int scalerHeight_ = 0;
    AVPixelFormat scalerFormat_ = AV_PIX_FMT_NONE;
    // pts for the next picture sent to the video encoder; also the count of pictures sent so far.
    int64_t nextVideoPts_ = 0;

    FramePtr decodedAudio_;
    FramePtr converted_;
    FramePtr audioFrame_;
    SwrContextPtr resampler_;
    AudioFifoPtr audioFifo_;
    // Samples per audio frame sent to the encoder; only the final frame may be shorter.
    int audioFrameSamples_ = kFreeAudioFrameSamples;

    PacketPtr packet_;
    PlainResult result_;
};

} // namespace

// Null gives an empty string. The generic options come first, then the encoder's private options,
// each prefixed "private.", when the codec has a private class. av_opt_serialize takes a non-const
// object, hence the cast.
std::string DescribeEncoder(const AVCodecContext* encoder) {
    if (encoder == nullptr) {
        return {};
    }
    auto* context = const_cast<AVCodecContext*>(encoder);
    std::string described = SerializeOptions(context, "");
    if (context->priv_data != nullptr && encoder->codec != nullptr &&
        encoder->codec->priv_class != nullptr) {
        described += SerializeOptions(context->priv_data, "private.");
    }
    return described;
}

// Opens everything, encodes the whole input and returns what was counted; any failure is thrown.
PlainResult RunPlainPipeline(const PlainJob& job) {
    Pipeline pipeline(job);
    return pipeline.Run();
}

// Opens input and encoders only to list their settings; WriteHeader never runs, so no output file
// is created.
EncoderSettings DescribePlainEncoders(const PlainJob& job) {
    Pipeline pipeline(job);
    EncoderSettings settings = pipeline.Describe();
    pipeline.ReleaseUnusedEncoders();
    return settings;
}

} // namespace talvoro::bench
