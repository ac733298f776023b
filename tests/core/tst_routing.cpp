// Stream routing on the scripted bridge: stream statuses, second connections, crossing dials, timeouts.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CProtocol.h"
#include "CUser.h"
#include "corefixture.h"
#include "historyline.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace SAM_Message_Types;

// Registers the enum with Qt's type system so that a RESULT fits in a QVariant. The data table of
// brokenChatIsNoticedOnce needs this for addColumn<RESULT> and QFETCH.
Q_DECLARE_METATYPE(RESULT)

namespace {
const QString peerDest = testDestination(1);
const QString strangerDest = testDestination(2);
// Both ends open a chat with this same line: the tests send it as the peer and also expect it from
// the core.
const QByteArray chatGreeting("CHATSYSTEM\t0.3\n");
// Five packets without payload. The first four hex digits of a packet count what follows them, so
// 0004 covers just the four digits of the type. The core sends them in this order once the peer's
// greeting has arrived.
const QByteArray handshake("00041002"
                           "00041001"
                           "00041003"
                           "00041005"
                           "00041006");

// The same destination with one character near its end replaced, so that the two differ late.
QString differingLate(const QString& destination, QChar c)
{
    QString other = destination;
    // Index 500 lies near the end of a 516-character destination, so a comparison that looked at a
    // prefix alone would take the two for equal. The callers pass '-' or '~', which sort below and
    // above the digits and letters in ASCII.
    other[500] = c;
    return other;
}

QString lastLine(CUser* user)
{
    // A contact without messages gives a null string, so the caller's comparison fails with a
    // message instead of reading past an empty list.
    const QStringList lines = user->getAllChatMessages();
    return lines.isEmpty() ? QString() : lines.last();
}

bool isNotice(const QString& line, const QString& text)
{
    // The time stamp is cut off first because it changes from run to run. The text must be given
    // in the form the history holds, with markup characters from the bridge already escaped.
    return HistoryLine::withoutStamp(line) == HistoryLine::systemNotice(text);
}

// A short grace for streams that lost a crossing, for the length of one test.
struct GraceForTest
{
    // The grace is a static setting of CCore and so applies to all cores in the process. Create
    // this object before the crossing it is meant to shorten.
    explicit GraceForTest(int milliseconds) { CCore::setRetiredChatStreamGrace(milliseconds); }
    // Runs as well when a failed QVERIFY returns early from the test. It puts back a fixed 10000
    // and not the value found before, so two of these must not be nested.
    ~GraceForTest() { CCore::setRetiredChatStreamGrace(10000); }
};

// Forwards each connection to the bridge; while it refuses, a connection to it fails at once.
class BridgeGate : public QObject
{
public:
    explicit BridgeGate(quint16 bridgePort)
        : bridgePort(bridgePort)
    {
        // Port 0 lets the system pick a free port. The choice is kept in gatePort because admit()
        // has to listen again on the very port the core was configured with.
        server.listen(QHostAddress::LocalHost, 0);
        gatePort = server.serverPort();
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket* in = server.nextPendingConnection())
                pipe(in);
        });
    }
    quint16 port() const { return gatePort; }
    // Closing the server ends the listening alone. Connections already piped stay up, so a session
    // opened before this call lives on while new dials fail.
    void refuse() { server.close(); }
    // Returns false if the port can't be bound again, for example because another process took it
    // meanwhile; the caller checks this.
    bool admit() { return server.listen(QHostAddress::LocalHost, gatePort); }

private:
    void pipe(QTcpSocket* in)
    {
        // The outgoing socket is a child of the incoming one, so deleting the incoming one at the
        // end frees both.
        auto* out = new QTcpSocket(in);
        // Holds what the client sends before the connection to the bridge is up. It lives on the
        // heap because several handlers share it after pipe() has returned, and it is freed when
        // the incoming socket is destroyed.
        auto* early = new QByteArray;
        connect(in, &QObject::destroyed, [early] { delete early; });
        connect(in, &QTcpSocket::readyRead, in, [in, out, early] {
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(in->readAll());
            else
                early->append(in->readAll());
        });
        // The kept bytes go out first, in one piece. Later bytes find the socket connected and are
        // written directly, so their order is kept.
        connect(out, &QTcpSocket::connected, in, [out, early] { out->write(*early); });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        // The end of either side ends the other: the bridge closing disconnects the client here,
        // and the client's own disconnect below closes the bridge side and schedules the deletion.
        connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        connect(in, &QTcpSocket::disconnected, in, [in, out] {
            out->disconnectFromHost();
            in->deleteLater();
        });
        // The connection is started last, when all handlers are in place.
        out->connectToHost(QHostAddress::LocalHost, bridgePort);
    }

    QTcpServer server;
    quint16 bridgePort;
    quint16 gatePort = 0;
};

// Two sessions on one scripted bridge, as two clients on one I2P network: a STREAM CONNECT is joined to a
// waiting STREAM ACCEPT of the session that holds the destination, and the two connections are piped.
class LoopbackNetwork : public QObject
{
public:
    // Declared before the tables, and members are destroyed in reverse order, so the bridge is
    // still there while the tables go and is destroyed after them.
    FakeSamBridge bridge;
    // Dials wait until the test joins them; once it stops holding, every dial is joined when it can be.
    bool holding = true;
    // Counts the pipes ever made, while openPipes() counts those open now. A chat that was closed
    // and dialled again leaves openPipes() at 1 but raises this number.
    int pipesMade = 0;

    // Cuts the signals from the connections to this object first. Otherwise a closed signal sent
    // while the bridge is destroyed would run onClosed() on hashes that no longer exist.
    ~LoopbackNetwork() override
    {
        // The bridge's connections outlive the tables below while it is destroyed.
        for (int i = 0; i < bridge.connectionCount(); ++i)
            bridge.connection(i)->disconnect(this);
    }

    LoopbackNetwork()
    {
        // Each session's key comes with its own SESSION CREATE; ME and the streams are answered below.
        for (const QByteArray command : { "HELLO VERSION", "SESSION CREATE" })
            bridge.on(command).replyWith(
                [](const QByteArray& line) { return WellBehavedBridge::answer(line, {}); });
        // The handlers are attached to each connection as it arrives. Lines carry the commands up
        // to STREAM ACCEPT or STREAM CONNECT; after a join the raw bytes are what is passed on.
        connect(&bridge, &FakeSamBridge::newConnection, this, [this](FakeSamConnection* c) {
            connect(c, &FakeSamConnection::lineReceived, this,
                [this, c](const QByteArray& line) { onLine(c, line); });
            connect(c, &FakeSamConnection::bytesReceived, this, [this, c] { forward(c); });
            connect(c, &FakeSamConnection::closed, this, [this, c] { onClosed(c); });
        });
    }

