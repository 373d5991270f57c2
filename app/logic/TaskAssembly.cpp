/*
 * Turns the conversion settings into the engine's input and output option records and keeps the
 * queue of batch jobs. Tables of member pointers carry each settings field to its output option.
 * Helper functions derive output file names and add "(New_N)" when a name collides. JobTable holds
 * a fixed number of slots, each marked free, deleted or full, and list row numbers count only the
 * full slots. PlanRebuild walks the full slots in order and gives each one an output name, which
 * it records so that later rows avoid it.
 */
#include "TaskAssembly.h"

#include "UnicodeProtocol.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// clang-format off
constexpr OpenDialogFilter kOpenDialogFilters[] = {
    {"所有支持的文件类型",
     "*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;"
     "*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.SWF;*.FLAC;*.M4A;*.MID;"
     "*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*.3g2;"
     "*.mkv;*.dv;*.yuv;*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt"},
    {"所有的文件 (*.*)", "*.*"},
    {"AVI文件 (*.avi)", "*.avi"},
    {"MPEG文件 (*.mpg;*.mpeg)", "*.mpg;*.mpeg"},
    {"Windows Media文件 (*.wmv;*.asf;*.asx)", "*.wmv;*.asf;*.asx"},
    {"Dat文件 (*.dat)", "*.dat"},
    {"DVD光盘VOB文件 (*.vob)", "*.vob"},
    {"Real类型文件 (*.rm;*.rmvb)", "*.rm;*.rmvb"},
    {"MP4类型文件 (*.mp4;*.m4v)", "*.mp4;*.m4v"},
    {"手机3GP文件 (*.3gp;*.3gpp)", "*.3gp;*.3gpp"},
    {"手机3GPP2文件 (*.3g2;*.3gp2)", "*.3g2;*.3gp2"},
    {"Flash文件 (*.swf)", "*.swf"},
    {"Quick Time文件 (*.mov;*.qt)", "*.mov;*.qt"},
    {"FLV类型文件 (*.flv)", "*.flv"},
    {"Raw视频文件 (*.yuv)", "*.yuv"},
    {"Raw h261类型文件 (*.h261)", "*.h261"},
    {"Raw h264类型文件 (*.h264)", "*.h264"},
    {"MJPEG类型文件 (*.mjpeg)", "*.mjpeg"},
    {"MKV视频文件 (*.mkv)", "*.mkv"},
    {"DV视频文件 (*.dv;*.dif)", "*.dv;*.dif"},
};
// clang-format on

constexpr std::string_view kDatExtension = ".dat";
constexpr std::string_view kDatInputFormat = "mpeg";
constexpr std::string_view kNewNameMarker = "(New_";
constexpr std::string_view kX264Codec = "libx264";
constexpr std::string_view kX264Preset = "libx264-default";
constexpr std::string_view kMpeg4Codec = "mpeg4";
constexpr std::string_view kAviExtension = ".avi";
// With the mpeg4 codec these tags survive only in ".avi" output; see ApplyCodecRule.
constexpr std::string_view kAviOnlyTags[] = {"DX50", "XVID"};

using Settings = ConversionSettings;
using Output = TOutputOptions;

// A text setting copied as it is unless empty or `skipped`.
struct TextCopy {
    // Pairing a settings field with an option field lets one loop copy every listed entry.
    std::string Settings::*from;
    std::string Output::*to;
    std::string_view skipped;
};
// An audioCodec equal to kSettingAuto is skipped, so the option keeps whatever it already holds.
constexpr TextCopy kTextCopies[] = {
    {&Settings::frameSize, &Output::FrameSize, {}},
    {&Settings::frameRate, &Output::FrameRate, {}},
    {&Settings::aspectRatio, &Output::FrameAspectRatio, {}},
    {&Settings::formatName, &Output::FileFormat, {}},
    {&Settings::videoFilters, &Output::VideoFilters, {}},
    {&Settings::videoTag, &Output::VideoTag, {}},
    {&Settings::audioCodec, &Output::AudioCodec, kSettingAuto},
};

// A text setting holding a decimal number, unless empty or `skipped`.
struct NumberCopy {
    std::string Settings::*from;
    std::int32_t Output::*to;
    std::string_view skipped;
};
// Text that does not parse whole as a 32-bit number is skipped as well.
constexpr NumberCopy kNumberCopies[] = {
    {&Settings::audioChannels, &Output::AudioChannels, {}},
    {&Settings::audioSampleRate, &Output::AudioSampleRate, kSettingAuto},
    {&Settings::audioVolume, &Output::AudioVolume, kVolumeUnchanged},
};

