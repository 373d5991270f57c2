/*
 * Generates synthetic test media with FFmpeg. A spec is validated, and a libavfilter source graph
 * for each stream (testsrc2 pictures and sine tones, or a flash and a beep each second) feeds its
 * encoder. FixtureWriter then interleaves the encoded packets into a muxer, with bit-exact flags
 * set on the output and on every encoder. MakeFixture writes to a hidden temporary sibling and
 * renames it into place, so the target path only ever holds a complete file. Fixture() resolves a
 * table name to its spec and caches the file in a folder named after a hash of the table, the
 * generator revision and the library versions, generating it only when it is missing. Describe
 * turns a spec into the text used both in error messages and in that hash.
 */
#include "MediaFixtures.h"

#include "LibraryHandles.h"
#include "TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unistd.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace talvoro::testing {

namespace fs = std::filesystem;

namespace {

// Bump when the generator's output changes for the same table, so cached fixtures are redone.
constexpr int kGeneratorRevision = 2;

// How often the progress callback fires, in seconds of media.
constexpr double kProgressStepSeconds = 1.0;

// Chunk size of the tone for encoders that take any frame size (PCM).
constexpr int kFreeAudioFrameSamples = 1024;

// Tone of channel k: 440 Hz, 660 Hz, 880 Hz ..., so a swapped or dropped channel shows.
constexpr int kBaseToneHz = 440;
constexpr int kToneStepHz = 220;

// Being noreturn lets functions such as FindMuxer and FixtureSpecOf end in a call to Fail with no
// return statement.
[[noreturn]] void Fail(const std::string& message) {
    throw std::runtime_error(message);
}

std::string ErrorText(int code) {
    // The buffer is zeroed, so the returned text is terminated whatever av_strerror writes.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Only negative FFmpeg codes are errors; zero and positive results, such as counts, pass.
void Check(int code, const std::string& what) {
    if (code < 0) {
        Fail(what + ": " + ErrorText(code));
    }
}

std::string RationalText(AVRational value) {
    return std::to_string(value.num) + "/" + std::to_string(value.den);
}

// Tries the string first as a muxer short name ("matroska", "vob", "mp4"), then as an extension.
// The empty case is refused first because `front()` below needs a character.
const AVOutputFormat* FindMuxer(const std::string& container) {
    if (container.empty()) {
        Fail("no container format given");
    }
    if (const AVOutputFormat* byName = av_guess_format(container.c_str(), nullptr, nullptr)) {
        return byName;
    }
    std::string extension = container;
    if (extension.front() == '.') {
        extension.erase(0, 1);
    }
    const std::string probeName = "fixture." + extension;
    // A made-up file name lets libavformat choose by extension, so "mkv" and ".mkv" both probe
    // "fixture.mkv".
    if (const AVOutputFormat* byExtension = av_guess_format(nullptr, probeName.c_str(), nullptr)) {
        return byExtension;
    }
    Fail("unknown container format or extension '" + container + "'");
}

const AVCodec* FindEncoder(const std::string& name, AVMediaType type) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    const bool isVideo = type == AVMEDIA_TYPE_VIDEO;
    if (codec == nullptr) {
        Fail(std::string(isVideo ? "video" : "audio") + " encoder '" + name +
             "' is not available in this FFmpeg build");
    }
    // A lookup by name can find an encoder of the other media type, for instance an audio encoder
    // named in `videoEncoder`.
    if (codec->type != type) {
        Fail("encoder '" + name + "' is not " + (isVideo ? "a video" : "an audio") + " encoder");
    }
    return codec;
}

// Checks the fields of a media kind only when that kind has an encoder, so an audio-only spec may
// leave width, height and frame rate at zero.
void Validate(const FixtureSpec& spec) {
    if (spec.videoEncoder.empty() && spec.audioEncoder.empty()) {
        Fail("a fixture needs a video or an audio encoder");
    }
    // Written as `!(x > 0)` so that NaN is refused along with zero and negative values.
    if (!(spec.durationSeconds > 0.0) || !std::isfinite(spec.durationSeconds)) {
        Fail("the duration must be positive, got " + std::to_string(spec.durationSeconds) + " s");
    }
    if (!spec.videoEncoder.empty()) {
        if (spec.width <= 0 || spec.height <= 0) {
            Fail("invalid frame size " + std::to_string(spec.width) + "x" +
                 std::to_string(spec.height));
        }
        if (spec.frameRate.num <= 0 || spec.frameRate.den <= 0) {
            Fail("invalid frame rate " + RationalText(spec.frameRate));
        }
        if (!spec.videoCodecTag.empty() && spec.videoCodecTag.size() != 4) {
            Fail("a codec tag has four characters, got '" + spec.videoCodecTag + "'");
        }
        // A numerator of 0 is allowed and means "unspecified"; VideoGraphDescription and Describe
        // then leave the aspect out.
        if (spec.sampleAspectRatio.num < 0 || spec.sampleAspectRatio.den <= 0) {
            Fail("invalid sample aspect ratio " + RationalText(spec.sampleAspectRatio));
        }
    }
    if (!spec.audioEncoder.empty()) {
        if (spec.sampleRate <= 0) {
            Fail("invalid sample rate " + std::to_string(spec.sampleRate));
        }
        if (spec.channels <= 0 || spec.channels > AV_NUM_DATA_POINTERS) {
            Fail("invalid channel count " + std::to_string(spec.channels) + " (1 to " +
                 std::to_string(AV_NUM_DATA_POINTERS) + ")");
        }
    }
    // Zero is accepted and is handed on unchanged to the encoders and the filter graph, where it
    // lets the library choose.
    if (spec.threads < 0) {
        Fail("invalid thread count " + std::to_string(spec.threads));
    }
}

// x264's instruction-set names for the processor features libavutil detects, AVX-512 left out.
struct X264InstructionSet {
    int avCpuFlag;
    const char* x264Name;
};
constexpr X264InstructionSet kX264InstructionSets[] = {
    {AV_CPU_FLAG_MMXEXT, "MMX2"},       {AV_CPU_FLAG_SSE, "SSE"},      {AV_CPU_FLAG_SSE2, "SSE2"},
    {AV_CPU_FLAG_SSE2SLOW, "SSE2Slow"}, {AV_CPU_FLAG_SSE3, "SSE3"},    {AV_CPU_FLAG_SSSE3, "SSSE3"},
    {AV_CPU_FLAG_SSE4, "SSE4.1"},       {AV_CPU_FLAG_SSE42, "SSE4.2"}, {AV_CPU_FLAG_AVX, "AVX"},
    {AV_CPU_FLAG_XOP, "XOP"},           {AV_CPU_FLAG_FMA4, "FMA4"},    {AV_CPU_FLAG_FMA3, "FMA3"},
    {AV_CPU_FLAG_BMI1, "BMI1"},         {AV_CPU_FLAG_BMI2, "BMI2"},    {AV_CPU_FLAG_AVX2, "AVX2"},
};

// x264's AVX-512 routines read uninitialised memory (on every run at frame sizes that are not
// multiples of 16, now and then at others), so the same fixture would not always give the same
// bytes. On such processors x264 gets every other instruction set the processor has, unless the
// caller chose its own.
EncoderOptions WithDeterministicX264(EncoderOptions options) {
#if defined(__x86_64__) || defined(__i386__)
    // Without AVX-512 the options come back unchanged; on other architectures this whole block is
    // compiled out.
    const int cpuFlags = av_get_cpu_flags();
    if (!(cpuFlags & AV_CPU_FLAG_AVX512)) {
        return options;
    }
    std::string instructionSets;
    // Builds a comma list in table order from the flags present. A processor with SSE, SSE2 and
    // AVX2, for example, gives "SSE,SSE2,AVX2".
    for (const X264InstructionSet& set : kX264InstructionSets) {
        if (cpuFlags & set.avCpuFlag) {
            instructionSets += (instructionSets.empty() ? "" : ",") + std::string(set.x264Name);
        }
    }
    auto params = std::find_if(options.begin(), options.end(),
                               [](const auto& option) { return option.first == "x264-params"; });
    // An existing `x264-params` without `asm=` gets the setting appended with a colon, so "ref=1"
    // becomes "ref=1:asm=SSE,SSE2,…". An `asm=` the caller already set is left alone.
    if (params == options.end()) {
        options.emplace_back("x264-params", "asm=" + instructionSets);
    } else if (params->second.find("asm=") == std::string::npos) {
        params->second += ":asm=" + instructionSets;
    }
#endif
    return options;
}

DictionaryPtr MakeOptions(const EncoderOptions& options) {
    AVDictionary* dictionary = nullptr;
    for (const auto& [key, value] : options) {
        // With flags 0, av_dict_set replaces an existing key, so for a repeated key the last value
        // wins.
        av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
    }
    return DictionaryPtr(dictionary);
}

// Opens the encoder with the given options; any option left unused was misspelt or belongs to
// another encoder, which would silently give other media than asked for.
void OpenEncoder(AVCodecContext* encoder, const AVCodec* codec, const EncoderOptions& options) {
    DictionaryPtr dictionary = MakeOptions(options);
    // avcodec_open2 frees the dictionary it is given and hands back a new one holding only the
    // options it did not consume. Ownership therefore leaves the holder for the call and comes
    // back afterwards.
    AVDictionary* remaining = dictionary.release();
    const int code = avcodec_open2(encoder, codec, &remaining);
    dictionary.reset(remaining);
    Check(code, std::string("cannot open encoder '") + codec->name + "'");
    // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so this returns the first
    // leftover option, if there is one.
    if (const AVDictionaryEntry* unused =
            av_dict_get(dictionary.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        Fail(std::string("encoder '") + codec->name + "' has no option '" + unused->key + "'");
    }
}

// A parsed filter graph ending in a buffer sink; the graph owns the sink.
struct SourceGraph {
    FilterGraphPtr graph;
    AVFilterContext* sink = nullptr;
};

// Parses a fully linked description, configures it, and picks out its sink so frames can be pulled
// with av_buffersink_get_frame.
SourceGraph BuildSourceGraph(const std::string& description, int threads) {
    SourceGraph source;
    source.graph.reset(avfilter_graph_alloc());
    if (!source.graph) {
        Fail("cannot allocate a filter graph");
    }
    source.graph->nb_threads = threads;
    // Every pad is linked inside the description, so no open in/out lists come back to free.
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    Check(avfilter_graph_parse_ptr(source.graph.get(), description.c_str(), &inputs, &outputs,
                                   nullptr),
          "cannot parse the filter graph '" + description + "'");
    Check(avfilter_graph_config(source.graph.get(), nullptr),
          "cannot configure the filter graph '" + description + "'");
    for (unsigned i = 0; i < source.graph->nb_filters; ++i) {
        AVFilterContext* filter = source.graph->filters[i];
        // A filter with no output pads ends the graph. If there were several, the last one found
        // would become `sink`.
        if (avfilter_filter_pad_count(filter->filter, 1) == 0) {
            source.sink = filter;
        }
    }
    if (source.sink == nullptr) {
        Fail("the filter graph '" + description + "' has no sink");
    }
    return source;
}

// For 320x240 at 25/1, yuv420p, with no aspect and no marks, this gives
// "testsrc2=size=320x240:rate=25/1,format=pix_fmts=yuv420p,buffersink". The format filter converts
// the pictures to the pixel format the encoder was opened with.
std::string VideoGraphDescription(const FixtureSpec& spec, AVPixelFormat pixelFormat) {
    std::string description = "testsrc2=size=" + std::to_string(spec.width) + "x" +
                              std::to_string(spec.height) + ":rate=" + RationalText(spec.frameRate);
    if (spec.sampleAspectRatio.num > 0) {
        // The pictures carry the encoder's aspect too, as decoded pictures would.
        description += ",setsar=" + RationalText(spec.sampleAspectRatio);
    }
    if (spec.hasMarks) {
        // Fills the whole picture white for frames whose time lies within a millisecond after a
        // whole second, which at common rates is one frame each second.
        description += ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,1),0.001)'";
    }
    description += ",format=pix_fmts=";
    description += av_get_pix_fmt_name(pixelFormat);
    description += ",buffersink";
    return description;
}

