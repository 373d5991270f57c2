// Input and output setup of the transcoder: opening inputs, creating outputs and their streams
// from the pending settings, resolving codec names, and the disc targets.
//
// Runs on the thread that configures the task, while no run is under way. Stream analysis takes
// the process-wide codec lock; codec contexts made here are opened later by prepare_conversion.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "EncoderDefaults.h"
#include "EncoderSizes.h"
#include "EngineErrors.h"
#include "LibraryBinder.h"
#include "LogRouter.h"
#include "MediaHelpers.h"
#include "Transcoder.h"

#include "UnicodeProtocol.h"
#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace talvoro {

namespace {

// The lambda of one quantiser step (FF_QP2LAMBDA).
constexpr float kLambdaPerQuantiser = 118.0f;

// The name to hand the libraries: "unicode:" names stay, others are converted when needed.
std::string LibraryNameOf(const std::string& fileName) {
    return HasUnicodeNamePrefix(fileName) ? fileName : ToLibraryName(fileName);
}

// "libfaac" no longer exists in any FFmpeg; the built-in AAC encoder takes its place.
std::string EncoderNameOf(const std::string& name) {
    return name == "libfaac" ? "aac" : name;
}

// Replaces the value of an option already listed under the name, keeping its place, or appends a
// new pair. A target applied twice therefore leaves one entry per name, holding the last value, in
// first-seen order.
void SetNamedOption(std::vector<std::pair<std::string, std::string>>& options,
                    const std::string& name, const std::string& value) {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const auto& option) { return option.first == name; });
    if (found != options.end()) {
        found->second = value;
    } else {
        options.emplace_back(name, value);
    }
}

// A null codec is accepted: stream copies and streams with no known decoder get a context too. The
// type and id are written here, so the context still describes its stream. Allocation failure
// throws instead of returning null.
LockedCodecContextPtr MakeCodecContext(const AVCodec* codec, AVMediaType mediaType,
                                       AVCodecID codecId) {
    LockedCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        throw TranscodeException("avcodec_alloc_context failed");
    }
    context->codec_type = mediaType;
    context->codec_id = codecId;
    // Automatic: the library picks the thread count (0), instead of the single thread of old.
    context->thread_count = 0;
    return context;
}

// Today's audio containers name a cover-art picture codec as their default video codec; the
// containers of old had none, and a converter would turn every frame into a picture stream.
AVCodecID ContainerVideoCodec(const AVOutputFormat* format) {
    // Example: a format whose default video codec is PNG counts as having none. A video stream is
    // then added only when the user chose a video codec name or stream copy, as
    // choose_output_stream_kinds shows.
    return format->video_codec == AV_CODEC_ID_PNG ? AV_CODEC_ID_NONE : format->video_codec;
}

// --- Format choices from the encoder's supported lists ---------------------------------------

bool IsLimitedRangeYuv(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P ||
           format == AV_PIX_FMT_YUV444P;
}

// Keeps the pixel format already on the context when the encoder lists it, and otherwise takes the
// encoder's first listed format.
void ChoosePixelFormat(AVCodecContext* codec, const AVCodec* encoder) {
    // A stream copy (null encoder) or an encoder that lists no formats keeps the pending format as
    // it is.
    if (encoder == nullptr || encoder->pix_fmts == nullptr) {
        return;
    }
    // MJPEG is full-range JPEG; limited-range YUV is only for non-strict use (strictness below
    // normal), as the encoder itself insists when it opens.
    const bool isStrictMjpeg =
        encoder->id == AV_CODEC_ID_MJPEG && codec->strict_std_compliance >= FF_COMPLIANCE_NORMAL;
    for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
        // For strict MJPEG, a limited-range entry is passed over even when it matches. Example: a
        // yuv420p request to strict MJPEG does not return here and falls through to the encoder's
        // first listed format.
        if (*format == codec->pix_fmt && !(isStrictMjpeg && IsLimitedRangeYuv(*format))) {
            return;
        }
    }
    codec->pix_fmt = encoder->pix_fmts[0];
}

void ChooseSampleFormat(AVCodecContext* codec, const AVCodec* encoder) {
    if (encoder == nullptr || encoder->sample_fmts == nullptr) {
        return;
    }
    // The list ends at AV_SAMPLE_FMT_NONE; a match keeps the requested sample format.
    for (const AVSampleFormat* format = encoder->sample_fmts; *format != AV_SAMPLE_FMT_NONE;
         ++format) {
        if (*format == codec->sample_fmt) {
            return;
        }
    }
    codec->sample_fmt = encoder->sample_fmts[0];
}

// Encoders that accept only some rates or channel counts without listing them: they refuse
// anything else when they open.
struct UnlistedAudioLimits {
    // Looked up only when the encoder publishes no list of its own; a published list always wins.
    std::string_view encoderName;
    int sampleRateHz;
    int channels;
};
constexpr UnlistedAudioLimits kUnlistedAudioLimits[] = {
    {"libopencore_amrnb", 8000, 1},
};

// Matches by encoder name; a null encoder, or one missing from the table, yields null.
const UnlistedAudioLimits* UnlistedLimitsOf(const AVCodec* encoder) {
    for (const UnlistedAudioLimits& limits : kUnlistedAudioLimits) {
        if (encoder != nullptr && limits.encoderName == encoder->name) {
            return &limits;
        }
    }
    return nullptr;
}

// The library's list ends at a zero rate. An empty result makes ClosestSupported keep the wanted
// rate unchanged.
std::vector<int> SupportedSampleRates(const AVCodec* encoder) {
    std::vector<int> rates;
    if (encoder == nullptr) {
        return rates;
    }
    if (encoder->supported_samplerates != nullptr) {
        for (const int* rate = encoder->supported_samplerates; *rate != 0; ++rate) {
            rates.push_back(*rate);
        }
    } else if (const UnlistedAudioLimits* limits = UnlistedLimitsOf(encoder)) {
        rates.push_back(limits->sampleRateHz);
    }
    return rates;
}

// The layout list ends at an entry with no channels. Several layouts can share one count (two
// 6-channel layouts, say), so each count is kept once. Empty means no limit is known.
std::vector<int> SupportedChannelCounts(const AVCodec* encoder) {
    std::vector<int> counts;
    if (encoder == nullptr) {
        return counts;
    }
    if (encoder->ch_layouts != nullptr) {
        for (const AVChannelLayout* layout = encoder->ch_layouts; layout->nb_channels != 0;
             ++layout) {
            if (std::find(counts.begin(), counts.end(), layout->nb_channels) == counts.end()) {
                counts.push_back(layout->nb_channels);
            }
        }
    } else if (const UnlistedAudioLimits* limits = UnlistedLimitsOf(encoder)) {
        counts.push_back(limits->channels);
    }
    return counts;
}

// The supported value with the smallest distance to `wanted` (the first of equals); `wanted`
// when nothing is listed.
int ClosestSupported(const std::vector<int>& supported, int wanted) {
    // The distance is computed in 64 bits, so the difference of two extreme ints cannot overflow.
    // Example: {44100, 48000} with 46050 wanted gives 1950 for both; only a strictly smaller
    // distance replaces the best, so 44100 is kept. {8000} with 44100 wanted gives 8000.
    int best = wanted;
    int64_t bestDistance = -1;
    for (const int value : supported) {
        const int64_t distance = std::llabs(int64_t{value} - wanted);
        if (bestDistance < 0 || distance < bestDistance) {
            best = value;
            bestDistance = distance;
        }
    }
    return best;
}

// Sets the channel layout: the wanted layout when it has the channel count, else the default
// layout of the count; an encoder's listed layout of that count replaces one it does not list.
void SetChannelLayout(AVCodecContext* codec, const AVCodec* encoder, uint64_t wantedMask,
                      int channels) {
    // Frees anything the previous layout owned, so the layout set next starts clean.
    av_channel_layout_uninit(&codec->ch_layout);
    // Example: a 5.1 mask has six bits, so with 2 channels it is dropped for the default stereo
    // layout. A zero mask also takes the default, as does an input whose channel order was not
    // native (set_up_input_stream stores 0 then).
    if (wantedMask != 0 && av_popcount64(wantedMask) == channels) {
        av_channel_layout_from_mask(&codec->ch_layout, wantedMask);
    } else {
        av_channel_layout_default(&codec->ch_layout, channels);
    }
    if (encoder == nullptr || encoder->ch_layouts == nullptr) {
        return;
    }
    const AVChannelLayout* sameCount = nullptr;
    // An exact match in the encoder's list keeps the layout as set. Otherwise the first listed
    // layout with the same count replaces it. With no listed layout of that count, the layout set
    // above stays.
    for (const AVChannelLayout* layout = encoder->ch_layouts; layout->nb_channels != 0; ++layout) {
        if (av_channel_layout_compare(layout, &codec->ch_layout) == 0) {
            return;
        }
        if (sameCount == nullptr && layout->nb_channels == channels) {
            sameCount = layout;
        }
    }
    if (sameCount != nullptr) {
        av_channel_layout_copy(&codec->ch_layout, sameCount);
    }
}

