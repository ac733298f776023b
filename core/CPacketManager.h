// Cuts length-framed packets out of one chat stream's reads.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class CConnectionManager;
class CI2PStream;
class QTimer;

class CPacketManager : public QObject
{
    Q_OBJECT
public:
    CPacketManager(CConnectionManager* ConnectionManager, qint32 ID);
    ~CPacketManager() override;

    qint32 getID() const { return ID; }
    // Unhooked from its stream: it hands on nothing more, and the stream is read again.
    void stop();

    // What one turn of the event loop hands on at most; the rest waits for the next turns, with the stream
    // held meanwhile, so that no peer holds the event loop however fast it writes or whatever its packets
    // cost their receivers.
    static constexpr int PacketsPerTurn = 64;
    static constexpr int MillisecondsPerTurn = 10;

Q_SIGNALS:
    void signAPacketIsCompleate(qint32 ID, QByteArray CurrentPacket);

public Q_SLOTS:
    void slotDataInput(qint32 ID, QByteArray t);

private:
    void checkifOnePacketIsCompleate();
    void releaseStream();

    qint32 ID;
    QByteArray Data;
    CConnectionManager* ConnectionManager;
    // The stream this manager serves, held while packets wait for a later turn.
    QPointer<CI2PStream> stream;
    bool streamHeld = false;
    QTimer* nextTurn;
    const bool servesStream;
    bool cutting = false;
    bool unreadable = false;
    bool stopped = false;
    // The bytes of Data before this were cut into packets already; they go in one move once a turn is done.
    qsizetype consumed = 0;
    // The length field of the packet at `consumed`, once read (it is read once, however many reads the
    // packet takes); -1 before.
    int pendingLength = -1;
};