// Each channel gets its own labelled source, and `join` merges them in label order into the
// layout. For 2 channels at 44100 Hz the sources are
// "sine=frequency=440…[tone0];sine=frequency=660…[tone1];", followed by
// "[tone0][tone1]join=inputs=2:channel_layout=stereo,aformat=…,abuffersink". The `aformat` filter
// pins the format, rate and layout to the encoder's.
std::string AudioGraphDescription(const FixtureSpec& spec, AVSampleFormat sampleFormat,
                                  const AVChannelLayout& layout) {
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof(layoutName));
    const std::string rate = std::to_string(spec.sampleRate);
    std::string description;
    for (int channel = 0; channel < spec.channels; ++channel) {
        if (spec.hasMarks) {
            // With marks, every channel carries the same 10 ms, 1 kHz burst at 0.8 amplitude at
            // the start of each second and silence elsewhere, in place of the per-channel tones.
            description += "aevalsrc=exprs='if(lt(mod(t,1),0.01),0.8*sin(2*PI*1000*t),0)'"
                           ":sample_rate=" +
                           rate + "[tone" + std::to_string(channel) + "];";
            continue;
        }
        description += "sine=frequency=" + std::to_string(kBaseToneHz + kToneStepHz * channel) +
                       ":sample_rate=" + rate + "[tone" + std::to_string(channel) + "];";
    }
    for (int channel = 0; channel < spec.channels; ++channel) {
        description += "[tone" + std::to_string(channel) + "]";
    }
    description += "join=inputs=" + std::to_string(spec.channels) +
                   ":channel_layout=" + layoutName +
                   ",aformat=sample_fmts=" + av_get_sample_fmt_name(sampleFormat) +
                   ":sample_rates=" + rate + ":channel_layouts=" + layoutName + ",abuffersink";
    return description;
}

