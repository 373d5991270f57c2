#include "HelpPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "PlatformServices.h"
#include "Resources.h"

namespace talvoro {
namespace {

const QString kHelpFile = QStringLiteral("help/index.html");

} // namespace

QString FindHelpPage() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString candidates[] = {
        programFolder + QLatin1Char('/') + kHelpFile,
        programFolder + QStringLiteral("/../share/talvoro/") + kHelpFile,
        QStringLiteral(TALVORO_SOURCE_RESOURCES "/") + kHelpFile,
    };
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile()) {
            return info.canonicalFilePath();
        }
    }
    return {};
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