// A bit rate copied unless it is one of the "leave to the encoder" values.
struct BitrateCopy {
    std::int32_t Settings::*from;
    std::int32_t Output::*to;
    // Two values, so audio can skip both; video repeats the same value.
    std::int32_t skipped[2];
};
constexpr BitrateCopy kBitrateCopies[] = {
    {&Settings::videoBitrate, &Output::VideoBitrate, {kBitrateAutomatic, kBitrateAutomatic}},
    {&Settings::audioBitrate, &Output::AudioBitrate, {kBitrateAutomatic, kAudioBitrateSkipped}},
};

// A text setting that selects a code; any other text gives `otherwise`.
struct NamedCode {
    std::string_view text;
    std::int32_t code;
};
// Matching is exact and case-sensitive; for example, "DVD" falls back to kTargetNone.
constexpr NamedCode kTargetCodes[] = {
    {"vcd", kTargetVcd}, {"svcd", kTargetSvcd}, {"dvd", kTargetDvd}};
constexpr NamedCode kNormCodes[] = {{"PAL", kNormPal}, {"NTSC", kNormNtsc}};
struct CodeCopy {
    std::string Settings::*from;
    std::int32_t Output::*to;
    std::span<const NamedCode> codes;
    std::int32_t otherwise;
};
constexpr CodeCopy kCodeCopies[] = {
    {&Settings::target, &Output::Target, kTargetCodes, kTargetNone},
    {&Settings::tvNorm, &Output::TargetNorm, kNormCodes, kNormAuto},
};

// The whole text must be a number: "44100" gives 44100, while "44100Hz", an empty text, " 2", "+2"
// or a value outside int32 give nothing.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Changes only ASCII letters; every other byte, UTF-8 included, is left as it is, whatever the
// locale.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return lower;
}

std::string AsciiUpper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    return upper;
}

// The extension with its dot, or empty ("clip.3gp" gives ".3gp"; ".profile" has none).
std::string ExtensionOf(const std::string& path) {
    return fs::path(path).extension().string();
}

// An empty folder leaves the file name as it is, relative to the working folder.
std::string JoinFolder(const std::string& folder, const std::string& fileName) {
    if (folder.empty()) {
        return fileName;
    }
    return (fs::path(folder) / fileName).string();
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // A query error, such as denied access, counts as missing.
    return !path.empty() && fs::exists(fs::path(path), error);
}

// Both names reach the same file (links and spelled-differently paths included).
bool IsSameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    // Both names must exist, and any error from equivalent counts as different files.
    return FileExists(a) && FileExists(b) && fs::equivalent(fs::path(a), fs::path(b), error);
}

// base + "(New_N)" + extension with the smallest N from 1 whose file does not exist and that no
// earlier task of the batch writes.
std::string FreeNewName(const std::string& base, const std::string& extension,
                        std::span<const std::string> takenNames = {}) {
    // For example, base "/out/a" and extension ".mp4", with "/out/a(New_1).mp4" on disk, give
    // "/out/a(New_2).mp4".
    for (std::uint64_t number = 1;; ++number) {
        std::string candidate =
            base + std::string(kNewNameMarker) + std::to_string(number) + ")" + extension;
        if (!FileExists(candidate) &&
            std::find(takenNames.begin(), takenNames.end(), candidate) == takenNames.end()) {
            return candidate;
        }
    }
}

std::pair<std::string, std::string> SplitExtension(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    // For example, "/out/a.b.mp4" splits into "/out/a.b" and ".mp4".
    return {path.substr(0, path.size() - extension.size()), extension};
}

} // namespace

std::span<const OpenDialogFilter> OpenDialogFilters() {
    return kOpenDialogFilters;
}

TInputOptions InputOptionsForFile(const std::string& sourcePath) {
    TInputOptions options;
    InitInputOptions(options);
    options.FileName = sourcePath;
    // Compared in lower case, so "CLIP.DAT" also gets the mpeg input format.
    if (AsciiLower(ExtensionOf(sourcePath)) == kDatExtension) {
        options.FileFormat = kDatInputFormat;
    }
    return options;
}