// One stream of the output: its source graph, its encoder and how far it has got.
struct OutputStream {
    SourceGraph source;
    CodecContextPtr encoder;
    AVStream* stream = nullptr;
    int64_t nextPts = 0; // in the encoder's time base: frames for video, samples for audio
    // The stream's total number of frames (video) or samples (audio). Once `nextPts` reaches it,
    // Step drains the encoder.
    int64_t endPts = 0;
    // Set after draining; NextStream and WrittenSeconds then skip the stream.
    bool isFinished = false;
};

// The constructor chooses the muxer, configures and opens each encoder, adds its stream, builds
// its source graph and opens the file. Write, called once afterwards, writes the header, every
// frame and the trailer. The spec is held by reference and must outlive the writer.
class FixtureWriter {
public:
    FixtureWriter(const FixtureSpec& spec, const fs::path& path) : spec_(spec) {
        const AVOutputFormat* muxer = FindMuxer(spec.container);
        // Such muxers do not write through `pb`, so the avio_open below would create a file
        // nothing fills.
        if (muxer->flags & AVFMT_NOFILE) {
            Fail(std::string("container '") + muxer->name + "' does not write one file");
        }
        AVFormatContext* context = nullptr;
        Check(avformat_alloc_output_context2(&context, muxer, nullptr, path.c_str()),
              "cannot create a '" + std::string(muxer->name) + "' output");
        output_.reset(context);
        // Bit-exact muxing leaves out encoder version strings and other varying fields, so the
        // bytes depend only on the spec and the libraries.
        output_->flags |= AVFMT_FLAG_BITEXACT;
        if (!spec.title.empty()) {
            av_dict_set(&output_->metadata, "title", spec.title.c_str(), 0);
        }
        if (!spec.videoEncoder.empty()) {
            video_ = std::make_unique<OutputStream>();
            SetUpVideo(*video_);
        }
        if (!spec.audioEncoder.empty()) {
            audio_ = std::make_unique<OutputStream>();
            SetUpAudio(*audio_);
        }
        // "file:" keeps a colon in the name from being read as a protocol.
        const std::string url = "file:" + path.string();
        Check(avio_open(&output_->pb, url.c_str(), AVIO_FLAG_WRITE),
              "cannot create '" + path.string() + "'");
    }