    // Includes dials whose connection has closed while they waited, since join() alone takes
    // entries out of the list.
    int pendingDials() const { return int(pending.size()); }
    bool listening(const QString& destination) const
    {
        // Finds the session by its destination, then looks for an accepting stream that is still
        // open. Entries of closed streams stay in the list until join() drops them, so the length
        // of the list would not be enough.
        for (const QPointer<FakeSamConnection>& c : accepting.value(sessionHolding(destination)))
            if (c && c->isOpen())
                return true;
        return false;
    }
    // Joins the waiting dial made by the session of this destination.
    bool joinDialFrom(const QString& destination)
    {
        const QByteArray session = sessionHolding(destination);
        // Takes the oldest dial of that session, as new ones are appended. The result is that of
        // join(): false also when the dial is there but the other side has no open STREAM ACCEPT.
        for (qsizetype i = 0; i < pending.size(); ++i)
            if (pending.at(i).session == session)
                return join(i);
        return false;
    }
    void release()
    {
        // Must be set before route(), which returns at once while dials are held.
        holding = false;
        route();
    }
    int openPipes() const
    {
        int n = 0;
        // Each pipe is in the table twice, once from either end. One open pipe therefore adds 2 to
        // n and gives 2 / 2 = 1.
        for (auto it = partner.cbegin(); it != partner.cend(); ++it)
            n += it.value() && it.value()->isOpen() && it.key()->isOpen();
        return n / 2;
    }

private:
    struct Dial
    {
        // A guarded pointer, because the client may drop the connection while the dial waits to be
        // joined.
        QPointer<FakeSamConnection> connection;
        QByteArray session;
        QByteArray to;
    };

    QByteArray sessionHolding(const QString& destination) const
    {
        // Searches the hash by value, which is unambiguous as long as the two sessions have
        // different destinations. Without a match it returns a default-constructed array.
        return destinationOf.key(destination.toLatin1());
    }

    void onLine(FakeSamConnection* c, const QByteArray& line)
    {
        // After STREAM ACCEPT or STREAM CONNECT the connection carries chat data. Without this
        // check, peer text that looks like a command would be taken for one.
        if (commanded.contains(c))
            return; // peer bytes
        if (line.startsWith("SESSION CREATE")) {
            sessionOf.insert(c, commandValue(line, " ID="));
            // The key given with SESSION CREATE starts with the public destination. Its first 516
            // characters are that part; the private part behind them is cut off.
            destinationOf.insert(commandValue(line, " ID="), commandValue(line, "DESTINATION=").left(516));
        } else if (line == "NAMING LOOKUP NAME=ME\n") {
            // ME is resolved through the connection that created the session, so the lookup has to
            // come on that same connection.
            c->send("NAMING REPLY RESULT=OK NAME=ME VALUE=" + destinationOf.value(sessionOf.value(c)) + "\n");
        } else if (line.startsWith("STREAM ACCEPT")) {
            commanded.insert(c);
            // The stream waits in the list of its session and is told OK straight away. The line
            // naming the caller follows when join() gives it one.
            accepting[commandValue(line, " ID=")].append(c);
            c->send("STREAM STATUS RESULT=OK\n");
            // A new listener may be what an earlier dial was waiting for, so the waiting dials are
            // tried again.
            route();
        } else if (line.startsWith("STREAM CONNECT")) {
            commanded.insert(c);
            // No status is sent yet. The dialling client stays in the connecting phase until
            // join() answers it, which lets a test decide the order of a crossing.
            pending.append({ c, commandValue(line, " ID="), commandValue(line, "DESTINATION=") });
            route();
        }
    }

    void route()
    {
        if (holding)
            return;
        // Goes from the end to the start because join() removes the entry it handles. With three
        // dials, removing index 2 leaves 1 and 0 where they were. A dial without a listener stays
        // for the next STREAM ACCEPT.
        for (qsizetype i = pending.size() - 1; i >= 0; --i)
            join(i);
    }

    // Returns true when a pipe was made. A dial whose connection is gone is dropped; one that
    // finds no listener stays in the list, and both cases return false.
    bool join(qsizetype index)
    {
        const Dial dial = pending.at(index);
        if (!dial.connection || !dial.connection->isOpen()) {
            pending.removeAt(index);
            return false;
        }
        QList<QPointer<FakeSamConnection>>& waiting = accepting[destinationOf.key(dial.to)];
        // Listeners that were destroyed or closed since they registered are thrown away, so that
        // the first one left can take the call.
        while (!waiting.isEmpty() && !(waiting.first() && waiting.first()->isOpen()))
            waiting.removeFirst();
        if (waiting.isEmpty())
            return false;
        // A STREAM ACCEPT serves one caller, so the listener leaves the list. The session has to
        // open another before it can be reached again.
        FakeSamConnection* listener = waiting.takeFirst();
        pending.removeAt(index);
        dial.connection->send("STREAM STATUS RESULT=OK\n");
        // The accepting side learns who calls from this line, which comes before any byte of the
        // caller.
        listener->send(destinationOf.value(dial.session) + "\n");
        partner.insert(dial.connection, listener);
        partner.insert(listener, dial.connection);
        // What either side sent so far was commands for the bridge, so it is marked as handled. If
        // a connection has received 600 bytes by now, forward() starts at byte 600.
        forwarded.insert(dial.connection, dial.connection->received().size());
        forwarded.insert(listener, listener->received().size());
        ++pipesMade;
        return true;
    }

    void forward(FakeSamConnection* c)
    {
        const QPointer<FakeSamConnection> other = partner.value(c);
        if (!other)
            return;
        // received() holds everything since the connection began, so the part not yet passed on
        // starts at the stored mark.
        const QByteArray bytes = c->received().mid(forwarded.value(c));
        // The mark moves on even if the other end is closed; such bytes are dropped and not sent
        // later.
        forwarded[c] += bytes.size();
        if (other->isOpen() && !bytes.isEmpty())
            other->send(bytes);
    }

    void onClosed(FakeSamConnection* c)
    {
        // Both entries leave the table before the other end is closed. The closed signal which
        // that causes then finds no partner, so the two ends don't keep closing each other.
        const QPointer<FakeSamConnection> other = partner.take(c);
        if (other) {
            partner.remove(other);
            other->close();
        }
    }

    // Filled for the connection that created a session, not for its streams; those name their
    // session in the command.
    QHash<FakeSamConnection*, QByteArray> sessionOf;
    QHash<QByteArray, QByteArray> destinationOf;
    // Streams waiting for a caller, by session ID and in the order they were opened. join() takes
    // the first open one.
    QHash<QByteArray, QList<QPointer<FakeSamConnection>>> accepting;
    QList<Dial> pending;
    // Holds both directions of a pipe, so either end finds the other with one lookup.
    QHash<FakeSamConnection*, QPointer<FakeSamConnection>> partner;
    // How many received bytes of a connection are done with, whether they were passed on or were
    // commands before the join.
    QHash<FakeSamConnection*, qsizetype> forwarded;
    // Connections that have turned into streams, whose lines are no longer read as commands.
    QSet<FakeSamConnection*> commanded;
};
} // namespace

class tst_Routing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after every test and data row, failed ones included. The timeout is
    // static, so a short value set by one test would otherwise close streams in the next.
    void cleanup() { CI2PStream::setUnknownConnectionTimeout(60000); }

    void unreachablePeerOnAFirstDialIsTriedAgain_data();
    void unreachablePeerOnAFirstDialIsTriedAgain();
    void brokenChatIsNoticedOnce_data();
    void brokenChatIsNoticedOnce();
    void statusOfAStreamNoContactOwnsDestroysIt_data();
    void statusOfAStreamNoContactOwnsDestroysIt();
    void peerLeavingAnOutgoingChatIsDialledOnTheSameStream();
    void peerLeavingAnAcceptedChatIsDialledBackAtOnce();
    void streamIDHandedOutAgainCarriesOnlyItsOwnChat_data();
    void streamIDHandedOutAgainCarriesOnlyItsOwnChat();
    void closingCallHandsTheChatBackToTheDialStillUnderWay();
    void dialLeftBehindByACallIsDroppedWhenItCloses();
    void invalidKeyOrI2PErrorEndsTheDialling_data();
    void invalidKeyOrI2PErrorEndsTheDialling();
    void otherResultsOnlyRefreshTheList_data();
    void otherResultsOnlyRefreshTheList();
    void fileTransferStreamGetsNoChatGreeting();
    void secondChatStreamOfAContact_data();
    void secondChatStreamOfAContact();
    void crossingDialsKeepTheDialOfTheLowerDestination_data();
    void crossingDialsKeepTheDialOfTheLowerDestination();
    void twoClientsGoingOnlineTogetherEndWithOneChat_data();
    void twoClientsGoingOnlineTogetherEndWithOneChat();
    void unidentifiedCallerIsClosedAfterTheTimeout();
    void unansweredCallIsClosedAndDialledAgain();
    void dialFindingNoBridgeIsTriedAgain();
    void onlyI2PBase64DestinationsBecomeContacts_data();
    void onlyI2PBase64DestinationsBecomeContacts();
    void streamClosedForLackOfAGreetingLeavesNoStaleID();
    void contactsAreFoundByTheirStreamThroughEveryChange();
};

