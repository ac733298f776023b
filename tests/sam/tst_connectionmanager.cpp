// The connection manager against a scripted bridge: stream IDs, listeners, deferred deletion, relays.
#include "CConnectionManager.h"
#include "fakesambridge.h"
#include "recordingnotices.h"
#include "testprogramdir.h"
#include "waiting.h"

#include <QPointer>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using namespace SAM_Message_Types;

namespace {
// The text has to match the manager's debug entry to the last character, newline included: the
// tests look it up with contains() and indexOf(), which compare whole list entries.
QString listenerLine(qint32 id)
{
    return QStringLiteral("<-- Create new StreamObjectListener ID(%1) -->\n").arg(id);
}
QString connectedLine(qint32 id)
{
    return QStringLiteral("<-- I2PStream connected to SAMV3 (mID=%1)-->\n").arg(id);
}
// Packs a status and its stream ID into one string, so that a list can be counted or searched for
// the pair. The ID comes last, which lets a pattern anchored at the end pick out one stream.
QString statusKey(RESULT r, qint32 id)
{
    return QStringLiteral("%1:%2").arg(int(r)).arg(id);
}
// Tests compare a stream's destination with a second call for the same number, so equal numbers
// have to give equal text.
QByteArray caller(int n)
{
    return testDestination(n).toLatin1();
}

// One manager on one scripted bridge, with what it relays to the core.
struct Rig
{
    // Declared first and therefore destroyed last: the manager still has a bridge to close its
    // connections against when the rig goes away.
    FakeSamBridge bridge;
    RecordingNotices notices;
    QStringList debug;
    QList<bool> controllerStatuses;
    QList<QList<qint32>> listenersAtStatus; // listener IDs when each session status reached the core
    // Filled in step with controllerStatuses and listenersAtStatus: entry i of all three belongs
    // to the same emission.
    QList<bool> listenerLineBeforeStatus;
    QStringList streamStatuses;
    QList<CI2PStream*> incoming;
    QStringList keys;
    QStringList namings;
    std::unique_ptr<CConnectionManager> manager; // last: its destructor still reports into the lists above

    // The default script answers everything a session needs. A test that wants a refusal or a held
    // reply adds its own rule with bridge.on() before it dials.
    Rig() { bridge.behaveWell(); }

    // Builds the manager and wires the recorders before anything is dialled, so no early signal is
    // missed. A null port means the bridge's own; a test passes another one to reach a port where
    // nothing listens. The lambdas have no context object and hold this rig's address, so they
    // last as long as the manager does.
    CConnectionManager* create(const QString& port = QString())
    {
        manager
            = std::make_unique<CConnectionManager>(bridge.host(), port.isNull() ? bridge.portText() : port);
        CConnectionManager* m = manager.get();
        QObject::connect(m, &CConnectionManager::signDebugMessages, [this](const QString& d) { debug << d; });
        // The listener IDs are read inside the emission, because the order matters: a listener
        // opened just after the status would look the same to a check made later.
        QObject::connect(m, &CConnectionManager::signStreamControllerStatusOK, [this, m](bool ok) {
            controllerStatuses << ok;
            listenersAtStatus << m->getListenerIDs();
            listenerLineBeforeStatus << debug.contains(listenerLine(-1));
        });
        QObject::connect(m, &CConnectionManager::signStreamStatusRecived,
            [this](RESULT r, qint32 id, const QString&) { streamStatuses << statusKey(r, id); });
        QObject::connect(
            m, &CConnectionManager::signIncomingStream, [this](CI2PStream* s) { incoming << s; });
        QObject::connect(
            m, &CConnectionManager::signNewSamPrivKeyGenerated, [this](const QString& k) { keys << k; });
        QObject::connect(m, &CConnectionManager::signNamingReplyRecived,
            [this](RESULT, const QString& name, const QString& value, const QString&) {
                // Joined as name=value, so that a lookup of ME shows up as "ME=" followed by the
                // destination.
                namings << name + '=' + value;
            });
        return m;
    }

    // Goes online with a stored key and waits until the session and its listener are up.
    bool goOnline(const QString& key = testDestination(90))
    {
        // Counts what is already recorded, so that a second use on the same rig waits for new
        // statuses. In a second round the list starts with two entries and the wait ends at four.
        const int before = int(controllerStatuses.size());
        // Either of the first two listener IDs will do, so their OKs are added up; the wait needs
        // one more than there was.
        const int listenerOk
            = int(streamStatuses.count(statusKey(OK, -1)) + streamStatuses.count(statusKey(OK, -2)));
        manager->doCreateStreamController(0, key, QString());
        // Two more statuses are needed because each session status reaches the core twice. Their
        // value is not checked here: a refused session also gives two, but its missing listener OK
        // makes the wait run out and the call return false.
        return waitUntil([&] {
            return controllerStatuses.size() >= before + 2
                && streamStatuses.count(statusKey(OK, -1)) + streamStatuses.count(statusKey(OK, -2))
                > listenerOk;
        });
    }

