// Encoder presets: lookup in the built-in table or a preset file, the lines applied as options,
// and the translation of the old x264 wrapper's option names that the presets are written in.
//
// Today's libx264 encoder keeps most x264 settings as private options of its own; those cannot
// live in the generic option store, so the translated ones wait in
// PendingSettings::videoEncoderPrivateOptions until a video encoder is set up.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfigFolder.h"
#include "EncoderPresets.h"
#include "EngineErrors.h"
#include "LibraryHandles.h"
#include "LogRouter.h"
#include "MediaHelpers.h"
#include "OptionValues.h"
#include "Transcoder.h"
#include "UnicodeProtocol.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace talvoro {

namespace fs = std::filesystem;

namespace {

// The encoder whose private options the translations name.
constexpr char kX264EncoderName[] = "libx264";

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// --- Preset files ----------------------------------------------------------------------------

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Relative values of the XDG variables are to be ignored, as the base directory rules say.
bool IsAbsoluteFolder(const std::string& folder) {
    return !folder.empty() && folder.front() == '/';
}

// A preset file is a few hundred bytes of "name=value" lines; far more is no preset.
constexpr size_t kPresetFileLimitBytes = 64 * 1024;

// The whole file as bytes; the file layer's error when it cannot be opened or read. Only a
// regular file of at most kPresetFileLimitBytes is read: a device ("/dev/zero") would exhaust
// memory and a named pipe would block the task.
std::string ReadPresetFile(const fs::path& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw TranscodeException(ErrorText(fileName.string(), AVERROR(errno)));
    }
    const StdioFilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        throw TranscodeException(ErrorText(fileName.string(), AVERROR(ENOMEM)));
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        throw TranscodeException(fileName.string() + ": a preset must be a regular file");
    }
    const auto tooLarge = [&fileName] {
        return TranscodeException(fileName.string() + ": too large for a preset file (at most " +
                                  std::to_string(kPresetFileLimitBytes / 1024) + " KiB)");
    };
    if (static_cast<uint64_t>(status.st_size) > kPresetFileLimitBytes) {
        throw tooLarge();
    }
    std::string text;
    char block[4096];
    size_t bytesRead = 0;
    while ((bytesRead = std::fread(block, 1, sizeof block, file.get())) > 0) {
        text.append(block, bytesRead);
        // The file may grow while it is read.
        if (text.size() > kPresetFileLimitBytes) {
            throw tooLarge();
        }
    }
    if (std::ferror(file.get())) {
        throw TranscodeException(ErrorText(fileName.string(), AVERROR(EIO)));
    }
    return text;
}

// --- Translation of the old x264 option names --------------------------------------------------

// What a preset line with an old name becomes.
enum class Translation {
    PrivateOption, // the same value for a private option of the encoder
    Partitions,    // a flag list of partition types, as the private comma-separated list
    Flags,         // a flag list whose x264 flags become private options, the others stay generic
};

struct OldOptionRule {
    std::string_view oldName;
    Translation translation;
    std::string_view privateName; // PrivateOption and Partitions
};

// Old names the presets use whose options now live in the encoder. The names the generic codec
// options still carry with their meaning for libx264 (cmp, subq, me_range, g, keyint_min,
// i_qfactor, qcomp, qmin, qmax, qdiff, bf, refs, trellis, level, maxrate, bufsize) go to the
// option store unchanged.
constexpr OldOptionRule kOldX264Options[] = {
    {"coder", Translation::PrivateOption, "coder"},
    {"me_method", Translation::PrivateOption, "motion-est"},
    {"sc_threshold", Translation::PrivateOption, "sc_threshold"},
    {"b_strategy", Translation::PrivateOption, "b_strategy"},
    {"directpred", Translation::PrivateOption, "direct-pred"},
    {"cqp", Translation::PrivateOption, "qp"},
    {"wpredp", Translation::PrivateOption, "weightp"},
    {"partitions", Translation::Partitions, "partitions"},
    {"flags", Translation::Flags, {}},
    {"flags2", Translation::Flags, {}},
};

