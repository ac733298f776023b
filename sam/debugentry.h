// One entry of the debug log: a text, or a data dump that keeps its bytes and makes its text when read.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

class DebugEntry
{
public:
    DebugEntry() = default;
    // A notice or a SAM line, as it is shown.
    explicit DebugEntry(QString text)
        : plain(std::move(text))
    {
    }
    // Shown as "<INCOMING FROM Stream ID: " ID ">\n", the bytes as text, "\n".
    static DebugEntry incoming(qint32 ID, const QByteArray& bytes);
    // Shown as "<OUTGOING TO Stream ID: " ID ">\n", the bytes as text, "\n".
    static DebugEntry outgoing(qint32 ID, const QByteArray& bytes);

    bool isDump() const { return kind != Kind::Text; }
    // The text as shown; a dump makes it now, from the bytes up to the first zero byte, decoded as UTF-8.
    QString text() const;

    // How many dump texts this process has made: reading the log is their only cause.
    static quint64 dumpTextsMade();

private:
    enum class Kind : quint8 { Text, Incoming, Outgoing };
    DebugEntry(Kind kind, qint32 ID, const QByteArray& bytes);

    Kind kind = Kind::Text;
    qint32 id = 0;
    // Only what the text will show: a dump of binary data stops at its first zero byte.
    QByteArray shown;
    QString plain;
};
Q_DECLARE_METATYPE(DebugEntry)
