// The SAM layer against a private i2pd: session set-up, accepted and dialled streams, bytes both ways.
#include "CConnectionManager.h"
#include "CI2PStream.h"
#include "CStreamController.h"
#include "i2pdrouter.h"
#include "recordingnotices.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace SAM_Message_Types;

namespace {
// Every SESSION CREATE on this router takes 20 s; the suite's sessions come up side by side.
constexpr int sessionTimeoutMs = 60000;
// Bound for one step over a session that is already up, such as a lookup, a dial, a transfer or a
// close. It is also the default limit of the raw peer's blocking reads.
constexpr int streamTimeoutMs = 10000;
// Time for the bridge to deliver what a test sent while it held the event loop back.
constexpr unsigned long deliveryMs = 500;
// Characters in the Base64 text of a public destination. A private key text starts with the same
// characters, so this is also the offset at which its secret part begins.
constexpr qsizetype destinationLength = 516;
// Sent by the raw peer and also looked for as text in the session logs, so the line feed at the
// end counts in both uses.
const QByteArray helloLine("HELLO VERSION MIN=3.0 MAX=3.0\n");

struct NamingReply
{
    RESULT result;
    QString name;
    QString value;
};

// What one control connection, or the manager around it, reported, in the order it came.
struct SessionLog
{
    QStringList events; // "debug: <line>", "key", "status: true|false", "naming"
    // For a Peer this list also takes the texts of debug dumps, which do not go into events, so
    // the two lists need not run in step.
    QStringList debugLines;
    QString newKey;
    // Grows by one for each status signal. A test that wants the reports of one step notes the
    // size before it and looks only at what follows.
    QList<bool> statuses;
    QList<NamingReply> namings;
    // Filled by Peer::start() alone; recordSession() does not connect the signal behind it.
    QList<QPair<RESULT, qint32>> streamStatuses;

    // Gives the place of the first event that begins with the text, or -1. Tests compare these
    // places to prove an order: with "debug: a" at 0 and "key" at 1, 0 < 1 holds, while a missing
    // event gives -1 and breaks a chain that starts with 0 <=.
    qsizetype indexOf(const QString& eventStart) const
    {
        for (qsizetype i = 0; i < events.size(); ++i)
            if (events.at(i).startsWith(eventStart))
                return i;
        return -1;
    }
};

// Serves both the control connection and the manager: they share the other signal names, but the
// status signal differs and is passed in. The slots write to log by reference for as long as
// source lives, so log must outlive source. Call it before the session is asked for, as earlier
// signals are not recorded.
template <typename Source, typename StatusSignal>
void recordSession(Source* source, StatusSignal statusSignal, SessionLog& log)
{
    QObject::connect(source, &Source::signDebugMessages, source, [&log](const QString& line) {
        log.debugLines << line;
        log.events << QStringLiteral("debug: ") + line;
    });
    QObject::connect(source, statusSignal, source, [&log](bool ok) {
        log.statuses << ok;
        log.events << (ok ? QStringLiteral("status: true") : QStringLiteral("status: false"));
    });
    QObject::connect(source, &Source::signNamingReplyRecived, source,
        [&log](RESULT result, const QString& name, const QString& value, const QString&) {
            log.namings << NamingReply { result, name, value };
            log.events << QStringLiteral("naming");
        });
    QObject::connect(source, &Source::signNewSamPrivKeyGenerated, source, [&log](const QString& key) {
        log.newKey = key;
        log.events << QStringLiteral("key");
    });
}

// A key starts with its public destination; what follows is private and must never reach the debug log.
void verifyKeyNeverLogged(const SessionLog& log, const QString& key)
{
    // The key must be longer than 516 + 40 = 556 characters, so that the sample below is a full 40
    // characters of the private part. A check that fails here returns from this helper only; the
    // calling test goes on, marked as failed.
    QVERIFY2(
        key.size() > destinationLength + 40, qPrintable(QStringLiteral("key too short: %1").arg(key.size())));
    // The sample starts behind the public part because destinations do appear in the logs, and
    // finding one there is no leak.
    const QString secret = key.mid(destinationLength, 40);
    for (const QString& line : log.debugLines)
        QVERIFY2(!line.contains(secret),
            qPrintable(QStringLiteral("a debug line shows the private key: ") + line));
}

// The debug line of one read from the bridge shows the text of all the bytes of that read.
bool hasReadStartingWith(const QStringList& debugLines, qint32 id, const QString& text)
{
    // For ID -1 and text "abc" a line must begin with "<INCOMING FROM Stream ID: -1>", a line feed
    // and "abc". Matching from the start shows that the text opened the read, and text that spans
    // two protocol parts shows that both came in the same read.
    const QString start = QStringLiteral("<INCOMING FROM Stream ID: %1>\n").arg(id) + text;
    return std::any_of(
        debugLines.begin(), debugLines.end(), [&](const QString& l) { return l.startsWith(start); });
}

// What one stream handed up or logged, in order.
class StreamProbe : public QObject
{
public:
    // Attach a probe before the step it has to watch, as signals sent earlier are lost to it. It
    // does not own the stream, and it copies the ID, so its records and searches can still be used
    // when the stream is gone. The connections end with the probe.
    explicit StreamProbe(CI2PStream* stream)
        : id(stream->getID())
    {
        connect(stream, &CI2PStream::signDataRecived, this, [this](qint32, const QByteArray& bytes) {
            data += bytes;
            events << QStringLiteral("data %1").arg(bytes.size());
        });
        // The enum value is stored by its name, so OK becomes "status OK", the text that tests
        // compare with.
        connect(stream, &CI2PStream::signStreamStatusRecived, this, [this](RESULT result) {
            results << result;
            events << QStringLiteral("status %1")
                          .arg(QLatin1String(QMetaEnum::fromType<RESULT>().valueToKey(result)));
        });
        // Plain lines and dumps go into one list, so commandSent() and readStartingWith() need not
        // know which of the two signals carried a command or a read.
        connect(stream, &CI2PStream::signDebugMessages, this,
            [this](const QString& line) { debugLines << line; });
        connect(stream, &CI2PStream::signDebugDump, this,
            [this](const DebugEntry& dump) { debugLines << dump.text(); });
    }

