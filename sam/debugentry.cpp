// Texts of the debug log's entries, made when they are read.
#include "debugentry.h"

#include <atomic>

namespace {
// One count for the whole process, atomic so that concurrent reads of entries lose no increment.
std::atomic<quint64> textsMade { 0 };
}

DebugEntry::DebugEntry(Kind kind, qint32 ID, const QByteArray& bytes)
    : kind(kind)
    , id(ID)
{
    // Bytes "ab", zero, "cd" keep only "ab"; a leading zero leaves an empty body under the header.
    const qsizetype nul = bytes.indexOf('\0');
    shown = nul < 0 ? bytes : bytes.left(nul);
}

DebugEntry DebugEntry::incoming(qint32 ID, const QByteArray& bytes)
{
    return DebugEntry(Kind::Incoming, ID, bytes);
}

DebugEntry DebugEntry::outgoing(qint32 ID, const QByteArray& bytes)
{
    return DebugEntry(Kind::Outgoing, ID, bytes);
}

QString DebugEntry::text() const
{
    if (kind == Kind::Text)
        return plain;
    // Nothing is cached, so reading one dump twice counts two. Relaxed order is enough: no other
    // data depends on this counter.
    textsMade.fetch_add(1, std::memory_order_relaxed);
    const QString head = kind == Kind::Incoming ? QStringLiteral("<INCOMING FROM Stream ID: ")
                                                : QStringLiteral("<OUTGOING TO Stream ID: ");
    return head + QString::number(id) + QStringLiteral(">\n") + QString::fromUtf8(shown) + QLatin1Char('\n');
}

quint64 DebugEntry::dumpTextsMade()
{
    return textsMade.load(std::memory_order_relaxed);
}
