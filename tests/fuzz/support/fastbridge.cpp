// Answers each line as it arrives; streams are left to the target.
#include "fastbridge.h"

#include "fuzzsupport.h"
#include "testprogramdir.h"
#include "wellbehavedbridge.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

FastBridge::FastBridge()
    : server(new QTcpServer(this))
{
    server->listen(QHostAddress::LocalHost, 0);
    connect(server, &QTcpServer::newConnection, this, &FastBridge::acceptPending);
}

FastBridge::~FastBridge()
{
    // Done while the hash still exists, because aborting a connected socket emits disconnected and
    // so runs forget(), which edits it.
    reset();
}

quint16 FastBridge::port() const
{
    return server->serverPort();
}

QString FastBridge::ownDestination()
{
    return testDestination(0);
}
QString FastBridge::ownPrivateKey()
{
    return testDestination(0) + QStringLiteral("BQAEAAEAAA~fuzz-private-key");
}

void FastBridge::acceptPending()
{
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Fuzz::resetOnClose(socket);
        Connection c;
        c.order = nextOrder++;
        // The entry must be in before the first read: readFrom() ignores a socket it cannot find.
        connections.insert(socket, c);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        // Bytes may have arrived before readyRead was connected, so they are looked for once by
        // hand.
        readFrom(socket);
    }
}

void FastBridge::readFrom(QTcpSocket* socket)
{
    auto it = connections.find(socket);
    if (it == connections.end())
        return;
    const QByteArray bytes = socket->readAll();
    if (!it->command.isEmpty()) {
        it->data.append(bytes);
        return;
    }
    it->pending.append(bytes);
    qsizetype end;
    // answer() sets command through the reference, which ends the loop after a stream command. If
    // one read brings a HELLO line, a STREAM CONNECT line and "abc\n", the two lines are answered
    // and "abc\n" goes to data, newline included.
    while (it->command.isEmpty() && (end = it->pending.indexOf('\n')) >= 0) {
        const QByteArray line = it->pending.left(end + 1);
        it->pending.remove(0, end + 1);
        answer(socket, *it, line);
    }
    if (!it->command.isEmpty() && !it->pending.isEmpty()) {
        it->data.append(it->pending);
        it->pending.clear();
    }
}

void FastBridge::answer(QTcpSocket* socket, Connection& c, const QByteArray& line)
{
    const bool dial = line.startsWith("STREAM CONNECT");
    if (dial || line.startsWith("STREAM ACCEPT"))
        c.command = line;
    static const WellBehavedBridge::Keys keys { ownDestination().toLatin1(), ownPrivateKey().toLatin1() };
    // Only a dial gets the settable reply; STREAM ACCEPT is answered like the other lines. An
    // empty reply writes nothing and leaves the socket open.
    const QByteArray reply = dial ? dialReply : WellBehavedBridge::answer(line, keys);
    if (!reply.isEmpty()) {
        socket->write(reply);
        socket->flush();
    }
}

void FastBridge::forget(QTcpSocket* socket)
{
    // Runs twice when hangUp() aborts a connected socket, and only the call that removes the entry
    // schedules the deletion. It is deferred because the socket may still be emitting
    // disconnected.
    if (connections.remove(socket))
        socket->deleteLater();
}

QList<QTcpSocket*> FastBridge::byCommand(const char* prefix) const
{
    QList<QTcpSocket*> out;
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if (it->command.startsWith(prefix))
            out.append(it.key());
    // QHash iterates in no useful order. The number is given on acceptance, so the oldest is the
    // first to connect, not the first to send its command.
    std::sort(out.begin(), out.end(),
        [this](QTcpSocket* a, QTcpSocket* b) { return connections[a].order < connections[b].order; });
    return out;
}

QList<QTcpSocket*> FastBridge::listeners() const
{
    return byCommand("STREAM ACCEPT");
}
QList<QTcpSocket*> FastBridge::dials() const
{
    return byCommand("STREAM CONNECT");
}

QTcpSocket* FastBridge::takeListener()
{
    for (QTcpSocket* socket : listeners()) {
        Connection& c = connections[socket];
        if (!c.used) {
            c.used = true;
            return socket;
        }
    }
    return nullptr;
}

QByteArray FastBridge::streamData(QTcpSocket* bridgeEnd) const
{
    return connections.value(bridgeEnd).data;
}

QString FastBridge::dialDestination(QTcpSocket* bridgeEnd) const
{
    return QString::fromLatin1(commandValue(connections.value(bridgeEnd).command, "DESTINATION="));
}

void FastBridge::deliver(QTcpSocket* bridgeEnd, const QByteArray& bytes, const QList<QTcpSocket*>& clients)
{
    // The lookup comes first so that the pointer of a forgotten socket is not dereferenced.
    if (!connections.contains(bridgeEnd) || bridgeEnd->state() != QAbstractSocket::ConnectedState)
        return;
    bridgeEnd->write(bytes);
    bridgeEnd->flush();
    for (QTcpSocket* client : clients) {
        // The client's local port is the peer port seen from the bridge, which pairs the two ends.
        if (client->localPort() == bridgeEnd->peerPort()
            && client->state() == QAbstractSocket::ConnectedState) {
            // Loopback has the bytes there once write returns; this hands them over as one read.
            client->waitForReadyRead(1000);
            return;
        }
    }
}

void FastBridge::hangUp(QTcpSocket* bridgeEnd)
{
    if (!connections.contains(bridgeEnd))
        return;
    bridgeEnd->abort();
    // Needed for a socket that was no longer connected, where abort() emits no disconnected.
    forget(bridgeEnd);
}

void FastBridge::reset()
{
    // Works on a copy of the keys, since hangUp() removes entries from the hash.
    const QList<QTcpSocket*> all = connections.keys();
    for (QTcpSocket* socket : all)
        hangUp(socket);
}
