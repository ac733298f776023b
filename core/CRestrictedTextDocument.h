// A text document for peer HTML: it loads nothing but the program's own ":/" resources.
#pragma once

#include <QTextDocument>

class CRestrictedTextDocument : public QTextDocument
{
    Q_OBJECT
public:
    explicit CRestrictedTextDocument(QObject* parent = nullptr);

    static bool isOwnResource(const QUrl& name);

protected:
    // Peer HTML may name any file (a device, a FIFO, a private file); only compiled-in resources are read.
    QVariant loadResource(int type, const QUrl& name) override;
};