    // Matches the beginning of the command only, so "STREAM CONNECT " finds the dial whatever
    // session and destination follow.
    bool commandSent(const QString& command) const
    {
        const QString start = QStringLiteral("<OUTGOING TO Stream ID: %1>\n").arg(id) + command;
        return std::any_of(
            debugLines.begin(), debugLines.end(), [&](const QString& l) { return l.startsWith(start); });
    }
    bool readStartingWith(const QString& text) const { return hasReadStartingWith(debugLines, id, text); }

    const qint32 id;
    // All reads joined together, so a comparison does not depend on how the transfer was cut into
    // pieces.
    QByteArray data;
    QList<RESULT> results;
    // Holds statuses and data sizes in one sequence; results and data alone could not show which
    // came first.
    QStringList events;
    QStringList debugLines;
};

// Counts down from -1 to the first ID that is not in the map: keys -1, -2 and 1 give -3, while an
// empty map or one with only -2 gives -1. The tests expect the next listener to wait under this
// ID.
qint32 largestFreeNegativeID(const QMap<qint32, CI2PStream*>& streams)
{
    qint32 id = -1;
    while (streams.contains(id))
        --id;
    return id;
}

// The streams one manager hands up during a test, each watched from the moment it is handed up, as the
// core attaches its receiver in the slot of signIncomingStream.
class IncomingStreams : public QObject
{
public:
    // The managers live through the whole suite, while this object belongs to one test. The
    // connection is therefore tied to this object, and onArrival may use locals of the test that
    // were declared before it.
    IncomingStreams(CConnectionManager* manager, std::function<void(CI2PStream*)> onArrival = {})
    {
        connect(manager, &CConnectionManager::signIncomingStream, this,
            [this, manager, onArrival](CI2PStream* s) {
                streams << s;
                probes.push_back(std::make_unique<StreamProbe>(s));
                // This and the next two lists are snapshots taken inside the slot, because the
                // manager's state at the moment of the hand-over is what matters and may have
                // moved on when the test looks.
                listedOnArrival << (manager->getStreamObjectByID(s->getID()) == s);
                listenersOnArrival << manager->getListenerIDs();
                // The map is expected to hold the stream just handed up but not the waiting
                // listener. With stream -1 in it the free ID is -2, which must then be the
                // listener's own.
                freeIDOnArrival << largestFreeNegativeID(manager->getAllStreamObjects());
                // Comes last, so that the probe is attached and the snapshots are taken before the
                // callback sends anything.
                if (onArrival)
                    onArrival(s);
            });
    }
    // The index is the same as in streams, since both lists grow in the same slot. A reference
    // stays good when more streams arrive, because the vector moves only the pointers and not the
    // probes.
    StreamProbe& probe(qsizetype i) { return *probes.at(size_t(i)); }

    // The manager owns these. Once it has destroyed a stream, the entry here must no longer be
    // used, though the probe with the same index still can be.
    QList<CI2PStream*> streams;
    std::vector<std::unique_ptr<StreamProbe>> probes;
    QList<bool> listedOnArrival;
    QList<QList<qint32>> listenersOnArrival;
    QList<qint32> freeIDOnArrival;
};

// A client of its own on the bridge, one manager with its session.
struct Peer
{
    // Connects all recording first and asks for the session last, so no early report is missed.
    // The session is not up on return; its status arrives later through the event loop.
    void start(const I2pdRouter& router)
    {
        manager = std::make_unique<CConnectionManager>(router.samHost(), router.samPortText());
        recordSession(manager.get(), &CConnectionManager::signStreamControllerStatusOK, log);
        QObject::connect(manager.get(), &CConnectionManager::signDebugDump, manager.get(),
            [this](const DebugEntry& dump) { log.debugLines << dump.text(); });
        QObject::connect(manager.get(), &CConnectionManager::signStreamStatusRecived, manager.get(),
            [this](
                RESULT result, qint32 id, const QString&) { log.streamStatuses << qMakePair(result, id); });
        manager->doCreateStreamController(0, QString(), bridgeSessionOptions());
    }
    // Stays true once a session has come up, even when a later status is false. It answers the
    // wait in initTestCase() and is no sign of the present state.
    bool up() const { return log.statuses.contains(true); }

    std::unique_ptr<CConnectionManager> manager;
    SessionLog log;
    // Empty until initTestCase() has asked the bridge for it with a lookup of ME.
    QString destination;
};

// A SAM client driven by hand with blocking reads: with it a test decides what the bridge has sent
// before the code under test gets to read it.
class RawSamPeer
{
public:
    // Blocks only for the connection itself; the rest of the session set-up runs in readControl()
    // and needs the event loop. It also stores host and port, so it has to come before command()
    // and generateKeys().
    void start(const I2pdRouter& router)
    {
        host = router.samHost();
        port = router.samPort();
        control = std::make_unique<QTcpSocket>();
        QObject::connect(control.get(), &QTcpSocket::readyRead, control.get(), [this] { readControl(); });
        control->connectToHost(host, port);
        if (!control->waitForConnected(1000)) {
            failure = QStringLiteral("raw peer: no connection to the bridge");
            return;
        }
        control->write(helloLine);
    }
    // The destination is filled by the last step of the set-up, so having one means that the
    // session exists as well.
    bool up() const { return !destination.isEmpty(); }