    void Write(const FixtureProgress& progress) {
        Check(avformat_write_header(output_.get(), nullptr),
              "cannot write the '" + std::string(output_->oformat->name) + "' header");
        packet_ = MakePacket();
        frame_ = MakeFrame();
        double nextReportSeconds = 0.0;
        // Always steps the stream that is furthest behind, until each one is drained. Progress
        // fires at most once per second of media written, with a final call at the full duration.
        while (OutputStream* next = NextStream()) {
            Step(*next);
            if (progress) {
                const double written = WrittenSeconds();
                if (written >= nextReportSeconds) {
                    progress(written);
                    nextReportSeconds = written + kProgressStepSeconds;
                }
            }
        }
        Check(av_write_trailer(output_.get()), "cannot write the trailer");
        if (progress) {
            progress(spec_.durationSeconds);
        }
    }

private:
    void SetUpVideo(OutputStream& out) {
        const AVCodec* codec = FindEncoder(spec_.videoEncoder, AVMEDIA_TYPE_VIDEO);
        CheckMuxerTakes(codec);
        out.encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext* encoder = out.encoder.get();
        encoder->width = spec_.width;
        encoder->height = spec_.height;
        // The encoder's first listed pixel format is used, with yuv420p for encoders that list
        // none. The source graph converts to whichever is chosen.
        encoder->pix_fmt = codec->pix_fmts != nullptr ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        // A time base of 1/rate makes pts count frames: 30000/1001 gives 1001/30000.
        encoder->time_base = av_inv_q(spec_.frameRate);
        encoder->framerate = spec_.frameRate;
        encoder->sample_aspect_ratio = spec_.sampleAspectRatio;
        // One key frame a second, so that tests can seek into the middle of short fixtures.
        encoder->gop_size = std::max(1, static_cast<int>(std::lround(av_q2d(spec_.frameRate))));
        encoder->bit_rate = spec_.videoBitRate;
        OpenStream(out, codec,
                   std::string_view(codec->name) == "libx264"
                       ? WithDeterministicX264(spec_.videoOptions)
                       : spec_.videoOptions);
        if (!spec_.videoCodecTag.empty()) {
            const std::string& tag = spec_.videoCodecTag;
            // The tag is set after the parameters were copied into the stream, so it overrides the
            // tag the muxer would pick, as with XVID in AVI.
            out.stream->codecpar->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
        }
        out.endPts = VideoFrameCount(spec_);
        // The graph is built after the encoder opened, because only then is `pix_fmt` final.
        out.source =
            BuildSourceGraph(VideoGraphDescription(spec_, encoder->pix_fmt), spec_.threads);
    }

