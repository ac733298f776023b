// Cuts length-framed packets out of one chat stream's reads.
#pragma once

#include <QByteArray>
#include <QObject>

class CConnectionManager;

class CPacketManager : public QObject
{
    Q_OBJECT
public:
    CPacketManager(CConnectionManager* ConnectionManager, qint32 ID);

    qint32 getID() const { return ID; }

Q_SIGNALS:
    void signAPacketIsCompleate(qint32 ID, QByteArray CurrentPacket);

public Q_SLOTS:
    void slotDataInput(qint32 ID, QByteArray t);

private:
    void checkifOnePacketIsCompleate();

    qint32 ID;
    QByteArray Data;
    CConnectionManager* ConnectionManager;
    bool unreadable = false;
    // The bytes of Data before this were cut into packets already; they go in one move once a read is done.
    qsizetype consumed = 0;
    // The length field of the packet at `consumed`, once read (it is read once, however many reads the
    // packet takes); -1 before.
    int pendingLength = -1;
};