    // A data connection that has said HELLO, sent one command and read the bridge's answer to it.
    std::unique_ptr<QTcpSocket> command(const QString& line, QByteArray* reply)
    {
        // A null result means there was no usable connection; failure then tells why, and reply is
        // left as it was.
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(host, port);
        if (!socket->waitForConnected(1000)) {
            failure = QStringLiteral("raw peer: no data connection to the bridge");
            return nullptr;
        }
        socket->write(helloLine);
        const QByteArray hello = readLine(*socket);
        if (!hello.startsWith("HELLO REPLY RESULT=OK")) {
            failure = QStringLiteral("raw peer: HELLO answered with: ") + QString::fromUtf8(hello);
            return nullptr;
        }
        socket->write(line.toUtf8());
        *reply = readLine(*socket);
        // The socket is returned open because after a STREAM command the same connection carries
        // the bytes of the stream. A refused or timed-out command also returns it, so the caller
        // has to look at the reply.
        return socket;
    }

    static QByteArray readLine(QTcpSocket& socket, int timeoutMs = streamTimeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        // One wait may end with only part of a line, hence the loop. Each pass waits for what is
        // left of the limit: 4000 ms into 10000 it is 6000. The lower bound of 1 keeps the value
        // from going negative, as -1 would make Qt wait without limit.
        while (!socket.canReadLine() && waited.elapsed() < timeoutMs)
            socket.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - waited.elapsed())));
        // The line keeps its line feed, and bytes behind it stay in the socket for readBytes().
        // After a timeout the result is empty and a half line stays unread.
        return socket.canReadLine() ? socket.readLine() : QByteArray();
    }

    static QByteArray readBytes(QTcpSocket& socket, qsizetype count, int timeoutMs = streamTimeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (socket.bytesAvailable() < count && waited.elapsed() < timeoutMs)
            socket.waitForReadyRead(int(qMax<qint64>(1, timeoutMs - waited.elapsed())));
        // May give fewer bytes than asked for when the time runs out, so callers compare the
        // content. Surplus bytes stay in the socket.
        return socket.read(count);
    }

    // A key pair from the bridge's DEST GENERATE; no session holds it until a test creates one.
    QPair<QString, QString> generateKeys()
    {
        QByteArray reply;
        // Uses a connection of its own, so it works before the raw peer's session is up;
        // initTestCase() depends on that to get the stored key.
        const auto socket = command(QStringLiteral("DEST GENERATE\n"), &reply);
        const QString line = QString::fromUtf8(reply);
        // A value ends at a blank or a line feed: "PUB=abc PRIV=def" with its line end gives "abc"
        // and "def".
        const QRegularExpressionMatch pub = QRegularExpression(QStringLiteral("PUB=([^ \\n]+)")).match(line);
        const QRegularExpressionMatch priv
            = QRegularExpression(QStringLiteral("PRIV=([^ \\n]+)")).match(line);
        if (!socket || !pub.hasMatch() || !priv.hasMatch()) {
            failure = QStringLiteral("raw peer: DEST GENERATE answered with: ") + line;
            // Two empty strings tell the caller that it failed; the reason is in failure.
            return {};
        }
        return { pub.captured(1), priv.captured(1) };
    }

    const QString sessionId = QStringLiteral("rawpeer");
    QString destination;
    QString failure;

private:
    void readControl()
    {
        // Each good reply sets off the next command: HELLO leads to SESSION CREATE, that to the
        // lookup of ME, and its answer fills destination. One readyRead may bring several lines,
        // hence the loop; an unfinished line waits for the next signal.
        while (control->canReadLine()) {
            const QByteArray line = control->readLine();
            if (line.startsWith("HELLO REPLY RESULT=OK")) {
                control->write((QStringLiteral("SESSION CREATE STYLE=STREAM ID=%1 DESTINATION=TRANSIENT %2\n")
                                    .arg(sessionId, bridgeSessionOptions()))
                                   .toUtf8());
            } else if (line.startsWith("SESSION STATUS RESULT=OK")) {
                control->write("NAMING LOOKUP NAME=ME\n");
            } else if (line.startsWith("NAMING REPLY RESULT=OK")) {
                // The value starts 6 characters after the place of "VALUE=", the length of that
                // word with its sign. It is last in the line, so trimming removes just the line
                // end.
                const qsizetype at = line.indexOf("VALUE=");
                destination = QString::fromUtf8(line.mid(at + 6)).trimmed();
            } else {
                // Another answer sends no further command. During set-up the destination then
                // stays empty, up() stays false, and this text appears in the message of the wait
                // that runs out.
                failure = QStringLiteral("raw peer's session: ") + QString::fromUtf8(line);
            }
        }
    }

    QString host;
    quint16 port = 0;
    // Has to stay open through the suite, since a SAM session ends with its control connection.
    std::unique_ptr<QTcpSocket> control;
};

// Peer data that a line reader could trip over: zero bytes, line feeds, SAM words; about 30 KB in all.
QList<QByteArray> peerChunks(char tag)
{
    // The chunks come to 1 + 24 + 3 + 30196 = 30224 bytes. The first is a single byte, used for
    // the earliest send. The third needs its length spelled out, as a C string would end at its
    // first zero byte.
    QList<QByteArray> chunks { QByteArray(1, tag), QByteArray("STREAM STATUS RESULT=OK\n"),
        QByteArray("\0\n\0", 3) };
    for (int size : { 100, 1000, 4096, 10000, 15000 }) {
        QByteArray chunk(size, '\0');
        // The step of 31 is odd, so any 256 bytes in a row hold each byte value once, zero and
        // line feed among them. The tag shifts the pattern so that the two directions differ: for
        // 'a', which is 97, it begins 97, 128, 159.
        for (int i = 0; i < size; ++i)
            chunk[i] = char((i * 31 + tag) & 0xff);
        chunks << chunk;
    }
    return chunks;
}
} // namespace