// The sample aspect is the display aspect times height over width. Example: 16:9 at 720x576 gives
// 1.7778 × 576 / 720 = 1.4222, which av_d2q with a limit of 255 turns into 64/45. A zero width
// assumes a 4:3 frame instead.
AVRational SampleAspectRatio(float frameAspectRatio, int width, int height) {
    const double ratio = width != 0 ? static_cast<double>(frameAspectRatio) * height / width
                                    : static_cast<double>(frameAspectRatio) * 3.0 / 4.0;
    return av_d2q(ratio, 255);
}

// Subtitle codecs are of one kind: text or bitmap.
bool IsBitmapSubtitle(AVCodecID codecId) {
    // An id without a descriptor (AV_CODEC_ID_NONE, say) counts as neither bitmap nor text.
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB) != 0;
}

bool IsTextSubtitle(AVCodecID codecId) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// The codec's frame rate (the inverse of its time base) equals the stream's rate, or twice it for
// codecs that count fields (H.264, MPEG-2); the library no longer tells the ticks per frame.
bool IsSameFrameRate(AVRational codecTimeBase, AVRational streamRate) {
    // Example: a stream at 25/1 matches a codec time base of 1/25 or 1/50. A stream at 30000/1001
    // matches 1001/30000 or 1001/60000. Any other pair makes take_input_video_settings log a
    // frame-rate mismatch.
    return codecTimeBase.num == streamRate.den &&
           (codecTimeBase.den == streamRate.num || codecTimeBase.den == streamRate.num * 2);
}

// --- Disc targets --------------------------------------------------------------------------

enum class DiscNorm { Pal, Ntsc, Film };

// apply_target routes each kind differently: dispatcher options go through parse_option, while the
// two private kinds are stored in the pending per-encoder or per-muxer lists.
enum class TargetOptionKind {
    Dispatcher,          // through parse_option
    VideoEncoderPrivate, // private option of the video encoder (the generic flag is gone)
    MuxerPrivate,        // private option of the MPEG muxers (no longer a generic option)
};

// The value "*" stands for the norm's frame rate.
constexpr std::string_view kNormFrameRate = "*";

struct TargetOption {
    TargetOptionKind kind;
    std::string_view name;
    std::string_view palValue;
    std::string_view ntscValue; // NTSC and FILM; empty: as for PAL
};

// apply_target runs the options first. It then sets the audio rate, the channels, the preload and
// the assumed aspect from the rest of the row.
struct DiscTarget {
    std::span<const TargetOption> options; // in the order they apply
    int sampleRateHz;
    int channels;                   // 0: unchanged
    bool isMonoMadeStereo;          // 1 channel becomes 2
    float muxPreloadSeconds;        // 0: unchanged
    std::string_view assumedAspect; // applied when no aspect ratio is set; empty: none
};

using K = TargetOptionKind;

// apply_target takes palValue only for PAL; NTSC and FILM both use the second column when it is
// not empty. Example: "s" gives 352x240 for FILM as well as NTSC, while "b" gives 1150000 for
// every norm.
constexpr TargetOption kVcdOptions[] = {
    {K::Dispatcher, "vcodec", "mpeg1video", ""},
    {K::Dispatcher, "acodec", "mp2", ""},
    {K::Dispatcher, "f", "vcd", ""},
    {K::Dispatcher, "s", "352x288", "352x240"},
    {K::Dispatcher, "r", kNormFrameRate, kNormFrameRate},
    {K::Dispatcher, "g", "15", "18"},
    {K::Dispatcher, "b", "1150000", ""},
    {K::Dispatcher, "maxrate", "1150000", ""},
    {K::Dispatcher, "minrate", "1150000", ""},
    {K::Dispatcher, "bufsize", "327680", ""},
    {K::Dispatcher, "ab", "224000", ""},
    {K::Dispatcher, "packetsize", "2324", ""},
    {K::MuxerPrivate, "muxrate", "1411200", ""},
};

// scan_offset goes to the video encoder's private options rather than to parse_option. The muxrate
// of the other targets goes to the muxer's private options in the same way.
constexpr TargetOption kSvcdOptions[] = {
    {K::Dispatcher, "vcodec", "mpeg2video", ""},
    {K::Dispatcher, "acodec", "mp2", ""},
    {K::Dispatcher, "f", "svcd", ""},
    {K::Dispatcher, "s", "480x576", "480x480"},
    {K::Dispatcher, "r", kNormFrameRate, kNormFrameRate},
    {K::Dispatcher, "g", "15", "18"},
    {K::Dispatcher, "b", "2040000", ""},
    {K::Dispatcher, "maxrate", "2516000", ""},
    {K::Dispatcher, "minrate", "0", ""},
    {K::Dispatcher, "bufsize", "1835008", ""},
    {K::VideoEncoderPrivate, "scan_offset", "1", ""},
    {K::Dispatcher, "ab", "224000", ""},
    {K::Dispatcher, "packetsize", "2324", ""},
};

constexpr TargetOption kDvdOptions[] = {
    {K::Dispatcher, "vcodec", "mpeg2video", ""},
    {K::Dispatcher, "acodec", "ac3", ""},
    {K::Dispatcher, "f", "dvd", ""},
    {K::Dispatcher, "s", "720x576", "720x480"},
    {K::Dispatcher, "r", kNormFrameRate, kNormFrameRate},
    {K::Dispatcher, "g", "15", "18"},
    {K::Dispatcher, "b", "6000000", ""},
    {K::Dispatcher, "maxrate", "9000000", ""},
    {K::Dispatcher, "minrate", "0", ""},
    {K::Dispatcher, "bufsize", "1835008", ""},
    {K::Dispatcher, "packetsize", "2048", ""},
    {K::MuxerPrivate, "muxrate", "10080000", ""},
    {K::Dispatcher, "ab", "448000", ""},
};

// DV sets no codec or bit rate: the dv format's own defaults apply. Its audio comes from the row
// in kDiscTargets (48000 Hz, 2 channels).
constexpr TargetOption kDvOptions[] = {
    {K::Dispatcher, "f", "dv", ""},
    {K::Dispatcher, "s", "720x576", "720x480"},
    {K::Dispatcher, "pix_fmt", "yuv420p", "yuv411p"},
    {K::Dispatcher, "r", kNormFrameRate, kNormFrameRate},
};

// The pixel format is the same for every norm, since its second column is empty.
constexpr TargetOption kDv50Options[] = {
    {K::Dispatcher, "f", "dv", ""},
    {K::Dispatcher, "s", "720x576", "720x480"},
    {K::Dispatcher, "pix_fmt", "yuv422p", ""},
    {K::Dispatcher, "r", kNormFrameRate, kNormFrameRate},
};

struct NamedDiscTarget {
    std::string_view name;
    DiscTarget target;
};

// Example: "vcd" forces 44100 Hz stereo with a 0.44 s preload and assumes 4:3. "svcd" and "dvd"
// keep the channel count, turning only mono into stereo. The DV rows assume no aspect.
constexpr NamedDiscTarget kDiscTargets[] = {
    {"vcd", {kVcdOptions, 44100, 2, false, 0.44f, "4:3"}},
    {"svcd", {kSvcdOptions, 44100, 0, true, 0.0f, "4:3"}},
    {"dvd", {kDvdOptions, 48000, 0, true, 0.0f, "16:9"}},
    {"dv", {kDvOptions, 48000, 2, false, 0.0f, ""}},
    {"dv50", {kDv50Options, 48000, 2, false, 0.0f, ""}},
};

// Rounded frames per 1000 seconds: 25000 (PAL), 29970 or 23976 (NTSC).
std::optional<DiscNorm> NormOfRate(AVRational rate) {
    // A rate with a non-positive part cannot be classified. apply_target then looks at the input
    // streams or falls back to the given norm.
    if (rate.num <= 0 || rate.den <= 0) {
        return std::nullopt;
    }
    // Example: 30000/1001 gives 29970.03, which rounds to 29970 (NTSC); 24000/1001 gives 23976 and
    // also counts as NTSC, not film. 25/1 gives 25000 (PAL). Any other rate (50/1, say) matches no
    // norm.
    const int64_t millirate = std::llround(static_cast<double>(rate.num) * 1000.0 / rate.den);
    if (millirate == 25000) {
        return DiscNorm::Pal;
    }
    if (millirate == 29970 || millirate == 23976) {
        return DiscNorm::Ntsc;
    }
    return std::nullopt;
}

// The text goes to parse_option as the value of "r" wherever a target row holds "*".
std::string_view FrameRateOf(DiscNorm norm) {
    switch (norm) {
    case DiscNorm::Pal:
        return "25";
    case DiscNorm::Ntsc:
        return "30000/1001";
    case DiscNorm::Film:
        return "24000/1001";
    }
    // Reached only for a value outside the enumeration; it keeps every path returning a rate.
    return "25";
}

