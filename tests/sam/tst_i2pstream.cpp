// A data stream against a scripted bridge: handshake, status, caller's destination, peer bytes, timers.
#include "CI2PStream.h"
#include "fakesambridge.h"
#include "testprogramdir.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <netinet/in.h>
#include <numeric>
#include <sys/socket.h>
#include <unistd.h>

using namespace SAM_Message_Types;

namespace {
// Compared byte for byte with what the bridge received, so any change in what the stream sends
// first shows up here.
const QByteArray hello = "HELLO VERSION MIN=3.0 MAX=3.0\n";
const QString session = QStringLiteral("STREAMID");

QByteArray dest(int n = 1)
{
    return testDestination(n).toLatin1();
}
// The whole command as it goes out, ending in its newline. The Silence option is written in both
// cases and never left out.
QByteArray connectCommand(const QByteArray& to, bool silence = false)
{
    return "STREAM CONNECT ID=" + session.toLatin1() + " DESTINATION=" + to
        + (silence ? " Silence=true\n" : " Silence=false\n");
}
QByteArray acceptCommand(bool silence = false)
{
    return "STREAM ACCEPT ID=" + session.toLatin1() + (silence ? " Silence=true\n" : " Silence=false\n");
}

// Turns the enum value into its name, so that a failing comparison shows OK or CLOSED and not a
// number.
QString resultName(RESULT r)
{
    return QString::fromLatin1(QMetaEnum::fromType<RESULT>().valueToKey(r));
}
// An empty message still leaves its colon: OK on stream 1 becomes "status:OK:1:". Expected and
// recorded events are both built here, so they agree on that.
QString statusEvent(RESULT r, qint32 id, const QString& message = QString())
{
    return QStringLiteral("status:%1:%2:%3").arg(resultName(r)).arg(id).arg(message);
}
// Latin-1 turns each byte into one character, so bytes that are not valid UTF-8 are not merged or
// replaced before they are compared.
QString dataEvent(const QByteArray& bytes)
{
    return QStringLiteral("data:") + QString::fromLatin1(bytes);
}
QString acceptEvent(qint32 id, const QByteArray& caller)
{
    return QStringLiteral("accept:%1:").arg(id) + QString::fromLatin1(caller);
}
// Stands in the expected events because its place matters: the timer has to start after the
// promotion and before the caller's first data.
QString timerStartEvent(qint32 id)
{
    return QStringLiteral("debug:<-- I2PStream start UnKnownConnectionTimeout (mID=%1)-->\n").arg(id);
}
QString disconnectedEvent(qint32 id)
{
    return QStringLiteral("debug:<-- I2PStream disconnected from SAMV3 (mID=%1)-->\n").arg(id);
}
QString notSentLine(qint32 id)
{
    return QStringLiteral("<- I2PStream not connected, can't sent Data(Stream ID: %1 ) ->\n").arg(id);
}

// One stream on one scripted bridge. events keeps statuses, promotions, data and the debug lines that are
// not traffic, in the order the stream emitted them.
struct Rig
{
    // Outlives the stream, which is declared last and so destroyed first. The lists between them
    // are still there for anything the stream reports while it goes.
    FakeSamBridge bridge;
    QStringList debug;
    QStringList events;
    QList<RESULT> statuses;
    // Lets a test act from inside the data signal, where real receivers answer, hold or close the
    // stream.
    std::function<void(CI2PStream*, const QByteArray&)> onData;
    std::unique_ptr<CI2PStream> stream;

    // Makes the stream and wires the recorders but does not dial, so a test can still set timers
    // or try calls on an idle stream. Calling it again replaces the stream.
    CI2PStream* create(StreamMode mode, bool silence = false, const QString& port = QString())
    {
        // Follows the manager's numbering: positive for outgoing streams, negative for accepting
        // ones.
        const qint32 id = mode == CONNECT ? 1 : -1;
        stream = std::make_unique<CI2PStream>(
            bridge.host(), port.isNull() ? bridge.portText() : port, id, session, mode, silence);
        CI2PStream* s = stream.get();
        QObject::connect(
            s, &CI2PStream::signDebugDump, [this](const DebugEntry& dump) { debug << dump.text(); });
        QObject::connect(s, &CI2PStream::signDebugMessages, [this](const QString& m) {
            debug << m;
            // Traffic entries follow the reads and the connected line follows the dial. Left in,
            // they would tie the expected events to details that most rows do not test; they
            // remain in debug.
            if (!m.startsWith(QLatin1String("<INCOMING")) && !m.startsWith(QLatin1String("<OUTGOING"))
                && !m.startsWith(QLatin1String("<-- I2PStream connected")))
                events << QStringLiteral("debug:") + m;
        });
        QObject::connect(
            s, &CI2PStream::signStreamStatusRecived, [this](RESULT r, qint32 id, const QString& m) {
                statuses << r;
                events << statusEvent(r, id, m);
            });
        // The destination is read inside the signal. The recorded event thus also proves that it
        // was already set when the promotion was announced.
        QObject::connect(s, &CI2PStream::signModeAcceptIncomingStream,
            [this, s](qint32 id) { events << acceptEvent(id, s->getDestination().toLatin1()); });
        // The event is recorded before the hook runs, so whatever the hook causes comes after its
        // data in the list.
        QObject::connect(s, &CI2PStream::signDataRecived, [this, s](qint32, const QByteArray& d) {
            events << dataEvent(d);
            if (onData)
                onData(s, d);
        });
        return s;
    }

    // A CONNECT stream whose dial the bridge answered; `end` is the bridge's end, its stream command read.
    CI2PStream* connected(FakeSamConnection** end)
    {
        // Dials and waits for both ends: the status on the stream's side and the command on the
        // bridge's. Bytes counted from here on belong to the test. On failure it returns null, and
        // the caller's QVERIFY has to stop the test before it uses the bridge's end.
        bridge.behaveWell();
        CI2PStream* s = create(CONNECT);
        if (!s->doConnect(QString::fromLatin1(dest()))
            || !waitUntil([&] { return statuses == QList<RESULT> { OK }; }))
            return nullptr;
        *end = bridge.connection(0);
        if (!*end || !waitUntil([&] { return (*end)->received().endsWith(connectCommand(dest())); }))
            return nullptr;
        return s;
    }

    int debugCount(const QString& prefix) const
    {
        int n = 0;
        // startsWith() gives a bool, added as 0 or 1.
        for (const QString& d : debug)
            n += d.startsWith(prefix);
        return n;
    }
};

// Queues the pieces as separate replies of one rule. The rows use this to decide where one read of
// the stream ends and the next begins.
void addReply(FakeSamRule& rule, const QList<QByteArray>& reads)
{
    for (const QByteArray& r : reads)
        rule.reply(r);
}
} // namespace