    // A peer calls the listener waiting on that bridge connection; returns the accepted stream.
    CI2PStream* call(int connectionIndex, int callerNumber)
    {
        // Bridge connections are numbered by arrival. On a fresh rig 0 is the control connection,
        // 1 the first listener, and 2 whatever is dialled next.
        FakeSamConnection* listener = bridge.waitForConnection(connectionIndex);
        // The destination line has to come after the listener's own command. Sent earlier, it
        // would fall into the handshake and be read as a reply.
        if (!listener || !listener->waitForReceived("STREAM ACCEPT"))
            return nullptr;
        const int before = int(incoming.size());
        // A bare destination line is how the bridge tells a waiting listener who is calling; it
        // turns the listener into an accepted stream.
        listener->send(caller(callerNumber) + "\n");
        if (!waitUntil([&] { return incoming.size() > before; }))
            return nullptr;
        return incoming.last();
    }
};
} // namespace

// Each test builds its own Rig, so no manager or bridge state passes from one to the next. Qt Test
// runs a slot ending in _data first and then calls its namesake once for each row.
class tst_ConnectionManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void outgoingStreamTakesSmallestFreeId();
    void listenerIdsFollowPromotionAndReuse();
    void destroyedStreamLivesUntilEventLoop_data();
    void destroyedStreamLivesUntilEventLoop();
    void streamMayBeDestroyedFromItsOwnSignal();
    void listenerIdsAreNotStreamIds();
    void noStreamWithoutSession_data();
    void noStreamWithoutSession();
    void offlineAndOnlineTwiceDeletesEveryListenerOnce();
    void sessionStatusReachesCoreTwice_data();
    void sessionStatusReachesCoreTwice();
    void streamStatusDeliveries_data();
    void streamStatusDeliveries();
    void sessionIdIsThreeToEightCapitals();
    void controlConnectionSignalsRelayedOnce();
    void secondSessionOkKeepsOneListener();
    void endedListenerIsReplacedAtOnce_data();
    void endedListenerIsReplacedAtOnce();
    void listenersThatKeepFailingLoseTheSession_data();
    void listenersThatKeepFailingLoseTheSession();
    void sessionUnknownToTheBridgeIsLost();
};

// Outgoing streams count up from 1, and a gap is filled before the count goes on: with 1 to 4 in
// use and 3 destroyed, the next two are 3 and 5.
void tst_ConnectionManager::outgoingStreamTakesSmallestFreeId()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());

    QList<qint32> ids;
    for (int i = 0; i < 4; ++i) {
        CI2PStream* s = m->doCreateNewStreamObject(CONNECT, false);
        QVERIFY(s);
        QCOMPARE(s->getStreamMode(), CONNECT);
        ids << s->getID();
    }
    QCOMPARE(ids, (QList<qint32> { 1, 2, 3, 4 }));
    QVERIFY(rig.debug.contains(QStringLiteral("<-- Create new StreamObject ID(1) -->\n")));

    // The ID is free as soon as this returns, although the object itself is deleted later from the
    // event loop.
    QVERIFY(m->doDestroyStreamObjectByID(3));
    QCOMPARE(m->doCreateNewStreamObject(CONNECT, false)->getID(), 3);
    QCOMPARE(m->doCreateNewStreamObject(CONNECT, false)->getID(), 5);
    QCOMPARE(m->getAllStreamObjects().keys(), (QList<qint32> { 1, 2, 3, 4, 5 }));
    // Handed out undialled: the caller wires its receivers first.
    QCOMPARE(rig.bridge.connectionCount(), 2);
}

