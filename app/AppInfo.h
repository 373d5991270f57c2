// What the program says about itself: name, version, years and the addresses of the help menu.
// The version comes from the project's version, the addresses and years from build settings, so a
// packager changes them without touching code.
#pragma once

#include <QString>
#include <QUrl>

namespace talvoro {

QString ProductName();
QString ProductVersion();
// "2026" or "2024-2026".
QString CopyrightYears();
QUrl WebsiteUrl();
QString SupportMailAddress();
// A new mail to the support address.
QUrl SupportMailUrl();

} // namespace talvoro
