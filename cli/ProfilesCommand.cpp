// talvoro-cli profiles: the output profiles as the format chooser shows them, page by page.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "FormatChooser.h"
#include "ProfileCatalogue.h"

namespace talvoro::cli {

int RunProfiles(CommandArgs args) {
    if (!args.empty()) {
        PrintError("profiles takes no arguments");
        return kExitUsage;
    }
    for (const ChooserPage& page : FormatChooserLogic::Pages()) {
        std::printf("%.*s\n", static_cast<int>(page.caption.size()), page.caption.data());
        const CataloguePage* cataloguePage = ProfileCatalogue::FindPage(page.base);
        if (cataloguePage == nullptr) {
            continue;
        }
        for (const OutputProfile& profile : ProfileCatalogue::PageProfiles(*cataloguePage)) {
            std::printf("  %3d  %-8.*s  %.*s\n", profile.index,
                        static_cast<int>(profile.fileExtension.size()),
                        profile.fileExtension.data(), static_cast<int>(profile.caption.size()),
                        profile.caption.data());
        }
        std::printf("\n");
    }
    return kExitSuccess;
}

} // namespace talvoro::cli
