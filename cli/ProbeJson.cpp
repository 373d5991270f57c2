/*
 * Builds the probe's JSON report straight from the libav format context the probe holds, together
 * with the probe's file name, format names, size and creation timestamp. Small helpers turn libav
 * values into JSON, each mapping a missing or meaningless value to null; StreamObject builds one
 * stream's object, and ProbeReportJson assembles the file fields, the programs and then the
 * streams. The result is dumped with two-space indentation and a closing line break.
 */
#include "ProbeJson.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace talvoro::cli {

namespace {

// Insertion order is kept, so the object reads in the order of the manual page.
using Json = nlohmann::ordered_json;

// A null pointer and an empty text both become null, so absent and blank fields look the same to a
// script.
Json TextOrNull(const char* text) {
    return text != nullptr && *text != '\0' ? Json(text) : Json(nullptr);
}

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
// dictionary in order; a repeated key keeps its first place but takes its last value.
Json Tags(const AVDictionary* tags) {
    Json object = Json::object();
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        object[tag->key] = tag->value != nullptr ? tag->value : "";
    }
    return object;
}

// "num/den" for rates and time bases, "num:den" for aspect ratios; null when either term is 0.
Json RatioOrNull(AVRational ratio, char separator) {
    // {30000, 1001} with '/' gives "30000/1001"; {0, 1}, an unknown rate, gives null.
    if (ratio.num == 0 || ratio.den == 0) {
        return nullptr;
    }
    return std::to_string(ratio.num) + separator + std::to_string(ratio.den);
}

// The report's own rule for a broken time base (a zero denominator), so both reports agree.
AVRational UsableTimeBase(AVRational timeBase) {
    // {1, 0} becomes {1, 1} and {0, 0} becomes {0, 1}, whose rescale then yields 0.
    if (timeBase.den == 0) {
        timeBase.den = timeBase.num != 0 ? timeBase.num : 1;
    }
    return timeBase;
}

// Rescales to microseconds: 90000 ticks at 1/90000 give 1000000; AV_NOPTS_VALUE, libav's unset
// time, gives null.
Json MicrosecondsOrNull(int64_t time, AVRational timeBase) {
    if (time == AV_NOPTS_VALUE) {
        return nullptr;
    }
    return av_rescale_q(time, UsableTimeBase(timeBase), AV_TIME_BASE_Q);
}

// Zero and negative values both become null.
Json PositiveOrNull(int64_t value) {
    return value > 0 ? Json(value) : Json(nullptr);
}

Json CodecTag(uint32_t tag) {
    if (tag == 0) {
        return nullptr;
    }
    // The buffer has the size av_fourcc_make_string needs for its text and terminator.
    char text[AV_FOURCC_MAX_STRING_SIZE] = {};
    return av_fourcc_make_string(text, tag);
}

Json Disposition(int flags) {
    Json names = Json::array();
    // Only bits 0 to 30 are tried, since 1 << 31 does not fit a positive int; set bits that libav
    // has no name for are skipped.
    for (int bit = 0; bit < 31; ++bit) {
        if ((flags & (1 << bit)) != 0) {
            if (const char* name = av_disposition_to_string(1 << bit); name != nullptr) {
                names.push_back(name);
            }
        }
    }
    return names;
}

