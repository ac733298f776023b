// What the about dialog makes of its page: the placeholders filled in, and which clicked links leave the
// program.
#pragma once

#include <QString>

class QUrl;

namespace AboutPage {

inline constexpr const char* versionPlaceholder = "[APPVERSIONSTRING]";
inline constexpr const char* protocolVersionPlaceholder = "[PROTOCOLVERSIONSTRING]";

// Every "[APPVERSIONSTRING]", then every "[PROTOCOLVERSIONSTRING]" replaced; the case must match.
QString filled(QString page, const QString& version, const QString& protocolVersion);

// Only web links go to the desktop's browser; a relative or file: link would turn the about page into a file
// viewer.
bool opensInBrowser(const QUrl& link);

} // namespace AboutPage