// The forced format, else the one the file name suggests; null with the reason in `error`.
const AVOutputFormat* ChooseOutputFormat(const std::string& forcedName,
                                         const std::string& readableName, std::string& error) {
    // The forced name is a format short name. The error text is written only when the lookup
    // fails, and the null format is returned to add_output_file.
    if (!forcedName.empty()) {
        const AVOutputFormat* format = av_guess_format(forcedName.c_str(), nullptr, nullptr);
        if (format == nullptr) {
            error = FormatText("Requested output format '%s' is not a suitable output format",
                               forcedName.c_str());
        }
        return format;
    }
    // Without a forced name, the format is guessed from the readable file name, so "movie.mp4"
    // picks the MP4 muxer.
    const AVOutputFormat* format = av_guess_format(nullptr, readableName.c_str(), nullptr);
    if (format == nullptr) {
        error =
            FormatText("Unable to find a suitable output format for '%s'", readableName.c_str());
    }
    return format;
}

// The recording timestamp and the metadata pairs onto a new output.
void SetOutputMetadata(AVFormatContext* oc, PendingSettings& p) {
    // The recording timestamp of old is the container's creation time now.
    if (p.recordingTimestampSeconds != 0) {
        // The seconds become a UTC calendar time, written as text with a zero fractional part.
        const std::time_t seconds = static_cast<std::time_t>(p.recordingTimestampSeconds);
        std::tm utc{};
        gmtime_r(&seconds, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
        av_dict_set(&oc->metadata, "creation_time", text, 0);
    }
    // Last pair first, so the first of two pairs with one key wins. Muxers convert the keys for
    // their format themselves today.
    for (auto pair = p.metadata.rbegin(); pair != p.metadata.rend(); ++pair) {
        av_dict_set(&oc->metadata, pair->first.c_str(), pair->second.c_str(), 0);
    }
    // The metadata belongs to this output alone: cleared here, so the next output starts without
    // these pairs.
    p.metadata.clear();
}

// Preload, output loop and the disc targets' mux rate are private options of the muxers that use
// them today; the old parameter call has no counterpart and cannot fail.
void SetMuxerSettings(AVFormatContext* oc, const PendingSettings& p, OptionStore& store) {
    // Seconds become microseconds; 0.7 s gives 700000.
    oc->max_delay = static_cast<int>(p.muxMaxDelaySeconds * 1000000.0);
    oc->flags |= AVFMT_FLAG_NONBLOCK;
    // Setting is skipped when the muxer has no private data or does not define the option. With
    // search flags 0, av_opt_find looks only at the muxer's own options. "loop" or "preload" thus
    // reach only muxers that know them, and nothing fails otherwise.
    const auto setMuxerOption = [oc](const char* name, const std::string& value) {
        if (oc->priv_data != nullptr &&
            av_opt_find(oc->priv_data, name, nullptr, 0, 0) != nullptr) {
            av_opt_set(oc->priv_data, name, value.c_str(), 0);
        }
    };
    // Example: the VCD target's preload of 0.44 s is passed as "440000".
    setMuxerOption("preload",
                   std::to_string(static_cast<int64_t>(p.muxPreloadSeconds * 1000000.0)));
    setMuxerOption("loop", std::to_string(p.loopOutput));
    // A phone or TV streaming the file from a share starts at once only with the index first;
    // "movflags" given in the task's options replaces this.
    RequestIndexInFront(oc);
    store.apply_stored_options(oc, store.format_options(), kEncodingOption);
    // The private options from apply_target come last, so a target's muxrate overrides any value
    // set earlier in this function under the same name.
    for (const auto& [name, value] : p.muxerPrivateOptions) {
        setMuxerOption(name.c_str(), value);
    }
}

// The format parameters of old are the demuxers' options now; demuxers take those they know
// (raw audio and video, image sequences, capture devices).
DictionaryPtr DemuxerOptionsOf(const PendingSettings& p) {
    // A fresh dictionary for each input. The sample rate and channel count are always passed; the
    // other keys only when they hold a usable value.
    AVDictionary* demuxerOptions = nullptr;
    const auto setOption = [&demuxerOptions](const char* key, const std::string& value) {
        av_dict_set(&demuxerOptions, key, value.c_str(), 0);
    };
    setOption("sample_rate", std::to_string(p.audioSampleRateHz));
    setOption("channels", std::to_string(p.audioChannels));
    if (p.frameRate.num > 0 && p.frameRate.den > 0) {
        // Written as a fraction, for example "30000/1001", so an NTSC rate is not rounded.
        setOption("framerate",
                  std::to_string(p.frameRate.num) + "/" + std::to_string(p.frameRate.den));
    }
    if (p.frameWidth > 0 && p.frameHeight > 0) {
        setOption("video_size", std::to_string(p.frameWidth) + "x" + std::to_string(p.frameHeight));
    }
    if (p.pixelFormat != AV_PIX_FMT_NONE) {
        setOption("pixel_format", av_get_pix_fmt_name(p.pixelFormat));
    }
    if (p.videoChannel != 0) {
        setOption("channel", std::to_string(p.videoChannel));
    }
    if (!p.tvStandard.empty()) {
        setOption("standard", p.tvStandard);
    }
    if (p.isLoopInput) {
        setOption("loop", "1"); // image sequences loop by themselves
    }
    // The caller takes ownership. add_input_file hands the dictionary to the opener and takes back
    // what the demuxer left unused.
    return DictionaryPtr(demuxerOptions);
}

// Reads only the streams of the program; false when the input has no program of that id.
bool SelectProgram(AVFormatContext* ic, int programId) {
    // Every stream is discarded first, and only the streams of a matching program are enabled
    // again. With no match, every stream stays discarded and add_input_file fails the input.
    // Several programs with the same id all have their streams enabled.
    bool isFound = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        ic->streams[i]->discard = AVDISCARD_ALL;
    }
    for (unsigned i = 0; i < ic->nb_programs; ++i) {
        AVProgram* program = ic->programs[i];
        if (program->id != programId) {
            program->discard = AVDISCARD_ALL;
            continue;
        }
        isFound = true;
        for (unsigned j = 0; j < program->nb_stream_indexes; ++j) {
            ic->streams[program->stream_index[j]]->discard = AVDISCARD_DEFAULT;
        }
    }
    return isFound;
}

// Seeks to the start time (on the input's own clock) and returns the position asked for.
int64_t SeekToStartTime(AVFormatContext* ic, const PendingSettings& p,
                        const std::string& readableName, const void* logSender) {
    // The start time counts from the input's own start. Example: a 10 s start on an input whose
    // timestamps begin at 1.4 s asks for 11400000 µs.
    int64_t seekTimeUs = p.startTimeUs;
    if (ic->start_time != AV_NOPTS_VALUE) {
        seekTimeUs += ic->start_time;
    }
    // No seek is made for a zero start. A failed seek is only logged, and only above verbosity 0.
    // The asked-for position is returned either way, so the timestamp offsets in add_input_file
    // use it.
    if (p.startTimeUs != 0 && av_seek_frame(ic, -1, seekTimeUs, AVSEEK_FLAG_BACKWARD) < 0 &&
        p.verbosity > 0) {
        LogMessageFmt(logSender, llVerbose, "%s: could not seek to position %0.3f",
                      readableName.c_str(), static_cast<double>(seekTimeUs) / AV_TIME_BASE);
    }
    return seekTimeUs;
}

// Bits of the largest picture the RealMedia muxer takes, with room for its packet headers.
constexpr int kRealMediaPictureLimitBits = 60 * 1024 * 8;

// RealVideo into RealMedia without a rate buffer of the user's: pictures small enough for the
// muxer's packets.
void LimitRealMediaPictures(const AVFormatContext* oc, AVCodecContext* codec) {
    // Applies only to RV10 or RV20 in the "rm" muxer when the user set neither a rate buffer nor a
    // maximum rate. Any of those settings leaves the codec untouched.
    const bool isRealVideo =
        codec->codec_id == AV_CODEC_ID_RV10 || codec->codec_id == AV_CODEC_ID_RV20;
    if (std::strcmp(oc->oformat->name, "rm") != 0 || !isRealVideo || codec->rc_buffer_size != 0 ||
        codec->rc_max_rate != 0) {
        return;
    }
    // The RealMedia muxer takes no packet of 64 kB or more (a key frame of a large picture is
    // easily that); the rate control's buffer keeps every picture below it.
    codec->rc_buffer_size = kRealMediaPictureLimitBits;
    // Example: a 200000 bit/s stream gets a maximum rate of 400000. A zero or negative bit rate
    // gives 0 here, and the limit of 491520 bits (60 × 1024 × 8) is used as the rate instead.
    codec->rc_max_rate = std::max<int64_t>(codec->bit_rate, 0) * 2;
    if (codec->rc_max_rate == 0) {
        codec->rc_max_rate = kRealMediaPictureLimitBits;
    }
}

} // namespace

// --- Codec names ------------------------------------------------------------------------------