// All tests share one router and the sessions opened in initTestCase(), and Qt runs them in the
// order declared here. Streams belong to a single test and are dropped in cleanup(), but the
// listener IDs move on from test to test.
class tst_SamBridge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void controlConnectionGeneratesKeyThenCreatesSession();
    void controlConnectionWithStoredKeySkipsGeneration();
    void acceptedStreamCarriesBytesBothWaysInOrder();
    void bytesReadWithTheDestinationLineReachTheAcceptedStream();
    void bytesReadWithTheStatusLineReachTheCallingStream();
    void closingOneEndReportsClosedAtTheOther_data();
    void closingOneEndReportsClosedAtTheOther();
    void closedStreamWithReconnectTimerIsDialledAgain();
    void dialToUnheldDestinationGetsTheBridgesRefusal();
    // Has to stay last, as it kills the router that holds the sessions of the other tests.
    void lostBridgeIsReportedEverywhere();

private:
    std::unique_ptr<CStreamController> startControl(const QString& key, SessionLog& log);
    // Dials from the caller to the acceptor; both ends exist, watched, when it returns without failure.
    CI2PStream* dial(IncomingStreams& incoming, std::unique_ptr<StreamProbe>& callerProbe);

    I2pdRouter router;
    // cleanup() fails a test that leaves a notice in here, so a test that expects some has to
    // clear them itself.
    RecordingNotices notices;
    std::unique_ptr<CStreamController> generated;
    SessionLog generatedLog;
    std::unique_ptr<CStreamController> stored;
    SessionLog storedLog;
    QString storedKey;
    QString storedDestination;
    Peer caller;
    Peer acceptor;
    RawSamPeer raw;
};

// With an empty key the controller first has the bridge generate one; with a given key it goes
// straight to SESSION CREATE. The outcome comes later, through log, which has to outlive the
// controller.
std::unique_ptr<CStreamController> tst_SamBridge::startControl(const QString& key, SessionLog& log)
{
    auto controller = std::make_unique<CStreamController>(router.samHost(), router.samPortText(),
        CConnectionManager::generateBridgeName(), key, bridgeSessionOptions());
    recordSession(controller.get(), &CStreamController::signSessionStreamStatusOK, log);
    controller->doConnect();
    return controller;
}

void tst_SamBridge::initTestCase()
{
    WISPLINE_REQUIRE_I2PD();
    QVERIFY2(router.start(), qPrintable(router.errorString()));
    // Every session of the suite is asked for now, as each takes 20 s to come up. The stored key is one the
    // bridge generated earlier, as for a user who went online before.
    raw.start(router);
    // This blocks until the bridge has answered, so the key is there when the stored session is
    // started with it.
    const QPair<QString, QString> keys = raw.generateKeys();
    QVERIFY2(!keys.second.isEmpty(), qPrintable(raw.failure));
    storedDestination = keys.first;
    storedKey = keys.second;
    stored = startControl(storedKey, storedLog);
    generated = startControl(QString(), generatedLog);
    caller.start(router);
    acceptor.start(router);
    // Waits only for the three sessions that carry streams. The two control connections are
    // awaited in their own tests, so trouble with one of them fails that test and not the whole
    // suite.
    QTRY_VERIFY2_WITH_TIMEOUT(caller.up() && acceptor.up() && raw.up(),
        qPrintable(
            QStringLiteral("sessions not up within %1 ms: caller %2, acceptor %3, raw peer %4 %5; %6")
                .arg(sessionTimeoutMs)
                .arg(QLatin1String(caller.up() ? "up" : "down"), QLatin1String(acceptor.up() ? "up" : "down"),
                    QLatin1String(raw.up() ? "up" : "down"), raw.failure, router.report())),
        sessionTimeoutMs);
    // The tests dial by destination and check which destination called, so both managers have to
    // learn their own first.
    for (Peer* peer : { &caller, &acceptor }) {
        peer->manager->doNamingLookUp(QStringLiteral("ME"));
        QTRY_VERIFY2_WITH_TIMEOUT(
            !peer->log.namings.isEmpty(), "no answer to NAMING LOOKUP NAME=ME", streamTimeoutMs);
        peer->destination = peer->log.namings.first().value;
        QCOMPARE(peer->destination.size(), destinationLength);
    }
}

// Looks at the shared router before each test, so that a dead one is named here and does not show
// up as a timeout in some stream test.
void tst_SamBridge::init()
{
    WISPLINE_VERIFY_ROUTER_ALIVE(router);
}

void tst_SamBridge::cleanup()
{
    // The core drops the streams of a finished conversation the same way.
    for (Peer* peer : { &caller, &acceptor }) {
        if (!peer->manager)
            continue;
        // The IDs are collected before the loop, because destroying a stream changes the set they
        // come from.
        const QList<qint32> ids = peer->manager->getAllStreamObjects().keys();
        for (qint32 id : ids)
            peer->manager->doDestroyStreamObjectByID(id);
    }
    // Objects given to deleteLater() are deleted now, so that none of them lives on into the next
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A test that failed half-way may leave its expected notices behind; they would only repeat its failure.
    if (QTest::currentTestFailed())
        notices.clear();
    QVERIFY2(notices.count() == 0,
        qPrintable(QStringLiteral("unexpected notice: ")
            + (notices.count() ? notices.all().first().informativeText : QString())));
}

void tst_SamBridge::cleanupTestCase()
{
    // The clients go before the router, so their end is not taken for a lost bridge. They also
    // have to go here, while the logs exist: members are destroyed in reverse order, which would
    // take each log before the object that writes to it, and a controller still reports while it
    // stops.
    generated.reset();
    stored.reset();
    caller.manager.reset();
    acceptor.manager.reset();
    router.stop();
}