void tst_Routing::unreachablePeerOnAFirstDialIsTriedAgain_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("CANT_REACH_PEER") << QByteArray("STREAM STATUS RESULT=CANT_REACH_PEER MESSAGE=gone\n");
    QTest::newRow("TIMEOUT") << QByteArray("STREAM STATUS RESULT=TIMEOUT MESSAGE=slow\n");
}

void tst_Routing::unreachablePeerOnAFirstDialIsTriedAgain()
{
    QFETCH(QByteArray, status);
    CoreRig rig(300);
    rig.answerDials(peerDest, status, true);
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream first = rig.waitForDial(peerDest);
    QVERIFY(first.isValid());
    QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    // Own dials have positive IDs and accepted calls negative ones, so this also shows that the
    // contact still holds its dial.
    const qint32 id = user->getI2PStreamID();
    QVERIFY(id > 0);
    QVERIFY(first.waitForClosed());
    // No chat had begun, so there is nothing to report as lost: no line in the history and no
    // sound.
    QCOMPARE(user->getAllChatMessages(), QStringList());
    QCOMPARE(rig.sounds, QStringList());
    // The same stream dials again at the interval.
    rig.answerDials(peerDest, "STREAM STATUS RESULT=OK\n");
    // The second argument is the index of the dial to wait for, counted from 0, so 1 means the
    // second dial to this destination.
    PeerStream second = rig.waitForDial(peerDest, 1);
    QVERIFY(second.isValid());
    QVERIFY(second.waitForUnread(chatGreeting));
    QCOMPARE(user->getI2PStreamID(), id);
    // A retry that built a new stream object beside the old one would show a second key here.
    QCOMPARE(rig.core->getConnectionManager()->getAllStreamObjects().keys(), (QList<qint32> { id }));
    // The greeting waits for an OK status, so the failed connection must have received nothing.
    QCOMPARE(first.written(), QByteArray());
}

void tst_Routing::brokenChatIsNoticedOnce_data()
{
    QTest::addColumn<RESULT>("result");
    QTest::newRow("CANT_REACH_PEER") << CANT_REACH_PEER;
    QTest::newRow("TIMEOUT") << TIMEOUT;
}

void tst_Routing::brokenChatIsNoticedOnce()
{
    QFETCH(RESULT, result);
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream peer = rig.connectByDial(user);
    QVERIFY(peer.isValid());
    peer.send("00040004");
    // The comparison with an empty array shows that the core wrote nothing in reply to the packet
    // before it.
    QCOMPARE(peer.takeUntilEcho(), QByteArray());
    // Drops the sounds of the connection phase, so that the list compared below holds just those
    // of the break.
    rig.sounds.clear();
    const qint32 id = user->getI2PStreamID();
    // The pointer is kept to show later that the same object is still registered under the ID, and
    // not a new one in its place.
    CI2PStream* stream = rig.core->getStreamObjectByID(id);

    // Only an own stream's status line can carry this, and a live chat has had its status: it comes from the
    // stream as the bridge's would, reaching the core through the relay and directly.
    Q_EMIT stream->signStreamStatusRecived(result, id, QStringLiteral("<b>lost</b> & gone"));
    // The signal arrives twice, yet the history gains one line. No wait is needed because the
    // slots have run by the time the emit returns.
    QCOMPARE(user->getAllChatMessages().size(), 1);
    QVERIFY2(isNotice(lastLine(user),
                 "The Connection is broken: &lt;b&gt;lost&lt;/b&gt; &amp; gone\nConnection closed"),
        qPrintable(lastLine(user)));
    QCOMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    QCOMPARE(user->getOnlineState(), ONLINESTATE_OFFLINE);
    QCOMPARE(user->getI2PStreamID(), id);
    QCOMPARE(rig.sounds, (QStringList { "message", "offline" }));
    QCOMPARE(rig.core->getStreamObjectByID(id), stream);
    // Its packets have no reader any more.
    peer.send("00041001");
    // Gives the packet time to arrive and an answer time to come back; without the pause, the
    // empty result below would prove nothing.
    settle(100);
    QCOMPARE(peer.take(), QByteArray());
    QVERIFY(peer.isOpen());
}

void tst_Routing::statusOfAStreamNoContactOwnsDestroysIt_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("CANT_REACH_PEER") << QByteArray("STREAM STATUS RESULT=CANT_REACH_PEER\n");
    QTest::newRow("TIMEOUT") << QByteArray("STREAM STATUS RESULT=TIMEOUT\n");
    QTest::newRow("INVALID_KEY") << QByteArray("STREAM STATUS RESULT=INVALID_KEY\n");
    QTest::newRow("I2P_ERROR") << QByteArray("STREAM STATUS RESULT=I2P_ERROR MESSAGE=x\n");
}

void tst_Routing::statusOfAStreamNoContactOwnsDestroysIt()
{
    QFETCH(QByteArray, status);
    CoreRig rig;
    // An empty answer leaves the dial without a status, so it is still under way when the peer
    // calls.
    rig.answerDials(peerDest, QByteArray());
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream dial = rig.waitForDial(peerDest);
    const qint32 dialID = user->getI2PStreamID();
    // The peer calls while the own dial is under way: the contact takes the call.
    qint32 callID = 0;
    QVERIFY(rig.connectByCall(user, "0.3", &callID).isValid());
    // Taking the call moves the contact to another stream but must not destroy the dial, which
    // goes on without an owner.
    QVERIFY(rig.core->getStreamObjectByID(dialID));

    // The status is sent by hand at this point, when the contact's current stream is already the
    // call.
    dial.bridgeConnection()->send(status);
    QVERIFY(dial.waitForClosed());
    QVERIFY(!rig.core->getStreamObjectByID(dialID));
    QCOMPARE(user->getAllChatMessages(), QStringList());
    // The failed dial belongs to the same peer, but the contact is on the call, so neither its
    // status nor its stream may change.
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getI2PStreamID(), callID);
}