// A fresh Rig in each test keeps them independent. The one setting that streams share, the timeout
// for unknown connections, is put back after each run.
class tst_I2PStream : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and each data row. The timeout is static, so the
    // 150 ms set by the timeout test would otherwise close streams in the tests that follow.
    void cleanup() { CI2PStream::setUnknownConnectionTimeout(60000); }

    void writesHelloThenStreamCommand_data();
    void writesHelloThenStreamCommand();
    void outgoingStreamReadsRepliesThenData_data();
    void outgoingStreamReadsRepliesThenData();
    void acceptingStreamPromotesCallerBeforeData_data();
    void acceptingStreamPromotesCallerBeforeData();
    void refusedHelloSendsNoCommand_data();
    void refusedHelloSendsNoCommand();
    void redialReadsNewHelloCleanly_data();
    void redialReadsNewHelloCleanly();
    void dialOnConnectedStreamOnlyRecordsDestination();
    void wrongModeCallChangesNothing_data();
    void wrongModeCallChangesNothing();
    void dialWithoutBridgeReportsClosedWithoutBlocking_data();
    void dialWithoutBridgeReportsClosedWithoutBlocking();
    void dialTheBridgeNeverTakesEndsAndTheNextGetsThrough();
    void destructionEmitsNoClosed();
    void bytesWithZeroPassWholeWhileDebugStopsAtZero();
    void floodIsReadInBoundedPiecesWithTheEventLoopBetween();
    void writesKeepTheirOrderWhileTheBridgeFallsBehind();
    void answersToAReadGoOutBeforeTheStreamCloses_data();
    void answersToAReadGoOutBeforeTheStreamCloses();
    void heldStreamReadsNothingAndEndsAfterWhatCameBefore();
    void dataBeforeHandshakeIsDropped_data();
    void dataBeforeHandshakeIsDropped();
    void unknownPeerTimeoutClosesUnidentifiedStream_data();
    void unknownPeerTimeoutClosesUnidentifiedStream();
    void reconnectTimerRedialsClosedConnectStream_data();
    void reconnectTimerRedialsClosedConnectStream();
    void destinationOutsideI2PBase64IsRefused_data();
    void destinationOutsideI2PBase64IsRefused();
    void overlongReplyLineClosesStream_data();
    void overlongReplyLineClosesStream();
};

void tst_I2PStream::writesHelloThenStreamCommand_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("silence");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("connect") << int(CONNECT) << false << connectCommand(dest());
    QTest::newRow("connect, silent") << int(CONNECT) << true << connectCommand(dest(), true);
    QTest::newRow("accept") << int(ACCEPT) << false << acceptCommand();
    QTest::newRow("accept, silent") << int(ACCEPT) << true << acceptCommand(true);
}

// The stream says hello, waits for the reply and then sends the one command of its mode.
// Connecting and accepting go through the same steps and differ only in that command.
void tst_I2PStream::writesHelloThenStreamCommand()
{
    QFETCH(int, mode);
    QFETCH(bool, silence);
    QFETCH(QByteArray, command);

    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(StreamMode(mode), silence);
    QVERIFY(mode == CONNECT ? s->doConnect(QString::fromLatin1(dest())) : s->doAccept());
    const qint32 id = s->getID();
    // An OK can only follow the command, so everything the stream had to write has reached the
    // bridge by now.
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
    FakeSamConnection* bridge = rig.bridge.connection(0);
    // Equality and not contains(): nothing may go out before, between or after the two lines.
    QCOMPARE(bridge->received(), hello + command);
    // The connection is logged before the first bytes. The hello is logged as sent, while the
    // command checked below has one more newline after its own.
    QCOMPARE(rig.debug.mid(0, 2),
        (QStringList { QStringLiteral("<-- I2PStream connected to SAMV3 (mID=%1)-->\n").arg(id),
            QStringLiteral("<OUTGOING TO Stream ID: %1>\n").arg(id) + QString::fromLatin1(hello) }));
    QVERIFY(rig.debug.contains(QStringLiteral("<OUTGOING TO Stream ID: %1>\n").arg(id)
        + QString::fromLatin1(command) + QLatin1Char('\n')));
}

// Replies are lines, but TCP may cut or join them anywhere. The rows move the border between reads
// over the hello reply, the status and the peer's bytes, and the events have to come out the same.
void tst_I2PStream::outgoingStreamReadsRepliesThenData_data()
{
    QTest::addColumn<QList<QByteArray>>("helloReply");
    QTest::addColumn<QList<QByteArray>>("connectReply");
    QTest::addColumn<QStringList>("events");

    const QByteArray ok = "HELLO REPLY RESULT=OK\n";
    const QByteArray status = "STREAM STATUS RESULT=OK\n";
    const QString okEvent = statusEvent(OK, 1);
    using L = QList<QByteArray>;

    // An empty second list means that no rule answers the stream command: the status has already
    // come along with the hello reply.
    QTest::newRow("hello reply and status in one read")
        << L { ok + status } << L {} << QStringList { okEvent };
    QTest::newRow("status and peer bytes in one read")
        << L { ok } << L { status + "CHATSYSTEM\t0.3\n" }
        << QStringList { okEvent, dataEvent("CHATSYSTEM\t0.3\n") };
    // The length is given because the literal holds a zero byte: four characters, the zero and
    // five more make 10. Without it the array would end at "peer".
    QTest::newRow("everything in one read, zero byte kept")
        << L { ok + status + QByteArray("peer\0bytes", 10) } << L {}
        << QStringList { okEvent, dataEvent(QByteArray("peer\0bytes", 10)) };
    // The first piece has no line end, so it gives no event; the line is kept until the second
    // piece completes it.
    QTest::newRow("status over two reads")
        << L { ok } << L { "STREAM STA", "TUS RESULT=OK\n" } << QStringList { okEvent };
    // After the status the stream stops cutting lines. Text that looks like a reply is then the
    // peer's data, and a single "x" needs no newline to be passed on.
    QTest::newRow("later reads are data, lines or not")
        << L { ok } << L { status, "HELLO REPLY RESULT=OK\n", "x" }
        << QStringList { okEvent, dataEvent("HELLO REPLY RESULT=OK\n"), dataEvent("x") };
    // The message runs to the end of the line, blanks included, and reaches the receiver with the
    // status.
    QTest::newRow("refusal with its message")
        << L { ok } << L { "STREAM STATUS RESULT=CANT_REACH_PEER MESSAGE=peer is gone\n" }
        << QStringList { statusEvent(CANT_REACH_PEER, 1, QStringLiteral("peer is gone")) };
    // The stream does not search for a proper status. The line after the hello reply is taken as
    // one, here with NO_RESULT, and what follows it is data.
    QTest::newRow("first line of any kind is the status")
        << L { ok } << L { "WHAT IS THIS\nmore\n" }
        << QStringList { statusEvent(NO_RESULT, 1), dataEvent("more\n") };
}