void tst_SamBridge::controlConnectionGeneratesKeyThenCreatesSession()
{
    QVERIFY(generated);
    QTRY_VERIFY2_WITH_TIMEOUT(!generatedLog.statuses.isEmpty(),
        "no session status for the session with a new key", sessionTimeoutMs);
    // Exactly one status is allowed; a second one, even a good one, would fail here.
    QCOMPARE(generatedLog.statuses, QList<bool> { true });

    const QString& key = generatedLog.newKey;
    QVERIFY2(
        isI2PBase64(key) && key.size() > destinationLength, qPrintable(QStringLiteral("new key: ") + key));
    const qsizetype hello = generatedLog.indexOf(QStringLiteral("debug: ") + QString::fromLatin1(helloLine));
    const qsizetype generate = generatedLog.indexOf(QStringLiteral("debug: DEST GENERATE\n"));
    const qsizetype keyed = generatedLog.indexOf(QStringLiteral("key"));
    const qsizetype create = generatedLog.indexOf(QStringLiteral("debug: SESSION CREATE "));
    const qsizetype status = generatedLog.indexOf(QStringLiteral("status: true"));
    // Besides the order this proves that create is a valid index, which the at() below needs.
    QVERIFY2(0 <= hello && hello < generate && generate < keyed && keyed < create && create < status,
        qPrintable(generatedLog.events.join(QStringLiteral(" | "))));
    // The whole line is compared, so the mark has to stand exactly where the key would be.
    QCOMPARE(generatedLog.events.at(create),
        QStringLiteral("debug: SESSION CREATE STYLE=STREAM ID=%1 DESTINATION=%2 %3\n")
            .arg(generated->getBridgeName(), CStreamController::privateKeyMark(), bridgeSessionOptions()));
    // The bridge echoes the key in its SESSION STATUS; the log shows the mark there too.
    QVERIFY2(generatedLog.indexOf(QStringLiteral("debug: SESSION STATUS RESULT=OK DESTINATION=")
                 + CStreamController::privateKeyMark())
            >= 0,
        qPrintable(generatedLog.events.join(QStringLiteral(" | "))));

    generated->doNamingLookUp(QStringLiteral("ME"));
    QTRY_VERIFY2_WITH_TIMEOUT(
        !generatedLog.namings.isEmpty(), "no answer to NAMING LOOKUP NAME=ME", streamTimeoutMs);
    const NamingReply me = generatedLog.namings.first();
    QCOMPARE(me.result, OK);
    QCOMPARE(me.name, QStringLiteral("ME"));
    QCOMPARE(me.value.size(), destinationLength);
    QVERIFY2(me.value.endsWith(QLatin1String("AAAA")) && isI2PBase64(me.value), qPrintable(me.value));
    // Ties the two answers together: the session must run under the key that was signalled, not
    // under another one.
    QVERIFY2(key.startsWith(me.value), "the destination is not the public part of the signalled key");
    verifyKeyNeverLogged(generatedLog, key);
    // The two managers also had new keys made for them, so their logs are searched in the same
    // way.
    for (const Peer* peer : { &caller, &acceptor })
        verifyKeyNeverLogged(peer->log, peer->log.newKey);

    // Stopping on purpose must log the stop line but add no status, so it cannot be mistaken for a
    // lost session.
    generated.reset();
    QCOMPARE(generatedLog.statuses, QList<bool> { true });
    QCOMPARE(generatedLog.debugLines.last(), QStringLiteral("<-- StreamController (I2P) stopped -->"));
}

void tst_SamBridge::controlConnectionWithStoredKeySkipsGeneration()
{
    QVERIFY(stored);
    QTRY_VERIFY2_WITH_TIMEOUT(!storedLog.statuses.isEmpty(),
        "no session status for the session with the stored key", sessionTimeoutMs);
    QCOMPARE(storedLog.statuses, QList<bool> { true });
    // Here -1 is the wanted result: neither the command nor a new key may appear at all.
    QCOMPARE(storedLog.indexOf(QStringLiteral("debug: DEST GENERATE")), -1);
    QCOMPARE(storedLog.indexOf(QStringLiteral("key")), -1);
    const qsizetype hello = storedLog.indexOf(QStringLiteral("debug: ") + QString::fromLatin1(helloLine));
    const qsizetype create = storedLog.indexOf(QStringLiteral("debug: SESSION CREATE "));
    QVERIFY2(0 <= hello && hello < create && create < storedLog.indexOf(QStringLiteral("status: true")),
        qPrintable(storedLog.events.join(QStringLiteral(" | "))));

    stored->doNamingLookUp(QStringLiteral("ME"));
    QTRY_VERIFY2_WITH_TIMEOUT(
        !storedLog.namings.isEmpty(), "no answer to NAMING LOOKUP NAME=ME", streamTimeoutMs);
    QCOMPARE(storedLog.namings.first().result, OK);
    // The public half came from the same DEST GENERATE as the stored key, so equality shows that
    // the session really uses that key.
    QCOMPARE(storedLog.namings.first().value, storedDestination);
    verifyKeyNeverLogged(storedLog, storedKey);
    stored.reset();
    QCOMPARE(storedLog.statuses, QList<bool> { true });
}

