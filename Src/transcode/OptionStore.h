// The generic option store of a transcoder: every option name the transcoder does not handle
// itself is set, by name, on throw-away library contexts through the libraries' own option
// system, and copied from there into the real decoder, encoder and format contexts when the setup
// creates them.
//
// Lifetime: made by the reset of a task and freed with the task (or the next reset). Used only on
// the thread that configures the task, never while its run is under way.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "LibraryHandles.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace talvoro {

// Option flags of the libraries (AV_OPT_FLAG_*), as the setup passes them to
// apply_stored_options: e.g. kEncodingOption | kVideoOption for a video encoder.
inline constexpr int kEncodingOption = AV_OPT_FLAG_ENCODING_PARAM;
inline constexpr int kDecodingOption = AV_OPT_FLAG_DECODING_PARAM;
inline constexpr int kAudioOption = AV_OPT_FLAG_AUDIO_PARAM;
inline constexpr int kVideoOption = AV_OPT_FLAG_VIDEO_PARAM;
inline constexpr int kSubtitleOption = AV_OPT_FLAG_SUBTITLE_PARAM;

class OptionStore {
public:
    // Codec option contexts, one per media type in this order.
    static constexpr std::array<AVMediaType, 5> kCodecTypes = {
        AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_SUBTITLE,
        AVMEDIA_TYPE_ATTACHMENT};

    // `scalerFlags`: the SWS_* flags the scaler option context is made with. Throws
    // TranscodeException when the library cannot make a context.
    explicit OptionStore(int scalerFlags);
    OptionStore(const OptionStore&) = delete;
    OptionStore& operator=(const OptionStore&) = delete;

    // Sets one option by name on the contexts that know it; true when set. A value the library
    // rejects is logged by the library at its error level and changes nothing. Setting a non-zero
    // debug option switches the log router to llDebug.
    bool set_generic_option(std::string_view name, std::string_view value);

    // Copies into `target` every stored option that `source` has and whose flags contain all bits
    // of `flags`. Both are objects with an AVClass (contexts of the libraries).
    void apply_stored_options(void* target, void* source, int flags) const;

    // The option context of a media type in kCodecTypes.
    AVCodecContext* codec_options(AVMediaType type) const;
    AVFormatContext* format_options() const { return formatOptions_.get(); }
    SwsContext* scaler_options() const { return scalerOptions_.get(); }

    // Names of every option set so far, in order, repetitions kept.
    const std::vector<std::string>& names_set() const { return namesSet_; }

private:
    std::array<CodecContextPtr, kCodecTypes.size()> codecOptions_;
    // Made by avformat_alloc_context and never opened: the output owner frees it without I/O.
    OutputFormatPtr formatOptions_;
    SwsContextPtr scalerOptions_;
    std::vector<std::string> namesSet_;
};

} // namespace talvoro
