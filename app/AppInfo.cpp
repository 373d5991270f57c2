#include "AppInfo.h"

namespace talvoro {

QString ProductName() {
    return QStringLiteral("Talvoro");
}

QString ProductVersion() {
    return QStringLiteral(TALVORO_VERSION);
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