TInputOptions InputOptionsForAdd(const std::string& sourcePath, std::int64_t clipStartMs) {
    TInputOptions options = InputOptionsForFile(sourcePath);
    // A negative start means no clip; otherwise the milliseconds are multiplied by 1000, so 1500
    // becomes 1500000.
    if (clipStartMs >= 0) {
        options.StartTime = clipStartMs * 1000;
    }
    return options;
}

std::string OutputPathFor(const std::string& outputFolder, const std::string& sourcePath,
                          std::string_view newExtension) {
    // The name is taken first, then its stem, so "/v/a.b.mkv" with ".mp4" gives folder/"a.b.mp4".
    const fs::path fileName = fs::path(sourcePath).filename();
    return JoinFolder(outputFolder, fileName.stem().string() + std::string(newExtension));
}

std::string SeveralFilesOutputPath(const std::string& outputFolder, const std::string& sourcePath,
                                   const std::string& dialogOutputPath) {
    // Before the first add of a run inputPath is empty, and the dialog's output path is the
    // folder + "/" + the bare extension (".avi"): a name that is all extension, which the path
    // library reads as a hidden file without one.
    const std::string fileName = fs::path(dialogOutputPath).filename().string();
    // For example, "/out/.avi" has its dot at 0 and keeps ".avi"; a name with no dot gives an
    // empty extension.
    const auto dot = fileName.rfind('.');
    return OutputPathFor(outputFolder, sourcePath,
                         dot == std::string::npos ? std::string() : fileName.substr(dot));
}

void CopySettingsToOutputOptions(const ConversionSettings& settings, TOutputOptions& options) {
    // The order matters: ApplyCodecRule runs last and may replace the VideoTag copied here.
    for (const TextCopy& copy : kTextCopies) {
        const std::string& value = settings.*copy.from;
        if (!value.empty() && value != copy.skipped) {
            options.*copy.to = value;
        }
    }
    for (const NumberCopy& copy : kNumberCopies) {
        const std::string& value = settings.*copy.from;
        if (value.empty() || value == copy.skipped) {
            continue;
        }
        if (const auto number = ParseInt32(value)) {
            options.*copy.to = *number;
        }
    }
    for (const BitrateCopy& copy : kBitrateCopies) {
        const std::int32_t value = settings.*copy.from;
        if (value != copy.skipped[0] && value != copy.skipped[1]) {
            options.*copy.to = value;
        }
    }
    for (const CodeCopy& copy : kCodeCopies) {
        const std::string& value = settings.*copy.from;
        // Set to the fallback first, so any text that matches nothing, an empty one included,
        // gives `otherwise`.
        options.*copy.to = copy.otherwise;
        for (const NamedCode& code : copy.codes) {
            if (code.text == value) {
                options.*copy.to = code.code;
            }
        }
    }
    options.DisableVideo = settings.audioOnly;
    // Runs last so that it can clear or replace the tag copied above.
    ApplyCodecRule(settings, options);
}

void ApplyCodecRule(const ConversionSettings& settings, TOutputOptions& options) {
    // With no codec chosen, the codec and tag stay as copied.
    if (settings.videoCodec.empty()) {
        return;
    }
    options.VideoCodec = settings.videoCodec;
    if (settings.videoCodec == kX264Codec) {
        options.VideoPreset = kX264Preset;
    } else if (settings.videoCodec == kMpeg4Codec) {
        // For mpeg4, a DX50 or XVID tag is kept only when outputExtension equals ".avi" exactly;
        // ".AVI" or any other tag clears it.
        const bool isAviTag = std::find(std::begin(kAviOnlyTags), std::end(kAviOnlyTags),
                                        settings.videoTag) != std::end(kAviOnlyTags);
        if (isAviTag && settings.outputExtension == kAviExtension) {
            options.VideoTag = settings.videoTag;
        } else {
            options.VideoTag.clear();
        }
    }
}

TOutputOptions OutputOptionsForAdd(const ConversionSettings& settings,
                                   const std::string& outputName, ClipUse clipUse) {
    TOutputOptions options;
    InitOutputOptions(options);
    options.FileName = outputName;
    CopySettingsToOutputOptions(settings, options);
    // Only a single-file clip changes the timing: a selected clip sets RecordingTime to
    // clipDuration times 1000, and any other mode sets StartTime to 0.
    if (clipUse == ClipUse::SingleFile) {
        if (settings.clipMode == kClipSelected) {
            options.RecordingTime = settings.clipDuration * 1000;
        } else {
            options.StartTime = 0;
        }
    }
    return options;
}