    void SetUpAudio(OutputStream& out) {
        const AVCodec* codec = FindEncoder(spec_.audioEncoder, AVMEDIA_TYPE_AUDIO);
        CheckMuxerTakes(codec);
        // `supported_samplerates` is a zero-terminated list; a null list means the encoder takes
        // any rate.
        if (codec->supported_samplerates != nullptr) {
            bool isSupported = false;
            for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
                isSupported = isSupported || *rate == spec_.sampleRate;
            }
            if (!isSupported) {
                Fail("audio encoder '" + spec_.audioEncoder + "' does not support " +
                     std::to_string(spec_.sampleRate) + " Hz");
            }
        }
        out.encoder.reset(avcodec_alloc_context3(codec));
        AVCodecContext* encoder = out.encoder.get();
        encoder->sample_fmt =
            codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        encoder->sample_rate = spec_.sampleRate;
        // The default layout for the count: 1 gives mono, 2 gives stereo.
        av_channel_layout_default(&encoder->ch_layout, spec_.channels);
        encoder->time_base = AVRational{1, spec_.sampleRate};
        encoder->bit_rate = spec_.audioBitRate;
        OpenStream(out, codec, spec_.audioOptions);
        out.endPts = AudioSampleCount(spec_);
        out.source = BuildSourceGraph(
            AudioGraphDescription(spec_, encoder->sample_fmt, encoder->ch_layout), spec_.threads);
        // Encoders with a fixed frame size get exactly that many samples per frame from the sink.
        // Others get 1024-sample chunks. Step trims the last chunk to the sample count.
        const bool takesAnySize =
            encoder->frame_size == 0 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        av_buffersink_set_frame_size(out.source.sink,
                                     takesAnySize ? kFreeAudioFrameSamples : encoder->frame_size);
    }

    void CheckMuxerTakes(const AVCodec* codec) const {
        // avformat_query_codec returns 1 when the muxer can store the codec, 0 when it cannot and
        // a negative value when it cannot tell. Only 0 is refused.
        if (avformat_query_codec(output_->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
            Fail(std::string("container '") + output_->oformat->name + "' cannot hold " +
                 avcodec_get_name(codec->id));
        }
    }

    // The order matters. The global-header flag must be set before opening, so the encoder puts
    // its headers in extradata. Parameters and side data are copied after opening, once they
    // exist.
    void OpenStream(OutputStream& out, const AVCodec* codec, const EncoderOptions& options) {
        AVCodecContext* encoder = out.encoder.get();
        encoder->flags |= AV_CODEC_FLAG_BITEXACT;
        encoder->thread_count = spec_.threads;
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        OpenEncoder(encoder, codec, options);
        out.stream = avformat_new_stream(output_.get(), nullptr);
        if (out.stream == nullptr) {
            Fail("cannot add a stream");
        }
        Check(avcodec_parameters_from_context(out.stream->codecpar, encoder),
              "cannot copy the encoder parameters");
        // The program stream muxer sizes its buffers from the encoder's buffer properties.
        for (int i = 0; i < encoder->nb_coded_side_data; ++i) {
            const AVPacketSideData& side = encoder->coded_side_data[i];
            // av_stream_new_side_data only allocates, so the bytes are copied in next.
            uint8_t* copy = av_stream_new_side_data(out.stream, side.type, side.size);
            if (copy == nullptr) {
                Fail("cannot copy the encoder's side data");
            }
            std::copy_n(side.data, side.size, copy);
        }
        // The muxer may change this time base when the header is written, which is why
        // WritePackets rescales every packet.
        out.stream->time_base = encoder->time_base;
        out.stream->avg_frame_rate = encoder->framerate;
        out.stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    }

    // The stream whose next frame comes first in time, so the muxer gets them interleaved.
    OutputStream* NextStream() {
        OutputStream* next = nullptr;
        // av_compare_ts compares across time bases. Video pts 10 at 1/25 and audio pts 17640 at
        // 1/44100 are both 0.4 s; a tie is not "less", so video, which is checked first, keeps the
        // turn.
        for (OutputStream* candidate : {video_.get(), audio_.get()}) {
            if (candidate == nullptr || candidate->isFinished) {
                continue;
            }
            if (next == nullptr || av_compare_ts(candidate->nextPts, candidate->encoder->time_base,
                                                 next->nextPts, next->encoder->time_base) < 0) {
                next = candidate;
            }
        }
        return next;
    }

    double WrittenSeconds() const {
        // The least advanced unfinished stream sets the position; once every stream is finished,
        // the full duration is reported.
        double written = spec_.durationSeconds;
        for (const OutputStream* out : {video_.get(), audio_.get()}) {
            if (out != nullptr && !out->isFinished) {
                written = std::min(written, out->nextPts * av_q2d(out->encoder->time_base));
            }
        }
        return written;
    }

    // Encodes the stream's next frame, or drains its encoder once all frames are in.
    void Step(OutputStream& out) {
        AVCodecContext* encoder = out.encoder.get();
        if (out.nextPts >= out.endPts) {
            Check(avcodec_send_frame(encoder, nullptr), "cannot drain the encoder");
            WritePackets(out);
            out.isFinished = true;
            return;
        }
        av_frame_unref(frame_.get());
        // The graph's sources never end on their own, so a failure here means the graph stopped.
        // The pts is set from the stream's own counter, so timestamps start at zero and advance
        // exactly one frame or one chunk at a time.
        Check(av_buffersink_get_frame(out.source.sink, frame_.get()),
              "the test source stopped early");
        frame_->pts = out.nextPts;
        if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The test source marks every picture as a key frame; left so, encoders that honour
            // forced picture types would write intra-only video.
            frame_->pict_type = AV_PICTURE_TYPE_NONE;
            frame_->key_frame = 0;
            out.nextPts += 1;
        } else {
            // The last chunk ends the tone at the exact sample count.
            frame_->nb_samples =
                static_cast<int>(std::min<int64_t>(frame_->nb_samples, out.endPts - out.nextPts));
            out.nextPts += frame_->nb_samples;
        }
        Check(avcodec_send_frame(encoder, frame_.get()), "cannot encode a frame");
        WritePackets(out);
    }

    void WritePackets(OutputStream& out) {
        for (;;) {
            // EAGAIN means the encoder needs more frames and EOF means draining is complete; both
            // end the loop normally.
            const int code = avcodec_receive_packet(out.encoder.get(), packet_.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
                return;
            }
            Check(code, "cannot encode");
            av_packet_rescale_ts(packet_.get(), out.encoder->time_base, out.stream->time_base);
            packet_->stream_index = out.stream->index;
            // av_interleaved_write_frame takes the packet's reference and leaves `packet_` empty,
            // so it can be reused on the next pass of the loop.
            Check(av_interleaved_write_frame(output_.get(), packet_.get()),
                  "cannot write a packet");
        }
    }

    const FixtureSpec& spec_;
    OutputFormatPtr output_;
    // Declared after the output so they go first: nothing refers to them from the output.
    std::unique_ptr<OutputStream> video_;
    std::unique_ptr<OutputStream> audio_;
    PacketPtr packet_;
    FramePtr frame_;
};