void tst_I2PStream::outgoingStreamReadsRepliesThenData()
{
    QFETCH(QList<QByteArray>, helloReply);
    QFETCH(QList<QByteArray>, connectReply);
    QFETCH(QStringList, events);

    Rig rig;
    addReply(rig.bridge.on("HELLO"), helloReply);
    if (!connectReply.isEmpty())
        addReply(rig.bridge.on("STREAM CONNECT"), connectReply);
    QVERIFY(rig.create(CONNECT)->doConnect(QString::fromLatin1(dest())));
    QTRY_COMPARE(rig.events, events);
    // The command is sent even when its status arrived early, together with the hello reply.
    QTRY_COMPARE(rig.bridge.connection(0)->received(), hello + connectCommand(dest()));
}

// An accepting stream reads one line more than a connecting one: after the status comes the
// caller's destination, and only then data. Receivers rely on the order promotion, timer, data to
// know whose bytes they get.
void tst_I2PStream::acceptingStreamPromotesCallerBeforeData_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("destination");

    const QByteArray status = "STREAM STATUS RESULT=OK\n";
    const QByteArray caller = dest(5);
    const QString okEvent = statusEvent(OK, -1);
    using L = QList<QByteArray>;
    // The events of any good call up to the first data: status, promotion with the destination,
    // start of the timer that waits for the peer to identify itself.
    const QStringList promoted { okEvent, acceptEvent(-1, caller), timerStartEvent(-1) };

    QTest::newRow("status, destination and peer bytes in one read")
        << L { status + caller + "\nCHATSYSTEM\t0.3\n" }
        << promoted + QStringList { dataEvent("CHATSYSTEM\t0.3\n") } << QString::fromLatin1(caller);
    QTest::newRow("each in its own read")
        << L { status, caller + "\n", "CHATSYSTEM" } << promoted + QStringList { dataEvent("CHATSYSTEM") }
        << QString::fromLatin1(caller);
    // Blanks, tabs and a carriage return at the end of the line are no part of the destination and
    // are cut before it is checked and stored.
    QTest::newRow("destination with trailing blanks")
        << L { status + caller + "  \t \n" } << promoted << QString::fromLatin1(caller);
    QTest::newRow("destination with a carriage return")
        << L { status, caller + "\r\n" } << promoted << QString::fromLatin1(caller);
    // The first 100 characters come with the status and the rest in a second read. No promotion
    // may happen on the part, though it consists of valid characters.
    QTest::newRow("destination split over reads")
        << L { status + caller.left(100), caller.mid(100) + "\n" } << promoted << QString::fromLatin1(caller);
    // The refusal is reported, but it does not change the reading: the next line is still taken as
    // a caller.
    QTest::newRow("a refused status still reads the destination")
        << L { "STREAM STATUS RESULT=I2P_ERROR\n" + caller + "\n" }
        << QStringList { statusEvent(I2P_ERROR, -1), acceptEvent(-1, caller), timerStartEvent(-1) }
        << QString::fromLatin1(caller);
    // The slash and the plus sign belong to standard Base64 but not to I2P's alphabet. The stream
    // closes without a promotion, and the bytes behind the bad line are not delivered as data.
    QTest::newRow("destination outside I2P Base64 closes the stream")
        << L { status + "not/a+destination=\nCHATSYSTEM" }
        << QStringList { okEvent,
               QStringLiteral(
                   "debug:<-- I2PStream caller's destination is not I2P Base64, close connection Stream "
                   "ID(-1)-->\n"),
               disconnectedEvent(-1), statusEvent(CLOSED, -1) }
        << QString();
}

void tst_I2PStream::acceptingStreamPromotesCallerBeforeData()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, events);
    QFETCH(QString, destination);

    Rig rig;
    rig.bridge.behaveWell();
    // Replaces the answer to the accept command only; the hello is still answered by the
    // well-behaved script.
    addReply(rig.bridge.on("STREAM ACCEPT"), reads);
    CI2PStream* s = rig.create(ACCEPT);
    QVERIFY(s->doAccept());
    QTRY_COMPARE(rig.events, events);
    // For the refused destination this has to be empty: the bad line must not be left behind in
    // the stream.
    QCOMPARE(s->getDestination(), destination);
    if (destination.isEmpty())
        QVERIFY(rig.bridge.connection(0)->waitForClosed());
}

void tst_I2PStream::refusedHelloSendsNoCommand_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("connect, noversion") << int(CONNECT) << QByteArray("HELLO REPLY RESULT=NOVERSION\n");
    // The reply is matched with its case: "result=ok" counts as a refusal.
    QTest::newRow("connect, result in small letters")
        << int(CONNECT) << QByteArray("HELLO REPLY result=ok\n");
    QTest::newRow("accept, i2p error") << int(ACCEPT) << QByteArray("HELLO REPLY RESULT=I2P_ERROR\n");
    // An OK alone is not enough, the line has to be a hello reply as well.
    QTest::newRow("accept, not a hello reply") << int(ACCEPT) << QByteArray("STREAM STATUS RESULT=OK\n");
}

// After a refused hello the stream goes no further but does not hang up either. It stays
// connected, reports no status and sends no command until the bridge closes the connection.
void tst_I2PStream::refusedHelloSendsNoCommand()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, reply);

    Rig rig;
    rig.bridge.behaveWell();
    rig.bridge.on("HELLO").reply(reply);
    CI2PStream* s = rig.create(StreamMode(mode));
    QVERIFY(mode == CONNECT ? s->doConnect(QString::fromLatin1(dest())) : s->doAccept());
    // The debug line tells that the refusal has been handled. Without waiting for it, the checks
    // below could pass simply because the reply had not arrived yet.
    QTRY_COMPARE(rig.debug.filter(QStringLiteral("not connected, can't sent")),
        QStringList { notSentLine(s->getID()) });
    FakeSamConnection* bridge = rig.bridge.connection(0);
    // Connected and silent until the bridge ends it.
    QVERIFY(rig.statuses.isEmpty());
    QVERIFY(bridge->isOpen());
    QCOMPARE(bridge->received(), hello);

    bridge->close();
    QTRY_COMPARE(rig.statuses, QList<RESULT> { CLOSED });
}

