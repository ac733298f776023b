// A SAM data stream's reading: HELLO reply, status line, caller's destination and peer bytes, cut from
// arbitrary reads, with receivers that write to, close or release the stream from inside its signals.
//
// Input: one byte of flags, then the cut byte and the bytes the bridge sends after the stream's HELLO line.
//   bit 0: ACCEPT (else CONNECT)          bit 1: Silence=true
//   bits 2-3: on a status other than OK the receiver does nothing / releases the stream (deleteLater, as the
//             manager does) / closes it (doDisconnect) / closes it on the first peer bytes (as a packet
//             reader that gives up)
//   bit 4: on OK a CONNECT stream's receiver writes the chat greeting, as the core does
//   bit 5: the accepted caller is made KNOWN at once
//   bit 6: events run between reads, and the unknown-peer timeout is 0 ms, so it fires mid-way
//   bit 7: the reconnect timer runs at 0 ms, so with bit 6 a closed CONNECT stream dials again between reads
#include "CI2PSamMessageAnalyser.h"
#include "CI2PStream.h"
#include "fuzzsupport.h"
#include "testprogramdir.h"

#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

using namespace SAM_Message_Types;

namespace {
using Fuzz::fail;

const QByteArray helloLine("HELLO VERSION MIN=3.0 MAX=3.0\n");
const QByteArray greeting("CHATSYSTEM\t0.3\n");

struct Status
{
    RESULT result;
    QString message;
    bool operator==(const Status& o) const { return result == o.result && message == o.message; }
};

// What the stream must make of the bridge's bytes, however they are cut: the line framing done once on the
// whole, with the product's own parser for each line.
struct Expected
{
    bool handshake = false;
    QList<Status> statuses;
    QString caller; // set when the destination line was read
    bool callerRead = false;
    bool closesItself = false; // a caller's line outside I2P Base64
    QByteArray data;
    bool exact = true; // false where the result depends on the cut (a pending line past the limit)
};

Expected expect(const QByteArray& all, bool accept)
{
    Expected e;
    qsizetype at = 0;
    bool statusRead = false;
    while (at < all.size()) {
        const bool linesDone = e.handshake && statusRead && (!accept || e.callerRead);
        if (linesDone) {
            e.data = all.mid(at);
            return e;
        }
        const qsizetype end = all.indexOf('\n', at);
        if (end < 0) {
            // A pending line this long may have been cut off at any read boundary past the limit.
            if (all.size() - at > SamLineReader::maxLineLength)
                e.exact = false;
            return e;
        }
        if (end - at + 1 > SamLineReader::maxLineLength)
            e.exact = false;
        const QByteArray line = all.mid(at, end - at + 1);
        at = end + 1;
        if (!e.handshake) {
            const SAM_MESSAGE msg = CI2PSamMessageAnalyser().Analyse(textUpToNul(line));
            e.handshake = msg.type == HELLO_REPLY && msg.result == OK;
        } else if (!statusRead) {
            const SAM_MESSAGE msg = CI2PSamMessageAnalyser().Analyse(textUpToNul(line));
            e.statuses.append({ msg.result, msg.Message });
            statusRead = true;
        } else {
            e.caller = textUpToNul(line).trimmed();
            e.callerRead = true;
            if (!isI2PBase64(e.caller)) {
                e.closesItself = true;
                return e;
            }
        }
    }
    return e;
}

struct Seen
{
    QList<Status> statuses; // CLOSED apart
    int closed = 0;
    int promotions = 0;
    QString caller;
    QByteArray data;
    bool reacted = false; // a receiver closed or released the stream
    bool released = false;

