#include "OptionStore.h"

#include <algorithm>
#include <iterator>

#include "EngineErrors.h"
#include "LogRouter.h"
#include "OptionValues.h"

extern "C" {
#include <libavutil/log.h>
}

namespace talvoro {

namespace {

// The option flag each codec option context accepts when a name is looked up, in the order of
// OptionStore::kCodecTypes; 0 accepts options of every media type.
constexpr std::array<int, OptionStore::kCodecTypes.size()> kCodecTypeFlags = {
    kVideoOption, kAudioOption, 0, kSubtitleOption, 0};

// Codec options that keep a video-only meaning: stored in the video context only and applied
// only where video options are. Today's "b" is an audio option as well (it shares its field with
// "ab"); treated so it would hand the video bit rate to the audio encoder.
constexpr std::string_view kVideoOnlyCodecOptions[] = {"b"};

bool IsVideoOnly(const std::string& name) {
    return std::find(std::begin(kVideoOnlyCodecOptions), std::end(kVideoOnlyCodecOptions), name) !=
           std::end(kVideoOnlyCodecOptions);
}

// Options that a leading "a", "v" or "s" routes to one media type ("vb" is the video "b").
struct TypePrefix {
    char letter;
    AVMediaType type;
};
constexpr TypePrefix kTypePrefixes[] = {
    {'a', AVMEDIA_TYPE_AUDIO}, {'v', AVMEDIA_TYPE_VIDEO}, {'s', AVMEDIA_TYPE_SUBTITLE}};

bool HasOption(void* context, const std::string& name, int requiredFlags) {
    return av_opt_find(context, name.c_str(), nullptr, requiredFlags, 0) != nullptr;
}

} // namespace

OptionStore::OptionStore(int scalerFlags) {
    for (size_t index = 0; index < kCodecTypes.size(); ++index) {
        codecOptions_[index].reset(avcodec_alloc_context3(nullptr));
        if (!codecOptions_[index]) {
            throw TranscodeException("avcodec_alloc_context3 failed");
        }
        codecOptions_[index]->codec_type = kCodecTypes[index];
    }
    formatOptions_.reset(avformat_alloc_context());
    if (!formatOptions_) {
        throw TranscodeException("avformat_alloc_context failed");
    }
    scalerOptions_.reset(sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P,
                                        scalerFlags, nullptr, nullptr, nullptr));
    if (!scalerOptions_) {
        throw TranscodeException("sws_getContext failed");
    }
}

AVCodecContext* OptionStore::codec_options(AVMediaType type) const {
    for (size_t index = 0; index < kCodecTypes.size(); ++index) {
        if (kCodecTypes[index] == type) {
            return codecOptions_[index].get();
        }
    }
    return nullptr;
}

bool OptionStore::set_generic_option(std::string_view nameText, std::string_view valueText) {
    const std::string name = TrimBlanks(nameText);
    const std::string value = TrimBlanks(valueText);
    if (name.empty() || value.empty()) {
        return false;
    }

    bool isMatched = false;
    int result = 0;
    std::string matchedName = name;
    // A codec option goes to every media type that may use it, so each encoder and decoder
    // finds it in the context of its own type.
    const bool isVideoOnly = IsVideoOnly(name);
    for (size_t index = 0; index < kCodecTypes.size() && result >= 0; ++index) {
        if (isVideoOnly && kCodecTypes[index] != AVMEDIA_TYPE_VIDEO) {
            continue;
        }
        if (HasOption(codecOptions_[index].get(), name, kCodecTypeFlags[index])) {
            isMatched = true;
            result = av_opt_set(codecOptions_[index].get(), name.c_str(), value.c_str(), 0);
        }
    }
    for (void* context :
         {static_cast<void*>(formatOptions_.get()), static_cast<void*>(scalerOptions_.get())}) {
        if (!isMatched && HasOption(context, name, 0)) {
            isMatched = true;
            result = av_opt_set(context, name.c_str(), value.c_str(), 0);
        }
    }
    if (!isMatched) {
        for (const TypePrefix& prefix : kTypePrefixes) {
            if (name.front() != prefix.letter) {
                continue;
            }
            AVCodecContext* context = codec_options(prefix.type);
            const std::string unprefixed = name.substr(1);
            if (HasOption(context, unprefixed, 0)) {
                isMatched = true;
                matchedName = unprefixed;
                result = av_opt_set(context, unprefixed.c_str(), value.c_str(), 0);
            }
        }
    }
    if (!isMatched) {
        return false;
    }
    if (result < 0) {
        // Through the library's log so that the router reports it like the library's own lines.
        av_log(nullptr, AV_LOG_ERROR, "Invalid value \"%s\" for option \"%s\"\n", value.c_str(),
               name.c_str());
        return false;
    }

    namesSet_.push_back(matchedName);
    if (codec_options(AVMEDIA_TYPE_VIDEO)->debug != 0 || formatOptions_->debug != 0) {
        Logger().SetLogLevel(llDebug);
    }
    return true;
}

void OptionStore::apply_stored_options(void* target, void* source, int flags) const {
    for (const std::string& name : namesSet_) {
        const AVOption* option = av_opt_find(source, name.c_str(), nullptr, 0, 0);
        if (option == nullptr) {
            continue;
        }
        const int optionFlags =
            IsVideoOnly(name) ? option->flags & ~(kAudioOption | kSubtitleOption) : option->flags;
        if ((optionFlags & flags) != flags) {
            continue;
        }
        uint8_t* text = nullptr;
        if (av_opt_get(source, name.c_str(), 0, &text) < 0 || text == nullptr) {
            continue;
        }
        const AvBufferPtr<uint8_t> textOwner(text);
        av_opt_set(target, name.c_str(), reinterpret_cast<const char*>(text), 0);
    }
}

} // namespace talvoro