CI2PStream* tst_SamBridge::dial(IncomingStreams& incoming, std::unique_ptr<StreamProbe>& callerProbe)
{
    CI2PStream* stream = nullptr;
    // QVERIFY and QCOMPARE leave their function with a plain return, which does not fit one that
    // returns a pointer. Inside this lambda they only end the lambda, and the test's failed state
    // is checked after it.
    [&] {
        // Read before the call, because the listener takes a new ID once a caller has arrived.
        // Earlier tests have moved that ID on, so it is not written here as a number.
        const QList<qint32> listeners = acceptor.manager->getListenerIDs();
        QCOMPARE(listeners.size(), 1);
        const qsizetype before = incoming.streams.size();
        stream = caller.manager->doCreateNewStreamObject(CONNECT, false);
        QVERIFY2(stream, "the caller's manager handed out no stream");
        // Attached before doConnect(), so that the first status cannot slip by.
        callerProbe = std::make_unique<StreamProbe>(stream);
        QVERIFY(stream->doConnect(acceptor.destination));
        // Waits for both ends, since either may report first. The count is compared with the one
        // from before the call, so streams from earlier dials do not satisfy it.
        QTRY_VERIFY2_WITH_TIMEOUT(incoming.streams.size() > before && !callerProbe->results.isEmpty(),
            qPrintable(QStringLiteral("no stream set up within %1 ms; the caller reported: %2")
                           .arg(streamTimeoutMs)
                           .arg(callerProbe->events.join(QLatin1Char(' ')))),
            streamTimeoutMs);
        QCOMPARE(callerProbe->results.first(), OK);
        // The listener that got the caller keeps its ID among the streams; a new one waits under the next
        // free ID.
        CI2PStream* accepted = incoming.streams.last();
        QCOMPARE(accepted->getID(), listeners.first());
        QVERIFY(incoming.listedOnArrival.last());
        QCOMPARE(incoming.listenersOnArrival.last(), QList<qint32> { incoming.freeIDOnArrival.last() });
        QCOMPARE(accepted->getDestination(), caller.destination);
    }();
    // Null stands for any failure in the current test, and the caller of dial() then returns at
    // once.
    return QTest::currentTestFailed() ? nullptr : stream;
}

void tst_SamBridge::acceptedStreamCarriesBytesBothWaysInOrder()
{
    const QList<QByteArray> fromCaller = peerChunks('c');
    const QList<QByteArray> fromAcceptor = peerChunks('a');
    // Each side writes its first bytes the moment it may: the acceptor on promotion, the caller on OK.
    IncomingStreams incoming(
        acceptor.manager.get(), [&](CI2PStream* s) { s->sendData(fromAcceptor.first()); });
    // The fixed IDs in this test, -1 and -2 for the listeners and 1 for the caller, rely on no
    // earlier test having opened a stream on either manager.
    QCOMPARE(acceptor.manager->getListenerIDs(), QList<qint32> { -1 });
    CI2PStream* stream = caller.manager->doCreateNewStreamObject(CONNECT, false);
    QVERIFY(stream);
    QCOMPARE(stream->getID(), 1);
    StreamProbe callerProbe(stream);
    // Ends the connection below together with the test, as its slot uses locals of this function.
    QObject context;
    connect(stream, &CI2PStream::signStreamStatusRecived, &context, [&](RESULT result) {
        if (result == OK)
            stream->sendData(fromCaller.first());
    });
    QVERIFY(stream->doConnect(acceptor.destination));
    QTRY_VERIFY2_WITH_TIMEOUT(!incoming.streams.isEmpty() && !callerProbe.results.isEmpty(),
        qPrintable(QStringLiteral("no stream set up; caller: ") + callerProbe.events.join(QLatin1Char(' '))),
        streamTimeoutMs);

    CI2PStream* accepted = incoming.streams.first();
    QCOMPARE(callerProbe.results.first(), OK);
    QCOMPARE(accepted->getID(), -1);
    QVERIFY(incoming.listedOnArrival.first());
    QCOMPARE(incoming.listenersOnArrival.first(), QList<qint32> { -2 });
    QCOMPARE(accepted->getDestination(), caller.destination);

    // Starts at 1 because chunk 0 of each side has already gone out from the slots, which the wait
    // above makes certain. The bytes sent are thus the chunks in list order, just as join() puts
    // them together.
    for (qsizetype i = 1; i < fromCaller.size(); ++i) {
        stream->sendData(fromCaller.at(i));
        accepted->sendData(fromAcceptor.at(i));
    }
    const QByteArray allFromCaller = fromCaller.join();
    const QByteArray allFromAcceptor = fromAcceptor.join();
    StreamProbe& acceptedProbe = incoming.probe(0);
    // Stops at the expected size or above, so surplus bytes fail the comparison below at once and
    // do not use up the time limit.
    QTRY_VERIFY2_WITH_TIMEOUT(acceptedProbe.data.size() >= allFromCaller.size()
            && callerProbe.data.size() >= allFromAcceptor.size(),
        qPrintable(QStringLiteral("bytes missing after %1 ms: acceptor has %2 of %3, caller %4 of %5")
                       .arg(streamTimeoutMs)
                       .arg(acceptedProbe.data.size())
                       .arg(allFromCaller.size())
                       .arg(callerProbe.data.size())
                       .arg(allFromAcceptor.size())),
        streamTimeoutMs);
    QVERIFY2(
        acceptedProbe.data == allFromCaller, "the acceptor got the caller's bytes changed or out of order");
    QVERIFY2(
        callerProbe.data == allFromAcceptor, "the caller got the acceptor's bytes changed or out of order");
    // One of the chunks reads "STREAM STATUS RESULT=OK". Were peer data taken for a reply of the
    // bridge, a second OK would show up here and the bytes would be missing from data.
    QCOMPARE(callerProbe.results, QList<RESULT> { OK });
    // An accepted stream is announced by its hand-over alone and reports no status of its own
    // while it is open.
    QVERIFY2(acceptedProbe.results.isEmpty(), qPrintable(acceptedProbe.events.join(QLatin1Char(' '))));
}