void tst_Routing::peerLeavingAnOutgoingChatIsDialledOnTheSameStream()
{
    CoreRig rig(300);
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream peer = rig.connectByDial(user);
    QVERIFY(peer.isValid());
    peer.send("00040004");
    QCOMPARE(peer.takeUntilEcho(), QByteArray());
    const qint32 id = user->getI2PStreamID();
    rig.sounds.clear();
    // Created just before the peer leaves, so that signals from the connection phase aren't
    // counted.
    QSignalSpy listSignals(rig.core.get(), &CCore::signUserStatusChanged);

    peer.close();
    QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    QCOMPARE(user->getOnlineState(), ONLINESTATE_OFFLINE);
    QCOMPARE(user->getI2PStreamID(), id);
    // The type has to fall back to UNKNOWN. On the next connection the stream must read a greeting
    // again and not packets.
    QCOMPARE(rig.core->getStreamObjectByID(id)->getConnectionType(), UNKNOWN);
    QVERIFY(listSignals.count() > 0);

    PeerStream again = rig.waitForDial(peerDest, 1);
    QVERIFY(again.isValid());
    QVERIFY(again.waitForUnread(chatGreeting));
    // The pause lets a second greeting arrive if one was sent; the exact comparison that follows
    // would then fail.
    settle(100);
    QCOMPARE(again.take(), chatGreeting);
    again.send(chatGreeting);
    QVERIFY(again.waitForUnread(handshake));
    QCOMPARE(again.takeUntilEcho(), handshake);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getI2PStreamID(), id);
    QCOMPARE(user->getAllChatMessages(), QStringList());
    // A peer that leaves is not a broken chat: the offline sound is played, but no notice is
    // written and no message sound is heard.
    QCOMPARE(rig.sounds, QStringList { "offline" });
}

void tst_Routing::streamIDHandedOutAgainCarriesOnlyItsOwnChat_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("a session ended with a crossing's loser still read") << "session ended";
    QTest::newRow("the stream classified twice") << "classified twice";
}

// A contact's dial that its peer leaves is dialled again on the same stream, whose greeting must reach the
// greeting reader alone, however often its ID was handed out and its chats were taken before.
void tst_Routing::streamIDHandedOutAgainCarriesOnlyItsOwnChat()
{
    QFETCH(QString, before);
    // A packet reader still attached from an earlier chat would take the start of the greeting for
    // a packet length and log this warning. That would fail the test even if the chat went on.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("cant parse PacketLength")));
    CoreRig rig(300);
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream chat = rig.connectByDial(user);
    QVERIFY(chat.isValid());
    const qint32 id = user->getI2PStreamID();
    if (before == "session ended") {
        // The peer's call crosses the chat; whichever loses is still read when the session ends.
        PeerStream call = rig.call(peerDest, chatGreeting);
        QVERIFY(call.isValid());
        // Waits until the call has its own stream object; otherwise the session could end before
        // the crossing has happened.
        QTRY_VERIFY(rig.core->getConnectionManager()->getAllStreamObjects().size() >= 2);
        rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
        QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
        QVERIFY(rig.goOnline());
        chat = rig.connectByDial(user);
        QVERIFY(chat.isValid());
        // The case depends on the ID being handed out again in the new session, so that is checked
        // before going on.
        QCOMPARE(user->getI2PStreamID(), id);
    } else {
        // Its packets are cut once, by one reader.
        rig.core->setStreamTypeToKnown(id, QByteArray(), false);
        // With two readers on the stream, this one message would be filed twice or cut in the
        // wrong place.
        chat.send(CProtocol::framed(MSG_CHAT_MESSAGE, "once"));
        QCOMPARE(chat.takeUntilEcho(), QByteArray());
        QCOMPARE(user->getAllChatMessages().size(), 1);
    }

    // The rows have dialled a different number of times by now. The count so far is also the index
    // of the next dial, which waitForDial() takes below.
    const int dials = rig.dialCount(peerDest);
    chat.close();
    QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    PeerStream again = rig.waitForDial(peerDest, dials);
    QVERIFY(again.isValid());
    QVERIFY(again.waitForUnread(chatGreeting));
    again.take();
    again.send(chatGreeting);
    QVERIFY(again.waitForUnread(handshake));
    QCOMPARE(again.takeUntilEcho(), handshake);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getI2PStreamID(), id);
    QVERIFY(again.isOpen());
}

void tst_Routing::peerLeavingAnAcceptedChatIsDialledBackAtOnce()
{
    CoreRig rig;
    rig.build();
    // No contact was added: the caller's greeting makes the stranger a contact.
    QVERIFY(rig.goOnline());
    qint32 callID = 0;
    PeerStream peer = rig.call(strangerDest, chatGreeting, &callID);
    CUser* user = rig.core->getUserByI2PDestination(strangerDest);
    QVERIFY(user);
    QVERIFY(peer.waitForUnread(handshake));
    peer.send("00040004");
    // Waiting for unread bytes does not consume them, so the greeting is still in front of the
    // handshake here.
    QCOMPARE(peer.takeUntilEcho(), chatGreeting + handshake);
    QCOMPARE(rig.dialCount(strangerDest), 0);
    rig.sounds.clear();

    peer.close();
    QVERIFY(rig.waitForDial(strangerDest).isValid());
    // An accepted stream can't be dialled again, so it is destroyed and the contact gets a new
    // stream for the dial back.
    QVERIFY(!rig.core->getStreamObjectByID(callID));
    // The new stream is on its first dial, which leaves the contact offline.
    // CONNECTION_TRYTOCONNECT follows when a dial has failed or its peer has left.
    QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
    QCOMPARE(user->getOnlineState(), ONLINESTATE_OFFLINE);
    QVERIFY(user->getI2PStreamID() > 0);
    QVERIFY(rig.core->getStreamObjectByID(user->getI2PStreamID()));
    QCOMPARE(rig.sounds, QStringList { "offline" });
    // The close reached the core twice; it dialled once.
    settle(200);
    QCOMPARE(rig.dialCount(strangerDest), 1);
}

void tst_Routing::closingCallHandsTheChatBackToTheDialStillUnderWay()
{
    CoreRig rig;
    rig.answerDials(peerDest, QByteArray());
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream dial = rig.waitForDial(peerDest);
    const qint32 dialID = user->getI2PStreamID();
    qint32 callID = 0;
    PeerStream call = rig.connectByCall(user, "0.3", &callID);
    QVERIFY(call.isValid());

    call.close();
    // The contact returns to the dial that was waiting all along, recognised by its old ID.
    QTRY_COMPARE(user->getI2PStreamID(), dialID);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
    settle(200);
    // Still one dial: handing the chat back must not start another beside the one under way.
    QCOMPARE(rig.dialCount(peerDest), 1);

    // The dial comes through: it carries the chat as a dial of its own would have.
    dial.bridgeConnection()->send("STREAM STATUS RESULT=OK\n");
    QVERIFY(dial.waitForUnread(chatGreeting));
    QCOMPARE(dial.take(), chatGreeting);
    dial.send(chatGreeting);
    QVERIFY(dial.waitForUnread(handshake));
    QCOMPARE(dial.takeUntilEcho(), handshake);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getI2PStreamID(), dialID);
}

void tst_Routing::dialLeftBehindByACallIsDroppedWhenItCloses()
{
    CoreRig rig(300);
    // The bridge reports success but the peer stays silent, so the dial is connected without being
    // a chat yet.
    rig.answerDials(peerDest, QByteArray("STREAM STATUS RESULT=OK\n"));
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream dial = rig.waitForDial(peerDest);
    const qint32 dialID = user->getI2PStreamID();
    qint32 callID = 0;
    QVERIFY(rig.connectByCall(user, "0.3", &callID).isValid());

    dial.close();
    // Normally a closed dial keeps its object for the next attempt. This one has no contact any
    // more, so the object goes.
    QTRY_VERIFY(!rig.core->getStreamObjectByID(dialID));
    // Several reconnect intervals: the dial nobody owns is not tried again, and the chat stays.
    settle(1000);
    QCOMPARE(rig.dialCount(peerDest), 1);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getI2PStreamID(), callID);
}

