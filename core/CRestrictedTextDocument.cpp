// Refuses every resource of peer HTML but the program's own.
#include "CRestrictedTextDocument.h"

#include <QUrl>
#include <QVariant>

CRestrictedTextDocument::CRestrictedTextDocument(QObject* parent) : QTextDocument(parent) {}

bool CRestrictedTextDocument::isOwnResource(const QUrl& name)
{
    if (name.scheme() == QLatin1String("qrc"))
        return true;
    return name.scheme().isEmpty() && name.path().startsWith(QLatin1String(":/"));
}

QVariant CRestrictedTextDocument::loadResource(int type, const QUrl& name)
{
    if (!isOwnResource(name))
        return QVariant();
    return QTextDocument::loadResource(type, name);
}