// An x264 flag of the old generic flag options and the private option that replaced it.
struct OldFlagRule {
    std::string_view optionName; // "flags" or "flags2"
    std::string_view flag;
    std::string_view privateName;
    std::string_view valueWhenSet;
    std::string_view valueWhenCleared;
};

// libx264 ignores the generic loop filter flag; deblocking is switched through x264's own
// parameters. Keeping "loop" in the generic flags would also do harm: the store copies the whole
// flag value, which would clear the closed-GOP flag libx264 sets by default.
constexpr OldFlagRule kOldX264Flags[] = {
    {"flags", "loop", "x264-params", "no-deblock=0", "no-deblock=1"},
    {"flags2", "bpyramid", "b-pyramid", "normal", "none"},
    {"flags2", "wpred", "weightb", "1", "0"},
    {"flags2", "mixed_refs", "mixed-refs", "1", "0"},
    {"flags2", "dct8x8", "8x8dct", "1", "0"},
    {"flags2", "fastpskip", "fast-pskip", "1", "0"},
    {"flags2", "mbtree", "mbtree", "1", "0"},
    {"flags2", "aud", "aud", "1", "0"},
    {"flags2", "psy", "psy", "1", "0"},
    {"flags2", "ssim", "ssim", "1", "0"},
    {"flags2", "intra_refresh", "intra-refresh", "1", "0"},
};

// Old partition flags and x264's names for the same partition types.
struct PartitionName {
    std::string_view flag;
    std::string_view x264Name;
};
constexpr PartitionName kPartitionNames[] = {
    {"parti4x4", "i4x4"}, {"parti8x8", "i8x8"}, {"partp4x4", "p4x4"},
    {"partp8x8", "p8x8"}, {"partb8x8", "b8x8"},
};

const OldOptionRule* FindOldOptionRule(std::string_view name) {
    for (const OldOptionRule& rule : kOldX264Options) {
        if (rule.oldName == name) {
            return &rule;
        }
    }
    return nullptr;
}

const OldFlagRule* FindOldFlagRule(std::string_view optionName, std::string_view flag) {
    for (const OldFlagRule& rule : kOldX264Flags) {
        if (rule.optionName == optionName && rule.flag == flag) {
            return &rule;
        }
    }
    return nullptr;
}

// One item of the libraries' flag-list syntax: "+name" sets, "-name" clears, a bare name
// replaces the value.
struct FlagItem {
    char sign = 0; // '+', '-' or 0
    std::string name;
};

std::vector<FlagItem> SplitFlagList(std::string_view text) {
    std::vector<FlagItem> items;
    while (!text.empty()) {
        FlagItem item;
        if (text.front() == '+' || text.front() == '-') {
            item.sign = text.front();
            text.remove_prefix(1);
        }
        const size_t end = text.find_first_of("+-");
        item.name = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        items.push_back(std::move(item));
    }
    return items;
}

using PrivateOptions = std::vector<std::pair<std::string, std::string>>;

const std::string* FindPrivateOption(const PrivateOptions& options, std::string_view name) {
    for (const auto& [optionName, value] : options) {
        if (optionName == name) {
            return &value;
        }
    }
    return nullptr;
}

// "key=value" items of an x264-params text joined with ":", an item replacing one of its key.
std::string MergeX264Params(const std::string& current, const std::string& item) {
    std::vector<std::string> items;
    std::string rest = current;
    while (!rest.empty()) {
        items.push_back(SplitAt(rest, ":", true));
    }
    const std::string key = item.substr(0, item.find('='));
    const auto sameKey = [&](const std::string& existing) {
        return existing.substr(0, existing.find('=')) == key;
    };
    const auto found = std::find_if(items.begin(), items.end(), sameKey);
    if (found != items.end()) {
        *found = item;
    } else {
        items.push_back(item);
    }
    std::string merged;
    for (const std::string& each : items) {
        merged += (merged.empty() ? "" : ":") + each;
    }
    return merged;
}