bool TCustomTranscoder::find_codec_by_name(const std::string& name, AVMediaType mediaType,
                                           bool encoder, int strictness, AVCodecID& codecId,
                                           const AVCodec** codec) {
    // Cleared first, so every failure leaves no id and no codec behind.
    codecId = AV_CODEC_ID_NONE;
    if (codec != nullptr) {
        *codec = nullptr;
    }
    // An empty name is success with no codec: the callers then guess from the container or look up
    // the decoder by the stream's id.
    if (name.empty()) {
        return true;
    }
    const char* kind = encoder ? "encoder" : "decoder";
    // Only encoder names pass through EncoderNameOf; decoder names are looked up as given.
    const AVCodec* found = encoder ? avcodec_find_encoder_by_name(EncoderNameOf(name).c_str())
                                   : avcodec_find_decoder_by_name(name.c_str());
    if (found == nullptr) {
        lastError_ = FormatText("Unknown %s '%s'", kind, name.c_str());
        return false;
    }
    // Example: an audio encoder named for the video stream is found but refused here.
    if (found->type != mediaType) {
        lastError_ = FormatText("Invalid %s type '%s'", kind, name.c_str());
        return false;
    }
    // An experimental codec is refused unless the strictness is at or below the experimental
    // level. The message tells how to allow it.
    if ((found->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0 &&
        strictness > FF_COMPLIANCE_EXPERIMENTAL) {
        lastError_ = FormatText("%s '%s' is experimental and might produce bad results.\r\nAdd "
                                "'-strict experimental' if you want to use it.",
                                kind, found->name);
        // The default codec for the same id is suggested only when it exists and is not
        // experimental itself.
        const AVCodec* standard =
            encoder ? avcodec_find_encoder(found->id) : avcodec_find_decoder(found->id);
        if (standard != nullptr && (standard->capabilities & AV_CODEC_CAP_EXPERIMENTAL) == 0) {
            lastError_ +=
                "\r\n" + FormatText("Or use the non experimental %s '%s'.", kind, standard->name);
        }
        return false;
    }
    codecId = found->id;
    if (codec != nullptr) {
        *codec = found;
    }
    return true;
}

// --- Inputs -----------------------------------------------------------------------------------

bool TCustomTranscoder::add_input_file(const std::string& fileName) {
    // Each input consumes some pending settings: the forced format, the codec names, the program,
    // the start time and the timestamp scale. The rest stay for later inputs and outputs.
    PendingSettings& p = pending_;
    const AVInputFormat* forcedFormat = nullptr;
    if (!p.forcedFormatName.empty()) {
        // The forced format is taken out before the lookup, so an unknown name throws once and
        // does not reach the next input.
        const std::string formatName = std::exchange(p.forcedFormatName, {});
        forcedFormat = av_find_input_format(formatName.c_str());
        if (forcedFormat == nullptr) {
            throw TranscodeException("Unknown input format: \"" + formatName + "\"");
        }
    }
    const std::string readableName = FromLibraryName(fileName);
    // Refusing here comes before the guard below is built, so the pending codec names and the
    // video channel stay for the next call.
    if (inputFiles_.size() >= static_cast<size_t>(fileLimit_)) {
        lastError_ = FormatText("Too many input files (at most %d)", fileLimit_);
        return false;
    }

    // Declared before the context, which calls it until closed.
    std::unique_ptr<InputWatchdog> watchdog;
    // Owned from here on, so every early return or throw frees the context.
    InputFilePtr context(avformat_alloc_context());
    if (!context) {
        throw TranscodeException("avformat_alloc_context failed");
    }
    // Whatever happens from here on, an input consumes the codec names and the video channel.
    struct PendingInputNames {
        PendingSettings& pending;
        // Runs on every exit after this point, whether a return, a failure or a throw.
        ~PendingInputNames() {
            pending.videoCodecName.clear();
            pending.audioCodecName.clear();
            pending.subtitleCodecName.clear();
            pending.videoChannel = 0;
        }
    } consumeNames{p};

    // Built from the pending settings before opening; the demuxer's open picks the keys it knows.
    DictionaryPtr demuxerOptionsOwner = DemuxerOptionsOf(p);

    // The stored format options for decoding go onto the context before it is opened.
    optionStore_->apply_stored_options(context.get(), optionStore_->format_options(),
                                       kDecodingOption);

    // The fields are references into the pending names, the context's codec ids and namedDecoders,
    // so the lookup loop writes the results in place.
    struct ForcedDecoder {
        const std::string& name;
        AVMediaType mediaType;
        AVCodecID& codecId;
        const AVCodec*& codec;
    };
    NamedDecoders namedDecoders;
    const ForcedDecoder forcedDecoders[] = {
        {p.videoCodecName, AVMEDIA_TYPE_VIDEO, context->video_codec_id, namedDecoders.video},
        {p.audioCodecName, AVMEDIA_TYPE_AUDIO, context->audio_codec_id, namedDecoders.audio},
        {p.subtitleCodecName, AVMEDIA_TYPE_SUBTITLE, context->subtitle_codec_id,
         namedDecoders.subtitle},
    };
    // The first name that is unknown, of the wrong type or experimental fails the input, with
    // lastError_ set by find_codec_by_name. The context is then freed with whatever was written
    // into it.
    for (const ForcedDecoder& forced : forcedDecoders) {
        // Each media type checks against its own stored strictness.
        const int strictness = optionStore_->codec_options(forced.mediaType)->strict_std_compliance;
        if (!find_codec_by_name(forced.name, forced.mediaType, false, strictness, forced.codecId,
                                &forced.codec)) {
            return false;
        }
    }
    // The named decoders go to the context before opening, so probing and analysis decode with
    // them.
    context->video_codec = namedDecoders.video;
    context->audio_codec = namedDecoders.audio;
    context->subtitle_codec = namedDecoders.subtitle;
    context->flags |= AVFMT_FLAG_NONBLOCK;
    // Forces the video codec id over whatever a named video decoder set above.
    if (p.isPgmyuvCompatibility) {
        context->video_codec_id = AV_CODEC_ID_PGMYUV;
    }

    // Opening, analysis and the first seek are bounded like every later read.
    if (IsLocalFileName(readableName)) {
        // Only local file names get a watchdog. It is armed before opening, so the open, the
        // analysis and the first seek share one bound.
        watchdog = std::make_unique<InputWatchdog>(inputStallLimitUs_);
        context->interrupt_callback = watchdog->Callback();
        watchdog->Arm();
    }
    // Tells an interruption by the watchdog apart from other failures, so the message names the
    // stall.
    const auto hasStalled = [&watchdog] { return watchdog != nullptr && watchdog->HasFired(); };

    // The context and the options are handed over as raw pointers and taken back whatever the
    // result. The owners then free whatever OpenInputFile leaves in them.
    AVFormatContext* opening = context.release();
    AVDictionary* remainingOptions = demuxerOptionsOwner.release();
    const int openCode =
        OpenInputFile(&opening, LibraryNameOf(fileName), forcedFormat, &remainingOptions);
    // What is left in the dictionary are the options the demuxer did not take.
    demuxerOptionsOwner.reset(remainingOptions);
    context.reset(opening);
    if (openCode < 0) {
        lastError_ = hasStalled() ? StallMessage(readableName, inputStallLimitUs_)
                                  : ErrorText(readableName, openCode);
        return false;
    }
    AVFormatContext* ic = context.get();

    // The program id is consumed here, so it applies only to this input.
    if (p.programId != 0 && !SelectProgram(ic, std::exchange(p.programId, 0))) {
        lastError_ = "Specified program id not found";
        return false;
    }

    int analysisCode = 0;
    {
        // Analysis opens decoders, so it runs under the process-wide codec lock.
        CodecLockGuard lock;
        analysisCode = avformat_find_stream_info(ic, nullptr);
    }
    // A stall fails the input even when the analysis itself reported success, since its parameters
    // may be incomplete.
    if (hasStalled()) {
        lastError_ = StallMessage(readableName, inputStallLimitUs_);
        return false;
    }
    // Analysis failure fails the input only at verbosity 0 or above. Below that, the input goes on
    // with whatever parameters were found.
    if (analysisCode < 0 && p.verbosity >= 0) {
        lastError_ = FormatText("%s: could not find codec parameters", readableName.c_str());
        LogMessage(this, llVerbose, lastError_);
        return false;
    }

    // The start time is cleared right after, so the next input is not clipped as well.
    const int64_t seekTimeUs = SeekToStartTime(ic, p, readableName, this);
    const bool isClipped = p.startTimeUs != 0;
    p.startTimeUs = 0;
    // The opening phase ends here; the watchdog itself moves into the InputFile below.
    if (watchdog != nullptr) {
        watchdog->Disarm();
    }

    InputFile file;
    file.fileName = readableName;
    file.isLoopInput = p.isLoopInput;
    // One setup per stream, in stream order, so file.streams[i] always belongs to ic->streams[i].
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        file.streams.push_back(set_up_input_stream(ic->streams[i], namedDecoders));
    }

    // The total duration keeps the longest input seen so far.
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > p.totalDurationUs) {
        p.totalDurationUs = ic->duration;
    }
    // Example: with no user offset and a seek to 11.4 s, the offset is -11400000 µs, so the first
    // kept packet maps to 0. With copied timestamps, only the user's offset applies and the source
    // times stay.
    file.timestampOffsetUs =
        p.isCopyTimestamps ? p.inputTimestampOffsetUs : p.inputTimestampOffsetUs - seekTimeUs;
    if (isClipped) {
        // The clip start is the seek position after the offset: 0 in the example above, or 11.4 s
        // plus the user's offset with copied timestamps.
        file.clipStartUs = seekTimeUs + file.timestampOffsetUs;
    }
    // The scale applies to this input only; the pending value returns to its default.
    file.timestampScale = std::exchange(p.nextInputTimestampScale, {});
    if (p.verbosity >= 0) {
        // The size before the push is this input's index in the dump.
        av_dump_format(ic, static_cast<int>(inputFiles_.size()), readableName.c_str(), 0);
    }
    if (IsLocalFileName(readableName)) {
        // The identity lets claim_outputs refuse an output that would write over this input.
        file.identity = IdentityOfFile(readableName);
    }
    file.watchdog = std::move(watchdog);
    file.context = std::move(context);
    inputFiles_.push_back(std::move(file));
    return true;
}