void tst_I2PStream::redialReadsNewHelloCleanly_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("staleReply");

    QTest::newRow("part of a hello reply left") << QByteArray("HELLO") << QByteArray("HELLO REPLY RES");
    QTest::newRow("part of a status left") << QByteArray("STREAM CONNECT") << QByteArray("STREAM STAT");
    QTest::newRow("a whole status and peer bytes left")
        << QByteArray("STREAM CONNECT") << QByteArray("STREAM STATUS RESULT=OK\nleft over");
}

// A connection may break in the middle of a line. Whatever was read by then belongs to the old
// connection and must be gone when the same object dials again, or the new hello reply would be
// glued to the old remains.
void tst_I2PStream::redialReadsNewHelloCleanly()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, staleReply);

    Rig rig;
    rig.bridge.behaveWell();
    // The rule applies once, so the second dial gets the ordinary answers.
    rig.bridge.on(command).reply(staleReply).thenClose().once();
    CI2PStream* s = rig.create(CONNECT);
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    // Set by hand to show that closing resets it: a new connection has to send its first packet
    // again.
    s->setFirstPacketSent(true);
    QTRY_COMPARE(rig.statuses.count(CLOSED), 1);
    QVERIFY(!s->isFirstPacketSent());
    // Proves that the stream did read the incomplete reply before the connection ended, so there
    // is something to clear.
    QVERIFY(rig.debug.contains(QStringLiteral("<INCOMING FROM Stream ID: 1>\n")
        + QString::fromLatin1(staleReply) + QLatin1Char('\n')));

    rig.events.clear();
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    FakeSamConnection* second = rig.bridge.waitForConnection(1);
    QVERIFY(second);
    // One OK and nothing else: the remains neither spoiled the new handshake nor came out as data.
    QTRY_COMPARE(rig.events, QStringList { statusEvent(OK, 1) });
    QCOMPARE(second->received(), hello + connectCommand(dest()));
    second->send("fresh");
    QTRY_COMPARE(rig.events, (QStringList { statusEvent(OK, 1), dataEvent("fresh") }));
}

// Dialling a connected stream returns false and leaves the connection alone, yet the destination
// is overwritten. So getDestination() may name another peer than the one the stream is talking to.
void tst_I2PStream::dialOnConnectedStreamOnlyRecordsDestination()
{
    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(CONNECT);
    QVERIFY(s->doConnect(QString::fromLatin1(dest(1))));
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });

    QVERIFY(!s->doConnect(QString::fromLatin1(dest(2))));
    QCOMPARE(s->getDestination(), QString::fromLatin1(dest(2)));
    QCOMPARE(rig.debugCount(QStringLiteral("<-- I2PStream connected")), 1);
    QCOMPARE(rig.statuses, QList<RESULT> { OK });
    // The bridge has still seen a single command, with the first destination.
    QCOMPARE(rig.bridge.connection(0)->received(), hello + connectCommand(dest(1)));
}

void tst_I2PStream::wrongModeCallChangesNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("heldReply");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("destination");

    const QByteArray caller = dest(7);
    QTest::newRow("connect on an accept stream")
        << int(ACCEPT) << "STREAM STATUS RESULT=OK\n" + caller + "\n"
        << QStringList { statusEvent(OK, -1), acceptEvent(-1, caller), timerStartEvent(-1) }
        << QString::fromLatin1(caller);
    QTest::newRow("accept on a connect stream")
        << int(CONNECT) << QByteArray("STREAM STATUS RESULT=OK\npeer line\n")
        << QStringList { statusEvent(OK, 1), dataEvent("peer line\n") } << QString::fromLatin1(dest());
}

// doConnect() and doAccept() each work only on a stream of their own mode. The wrong one must not
// dial, store a destination or change how the stream reads what comes next, and this is tried both
// before a dial and in the middle of a handshake.
void tst_I2PStream::wrongModeCallChangesNothing()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, heldReply);
    QFETCH(QStringList, events);
    QFETCH(QString, destination);

    Rig rig;
    rig.bridge.behaveWell();
    // The rule matches both stream commands by their first word, and its reply waits until the
    // test releases it.
    rig.bridge.on("STREAM").reply(heldReply).hold();
    CI2PStream* s = rig.create(StreamMode(mode));

    // Before any dial: refused, nothing dialled.
    if (mode == ACCEPT)
        QVERIFY(!s->doConnect(QString::fromLatin1(dest(9))));
    else
        QVERIFY(!s->doAccept());
    // dest(9) was passed in and refused; it must not have been recorded on the way.
    QCOMPARE(s->getDestination(), QString());
    QVERIFY(rig.debug.isEmpty());

    // Mid-handshake: refused, and the stream still reads as its own mode.
    QVERIFY(mode == ACCEPT ? s->doAccept() : s->doConnect(QString::fromLatin1(dest())));
    FakeSamConnection* bridge = rig.bridge.waitForConnection(0);
    QVERIFY(bridge);
    // The command is at the bridge and its answer held, so the stream now waits for its status
    // line.
    QTRY_COMPARE(bridge->heldCount(), 1);
    if (mode == ACCEPT)
        QVERIFY(!s->doConnect(QString::fromLatin1(dest(9))));
    else
        QVERIFY(!s->doAccept());
    bridge->release();
    // The second line of the reply tells the modes apart. An accepting stream takes it as the
    // caller's destination, a connecting one as data.
    QTRY_COMPARE(rig.events, events);
    QCOMPARE(s->getDestination(), destination);
    QCOMPARE(rig.debugCount(QStringLiteral("<-- I2PStream connected")), 1);
}

void tst_I2PStream::dialWithoutBridgeReportsClosedWithoutBlocking_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("connect") << int(CONNECT);
    QTest::newRow("accept") << int(ACCEPT);
}

// With no bridge listening, the result still comes as a signal and not as the return value.
// Callers must therefore expect CLOSED later even after a dial that returned true.
void tst_I2PStream::dialWithoutBridgeReportsClosedWithoutBlocking()
{
    QFETCH(int, mode);

    Rig rig;
    CI2PStream* s = rig.create(StreamMode(mode), false, QString::number(FakeSamBridge::unusedPort()));
    QElapsedTimer clock;
    clock.start();
    // True means a dial was made, not that it succeeded.
    QVERIFY(mode == CONNECT ? s->doConnect(QString::fromLatin1(dest())) : s->doAccept());
    // The dial runs in the event loop: the call returns at once, the refusal comes from there.
    QVERIFY(clock.elapsed() < 100);
    // Nothing has been reported yet, so a caller may connect its receivers right after the call.
    QVERIFY(rig.events.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        rig.events, (QStringList { disconnectedEvent(s->getID()), statusEvent(CLOSED, s->getID()) }), 1500);
    // Leaves time for a second CLOSED, which a failed dial must not produce.
    settle(100);
    QCOMPARE(rig.statuses, QList<RESULT> { CLOSED });
}