    // A new connection of the same stream starts afresh; what its receivers did stays.
    void nextConnection()
    {
        const bool r = reacted, rel = released;
        *this = Seen();
        reacted = r;
        released = rel;
    }
};

struct Options
{
    bool accept, silence, greet, pumpBetween;
};

// One connection's worth of what the stream did, against what one pass over the same bytes gives.
void check(const Seen& seen, const QByteArray& delivered, const QByteArray& written, const Options& o)
{
    // Whatever the cut, the stream saw what a single pass over the bytes sees, up to where a receiver stepped
    // in.
    const Expected e = expect(delivered, o.accept);
    // Events between reads let the 0 ms timeout of an accepted caller, or of a call answered OK, close the
    // stream wherever it falls.
    const bool timed
        = o.pumpBetween && (o.accept || (!e.statuses.isEmpty() && e.statuses.first().result == OK));
    const bool whole = e.exact && !seen.reacted && !timed;
    if (seen.statuses.size() > 1)
        fail("more than one status on one connection");
    if (seen.statuses.size() > e.statuses.size() || (whole && seen.statuses.size() != e.statuses.size()))
        fail("status count differs from one pass over the bytes",
            QString::fromLatin1(delivered.toPercentEncoding()));
    if (!seen.statuses.isEmpty() && !(seen.statuses.first() == e.statuses.first()))
        fail("status differs from one pass over the bytes", seen.statuses.first().message);
    if (!o.accept && seen.promotions)
        fail("a CONNECT stream promoted a caller");
    if (seen.promotions > 1)
        fail("promoted twice");
    if (seen.promotions && (!isI2PBase64(seen.caller) || seen.caller != e.caller))
        fail("promoted caller differs", seen.caller);
    if (whole && seen.promotions != int(e.callerRead && !e.closesItself))
        fail("promotion differs from one pass over the bytes");
    if (!e.data.startsWith(seen.data) || (whole && seen.data != e.data))
        fail("peer bytes differ from one pass over the bytes",
            QString::fromLatin1(seen.data.left(200).toPercentEncoding()));
    if (seen.closed && !(seen.reacted || e.closesItself || !e.exact || timed))
        fail("closed by itself without cause");

    // The bridge gets the stream command only after a HELLO reply with OK, and the greeting only after OK.
    QByteArray wanted = helloLine;
    if (e.handshake)
        wanted += o.accept ? QByteArray("STREAM ACCEPT ID=FUZZ")
                           : "STREAM CONNECT ID=FUZZ DESTINATION=" + testDestination(1).toLatin1();
    if (e.handshake)
        wanted += o.silence ? " Silence=true\n" : " Silence=false\n";
    if (e.handshake && o.greet && !o.accept && !e.statuses.isEmpty() && e.statuses.first().result == OK)
        wanted += greeting;
    if (!wanted.startsWith(written) || (whole && written != wanted))
        fail("the bridge received other bytes", QString::fromLatin1(written.toPercentEncoding()));
}

int openFds()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// The bridge end closes with a reset: no TIME_WAIT left behind per input.
void drain(QTcpSocket* end, QByteArray& into)
{
    while (end->state() == QAbstractSocket::ConnectedState && end->waitForReadyRead(0))
        into += end->readAll();
    into += end->readAll();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size < 2)
        return 0;
    static QTcpServer* server = [] {
        auto* s = new QTcpServer;
        s->listen(QHostAddress::LocalHost, 0);
        return s;
    }();
    static quint64 inputs = 0;
    static int fdBaseline = -1;

    const unsigned flags = data[0];
    const bool accept = flags & 1;
    const bool silence = flags & 2;
    const unsigned reaction = (flags >> 2) & 3;
    const bool greet = flags & 16;
    const bool makeKnown = flags & 32;
    const bool pumpBetween = flags & 64;
    const bool redial = flags & 128;
    const Options options { accept, silence, greet, pumpBetween };
    CI2PStream::setUnknownConnectionTimeout(pumpBetween ? 0 : 60000);

    const qint32 id = accept ? -1 : 1;
    auto* stream = new CI2PStream(QStringLiteral("127.0.0.1"), QString::number(server->serverPort()), id,
        QStringLiteral("FUZZ"), accept ? ACCEPT : CONNECT, silence);
    QPointer<CI2PStream> alive(stream);
    QPointer<QTcpSocket> client(stream->findChild<QTcpSocket*>());
    Seen seen;

    QObject::connect(stream, &CI2PStream::signDebugMessages, [](const QString& m) { (void)m.size(); });
    QObject::connect(
        stream, &CI2PStream::signDebugDump, [](const DebugEntry& dump) { (void)dump.text().size(); });
    QObject::connect(stream, &CI2PStream::signStreamStatusRecived,
        [&seen, stream, id, reaction, greet, accept](RESULT r, qint32 sid, const QString& m) {
            if (sid != id)
                fail("status for another ID");
            if (r == CLOSED) {
                ++seen.closed;
            } else {
                seen.statuses.append({ r, m });
                if (r == OK && greet && !accept)
                    stream->sendData(greeting);
            }
            if (r == OK || seen.released)
                return;
            if (reaction == 1) {
                seen.reacted = seen.released = true;
                stream->deleteLater();
            } else if (reaction == 2) {
                seen.reacted = true;
                stream->doDisconnect();
            }
        });
    QObject::connect(
        stream, &CI2PStream::signModeAcceptIncomingStream, [&seen, stream, id, makeKnown](qint32 sid) {
            if (sid != id)
                fail("promotion for another ID");
            ++seen.promotions;
            seen.caller = stream->getDestination();
            if (makeKnown)
                stream->setConnectionType(KNOWN);
        });
    QObject::connect(stream, &CI2PStream::signDataRecived,
        [&seen, stream, id, reaction](qint32 sid, const QByteArray& bytes) {
            if (sid != id)
                fail("data for another ID");
            if (bytes.isEmpty())
                fail("empty data signal");
            seen.data += bytes;
            if (reaction == 3 && !seen.reacted) {
                seen.reacted = true;
                stream->doDisconnect();
            }
        });