InputStreamSetup TCustomTranscoder::set_up_input_stream(AVStream* stream,
                                                        const NamedDecoders& namedDecoders) {
    const AVCodecParameters* parameters = stream->codecpar;
    InputStreamSetup setup;
    const AVMediaType mediaType = parameters->codec_type;
    // A type outside the library's range stops the whole input, since the switches below would not
    // know it.
    if (mediaType < AVMEDIA_TYPE_UNKNOWN || mediaType >= AVMEDIA_TYPE_NB) {
        throw TranscodeException("invalid codec_type");
    }
    // A decoder named for the stream's media type is used; data and attachment streams get none.
    switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
        setup.namedDecoder = namedDecoders.video;
        break;
    case AVMEDIA_TYPE_AUDIO:
        setup.namedDecoder = namedDecoders.audio;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        setup.namedDecoder = namedDecoders.subtitle;
        break;
    default:
        break;
    }
    // Without a named decoder, the one for the stream's codec id is used. It can be null, which
    // MakeCodecContext accepts.
    const AVCodec* decoder = setup.namedDecoder != nullptr
                                 ? setup.namedDecoder
                                 : avcodec_find_decoder(parameters->codec_id);
    setup.decoder = MakeCodecContext(decoder, mediaType, parameters->codec_id);
    AVCodecContext* dc = setup.decoder.get();
    if (avcodec_parameters_to_context(dc, parameters) < 0) {
        throw TranscodeException("avcodec_parameters_to_context failed");
    }
    // Packets reach the decoder in the stream's time base.
    dc->pkt_timebase = stream->time_base;

    // Each stream writes its values into the pending settings, so with several streams of a type
    // the last one's values remain for the outputs.
    PendingSettings& p = pending_;
    switch (mediaType) {
    case AVMEDIA_TYPE_VIDEO:
        optionStore_->apply_stored_options(dc, optionStore_->codec_options(mediaType),
                                           kDecodingOption | kVideoOption);
        take_input_video_settings(stream, dc);
        break;
    case AVMEDIA_TYPE_AUDIO:
        optionStore_->apply_stored_options(dc, optionStore_->codec_options(mediaType),
                                           kDecodingOption | kAudioOption);
        // A stream whose parameters the analysis could not find leaves the settings alone.
        if (parameters->ch_layout.nb_channels > 0) {
            p.audioChannels = parameters->ch_layout.nb_channels;
            // A layout in another order leaves the mask 0, which SetChannelLayout turns into the
            // default layout for the count.
            p.audioChannelLayout = parameters->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                                       ? parameters->ch_layout.u.mask
                                       : 0;
        }
        if (parameters->sample_rate > 0) {
            p.audioSampleRateHz = parameters->sample_rate;
        }
        // An unknown sample format is stored as it is and gets replaced later by
        // ChooseSampleFormat if the encoder lists formats.
        p.sampleFormat = static_cast<AVSampleFormat>(parameters->format);
        if (p.isAudioDisabled) {
            stream->discard = AVDISCARD_ALL;
        }
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        if (p.isSubtitleDisabled) {
            stream->discard = AVDISCARD_ALL;
        }
        break;
    default:
        break;
    }
    return setup;
}

void TCustomTranscoder::take_input_video_settings(AVStream* stream, AVCodecContext* decoder) {
    PendingSettings& p = pending_;
    const AVCodecParameters* parameters = stream->codecpar;
    // The size chosen flag is cleared, so new_video_stream may fit this source size to the
    // encoder.
    p.frameWidth = parameters->width;
    p.frameHeight = parameters->height;
    p.isFrameSizeChosen = false;
    // The stream's sample aspect wins; the codec parameters' value is the fallback.
    const AVRational sampleAspect = stream->sample_aspect_ratio.num != 0
                                        ? stream->sample_aspect_ratio
                                        : parameters->sample_aspect_ratio;
    if (p.frameWidth > 0 && p.frameHeight > 0) {
        // Example: 720x576 with a 64/45 sample aspect gives 1.4222 × 1.25 = 1.7778, a 16:9
        // picture. Without a sample aspect, the shape of the frame alone is taken; a zero size
        // assumes 4:3.
        const double shape = static_cast<double>(p.frameWidth) / p.frameHeight;
        p.frameAspectRatio = static_cast<float>(
            sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d(sampleAspect) * shape : shape);
    } else {
        p.frameAspectRatio = 4.0f / 3.0f;
    }
    // An unknown format (negative) becomes format 0, yuv420p in the library's enumeration.
    p.pixelFormat = parameters->format < 0 ? static_cast<AVPixelFormat>(0)
                                           : static_cast<AVPixelFormat>(parameters->format);
    // Each lowres level halves both sides: 1920x1080 at lowres 1 is decoded as 960x540.
    if (decoder->lowres > 0) {
        p.frameWidth >>= decoder->lowres;
        p.frameHeight >>= decoder->lowres;
    }
    if (p.meThreshold != 0) {
        // The motion-vector debug output of old is the exported vectors now.
        decoder->flags2 |= AV_CODEC_FLAG2_EXPORT_MVS;
    }
    // The comparison only produces a log line; the container's rate is the one kept.
    const AVRational codecTimeBase = av_stream_get_codec_timebase(stream);
    const AVRational rate = stream->r_frame_rate;
    if (p.verbosity >= 0 && codecTimeBase.num > 0 && codecTimeBase.den > 0 && rate.num > 0 &&
        rate.den > 0 && !IsSameFrameRate(codecTimeBase, rate)) {
        LogMessageFmt(this, llInfo,
                      "Seems stream %d codec frame rate differs from container frame "
                      "rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
                      stream->index, static_cast<double>(codecTimeBase.den) / codecTimeBase.num,
                      codecTimeBase.den, codecTimeBase.num,
                      static_cast<double>(rate.num) / rate.den, rate.num, rate.den);
    }
    // new_video_stream and apply_target read the rate from here.
    p.frameRate = rate;
    // Disabled video discards every packet; otherwise a nonzero discard level is applied as given.
    if (p.isVideoDisabled) {
        stream->discard = AVDISCARD_ALL;
    } else if (p.videoDiscard != 0) {
        stream->discard = static_cast<AVDiscard>(p.videoDiscard);
    }
}

// --- Outputs ----------------------------------------------------------------------------------

TCustomTranscoder::InputMediaTypes TCustomTranscoder::check_audio_video_sub_inputs() const {
    // Scans every stream of every input. Unknown, data and attachment streams count as no type.
    InputMediaTypes types;
    for (const InputFile& file : inputFiles_) {
        const AVFormatContext* ic = file.context.get();
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVCodecParameters* parameters = ic->streams[i]->codecpar;
            switch (parameters->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                types.hasVideo = true;
                break;
            case AVMEDIA_TYPE_AUDIO:
                types.hasAudio = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                types.hasSubtitle = true;
                types.hasBitmapSubtitle |= IsBitmapSubtitle(parameters->codec_id);
                types.hasTextSubtitle |= IsTextSubtitle(parameters->codec_id);
                break;
            case AVMEDIA_TYPE_UNKNOWN:
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
                break;
            default:
                // A type the library does not define throws; add_output_file turns that into its
                // error text.
                throw TranscodeException("invalid codec_type of input file");
            }
        }
    }
    return types;
}