void tst_Routing::invalidKeyOrI2PErrorEndsTheDialling_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("notice");
    QTest::newRow("INVALID_KEY") << QByteArray("STREAM STATUS RESULT=INVALID_KEY\n")
                                 << "Invalid User - Destination: please delete the user\n";
    // The message carries tags, an ampersand and quotes as the bridge might send them. The
    // expected notice has them escaped, so that the history shows them as text.
    QTest::newRow("I2P_ERROR") << QByteArray(
        "STREAM STATUS RESULT=I2P_ERROR MESSAGE=<i>tunnel</i> & \"gone\"\n")
                               << "I2P_Error: &lt;i&gt;tunnel&lt;/i&gt; &amp; &quot;gone&quot;";
}

void tst_Routing::invalidKeyOrI2PErrorEndsTheDialling()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, notice);
    CoreRig rig(200);
    rig.answerDials(peerDest, status);
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream dial = rig.waitForDial(peerDest);
    const qint32 id = user->getI2PStreamID();
    QVERIFY(dial.waitForClosed());
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ERROR);
    // 0 means that the contact has no stream. Unlike after an unreachable peer, there is nothing
    // left that could dial again.
    QCOMPARE(user->getI2PStreamID(), 0);
    QCOMPARE(user->getOnlineState(), ONLINESTATE_OFFLINE);
    QVERIFY(!rig.core->getStreamObjectByID(id));
    QCOMPARE(user->getAllChatMessages().size(), 1);
    QVERIFY2(isNotice(lastLine(user), notice), qPrintable(lastLine(user)));
    QCOMPARE(rig.sounds, QStringList { "message" });
    // More than three reconnect intervals of 200 ms, enough for a retry to show up in the count.
    settle(700);
    QCOMPARE(rig.dialCount(peerDest), 1);
}

void tst_Routing::otherResultsOnlyRefreshTheList_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("ALREADY_ACCEPTING") << QByteArray("STREAM STATUS RESULT=ALREADY_ACCEPTING\n");
    QTest::newRow("a result nobody knows") << QByteArray("STREAM STATUS RESULT=SOMETHING_NEW\n");
}

void tst_Routing::otherResultsOnlyRefreshTheList()
{
    QFETCH(QByteArray, status);
    CoreRig rig;
    rig.answerDials(peerDest, QByteArray());
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream dial = rig.waitForDial(peerDest);
    const qint32 id = user->getI2PStreamID();
    QSignalSpy listSignals(rig.core.get(), &CCore::signUserStatusChanged);
    dial.bridgeConnection()->send(status);
    // The refresh of the list is the one visible effect, and waiting for it proves that the status
    // was handled before the checks that nothing else changed.
    QTRY_VERIFY(listSignals.count() > 0);
    settle(100);
    QCOMPARE(dial.written(), QByteArray());
    QVERIFY(dial.isOpen());
    QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
    QCOMPARE(user->getI2PStreamID(), id);
    QVERIFY(rig.core->getStreamObjectByID(id));
    QCOMPARE(user->getAllChatMessages(), QStringList());
}

void tst_Routing::fileTransferStreamGetsNoChatGreeting()
{
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    QVERIFY(rig.connectByDial(user).isValid());
    rig.dir.writeFile("f.txt", "12345");
    rig.core->addNewFileTransfer(rig.dir.filePath("f.txt"), peerDest);
    // Index 0 was the chat's dial; the transfer opens a stream of its own to the same destination.
    PeerStream transfer = rig.waitForDial(peerDest, 1);
    QVERIFY(transfer.isValid());
    QVERIFY(transfer.waitForUnread("f.txt"));
    settle(100);
    // The 27 bytes of the file-transfer greeting, the size line and the name; no chat greeting.
    QCOMPARE(transfer.written(),
        QByteArray("CHATSYSTEMFILETRANSFER\t0.2\n"
                   "5\n"
                   "f.txt"));
}

void tst_Routing::secondChatStreamOfAContact_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("newWins");
    QTest::addColumn<bool>("oldStays");
    // newWins tells whether the contact moves to the second stream, oldStays whether the first
    // stream's object is still registered afterwards.
    QTest::newRow("online on an accepted stream keeps it") << "online" << false << true;
    QTest::newRow("trying to connect takes it, the dial under way stays") << "trying" << true << true;
    QTest::newRow("offline takes it, the dial under way stays") << "offline" << true << true;
    QTest::newRow("error takes it") << "error" << true << false;
}

void tst_Routing::secondChatStreamOfAContact()
{
    QFETCH(QString, before);
    QFETCH(bool, newWins);
    QFETCH(bool, oldStays);
    CoreRig rig;
    if (before == "offline")
        rig.answerDials(peerDest, QByteArray());
    if (before == "error")
        rig.answerDials(peerDest, "STREAM STATUS RESULT=INVALID_KEY\n");
    rig.build();
    QVERIFY(rig.goOnline());
    CUser* user = nullptr;
    PeerStream old;
    if (before == "online") {
        // A peer that called first: its contact was never dialled.
        old = rig.call(peerDest, chatGreeting);
        // The assignment is repeated inside the macro until the greeting has been read and the
        // contact exists.
        QTRY_VERIFY((user = rig.core->getUserByI2PDestination(peerDest)));
        QVERIFY(old.waitForUnread(handshake));
        old.take();
    } else {
        user = rig.addContact(peerDest);
        old = rig.waitForDial(peerDest);
        if (before == "trying") {
            old = rig.connectByDial(user);
            // The peer leaves an established chat. The connection is gone, but the stream object
            // stays for the next dial.
            old.close();
            QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
        } else if (before == "error") {
            QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_ERROR);
        }
    }
    QVERIFY(old.isValid());
    // Read after the starting state is reached. In the error row the contact has already lost its
    // stream, so this is 0.
    const qint32 oldID = user->getI2PStreamID();

    qint32 newID = 0;
    PeerStream second = rig.call(peerDest, chatGreeting, &newID);
    QVERIFY(second.waitForUnread(chatGreeting));
    if (newWins) {
        QVERIFY(second.waitForUnread(handshake));
        QCOMPARE(second.takeUntilEcho(), chatGreeting + handshake);
        QCOMPARE(user->getI2PStreamID(), newID);
        QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    } else {
        // The refused stream got the own greeting first.
        QVERIFY(second.waitForClosed());
        // The greeting alone: the stream was refused before it became the chat, so no handshake
        // may follow.
        QCOMPARE(second.written(), chatGreeting);
        QVERIFY(!rig.core->getStreamObjectByID(newID));
        QCOMPARE(user->getI2PStreamID(), oldID);
        QCOMPARE(old.takeUntilEcho(), QByteArray());
    }
    // With ID 0 there is no earlier stream to look for, which leaves out the error row.
    if (oldID != 0) {
        QCOMPARE(rig.core->getStreamObjectByID(oldID) != nullptr, oldStays);
        if (!oldStays && before != "trying")
            QVERIFY(old.waitForClosed());
    }
    // The peer left the chat on the dial, which is dialled again later on the same stream.
    if (oldStays && before != "trying")
        QVERIFY(old.isOpen());
}