void tst_SamBridge::bytesReadWithTheDestinationLineReachTheAcceptedStream()
{
    IncomingStreams incoming(acceptor.manager.get());
    QByteArray status;
    const auto socket = raw.command(QStringLiteral("STREAM CONNECT ID=%1 DESTINATION=%2 SILENT=false\n")
                                        .arg(raw.sessionId, acceptor.destination),
        &status);
    QVERIFY2(socket, qPrintable(raw.failure));
    QVERIFY2(status.startsWith("STREAM STATUS RESULT=OK"), status.constData());
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    const QByteArray first("first bytes of the caller\0\nand the rest\n", 39);
    socket->write(first);
    // Qt keeps written bytes in its own buffer until the event loop runs. The sleep below does not
    // run it, so without the flush the bytes would not leave in time.
    socket->flush();
    // Held back from the event loop, the listener then finds the destination line and these bytes waiting
    // together.
    QThread::msleep(deliveryMs);

    // The probe is asked for only once a stream is there, as the left side of the condition stops
    // the check before that.
    QTRY_VERIFY2_WITH_TIMEOUT(!incoming.streams.isEmpty() && incoming.probe(0).data.size() >= first.size(),
        "the caller's first bytes did not reach the accepted stream", streamTimeoutMs);
    StreamProbe& probe = incoming.probe(0);
    // An exact match: the destination line must not turn up in the data, and the bytes that came
    // with it must not be lost.
    QCOMPARE(probe.data, first);
    QCOMPARE(incoming.streams.first()->getDestination(), raw.destination);
    // That read came before the promotion, so only the manager's log has it.
    QVERIFY2(hasReadStartingWith(acceptor.log.debugLines, probe.id,
                 raw.destination + QStringLiteral("\nfirst bytes of the caller")),
        "the destination line and the first bytes came in separate reads; the case was not exercised");

    incoming.streams.first()->sendData(QByteArray("answer"));
    QCOMPARE(RawSamPeer::readBytes(*socket, 6), QByteArray("answer"));
}

void tst_SamBridge::bytesReadWithTheStatusLineReachTheCallingStream()
{
    QByteArray status;
    // The raw peer is the listening end here. Its socket stays open, and the next line the bridge
    // writes to it names the caller.
    const auto listening
        = raw.command(QStringLiteral("STREAM ACCEPT ID=%1 SILENT=false\n").arg(raw.sessionId), &status);
    QVERIFY2(listening, qPrintable(raw.failure));
    QVERIFY2(status.startsWith("STREAM STATUS RESULT=OK"), status.constData());

    CI2PStream* stream = caller.manager->doCreateNewStreamObject(CONNECT, false);
    QVERIFY(stream);
    StreamProbe probe(stream);
    const QByteArray first("first bytes of the acceptor\0\nand the rest\n", 41);
    QByteArray callerLine;
    // Lets the slot do its work once, as the answer sent at the end raises the same signal again.
    bool held = false;
    QObject context;
    // Once STREAM CONNECT has gone out, the event loop waits until the peer's bytes follow the status line.
    connect(stream, &CI2PStream::signBytesWritten, &context, [&] {
        // Passes over writes that come before the dial, and all writes after the one that was
        // held.
        if (held || !probe.commandSent(QStringLiteral("STREAM CONNECT ")))
            return;
        held = true;
        // Blocks until the bridge has connected the caller; what is written to this socket
        // afterwards belongs to the stream. As this slot holds up the event loop, the caller
        // cannot read its status line meanwhile.
        callerLine = RawSamPeer::readLine(*listening);
        listening->write(first);
        listening->flush();
        QThread::msleep(deliveryMs);
    });
    QVERIFY(stream->doConnect(raw.destination));
    QTRY_VERIFY2_WITH_TIMEOUT(probe.data.size() >= first.size(),
        qPrintable(QStringLiteral("the acceptor's first bytes did not reach the caller; caller: ")
            + probe.events.join(QLatin1Char(' '))),
        streamTimeoutMs);
    // Shows that the slot ran at all. The line it read is checked out here, because a failed check
    // inside the lambda would only leave the lambda.
    QVERIFY(held);
    QCOMPARE(QString::fromUtf8(callerLine).trimmed(), caller.destination);
    QCOMPARE(probe.data, first);
    // The status has to come before the data, and the rest of that read has to be handed up as one
    // piece of full size.
    QCOMPARE(probe.events,
        (QStringList { QStringLiteral("status OK"), QStringLiteral("data %1").arg(first.size()) }));
    QVERIFY2(probe.readStartingWith(QStringLiteral("STREAM STATUS RESULT=OK\nfirst bytes of the acceptor")),
        "the status line and the first bytes came in separate reads; the case was not exercised");

    stream->sendData(QByteArray("answer"));
    QCOMPARE(RawSamPeer::readBytes(*listening, 6), QByteArray("answer"));
}

void tst_SamBridge::closingOneEndReportsClosedAtTheOther_data()
{
    QTest::addColumn<bool>("callerCloses");
    QTest::newRow("caller closes") << true;
    QTest::newRow("acceptor closes") << false;
}

void tst_SamBridge::closingOneEndReportsClosedAtTheOther()
{
    QFETCH(bool, callerCloses);
    IncomingStreams incoming(acceptor.manager.get());
    std::unique_ptr<StreamProbe> callerProbe;
    CI2PStream* stream = dial(incoming, callerProbe);
    if (!stream)
        return;
    // From here on the test speaks only of the closing and the other end, so both rows share the
    // same checks.
    StreamProbe& closer = callerCloses ? *callerProbe : incoming.probe(0);
    StreamProbe& other = callerCloses ? incoming.probe(0) : *callerProbe;
    (callerCloses ? stream : incoming.streams.first())->doDisconnect();

    QTRY_VERIFY2_WITH_TIMEOUT(other.results.contains(CLOSED),
        qPrintable(QStringLiteral("no CLOSED at the other end within %1 ms; it reported: %2")
                       .arg(streamTimeoutMs)
                       .arg(other.events.join(QLatin1Char(' ')))),
        streamTimeoutMs);
    // One report at each end: the side that hangs up also gets CLOSED for its own doDisconnect(),
    // and neither may get it twice.
    QCOMPARE(other.results.count(CLOSED), 1);
    QCOMPARE(closer.results.count(CLOSED), 1);
}

