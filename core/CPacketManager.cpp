// Reassembly of packets whatever the read boundaries.
#include "CPacketManager.h"

#include "CConnectionManager.h"

#include <QDebug>
#include <QPointer>

namespace {
constexpr qsizetype lengthFieldSize = 4;
// Nothing is parsed until a length and a tag could both be there.
constexpr qsizetype smallestPacket = 8;

// The field as text: up to a NUL among its four bytes.
QLatin1String lengthText(const char* field)
{
    qsizetype size = 0;
    while (size < lengthFieldSize && field[size] != '\0')
        ++size;
    return QLatin1String(field, size);
}
} // namespace

CPacketManager::CPacketManager(CConnectionManager* ConnectionManager, qint32 ID)
    : ID(ID)
    , ConnectionManager(ConnectionManager)
{
}

void CPacketManager::slotDataInput(qint32 ID, QByteArray t)
{
    if (ID != this->ID || unreadable)
        return;
    Data.append(t);
    checkifOnePacketIsCompleate();
}

void CPacketManager::checkifOnePacketIsCompleate()
{
    QPointer<CPacketManager> self(this);
    // Handlers run inside the emission and may feed this manager again: every step works on the members.
    while (Data.size() - consumed >= smallestPacket) {
        if (pendingLength < 0) {
            const QLatin1String text = lengthText(Data.constData() + consumed);
            bool ok = false;
            const int length = text.toInt(&ok, 16);
            if (!ok || length < 0) {
                qCritical().noquote() << "CPacketManager::checkifOnePacketIsCompleate()\n"
                                      << "StreamID: " << ID << "\n"
                                      << "cant parse PacketLength\n"
                                      << "sPacketLength: " << ('"' + QString(text) + '"') << "\n"
                                      << "closing Stream\n";
                unreadable = true;
                Data.clear();
                consumed = 0;
                if (CI2PStream* stream = ConnectionManager->getStreamObjectByID(ID))
                    stream->doDisconnect();
                return;
            }
            pendingLength = length;
            // A packet that comes in many small reads grows the buffer once.
            Data.reserve(consumed + lengthFieldSize + length);
        }
        if (Data.size() - consumed < lengthFieldSize + pendingLength)
            break;
        const QByteArray packet = Data.mid(consumed + lengthFieldSize, pendingLength);
        consumed += lengthFieldSize + pendingLength;
        pendingLength = -1;
        Q_EMIT signAPacketIsCompleate(ID, packet);
        if (!self)
            return;
    }
    if (consumed > 0 && !unreadable) {
        Data.remove(0, consumed);
        consumed = 0;
    }
}