// Listeners and the streams that grow out of them share the negative IDs. A promoted listener
// keeps its ID, and its replacement takes the free one nearest to zero: -1 is called and stays -1,
// -2 waits; once -1 is destroyed and -2 is called, the next listener is -1 again and not -3.
void tst_ConnectionManager::listenerIdsFollowPromotionAndReuse()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    QCOMPARE(m->getListenerIDs(), QList<qint32> { -1 });
    // The first listener's line follows its dial, a replacement's precedes it.
    QTRY_VERIFY(rig.debug.indexOf(connectedLine(-1)) >= 0);
    QVERIFY(rig.debug.indexOf(listenerLine(-1)) >= 0);

    CI2PStream* first = rig.call(1, 1);
    QVERIFY(first);
    QCOMPARE(first->getID(), -1);
    QCOMPARE(first->getDestination(), QString::fromLatin1(caller(1)));
    // Promotion moves the object from the listeners to the streams: the ID that could not be
    // looked up while it waited now finds it.
    QCOMPARE(m->getStreamObjectByID(-1), first);
    QCOMPARE(m->getListenerIDs(), QList<qint32> { -2 });
    QVERIFY(rig.debug.indexOf(listenerLine(-2)) >= 0);
    QTRY_VERIFY(rig.debug.indexOf(connectedLine(-2)) >= 0);
    // Both entries have to exist before their positions are compared, since indexOf() gives -1 for
    // a missing one and -1 would pass as the earlier.
    QVERIFY(rig.debug.indexOf(listenerLine(-2)) < rig.debug.indexOf(connectedLine(-2)));

    QVERIFY(m->doDestroyStreamObjectByID(-1));
    // Connection 2 is the replacement dialled when the first listener was promoted.
    CI2PStream* second = rig.call(2, 2);
    QVERIFY(second);
    QCOMPARE(second->getID(), -2);
    QCOMPARE(m->getListenerIDs(), QList<qint32> { -1 });
    QCOMPARE(m->getAllStreamObjects().keys(), QList<qint32> { -2 });
}

void tst_ConnectionManager::destroyedStreamLivesUntilEventLoop_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("outgoing stream") << false;
    QTest::newRow("accepted stream, relayed twice") << true;
}

// Destroying a stream has two halves. The manager forgets it and drops its relays at once; the
// object lives on until the event loop deletes it, so that a caller further up the stack can still
// use its pointer.
void tst_ConnectionManager::destroyedStreamLivesUntilEventLoop()
{
    QFETCH(bool, accepted);

    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    CI2PStream* s = nullptr;
    FakeSamConnection* bridge = nullptr;
    if (accepted) {
        s = rig.call(1, 1);
        bridge = rig.bridge.connection(1);
    } else {
        s = m->doCreateNewStreamObject(CONNECT, false);
        QVERIFY(s->doConnect(QString::fromLatin1(caller(1))));
        // The control connection and the listener came first, so the outgoing dial is connection
        // 2.
        bridge = rig.bridge.waitForConnection(2);
        // The handshake has to be over: a stream drops data it is given earlier, and the last
        // words below would never leave.
        QTRY_VERIFY(rig.streamStatuses.contains(statusKey(OK, 1)));
    }
    QVERIFY(s && bridge);
    const qint32 id = s->getID();
    QStringList own;
    // Connected to the stream directly, past the manager. It shows that the stream still emits
    // while the manager's relay stays silent.
    QObject::connect(s, &CI2PStream::signStreamStatusRecived,
        [&own](RESULT r, qint32 sid, const QString&) { own << statusKey(r, sid); });
    QPointer<CI2PStream> alive(s);
    rig.streamStatuses.clear();
    const int debugBefore = int(rig.debug.size());

    QVERIFY(m->doDestroyStreamObjectByID(id));
    // One line for the removal and nothing else, which also shows that the stream was not
    // disconnected during the call.
    QCOMPARE(rig.debug.mid(debugBefore),
        QStringList { QStringLiteral("<-- Delete StreamObject ID(%1) -->\n").arg(id) });
    QVERIFY(!m->getStreamObjectByID(id));

    // Until control returns to the event loop: still connected, others' connections still in place.
    QVERIFY(alive);
    s->sendData(QByteArray("last words"));
    s->doDisconnect();
    // The disconnect reports CLOSED within the call. The receiver connected above gets it; the
    // core, whose relay was cut by the destruction, does not.
    QCOMPARE(own, QStringList { statusKey(CLOSED, id) });
    QVERIFY(!rig.streamStatuses.contains(statusKey(CLOSED, id)));
    QCOMPARE(rig.debug.size(), debugBefore + 1);

    // The waiting macro turns the event loop, and that is where the deferred deletion runs.
    QTRY_VERIFY(!alive);
    QVERIFY(bridge->waitForReceived("last words"));
    QVERIFY(bridge->waitForClosed());
    // The pattern ends in the bare ID: ":1$" takes a status of stream 1 but not one of listener
    // -1, where the minus sign stands between.
    QCOMPARE(rig.streamStatuses.filter(QRegularExpression(QStringLiteral(":%1$").arg(id))), QStringList());
    QVERIFY(!m->doDestroyStreamObjectByID(id));
}