std::string ApplyNameRule(const std::string& wanted, CollisionChoice choice,
                          const std::string& sourcePath) {
    // The wanted name is returned when it is not the source and either no file has it or
    // overwriting was chosen. The source itself always gets a new name, even with Overwrite.
    if (!IsSameFile(wanted, sourcePath) &&
        (!FileExists(wanted) || choice == CollisionChoice::Overwrite)) {
        return wanted;
    }
    const auto [base, extension] = SplitExtension(wanted);
    // No batch list is passed here, so only the files on disk are avoided.
    return FreeNewName(base, extension);
}

std::string RebuildOutputName(const std::string& outputFolder, const std::string& storedOutputName,
                              CollisionChoice choice, const std::string& sourcePath,
                              std::span<const std::string> takenNames) {
    // Only the stored file part is kept; the folder is always the current output folder.
    const std::string fileName = fs::path(storedOutputName).filename().string();
    const std::string name = JoinFolder(outputFolder, fileName);
    const auto isTaken = [&takenNames](const std::string& candidate) {
        return std::find(takenNames.begin(), takenNames.end(), candidate) != takenNames.end();
    };
    // Only the file part is searched, so a folder whose name holds the marker stays intact.
    const auto marker = fileName.find(kNewNameMarker);
    // Without a marker, a name already planned for an earlier row gets a new number whatever the
    // choice; otherwise the usual collision rule decides.
    if (marker == std::string::npos) {
        if (isTaken(name)) {
            const auto [base, extension] = SplitExtension(name);
            return FreeNewName(base, extension, takenNames);
        }
        return ApplyNameRule(name, choice, sourcePath);
    }
    // A marker is stripped back to the plain name; for example, "/old/a(New_2).mp4" with folder
    // "/out" gives "/out/a.mp4". That plain name is reused unless it is the source, already
    // planned, or on disk while new names are wanted.
    const std::string base = JoinFolder(outputFolder, fileName.substr(0, marker));
    const std::string extension = ExtensionOf(name);
    const std::string plain = base + extension;
    if (IsSameFile(plain, sourcePath) || isTaken(plain) ||
        (FileExists(plain) && choice == CollisionChoice::GenerateNewName)) {
        return FreeNewName(base, extension, takenNames);
    }
    return plain;
}

std::string PlainOutputName(const std::string& outputFolder, const std::string& storedOutputName) {
    std::string fileName = fs::path(storedOutputName).filename().string();
    const auto marker = fileName.find(kNewNameMarker);
    // The same stripping as in RebuildOutputName, without any look at the disk or the batch.
    if (marker != std::string::npos) {
        fileName = fileName.substr(0, marker) + ExtensionOf(fileName);
    }
    // A folder typed as "pipe:1" is a folder of that name, never a protocol.
    return AsLocalFileName(JoinFolder(outputFolder, fileName));
}

ListRow MakeListRow(const std::string& sourcePath, const std::string& outputName) {
    ListRow row;
    row.sourcePath = sourcePath;
    // For example, "a.mp4" gives "MP4", and a name with no extension gives an empty text.
    const auto withoutDot = [](const std::string& path) {
        const std::string extension = ExtensionOf(path);
        return AsciiUpper(extension.empty() ? extension : extension.substr(1));
    };
    row.sourceFormat = withoutDot(sourcePath);
    row.targetFormat = withoutDot(outputName);
    return row;
}

// Walks from the last selected file backwards and stops at the first one that is missing; for
// example, [a, b missing, c] gives [c].
std::vector<std::string> SeveralFilesWalk(const std::vector<std::string>& selectedFiles) {
    std::vector<std::string> walk;
    for (auto file = selectedFiles.rbegin(); file != selectedFiles.rend(); ++file) {
        if (!FileExists(*file)) {
            break;
        }
        walk.push_back(*file);
    }
    return walk;
}

JobTable::JobTable() : slots_(kSlotCount) {}

void JobTable::ResetAll() {
    for (JobSlot& slot : slots_) {
        slot.slotState = kSlotFree;
    }
}

