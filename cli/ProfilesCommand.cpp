// talvoro-cli profiles: the output profiles as the format chooser shows them, page by page.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "FormatChooser.h"
#include "ProfileCatalogue.h"

namespace talvoro::cli {

int RunProfiles(CommandArgs args) {
    // "--indices": the bare indices, one a line, for shell completion and scripts.
    const bool isIndexList = args.size() == 1 && args[0] == "--indices";
    if (!args.empty() && !isIndexList) {
        PrintError("profiles takes no arguments but --indices");
        return kExitUsage;
    }
    for (const ChooserPage& page : FormatChooserLogic::Pages()) {
        if (!isIndexList) {
            std::printf("%.*s\n", static_cast<int>(page.caption.size()), page.caption.data());
        }
        const CataloguePage* cataloguePage = ProfileCatalogue::FindPage(page.base);
        if (cataloguePage == nullptr) {
            continue;
        }
        for (const OutputProfile& profile : ProfileCatalogue::PageProfiles(*cataloguePage)) {
            if (isIndexList) {
                std::printf("%d\n", profile.index);
                continue;
            }
            std::printf("  %3d  %-8.*s  %.*s\n", profile.index,
                        static_cast<int>(profile.fileExtension.size()),
                        profile.fileExtension.data(), static_cast<int>(profile.caption.size()),
                        profile.caption.data());
        }
        if (!isIndexList) {
            std::printf("\n");
        }
    }
    return kExitSuccess;
}

} // namespace talvoro::cli