// Receivers may end a stream while it is still emitting. Deleting it on the spot would let the
// emission return into a freed object, so the deletion has to wait for the event loop.
void tst_ConnectionManager::streamMayBeDestroyedFromItsOwnSignal()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    CI2PStream* s = rig.call(1, 1);
    QVERIFY(s);
    QPointer<CI2PStream> alive(s);
    QList<QByteArray> seen;
    QObject::connect(s, &CI2PStream::signDataRecived, [&](qint32 id, const QByteArray& data) {
        seen << data;
        QVERIFY(m->doDestroyStreamObjectByID(id));
        seen << s->getDestination().toLatin1().left(4); // the stream is still whole inside its own signal
    });
    rig.bridge.connection(1)->send("bye");
    QTRY_VERIFY(!alive);
    // Exactly two entries: the data was delivered once, and the destination could still be read
    // after the destroy call.
    QCOMPARE(seen, (QList<QByteArray> { "bye", caller(1).left(4) }));
}

// A waiting listener is no stream to the outside: it can be neither looked up nor destroyed by its
// ID. Otherwise a caller could take away the one connection on which peers reach the session.
void tst_ConnectionManager::listenerIdsAreNotStreamIds()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());

    QVERIFY(!m->getStreamObjectByID(-1));
    QVERIFY(!m->doDestroyStreamObjectByID(-1));
    QCOMPARE(m->getListenerIDs(), QList<qint32> { -1 });
    QVERIFY(!m->getStreamObjectByID(0));

    CI2PStream* s = m->doCreateNewStreamObject(CONNECT, false);
    QCOMPARE(m->getStreamObjectByID(1), s);
    QVERIFY(m->doDestroyStreamObjectByID(1));
    // The second call finds nothing, returns false and logs nothing, which is why a single delete
    // line is expected below.
    QVERIFY(!m->doDestroyStreamObjectByID(1));
    QVERIFY(!m->getStreamObjectByID(1));
    QCOMPARE(rig.debug.filter(QStringLiteral("Delete StreamObject")).size(), 1);
    QVERIFY(rig.bridge.connection(1)->isOpen());
}

void tst_ConnectionManager::noStreamWithoutSession_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("never online") << QStringLiteral("idle");
    QTest::newRow("session not yet up") << QStringLiteral("pending");
    QTest::newRow("session refused") << QStringLiteral("refused");
    QTest::newRow("bridge lost after the session came up") << QStringLiteral("lost");
    QTest::newRow("gone offline") << QStringLiteral("stopped");
}

// A stream is handed out only while the session is up. Each row brings the manager into another
// state without one, and there both modes have to give null.
void tst_ConnectionManager::noStreamWithoutSession()
{
    QFETCH(QString, state);

    Rig rig;
    // The rule holds its reply back, which leaves the manager between its request and the answer.
    if (state == QLatin1String("pending"))
        rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=OK\n").hold();
    if (state == QLatin1String("refused"))
        rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=DUPLICATED_ID\n");
    CConnectionManager* m = rig.create();

    if (state == QLatin1String("pending")) {
        m->doCreateStreamController(0, testDestination(90), QString());
        FakeSamConnection* control = rig.bridge.waitForConnection(0);
        QVERIFY(control);
        // One held reply means that the session command has arrived at the bridge and is waiting
        // for its answer.
        QTRY_COMPARE(control->heldCount(), 1);
    } else if (state == QLatin1String("refused")) {
        m->doCreateStreamController(0, testDestination(90), QString());
        QTRY_COMPARE(rig.controllerStatuses, (QList<bool> { false, false }));
    } else if (state != QLatin1String("idle")) {
        QVERIFY(rig.goOnline());
        // Shows that the same call works while the session is up, so the refusal below comes from
        // the change of state.
        QVERIFY(m->doCreateNewStreamObject(CONNECT, false));
        if (state == QLatin1String("lost")) {
            rig.bridge.connection(0)->close();
            // Losing the session is told like gaining it, twice. With the two from going online
            // that makes four.
            QTRY_COMPARE(rig.controllerStatuses, (QList<bool> { true, true, false, false }));
            QTRY_COMPARE(rig.notices.count(), 1);
        } else {
            m->stop();
        }
    }
    // The lost and stopped rows have already created one stream, so the count is compared with
    // itself and not with zero: a refused call must not log a creation.
    const int created = int(rig.debug.filter(QStringLiteral("Create new StreamObject ID")).size());
    QVERIFY(!m->doCreateNewStreamObject(CONNECT, false));
    QVERIFY(!m->doCreateNewStreamObject(ACCEPT, false));
    QCOMPARE(rig.debug.filter(QStringLiteral("Create new StreamObject ID")).size(), created);
}