// Puts one option into the pending private options: a new name is appended, a known name takes
// the new value (x264-params items are merged by key).
void SetPrivateOption(PrivateOptions& options, const std::string& name, const std::string& value) {
    for (auto& [optionName, current] : options) {
        if (optionName == name) {
            current = name == "x264-params" ? MergeX264Params(current, value) : value;
            return;
        }
    }
    options.emplace_back(name, value);
}

// The private options of the installed libx264, for checking translated lines before they are
// kept; made on first use, as most lines need no check. Without libx264 nothing could use them.
class X264OptionCheck {
public:
    bool HasOption(const std::string& name) {
        void* options = PrivateOptions();
        return options != nullptr && av_opt_find(options, name.c_str(), nullptr, 0, 0) != nullptr;
    }

    // Whether the encoder accepts the value (set on a context of its own, never opened).
    bool AcceptsValue(const std::string& name, const std::string& value) {
        void* options = PrivateOptions();
        return options != nullptr && av_opt_set(options, name.c_str(), value.c_str(), 0) >= 0;
    }

private:
    void* PrivateOptions() {
        if (!isLookedUp_) {
            isLookedUp_ = true;
            const AVCodec* encoder = avcodec_find_encoder_by_name(kX264EncoderName);
            if (encoder != nullptr && encoder->priv_class != nullptr) {
                context_.reset(avcodec_alloc_context3(encoder));
            }
        }
        return context_ ? context_->priv_data : nullptr;
    }

    bool isLookedUp_ = false;
    CodecContextPtr context_;
};

// Applies one line of a preset text; `presetName` and `line` only serve the messages.
class PresetLineApplier {
public:
    PresetLineApplier(TCustomTranscoder& transcoder, PrivateOptions& privateOptions,
                      const std::string& presetName)
        : transcoder_(transcoder), privateOptions_(privateOptions), presetName_(presetName) {}

    void Apply(const std::string& line, const std::string& key, const std::string& value) {
        static constexpr std::string_view kCodecKeys[] = {"acodec", "vcodec", "scodec"};
        for (std::string_view codecKey : kCodecKeys) {
            if (EqualsIgnoringAsciiCase(key, codecKey)) {
                transcoder_.parse_option(std::string(codecKey), value);
                return;
            }
        }
        // The store trims both sides; the old names are matched the same way.
        const OldOptionRule* rule = FindOldOptionRule(TrimBlanks(key));
        if (rule == nullptr) {
            SetGeneric(line, key, value, value);
            return;
        }
        const std::string trimmedValue = TrimBlanks(value);
        PrivateOptions translated;
        std::string genericFlags;
        switch (rule->translation) {
        case Translation::PrivateOption:
            translated.emplace_back(rule->privateName, trimmedValue);
            break;
        case Translation::Partitions:
            translated.emplace_back(rule->privateName,
                                    TranslatePartitions(line, key, value, trimmedValue));
            break;
        case Translation::Flags:
            genericFlags = TranslateFlags(TrimBlanks(key), trimmedValue, translated);
            break;
        }
        // The whole line is checked before any of it is kept: a rejected line changes nothing.
        PrivateOptions accepted;
        for (const auto& [name, privateValue] : translated) {
            if (!x264_.HasOption(name)) {
                LogMessage(&transcoder_, llVerbose,
                           presetName_ + ": \"" + line + "\" has no counterpart \"" + name +
                               "\" in this libx264 and is ignored");
                continue;
            }
            if (!x264_.AcceptsValue(name, privateValue)) {
                throw InvalidLine(line, key, value);
            }
            accepted.emplace_back(name, privateValue);
        }
        if (!genericFlags.empty()) {
            SetGeneric(line, key, genericFlags, value);
        }
        for (const auto& [name, privateValue] : accepted) {
            SetPrivateOption(privateOptions_, name, privateValue);
        }
    }

private:
    TranscodeException InvalidLine(const std::string& line, const std::string& key,
                                   const std::string& value) const {
        return TranscodeException(presetName_ + ": Invalid option or argument: \"" + line +
                                  "\", parsed as \"" + key + "\" = \"" + value + "\"");
    }