// A name no other process or thread uses at the same time, in the target's folder so the final
// rename stays on one file system and is atomic.
fs::path TemporarySibling(const fs::path& path) {
    // The name combines the process id, a counter shared by all threads in the process and a
    // random number from a per-thread generator. "/d/clip.mp4" becomes
    // "/d/.clip.part-<pid>-<n>-<random>.mp4", hidden by the leading dot.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string unique = std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                               std::to_string(random() & 0xffffffffu);
    // The extension stays last: some muxers look at it.
    return path.parent_path() /
           ("." + path.stem().string() + ".part-" + unique + path.extension().string());
}

// Each pair becomes " key=value", so {preset, veryfast} gives " preset=veryfast"; no options give
// an empty string.
std::string EncoderOptionsText(const EncoderOptions& options) {
    std::string text;
    for (const auto& [key, value] : options) {
        text += " " + key + "=" + value;
    }
    return text;
}

// The named fixtures. Every libx264 one uses the "veryfast" preset: quick, and it still writes
// B-frames, so decode and presentation order differ as in real files.
struct NamedFixture {
    // string_view fields let the table be constexpr. Zero values and empty views mean "not set",
    // and ToSpec copies them into a FixtureSpec.
    std::string_view name{};
    std::string_view container{};
    std::string_view videoEncoder{};
    int width = 0;
    int height = 0;
    AVRational frameRate{0, 1};
    std::string_view audioEncoder{};
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0.0;
    int64_t videoBitRate = 0;
    int64_t audioBitRate = 0;
    std::string_view videoCodecTag{};
    AVRational sampleAspectRatio{0, 1};
    std::string_view title{};
    std::string_view videoOptions{}; // "key=value key=value"
};