// A listening socket whose queue is full: the system drops further calls, as of a bridge that takes none.
struct FullListener
{
    // -1 means no socket; the destructor closes only what was opened.
    int fd = -1;
    quint16 port = 0;
    // The sockets that fill the queue. They have to stay open as long as the listener is to look
    // full.
    std::vector<int> waiting;

    // Returns false if any step fails. The test has to check that, since port stays 0 then.
    bool open()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // All fields start at zero, so the port is 0 and the system picks a free one;
        // getsockname() below reads back which.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 0) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        // The queue holds one more than its length; the second call already waits outside it.
        for (int i = 0; i < 2; ++i) {
            // Non-blocking, so connect() returns at once even for the call that the full queue
            // leaves waiting.
            const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(caller, reinterpret_cast<sockaddr*>(&address), length);
            waiting.push_back(caller);
        }
        // Gives the system time to complete the first call and so fill the queue before the stream
        // dials.
        settle(100);
        return true;
    }
    // Takes what waits, so that the next call gets in.
    void drain()
    {
        // Closing the callers does not empty the queue: a finished connection stays in it until it
        // is accepted, which the loop below does.
        for (int caller : waiting)
            ::close(caller);
        waiting.clear();
        int taken;
        // The listening socket is non-blocking, so accept4() returns -1 when nothing is left and
        // the loop ends instead of waiting.
        while ((taken = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
            ::close(taken);
    }
    // After drain() the list is empty, so no descriptor is closed twice.
    ~FullListener()
    {
        for (int caller : waiting)
            ::close(caller);
        if (fd >= 0)
            ::close(fd);
    }
};

// A dial that is neither accepted nor refused has to be ended by the stream's own limit. That
// limit belongs to one dial: left running, it would cut off the next one, which is why the test
// waits on after the second gets through.
void tst_I2PStream::dialTheBridgeNeverTakesEndsAndTheNextGetsThrough()
{
    FullListener bridge;
    QVERIFY(bridge.open());
    Rig rig;
    CI2PStream* s = rig.create(CONNECT, false, QString::number(bridge.port));
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    // Not the system's own limit of minutes, nor the socket's of half a minute.
    QTRY_COMPARE_WITH_TIMEOUT(rig.statuses, QList<RESULT> { CLOSED }, 5000);
    // The call never got through, so the CLOSED above came from the limit and not from a
    // connection that was made and lost.
    QCOMPARE(rig.debugCount(QStringLiteral("<-- I2PStream connected")), 0);

    bridge.drain();
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    QTRY_COMPARE(rig.debugCount(QStringLiteral("<-- I2PStream connected")), 1);
    // The limit of the dial that went before does not end this one.
    settle(1500);
    // Still the first CLOSED alone. No OK is expected either: this listener speaks no protocol and
    // leaves the hello unanswered.
    QCOMPARE(rig.statuses, QList<RESULT> { CLOSED });
}

// Destroying a connected stream closes its socket, but the closing must not be reported: receivers
// would be called by an object already being taken apart.
void tst_I2PStream::destructionEmitsNoClosed()
{
    Rig rig;
    rig.bridge.behaveWell();
    QVERIFY(rig.create(CONNECT)->doConnect(QString::fromLatin1(dest())));
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
    FakeSamConnection* bridge = rig.bridge.connection(0);
    const int debugLines = int(rig.debug.size());

    rig.stream.reset();
    QVERIFY(bridge->waitForClosed());
    QCOMPARE(rig.statuses, QList<RESULT> { OK });
    QCOMPARE(rig.debug.size(), debugLines);
}

// Data is bytes and may hold zeros; the debug text is for reading and ends at the first one. The
// test keeps the two apart in both directions.
void tst_I2PStream::bytesWithZeroPassWholeWhileDebugStopsAtZero()
{
    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(CONNECT);
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
    FakeSamConnection* bridge = rig.bridge.connection(0);

    // Six bytes with the zero counted; the explicit length keeps the part behind it.
    const QByteArray out("ab\0cd\n", 6);
    s->sendData(out);
    // The entry shows "ab" and the newline that the log adds, nothing of what follows the zero.
    QCOMPARE(rig.debug.last(), QStringLiteral("<OUTGOING TO Stream ID: 1>\nab\n"));
    QTRY_COMPARE(bridge->received(), hello + connectCommand(dest()) + out);

    const QByteArray in("xy\0z", 4);
    bridge->send(in);
    QTRY_COMPARE(rig.events.last(), dataEvent(in));
    QVERIFY(rig.debug.contains(QStringLiteral("<INCOMING FROM Stream ID: 1>\nxy\n")));

    // Text goes out as UTF-8.
    s->sendData(QStringLiteral("gr\u00fc\u00dfe"));
    // The literal is split because "\x9fe" would be read as one hexadecimal escape that swallows
    // the letter e.
    QTRY_VERIFY(bridge->received().endsWith("gr\xc3\xbc\xc3\x9f"
                                            "e"));
}

// A peer that sends without pause must neither fill the memory nor keep the program from its other
// work. So a piece is at most 64 KiB, the socket holds back no more than another 64 KiB, and the
// event loop gets a turn between two pieces.
void tst_I2PStream::floodIsReadInBoundedPiecesWithTheEventLoopBetween()
{
    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(CONNECT);
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
    // Reaches the stream's own socket as its child object, to see how much it holds unread.
    auto* socket = s->findChild<QTcpSocket*>();
    QVERIFY(socket);

    // Which pieces had a turn between them.
    TurnCounter counter;
    struct Piece
    {
        QByteArray bytes;
        int turn;
        qint64 heldBack;
    };
    QList<Piece> pieces;
    // Everything is noted inside the signal, because the amount waiting in the socket changes as
    // soon as the loop goes on.
    rig.onData = [&](CI2PStream*, const QByteArray& d) {
        pieces.append({ d, counter.turns(), socket->bytesAvailable() });
    };
    rig.debug.clear();

    QByteArray flood;
    // Numbered lines, so that a lost, doubled or swapped piece makes the joined result differ.
    for (int i = 0; flood.size() < 4 * 1024 * 1024; ++i)
        flood += "packet " + QByteArray::number(i) + '\n';
    rig.bridge.connection(0)->send(flood);
    qint64 received = 0;
    QTRY_VERIFY_WITH_TIMEOUT((received = std::accumulate(pieces.begin(), pieces.end(), qint64(0),
                                  [](qint64 sum, const Piece& p) { return sum + p.bytes.size(); }))
            >= flood.size(),
        20000);
    counter.stop();

    QByteArray whole;
    QStringList expectedDebug;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces.at(i);
        whole += piece.bytes;
        QVERIFY2(piece.bytes.size() <= 64 * 1024, qPrintable(QString::number(piece.bytes.size())));
        // The socket holds at most one more piece: what the peer writes beyond stays with TCP.
        QVERIFY2(piece.heldBack <= 64 * 1024, qPrintable(QString::number(piece.heldBack)));
        // The counter has to have grown since the piece before. Two pieces with the same value
        // would have been delivered in one go.
        if (i > 0)
            QVERIFY2(piece.turn > pieces.at(i - 1).turn,
                qPrintable(QStringLiteral("no turn before piece %1").arg(i)));
        expectedDebug << QStringLiteral("<INCOMING FROM Stream ID: 1>\n") + QString::fromLatin1(piece.bytes)
                + QLatin1Char('\n');
    }
    QCOMPARE(whole, flood);
    // 4 MiB in pieces of at most 64 KiB makes 64 pieces or more.
    QVERIFY(pieces.size() >= flood.size() / (64 * 1024));
    // One debug entry a piece, holding just that piece.
    QCOMPARE(rig.debug, expectedDebug);
}