// Fields common to every stream come first, then those of video or audio only, then the tags;
// other stream types get no type-specific fields.
Json StreamObject(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
    Json object;
    object["index"] = stream.index;
    object["id"] = stream.id;
    object["type"] = TextOrNull(av_get_media_type_string(parameters.codec_type));
    object["codec"] = avcodec_get_name(parameters.codec_id);
    object["codec_long_name"] = TextOrNull(descriptor != nullptr ? descriptor->long_name : nullptr);
    object["profile"] = TextOrNull(avcodec_profile_name(parameters.codec_id, parameters.profile));
    object["codec_tag"] = CodecTag(parameters.codec_tag);
    object["time_base"] = RatioOrNull(stream.time_base, '/');
    object["start_time_us"] = MicrosecondsOrNull(stream.start_time, stream.time_base);
    object["duration_us"] = MicrosecondsOrNull(stream.duration, stream.time_base);
    object["bit_rate"] = PositiveOrNull(parameters.bit_rate);
    // The language value appears again under tags, since Tags copies every metadata entry.
    const AVDictionaryEntry* language = av_dict_get(stream.metadata, "language", nullptr, 0);
    object["language"] = TextOrNull(language != nullptr ? language->value : nullptr);
    object["disposition"] = Disposition(stream.disposition);

    if (parameters.codec_type == AVMEDIA_TYPE_VIDEO) {
        object["width"] = parameters.width;
        object["height"] = parameters.height;
        object["pixel_format"] =
            TextOrNull(av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters.format)));
        object["sample_aspect_ratio"] = RatioOrNull(parameters.sample_aspect_ratio, ':');
        AVRational displayAspect{0, 1};
        if (parameters.width > 0 && parameters.height > 0) {
            // Unknown pixels count as square, as players show them.
            const AVRational pixelAspect =
                parameters.sample_aspect_ratio.num > 0 && parameters.sample_aspect_ratio.den > 0
                    ? parameters.sample_aspect_ratio
                    : AVRational{1, 1};
            // Display aspect is width times pixel width over height times pixel height, reduced:
            // 720x576 with 16:15 pixels gives 11520:8640, reduced to 4:3. A zero size leaves {0,
            // 1}, which prints as null.
            av_reduce(&displayAspect.num, &displayAspect.den,
                      int64_t{parameters.width} * pixelAspect.num,
                      int64_t{parameters.height} * pixelAspect.den, 1024 * 1024);
        }
        object["display_aspect_ratio"] = RatioOrNull(displayAspect, ':');
        object["frame_rate"] = RatioOrNull(stream.r_frame_rate, '/');
        object["average_frame_rate"] = RatioOrNull(stream.avg_frame_rate, '/');
    } else if (parameters.codec_type == AVMEDIA_TYPE_AUDIO) {
        object["sample_rate"] = parameters.sample_rate;
        object["channels"] = parameters.ch_layout.nb_channels;
        char layout[128] = {};
        // av_channel_layout_describe returns the text's length or a negative error, so any result
        // that is not positive gives null.
        object["channel_layout"] =
            av_channel_layout_describe(&parameters.ch_layout, layout, sizeof layout) > 0
                ? TextOrNull(layout)
                : Json(nullptr);
        object["sample_format"] =
            TextOrNull(av_get_sample_fmt_name(static_cast<AVSampleFormat>(parameters.format)));
    }
    object["tags"] = Tags(stream.metadata);
    return object;
}

} // namespace

std::string ProbeReportJson(TCustomMediaProbe& probe) {
    // Without an open format context there is nothing to report, and the caller gets an empty
    // string rather than JSON.
    const AVFormatContext* context = probe.FormatContext();
    if (context == nullptr) {
        return {};
    }
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);

    Json report;
    report["file"] = probe.FileName();
    report["format_name"] = TextOrNull(probe.FormatName().c_str());
    report["format_long_name"] = TextOrNull(probe.FormatLongName().c_str());
    report["size"] = probe.FileSize() >= 0 ? Json(probe.FileSize()) : Json(nullptr);
    // The container's duration and start time are already in AV_TIME_BASE units, microseconds, so
    // unlike the streams' times they need no rescaling.
    report["duration_us"] = context->duration != AV_NOPTS_VALUE && context->duration >= 0
                                ? Json(context->duration)
                                : Json(nullptr);
    report["start_time_us"] =
        context->start_time != AV_NOPTS_VALUE ? Json(context->start_time) : Json(nullptr);
    report["bit_rate"] = PositiveOrNull(context->bit_rate);
    // A timestamp of 0 or less means the file gives no creation time.
    report["creation_time"] = PositiveOrNull(info.Timestamp);
    report["tags"] = Tags(context->metadata);

    Json programs = Json::array();
    for (unsigned programIndex = 0; programIndex < context->nb_programs; ++programIndex) {
        const AVProgram& program = *context->programs[programIndex];
        Json streams = Json::array();
        for (unsigned member = 0; member < program.nb_stream_indexes; ++member) {
            // Stream indices at or past nb_streams are dropped, so every listed index names an
            // entry of streams.
            if (program.stream_index[member] < context->nb_streams) {
                streams.push_back(program.stream_index[member]);
            }
        }
        programs.push_back(
            Json{{"id", program.id}, {"streams", streams}, {"tags", Tags(program.metadata)}});
    }
    report["programs"] = programs;

    Json streams = Json::array();
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        streams.push_back(StreamObject(*context->streams[index]));
    }
    report["streams"] = streams;
    // ensure_ascii set to false writes non-ASCII text as UTF-8 rather than as escapes.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace talvoro::cli