    // Sets `value` (the line's value, or what the translation left of it) in the option store.
    void SetGeneric(const std::string& line, const std::string& key, const std::string& value,
                    const std::string& lineValue) {
        if (!transcoder_.set_generic_option(key, value)) {
            throw InvalidLine(line, key, lineValue);
        }
    }

    // The partition set after the old flag list, starting from the pending value (none when no
    // list was given yet, as the old option started from no partitions).
    std::string TranslatePartitions(const std::string& line, const std::string& key,
                                    const std::string& value, const std::string& flagList) {
        std::vector<std::string_view> enabled;
        if (const std::string* current = FindPrivateOption(privateOptions_, "partitions")) {
            for (const PartitionName& partition : kPartitionNames) {
                if (current->find(partition.x264Name) != std::string::npos) {
                    enabled.push_back(partition.x264Name);
                }
            }
        }
        for (const FlagItem& item : SplitFlagList(flagList)) {
            const auto known = std::find_if(
                std::begin(kPartitionNames), std::end(kPartitionNames),
                [&](const PartitionName& partition) { return partition.flag == item.name; });
            if (known == std::end(kPartitionNames)) {
                throw InvalidLine(line, key, value);
            }
            if (item.sign == 0) {
                enabled.clear();
            }
            std::erase(enabled, known->x264Name);
            if (item.sign != '-') {
                enabled.push_back(known->x264Name);
            }
        }
        // In x264's order, so that equal sets give equal texts.
        std::string list;
        for (const PartitionName& partition : kPartitionNames) {
            if (std::find(enabled.begin(), enabled.end(), partition.x264Name) != enabled.end()) {
                list += (list.empty() ? "" : ",") + std::string(partition.x264Name);
            }
        }
        return list.empty() ? "none" : list;
    }

    // Moves the x264 flags of the list into `translated`; returns the items left for the
    // generic option, in their order.
    static std::string TranslateFlags(const std::string& optionName, const std::string& flagList,
                                      PrivateOptions& translated) {
        std::string genericFlags;
        for (const FlagItem& item : SplitFlagList(flagList)) {
            const OldFlagRule* rule = FindOldFlagRule(optionName, item.name);
            if (rule == nullptr) {
                if (item.sign != 0) {
                    genericFlags += item.sign;
                }
                genericFlags += item.name;
                continue;
            }
            const std::string_view privateValue =
                item.sign == '-' ? rule->valueWhenCleared : rule->valueWhenSet;
            translated.emplace_back(rule->privateName, privateValue);
        }
        return genericFlags;
    }

    TCustomTranscoder& transcoder_;
    PrivateOptions& privateOptions_;
    const std::string& presetName_;
    X264OptionCheck x264_;
};

// A text with its line ends made LF: CR LF and lone CR become LF.
std::string WithLineFeeds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\r') {
            result.push_back(text[index]);
            continue;
        }
        result.push_back('\n');
        if (index + 1 < text.size() && text[index + 1] == '\n') {
            ++index;
        }
    }
    return result;
}

} // namespace

const TOptionsPreset* FindEncoderPreset(std::string_view name) {
    for (const TOptionsPreset& preset : kEncoderPresets) {
        if (EqualsIgnoringAsciiCase(preset.name, name)) {
            return &preset;
        }
    }
    return nullptr;
}