// When the system's buffer is full, bytes wait in the stream or its socket. The test changes the
// buffer's size on the way, so that pieces are taken whole, in part or not at all, and checks that
// the bridge still gets each byte once and in order.
void tst_I2PStream::writesKeepTheirOrderWhileTheBridgeFallsBehind()
{
    Rig rig;
    FakeSamConnection* bridge = nullptr;
    CI2PStream* s = rig.connected(&bridge);
    QVERIFY(s);
    // The handshake's bytes are already there; what the test compares starts behind them.
    const qsizetype before = bridge->received().size();
    auto* socket = s->findChild<QTcpSocket*>();
    QVERIFY(socket);
    // The system's buffers take little, so that the stream soon holds bytes the bridge has not taken.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    // With the bridge not reading, the buffers on the way fill up and the stream has to keep the
    // rest.
    bridge->stopReading();

    // As a sender of files does: it keeps a window of bytes the stream holds, topped up as the stream reports
    // progress, from inside that report. Pieces larger than the system's buffer are taken in part.
    constexpr qint64 window = 16 * 1024;
    // 40 pieces of 150000 bytes are 6 MB in all, far beyond the window and the small buffer.
    constexpr int total = 40;
    QByteArray expected;
    int pieces = 0;
    bool heldSome = false;
    // May be entered again from within sendData(), which can report progress before it returns.
    // The piece is therefore numbered and added to the expected bytes before it is sent; done
    // afterwards, a nested call would put later pieces first.
    const auto topUp = [&] {
        while (pieces < total && s->bytesToWrite() < window) {
            const QByteArray piece
                = ("piece " + QByteArray::number(pieces++) + ' ').leftJustified(150000, '.');
            expected += piece;
            s->sendData(piece);
            heldSome = heldSome || s->bytesToWrite() > 0;
        }
    };
    int reports = 0;
    // Context object of the connection below. Declared after the locals that the lambda uses, it
    // is destroyed before them, which cuts the connection while they still exist.
    QObject scope;
    connect(s, &CI2PStream::signBytesWritten, &scope, [&] {
        ++reports;
        topUp();
    });
    topUp();
    QVERIFY2(heldSome, "the system took every byte: the case was not exercised");
    // The event loop has not turned since the first write, so these reports came from inside
    // sendData().
    QVERIFY(reports > 0);

    // The socket's bytes now go in whole, those written next in part as well.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 24 * 1024);
    bridge->resumeReading();
    QTRY_COMPARE_WITH_TIMEOUT(pieces, total, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(s->bytesToWrite(), 0, 20000);
    // Bytes the socket still holds while the system has room again go out before what is written next.
    socket->write("held by the socket;");
    expected += "held by the socket;";
    // Written while the socket may still hold the text above. A stream that passed new bytes
    // straight to the system would let them overtake it.
    s->sendData(QByteArray("written after"));
    expected += "written after";
    QTRY_COMPARE_WITH_TIMEOUT(bridge->received().size() - before, expected.size(), 20000);
    // The order is checked over the whole text; the wait before compared only the length.
    QVERIFY(bridge->received().mid(before) == expected);
    QCOMPARE(rig.statuses, QList<RESULT> { OK });
}

void tst_I2PStream::answersToAReadGoOutBeforeTheStreamCloses_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("stream stays") << QString();
    QTest::newRow("closed by its receiver") << QStringLiteral("disconnect");
}

// Receivers answer from inside the data signal and may close the stream there too. All they wrote
// has to leave first, in order, whether or not the stream is then closed.
void tst_I2PStream::answersToAReadGoOutBeforeTheStreamCloses()
{
    QFETCH(QString, end);
    Rig rig;
    FakeSamConnection* bridge = nullptr;
    CI2PStream* s = rig.connected(&bridge);
    QVERIFY(s);
    const qsizetype before = bridge->received().size();
    // Several answers to one read, as the protocol writes them; then, as a sender of files does, pieces until
    // the stream holds a window of them; maybe the end of the stream.
    constexpr qint64 window = 64 * 1024;
    QByteArray answers;
    int pieces = 0;
    rig.onData = [&](CI2PStream* stream, const QByteArray&) {
        for (const QByteArray& answer : { QByteArray("first answer;"), QByteArray("second answer;") }) {
            stream->sendData(answer);
            answers += answer;
        }
        // The window works only if bytesToWrite() counts bytes accepted but not yet gone. If none
        // leave meanwhile, 27 bytes of answers and 66 pieces of 1000 pass 65536 and end the loop.
        // The bound of 100000 ends it if the count never grows.
        while (pieces < 100000 && stream->bytesToWrite() < window) {
            const QByteArray piece = ("piece " + QByteArray::number(pieces++) + ';').leftJustified(1000, '.');
            stream->sendData(piece);
            answers += piece;
        }
        // Called with a window of bytes still unsent: the disconnect has to let them out before
        // the connection ends.
        if (end == QLatin1String("disconnect"))
            stream->doDisconnect();
    };
    bridge->send("a question");
    QTRY_VERIFY(pieces > 0);
    QVERIFY2(pieces < 100000, "the stream never counted what it held");
    // The bridge must have all of it, in the closing case too, where nobody writes any more.
    QTRY_COMPARE_WITH_TIMEOUT(bridge->received().size() - before, answers.size(), 20000);
    QVERIFY(bridge->received().mid(before) == answers);
    if (!end.isEmpty())
        QVERIFY(bridge->waitForClosed());
    else
        QTRY_COMPARE(s->bytesToWrite(), 0);
}