TCustomTranscoder::OutputStreamKinds
TCustomTranscoder::choose_output_stream_kinds(const AVOutputFormat* format) const {
    const PendingSettings& p = pending_;
    // A kind is considered when the container has a default codec for it, or when the user chose a
    // codec name or stream copy.
    bool isVideoUsed = ContainerVideoCodec(format) != AV_CODEC_ID_NONE || p.isVideoStreamCopy ||
                       !p.videoCodecName.empty();
    bool isAudioUsed =
        format->audio_codec != AV_CODEC_ID_NONE || p.isAudioStreamCopy || !p.audioCodecName.empty();
    const bool isSubtitleChosen = p.isSubtitleStreamCopy || !p.subtitleCodecName.empty();
    bool isSubtitleUsed = format->subtitle_codec != AV_CODEC_ID_NONE || isSubtitleChosen;
    // With inputs open, a kind also needs at least one input stream of that type. With none open
    // yet, only the container and the user's choices count.
    if (!inputFiles_.empty()) {
        const InputMediaTypes types = check_audio_video_sub_inputs();
        isVideoUsed = isVideoUsed && types.hasVideo;
        isAudioUsed = isAudioUsed && types.hasAudio;
        // The container's own subtitle encoder takes only subtitles of its kind (text or
        // bitmap); without a choice of the user, other subtitles are left out rather than
        // failing the conversion.
        const bool isDefaultKindPresent = IsBitmapSubtitle(format->subtitle_codec)
                                              ? types.hasBitmapSubtitle
                                              : types.hasTextSubtitle;
        // Example: a container whose default subtitle codec is text, with only bitmap subtitles in
        // the inputs and no user choice, gets no subtitle stream. A container without a default
        // subtitle codec is checked against text subtitles here.
        isSubtitleUsed =
            isSubtitleUsed && types.hasSubtitle && (isSubtitleChosen || isDefaultKindPresent);
    }
    // A disabled kind is dropped last, whatever was chosen for it.
    return {isVideoUsed && !p.isVideoDisabled, isAudioUsed && !p.isAudioDisabled,
            isSubtitleUsed && !p.isSubtitleDisabled};
}

int TCustomTranscoder::add_output_file(const std::string& fileName, bool /*join*/) {
    PendingSettings& p = pending_;
    // The filter graph flag follows the pending graph of this output.
    isFilterGraphInUse_ = !p.videoFilterGraph.empty();
    const std::string readableName = FromLibraryName(fileName);
    const std::string libraryName = LibraryNameOf(fileName);

    // The forced format is consumed even when the lookup fails.
    const AVOutputFormat* format =
        ChooseOutputFormat(std::exchange(p.forcedFormatName, {}), readableName, lastError_);
    if (format == nullptr) {
        return -1;
    }
    if (outputFiles_.size() >= static_cast<size_t>(fileLimit_)) {
        lastError_ = FormatText("Too many output files (at most %d)", fileLimit_);
        return -1;
    }

    OutputFile file;
    file.fileName = readableName;
    AVFormatContext* allocated = nullptr;
    // The OutputFile owns the context from the next line on, so every later return frees it with
    // its streams.
    if (avformat_alloc_output_context2(&allocated, format, nullptr, nullptr) < 0 ||
        allocated == nullptr) {
        throw TranscodeException("avformat_alloc_context failed");
    }
    file.context.reset(allocated);
    AVFormatContext* oc = file.context.get();
    // The muxer sees the library form of the name; a failed copy throws like a failed allocation.
    oc->url = av_strdup(libraryName.c_str());
    if (oc->url == nullptr) {
        throw TranscodeException("avformat_alloc_context failed");
    }
    // The "ffm" feed outputs of old (streams taken from a feed server) do not exist in today's
    // libraries; such a name finds no format above.

    OutputStreamKinds used;
    try {
        used = choose_output_stream_kinds(format);
    } catch (const TranscodeException& error) {
        lastError_ = FormatText("check_audio_video_sub_inputs fail: %s", error.what());
        return -1;
    }
    struct StreamKind {
        bool isUsed;
        void (TCustomTranscoder::*create)(OutputFile&);
        const char* failure;
    };
    // Video, audio, subtitle: when all three are used, the streams get indexes 0, 1 and 2 in that
    // order.
    const StreamKind kinds[] = {
        {used.isVideo, &TCustomTranscoder::new_video_stream, "new_video_stream fail: %s"},
        {used.isAudio, &TCustomTranscoder::new_audio_stream, "new_audio_stream fail: %s"},
        {used.isSubtitle, &TCustomTranscoder::new_subtitle_stream, "new_subtitle_stream fail: %s"},
    };
    for (const StreamKind& kind : kinds) {
        if (!kind.isUsed) {
            continue;
        }
        // A failure in one kind returns -1; the streams made so far are freed with `file`.
        try {
            (this->*kind.create)(file);
        } catch (const TranscodeException& error) {
            lastError_ = FormatText(kind.failure, error.what());
            return -1;
        }
    }

    // The metadata is consumed here, before the number check below.
    SetOutputMetadata(oc, p);

    // Formats that write numbered files need a pattern in the name, such as "img%03d.png"; a name
    // without one fails with EDOM.
    if ((format->flags & AVFMT_NEEDNUMBER) != 0 && !av_filename_number_test(libraryName.c_str())) {
        lastError_ = ErrorText(readableName, AVERROR(EDOM));
        return -1;
    }
    // Whether the name may be written (not an input of the task, no link or folder in its place)
    // is decided by the claim when the run starts: the disk may change until then.
    file.libraryName = libraryName;

    SetMuxerSettings(oc, p, *optionStore_);
    // Cleared so the stream ids given for this output do not carry over to the next.
    p.streamIdMap.fill(0);

    outputFiles_.push_back(std::move(file));
    // The count after the push is this output's position counted from 1; every failure returns -1.
    return static_cast<int>(outputFiles_.size());
}

void TCustomTranscoder::claim_outputs() {
    // Created on first use; every later call shares the same claims.
    if (!outputClaims_) {
        outputClaims_ = std::make_shared<OutputClaims>(CollisionRule::Exact);
    }
    // Only local inputs have an identity; the claim refuses to open any of them as an output.
    std::vector<FileIdentity> inputIdentities;
    for (const InputFile& input : inputFiles_) {
        if (input.identity) {
            inputIdentities.push_back(*input.identity);
        }
    }
    for (OutputFile& file : outputFiles_) {
        AVFormatContext* oc = file.context.get();
        // Skipped: outputs already claimed, outputs with an open I/O context, and formats that
        // write no file.
        if (file.claimed || oc->pb != nullptr ||
            (oc->oformat != nullptr && (oc->oformat->flags & AVFMT_NOFILE) != 0)) {
            continue;
        }
        // Names that are not local files are opened by the library directly, without a claim.
        if (!IsLocalFileName(file.libraryName)) {
            const int openCode = OpenOutputFile(oc, file.libraryName, file.io);
            if (openCode < 0) {
                throw TranscodeException(ErrorText(file.fileName, openCode));
            }
            continue;
        }
        ClaimedOutput claimed;
        std::string error;
        // A negative descriptor means the claim refused the path, with the reason in `error`.
        const int fd =
            outputClaims_->Claim(LocalPathOf(file.libraryName), inputIdentities, claimed, error);
        if (fd < 0) {
            throw TranscodeException(error);
        }
        // Recorded before anything is written, so a failure from here on still removes it.
        file.claimed = claimed;
        if (claimed.isCreated) {
            std::lock_guard lock(createdMutex_);
            createdOutputs_.push_back(claimed);
        }
        // The claim may settle on another path. The readable name, the library name and the
        // muxer's URL all follow it, so messages and removal use the path actually written.
        if (claimed.path != LocalPathOf(file.libraryName)) {
            file.fileName = claimed.path;
            file.libraryName = ToLibraryName(claimed.path);
            av_freep(&oc->url);
            oc->url = av_strdup(file.libraryName.c_str());
            if (oc->url == nullptr) {
                ::close(fd);
                throw TranscodeException("Out of memory");
            }
        }
        // The muxer writes through the claimed descriptor, not by opening the name again.
        const int openCode = OpenOutputOnDescriptor(oc, fd, file.io);
        if (openCode < 0) {
            throw TranscodeException(ErrorText(file.fileName, openCode));
        }
        if (!claimed.isCreated) {
            // A device or a named pipe: the muxer must not try to seek back in it.
            oc->pb->seekable = 0;
        }
    }
}

std::vector<ClaimedOutput> TCustomTranscoder::created_outputs() const {
    // A copy taken under the lock, so a caller on another thread gets a consistent list.
    std::lock_guard lock(createdMutex_);
    return createdOutputs_;
}

AVStream* TCustomTranscoder::new_output_stream(OutputFile& output, AVMediaType /*mediaType*/) {
    AVFormatContext* oc = output.context.get();
    AVStream* stream = avformat_new_stream(oc, nullptr);
    if (stream == nullptr) {
        throw TranscodeException("Could not alloc stream");
    }
    // Stream ids come from the pending map only for indexes below kMaxStreams; later streams keep
    // the library's id.
    if (stream->index < kMaxStreams) {
        stream->id = pending_.streamIdMap[static_cast<size_t>(stream->index)];
    }
    // A setup is added for each stream, so output.streams.back() is always the setup of the stream
    // just made.
    output.streams.emplace_back();
    return stream;
}