void tst_SamBridge::closedStreamWithReconnectTimerIsDialledAgain()
{
    IncomingStreams incoming(acceptor.manager.get());
    std::unique_ptr<StreamProbe> callerProbe;
    CI2PStream* stream = dial(incoming, callerProbe);
    if (!stream)
        return;
    // Started while the stream is still open. The test never calls doConnect() again, so a second
    // call can only come from the stream itself.
    stream->startReconnectTimer(300);
    // The peer hangs up, as a contact that goes offline does, and drops its end.
    CI2PStream* first = incoming.streams.first();
    first->doDisconnect();
    // Removes only the finished stream; the listener that has taken its place stays and receives
    // the second call.
    QVERIFY(acceptor.manager->doDestroyStreamObjectByID(first->getID()));
    // The caller keeps one stream object through both calls, so its probe collects three results,
    // while the acceptor gets a new stream for each call.
    QTRY_VERIFY2_WITH_TIMEOUT(incoming.streams.size() == 2 && callerProbe->results.size() == 3,
        qPrintable(QStringLiteral("no second call within %1 ms; caller reported: %2")
                       .arg(streamTimeoutMs)
                       .arg(callerProbe->events.join(QLatin1Char(' ')))),
        streamTimeoutMs);
    QCOMPARE(callerProbe->results, (QList<RESULT> { OK, CLOSED, OK }));
    CI2PStream* second = incoming.streams.last();
    QCOMPARE(second->getDestination(), caller.destination);

    stream->sendData(QByteArray("once more from the caller"));
    second->sendData(QByteArray("once more from the acceptor"));
    // Nothing was sent during the first call, so the data of both probes must equal these texts
    // exactly.
    QTRY_VERIFY2_WITH_TIMEOUT(incoming.probe(1).data == "once more from the caller"
            && callerProbe->data == "once more from the acceptor",
        qPrintable(QStringLiteral("after the re-dial: acceptor got \"%1\", caller got \"%2\"")
                       .arg(QString::fromUtf8(incoming.probe(1).data), QString::fromUtf8(callerProbe->data))),
        streamTimeoutMs);
}

void tst_SamBridge::dialToUnheldDestinationGetsTheBridgesRefusal()
{
    // The keys are well formed, but no session uses them, so the dial fails for want of a holder
    // and not for a bad address.
    const QString nobody = raw.generateKeys().first;
    QVERIFY2(nobody.size() == destinationLength && isI2PBase64(nobody), qPrintable(nobody + raw.failure));
    CI2PStream* stream = caller.manager->doCreateNewStreamObject(CONNECT, false);
    QVERIFY(stream);
    StreamProbe probe(stream);
    // True means only that the dial has begun; the refusal arrives later as a status.
    QVERIFY(stream->doConnect(nobody));
    QTRY_VERIFY2_WITH_TIMEOUT(probe.results.contains(CLOSED),
        qPrintable(QStringLiteral("no refusal and end within %1 ms; the stream reported: %2")
                       .arg(streamTimeoutMs)
                       .arg(probe.events.join(QLatin1Char(' ')))),
        streamTimeoutMs);
    // The reason has to come first and the end after it, each just once.
    QCOMPARE(probe.results, (QList<RESULT> { CANT_REACH_PEER, CLOSED }));
}

void tst_SamBridge::lostBridgeIsReportedEverywhere()
{
    // Only the two managers hold sessions now, even when an earlier test failed before closing its own.
    generated.reset();
    stored.reset();
    IncomingStreams incoming(acceptor.manager.get());
    std::unique_ptr<StreamProbe> callerProbe;
    CI2PStream* stream = dial(incoming, callerProbe);
    if (!stream)
        return;
    // Taken after dial(), so this is the listener that waits now and not the one that became the
    // accepted stream.
    const QList<qint32> listeners = acceptor.manager->getListenerIDs();
    QCOMPARE(listeners.size(), 1);
    // The logs still hold the statuses from the set-up. With one entry so far, mid(1) later gives
    // just the reports of the loss.
    const qsizetype callerStatuses = caller.log.statuses.size();
    const qsizetype acceptorStatuses = acceptor.log.statuses.size();

    router.kill();
    // Two notices in all means one for each manager. Both stream ends are awaited too, since the
    // reports may come in any order.
    QTRY_VERIFY2_WITH_TIMEOUT(notices.count() == 2 && callerProbe->results.contains(CLOSED)
            && incoming.probe(0).results.contains(CLOSED),
        qPrintable(QStringLiteral("after the bridge died: %1 notices, caller stream %2, accepted stream %3")
                       .arg(notices.count())
                       .arg(callerProbe->events.join(QLatin1Char(' ')),
                           incoming.probe(0).events.join(QLatin1Char(' ')))),
        streamTimeoutMs);
    // Each manager reports the loss twice, as every session status, and shows the bridge box once.
    QCOMPARE(caller.log.statuses.mid(callerStatuses), (QList<bool> { false, false }));
    QCOMPARE(acceptor.log.statuses.mid(acceptorStatuses), (QList<bool> { false, false }));
    for (const UserNotice& notice : notices.all()) {
        QCOMPARE(notice.icon, UserNotice::Icon::Critical);
        QVERIFY2(notice.informativeText.contains(QStringLiteral("SamPort:\t") + router.samPortText()),
            qPrintable(notice.informativeText));
    }
    // No probe watches a waiting listener, so its end is looked up among the statuses the manager
    // passed on.
    QVERIFY(acceptor.log.streamStatuses.contains(qMakePair(CLOSED, listeners.first())));
    // Without a session the manager must hand out null and not a stream that could never connect.
    QVERIFY(!caller.manager->doCreateNewStreamObject(CONNECT, false));
    // These notices were expected and are checked by now; left in place they would fail the test
    // in cleanup().
    notices.clear();

    // Shows that the router can be started again after a kill. The raw peer's session is not set
    // up again by this.
    QVERIFY2(router.restart(), qPrintable(router.errorString()));
    QVERIFY2(router.isAlive(), qPrintable(router.report()));
}

QTEST_GUILESS_MAIN(tst_SamBridge)
#include "tst_sam_bridge.moc"
