// The fixed catalogue of output profiles and the option lists the options dialog offers for them.
// Everything here is constant data built into the program; nothing edits it at run time. The
// entry texts are matched exactly by the dialog's confirm mapping, so spaces and full-width
// characters in them are significant.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talvoro {

// One shared list of entry texts ("VC1", "VB4", "VOL" ...), in display order.
struct OptionList {
    std::string_view name;
    std::span<const std::string_view> entries;
};

// A profile's use of a shared list: the list and the entry selected when the dialog opens,
// numbered from 1 like the lists' own numbering (the dialog's positions count from 0).
struct OptionChoice {
    const OptionList* list = nullptr;
    int defaultNumber = 1;

    int DefaultPosition() const { return defaultNumber - 1; }
    std::string_view DefaultText() const { return list->entries[DefaultPosition()]; }
};

// The ten list controls of the options dialog, in the order of their component numbers
// (suiComboBox1 ... suiComboBox10).
enum class OptionSlot {
    VideoCodec,
    VideoBitrate,
    FrameSize,
    FrameRate,
    AudioCodec,
    AudioBitrate,
    SampleRate,
    Aspect,
    Volume,
    Channels,
};
inline constexpr std::size_t kOptionSlotCount = 10;

// "suiComboBox1" ... "suiComboBox10": the dialog control that shows a slot's list.
std::string_view OptionSlotControlName(OptionSlot slot);

struct OutputProfile {
    std::int32_t index = 0;
    std::string_view caption;
    // Replaces the input file's extension in the output path.
    std::string_view fileExtension;
    // Equal to fileExtension except ".psp.mp4" and ".ipod.mp4" for the console and Apple
    // profiles; the tag decides whether a DivX/XviD video tag applies.
    std::string_view outputExtension;
    // "mov" for the MOV profiles, empty otherwise.
    std::string_view formatName;
    // "dvd", "svcd" or "vcd" for the disc profiles, empty otherwise.
    std::string_view discTarget;
    bool isAudioOnly = false;
    std::array<OptionChoice, kOptionSlotCount> choices;

    const OptionChoice& Choice(OptionSlot slot) const {
        return choices[static_cast<std::size_t>(slot)];
    }
};

// A page of the format chooser as the catalogue groups it: profile indices run from `base` to
// base + profileCount - 1.
struct CataloguePage {
    std::string_view caption;
    std::int32_t base = 0;
    int profileCount = 0;
};

class ProfileCatalogue {
public:
    // All profiles in ascending index order: the sheet's 74 and the page of today's formats.
    static std::span<const OutputProfile> Profiles();

    // The profile named by `profileIndex`, or nullptr when the index names none.
    static const OutputProfile* Find(std::int32_t profileIndex);

    // The pages in ascending order of their bases (1, 100, 200, 300, 400).
    static std::span<const CataloguePage> Pages();

    // The page whose base is `base`, or nullptr.
    static const CataloguePage* FindPage(std::int32_t base);

    // A page's profiles in index order.
    static std::span<const OutputProfile> PageProfiles(const CataloguePage& page);

    // A page's profile captions in index order, as the chooser lists them.
    static std::vector<std::string_view> PageCaptions(const CataloguePage& page);

    // Every shared list: the sheet's grouped by kind in the order VC, VB, SZ, FR, AC, AB, SR,
    // AS, VOL, CH, then those of the page of today's formats.
    static std::span<const OptionList> OptionLists();

    // The shared list called `name` ("VB4"), or nullptr.
    static const OptionList* FindOptionList(std::string_view name);
};

} // namespace talvoro
