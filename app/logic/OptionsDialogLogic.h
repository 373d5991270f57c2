// What the options dialog does without its widgets. The dialog's whole visible state is the plain
// OptionsDialogState below; the Qt window draws it and forwards the user's actions here, and the
// command-line front end drives the same logic by the dialog's label texts (SetByLabel).
//
// A showing runs Open (clear, fill, duration read); the user then changes entries, boxes and time
// fields; Confirm writes ConversionSettings and says whether the dialog may close. Cancel and the
// window's close box both leave ConversionSettings as it is and return to the format chooser, so
// the chooser never stays hidden behind a closed dialog.
//
// User-interface thread only.
#pragma once

#include "ConversionSettings.h"
#include "ConvertEngineOptions.h"
#include "OptionsDialogMapping.h"
#include "ProfileCatalogue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoro {

inline constexpr std::string_view kOptionsDialogCaption = "选项设置";
// mediaMode values ("Vedio" is the stored spelling).
inline constexpr std::string_view kMediaModeVideo = "Vedio";
inline constexpr std::string_view kMediaModeAudio = "Music";
// Information boxes of the dialog (caption kDialogMessageCaption, information icon, OK).
inline constexpr std::string_view kDialogMessageCaption = "提示";
inline constexpr std::string_view kClipStopBeyondDurationMessage =
    "截取时间设置错误，不允许停止时间大于时间长度！";
inline constexpr std::string_view kClipStopNotAfterStartMessage =
    "截取时间设置错误，不允许起始时间大于等于停止时间！";
inline constexpr std::string_view kDigitsOnlyMessage = "对不起，这里只能输入数字！";
inline constexpr std::string_view kClipCheckBoxLabel = "允许截取视频";
inline constexpr std::string_view kClipStartLabel = "转换起始时间：";
inline constexpr std::string_view kClipStopLabel = "转换停止时间：";

// The three image filter boxes (suiCheckBox2 ... 4), in the order their names join.
enum class ImageFilter { HorizontalFlip, VerticalFlip, Negative };
inline constexpr std::size_t kImageFilterCount = 3;

struct ImageFilterInfo {
    std::string_view label;
    std::string_view controlName;
    std::string_view filterName;
};
std::span<const ImageFilterInfo> ImageFilters();

// The six clip time fields suiEdit2 ... suiEdit7.
enum class TimeField {
    StartHours,
    StartMinutes,
    StartSeconds,
    StopHours,
    StopMinutes,
    StopSeconds
};
inline constexpr std::size_t kTimeFieldCount = 6;

struct TimeFieldInfo {
    std::string_view controlName;
    std::string_view groupLabel; // kClipStartLabel or kClipStopLabel
    std::string_view unitLabel;  // "时", "分", "秒"
};
std::span<const TimeFieldInfo> TimeFields();

// Labels of the ten lists as the dialog shows them ("视频编码器：" ...), by slot.
std::string_view OptionSlotLabel(OptionSlot slot);
std::optional<OptionSlot> FindOptionSlotByLabel(std::string_view label);

// One drop-down list: the catalogue list it shows (none while cleared) and its selection.
struct DialogList {
    // Catalogue name ("VB6"); empty while the list holds nothing.
    std::string_view listName;
    std::span<const std::string_view> entries;
    // Position counted from 0, or kNoSelection.
    int selected = -1;
    bool enabled = true;

    static constexpr int kNoSelection = -1;
    std::string_view SelectedText() const;
};

struct OptionsDialogState {
    // suiEdit1: the input file.
    std::string sourcePath;
    std::array<DialogList, kOptionSlotCount> lists;
    std::array<bool, kImageFilterCount> filterTicked{};
    bool filtersEnabled = true;
    // suiCheckBox1; the time fields are enabled exactly while it is ticked.
    bool clipTicked = false;
    bool clipBoxEnabled = true;
    std::array<std::string, kTimeFieldCount> timeFields;
    // The input's duration in whole seconds as text; empty until the first successful read.
    std::string sourceSeconds;
    std::string mediaMode;
    // "dvd", "svcd", "vcd" for the disc profiles, empty otherwise.
    std::string discTarget;