void tst_Routing::crossingDialsKeepTheDialOfTheLowerDestination_data()
{
    QTest::addColumn<bool>("ownLower");
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("peerClosesLoser");
    // Two sort orders, three orders of events and two ways for the loser to end give 2 * 3 * 2 =
    // 12 rows.
    for (const bool ownLower : { true, false })
        for (const char* order : { "own dial connected first", "peer's call first",
                 "peer's call while the own dial is dialled again" })
            for (const bool peerClosesLoser : { false, true })
                QTest::addRow("own %s, %s, loser closed by %s", ownLower ? "lower" : "higher", order,
                    peerClosesLoser ? "the peer" : "the grace")
                    << ownLower << QString::fromLatin1(order) << peerClosesLoser;
}

void tst_Routing::crossingDialsKeepTheDialOfTheLowerDestination()
{
    QFETCH(bool, ownLower);
    QFETCH(QString, order);
    QFETCH(bool, peerClosesLoser);
    const bool ownDialFirst = order == "own dial connected first";
    // Checks the default before the next line shortens it, which also shows that an earlier test
    // has put it back.
    QCOMPARE(CCore::retiredChatStreamGrace(), 10000);
    GraceForTest grace(500);
    const QString own = CoreRig::ownDestination();
    // The replaced character must differ from the one in the own destination, or both sides would
    // have the same address and neither would sort lower.
    QVERIFY(own.at(500) != '-' && own.at(500) != '~');
    // '~' sorts above and '-' below the other characters of a destination. With ownLower the peer
    // therefore gets '~', which makes its destination the higher one.
    const QString peerAt = differingLate(own, ownLower ? '~' : '-');
    CoreRig rig(300);
    if (order == "peer's call first")
        rig.answerDials(peerAt, QByteArray());
    rig.build();
    CUser* user = rig.addContact(peerAt);
    QVERIFY(rig.goOnline());

    PeerStream dial, call;
    qint32 dialID = 0, callID = 0;
    if (ownDialFirst) {
        dial = rig.connectByDial(user);
        QVERIFY(dial.isValid());
        dialID = user->getI2PStreamID();
        call = rig.call(peerAt, chatGreeting, &callID);
    } else {
        if (order == "peer's call while the own dial is dialled again") {
            // The chat was on the own dial; the peer left it, and it is dialled again when the peer calls.
            PeerStream before = rig.connectByDial(user);
            QVERIFY(before.isValid());
            // Set before the peer leaves, so that the repeated dial meets it and stays unanswered
            // until the call is in.
            rig.answerDials(peerAt, QByteArray());
            const int dials = rig.dialCount(peerAt);
            before.close();
            QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
            dial = rig.waitForDial(peerAt, dials);
        } else {
            dial = rig.waitForDial(peerAt);
        }
        QVERIFY(dial.isValid());
        dialID = user->getI2PStreamID();
        call = rig.connectByCall(user, "0.3", &callID);
        QVERIFY(call.isValid());
        // Meanwhile the peer took the own dial as its call, as its side of the crossing, and answers it.
        dial.bridgeConnection()->send("STREAM STATUS RESULT=OK\n");
        QVERIFY(dial.waitForUnread(chatGreeting));
        dial.take();
        dial.send(chatGreeting);
    }
    // The sign tells the direction, and the choice of the kept stream below relies on having one
    // of each.
    QVERIFY(dialID > 0 && callID < 0);

    // The own dial survives when the own destination sorts lower; the peer keeps the same stream.
    PeerStream& kept = ownLower ? dial : call;
    PeerStream& dropped = ownLower ? call : dial;
    const qint32 droppedID = ownLower ? callID : dialID;
    // For instance, if the own destination is lower and the call came first, the contact is on
    // callID until the dial's greeting is read, then moves to dialID.
    QTRY_COMPARE(user->getI2PStreamID(), ownLower ? dialID : callID);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(rig.core->getStreamObjectByID(user->getI2PStreamID())->getConnectionType(), KNOWN);
    // A stream that was not the contact's chat yet starts its handshake when it becomes it.
    if (ownLower != ownDialFirst) {
        QVERIFY(kept.waitForUnread(handshake));
        // If the call replaced the own dial, its greeting is still unread in front of the
        // handshake. If the dial replaced the call, its greeting was taken above and the handshake
        // alone remains.
        QCOMPARE(kept.take(), ownDialFirst ? chatGreeting + handshake : handshake);
    }
    QCOMPARE(kept.takeUntilEcho(), QByteArray());

    // The loser is still read: the peer may have chatted on it before it read which stream won. Only its
    // words count there; nothing more is written to it.
    QVERIFY(dropped.isOpen());
    // A snapshot of what the loser has received, compared again after its end to show that the
    // core wrote nothing more.
    const QByteArray droppedWritten = dropped.written();
    const int dials = rig.dialCount(peerAt);
    const QString clientName = user->getClientName();
    // Two packets in one write. 000e is 14 in hex: 4 digits of type and 10 characters of text.
    // 0008 is 4 digits and the 4 characters of "Evil". The first must reach the history, the
    // second must not change the client name.
    dropped.send("000e"
                 "0003"
                 "late words"
                 "0008"
                 "0002"
                 "Evil");
    QTRY_VERIFY(lastLine(user).endsWith("): late words<br>"));
    QCOMPARE(user->getClientName(), clientName);
    if (peerClosesLoser) {
        dropped.close();
    } else {
        // The limit is the grace of 500 ms plus 2000 ms of slack for a slow machine.
        QVERIFY(dropped.waitForClosed(CCore::retiredChatStreamGrace() + 2000));
    }
    QTRY_VERIFY(!rig.core->getStreamObjectByID(droppedID));
    QCOMPARE(dropped.written(), droppedWritten);
    // Its end is no loss of the chat: nothing is dialled again and the contact stays online.
    settle(200);
    QCOMPARE(user->getI2PStreamID(), ownLower ? dialID : callID);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(rig.dialCount(peerAt), dials);
    QCOMPARE(kept.takeUntilEcho(), QByteArray());
    QVERIFY(kept.isOpen());
    // Just the winner is left, so the loser's object has not stayed behind in the table.
    QCOMPARE(rig.core->getConnectionManager()->getAllStreamObjects().size(), 1);
}

void tst_Routing::twoClientsGoingOnlineTogetherEndWithOneChat_data()
{
    QTest::addColumn<bool>("aLower");
    QTest::addColumn<QString>("order");
    for (const bool aLower : { true, false })
        for (const char* order : { "a first", "b first", "together" })
            QTest::addRow("%s lower, %s", aLower ? "a" : "b", order) << aLower << QString::fromLatin1(order);
}

