// The help page "帮助系统?" opens in the browser: an HTML file on disk, found in the program's data
// folder (DataFiles.h); failing that the copy built into the program is written to the user's
// cache folder and opened from there.
#pragma once

#include <QString>

namespace talvoro {

class DesktopOpener;

// The help page's path on disk, or an empty text when none is found there.
QString FindHelpPage();
// FindHelpPage, else the built-in copy written out; empty only when even that fails.
QString HelpPageForBrowser();
// Opens the page with the default browser; false when there is no page or the desktop refused.
bool OpenHelpPage(DesktopOpener& opener);

} // namespace talvoro
