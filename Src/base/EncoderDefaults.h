// Settings today's encoders need before they open, kept as data: the speed and quality defaults
// of the HEVC, AV1 and VP9 encoders, the key-frame distance they get, the tag Apple's players
// want for HEVC in MP4, and the share of the cores for encoders that run thread pools of their
// own instead of the codec context's thread count.
#pragma once

#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace talvoro {

// A private option an encoder gets unless the task's options set it.
struct EncoderOptionDefault {
    std::string_view encoderName;
    std::string_view optionName;
    std::string_view value;
};

// Speed settings that keep a 1080p conversion within a few times real time on two cores.
// libvpx without a deadline runs "best", which is many times slower again.
inline constexpr EncoderOptionDefault kEncoderOptionDefaults[] = {
    {"libx265", "preset", "fast"},      {"libsvtav1", "preset", "8"},
    {"libvpx-vp9", "deadline", "good"}, {"libvpx-vp9", "cpu-used", "4"},
    {"libvpx-vp9", "row-mt", "1"},
};

// The library's default key-frame distance (12) suits the MPEG-4 era; these encoders read it as
// their own and would spend most of their bits on key frames.
inline constexpr std::string_view kLongGopEncoders[] = {"libx265", "libsvtav1", "libvpx-vp9"};
inline constexpr int kLongGopFrames = 250;

// Muxers of the MP4 family: their index (the moov box) can be written in front of the media data.
inline constexpr std::string_view kIndexInFrontMuxers[] = {"mp4", "mov", "ipod",
                                                           "psp", "3gp", "3g2"};

bool IsIndexInFrontMuxer(const AVOutputFormat* format);

// Sets the defaults above on a new encoder context (allocated for `encoder`, not yet open).
// Call before the task's stored options are applied, so that those win.
void ApplyEncoderDefaults(AVCodecContext* context, const AVCodec* encoder);

// "hvc1" for HEVC in an MP4-family file: Apple's players and many TVs refuse the "hev1" tag the
// muxer picks by default. Leaves a tag the task chose alone.
void ApplyContainerCodecTag(AVCodecContext* context, const AVOutputFormat* format);

// Encoders with their own thread pools (x265's pools, SVT-AV1's logical processors) ignore the
// context's thread count: they get `threadCount` through their parameters. 0 leaves them their
// automatic choice. Returns the parameter text set, empty when none was.
std::string ApplyEncoderThreadShare(AVCodecContext* context, int threadCount);

// SVT-AV1 (1.4) waits forever when an encoder that never got a picture is flushed or freed: a
// task stopped or failed before its first picture would never end. True for such an encoder.
bool IsWaitingForFirstPicture(const AVCodecContext* context);

// Gives such an encoder one blank picture and the end of the stream, and throws its packets
// away, so that it can be freed. Call only on an encoder whose output nobody writes any more.
void ReleaseWaitingEncoder(AVCodecContext* context);

// Asks the muxer of `context` to move the index in front of the media data when the file is
// complete (a second pass over the file). True when the muxer will do so.
bool RequestIndexInFront(AVFormatContext* context);

// Takes the request back, for a file whose trailer is written only to free the muxer.
void ForgoIndexInFront(AVFormatContext* context);

// Whether the muxer of `context` writes the index in front when it finishes.
bool WritesIndexInFront(const AVFormatContext* context);

} // namespace talvoro