void TCustomTranscoder::fit_source_size_to_encoder(AVCodecContext* codec, int streamIndex) {
    // A size that is not yet known is left for later.
    if (codec->width <= 0 || codec->height <= 0) {
        return;
    }
    const PictureSize size = NearestEncoderSize(
        codec->width, codec->height, EncoderSizeAlignment(codec->codec_id, codec->pix_fmt));
    // A size the encoder takes as it is changes nothing and logs nothing.
    if (size.width == codec->width && size.height == codec->height) {
        return;
    }
    LogMessageFmt(this, llInfo,
                  "Output stream %d: the encoder %s takes no %dx%d picture, the size of the "
                  "source; using %dx%d",
                  streamIndex, avcodec_get_name(codec->codec_id), codec->width, codec->height,
                  size.width, size.height);
    codec->width = size.width;
    codec->height = size.height;
    // The picture is shown with the source's shape still.
    codec->sample_aspect_ratio =
        SampleAspectRatio(pending_.frameAspectRatio, size.width, size.height);
}

void TCustomTranscoder::new_video_stream(OutputFile& output) {
    PendingSettings& p = pending_;
    AVFormatContext* oc = output.context.get();
    AVCodecContext* videoOptions = optionStore_->codec_options(AVMEDIA_TYPE_VIDEO);

    const AVCodec* encoder = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    // Stream copy needs no encoder. Otherwise the named encoder is used, or the one the container
    // guesses from its format and URL.
    if (!p.isVideoStreamCopy) {
        if (!p.videoCodecName.empty()) {
            if (!find_codec_by_name(p.videoCodecName, AVMEDIA_TYPE_VIDEO, true,
                                    videoOptions->strict_std_compliance, codecId, &encoder)) {
                // The exception carries the text find_codec_by_name left in lastError_.
                throw TranscodeException(lastError_);
            }
        } else {
            codecId = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO);
            encoder = avcodec_find_encoder(codecId);
        }
    }
    // Parsed first: a malformed text leaves no half-made stream behind.
    const std::vector<RateControlOverride> overrides =
        p.isVideoStreamCopy ? std::vector<RateControlOverride>{}
                            : ParseRateControlOverride(p.rateControlOverride);
    AVStream* stream = new_output_stream(output, AVMEDIA_TYPE_VIDEO);
    OutputStreamSetup& setup = output.streams.back();
    setup.codec = MakeCodecContext(encoder, AVMEDIA_TYPE_VIDEO, codecId);
    setup.encoder = encoder;
    setup.isStreamCopy = p.isVideoStreamCopy;
    // The bitstream filters are consumed by this stream.
    setup.bitstreamFilters = std::exchange(p.videoBitstreamFilters, {});
    AVCodecContext* c = setup.codec.get();
    if (p.videoCodecTag != 0) {
        c->codec_tag = p.videoCodecTag;
    }
    // Also in the option context, so that stored "flags" applied later keep the bit.
    if ((p.videoGlobalHeaderMode & 1) != 0 ||
        (p.videoGlobalHeaderMode == 0 && (oc->oformat->flags & AVFMT_GLOBALHEADER) != 0)) {
        // Bit 1 of the mode forces global headers; a mode of 0 follows the container. Example:
        // mode 3 sets both global and local headers, while mode 2 sets only local ones, even for a
        // container that wants global headers.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        videoOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((p.videoGlobalHeaderMode & 2) != 0) {
        c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        videoOptions->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    // A copied stream keeps its data, so only its aspect is described.
    if (p.isVideoStreamCopy) {
        c->sample_aspect_ratio = SampleAspectRatio(p.frameAspectRatio, p.frameWidth, p.frameHeight);
        stream->sample_aspect_ratio = c->sample_aspect_ratio;
    } else {
        // Without a known rate, 25 frames per second is assumed.
        AVRational frameRate =
            p.frameRate.num > 0 && p.frameRate.den > 0 ? p.frameRate : AVRational{25, 1};
        // Defaults first, then stored options, then the encoder's private options, then the
        // container's tag: each later step overrides the earlier.
        ApplyEncoderDefaults(c, encoder);
        optionStore_->apply_stored_options(c, videoOptions, kEncodingOption | kVideoOption);
        apply_encoder_private_options(c);
        ApplyContainerCodecTag(c, oc->oformat);
        // An encoder with a fixed list of rates gets the nearest listed rate, unless a forced rate
        // was asked for.
        if (encoder != nullptr && encoder->supported_framerates != nullptr && !p.isForceFps) {
            frameRate = encoder->supported_framerates[av_find_nearest_q_idx(
                frameRate, encoder->supported_framerates)];
        }
        // The time base is the inverse of the rate: 30000/1001 gives 1001/30000.
        c->time_base = AVRational{frameRate.den, frameRate.num};
        c->framerate = frameRate;
        c->width = p.frameWidth;
        c->height = p.frameHeight;
        c->sample_aspect_ratio = SampleAspectRatio(p.frameAspectRatio, p.frameWidth, p.frameHeight);
        stream->sample_aspect_ratio = c->sample_aspect_ratio;
        c->pix_fmt = p.pixelFormat;
        ChoosePixelFormat(c, encoder);
        // A size the user chose is kept; only a size taken from the source is fitted.
        if (!p.isFrameSizeChosen) {
            fit_source_size_to_encoder(c, stream->index);
            stream->sample_aspect_ratio = c->sample_aspect_ratio;
        }
        if (p.isIntraOnly) {
            c->gop_size = 0;
        }
        // Example: qscale 3 gives 118 × 3 = 354 as the quality. Same quality with no qscale sets
        // the flag with quality 0.
        if (p.videoQscale > 0.0f || p.isSameQuality) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            setup.quality = kLambdaPerQuantiser * p.videoQscale;
            c->global_quality = static_cast<int>(setup.quality);
        }
        // Each given matrix is copied into memory from av_malloc; a matrix that is not set leaves
        // the encoder's own.
        const auto copyMatrix = [](const std::optional<QuantMatrix>& matrix, uint16_t*& target) {
            if (!matrix) {
                return;
            }
            // The codec context frees its matrices itself.
            target = static_cast<uint16_t*>(av_malloc(sizeof(uint16_t) * matrix->size()));
            if (target == nullptr) {
                throw TranscodeException("av_malloc failed");
            }
            std::copy(matrix->begin(), matrix->end(), target);
        };
        copyMatrix(p.intraMatrix, c->intra_matrix);
        copyMatrix(p.interMatrix, c->inter_matrix);
        // Each parsed override becomes one entry of the codec's array, in parsed order.
        if (!overrides.empty()) {
            // Freed by the codec context too.
            c->rc_override =
                static_cast<RcOverride*>(av_malloc_array(overrides.size(), sizeof(RcOverride)));
            if (c->rc_override == nullptr) {
                throw TranscodeException("av_malloc failed");
            }
            for (size_t i = 0; i < overrides.size(); ++i) {
                c->rc_override[i] = RcOverride{overrides[i].startFrame, overrides[i].endFrame,
                                               overrides[i].qscale, overrides[i].qualityFactor};
            }
            c->rc_override_count = static_cast<int>(overrides.size());
        }
        LimitRealMediaPictures(oc, c);
        // An unset initial occupancy becomes three quarters of the buffer: 1835008 bits give
        // 1376256.
        if (c->rc_initial_buffer_occupancy == 0) {
            c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
        }
        // The motion estimation threshold has no counterpart in today's encoders.
        c->intra_dc_precision = p.intraDcPrecision - 8;
        if (p.isPsnr) {
            c->flags |= AV_CODEC_FLAG_PSNR;
        }
        // Pass 1 and pass 2 set their flags; any other value is a single pass.
        if (p.pass == 1) {
            c->flags |= AV_CODEC_FLAG_PASS1;
        } else if (p.pass == 2) {
            c->flags |= AV_CODEC_FLAG_PASS2;
        }
        // The stream starts with the codec's time base; the muxer may change it when it writes the
        // header.
        stream->time_base = c->time_base;
    }

    if (!p.videoLanguage.empty()) {
        av_dict_set(&stream->metadata, "language", p.videoLanguage.c_str(), 0);
    }
    // The per-stream choices are consumed. Frame size, rate and aspect stay for the next output.
    p.isVideoDisabled = false;
    p.videoCodecName.clear();
    p.isVideoStreamCopy = false;
    p.pixelFormat = AV_PIX_FMT_NONE;
}

