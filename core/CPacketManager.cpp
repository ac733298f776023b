// Reassembly of packets whatever the read boundaries.
#include "CPacketManager.h"

#include "CConnectionManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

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
    , stream(ConnectionManager ? ConnectionManager->getStreamObjectByID(ID) : nullptr)
    , nextTurn(new QTimer(this))
    , servesStream(stream)
{
    nextTurn->setSingleShot(true);
    nextTurn->setInterval(0);
    connect(nextTurn, &QTimer::timeout, this, &CPacketManager::checkifOnePacketIsCompleate);
}

CPacketManager::~CPacketManager()
{
    releaseStream();
}

void CPacketManager::stop()
{
    stopped = true;
    nextTurn->stop();
    Data.clear();
    consumed = 0;
    releaseStream();
}

void CPacketManager::releaseStream()
{
    if (!streamHeld)
        return;
    streamHeld = false;
    if (stream)
        stream->resumeReading();
}

void CPacketManager::slotDataInput(qint32 ID, QByteArray t)
{
    if (ID != this->ID || unreadable || stopped)
        return;
    Data.append(t);
    // Packets waiting for a later turn go first.
    if (!nextTurn->isActive())
        checkifOnePacketIsCompleate();
}

void CPacketManager::checkifOnePacketIsCompleate()
{
    // A handler fed this manager again from inside the emission: the loop below goes on with it, in order.
    if (cutting || stopped)
        return;
    // A stream destroyed without this manager being unhooked: what it still holds goes with it.
    if (servesStream && (!stream || ConnectionManager->getStreamObjectByID(ID) != stream)) {
        stop();
        return;
    }
    cutting = true;
    QPointer<CPacketManager> self(this);
    QElapsedTimer turn;
    turn.start();
    int handedOn = 0;
    bool more = false;
    while (Data.size() - consumed >= smallestPacket) {
        if (handedOn >= PacketsPerTurn || (handedOn > 0 && turn.elapsed() >= MillisecondsPerTurn)) {
            more = true;
            break;
        }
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
                cutting = false;
                Data.clear();
                consumed = 0;
                releaseStream();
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
        ++handedOn;
        Q_EMIT signAPacketIsCompleate(ID, packet);
        if (!self)
            return;
        if (stopped || unreadable) {
            cutting = false;
            return;
        }
    }
    cutting = false;
    if (consumed > 0) {
        Data.remove(0, consumed);
        consumed = 0;
    }
    if (more) {
        if (!streamHeld && stream) {
            streamHeld = true;
            stream->holdReading();
        }
        nextTurn->start();
    } else {
        releaseStream();
    }
}
