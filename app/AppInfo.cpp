#include "AppInfo.h"

#include "UpdateCheck.h"

namespace talvoro {

QString ProductName() {
    return QStringLiteral("Talvoro");
}

QString ProductVersion() {
    // One reader of the project's version: the update check compares against the same text.
    const std::string_view version = ProgramVersion();
    return QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size()));
}

QString CopyrightYears() {
    return QStringLiteral(TALVORO_COPYRIGHT_YEARS);
}

QUrl WebsiteUrl() {
    return QUrl(QStringLiteral(TALVORO_WEBSITE));
}

QString SupportMailAddress() {
    return QStringLiteral(TALVORO_SUPPORT_MAIL);
}

QUrl SupportMailUrl() {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(SupportMailAddress());
    return url;
}

} // namespace talvoro
