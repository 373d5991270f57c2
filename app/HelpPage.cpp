/*
 * Finds the help page on disk, or writes the copy built into the program to the user's cache
 * folder, and hands the resulting path to the desktop opener. An empty text anywhere along the way
 * means there is no page to open.
 */
#include "HelpPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "DataFiles.h"
#include "PlatformServices.h"
#include "Resources.h"

namespace talvoro {

QString FindHelpPage() {
    const std::filesystem::path found = FindDataFile(kHelpPageFile);
    if (found.empty()) {
        return {};
    }
    // The canonical path resolves links and comes back empty if the file has vanished since it was
    // found.
    return QFileInfo(QFile::decodeName(found.c_str())).canonicalFilePath();
}

QString HelpPageForBrowser() {
    const QString found = FindHelpPage();
    if (!found.isEmpty()) {
        return found;
    }
    EnsureResources();
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/help");
    const QString target = folder + QStringLiteral("/index.html");
    // QFile::copy does not overwrite an existing file, so any earlier copy is removed first.
    QFile::remove(target);
    if (!QDir().mkpath(folder) || !QFile::copy(QStringLiteral(":/help/index.html"), target)) {
        return {};
    }
    // Resource copies come out read-only; the next write-out must be able to replace it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
    return target;
}

bool OpenHelpPage(DesktopOpener& opener) {
    const QString page = HelpPageForBrowser();
    return !page.isEmpty() && opener.OpenPath(page);
}

} // namespace talvoro
