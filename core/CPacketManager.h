// Cuts length-framed packets out of one chat stream's reads.
#pragma once

#include <QByteArray>
#include <QObject>

// Turns the raw reads of the one stream with the matching ID into signals that carry tag plus
// payload, without the length field.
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
    // Once set it stays set, and later reads are dropped.
    bool unreadable = false;
};