// Holding stops the delivery of data and also of the end: a close that comes during the hold is
// reported only after the bytes sent before it. Otherwise a slow receiver would lose the last data
// of a peer that hangs up early.
void tst_I2PStream::heldStreamReadsNothingAndEndsAfterWhatCameBefore()
{
    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(CONNECT);
    QVERIFY(s->doConnect(QString::fromLatin1(dest())));
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
    // The receiver of the first bytes takes its time over them.
    rig.onData = [](CI2PStream* stream, const QByteArray& d) {
        // Held from inside the delivery, so the stream must not go on to another read in the same
        // turn.
        if (d == "first")
            stream->holdReading();
    };
    FakeSamConnection* peer = rig.bridge.connection(0);
    peer->send("first");
    QTRY_COMPARE(rig.events.last(), dataEvent("first"));
    peer->send("second");
    peer->close();
    QVERIFY(peer->waitForClosed());
    settle(300);
    // The second piece and the close had time to arrive, but neither has been passed on.
    QCOMPARE(rig.events.last(), dataEvent("first"));

    s->resumeReading();
    QTRY_COMPARE(rig.events.last(), statusEvent(CLOSED, 1));
    // Takes what follows the first piece, to compare the order: the waiting data, the disconnect
    // line, then CLOSED.
    const QStringList afterFirst = rig.events.mid(rig.events.indexOf(dataEvent("first")) + 1);
    QCOMPARE(afterFirst, (QStringList { dataEvent("second"), disconnectedEvent(1), statusEvent(CLOSED, 1) }));
}

void tst_I2PStream::dataBeforeHandshakeIsDropped_data()
{
    QTest::addColumn<QString>("moment");
    QTest::newRow("before dialling") << QStringLiteral("never dialled");
    QTest::newRow("before the hello reply") << QStringLiteral("hello held");
    QTest::newRow("after the bridge closed") << QStringLiteral("closed");
}

// Data given to a stream that has not finished its handshake, or has ended, is dropped with a
// debug line and not kept. Whoever sends has to wait for the OK.
void tst_I2PStream::dataBeforeHandshakeIsDropped()
{
    QFETCH(QString, moment);

    Rig rig;
    rig.bridge.behaveWell();
    if (moment == QLatin1String("hello held"))
        rig.bridge.on("HELLO").reply("HELLO REPLY RESULT=OK\n").hold();
    CI2PStream* s = rig.create(CONNECT);
    FakeSamConnection* bridge = nullptr;
    if (moment != QLatin1String("never dialled")) {
        QVERIFY(s->doConnect(QString::fromLatin1(dest())));
        bridge = rig.bridge.waitForConnection(0);
        QVERIFY(bridge);
        // The hello has arrived, so the socket is connected; just the handshake is missing. A
        // stream that looked only at the socket would send the payload here.
        QVERIFY(bridge->waitForReceived(hello));
    }
    if (moment == QLatin1String("closed")) {
        QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
        bridge->close();
        QTRY_COMPARE(rig.statuses, (QList<RESULT> { OK, CLOSED }));
    }

    s->sendData(QByteArray("payload"));
    // The line is there as soon as sendData() returns.
    QCOMPARE(rig.debug.last(), notSentLine(1));

    if (moment == QLatin1String("hello held")) {
        bridge->release();
        QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
        // After the handshake the bridge has just hello and command: the payload was not sent
        // late.
        QCOMPARE(bridge->received(), hello + connectCommand(dest()));
    }
}

void tst_I2PStream::unknownPeerTimeoutClosesUnidentifiedStream_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("knownAtGreeting");
    QTest::addColumn<bool>("closes");

    QTest::newRow("unidentified caller is closed") << int(ACCEPT) << false << true;
    QTest::newRow("caller known by its first bytes stays") << int(ACCEPT) << true << false;
    // An OK whose peer never greets back is what a bridge gives for leases of a session that is gone.
    QTest::newRow("unanswered call is closed") << int(CONNECT) << false << true;
    QTest::newRow("call answered by a known peer stays") << int(CONNECT) << true << false;
}

// A stream on which the peer never becomes KNOWN is closed when the timeout runs out, no matter
// who called whom. Mere bytes do not stop the timer, since all four rows receive a greeting;
// setting the type does.
void tst_I2PStream::unknownPeerTimeoutClosesUnidentifiedStream()
{
    QFETCH(int, mode);
    QFETCH(bool, knownAtGreeting);
    QFETCH(bool, closes);

    const int interval = 150;
    // Set before the stream is made, and static, so cleanup() puts the usual value back.
    CI2PStream::setUnknownConnectionTimeout(interval);
    // Timed from the greeting's delivery itself: the wait below notices it only some milliseconds later.
    QElapsedTimer sinceGreeting;
    Rig rig;
    rig.bridge.behaveWell();
    // The greeting comes in the read that holds the destination line: the timer must already run then.
    rig.bridge.on("STREAM ACCEPT").reply("STREAM STATUS RESULT=OK\n" + dest(3) + "\nGREETING");
    rig.bridge.on("STREAM CONNECT").reply("STREAM STATUS RESULT=OK\nGREETING");
    rig.onData = [&sinceGreeting, knownAtGreeting](CI2PStream* s, const QByteArray&) {
        if (!sinceGreeting.isValid())
            sinceGreeting.start();
        // Called inside the first delivery. It can only stop a timer that already runs, which is
        // why the start has to come before the data.
        if (knownAtGreeting)
            s->setConnectionType(KNOWN);
    };
    CI2PStream* s = rig.create(StreamMode(mode));
    QVERIFY(mode == CONNECT ? s->doConnect(QString::fromLatin1(dest())) : s->doAccept());
    QTRY_VERIFY(rig.events.contains(dataEvent("GREETING")));
    FakeSamConnection* bridge = rig.bridge.connection(0);

    const qint32 id = s->getID();
    const QString timeoutLine
        = QStringLiteral("<-- I2PStream initConnection Timeout, close connection Stream ID(%1)-->\n").arg(id);
    if (closes) {
        QTRY_COMPARE(rig.statuses, (QList<RESULT> { OK, CLOSED }));
        // A tenth is allowed for, 135 of 150 ms, since Qt's coarse timers may fire a little early.
        QVERIFY(sinceGreeting.elapsed() >= interval * 9 / 10);
        QVERIFY(rig.debug.contains(timeoutLine));
        QVERIFY(bridge->waitForClosed());
    } else {
        // Three intervals, 450 ms: a timer that had not been stopped would have fired by then.
        settle(interval * 3);
        QCOMPARE(rig.statuses, QList<RESULT> { OK });
        QVERIFY(!rig.debug.contains(timeoutLine));
        QVERIFY(bridge->isOpen());
    }
    if (knownAtGreeting)
        QVERIFY(rig.debug.contains(QStringLiteral(
            "<-- I2PStream stop UnKnownConnectionTimeout,- ConnectionType change to KNOWN (ID=%1)-->\n")
                                       .arg(id)));
}

