// Refuses every resource of peer HTML but the program's own.
#include "CRestrictedTextDocument.h"

#include <QImage>
#include <QUrl>
#include <QVariant>

CRestrictedTextDocument::CRestrictedTextDocument(QObject* parent)
    : QTextDocument(parent)
{
}

bool CRestrictedTextDocument::isOwnResource(const QUrl& name)
{
    if (name.scheme() == QLatin1String("qrc"))
        return true;
    return name.scheme().isEmpty() && name.path().startsWith(QLatin1String(":/"));
}

QVariant CRestrictedTextDocument::loadResource(int type, const QUrl& name)
{
    QVariant resource;
    if (isOwnResource(name))
        resource = QTextDocument::loadResource(type, name);
    // Qt reads an image it got no answer for straight from the file the HTML names (a FIFO blocks there),
    // so a refused image is answered with a blank one.
    if (type == QTextDocument::ImageResource && !resource.isValid()) {
        static const QImage blank = [] {
            QImage image(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            return image;
        }();
        return blank;
    }
    return resource;
}