    if (accept ? !stream->doAccept() : !stream->doConnect(testDestination(1)))
        fail("dial refused");
    if (!server->hasPendingConnections() && !server->waitForNewConnection(1000))
        fail("no connection from the stream");
    QTcpSocket* end = nullptr;
    QByteArray written;
    QByteArray delivered;
    const auto takeConnection = [&] {
        // A reconnect timer at 0 ms can dial more than once between two reads: the end that counts is the one
        // the stream's socket is on; older ones the stream has closed already.
        end = nullptr;
        // The stream dials without blocking: its socket knows its own port once it has seen the connection.
        Fuzz::pumpUntil([&] { return !client || client->state() == QAbstractSocket::ConnectedState; }, 1000);
        while (!end && (server->hasPendingConnections() || server->waitForNewConnection(200))) {
            QTcpSocket* next = server->nextPendingConnection();
            if (client && next->peerPort() == client->localPort())
                end = next;
            else
                delete next;
        }
        if (!end)
            return false;
        end->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Fuzz::resetOnClose(end);
        written.clear();
        delivered.clear();
        while (written.size() < helloLine.size() && end->waitForReadyRead(200))
            written += end->readAll();
        if (written != helloLine)
            fail("no HELLO line first", QString::fromLatin1(written));
        return true;
    };
    if (!takeConnection())
        fail("no connection from the stream's socket");
    if (redial)
        stream->startReconnectTimer(0);

    // The reconnect timer dialled again: what follows plays the bridge on the new connection.
    const auto followRedial = [&] {
        if (!redial || !alive || !(server->hasPendingConnections() || server->waitForNewConnection(0)))
            return true;
        drain(end, written);
        check(seen, delivered, written, options);
        end->abort();
        delete end;
        seen.nextConnection();
        return takeConnection();
    };
    bool onTheStreamsConnection = true;
    for (const QByteArray& read : Fuzz::reads(data + 1, size - 1)) {
        if (!(onTheStreamsConnection = followRedial()))
            break; // the stream dialled and is on no connection the bridge holds
        if (!alive || !client || client->state() != QAbstractSocket::ConnectedState)
            break;
        end->write(read);
        end->flush();
        delivered += read;
        client->waitForReadyRead(200);
        // The stream takes at most 64 KiB a read: the rest of a bigger write comes with the reads after it.
        while (client && client->state() == QAbstractSocket::ConnectedState && client->waitForReadyRead(0)) {
        }
        if (pumpBetween)
            Fuzz::pump(1);
        // Taken at once: a stream that closes with bytes unread resets the connection, losing what was
        // queued.
        drain(end, written);
    }
    if (redial && alive)
        stream->startReconnectTimer(1 << 30);
    if (onTheStreamsConnection && followRedial()) {
        drain(end, written);
        check(seen, delivered, written, options);
        end->abort();
        delete end;
    }
    Fuzz::pumpUntil([&] { return !client || client->state() == QAbstractSocket::UnconnectedState; }, 500);
    if (client && client->state() != QAbstractSocket::UnconnectedState)
        fail("the stream did not see the bridge close");
    delete alive.data();
    Fuzz::pump();
    if (client)
        fail("the stream's socket outlived it");
    while (server->hasPendingConnections() || server->waitForNewConnection(0))
        delete server->nextPendingConnection();

    // Sockets must not pile up over a long run.
    if (++inputs % 512 == 0) {
        const int fds = openFds();
        if (fdBaseline < 0)
            fdBaseline = fds;
        else if (fds > fdBaseline + 32)
            fail("file descriptors pile up",
                QString::number(fds) + QStringLiteral(" open, first ") + QString::number(fdBaseline));
    }
    return 0;
}