// The names double as file names, and every row's contents enter the cache folder's hash, so
// editing a row makes its files be generated again.
constexpr NamedFixture kNamedFixtures[] = {
    {.name = "h264_aac.mp4",
     .container = "mp4",
     .videoEncoder = "libx264",
     .width = 320,
     .height = 240,
     .frameRate = {25, 1},
     .audioEncoder = "aac",
     .sampleRate = 44100,
     .channels = 2,
     .durationSeconds = 3.0,
     .title = "Talvoro test pattern",
     .videoOptions = "preset=veryfast"},
    {.name = "mpeg4_mp3.avi",
     .container = "avi",
     .videoEncoder = "mpeg4",
     .width = 352,
     .height = 288,
     .frameRate = {25, 1},
     .audioEncoder = "libmp3lame",
     .sampleRate = 44100,
     .channels = 2,
     .durationSeconds = 3.0,
     .videoBitRate = 800'000,
     .audioBitRate = 128'000,
     .videoCodecTag = "XVID"},
    {.name = "h264_vorbis.mkv",
     .container = "matroska",
     .videoEncoder = "libx264",
     .width = 640,
     .height = 360,
     .frameRate = {30, 1},
     .audioEncoder = "libvorbis",
     .sampleRate = 48000,
     .channels = 2,
     .durationSeconds = 2.0,
     .videoOptions = "preset=veryfast"},
    // DVD-like: "vob" writes an MPEG-2 program stream (the plain "mpeg" muxer writes MPEG-1
    // system packs), with the DVD's video buffer size and peak rate.
    {.name = "mpeg2_mp2.mpg",
     .container = "vob",
     .videoEncoder = "mpeg2video",
     .width = 720,
     .height = 576,
     .frameRate = {25, 1},
     .audioEncoder = "mp2",
     .sampleRate = 48000,
     .channels = 2,
     .durationSeconds = 2.0,
     .videoBitRate = 4'000'000,
     .audioBitRate = 192'000,
     .sampleAspectRatio = {16, 15},
     .videoOptions = "bufsize=1835008 maxrate=9000000"},
    {.name = "pcm_s16le.wav",
     .container = "wav",
     .audioEncoder = "pcm_s16le",
     .sampleRate = 44100,
     .channels = 2,
     .durationSeconds = 3.0},
    {.name = "mono_22050.mp3",
     .container = "mp3",
     .audioEncoder = "libmp3lame",
     .sampleRate = 22050,
     .channels = 1,
     .durationSeconds = 3.0,
     .audioBitRate = 64'000},
    {.name = "video_only.mp4",
     .container = "mp4",
     .videoEncoder = "mpeg4",
     .width = 176,
     .height = 144,
     .frameRate = {15, 1},
     .durationSeconds = 2.0},
    {.name = "audio_only.m4a",
     .container = "m4a",
     .audioEncoder = "aac",
     .sampleRate = 48000,
     .channels = 1,
     .durationSeconds = 3.0},
    {.name = "ntsc_29.97.mp4",
     .container = "mp4",
     .videoEncoder = "libx264",
     .width = 720,
     .height = 480,
     .frameRate = {30000, 1001},
     .audioEncoder = "ac3",
     .sampleRate = 48000,
     .channels = 2,
     .durationSeconds = 2.0,
     .videoOptions = "preset=veryfast"},
    // Not a multiple of 16 (nor of 8): H.264 codes 192x144 and crops.
    {.name = "odd_190x142.mkv",
     .container = "matroska",
     .videoEncoder = "libx264",
     .width = 190,
     .height = 142,
     .frameRate = {24, 1},
     .audioEncoder = "aac",
     .sampleRate = 44100,
     .channels = 2,
     .durationSeconds = 2.0,
     .videoOptions = "preset=veryfast"},
};

// Splits on single spaces and keeps tokens that contain '='. "bufsize=1835008 maxrate=9000000"
// gives two pairs, while empty tokens from doubled spaces and bare words are dropped. The value is
// everything after the first '='.
EncoderOptions ParseOptionsText(std::string_view text) {
    EncoderOptions options;
    while (!text.empty()) {
        const size_t end = std::min(text.find(' '), text.size());
        const std::string_view pair = text.substr(0, end);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos) {
            options.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        }
        // `min` keeps remove_prefix in range when the last token has no space after it.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return options;
}

// Video fields are copied only when a video encoder is named, and audio fields only when an audio
// encoder is. Audio options, threads and marks are not set here, so they keep FixtureSpec's
// defaults.
FixtureSpec ToSpec(const NamedFixture& row) {
    FixtureSpec spec;
    spec.container = row.container;
    spec.videoEncoder = row.videoEncoder;
    if (!row.videoEncoder.empty()) {
        spec.width = row.width;
        spec.height = row.height;
        spec.frameRate = row.frameRate;
    }
    spec.audioEncoder = row.audioEncoder;
    if (!row.audioEncoder.empty()) {
        spec.sampleRate = row.sampleRate;
        spec.channels = row.channels;
    }
    spec.durationSeconds = row.durationSeconds;
    spec.videoBitRate = row.videoBitRate;
    spec.audioBitRate = row.audioBitRate;
    spec.videoCodecTag = row.videoCodecTag;
    spec.sampleAspectRatio = row.sampleAspectRatio;
    spec.title = row.title;
    spec.videoOptions = ParseOptionsText(row.videoOptions);
    return spec;
}

// Names the cache folder after everything that shapes the bytes: the table, the generator's
// revision and the library versions. FNV-1a: stable across runs and builds, unlike std::hash.
std::string FixtureSetFolderName() {
    // The library version numbers are part of the identity, so an upgraded FFmpeg, whose output
    // may differ, gets a fresh folder.
    std::string identity = "revision " + std::to_string(kGeneratorRevision) + "; avcodec " +
                           std::to_string(avcodec_version()) + "; avformat " +
                           std::to_string(avformat_version()) + "; avfilter " +
                           std::to_string(avfilter_version()) + "\n";
    for (const NamedFixture& row : kNamedFixtures) {
        identity += std::string(row.name) + ": " + Describe(ToSpec(row)) + "\n";
    }
    // The 64-bit FNV offset basis and prime. Each byte is XORed in, then multiplied, with unsigned
    // wrap-around acting as the modulo 2^64.
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : identity) {
        hash = (hash ^ byte) * 1099511628211ull;
    }
    char hex[17] = {};
    // Always 16 zero-padded hex digits; `hex` has room for them plus the terminator.
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(hash));
    return std::string("set-") + hex;
}

} // namespace

