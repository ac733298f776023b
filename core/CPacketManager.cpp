// Reassembly of packets whatever the read boundaries.
#include "CPacketManager.h"

#include "CConnectionManager.h"

#include <QDebug>
#include <QPointer>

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
    // Nothing is parsed until a length and a tag could both be there.
    while (Data.size() >= 8) {
        const QByteArray lengthField = Data.left(4);
        const qsizetype nul = lengthField.indexOf('\0');
        const QByteArray lengthText = nul < 0 ? lengthField : lengthField.left(nul);
        bool ok = false;
        const int length = QString::fromLatin1(lengthText).toInt(&ok, 16);
        if (!ok || length < 0) {
            qCritical().noquote() << "CPacketManager::checkifOnePacketIsCompleate()\n"
                                  << "StreamID: " << ID << "\n"
                                  << "cant parse PacketLength\n"
                                  << "sPacketLength: " << ('"' + QString::fromLatin1(lengthText) + '"')
                                  << "\n"
                                  << "closing Stream\n";
            unreadable = true;
            Data.clear();
            if (CI2PStream* stream = ConnectionManager->getStreamObjectByID(ID))
                stream->doDisconnect();
            return;
        }
        if (Data.size() < length + 4)
            return;
        const QByteArray packet = Data.mid(4, length);
        Data.remove(0, length + 4);
        Q_EMIT signAPacketIsCompleate(ID, packet);
        if (!self)
            return;
    }
}