void tst_Routing::twoClientsGoingOnlineTogetherEndWithOneChat()
{
    QFETCH(bool, aLower);
    QFETCH(QString, order);
    GraceForTest grace(300);
    const QString base = testDestination(30);
    // Both destinations come from one base and differ at index 500 alone, so the comparison is
    // decided late.
    const QString low = differingLate(base, '-');
    const QString high = differingLate(base, '~');
    const QString destA = aLower ? low : high;
    const QString destB = aLower ? high : low;
    LoopbackNetwork net;
    RecordingNotices notices;
    const auto configure = [&net](const TestProgramDir& dir, const QString& own) {
        dir.setValue("Network/SamHost", net.bridge.host());
        dir.setValue("Network/SamPort", net.bridge.port());
        // The bridge reports the first 516 characters of this key as the session's destination, so
        // each core gets the address chosen here.
        dir.setValue("Network/SamPrivKey", own + "PRIVATExKEYxPART");
        dir.setValue("General/Waittime_between_rechecking_offline_users", 200);
    };
    TestProgramDir dirA;
    configure(dirA, destA);
    CCore a;
    TestProgramDir dirB;
    configure(dirB, destB);
    CCore b;
    // Both know each other before they go online, so each dials the other and the dials must
    // cross.
    QVERIFY(a.addNewUser("B", destB, 0, true));
    QVERIFY(b.addNewUser("A", destA, 0, true));
    CUser* bAtA = a.getUserByI2PDestination(destB);
    CUser* aAtB = b.getUserByI2PDestination(destA);

    a.setOnlineStatus(ONLINESTATE_ONLINE);
    b.setOnlineStatus(ONLINESTATE_ONLINE);
    // Both dials have to wait and both sides have to listen before a join, or joinDialFrom() would
    // return false.
    QTRY_VERIFY(net.pendingDials() == 2 && net.listening(destA) && net.listening(destB));
    // Each side decides a crossing by comparing its own destination with the peer's, so both must
    // know their own by then.
    QTRY_VERIFY(a.getMyDestination() == destA && b.getMyDestination() == destB);
    if (order == "together") {
        // The event loop doesn't run between the two joins, so neither core has seen the first
        // pipe when the second is made.
        QVERIFY(net.joinDialFrom(destA));
        QVERIFY(net.joinDialFrom(destB));
    } else {
        const QString first = order == "a first" ? destA : destB;
        const QString second = order == "a first" ? destB : destA;
        QVERIFY(net.joinDialFrom(first));
        // Lets the first pipe become the chat on both sides, so that the second dial meets an
        // established chat.
        QTRY_VERIFY(bAtA->getConnectionStatus() == CONNECTION_ONLINE
            && aAtB->getConnectionStatus() == CONNECTION_ONLINE);
        QVERIFY(net.joinDialFrom(second));
    }
    // From here on repeated dials are joined without the test's help, so a cycle of closing and
    // dialling would be free to run.
    net.release();

    // Looks at both contacts, the bridge and both stream tables. A stream left open on one side
    // alone would still show in a count.
    const auto oneChat = [&] {
        return bAtA->getConnectionStatus() == CONNECTION_ONLINE
            && aAtB->getConnectionStatus() == CONNECTION_ONLINE && net.openPipes() == 1
            && a.getConnectionManager()->getAllStreamObjects().size() == 1
            && b.getConnectionManager()->getAllStreamObjects().size() == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(oneChat(), 5000);
    const int pipes = net.pipesMade;
    // Several reconnect intervals: a cycle of closes and dials would show here.
    settle(1000);
    QVERIFY(oneChat());
    // An unchanged count rules out that the chat was closed and replaced by a new one between the
    // two checks.
    QCOMPARE(net.pipesMade, pipes);
    // The stream kept is the one the lower side dialled.
    QCOMPARE(bAtA->getI2PStreamID() > 0, aLower);
    // The same pipe has a positive ID at the end that dialled and a negative one at the end that
    // accepted, so the two sides give opposite results.
    QCOMPARE(aAtB->getI2PStreamID() > 0, !aLower);

    QTRY_COMPARE(bAtA->getOnlineState(), ONLINESTATE_ONLINE);
    // Proves that the surviving pipe carries data: both sides must have kept the same one for the
    // words to arrive.
    bAtA->slotSendChatMessage("over the one chat");
    QTRY_VERIFY(lastLine(aAtB).endsWith("): over the one chat<br>"));
}

void tst_Routing::unidentifiedCallerIsClosedAfterTheTimeout()
{
    QCOMPARE(CI2PStream::unknownConnectionTimeout(), 60000);
    // Set before the calls come in, as the streams made for them are to run with the short
    // timeout.
    CI2PStream::setUnknownConnectionTimeout(300);
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    qint32 silentID = 0;
    PeerStream silent = rig.call(strangerDest, QByteArray(), &silentID);
    QVERIFY(rig.core->getStreamObjectByID(silentID));
    qint32 greetingID = 0;
    PeerStream greeting = rig.call(peerDest, chatGreeting, &greetingID);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(silent.waitForClosed(3000));
    // Far below the default of 60000 ms, so the close must come from the shortened timer.
    QVERIFY(clock.elapsed() < 2000);
    QTRY_VERIFY(!rig.core->getStreamObjectByID(silentID));
    QVERIFY(!rig.core->getUserByI2PDestination(strangerDest));
    // A caller gets no greeting before it has sent its own, so the silent one received nothing at
    // all.
    QCOMPARE(silent.written(), QByteArray());
    // The one that identified itself stopped its timer.
    settle(500);
    QVERIFY(greeting.isOpen());
    QVERIFY(rig.core->getStreamObjectByID(greetingID));
}

void tst_Routing::unansweredCallIsClosedAndDialledAgain()
{
    CI2PStream::setUnknownConnectionTimeout(300);
    // The interval of 400 is longer than the greeting timeout of 300, so the first call is given
    // up before the next dial.
    CoreRig rig(400);
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    // The bridge answers OK, as it does for leases of a session that is gone, and then carries nothing.
    PeerStream unanswered = rig.waitForDial(peerDest);
    QVERIFY(unanswered.waitForUnread(chatGreeting));
    QVERIFY(unanswered.waitForClosed(3000));
    QVERIFY(rig.waitForDial(peerDest, 1, 3000).isValid());
    PeerStream answered = rig.connectByDial(user);
    QVERIFY(answered.isValid());
    QVERIFY(answered.bridgeConnection() != unanswered.bridgeConnection());
    // A call whose peer greeted back is the chat; it stays.
    settle(900);
    QVERIFY(answered.isOpen());
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    // The unanswered dial and its repetition, and no third.
    QCOMPARE(rig.dialCount(peerDest), 2);
}

void tst_Routing::dialFindingNoBridgeIsTriedAgain()
{
    CoreRig rig(250);
    BridgeGate gate(rig.bridge.port());
    // Must be set before the core is built, so that its connections go through the gate and not
    // straight to the bridge.
    rig.dir.setValue("Network/SamPort", gate.port());
    rig.build();
    QVERIFY(rig.goOnline());
    // The session is opened first and stays connected, so what fails below is the contact's dial
    // alone.
    gate.refuse();

    CUser* user = rig.addContact(peerDest);
    QVERIFY(user);
    // The dial fails in the event loop, within the connect limit; the contact then waits for the next one.
    QTRY_COMPARE_WITH_TIMEOUT(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT, 1500);
    const qint32 id = user->getI2PStreamID();
    QVERIFY(id > 0);
    // The failed stream is kept for the retry, which the unchanged ID at the end of the test
    // confirms.
    QVERIFY(rig.core->getStreamObjectByID(id));
    QCOMPARE(user->getAllChatMessages(), QStringList());
    QCOMPARE(rig.notices.count(), 0);

    QVERIFY(gate.admit());
    PeerStream dial = rig.waitForDial(peerDest);
    QVERIFY(dial.isValid());
    QVERIFY(dial.waitForUnread(chatGreeting));
    QCOMPARE(user->getI2PStreamID(), id);
}

void tst_Routing::onlyI2PBase64DestinationsBecomeContacts_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("accepted");
    const QString base = testDestination(40);
    // Replaces characters from index 100 on and keeps the length, so a rejected row fails because
    // of its character and not its size.
    const auto with
        = [&base](const QString& inside) { return base.left(100) + inside + base.mid(100 + inside.size()); };
    QTest::newRow("I2P Base64") << base << true;
    // I2P's Base64 uses '-' and '~' in place of the '+' and '/' of the standard alphabet.
    QTest::newRow("plus") << with("+") << false;
    QTest::newRow("slash") << with("/") << false;
    QTest::newRow("equals sign") << with("=") << false;
    QTest::newRow("blank") << with(" ") << false;
    // SAM commands end at a line feed, so a destination containing one would cut its command in
    // two.
    QTest::newRow("line feed") << with("\n") << false;
    QTest::newRow("letter outside ASCII") << with(QString::fromUtf8("é")) << false;
}