// Going offline has to end accepted streams and the waiting listener alike, and leave the manager
// ready for another round. Each round uses four bridge connections: 0 control, 1 and 2 promoted
// listeners, 3 still waiting; then 4 to 7 for the second round.
void tst_ConnectionManager::offlineAndOnlineTwiceDeletesEveryListenerOnce()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    QList<QPointer<CI2PStream>> acceptedStreams;
    int destroyedSignals = 0;
    QList<int> listenerConnections; // bridge connections of listeners still waiting at the stop
    int next = 0; // the next bridge connection to arrive

    for (int round = 0; round < 2; ++round) {
        if (m->isStopped()) {
            m->restart();
            QCOMPARE(rig.debug.last(), QStringLiteral("<-- ConnectionManager restarted -->"));
            QVERIFY(!m->isStopped());
            // The old session's name is gone after a restart and a new one appears with the next
            // session.
            QVERIFY(m->getStreamControllerBridgeName().isNull());
        }
        const int control = next++;
        QVERIFY(rig.goOnline());
        QVERIFY(!m->getStreamControllerBridgeName().isNull());
        QCOMPARE(m->getListenerIDs(), QList<qint32> { -1 });
        for (int c = 0; c < 2; ++c) {
            // The caller numbers are 0 and 1 in the first round, 10 and 11 in the second, so no
            // destination comes twice.
            CI2PStream* s = rig.call(next++, 10 * round + c);
            QVERIFY(s);
            acceptedStreams << s;
            QObject::connect(s, &QObject::destroyed, [&destroyedSignals] { ++destroyedSignals; });
        }
        listenerConnections << next++;
        // The two accepted streams still hold -1 and -2, so the waiting listener has -3.
        QCOMPARE(m->getListenerIDs(), QList<qint32> { -3 });
        // The listener's dial has to reach the bridge before the stop, or there would be no
        // connection whose closing could be checked.
        QVERIFY(rig.bridge.waitForConnection(listenerConnections.last()));

        const int debugBefore = int(rig.debug.size());
        m->stop();
        QVERIFY(m->isStopped());
        // All five lines are there when stop() returns, with no turn of the event loop. Streams go
        // in ascending order of ID, the control connection follows them, and the listener -3 has
        // no line of its own.
        QCOMPARE(rig.debug.mid(debugBefore),
            (QStringList { QStringLiteral("<-- Delete StreamObject ID(-2) -->\n"),
                QStringLiteral("<-- Delete StreamObject ID(-1) -->\n"),
                QStringLiteral("<-- StreamController (I2P) Socket Disconnected -->\n"),
                QStringLiteral("<-- StreamController (I2P) stopped -->"),
                QStringLiteral("<-- ConnectionManager stopped -->") }));
        QVERIFY(m->getListenerIDs().isEmpty());
        QVERIFY(m->getAllStreamObjects().isEmpty());
        QVERIFY(m->getStreamControllerBridgeName().isNull());
        QVERIFY(rig.bridge.connection(control)->waitForClosed());
        QVERIFY(rig.bridge.connection(listenerConnections.last())->waitForClosed());
        QTRY_COMPARE(destroyedSignals, 2 * (round + 1));
    }
    QCOMPARE(rig.bridge.connectionCount(), next);
    for (int i = 0; i < next; ++i)
        QVERIFY2(rig.bridge.connection(i)->waitForClosed(), qPrintable(QString::number(i)));
    for (const QPointer<CI2PStream>& s : acceptedStreams)
        QVERIFY(!s);
    // Going offline reported nothing as lost.
    QCOMPARE(rig.notices.count(), 0);
    // Two statuses for each time it went online; neither stop added a false one.
    QCOMPARE(rig.controllerStatuses, (QList<bool> { true, true, true, true }));

    // The lists were emptied by the stop, so the manager's destructor finds no stream left to
    // delete and the count stays at four.
    rig.manager.reset();
    QCOMPARE(destroyedSignals, 4);
}

