/*
 * Applies settings chosen by encoder and muxer name, driven by the tables in the header.
 * ApplyEncoderDefaults sets private options and the key-frame distance on an unopened context;
 * ApplyEncoderThreadShare then merges thread counts into x265 or SVT-AV1 parameter text without
 * overriding keys the task already set. RequestIndexInFront, ForgoIndexInFront and
 * WritesIndexInFront set, clear and read the "faststart" bit of an MP4-family muxer's movflags.
 * IsWaitingForFirstPicture and ReleaseWaitingEncoder feed an SVT-AV1 encoder that never got a
 * picture one black frame and the end of the stream, and discard its packets.
 */
#include "EncoderDefaults.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "LibraryHandles.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace talvoro {
namespace {

bool IsNamed(const AVCodec* codec, std::string_view name) {
    return codec != nullptr && codec->name != nullptr && name == codec->name;
}

bool HasPrivateOption(void* privateData, const char* name) {
    return privateData != nullptr && av_opt_find(privateData, name, nullptr, 0, 0) != nullptr;
}

// The ":"-separated key=value text of a parameter option, as the encoder holds it now.
std::string ParameterText(void* privateData, const char* option) {
    uint8_t* text = nullptr;
    if (av_opt_get(privateData, option, 0, &text) < 0 || text == nullptr) {
        return {};
    }
    // The owner frees the buffer from av_opt_get when the function returns, after the returned
    // std::string has already copied the text.
    const AvBufferPtr<uint8_t> owner(text);
    return reinterpret_cast<const char*>(text);
}

bool HasParameterKey(const std::string& text, std::string_view key) {
    std::size_t start = 0;
    // Using "<=" also examines the pair after the last colon, since find gives npos and min clamps
    // it to the size. For "pools=4:lp=2" and key "lp", the first pair gives "pools", then start
    // becomes 8 and "lp=2" gives "lp", a match.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        const std::string_view pair = std::string_view(text).substr(start, end - start);
        // A pair without '=' is compared whole, because find returns npos and substr keeps all of
        // it.
        if (pair.substr(0, pair.find('=')) == key) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Adds the pairs whose keys the task's own parameters do not name yet; their choice wins.
std::string AddParameters(void* privateData, const char* option,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text = ParameterText(privateData, option);
    std::string added;
    for (const auto& [key, value] : pairs) {
        if (HasParameterKey(text, key)) {
            continue;
        }
        // With "pools=2" already in the text, only "frame-threads=..." is added, and the task's
        // pools value stays.
        added += (added.empty() ? "" : ":") + key + "=" + value;
    }
    if (added.empty()) {
        return {};
    }
    const std::string combined = text.empty() ? added : text + ":" + added;
    // A failed set returns empty, the same as nothing added, so the caller never reports text the
    // encoder did not take.
    if (av_opt_set(privateData, option, combined.c_str(), 0) < 0) {
        return {};
    }
    return added;
}

// x265 runs this many frames at once for a pool of `threads` (its own rule for a machine of that
// many cores), so a small share is not split further among frames.
int X265FrameThreads(int threads) {
    // For example, 12 threads gives 3 frame threads and 3 threads gives 1.
    return threads >= 32 ? 6 : threads >= 16 ? 5 : threads >= 8 ? 3 : threads >= 4 ? 2 : 1;
}

} // namespace

bool IsIndexInFrontMuxer(const AVOutputFormat* format) {
    return format != nullptr && format->name != nullptr &&
           std::find(std::begin(kIndexInFrontMuxers), std::end(kIndexInFrontMuxers),
                     std::string_view(format->name)) != std::end(kIndexInFrontMuxers);
}

void ApplyEncoderDefaults(AVCodecContext* context, const AVCodec* encoder) {
    if (context == nullptr || encoder == nullptr) {
        return;
    }
    for (const EncoderOptionDefault& option : kEncoderOptionDefaults) {
        // The std::string copies supply the NUL-terminated text the option calls need; an encoder
        // build without the option is skipped, and the result of av_opt_set is ignored.
        if (IsNamed(encoder, option.encoderName) &&
            HasPrivateOption(context->priv_data, std::string(option.optionName).c_str())) {
            av_opt_set(context->priv_data, std::string(option.optionName).c_str(),
                       std::string(option.value).c_str(), 0);
        }
    }
    for (const std::string_view name : kLongGopEncoders) {
        if (IsNamed(encoder, name)) {
            // This overwrites gop_size for these encoders whatever it held before.
            context->gop_size = kLongGopFrames;
        }
    }
}

void ApplyContainerCodecTag(AVCodecContext* context, const AVOutputFormat* format) {
    // A codec_tag of 0 means no tag was chosen, so a tag the task set is kept.
    if (context != nullptr && context->codec_id == AV_CODEC_ID_HEVC && context->codec_tag == 0 &&
        IsIndexInFrontMuxer(format)) {
        context->codec_tag = MKTAG('h', 'v', 'c', '1');
    }
}

std::string ApplyEncoderThreadShare(AVCodecContext* context, int threadCount) {
    if (context == nullptr || context->codec == nullptr || threadCount <= 0 ||
        context->priv_data == nullptr) {
        return {};
    }
    const std::string count = std::to_string(threadCount);
    // With threadCount 8 this adds "pools=8:frame-threads=3", minus any key the task already
    // named.
    if (IsNamed(context->codec, "libx265") && HasPrivateOption(context->priv_data, "x265-params")) {
        return AddParameters(
            context->priv_data, "x265-params",
            {{"pools", count}, {"frame-threads", std::to_string(X265FrameThreads(threadCount))}});
    }
    if (IsNamed(context->codec, "libsvtav1") &&
        HasPrivateOption(context->priv_data, "svtav1-params")) {
        return AddParameters(context->priv_data, "svtav1-params", {{"lp", count}});
    }
    return {};
}

bool IsWaitingForFirstPicture(const AVCodecContext* context) {
    // frame_number counts what was sent to an encoder, the end of the stream included.
    return context != nullptr && avcodec_is_open(const_cast<AVCodecContext*>(context)) != 0 &&
           IsNamed(context->codec, "libsvtav1") && context->frame_number == 0;
}

void ReleaseWaitingEncoder(AVCodecContext* context) {
    if (!IsWaitingForFirstPicture(context)) {
        return;
    }
    FramePtr picture(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    // If allocation fails, the encoder is left as it was.
    if (!picture || !packet) {
        return;
    }
    picture->width = context->width;
    picture->height = context->height;
    picture->format = context->pix_fmt;
    picture->pts = 0;
    if (av_frame_get_buffer(picture.get(), 0) < 0) {
        return;
    }
    // av_image_fill_black takes ptrdiff_t line sizes while the frame holds int ones, hence the
    // copy.
    const ptrdiff_t lineSizes[4] = {picture->linesize[0], picture->linesize[1],
                                    picture->linesize[2], picture->linesize[3]};
    if (av_image_fill_black(picture->data, lineSizes, context->pix_fmt, picture->color_range,
                            context->width, context->height) < 0 ||
        avcodec_send_frame(context, picture.get()) < 0 ||
        avcodec_send_frame(context, nullptr) < 0) {
        return;
    }
    // After the null frame the encoder is flushing, so the loop drains packets until receive
    // reports the end of the stream or an error.
    while (avcodec_receive_packet(context, packet.get()) >= 0) {
        av_packet_unref(packet.get());
    }
}

bool RequestIndexInFront(AVFormatContext* context) {
    // HasPrivateOption treats priv_data as an option object, so a muxer without a private class is
    // turned away first.
    if (context == nullptr || !IsIndexInFrontMuxer(context->oformat) ||
        context->oformat->priv_class == nullptr ||
        !HasPrivateOption(context->priv_data, "movflags")) {
        return false;
    }
    // "+faststart" adds the flag to the muxer's existing movflags instead of replacing them.
    return av_opt_set(context->priv_data, "movflags", "+faststart", 0) >= 0;
}

void ForgoIndexInFront(AVFormatContext* context) {
    if (WritesIndexInFront(context)) {
        // "-faststart" clears only this flag and leaves the other movflags set.
        av_opt_set(context->priv_data, "movflags", "-faststart", 0);
    }
}

bool WritesIndexInFront(const AVFormatContext* context) {
    // Muxers without options of their own keep private data that is no option object.
    if (context == nullptr || context->priv_data == nullptr ||
        !IsIndexInFrontMuxer(context->oformat) || context->oformat->priv_class == nullptr) {
        return false;
    }
    void* privateData = context->priv_data;
    // The named constant's default value is its bit within the movflags unit, which is then tested
    // against the current flags.
    const AVOption* flag = av_opt_find(privateData, "faststart", "movflags", 0, 0);
    int64_t flags = 0;
    if (flag == nullptr || av_opt_get_int(privateData, "movflags", 0, &flags) < 0) {
        return false;
    }
    return (flags & flag->default_val.i64) != 0;
}

} // namespace talvoro