void tst_Routing::onlyI2PBase64DestinationsBecomeContacts()
{
    QFETCH(QString, destination);
    QFETCH(bool, accepted);
    // Guards the table: a row of another length would be rejected for the wrong reason.
    QCOMPARE(destination.size(), 516);
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    if (!accepted)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("CCore::addNewUser"));
    QCOMPARE(rig.core->addNewUser("New", destination, 0, true), accepted);
    QCOMPARE(rig.core->getUserList().size(), accepted ? 1 : 0);
    settle(100);
    QCOMPARE(rig.streamConnections().size(), accepted ? 2 : 1); // the listener, and a dial if accepted
}

void tst_Routing::streamClosedForLackOfAGreetingLeavesNoStaleID()
{
    CoreRig rig(200);
    rig.build();
    CUser* first = rig.addContact(peerDest, "first");
    QVERIFY(rig.goOnline());
    PeerStream peer = rig.connectByDial(first);
    QVERIFY(peer.isValid());
    const qint32 firstID = first->getI2PStreamID();
    peer.close();
    QTRY_COMPARE(first->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    // The re-dial reaches something that answers without a greeting: the stream is destroyed.
    PeerStream redial = rig.waitForDial(peerDest, 1);
    QVERIFY(redial.waitForUnread(chatGreeting));
    // Does not begin with the chat greeting, so the peer is no chat client and the stream is given
    // up for good instead of being kept for a retry.
    redial.send("HTTP/1.0 200 OK\r\n\r\n");
    QVERIFY(redial.waitForClosed());
    QTRY_VERIFY(!rig.core->getStreamObjectByID(firstID));

    // The freed ID goes to the next stream; the first contact must not claim it.
    CUser* second = rig.addContact(strangerDest, "second");
    QVERIFY(rig.waitForDial(strangerDest).isValid());
    const qint32 secondID = second->getI2PStreamID();
    // If the first contact had kept the old number, this lookup could return the first contact for
    // the second one's stream.
    QCOMPARE(rig.core->getUserByI2PStreamID(secondID), second);
    // The first peer calls: taking its call must not cost the second contact its stream.
    QVERIFY(rig.connectByCall(first).isValid());
    // A contact that takes a call lets go of its earlier stream. With a stale ID that would have
    // been the second contact's.
    QVERIFY(rig.core->getStreamObjectByID(secondID));
    QCOMPARE(second->getI2PStreamID(), secondID);
}

// Every stream ID in play finds the contact a walk over the list finds: the first whose chat stream it is.
QString lookupsOutOfStep(const CCore& core)
{
    const QList<CUser*> users = core.getUserList();
    // The range covers accepted calls below 0, own dials above 0, and 0 itself, where contacts
    // without a stream are compared as well.
    for (qint32 ID = -8; ID <= 12; ++ID) {
        CUser* walked = nullptr;
        for (CUser* user : users) {
            if (user->getI2PStreamID() == ID) {
                walked = user;
                break;
            }
        }
        // The lookup under test is compared with the plain walk. The first mismatch is returned as
        // text, so that a failing QCOMPARE shows the ID and both names.
        if (core.getUserByI2PStreamID(ID) != walked)
            return QStringLiteral("stream ID %1 finds %2, the list %3")
                .arg(ID)
                .arg(core.getUserByI2PStreamID(ID) ? core.getUserByI2PStreamID(ID)->getName()
                                                   : QStringLiteral("none"),
                    walked ? walked->getName() : QStringLiteral("none"));
    }
    return QString();
}

void tst_Routing::contactsAreFoundByTheirStreamThroughEveryChange()
{
    CoreRig rig(300);
    const GraceForTest grace(200);
    const QString third = testDestination(3);
    // Keeps the second contact's dial under way, so that a call can later take its place and hand
    // the chat back.
    rig.answerDials(strangerDest, QByteArray());
    rig.build();
    CUser* first = rig.addContact(peerDest, "first");
    CUser* second = rig.addContact(strangerDest, "second");
    const auto inStep = [&] { return lookupsOutOfStep(*rig.core); };
    // The first comparison is made offline, before any stream exists; it is repeated after each
    // change below.
    QCOMPARE(inStep(), QString());
    QVERIFY(rig.goOnline());
    QVERIFY(rig.waitForDial(strangerDest).isValid());
    const qint32 secondDial = second->getI2PStreamID();
    QVERIFY(secondDial > 0);
    QCOMPARE(inStep(), QString());

    // A chat on a dial; a second call of the same peer loses to it.
    PeerStream firstChat = rig.connectByDial(first);
    QVERIFY(firstChat.isValid());
    QCOMPARE(inStep(), QString());
    qint32 refusedID = 0;
    PeerStream refused = rig.call(peerDest, chatGreeting, &refusedID);
    QVERIFY(refused.waitForClosed());
    QCOMPARE(inStep(), QString());

    // A call takes the place of a dial under way, and hands the chat back to it when it closes.
    qint32 callID = 0;
    PeerStream call = rig.connectByCall(second, "0.3", &callID);
    QVERIFY(call.isValid());
    QCOMPARE(second->getI2PStreamID(), callID);
    QCOMPARE(inStep(), QString());
    call.close();
    QTRY_COMPARE(second->getI2PStreamID(), secondDial);
    QCOMPARE(inStep(), QString());

    // A deleted contact is found by no stream, whatever its object does afterwards; its peer calling again is
    // a new contact.
    const qint32 firstID = first->getI2PStreamID();
    QVERIFY(rig.core->deleteUserByI2PDestination(peerDest));
    QVERIFY(firstChat.waitForClosed());
    QCOMPARE(rig.core->getUserByI2PStreamID(firstID), nullptr);
    // The object still exists after it has left the list. Giving it its old ID must not bring it
    // back into the lookup.
    first->setI2PStreamID(firstID);
    QCOMPARE(inStep(), QString());
    qint32 againID = 0;
    PeerStream again = rig.call(peerDest, chatGreeting, &againID);
    QVERIFY(again.waitForUnread(handshake));
    CUser* firstAgain = rig.core->getUserByI2PDestination(peerDest);
    // The peer's new call must create a new contact and not revive the deleted object.
    QVERIFY(firstAgain && firstAgain != first);
    QCOMPARE(rig.core->getUserByI2PStreamID(againID), firstAgain);
    QCOMPARE(inStep(), QString());

    // The freed ID goes to the next dial.
    QVERIFY(rig.core->deleteUserByI2PDestination(strangerDest));
    CUser* added = rig.addContact(third, "third");
    QVERIFY(rig.waitForDial(third).isValid());
    QCOMPARE(inStep(), QString());
    QVERIFY(added->getI2PStreamID() > 0);

    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    QCOMPARE(inStep(), QString());
    // Going offline takes the streams away, so an ID used a moment ago must find nobody.
    QCOMPARE(rig.core->getUserByI2PStreamID(againID), nullptr);
}

// Supplies main() with an application object, whose event loop the sockets and timers need. The
// moc file is included below because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(tst_Routing)
#include "tst_routing.moc"