// Rounds to the nearest frame: 2.0 s at 30000/1001 is 59.94, which gives 60 frames.
int64_t VideoFrameCount(const FixtureSpec& spec) {
    return std::llround(spec.durationSeconds * av_q2d(spec.frameRate));
}

// 3.0 s at 22050 Hz gives 66150 samples.
int64_t AudioSampleCount(const FixtureSpec& spec) {
    return std::llround(spec.durationSeconds * spec.sampleRate);
}

// Lists the container, then each stream's settings, then the duration and any extras. The video
// part of mpeg4_mp3.avi reads " mpeg4 352x288 25/1 fps 800000 bit/s tag XVID,". The duration uses
// %g, so 3.0 prints as "3".
std::string Describe(const FixtureSpec& spec) {
    std::string text = spec.container + ":";
    if (!spec.videoEncoder.empty()) {
        text += " " + spec.videoEncoder + " " + std::to_string(spec.width) + "x" +
                std::to_string(spec.height) + " " + RationalText(spec.frameRate) + " fps";
        if (spec.videoBitRate > 0) {
            text += " " + std::to_string(spec.videoBitRate) + " bit/s";
        }
        if (!spec.videoCodecTag.empty()) {
            text += " tag " + spec.videoCodecTag;
        }
        if (spec.sampleAspectRatio.num > 0) {
            text += " sar " + RationalText(spec.sampleAspectRatio);
        }
        text += EncoderOptionsText(spec.videoOptions);
        text += ",";
    }
    if (!spec.audioEncoder.empty()) {
        text += " " + spec.audioEncoder + " " + std::to_string(spec.sampleRate) + " Hz " +
                std::to_string(spec.channels) + " ch";
        if (spec.audioBitRate > 0) {
            text += " " + std::to_string(spec.audioBitRate) + " bit/s";
        }
        text += EncoderOptionsText(spec.audioOptions);
        text += ",";
    }
    char duration[32] = {};
    std::snprintf(duration, sizeof(duration), " %g s", spec.durationSeconds);
    text += duration;
    if (!spec.title.empty()) {
        text += ", title \"" + spec.title + "\"";
    }
    if (spec.threads != 1) {
        text += ", threads " + std::to_string(spec.threads);
    }
    if (spec.hasMarks) {
        text += ", marks every second";
    }
    return text;
}

void MakeFixture(const FixtureSpec& spec, const fs::path& path, const FixtureProgress& progress) {
    // A path such as "dir/" has no file name to build the temporary sibling or the final file
    // from.
    if (path.filename().empty()) {
        Fail("no file name in the output path '" + path.string() + "'");
    }
    const fs::path temporary = TemporarySibling(path);
    try {
        // Validation runs inside the try block, so its errors also carry the path and the
        // description.
        Validate(spec);
        {
            FixtureWriter writer(spec, temporary);
            writer.Write(progress);
        } // closes the file before it takes the final name
        // rename on one POSIX file system replaces an existing target atomically. This is what
        // lets concurrent writers of the same fixture overwrite each other safely.
        fs::rename(temporary, path);
    } catch (const std::exception& error) {
        std::error_code ignored;
        // The error_code overload keeps the handler from throwing when no temporary file was ever
        // created, as when validation fails.
        fs::remove(temporary, ignored);
        // The original exception is replaced by a runtime_error whose message keeps its text.
        Fail("cannot make fixture '" + path.string() + "' (" + Describe(spec) +
             "): " + error.what());
    }
}

const std::vector<std::string>& FixtureNames() {
    // Built once on first use; initialising a function-local static is thread-safe in C++.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const NamedFixture& row : kNamedFixtures) {
            list.emplace_back(row.name);
        }
        return list;
    }();
    return names;
}

FixtureSpec FixtureSpecOf(const std::string& name) {
    for (const NamedFixture& row : kNamedFixtures) {
        if (row.name == name) {
            return ToSpec(row);
        }
    }
    std::string known;
    for (const std::string& each : FixtureNames()) {
        known += (known.empty() ? "" : ", ") + each;
    }
    Fail("unknown fixture '" + name + "'; known fixtures: " + known);
}

fs::path Fixture(const std::string& name) {
    // The name is looked up first, so an unknown name fails before anything on disk is touched.
    const FixtureSpec spec = FixtureSpecOf(name);
    // Computed once per process. It depends on the runtime library versions, so it cannot be a
    // compile-time constant.
    static const std::string setFolder = FixtureSetFolderName();
    const fs::path folder = FixtureDir() / setFolder;
    const fs::path path = folder / name;
    std::error_code error;
    // With the error_code overload, a missing folder simply reads as "no file" instead of
    // throwing.
    if (fs::is_regular_file(path, error)) {
        return path;
    }
    fs::create_directories(folder);
    // Processes that miss the file at the same time each write their own copy; the renames
    // replace one complete, identical file by another, so a reader never sees a partial one.
    MakeFixture(spec, path);
    return path;
}

} // namespace talvoro::testing