void tst_ConnectionManager::sessionStatusReachesCoreTwice_data()
{
    QTest::addColumn<QString>("bridge");
    QTest::addColumn<QList<bool>>("statuses");
    QTest::addColumn<QList<qint32>>("listeners");

    QTest::newRow("session up, listener open before the first")
        << QStringLiteral("well") << QList<bool> { true, true } << QList<qint32> { -1 };
    QTest::newRow("session refused") << QStringLiteral("refused") << QList<bool> { false, false }
                                     << QList<qint32> {};
    QTest::newRow("hello refused") << QStringLiteral("hello refused") << QList<bool> { false, false }
                                   << QList<qint32> {};
    QTest::newRow("bridge unreachable")
        << QStringLiteral("unreachable") << QList<bool> { false, false } << QList<qint32> {};
}

// The core gets each session status twice, and a listener is already open at the first when the
// session is up. Whatever the cause of a failure, it reads as two false statuses with no listener.
void tst_ConnectionManager::sessionStatusReachesCoreTwice()
{
    QFETCH(QString, bridge);
    QFETCH(QList<bool>, statuses);
    QFETCH(QList<qint32>, listeners);

    Rig rig;
    if (bridge == QLatin1String("refused"))
        rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=INVALID_KEY\n");
    if (bridge == QLatin1String("hello refused"))
        rig.bridge.on("HELLO").reply("HELLO REPLY RESULT=NOVERSION\n");
    CConnectionManager* m = rig.create(
        bridge == QLatin1String("unreachable") ? QString::number(FakeSamBridge::unusedPort()) : QString());
    m->doCreateStreamController(0, testDestination(90), QString());
    QTRY_COMPARE(rig.controllerStatuses, statuses);
    // Both emissions have to see the same listeners, so none may be opened or dropped between the
    // two.
    QCOMPARE(rig.listenersAtStatus, (QList<QList<qint32>> { listeners, listeners }));
    QCOMPARE(rig.listenerLineBeforeStatus.first(), !listeners.isEmpty());
    QCOMPARE(m->getListenerIDs(), listeners);
    // A bridge that answers with a refusal gives no notice here; one that cannot be reached gives
    // exactly one.
    QTRY_COMPARE(rig.notices.count(), bridge == QLatin1String("unreachable") ? 1 : 0);
    // Time for a third status or another dial to show up, should there be one.
    settle(100);
    QCOMPARE(rig.controllerStatuses, statuses);
    // Nothing arrives when the bridge is unreachable. Otherwise there is the control connection
    // plus the listeners: 1 when refused, 2 when the session is up.
    QCOMPARE(
        rig.bridge.connectionCount(), bridge == QLatin1String("unreachable") ? 0 : 1 + int(listeners.size()));
}

void tst_ConnectionManager::streamStatusDeliveries_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("times");

    QTest::newRow("stream handed out: once") << QStringLiteral("outgoing") << statusKey(OK, 1) << 1;
    QTest::newRow("listener: once") << QStringLiteral("listener") << statusKey(OK, -1) << 1;
    QTest::newRow("accepted stream: twice") << QStringLiteral("accepted") << statusKey(CLOSED, -1) << 2;
    QTest::newRow("closed listener: once, replaced")
        << QStringLiteral("listener closed") << statusKey(CLOSED, -1) << 1;
}

// How often the core hears a status depends on where the stream came from. A promoted listener
// carries two relays, so its CLOSED arrives twice; outgoing streams and waiting listeners have
// one.
void tst_ConnectionManager::streamStatusDeliveries()
{
    QFETCH(QString, source);
    QFETCH(QString, status);
    QFETCH(int, times);

    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    if (source == QLatin1String("outgoing")) {
        QVERIFY(m->doCreateNewStreamObject(CONNECT, false)->doConnect(QString::fromLatin1(caller(1))));
    } else if (source == QLatin1String("accepted")) {
        QVERIFY(rig.call(1, 1));
        rig.bridge.connection(1)->close();
    } else if (source == QLatin1String("listener closed")) {
        rig.bridge.connection(1)->close();
    }
    // Both relays of one status run within one emission.
    QTRY_VERIFY(rig.streamStatuses.contains(status));
    // The exact count can be taken straight after the first sighting, since the second delivery
    // belongs to the same emission.
    QCOMPARE(rig.streamStatuses.count(status), times);
    if (source == QLatin1String("listener closed")) {
        // A new listener takes the place of the closed one at once, under the same free ID.
        QTRY_COMPARE(rig.bridge.connectionCount(), 3);
        QVERIFY(rig.bridge.connection(2)->waitForReceived("STREAM ACCEPT"));
        QCOMPARE(m->getListenerIDs(), QList<qint32> { -1 });
    }
}

