/*
 * Drives the conversion options dialog without widgets: the dialog's lists, filter ticks, clip box
 * and time fields live in a state object, and the user's choices are written into a shared
 * ConversionSettings. Open comes first; it clears the state, fills every list from the chosen
 * profile (switching audio-only profiles to audio mode) and reads the source duration into the
 * stop fields. Changes then arrive through the setters or as label and text pairs (SetByLabel,
 * which reports refusals as messages), and picking certain codec entries swaps other lists by the
 * dependent-list rules. Confirm maps each selected entry to a setting and finishes by checking the
 * clip against the duration read.
 */
#include "OptionsDialogLogic.h"

#include "FormatChooser.h"
#include "TaskAssembly.h"

#include <algorithm>
#include <vector>

namespace talvoro {
namespace {

// Position matters: SetFilter indexes filterTicked by the ImageFilter value, and SetByLabel turns
// a table position back into an ImageFilter, so the order must follow that enumeration.
constexpr ImageFilterInfo kImageFilters[kImageFilterCount] = {
    {"视频图像水平翻转", "suiCheckBox2", "hflip"},
    {"视频图像垂直翻转", "suiCheckBox3", "vflip"},
    {"视频显示底片效果", "suiCheckBox4", "negate"},
};

// The order is relied on elsewhere: fields 0 to 2 are the start's hours, minutes and seconds and 3
// to 5 the stop's, which ApplyDuration, SetByLabel and ConfirmClip (field / 3, field % 3) all
// assume.
constexpr TimeFieldInfo kTimeFields[kTimeFieldCount] = {
    {"suiEdit2", kClipStartLabel, "时"}, {"suiEdit3", kClipStartLabel, "分"},
    {"suiEdit4", kClipStartLabel, "秒"}, {"suiEdit5", kClipStopLabel, "时"},
    {"suiEdit6", kClipStopLabel, "分"},  {"suiEdit7", kClipStopLabel, "秒"},
};

// Indexed by the OptionSlot value in both directions, so the order must match that enumeration.
constexpr std::string_view kSlotLabels[kOptionSlotCount] = {
    "视频编码器：", "视频比特率：", "视频分辨率：",   "视频帧率：", "音频编码器：",
    "音频比特率：", "音频采样率：", "视频缩放模式：", "音量调节：", "声道设置：",
};

// The lists that audio mode disables together with the filter boxes.
constexpr OptionSlot kVideoSlots[] = {OptionSlot::VideoCodec, OptionSlot::VideoBitrate,
                                      OptionSlot::FrameSize, OptionSlot::FrameRate,
                                      OptionSlot::Aspect};

// clang-format off
constexpr std::string_view kMjpegPicks[] = {"Mjpeg 视频压缩器"};
constexpr std::string_view kComputerMpeg4Picks[] = {"MPEG4 视频压缩器", "XviD 视频压缩器1",
    "XviD 视频压缩器2", "Divx 视频压缩器", "Divx 5 视频压缩器", "H264/AVC高清视频压缩器"};
constexpr std::string_view kPhoneMpeg4Picks[] = {"MPEG4视频压缩器", "H263高清视频压缩器"};
constexpr std::string_view kPhoneXvidPicks[] = {"XviD 视频压缩器1", "XviD 视频压缩器2",
    "Divx 5 视频压缩器"};
constexpr std::string_view kAacPicks[] = {"AAC音频编码器"};
constexpr std::string_view kAmrPicks[] = {"AMR音频编码器"};

// Each replacement names a slot, a shared list and a 1-based default entry for ShowList;
// kHighRateBitrates shows list "VB6" with its 9th entry selected.
constexpr ListReplacement kHighRateBitrates[] = {{OptionSlot::VideoBitrate, "VB6", 9}};
constexpr ListReplacement kMpeg4Bitrates[] = {{OptionSlot::VideoBitrate, "VB1", 3}};
constexpr ListReplacement kCifSizes[] = {{OptionSlot::FrameSize, "SZ5", 2}};
constexpr ListReplacement kSmallSizes[] = {{OptionSlot::FrameSize, "SZ6", 5}};
constexpr ListReplacement k3gpAacAudio[] = {{OptionSlot::AudioBitrate, "AB5", 6},
    {OptionSlot::SampleRate, "SR9", 1}, {OptionSlot::Channels, "CH2", 1}};
constexpr ListReplacement kAmrAudio[] = {{OptionSlot::AudioBitrate, "AB9", 5},
    {OptionSlot::SampleRate, "SR9", 1}, {OptionSlot::Channels, "CH2", 1}};
constexpr ListReplacement k3g2AacAudio[] = {{OptionSlot::AudioBitrate, "AB6", 1},
    {OptionSlot::SampleRate, "SR10", 5}, {OptionSlot::Channels, "CH1", 1}};
constexpr ListReplacement kSymbianAacAudio[] = {{OptionSlot::AudioBitrate, "AB7", 1},
    {OptionSlot::SampleRate, "SR10", 6}, {OptionSlot::Channels, "CH1", 1}};
constexpr ListReplacement kPhoneMp4AacAudio[] = {{OptionSlot::AudioBitrate, "AB8", 1},
    {OptionSlot::SampleRate, "SR10", 5}, {OptionSlot::Channels, "CH1", 1}};

// Each rule reads: first and last profile index (both inclusive), the slot whose change triggers
// it, the entries that trigger it and the lists to show. For profile 100, picking the AAC encoder
// in the audio codec list matches only the fifth rule, which shows AB5 at entry 6 and SR9 and CH2
// at entry 1.
constexpr DependentListRule kDependentListRules[] = {
    {1, 3, OptionSlot::VideoCodec, kMjpegPicks, kHighRateBitrates},
    {1, 3, OptionSlot::VideoCodec, kComputerMpeg4Picks, kMpeg4Bitrates},
    {100, 101, OptionSlot::VideoCodec, kPhoneMpeg4Picks, kCifSizes},
    {100, 101, OptionSlot::VideoCodec, kPhoneXvidPicks, kSmallSizes},
    {100, 100, OptionSlot::AudioCodec, kAacPicks, k3gpAacAudio},
    {100, 103, OptionSlot::AudioCodec, kAmrPicks, kAmrAudio},
    {101, 101, OptionSlot::AudioCodec, kAacPicks, k3g2AacAudio},
    {102, 102, OptionSlot::AudioCodec, kAacPicks, kSymbianAacAudio},
    {103, 103, OptionSlot::AudioCodec, kAacPicks, kPhoneMp4AacAudio},
};
// clang-format on

// Field values are capped so that any digits typed give a time that fits 64 bits; a capped
// value is far beyond every real duration and is refused like the value typed.
constexpr std::int64_t kTimeFieldCap = 1'000'000'000'000;

// Empty text counts as digits, so an empty part passes here; ConfirmClip later turns an empty
// field into "00".
bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The cap is applied at every step, so the running value never exceeds 10^13 + 9 before capping; a
// capped hours field gives 10^12 * 3600 * 1000 = 3.6 * 10^18 ms, still below the 64-bit limit of
// about 9.2 * 10^18.
std::int64_t FieldValue(std::string_view digits) {
    std::int64_t value = 0;
    for (const char digit : digits) {
        value = std::min(value * 10 + (digit - '0'), kTimeFieldCap);
    }
    return value;
}

// Pads one digit only: 5 gives "05", while 123 stays "123".
std::string TwoDigits(std::int64_t value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
}

// Only these exact words are accepted, case-sensitively; anything else gives nullopt, which
// SetByLabel turns into a refusal.
std::optional<bool> ParseTick(std::string_view value) {
    constexpr std::string_view kTicked[] = {"1", "true", "on", "是"};
    constexpr std::string_view kUnticked[] = {"0", "false", "off", "否"};
    if (std::find(std::begin(kTicked), std::end(kTicked), value) != std::end(kTicked)) {
        return true;
    }
    if (std::find(std::begin(kUnticked), std::end(kUnticked), value) != std::end(kUnticked)) {
        return false;
    }
    return std::nullopt;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Joins with ", ": the texts a and b give "\"a\", \"b\"".
template <typename Range> std::string QuotedList(const Range& texts) {
    std::string joined;
    for (const std::string_view text : texts) {
        joined += (joined.empty() ? "" : ", ") + Quoted(text);
    }
    return joined;
}

std::string DisabledMessage(std::string_view label) {
    return Quoted(label) + " is disabled";
}

} // namespace

std::span<const ImageFilterInfo> ImageFilters() {
    return kImageFilters;
}

std::span<const TimeFieldInfo> TimeFields() {
    return kTimeFields;
}

std::string_view OptionSlotLabel(OptionSlot slot) {
    // Indexes the table directly, so slot must be one of the kOptionSlotCount slots.
    return kSlotLabels[static_cast<std::size_t>(slot)];
}

std::optional<OptionSlot> FindOptionSlotByLabel(std::string_view label) {
    const auto found = std::find(std::begin(kSlotLabels), std::end(kSlotLabels), label);
    if (found == std::end(kSlotLabels)) {
        return std::nullopt;
    }
    // The table position becomes the slot value, which holds because the table follows the
    // enumeration's order.
    return static_cast<OptionSlot>(found - std::begin(kSlotLabels));
}

std::span<const DependentListRule> DependentListRules() {
    return kDependentListRules;
}

std::string_view DialogList::SelectedText() const {
    // kNoSelection and any index outside the entries both give an empty view.
    if (selected < 0 || static_cast<std::size_t>(selected) >= entries.size()) {
        return {};
    }
    return entries[static_cast<std::size_t>(selected)];
}

OptionsDialogLogic::OptionsDialogLogic(ConversionSettings& settings) : settings_(settings) {}

void OptionsDialogLogic::Open(const std::string& outputFolder, const std::string& durationFile,
                              const DurationReader& readDuration) {
    // Clearing first drops the previous profile's lists, ticks and filters, so nothing carries
    // over into the new fill.
    Clear();
    Fill(outputFolder);
    ReadDuration(durationFile, readDuration);
}

// Besides the dialog state, this empties the settings' filters and video tag and forgets the
// profile, so Confirm refuses until Fill finds one.
void OptionsDialogLogic::Clear() {
    state_.sourcePath.clear();
    for (DialogList& list : state_.lists) {
        list.listName = {};
        list.entries = {};
        list.selected = DialogList::kNoSelection;
    }
    state_.filterTicked.fill(false);
    settings_.videoFilters.clear();
    settings_.videoTag.clear();
    profile_ = nullptr;
}

void OptionsDialogLogic::Fill(const std::string& outputFolder) {
    outputFolder_ = outputFolder;
    state_.sourcePath = settings_.inputPath;
    // Video mode is set first for every profile, re-enabling the video lists and clearing format,
    // disc target and TV norm; an unknown profile index then returns with every list empty and
    // profile_ null.
    VideoMode();
    profile_ = ProfileCatalogue::Find(settings_.profileIndex);
    if (profile_ == nullptr) {
        return;
    }
    settings_.outputPath = OutputPathFor(outputFolder, state_.sourcePath, profile_->fileExtension);
    settings_.outputExtension = profile_->outputExtension;
    // Audio mode only disables lists; the loop below still fills them, so they show their entries
    // greyed out.
    if (profile_->isAudioOnly) {
        AudioMode();
    }
    for (std::size_t slot = 0; slot < kOptionSlotCount; ++slot) {
        const OptionChoice& choice = profile_->choices[slot];
        ShowList(static_cast<OptionSlot>(slot), choice.list->name, choice.defaultNumber);
    }
    // A profile without a format name keeps the empty one that VideoMode left.
    if (!profile_->formatName.empty()) {
        settings_.formatName = profile_->formatName;
    }
    state_.discTarget = profile_->discTarget;
}

void OptionsDialogLogic::VideoMode() {
    for (const OptionSlot slot : kVideoSlots) {
        MutableList(slot).enabled = true;
    }
    state_.filtersEnabled = true;
    state_.mediaMode = kMediaModeVideo;
    settings_.formatName.clear();
    state_.discTarget.clear();
    settings_.tvNorm.clear();
}

void OptionsDialogLogic::AudioMode() {
    for (const OptionSlot slot : kVideoSlots) {
        MutableList(slot).enabled = false;
    }
    state_.filtersEnabled = false;
    state_.mediaMode = kMediaModeAudio;
}

void OptionsDialogLogic::ReadDuration(const std::string& file, const DurationReader& readDuration) {
    // No file, or no reader, is handled like an unreadable file: the stop fields are emptied and
    // no duration is kept.
    if (file.empty() || !readDuration) {
        ApplyDuration(std::nullopt);
        return;
    }
    ApplyDuration(readDuration(InputOptionsForFile(file)));
}

void OptionsDialogLogic::ApplyDuration(std::optional<std::int64_t> durationUs) {
    // The start fields always begin at "00", whether or not a duration is read.
    for (std::size_t field = 0; field < 3; ++field) {
        state_.timeFields[field] = "00";
    }
    // A file that opens without a known duration gives the library's "no time", a negative
    // number: nothing was read then either.
    if (!durationUs || *durationUs < 0) {
        // Dropping the duration makes ConfirmClip refuse any clip; sourceSeconds is left as it
        // was.
        durationSeconds_.reset();
        for (std::size_t field = 3; field < kTimeFieldCount; ++field) {
            state_.timeFields[field].clear();
        }
        return;
    }
    // For 3,725,000,000 us: 3725 s, 1 hour, 2 minutes and 5 seconds, shown as "01", "02", "05".
    const std::int64_t seconds = *durationUs / 1'000'000;
    durationSeconds_ = seconds;
    state_.sourceSeconds = std::to_string(seconds);
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds - hours * 3600) / 60;
    const std::int64_t rest = seconds - hours * 3600 - minutes * 60;
    state_.timeFields[3] = TwoDigits(hours);
    state_.timeFields[4] = TwoDigits(minutes);
    state_.timeFields[5] = TwoDigits(rest);
}

// An unknown list name gives an empty list. The default number is 1-based: 9 in a 12-entry list
// selects index 8, while 0 or 13 selects nothing.
void OptionsDialogLogic::ShowList(OptionSlot slot, std::string_view listName, int defaultNumber) {
    DialogList& list = MutableList(slot);
    const OptionList* shared = ProfileCatalogue::FindOptionList(listName);
    list.listName = shared == nullptr ? std::string_view{} : shared->name;
    list.entries = shared == nullptr ? std::span<const std::string_view>{} : shared->entries;
    list.selected =
        defaultNumber >= 1 && static_cast<std::size_t>(defaultNumber) <= list.entries.size()
            ? defaultNumber - 1
            : DialogList::kNoSelection;
}

void OptionsDialogLogic::SelectEntry(OptionSlot slot, int position) {
    DialogList& list = MutableList(slot);
    // Out-of-range positions and a re-pick of the current entry are ignored, so dependent lists
    // are only reset by a real change.
    if (position < 0 || static_cast<std::size_t>(position) >= list.entries.size() ||
        position == list.selected) {
        return;
    }
    list.selected = position;
    if (slot == OptionSlot::VideoCodec || slot == OptionSlot::AudioCodec) {
        ApplyDependentLists(slot, list.SelectedText());
    }
}

// Every matching rule applies in table order; were two rules to replace the same slot, the later
// one would win.
void OptionsDialogLogic::ApplyDependentLists(OptionSlot changedSlot, std::string_view picked) {
    const std::int32_t profileIndex = settings_.profileIndex;
    for (const DependentListRule& rule : kDependentListRules) {
        if (rule.changedSlot != changedSlot || profileIndex < rule.firstProfile ||
            profileIndex > rule.lastProfile ||
            std::find(rule.pickedEntries.begin(), rule.pickedEntries.end(), picked) ==
                rule.pickedEntries.end()) {
            continue;
        }
        for (const ListReplacement& replacement : rule.replacements) {
            ShowList(replacement.slot, replacement.listName, replacement.defaultNumber);
        }
    }
}

// Checks run in this order: an empty list (no profile), a disabled list, then an unknown entry,
// whose message lists every valid entry. Success returns a result with no message.
DialogInputResult OptionsDialogLogic::SelectEntryByText(OptionSlot slot, std::string_view entry) {
    const DialogList& list = State().List(slot);
    const std::string_view label = OptionSlotLabel(slot);
    if (list.entries.empty()) {
        return {Quoted(label) + " has no entries: the chosen profile index names no profile"};
    }
    if (!list.enabled) {
        return {DisabledMessage(label)};
    }
    const auto found = std::find(list.entries.begin(), list.entries.end(), entry);
    if (found == list.entries.end()) {
        return {Quoted(label) + " has no entry " + Quoted(entry) +
                "; valid entries: " + QuotedList(list.entries)};
    }
    SelectEntry(slot, static_cast<int>(found - list.entries.begin()));
    return {};
}

void OptionsDialogLogic::SetFilter(ImageFilter filter, bool ticked) {
    state_.filterTicked[static_cast<std::size_t>(filter)] = ticked;
}

void OptionsDialogLogic::SetClipTicked(bool ticked) {
    state_.clipTicked = ticked;
}

void OptionsDialogLogic::ResetClipBox(bool enabled) {
    state_.clipTicked = false;
    state_.clipBoxEnabled = enabled;
}

void OptionsDialogLogic::SetTimeField(TimeField field, std::string text) {
    state_.timeFields[static_cast<std::size_t>(field)] = std::move(text);
}

// Dispatch order: option list labels, then the clip box and filter boxes, then the clip start and
// stop fields, and anything else is refused with the full list of labels.
DialogInputResult OptionsDialogLogic::SetByLabel(std::string_view label, std::string_view value) {
    if (const auto slot = FindOptionSlotByLabel(label)) {
        return SelectEntryByText(*slot, value);
    }
    const bool isClipBox = label == kClipCheckBoxLabel;
    const auto filter =
        std::find_if(std::begin(kImageFilters), std::end(kImageFilters),
                     [&](const ImageFilterInfo& info) { return info.label == label; });
    if (isClipBox || filter != std::end(kImageFilters)) {
        // The value is parsed before the enabled check, so a malformed value is reported even for
        // a disabled box.
        const auto ticked = ParseTick(value);
        if (!ticked) {
            return {Quoted(label) + " takes 1 or 0, not " + Quoted(value)};
        }
        if (!(isClipBox ? state_.clipBoxEnabled : state_.filtersEnabled)) {
            return {DisabledMessage(label)};
        }
        if (isClipBox) {
            SetClipTicked(*ticked);
        } else {
            SetFilter(static_cast<ImageFilter>(filter - std::begin(kImageFilters)), *ticked);
        }
        return {};
    }
    if (label == kClipStartLabel || label == kClipStopLabel) {
        if (!state_.TimeFieldsEnabled()) {
            return {DisabledMessage(label) + " until " + Quoted(kClipCheckBoxLabel) + " is ticked"};
        }
        std::string parts[3];
        std::string_view rest = value;
        // Parts 0 and 1 must end at a colon and part 2 must contain none: "1:2:3" gives "1", "2",
        // "3", while "1:2" and "1:2:3:4" are refused. Parts are stored as typed, with no padding
        // or range check, so "0:75:0" later counts as 75 minutes.
        for (std::size_t part = 0; part < 3; ++part) {
            const auto colon = rest.find(':');
            if ((part < 2) == (colon == std::string_view::npos)) {
                return {Quoted(label) + " takes hh:mm:ss, not " + Quoted(value)};
            }
            parts[part] = std::string(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
            if (!IsDigits(parts[part])) {
                return {std::string(kDigitsOnlyMessage)};
            }
        }
        // The start label fills fields 0 to 2 and the stop label fields 3 to 5.
        const std::size_t first = label == kClipStartLabel ? 0 : 3;
        for (std::size_t part = 0; part < 3; ++part) {
            state_.timeFields[first + part] = std::move(parts[part]);
        }
        return {};
    }
    // The refusal lists every accepted label: the option lists, the filter boxes, the clip box and
    // the two clip fields.
    std::vector<std::string_view> labels(std::begin(kSlotLabels), std::end(kSlotLabels));
    for (const ImageFilterInfo& info : kImageFilters) {
        labels.push_back(info.label);
    }
    labels.insert(labels.end(), {kClipCheckBoxLabel, kClipStartLabel, kClipStopLabel});
    return {"no dialog label " + Quoted(label) + "; valid labels: " + QuotedList(labels)};
}

ConfirmResult OptionsDialogLogic::Confirm() {
    // Without a profile every list is empty and no step has a value to work with; the user
    // goes back to the chooser and picks one.
    if (profile_ == nullptr) {
        return {false, kChooseTypeMessage};
    }
    // A list with nothing selected gives nullopt, so its setting is left as it was.
    const auto selected = [this](OptionSlot slot) -> std::optional<std::string_view> {
        const DialogList& list = state_.List(slot);
        if (list.selected == DialogList::kNoSelection) {
            return std::nullopt;
        }
        return list.SelectedText();
    };

    // Mappers that return an optional leave the setting unchanged when an entry has no mapping;
    // sample rate, frame size and frame rate are assigned directly.
    if (const auto entry = selected(OptionSlot::Channels)) {
        if (const auto channels = MapChannels(*entry)) {
            settings_.audioChannels = *channels;
        }
    }
    if (const auto entry = selected(OptionSlot::SampleRate)) {
        settings_.audioSampleRate = MapSampleRate(*entry);
    }
    if (const auto entry = selected(OptionSlot::AudioBitrate)) {
        if (const auto bitrate = MapAudioBitrate(*entry)) {
            settings_.audioBitrate = *bitrate;
        }
    }
    if (const auto entry = selected(OptionSlot::FrameSize)) {
        settings_.frameSize = MapFrameSize(*entry);
    }
    if (const auto entry = selected(OptionSlot::FrameRate)) {
        settings_.frameRate = MapFrameRate(*entry);
    }
    if (const auto entry = selected(OptionSlot::Aspect)) {
        if (const auto aspect = MapAspect(*entry)) {
            settings_.aspectRatio = *aspect;
        }
    }
    if (const auto entry = selected(OptionSlot::VideoBitrate)) {
        if (const auto bitrate = MapVideoBitrate(*entry)) {
            settings_.videoBitrate = *bitrate;
        }
    }
    if (const auto entry = selected(OptionSlot::VideoCodec)) {
        // The tag is cleared first so that a disc entry, a codec without a tag, or an unmatched
        // entry keeps no tag from an earlier confirm.
        settings_.videoTag.clear();
        if (const DiscEntry* disc = FindDiscEntry(*entry)) {
            // ApplyDiscSettings runs before the filters, audio codec, target and volume steps, so
            // those later steps write over what it reset.
            ApplyDiscSettings(*disc);
        } else if (const VideoCodecEntry* codec = FindVideoCodecEntry(*entry)) {
            settings_.videoCodec = codec->codec;
            settings_.videoTag = codec->videoTag;
            if (!codec->formatName.empty()) {
                settings_.formatName = codec->formatName;
            }
        }
    }
    // Ticked filters are joined with commas in table order: horizontal flip and negative give
    // "hflip,negate", none gives an empty string.
    std::string filters;
    for (std::size_t filter = 0; filter < kImageFilterCount; ++filter) {
        if (state_.filterTicked[filter]) {
            filters += (filters.empty() ? "" : ",") + std::string(kImageFilters[filter].filterName);
        }
    }
    settings_.videoFilters = filters;
    // A disc keeps the sound its standard prescribes (MP2 for VCD and SVCD, AC-3 for DVD): the
    // audio list of the disc profiles offers none of those, and MP3 in a disc stream would not
    // play on a disc player.
    const bool isDisc = !state_.discTarget.empty();
    if (const auto entry = selected(OptionSlot::AudioCodec); entry && !isDisc) {
        if (const auto codec = MapAudioCodec(*entry)) {
            settings_.audioCodec = *codec;
        }
    }
    settings_.target = state_.discTarget;
    settings_.audioOnly = state_.mediaMode == kMediaModeAudio;
    if (const auto entry = selected(OptionSlot::Volume)) {
        if (const auto volume = MapVolume(*entry)) {
            settings_.audioVolume = *volume;
        }
    }
    return ConfirmClip();
}

// The output path is rebuilt with the disc's suffix in place of the profile's extension.
void OptionsDialogLogic::ApplyDiscSettings(const DiscEntry& disc) {
    settings_.target = disc.target;
    settings_.tvNorm = disc.tvNorm;
    settings_.audioChannels.clear();
    settings_.audioSampleRate.clear();
    settings_.frameSize.clear();
    settings_.frameRate.clear();
    settings_.aspectRatio.clear();
    settings_.formatName.clear();
    settings_.videoTag.clear();
    settings_.videoCodec.clear();
    settings_.audioCodec.clear();
    settings_.audioVolume = kVolumeUnchanged;
    settings_.videoBitrate = kBitrateAutomatic;
    settings_.audioBitrate = kBitrateAutomatic;
    settings_.outputPath = OutputPathFor(outputFolder_, state_.sourcePath, disc.outputSuffix);
}

ConfirmResult OptionsDialogLogic::ConfirmClip() {
    // An unticked box resets the clip start and mode and returns success; clipDuration is left
    // untouched.
    if (!state_.clipTicked) {
        settings_.clipStart = 0;
        settings_.clipMode = kClipNotSelected;
        return {true, {}};
    }
    std::int64_t seconds[2] = {0, 0};
    for (std::size_t field = 0; field < kTimeFieldCount; ++field) {
        std::string& text = state_.timeFields[field];
        // Empty fields become "00" in the dialog state itself, so the dialog then shows what was
        // counted.
        if (text.empty()) {
            text = "00";
        }
        if (!IsDigits(text)) {
            return {false, kDigitsOnlyMessage};
        }
        constexpr std::int64_t kUnitSeconds[3] = {3600, 60, 1};
        // field / 3 picks start or stop and field % 3 the unit.
        seconds[field / 3] += FieldValue(text) * kUnitSeconds[field % 3];
    }
    const std::int64_t startMs = seconds[0] * 1000;
    const std::int64_t stopMs = seconds[1] * 1000;
    // Only a duration read for this input counts: an unreadable input refuses every clip rather
    // than checking it against an earlier file's length.
    const std::int64_t totalMs = durationSeconds_.value_or(0) * 1000;
    // A stop equal to the duration is accepted. With start 00:01:00, stop 00:02:30 and a 200 s
    // file: 60000 ms, 150000 ms and 200000 ms give a clip start of 60000 and a duration of 90000.
    if (stopMs > totalMs) {
        return {false, kClipStopBeyondDurationMessage};
    }
    if (stopMs <= startMs) {
        return {false, kClipStopNotAfterStartMessage};
    }
    settings_.clipStart = startMs;
    settings_.clipDuration = stopMs - startMs;
    settings_.clipMode = kClipSelected;
    return {true, {}};
}

// Only ASCII digits, backspace (8) and enter (13) pass; every other key, the colon included, is
// refused.
bool OptionsDialogLogic::AcceptsTimeFieldKey(char32_t key) {
    constexpr char32_t kBackspace = 8;
    constexpr char32_t kEnter = 13;
    return (key >= U'0' && key <= U'9') || key == kBackspace || key == kEnter;
}

} // namespace talvoro
