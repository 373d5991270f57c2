// The options dialog driven by label texts as the command-line front end drives it, then its
// confirm step. The input is a profile byte, then lines "label<TAB>value"; every text also goes
// through each entry lookup of the confirm mapping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ConversionSettings.h"
#include "OptionsDialogLogic.h"
#include "OptionsDialogMapping.h"
#include "ProfileCatalogue.h"

namespace {

void LookUpEverywhere(std::string_view text) {
    using namespace talvoro;
    (void)MapChannels(text);
    (void)MapSampleRate(text);
    (void)MapAudioBitrate(text);
    (void)MapFrameSize(text);
    (void)MapFrameRate(text);
    (void)MapAspect(text);
    (void)MapVideoBitrate(text);
    (void)FindVideoCodecEntry(text);
    (void)FindDiscEntry(text);
    (void)MapAudioCodec(text);
    (void)MapVolume(text);
    (void)FindOptionSlotByLabel(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace talvoro;
    if (size == 0) {
        return 0;
    }
    const auto profiles = ProfileCatalogue::Profiles();
    ConversionSettings settings;
    settings.profileIndex = profiles[data[0] % profiles.size()].index;
    settings.inputPath = "/videos/clip.avi";
    OptionsDialogLogic dialog(settings);
    dialog.Open("/out", settings.inputPath,
                [](const TInputOptions&) { return std::optional<std::int64_t>(95'000'000); });

    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::size_t tab = line.find('\t');
        const std::string_view label = line.substr(0, tab);
        const std::string_view value =
            tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        LookUpEverywhere(label);
        LookUpEverywhere(value);
        (void)dialog.SetByLabel(label, value);
    }
    const ConfirmResult result = dialog.Confirm();
    if (!result.accepted && result.message.empty()) {
        __builtin_trap(); // a refusal always says why
    }
    return 0;
}