void tst_I2PStream::reconnectTimerRedialsClosedConnectStream_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("dials");

    QTest::newRow("connect stream is dialled again") << int(CONNECT) << 2;
    QTest::newRow("accept stream is not") << int(ACCEPT) << 1;
}

// The timer keeps ticking for as long as it is started, but a tick dials only when the stream is
// closed and in CONNECT mode. An accepting stream is left closed, as the manager opens a new
// listener instead.
void tst_I2PStream::reconnectTimerRedialsClosedConnectStream()
{
    QFETCH(int, mode);
    QFETCH(int, dials);

    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(StreamMode(mode));
    // Started before the first dial, with 40 ms between ticks; the wait below covers about three
    // of them.
    s->startReconnectTimer(40);
    QVERIFY(mode == CONNECT ? s->doConnect(QString::fromLatin1(dest())) : s->doAccept());
    QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
    // Ticks while connected dial nothing.
    settle(150);
    QCOMPARE(rig.bridge.connectionCount(), 1);

    rig.bridge.connection(0)->close();
    if (dials == 2) {
        FakeSamConnection* second = rig.bridge.waitForConnection(1);
        QVERIFY(second);
        QTRY_COMPARE(rig.statuses, (QList<RESULT> { OK, CLOSED, OK }));
        // The tick used the stored destination, and the new connection went through the complete
        // handshake.
        QCOMPARE(second->received(), hello + connectCommand(dest()));
    } else {
        QTRY_COMPARE(rig.statuses, (QList<RESULT> { OK, CLOSED }));
        // Gives an accepting stream time for several ticks, none of which may dial.
        settle(150);
    }
    QCOMPARE(rig.bridge.connectionCount(), dials);
}

void tst_I2PStream::destinationOutsideI2PBase64IsRefused_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("dialled");

    // The destination is written into a command line. With a newline inside, the bridge would read
    // the rest as a command of its own.
    QTest::newRow("line break starting a second command")
        << QString::fromLatin1(dest() + "\nSTREAM ACCEPT ID=OTHER") << false;
    QTest::newRow("blank") << QStringLiteral("AAAA BBBB") << false;
    QTest::newRow("standard Base64 characters") << QStringLiteral("AAAA+BB/B=") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("name, not a destination") << QStringLiteral("peer.i2p") << false;
    // The minus sign and the tilde take the places of plus and slash in I2P's alphabet. Eight
    // characters are enough here: the row passes without the length of a real destination.
    QTest::newRow("I2P Base64 with - and ~") << QStringLiteral("AB-cd~09") << true;
}

// The characters are checked before anything is dialled, so a bad destination costs no connection
// and leads to INVALID_KEY instead of CLOSED.
void tst_I2PStream::destinationOutsideI2PBase64IsRefused()
{
    QFETCH(QString, destination);
    QFETCH(bool, dialled);

    Rig rig;
    rig.bridge.behaveWell();
    CI2PStream* s = rig.create(CONNECT);
    QCOMPARE(s->doConnect(destination), dialled);
    if (dialled) {
        QTRY_COMPARE(rig.statuses, QList<RESULT> { OK });
        QCOMPARE(rig.bridge.connection(0)->received(), hello + connectCommand(destination.toLatin1()));
        return;
    }
    // Unlike the failure of a dial, this status is already there when doConnect() returns.
    QCOMPARE(rig.statuses, QList<RESULT> { INVALID_KEY });
    QCOMPARE(rig.debug.filter(QStringLiteral("not I2P Base64")).size(), 1);
    QCOMPARE(rig.debugCount(QStringLiteral("<-- I2PStream connected")), 0);
    settle(50);
    QCOMPARE(rig.bridge.connectionCount(), 0);
}

void tst_I2PStream::overlongReplyLineClosesStream_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<bool>("closes");

    // Repeats a letter of I2P's alphabet, so that a line of this length is still a valid
    // destination and only its length can decide.
    const QByteArray full(SamLineReader::maxLineLength, 'A');
    const QByteArray status = "STREAM STATUS RESULT=OK\n";
    QTest::newRow("listener's destination line past 64 KiB")
        << int(ACCEPT) << QByteArray("STREAM ACCEPT") << QList<QByteArray> { status, full, "A" } << true;
    // One character over the limit with no line end in sight. The stream gives up then and does
    // not keep collecting.
    QTest::newRow("hello reply past 64 KiB")
        << int(CONNECT) << QByteArray("HELLO") << QList<QByteArray> { full + "A" } << true;
    // The newline does not count towards the length, so a line that fills the limit exactly still
    // passes.
    QTest::newRow("listener's destination line of exactly 64 KiB")
        << int(ACCEPT) << QByteArray("STREAM ACCEPT") << QList<QByteArray> { status, full, "\n" } << false;
}

// The limit keeps a line that never ends from growing in memory. It holds for the hello reply and
// for the caller's destination alike.
void tst_I2PStream::overlongReplyLineClosesStream()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, command);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(bool, closes);

    Rig rig;
    rig.bridge.behaveWell();
    addReply(rig.bridge.on(command), reads);
    CI2PStream* s = rig.create(StreamMode(mode));
    QVERIFY(mode == CONNECT ? s->doConnect(QString::fromLatin1(dest())) : s->doAccept());
    if (closes) {
        QTRY_COMPARE(rig.statuses.count(CLOSED), 1);
        QVERIFY(rig.bridge.connection(0)->waitForClosed());
        // The part of the line read so far must not be taken for a caller.
        QCOMPARE(rig.events.filter(QStringLiteral("accept:")), QStringList());
        QCOMPARE(rig.debug.filter(QStringLiteral("longer than 64 KiB")).size(), 1);
    } else {
        QTRY_COMPARE(rig.events.filter(QStringLiteral("accept:")).size(), 1);
        // The destination is stored in full, with nothing cut at the limit.
        QCOMPARE(s->getDestination().size(), SamLineReader::maxLineLength);
        QVERIFY(!rig.statuses.contains(CLOSED));
    }
}

QTEST_GUILESS_MAIN(tst_I2PStream)
#include "tst_i2pstream.moc"