    const DialogList& List(OptionSlot slot) const { return lists[static_cast<std::size_t>(slot)]; }
    bool TimeFieldsEnabled() const { return clipTicked; }
};

// An input the dialog refused: message is empty when it was taken.
struct DialogInputResult {
    std::string message;
    bool ok() const { return message.empty(); }
};

struct ConfirmResult {
    // Close the format chooser, then the dialog; otherwise show `message` and stay open.
    bool accepted = false;
    std::string_view message;
};

// A list of the dialog that, when the user picks certain entries, refills other lists.
struct ListReplacement {
    OptionSlot slot;
    std::string_view listName;
    int defaultNumber;
};
struct DependentListRule {
    std::int32_t firstProfile;
    std::int32_t lastProfile;
    OptionSlot changedSlot;
    std::span<const std::string_view> pickedEntries;
    std::span<const ListReplacement> replacements;
};
std::span<const DependentListRule> DependentListRules();

class OptionsDialogLogic {
public:
    // The input's duration in microseconds, read by opening the file described by the options
    // (the dialog's own engine task); nullopt when the file cannot be opened.
    using DurationReader = std::function<std::optional<std::int64_t>(const TInputOptions&)>;

    explicit OptionsDialogLogic(ConversionSettings& settings);

    const OptionsDialogState& State() const { return state_; }

    // A showing: clear, fill from profileIndex and inputPath, then read the duration of
    // `durationFile` (the file last chosen in the single-file open dialog).
    void Open(const std::string& outputFolder, const std::string& durationFile,
              const DurationReader& readDuration);

    void Clear();
    void Fill(const std::string& outputFolder);
    void VideoMode();
    void AudioMode();
    void ReadDuration(const std::string& file, const DurationReader& readDuration);
    // The duration read's result: microseconds, or nullopt (also for a negative, unknown
    // duration) when nothing could be read.
    void ApplyDuration(std::optional<std::int64_t> durationUs);

    // The user picked entry `position` of a list; picking another codec may refill other lists.
    void SelectEntry(OptionSlot slot, int position);
    // By entry text; refused, with the valid entries, when the list has no such entry.
    DialogInputResult SelectEntryByText(OptionSlot slot, std::string_view entry);
    void SetFilter(ImageFilter filter, bool ticked);
    void SetClipTicked(bool ticked);
    // The main window's add: unticks the clip box and enables it (one file) or disables it.
    void ResetClipBox(bool enabled);
    // A field's whole text as the window holds it (typing is filtered by AcceptsTimeFieldKey).
    void SetTimeField(TimeField field, std::string text);

    // One setting by the label the dialog shows: a list label ("视频分辨率：") with an entry
    // text, a filter or clip box label with "1"/"0" (also "true"/"false", "on"/"off"), or
    // "转换起始时间：" / "转换停止时间：" with "hh:mm:ss". Disabled controls refuse, as in the
    // window. Lists are set in the order given, and picking a codec may refill later lists.
    DialogInputResult SetByLabel(std::string_view label, std::string_view value);

    // "确定": steps 1 to 14 in order, each overwriting what an earlier one wrote.
    ConfirmResult Confirm();

    // Whether a time field takes this key: digits, Backspace and Enter. Any other key is
    // discarded and kDigitsOnlyMessage shown.
    static bool AcceptsTimeFieldKey(char32_t key);

private:
    DialogList& MutableList(OptionSlot slot) {
        return state_.lists[static_cast<std::size_t>(slot)];
    }
    void ShowList(OptionSlot slot, std::string_view listName, int defaultNumber);
    void ApplyDependentLists(OptionSlot changedSlot, std::string_view picked);
    void ApplyDiscSettings(const DiscEntry& disc);
    ConfirmResult ConfirmClip();

    ConversionSettings& settings_;
    OptionsDialogState state_;
    std::string outputFolder_;
    // The profile the lists were filled from; null when profileIndex named none.
    const OutputProfile* profile_ = nullptr;
    // Whole seconds of the current input, when this showing could read them.
    std::optional<std::int64_t> durationSeconds_;
};

} // namespace talvoro