// Checks the form on many generated names, then that the name in use is the one sent. Three to
// eight letters make six possible lengths; over 3000 names all six and all 26 letters are expected
// to turn up.
void tst_ConnectionManager::sessionIdIsThreeToEightCapitals()
{
    static const QRegularExpression form(QStringLiteral("^[A-Z]{3,8}$"));
    QSet<int> lengths;
    QSet<QChar> letters;
    for (int i = 0; i < 3000; ++i) {
        const QString id = CConnectionManager::generateBridgeName();
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        lengths << int(id.size());
        for (QChar c : id)
            letters << c;
    }
    QCOMPARE(lengths.size(), 6);
    QCOMPARE(letters.size(), 26);

    // The ID in use is the one every command of the session carries.
    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    const QByteArray id = m->getStreamControllerBridgeName().toLatin1();
    QVERIFY(form.match(QString::fromLatin1(id)).hasMatch());
    QVERIFY(rig.bridge.connection(0)->received().contains(
        "SESSION CREATE STYLE=STREAM ID=" + id + " DESTINATION="));
    // The accept command is the last thing the listener wrote, so the received bytes must end with
    // it.
    QVERIFY(rig.bridge.connection(1)->received().endsWith("STREAM ACCEPT ID=" + id + " Silence=false\n"));
}

void tst_ConnectionManager::controlConnectionSignalsRelayedOnce()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    m->doNamingLookUp(QStringLiteral("ME")); // no control connection: nothing happens
    // Going online without a stored key makes the bridge supply one, and the core has to hear of
    // it exactly once to be able to store it.
    QVERIFY(rig.goOnline(QString()));
    QCOMPARE(rig.keys, QStringList { QString::fromLatin1(FakeSamBridge::privateKey()) });

    m->doNamingLookUp(QStringLiteral("ME"));
    QTRY_COMPARE(
        rig.namings, QStringList { QStringLiteral("ME=") + QString::fromLatin1(FakeSamBridge::publicKey()) });
    // A second relay of the same reply would arrive in this time.
    settle(50);
    QCOMPARE(rig.namings.size(), 1);
    const QList<QByteArray> lines = rig.bridge.connection(0)->lines();
    // One lookup on the wire: the call made before going online was dropped and not kept for
    // later.
    QCOMPARE(std::count_if(lines.begin(), lines.end(),
                 [](const QByteArray& l) { return l.startsWith("NAMING LOOKUP"); }),
        1);

    // Only kind 0 creates a control connection, and only when none exists.
    m->doCreateStreamController(0, QString(), QString());
    m->doCreateStreamController(1, QString(), QString());
    settle(50);
    QCOMPARE(rig.bridge.connectionCount(), 2);
}

// A repeated OK is passed on to the core as another pair of statuses, but it must not open a
// second listener beside the first.
void tst_ConnectionManager::secondSessionOkKeepsOneListener()
{
    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    FakeSamConnection* control = rig.bridge.connection(0);
    control->send("SESSION STATUS RESULT=OK\n");
    QTRY_COMPARE(rig.controllerStatuses.size(), 4);
    settle(100);
    QCOMPARE(m->getListenerIDs(), QList<qint32> { -1 });
    QCOMPARE(rig.bridge.connectionCount(), 2);

    // The one listener is the one that takes a caller.
    CI2PStream* accepted = rig.call(1, 1);
    QVERIFY(accepted);
    QCOMPARE(accepted->getID(), -1);
    m->stop();
    QVERIFY(rig.bridge.connection(1)->waitForClosed());
    QVERIFY(rig.bridge.connection(2)->waitForClosed());
    // Control connection, accepted stream and its replacement make three. A stray listener from
    // the second OK would be a fourth.
    QCOMPARE(rig.bridge.connectionCount(), 3);
}

void tst_ConnectionManager::endedListenerIsReplacedAtOnce_data()
{
    QTest::addColumn<QByteArray>("fromBridge");

    // Empty bytes stand for no line at all: the test then closes the connection from the bridge's
    // side.
    QTest::newRow("closed by the bridge") << QByteArray();
    QTest::newRow("a caller line that is no destination") << QByteArray("not a destination\n");
    // 70 KiB without a line end, more than the 64 KiB a stream accepts as one line.
    QTest::newRow("a line over the cap") << QByteArray(70 * 1024, 'A');
}

