// The about page's placeholders and the links it hands to the desktop.
#include "aboutpage.h"

#include <QUrl>

namespace AboutPage {

QString filled(QString page, const QString& version, const QString& protocolVersion)
{
    page.replace(QLatin1String(versionPlaceholder), version, Qt::CaseSensitive);
    page.replace(QLatin1String(protocolVersionPlaceholder), protocolVersion, Qt::CaseSensitive);
    return page;
}

bool opensInBrowser(const QUrl& link)
{
    const QString scheme = link.scheme(); // QUrl keeps schemes in lower case
    return link.isValid() && !link.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace AboutPage