void TCustomTranscoder::new_audio_stream(OutputFile& output) {
    PendingSettings& p = pending_;
    AVFormatContext* oc = output.context.get();
    AVCodecContext* audioOptions = optionStore_->codec_options(AVMEDIA_TYPE_AUDIO);

    const AVCodec* encoder = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    if (!p.isAudioStreamCopy) {
        if (!p.audioCodecName.empty()) {
            if (!find_codec_by_name(p.audioCodecName, AVMEDIA_TYPE_AUDIO, true,
                                    audioOptions->strict_std_compliance, codecId, &encoder)) {
                throw TranscodeException(lastError_);
            }
        } else {
            codecId = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO);
            encoder = avcodec_find_encoder(codecId);
        }
    }
    AVStream* stream = new_output_stream(output, AVMEDIA_TYPE_AUDIO);
    OutputStreamSetup& setup = output.streams.back();
    setup.codec = MakeCodecContext(encoder, AVMEDIA_TYPE_AUDIO, codecId);
    setup.encoder = encoder;
    setup.isStreamCopy = p.isAudioStreamCopy;
    setup.bitstreamFilters = std::exchange(p.audioBitstreamFilters, {});
    AVCodecContext* c = setup.codec.get();
    if (p.audioCodecTag != 0) {
        c->codec_tag = p.audioCodecTag;
    }
    // Audio follows the container only; there is no mode for it as for video.
    if ((oc->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        audioOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // A copied stream is described by its channel count and rate only; the layout is the default
    // for the count.
    if (p.isAudioStreamCopy) {
        av_channel_layout_uninit(&c->ch_layout);
        av_channel_layout_default(&c->ch_layout, p.audioChannels);
        c->sample_rate = p.audioSampleRateHz;
    } else {
        optionStore_->apply_stored_options(c, audioOptions, kEncodingOption | kAudioOption);
        // The pending value stays at or below -99999 when no audio quality was given.
        if (p.audioQscale > -99999.0f) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            setup.quality = kLambdaPerQuantiser * p.audioQscale;
            c->global_quality = static_cast<int>(setup.quality);
        }
        c->sample_fmt = p.sampleFormat;
        ChooseSampleFormat(c, encoder);

        // Example: libopencore_amrnb with 44100 Hz asked for gets 8000 Hz and a warning; 2
        // channels likewise become 1.
        c->sample_rate = ClosestSupported(SupportedSampleRates(encoder), p.audioSampleRateHz);
        if (c->sample_rate != p.audioSampleRateHz) {
            LogMessageFmt(this, llWarning,
                          "Requested sampling rate unsupported using closest supported (%d)",
                          c->sample_rate);
        }
        // Encoders refuse a channel count they do not support when they open; like the sample
        // rate, the nearest count they take is used instead (the audio path mixes to it).
        const int channels = ClosestSupported(SupportedChannelCounts(encoder), p.audioChannels);
        if (channels != p.audioChannels) {
            LogMessageFmt(this, llWarning,
                          "Requested channel count unsupported using closest supported (%d)",
                          channels);
        }
        SetChannelLayout(c, encoder, p.audioChannelLayout, channels);
    }
    // The time base counts samples: 1/48000 at 48000 Hz. A zero rate gives 1/1.
    c->time_base = AVRational{1, c->sample_rate > 0 ? c->sample_rate : 1};
    stream->time_base = c->time_base;

    if (!p.audioLanguage.empty()) {
        av_dict_set(&stream->metadata, "language", p.audioLanguage.c_str(), 0);
    }
    p.isAudioDisabled = false;
    p.audioCodecName.clear();
    p.isAudioStreamCopy = false;
}

void TCustomTranscoder::new_subtitle_stream(OutputFile& output) {
    PendingSettings& p = pending_;
    AVFormatContext* oc = output.context.get();
    AVCodecContext* subtitleOptions = optionStore_->codec_options(AVMEDIA_TYPE_SUBTITLE);

    const AVCodec* encoder = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    if (!p.isSubtitleStreamCopy) {
        if (!p.subtitleCodecName.empty()) {
            if (!find_codec_by_name(p.subtitleCodecName, AVMEDIA_TYPE_SUBTITLE, true,
                                    subtitleOptions->strict_std_compliance, codecId, &encoder)) {
                throw TranscodeException(lastError_);
            }
        } else {
            // Without a name the container's own subtitle encoder, as for video and audio;
            // without one no subtitle encoder could ever be opened.
            codecId = av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_SUBTITLE);
            encoder = avcodec_find_encoder(codecId);
        }
    }
    AVStream* stream = new_output_stream(output, AVMEDIA_TYPE_SUBTITLE);
    OutputStreamSetup& setup = output.streams.back();
    setup.codec = MakeCodecContext(encoder, AVMEDIA_TYPE_SUBTITLE, codecId);
    setup.encoder = encoder;
    setup.isStreamCopy = p.isSubtitleStreamCopy;
    setup.bitstreamFilters = std::exchange(p.subtitleBitstreamFilters, {});
    AVCodecContext* c = setup.codec.get();
    if (p.subtitleCodecTag != 0) {
        c->codec_tag = p.subtitleCodecTag;
    }
    // A copied subtitle stream gets neither the stored options nor a time base here.
    if (!p.isSubtitleStreamCopy) {
        // Stored subtitle options reach the subtitle encoder like the other media types'.
        optionStore_->apply_stored_options(c, subtitleOptions, kEncodingOption | kSubtitleOption);
        // Subtitle timestamps are microseconds.
        c->time_base = AVRational{1, AV_TIME_BASE};
    }

    if (!p.subtitleLanguage.empty()) {
        av_dict_set(&stream->metadata, "language", p.subtitleLanguage.c_str(), 0);
    }
    // The per-stream choices are consumed, as for video and audio.
    p.isSubtitleDisabled = false;
    p.subtitleCodecName.clear();
    p.isSubtitleStreamCopy = false;
}

// --- Disc targets -----------------------------------------------------------------------------

void TCustomTranscoder::apply_target(const std::string& target, const std::string& norm,
                                     const std::string& fallbackNorm) {
    PendingSettings& p = pending_;
    DiscNorm discNorm = DiscNorm::Pal;
    // An explicit norm wins. Any other text detects the norm from the rates, falling back to
    // `fallbackNorm`.
    if (norm == "pal") {
        discNorm = DiscNorm::Pal;
    } else if (norm == "ntsc") {
        discNorm = DiscNorm::Ntsc;
    } else if (norm == "film") {
        discNorm = DiscNorm::Film;
    } else {
        // A zero denominator in the pending rate stops the target before any option is applied.
        if (p.frameRate.den == 0) {
            throw TranscodeException("frame_rate is invalid.");
        }
        // The pending rate is tried first; otherwise the first video stream whose rate gives a
        // norm, across the inputs in order.
        std::optional<DiscNorm> detected = NormOfRate(p.frameRate);
        for (const InputFile& file : inputFiles_) {
            const AVFormatContext* ic = file.context.get();
            for (unsigned i = 0; i < ic->nb_streams && !detected; ++i) {
                const AVStream* stream = ic->streams[i];
                if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                    // The stream's frame rate: the codec time base counts fields for some codecs.
                    detected = NormOfRate(stream->r_frame_rate);
                }
            }
            if (detected) {
                break;
            }
        }
        if (detected) {
            discNorm = *detected;
        } else if (fallbackNorm == "film") {
            discNorm = DiscNorm::Film;
        } else if (fallbackNorm == "ntsc") {
            discNorm = DiscNorm::Ntsc;
        } else {
            discNorm = DiscNorm::Pal;
        }
        if (p.verbosity > 0) {
            // The message names NTSC for the film norm as well.
            LogMessageFmt(this, llVerbose, "Assuming %s for target.",
                          discNorm == DiscNorm::Pal ? "PAL" : "NTSC");
        }
    }

    const auto found = std::find_if(std::begin(kDiscTargets), std::end(kDiscTargets),
                                    [&](const NamedDiscTarget& row) { return row.name == target; });
    // An unknown target throws only after the norm was decided, and before any option is applied.
    if (found == std::end(kDiscTargets)) {
        throw TranscodeException("Unknown target type");
    }
    const DiscTarget& disc = found->target;
    const bool isPal = discNorm == DiscNorm::Pal;
    for (const TargetOption& option : disc.options) {
        // Example: "g" for a DVD gives 15 for PAL and 18 for NTSC or film. An empty second column
        // falls back to the PAL value.
        std::string_view value =
            isPal || option.ntscValue.empty() ? option.palValue : option.ntscValue;
        // Example: "r" for the film norm becomes "24000/1001".
        if (value == kNormFrameRate) {
            value = FrameRateOf(discNorm);
        }
        const std::string name(option.name);
        switch (option.kind) {
        case TargetOptionKind::Dispatcher:
            parse_option(name, std::string(value));
            break;
        case TargetOptionKind::VideoEncoderPrivate:
            SetNamedOption(p.videoEncoderPrivateOptions, name, std::string(value));
            break;
        case TargetOptionKind::MuxerPrivate:
            SetNamedOption(p.muxerPrivateOptions, name, std::string(value));
            break;
        }
    }
    // The sample rate is always replaced; the channel count only when the row gives one.
    p.audioSampleRateHz = disc.sampleRateHz;
    if (disc.channels != 0) {
        p.audioChannels = disc.channels;
    }
    // Example: SVCD or DVD with a mono source gives 2 channels; other counts stay.
    if (disc.isMonoMadeStereo && p.audioChannels == 1) {
        p.audioChannels = 2;
    }
    if (disc.muxPreloadSeconds != 0.0f) {
        p.muxPreloadSeconds = disc.muxPreloadSeconds;
    }
    // A video input leaves a nonzero ratio from take_input_video_settings, so the assumed aspect
    // applies only when no ratio was known yet.
    if (!disc.assumedAspect.empty() && p.frameAspectRatio == 0.0f) {
        LogMessageFmt(this, llInfo, "Assuming %s for aspect ratio",
                      std::string(disc.assumedAspect).c_str());
        parse_option("aspect", std::string(disc.assumedAspect));
    }
}

} // namespace talvoro