void tst_ConnectionManager::endedListenerIsReplacedAtOnce()
{
    QFETCH(QByteArray, fromBridge);

    Rig rig;
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    FakeSamConnection* listener = rig.bridge.connection(1);
    QVERIFY(listener->waitForReceived("STREAM ACCEPT"));
    if (fromBridge.isEmpty())
        listener->close();
    else
        listener->send(fromBridge);
    QVERIFY(listener->waitForClosed());
    // Calls reach the session again; the next caller is taken as the first would have been.
    QTRY_COMPARE(rig.bridge.connectionCount(), 3);
    // Connection 2 is the replacement. That it takes a caller shows that it went through the whole
    // handshake and is not just dialled.
    CI2PStream* accepted = rig.call(2, 1);
    QVERIFY(accepted);
    QCOMPARE(accepted->getDestination(), QString::fromLatin1(caller(1)));
    // A single ended listener is no matter for the core: the session stays up, no status follows
    // and no notice is raised.
    QVERIFY(m->isSessionUp());
    QCOMPARE(rig.controllerStatuses, (QList<bool> { true, true }));
    QCOMPARE(rig.notices.count(), 0);
}

void tst_ConnectionManager::listenersThatKeepFailingLoseTheSession_data()
{
    QTest::addColumn<QByteArray>("acceptReply");
    QTest::addColumn<bool>("closes");

    QTest::newRow("accepted, then closed by the bridge") << QByteArray("STREAM STATUS RESULT=OK\n") << true;
    QTest::newRow("refused") << QByteArray("STREAM STATUS RESULT=I2P_ERROR\n") << false;
    QTest::newRow("refused and closed") << QByteArray("STREAM STATUS RESULT=I2P_ERROR\n") << true;
}

// Replacing a failed listener at once would go on forever against a bridge that fails each of
// them. The manager counts the failures and gives the session up at the limit.
void tst_ConnectionManager::listenersThatKeepFailingLoseTheSession()
{
    QFETCH(QByteArray, acceptReply);
    QFETCH(bool, closes);

    Rig rig;
    // The reply is set on the rule and the reference kept, so that the same rule can also be told
    // to close afterwards.
    FakeSamRule& accept = rig.bridge.on("STREAM ACCEPT").reply(acceptReply);
    if (closes)
        accept.thenClose();
    CConnectionManager* m = rig.create();
    // goOnline() is no use here: it waits for a listener's OK, which the refusing rows never send.
    m->doCreateStreamController(0, testDestination(90), QString());
    // The first listener and one replacement for each failure up to the limit; then the session is lost.
    const int listeners = 1 + CConnectionManager::listenerFailureLimit;
    QTRY_COMPARE(rig.controllerStatuses, (QList<bool> { true, true, false, false }));
    // With a limit of 3, for example, there would be four listeners and, with the control
    // connection, five connections.
    QCOMPARE(rig.bridge.connectionCount(), 1 + listeners);
    QVERIFY(rig.bridge.connection(0)->waitForClosed());
    QVERIFY(!m->isSessionUp());
    QVERIFY(m->getListenerIDs().isEmpty());
    QTRY_COMPARE(rig.notices.count(), 1);
    QVERIFY(rig.notices.all().first().informativeText.startsWith("<-- StreamController (I2P) can't connect"));
    // Long enough for another listener to be dialled, if the loss of the session had not ended the
    // replacing.
    settle(200);
    QCOMPARE(rig.bridge.connectionCount(), 1 + listeners);
}

// The answer INVALID_ID to a stream's command means that the bridge no longer knows the session.
// The manager then treats the whole session as lost, though its control connection has reported
// nothing.
void tst_ConnectionManager::sessionUnknownToTheBridgeIsLost()
{
    Rig rig;
    rig.bridge.on("STREAM CONNECT").reply("STREAM STATUS RESULT=INVALID_ID\n");
    CConnectionManager* m = rig.create();
    QVERIFY(rig.goOnline());
    CI2PStream* s = m->doCreateNewStreamObject(CONNECT, false);
    QVERIFY(s->doConnect(QString::fromLatin1(caller(1))));
    // The control connection may stay open after the bridge dropped the session: the stream tells.
    QTRY_COMPARE(rig.controllerStatuses, (QList<bool> { true, true, false, false }));
    QVERIFY(rig.bridge.connection(0)->waitForClosed());
    // The session counts as down from here on, so further streams are refused like those before
    // going online.
    QVERIFY(!m->doCreateNewStreamObject(CONNECT, false));
    QTRY_COMPARE(rig.notices.count(), 1);
}

// Supplies a main() with a core application and no GUI; the sockets and timers of both sides run
// in its event loop.
QTEST_GUILESS_MAIN(tst_ConnectionManager)
#include "tst_connectionmanager.moc"