std::optional<std::size_t> JobTable::NextFreeSlot() const {
    // The first free slot wins; only when there is none is the first deleted slot reused.
    for (const std::string_view state : {kSlotFree, kSlotDeleted}) {
        const auto found = std::find_if(slots_.begin(), slots_.end(), [&](const JobSlot& slot) {
            return slot.slotState == state;
        });
        if (found != slots_.end()) {
            return static_cast<std::size_t>(found - slots_.begin());
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> JobTable::Store(const TInputOptions& inputOptions,
                                           const TOutputOptions& outputOptions) {
    // Gives nothing when every slot is full; a reused slot's old data is overwritten.
    const auto index = NextFreeSlot();
    if (index) {
        JobSlot& slot = slots_[*index];
        slot.inputOptions = inputOptions;
        slot.outputOptions = outputOptions;
        slot.slotState = kSlotFull;
    }
    return index;
}

void JobTable::RemoveRow(std::size_t row) {
    if (row >= kSlotCount) {
        return;
    }
    // The slot is marked deleted, then swapped step by step to the end, so the later slots move up
    // one place and keep their order.
    slots_[row].slotState = kSlotDeleted;
    for (std::size_t k = row; k + 1 < kSlotCount; ++k) {
        std::swap(slots_[k], slots_[k + 1]);
    }
}

bool JobTable::MoveRowUp(std::size_t row) {
    // Moves stay within the full rows, which RemoveRow keeps at the front of the table.
    if (row == 0 || row >= FullCount()) {
        return false;
    }
    std::swap(slots_[row], slots_[row - 1]);
    return true;
}

bool JobTable::MoveRowDown(std::size_t row) {
    // For example, with one full row, row 0 cannot move down, since 0 + 1 >= 1.
    if (row + 1 >= FullCount()) {
        return false;
    }
    std::swap(slots_[row], slots_[row + 1]);
    return true;
}

std::size_t JobTable::FullCount() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(),
                      [](const JobSlot& slot) { return slot.slotState == kSlotFull; }));
}

RebuildPlan PlanRebuild(const JobTable& table, const std::string& outputFolder,
                        CollisionChoice choice) {
    RebuildPlan plan;
    // Every task of the batch opens its output when it is made, so a later row must not be given
    // a name that an earlier one writes.
    std::vector<std::string> plannedNames;
    // Counts only full slots, so it matches the list's rows; a row whose source is missing still
    // takes its number.
    std::size_t row = 0;
    for (std::size_t index = 0; index < JobTable::kSlotCount; ++index) {
        const JobSlot& slot = table.Slot(index);
        if (slot.slotState != kSlotFull) {
            continue;
        }
        const std::string& source = slot.inputOptions.FileName;
        // A missing source becomes a failure, not a step, and its name is not added to the planned
        // names.
        if (!FileExists(source)) {
            plan.failures.push_back({row, std::string(kSourceMissingMessage) + source});
        } else {
            RebuildStep step;
            step.row = row;
            step.inputOptions = slot.inputOptions;
            step.outputName = RebuildOutputName(outputFolder, slot.outputOptions.FileName, choice,
                                                source, plannedNames);
            // The name stripped of its marker, before any collision handling.
            step.wantedName = PlainOutputName(outputFolder, slot.outputOptions.FileName);
            // Added after the choice, so each later row avoids it.
            plannedNames.push_back(step.outputName);
            step.outputOptions = slot.outputOptions;
            step.outputOptions.FileName = step.outputName;
            plan.steps.push_back(std::move(step));
        }
        ++row;
    }
    return plan;
}

bool EnsureOutputFolder(const std::string& outputFolder, std::string& error) {
    if (outputFolder.empty()) {
        error = "no output folder is set";
        return false;
    }
    std::error_code code;
    const fs::path folder(outputFolder);
    // An existing folder succeeds at once; otherwise it is created along with its parents.
    if (fs::is_directory(folder, code)) {
        return true;
    }
    fs::create_directories(folder, code);
    if (code) {
        error = outputFolder + ": " + code.message();
        return false;
    }
    // Checked again, so that a path which still is not a folder after creation is reported.
    if (!fs::is_directory(folder, code)) {
        error = outputFolder + ": not a folder";
        return false;
    }
    return true;
}

std::optional<std::size_t> BatchTaskMap::RowOfTask(std::int32_t taskIndex) const {
    // A negative index, or one past the end of the map, gives nothing.
    if (taskIndex < 0 || static_cast<std::size_t>(taskIndex) >= rowOfTask_.size()) {
        return std::nullopt;
    }
    return rowOfTask_[static_cast<std::size_t>(taskIndex)];
}

} // namespace talvoro
