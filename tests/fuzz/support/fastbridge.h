// A SAM bridge on loopback that answers at once, for fuzzing: no pauses and no timers, so one input costs
// microseconds. It plays the router as WellBehavedBridge answers and lets a target play each peer.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

class FastBridge : public QObject
{
    Q_OBJECT
public:
    FastBridge();
    ~FastBridge() override;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;
    QString portText() const { return QString::number(port()); }

    // The destination "ME" names and the key the session runs on.
    static QString ownDestination();
    static QString ownPrivateKey();

    // What a STREAM CONNECT is answered with; "" leaves the dial unanswered.
    void setDialReply(const QByteArray& reply) { dialReply = reply; }

    // A stream command has been received on these: the bridge end of each stream, oldest first.
    QList<QTcpSocket*> listeners() const;
    QList<QTcpSocket*> dials() const;
    // The oldest listener no caller has used; the caller's destination line and bytes are the target's to
    // write.
    QTcpSocket* takeListener();
    bool isUsed(QTcpSocket* listener) const { return connections.value(listener).used; }
    // What the client wrote on a stream after its stream command.
    QByteArray streamData(QTcpSocket* bridgeEnd) const;
    // The destination of a dial's STREAM CONNECT.
    QString dialDestination(QTcpSocket* bridgeEnd) const;

    // Writes to the client and lets it read: `clients` are the sockets the code under test owns, searched for
    // the other end, which then reads these bytes as one read.
    void deliver(QTcpSocket* bridgeEnd, const QByteArray& bytes, const QList<QTcpSocket*>& clients);
    // Closes the bridge end at once.
    void hangUp(QTcpSocket* bridgeEnd);
    // Closes every connection and forgets it.
    void reset();
    int connectionCount() const { return int(connections.size()); }

private:
    struct Connection
    {
        QByteArray pending; // received, not yet a whole line
        QByteArray command; // STREAM CONNECT or STREAM ACCEPT line; afterwards bytes are stream data
        QByteArray data;
        bool used = false;
        quint64 order = 0;
    };
    void acceptPending();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, Connection& c, const QByteArray& line);
    void forget(QTcpSocket* socket);
    QList<QTcpSocket*> byCommand(const char* prefix) const;

    QTcpServer* server;
    QHash<QTcpSocket*, Connection> connections;
    QByteArray dialReply = "STREAM STATUS RESULT=OK\n";
    quint64 nextOrder = 0;
};