std::vector<fs::path> PresetFolders() {
    std::vector<fs::path> folders;
    const std::string presetDir = EnvironmentValue("TALVORO_PRESET_DIR");
    if (!presetDir.empty()) {
        folders.emplace_back(presetDir);
    }
    if (const fs::path config = UserConfigFolder(); !config.empty()) {
        folders.push_back(config / "presets");
    }
    if (const std::string program = ProgramFolder(); !program.empty()) {
        folders.push_back(fs::path(program) / "presets");
    }
    std::string dataDirs = EnvironmentValue("XDG_DATA_DIRS");
    if (dataDirs.empty()) {
        dataDirs = "/usr/local/share:/usr/share";
    }
    while (!dataDirs.empty()) {
        const std::string dataDir = SplitAt(dataDirs, ":", true);
        if (IsAbsoluteFolder(dataDir)) {
            folders.push_back(fs::path(dataDir) / "talvoro" / "presets");
        }
    }
    return folders;
}

std::optional<fs::path> FindPresetFile(const std::string& fileName) {
    if (fileName.empty()) {
        return std::nullopt;
    }
    if (IsExistingFile(fileName)) {
        return fs::path(fileName);
    }
    // A name with a folder part means that file only; "." and ".." name no preset.
    if (fileName.find('/') != std::string::npos || fileName == "." || fileName == "..") {
        return std::nullopt;
    }
    for (const fs::path& folder : PresetFolders()) {
        const fs::path candidate = folder / fileName;
        if (IsExistingFile(candidate.string())) {
            return candidate;
        }
    }
    return std::nullopt;
}

void TCustomTranscoder::apply_preset(const std::string& optionName, const std::string& value) {
    if (optionName.empty() || value.empty()) {
        return;
    }
    std::string presetName = value;
    std::string_view text;
    bool isFound = false;
    if (optionName.front() != 'f') {
        const TOptionsPreset* preset = FindEncoderPreset(presetName);
        if (preset == nullptr) {
            // "vpre default" with libx264 pending means "libx264-default".
            const char kind = optionName.front();
            const std::string* codecName = nullptr;
            if (kind == 'v' && !pending_.videoCodecName.empty()) {
                codecName = &pending_.videoCodecName;
            } else if (kind == 'a' && !pending_.audioCodecName.empty()) {
                codecName = &pending_.audioCodecName;
            } else if (!pending_.subtitleCodecName.empty()) {
                codecName = &pending_.subtitleCodecName;
            }
            if (codecName != nullptr) {
                presetName = *codecName + "-" + value;
                preset = FindEncoderPreset(presetName);
            }
        }
        if (preset != nullptr) {
            text = preset->text;
            isFound = true;
        }
    }
    std::string fileText;
    if (!isFound) {
        // Files are looked for under the name as given, never under a composed name.
        const std::optional<fs::path> file = FindPresetFile(value);
        if (!file) {
            throw TranscodeException("Preset \"" + value + "\" not found");
        }
        fileText = ReadPresetFile(*file);
        text = fileText;
    }

    PresetLineApplier applier(*this, pending_.videoEncoderPrivateOptions, presetName);
    std::string rest = WithLineFeeds(TrimBlanks(text));
    while (!rest.empty()) {
        const std::string line = TrimBlanks(SplitAt(rest, "\n", true));
        if (line.empty()) {
            continue;
        }
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string lineValue = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key.empty() || lineValue.empty()) {
            throw TranscodeException(presetName + ": Invalid syntax: \"" + line + "\"");
        }
        applier.Apply(line, key, lineValue);
    }
}

void TCustomTranscoder::apply_encoder_private_options(AVCodecContext* encoderContext) const {
    if (encoderContext == nullptr || encoderContext->priv_data == nullptr) {
        return;
    }
    for (const auto& [name, value] : pending_.videoEncoderPrivateOptions) {
        // Other encoders may not know x264's names: those are left for the encoders that do.
        if (av_opt_find(encoderContext->priv_data, name.c_str(), nullptr, 0, 0) == nullptr) {
            continue;
        }
        if (av_opt_set(encoderContext->priv_data, name.c_str(), value.c_str(), 0) < 0) {
            LogMessage(this, llWarning,
                       "Invalid value \"" + value + "\" for the encoder option \"" + name + "\"");
        }
    }
}

} // namespace talvoro
