// The own online state and the session on the scripted bridge: start, ready reports, announcements, stop.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CDebugMessageManager.h"
#include "CUser.h"
#include "corefixture.h"
#include "waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Drives a CCore against a scripted SAM bridge and checks what the user sees (state, message
// boxes, sounds, stored key) against the lines and connections that reach the bridge. A test
// scripts the bridge's answers first, then builds the core, adds contacts and sets the online
// state; from there the event loop carries the work, so results are awaited with the QTRY macros
// and absences are checked after a settle(). Tests with a _data partner run once for each of its
// rows, and ONLINESTATE has to be a metatype to serve as a column there. Rig, core and bridge are
// new in each run, but the time limits and gaps are static in CCore and the box handler is global,
// so tests that change them put them back.
Q_DECLARE_METATYPE(ONLINESTATE)

namespace {
// Different numbers stand for different contacts; the naming test takes 20 for a destination that
// belongs to none of these three.
const QString destA = testDestination(11);
const QString destB = testDestination(12);
const QString destC = testDestination(13);
// The line with which the core asks the bridge for its own destination. Counting it tells how many
// ready reports the core has acted on.
const QByteArray meLookup("NAMING LOOKUP NAME=ME\n");
// Compared as part of the whole SESSION CREATE line, so order and spacing of the options matter
// here as much as their values.
const QString defaultOptions = QStringLiteral("inbound.nickname=Wispline inbound.quantity=1 "
                                              "inbound.backupQuantity=1 inbound.length=1 outbound.quantity=1 "
                                              "outbound.backupQuantity=1 outbound.length=1");

// Counts what the connection has received up to now; startsWith() adds 0 or 1 per line. Called
// inside a QTRY macro it is evaluated again at each try, so it can be used to wait for a line.
int linesStartingWith(const FakeSamConnection* connection, const QByteArray& prefix)
{
    int n = 0;
    for (const QByteArray& line : connection->lines())
        n += line.startsWith(prefix);
    return n;
}

// The session ID is drawn at random; the rest of the line is fixed.
QByteArray withoutSessionID(QByteArray line)
{
    // Takes three to eight capital letters between spaces, so " ID=ABCDE " becomes " ID=* ". An ID
    // of another form is left as it is and makes the caller's comparison fail.
    static const QRegularExpression id(QStringLiteral(" ID=[A-Z]{3,8} "));
    return QString::fromLatin1(line).replace(id, QStringLiteral(" ID=* ")).toLatin1();
}

// Leaves sessions asked for from now on without an answer: the OK is kept back until a test calls
// release() on the connection. Tests that never release it use it as a bridge that stays silent.
void holdSession(CoreRig& rig)
{
    rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=OK DESTINATION=held\n").hold();
}
} // namespace

// Qt Test runs the private slots as tests in the order of declaration and feeds a slot from the
// one of the same name with _data added. A new test therefore needs its declaration here to run at
// all.
class tst_Session : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void goingOnlineStartsTheSessionThenDialsEveryContactOnce();
    void ownStateFollowsTheTable_data();
    void ownStateFollowsTheTable();
    void failedSessionLeavesTheStateConnecting();
    void lostSessionComesBackByItselfWithTheChosenState();
    void retriesAfterALossAreQuietAndEndWhenTheUserGoesOffline();
    void everyLossIsToldOnceAndNoRetryIs_data();
    void everyLossIsToldOnceAndNoRetryIs();
    void unansweredRetryIsClosedAndTheNextFollows();
    void nextSessionUnderTheSameKeyWaitsForTheGaps_data();
    void nextSessionUnderTheSameKeyWaitsForTheGaps();
    void sessionThatCannotComeUpEndsOfflineWithABox_data();
    void sessionThatCannotComeUpEndsOfflineWithABox();
    void actingOnTheCoreFromInsideABoxIsSafe_data();
    void actingOnTheCoreFromInsideABoxIsSafe();
    void generatedKeyIsStoredAndUsedAtTheNextStart();
    void ownStateChangesAreAnnouncedByTheTable_data();
    void ownStateChangesAreAnnouncedByTheTable();
    void goingOfflineClosesEveryStreamWithoutAWord();
    void goingOnlineAgainDialsEveryContactAnew();
    void namingRepliesOtherThanTheOwnAreIgnored_data();
    void namingRepliesOtherThanTheOwnAreIgnored();
    void unusableReconnectIntervalTakesTheDefault_data();
    void unusableReconnectIntervalTakesTheDefault();
    void foreignSettingsFilesAreReadWithoutChange_data();
    void foreignSettingsFilesAreReadWithoutChange();
};

void tst_Session::goingOnlineStartsTheSessionThenDialsEveryContactOnce()
{
    CoreRig rig;
    rig.dir.setValue("Network/SamPrivKey", QString::fromLatin1(FakeSamBridge::privateKey()));
    rig.build();
    CUser* a = rig.addContact(destA, "A");
    CUser* b = rig.addContact(destB, "B");
    QSignalSpy stateSignals(rig.core.get(), &CCore::signOnlineStatusChanged);

    rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
    // Read before the event loop runs again: the call itself sets the connecting state and sends
    // its one signal, while the session comes up later.
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    QCOMPARE(stateSignals.count(), 1);
    QCOMPARE(rig.core->getMyDestination(), QString());

    QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_ONLINE);
    FakeSamConnection* control = rig.control();
    QVERIFY(control);
    // The ready report reaches the core twice: two signals, two look-ups, but one dial per contact.
    QTRY_COMPARE(linesStartingWith(control, meLookup), 2);
    // One signal for the connecting state plus one for each of the two ready reports: 1 + 2 = 3.
    QCOMPARE(stateSignals.count(), 3);
    QTRY_COMPARE(rig.core->getMyDestination(), CoreRig::ownDestination());
    QCOMPARE(control->lines().at(0), QByteArray("HELLO VERSION MIN=3.0 MAX=3.0\n"));
    QCOMPARE(withoutSessionID(control->lines().at(1)),
        "SESSION CREATE STYLE=STREAM ID=* DESTINATION=" + FakeSamBridge::privateKey() + ' '
            + defaultOptions.toLatin1() + '\n');
    QVERIFY(rig.waitForDial(destA).isValid());
    QVERIFY(rig.waitForDial(destB).isValid());
    // Waiting for a dial would succeed at the first one. The pause gives a wrong second dial time
    // to arrive before the dials are counted.
    settle(200);
    QCOMPARE(rig.dialCount(destA), 1);
    QCOMPARE(rig.dialCount(destB), 1);
    QCOMPARE(rig.streamConnections().size(), 3); // the listener and the two dials
    // Dialled streams have positive IDs that differ from each other, while the listener has a
    // negative one, so the sign tells the two kinds apart.
    QVERIFY(a->getI2PStreamID() > 0 && b->getI2PStreamID() > 0 && a->getI2PStreamID() != b->getI2PStreamID());
    QCOMPARE(rig.core->getConnectionManager()->getListenerIDs(), QList<qint32> { -1 });
}

// Each row names the phase the core is brought to, the state then asked for, the state and number
// of signals right after the call, and the state once the bridge has answered. A signal count of 0
// means that the request changes nothing.
void tst_Session::ownStateFollowsTheTable_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<ONLINESTATE>("asked");
    QTest::addColumn<ONLINESTATE>("atOnce");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<ONLINESTATE>("onceReady");

    QTest::newRow("offline, online asked")
        << "offline" << ONLINESTATE_ONLINE << ONLINESTATE_TRYTOCONNECT << 1 << ONLINESTATE_ONLINE;
    QTest::newRow("offline, away asked")
        << "offline" << ONLINESTATE_AWAY << ONLINESTATE_TRYTOCONNECT << 1 << ONLINESTATE_AWAY;
    QTest::newRow("offline, invisible asked")
        << "offline" << ONLINESTATE_INVISIBLE << ONLINESTATE_TRYTOCONNECT << 1 << ONLINESTATE_INVISIBLE;
    // Asking for offline while offline must not even open a connection to the bridge; the test
    // checks the connection count for this phase.
    QTest::newRow("offline, offline asked")
        << "offline" << ONLINESTATE_OFFLINE << ONLINESTATE_OFFLINE << 0 << ONLINESTATE_OFFLINE;
    QTest::newRow("connecting, offline asked")
        << "connecting" << ONLINESTATE_OFFLINE << ONLINESTATE_OFFLINE << 1 << ONLINESTATE_OFFLINE;
    // The new state shows at once, but the ready report then brings the state with which the
    // session was started, ONLINE.
    QTest::newRow("connecting, want to chat asked")
        << "connecting" << ONLINESTATE_WANTTOCHAT << ONLINESTATE_WANTTOCHAT << 1 << ONLINESTATE_ONLINE;
    QTest::newRow("connecting, connecting asked")
        << "connecting" << ONLINESTATE_TRYTOCONNECT << ONLINESTATE_TRYTOCONNECT << 0 << ONLINESTATE_ONLINE;
    QTest::newRow("online, away asked")
        << "online" << ONLINESTATE_AWAY << ONLINESTATE_AWAY << 1 << ONLINESTATE_AWAY;
    QTest::newRow("online, online asked")
        << "online" << ONLINESTATE_ONLINE << ONLINESTATE_ONLINE << 0 << ONLINESTATE_ONLINE;
    // Connecting cannot be picked by hand while a session is up: the state reads ONLINE right
    // after the call, yet one signal is sent.
    QTest::newRow("online, connecting asked")
        << "online" << ONLINESTATE_TRYTOCONNECT << ONLINESTATE_ONLINE << 1 << ONLINESTATE_ONLINE;
    QTest::newRow("online, offline asked")
        << "online" << ONLINESTATE_OFFLINE << ONLINESTATE_OFFLINE << 1 << ONLINESTATE_OFFLINE;
}

void tst_Session::ownStateFollowsTheTable()
{
    QFETCH(QString, phase);
    QFETCH(ONLINESTATE, asked);
    QFETCH(ONLINESTATE, atOnce);
    QFETCH(int, signalCount);
    QFETCH(ONLINESTATE, onceReady);
    CoreRig rig;
    rig.build();
    // The connecting phase is frozen by keeping back the session answer. Waiting until SESSION
    // CREATE has arrived makes sure there is an answer to release later.
    if (phase == "connecting") {
        holdSession(rig);
        rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
        QTRY_VERIFY(rig.control() && linesStartingWith(rig.control(), "SESSION CREATE") == 1);
    } else if (phase == "online") {
        QVERIFY(rig.goOnline());
    }
    // Created after the phase is set up, so that the signals of going online do not count towards
    // the row's number.
    QSignalSpy stateSignals(rig.core.get(), &CCore::signOnlineStatusChanged);

    rig.core->setOnlineStatus(asked);
    QCOMPARE(rig.core->getOnlineStatus(), atOnce);
    QCOMPARE(stateSignals.count(), signalCount);

    // Asking for offline closes the control connection, and then there is nothing left to release.
    // In the other connecting rows the kept answer goes out here and completes the session.
    if (phase == "connecting" && rig.control()->isOpen())
        rig.control()->release();
    // Offline is already the state at this point, so waiting for it would prove nothing. The pause
    // shows instead that no late answer or ready report lifts the core out of it.
    if (onceReady == ONLINESTATE_OFFLINE) {
        settle(200);
        QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_OFFLINE);
        // From the offline phase the core was never started, so the bridge must have seen no
        // connection. From the other phases it was started, and the dump has to report it as
        // stopped.
        if (phase == "offline")
            QCOMPARE(rig.bridge.connectionCount(), 0);
        else
            QCOMPARE(rig.core->getConnectionDump(), QString("The Core is stopped !"));
    } else {
        QTRY_COMPARE(rig.core->getOnlineStatus(), onceReady);
        // The own destination comes with the answer to a look-up made after the ready report, so
        // it may lag behind the state and is awaited separately.
        QTRY_VERIFY(!rig.core->getMyDestination().isEmpty());
    }
}

// A refused session must not pass for a ready one: no look-up of the own name, no dial and no
// listener may follow, and the state signal of the start remains the only one.
void tst_Session::failedSessionLeavesTheStateConnecting()
{
    CoreRig rig;
    rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=I2P_ERROR MESSAGE=\"no tunnels\"\n");
    rig.build();
    rig.addContact(destA);
    QSignalSpy stateSignals(rig.core.get(), &CCore::signOnlineStatusChanged);
    rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
    QTRY_VERIFY(rig.control() && linesStartingWith(rig.control(), "SESSION CREATE") == 1);
    settle(200);
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    QCOMPARE(stateSignals.count(), 1);
    QCOMPARE(linesStartingWith(rig.control(), meLookup), 0);
    QCOMPARE(rig.dialCount(destA), 0);
    QCOMPARE(rig.core->getConnectionManager()->getListenerIDs(), QList<qint32>());
    // The user can still give up.
    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_OFFLINE);
    // The refusal left the control connection open, so going offline has to close it.
    QVERIFY(rig.control()->waitForClosed());
}

void tst_Session::lostSessionComesBackByItselfWithTheChosenState()
{
    CoreRig rig(300);
    rig.build();
    CUser* a = rig.addContact(destA, "A");
    QVERIFY(rig.goOnline(ONLINESTATE_AWAY));
    // The contact is fully connected before the loss, so the test can tell the old stream from the
    // new one and check which of them carries the message.
    PeerStream first = rig.connectByDial(a);
    QVERIFY(first.isValid());
    // rig.control() gives the current control connection. The old pointer is kept, since a change
    // of the returned pointer is how the test notices the retry.
    FakeSamConnection* lostControl = rig.control();
    QSignalSpy stateSignals(rig.core.get(), &CCore::signOnlineStatusChanged);

    lostControl->close();
    // Nothing can go out without a session: the state says so at once, and the contact is offline.
    QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    QCOMPARE(a->getConnectionStatus(), CONNECTION_OFFLINE);
    QVERIFY(!rig.core->isSessionUp());
    QTRY_COMPARE(rig.notices.count(), 1);
    // Without a stream the message is kept with the contact's unsent ones, where the next
    // connection has to find it.
    a->slotSendChatMessage("written while the bridge was gone");
    QCOMPARE(a->getUnsentMessages().size(), 1);

    // The retry at the reconnect interval brings the session, the chosen state and the contact back.
    QTRY_VERIFY(rig.control() != lostControl);
    QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_AWAY);
    // The signal carries no argument, so a receiver has to ask the core for the state.
    QCOMPARE(stateSignals.first(), QList<QVariant>());
    // Two in total: the dial before the loss and one after the new session came up.
    QTRY_COMPARE(rig.dialCount(destA), 2);
    PeerStream again = rig.connectByDial(a);
    QVERIFY(again.isValid());
    QVERIFY(again.bridgeConnection() != first.bridgeConnection());
    // The contact reports itself online with the same text the core uses for ONLINE in the
    // announcement table below. The kept message is then expected on this stream.
    again.send("00040004");
    QVERIFY(again.waitForUnread("written while the bridge was gone"));
    // The wait above ends at the first copy. After this pause a count of 1 on the new stream and 0
    // on the old one shows that the message was delivered once and not repeated.
    settle(300);
    QCOMPARE(again.written().count("written while the bridge was gone"), 1);
    QCOMPARE(first.written().count("written while the bridge was gone"), 0);
    QVERIFY(a->getUnsentMessages().isEmpty());
    // Still the one box of the loss: neither the retry nor the return of the session shows
    // another.
    QCOMPARE(rig.notices.count(), 1);
}

void tst_Session::retriesAfterALossAreQuietAndEndWhenTheUserGoesOffline()
{
    CoreRig rig(200);
    rig.build();
    QVERIFY(rig.goOnline());
    // From now on the bridge ends every control connection after its HELLO.
    rig.bridge.on("HELLO").reply("HELLO REPLY RESULT=OK\n").thenClose();
    // The new script has to be in place before this close, or the first retry would find a bridge
    // that answers and the session would come back.
    rig.control()->close();
    QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    // Counted from here, three more connections show that the core keeps trying and does not stop
    // after one failed retry.
    const int before = rig.bridge.connectionCount();
    QTRY_VERIFY(rig.bridge.connectionCount() >= before + 3);
    // The user was told once, when the bridge went.
    QCOMPARE(rig.notices.count(), 1);
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);

    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    // Taken right after the call, with no event loop in between. If a retry timer outlived going
    // offline, the count would grow during the pause.
    const int stopped = rig.bridge.connectionCount();
    settle(700);
    QCOMPARE(rig.bridge.connectionCount(), stopped);
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_OFFLINE);
}

void tst_Session::everyLossIsToldOnceAndNoRetryIs_data()
{
    // Both ways to fail close the connection after SESSION CREATE; they differ in whether a reason
    // is given first. A reason repeated at each retry must not lead to a box each time.
    QTest::addColumn<bool>("duplicated");
    QTest::newRow("retries lose the bridge") << false;
    QTest::newRow("retries refused as a duplicated destination") << true;
}

// The user's pick that fails, then two later losses of sessions that a retry brought back: each is told once,
// however many retries follow it.
void tst_Session::everyLossIsToldOnceAndNoRetryIs()
{
    QFETCH(bool, duplicated);
    CoreRig rig(200);
    // Called again between losses: the later script for SESSION CREATE takes over from the earlier
    // one for the sessions that follow.
    const auto failSessions = [&] {
        if (duplicated)
            rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=DUPLICATED_DEST\n").thenClose();
        else
            rig.bridge.on("SESSION CREATE").thenClose();
    };
    // Brings back a working bridge. The answer is worked out from the received line, with the same
    // key pair as before, so the next retry succeeds.
    const auto answerSessions = [&] {
        rig.bridge.on("SESSION CREATE").replyWith([](const QByteArray& line) {
            return WellBehavedBridge::answer(
                line, { FakeSamBridge::publicKey(), FakeSamBridge::privateKey() });
        });
    };
    // Waits for five further connections, then checks that the number of boxes since the start of
    // the test is still told. It returns a bool because QVERIFY leaves the enclosing function with
    // a plain return, which would end this lambda and not the test.
    const auto retriesFail = [&](int told) {
        const int before = rig.bridge.connectionCount();
        if (!waitUntil([&] { return rig.bridge.connectionCount() >= before + 5; }))
            return false;
        settle(100); // a box shows from the event loop
        return rig.notices.count() == told && rig.core->getOnlineStatus() == ONLINESTATE_TRYTOCONNECT;
    };
    failSessions();
    rig.build();
    rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
    QVERIFY2(retriesFail(1), qPrintable(QString::number(rig.notices.count())));
    if (duplicated)
        QVERIFY(rig.notices.all().first().informativeText.startsWith("Session: DUPLICATED_DEST"));

    // Trace for loss 2: the bridge answers, a retry brings the session, the script fails again,
    // the control connection closes, five attempts go by, and the total must be 2. The next round
    // ends at 3. A count that stayed at 2 would mean that a session brought back by a retry no
    // longer has its loss told.
    for (int loss = 2; loss <= 3; ++loss) {
        answerSessions();
        QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_ONLINE);
        QTRY_VERIFY(rig.core->isSessionUp());
        // The script changes while the session is up and before the close. In the other order a
        // retry could still be answered and the loss would be over before it is checked.
        failSessions();
        rig.control()->close();
        QVERIFY2(retriesFail(loss),
            qPrintable(QStringLiteral("loss %1: %2 boxes").arg(loss).arg(rig.notices.count())));
        // In both rows this loss is a closed connection and not a refusal, so the box describes
        // the bridge, with its port, even where the retries are refused as duplicated.
        QVERIFY2(rig.notices.all().last().informativeText.contains("SamPort:\t" + rig.bridge.portText()),
            qPrintable(rig.notices.all().last().informativeText));
    }
}

void tst_Session::unansweredRetryIsClosedAndTheNextFollows()
{
    CoreRig rig(200);
    // The limit is static in CCore and would carry over to later tests. The scope guard puts it
    // back even when a failed check returns early.
    const int previousLimit = CCore::sessionComeUpLimit();
    CCore::setSessionComeUpLimit(600);
    const auto restore = qScopeGuard([&] { CCore::setSessionComeUpLimit(previousLimit); });
    rig.build();
    QVERIFY(rig.goOnline());
    // Set only after goOnline(), so the first session works and the retries are the ones left
    // without an answer.
    holdSession(rig);
    // Records the state at each signal and not just the number of signals, so that a short detour
    // through another state during the retries would show.
    QList<ONLINESTATE> states;
    QObject::connect(rig.core.get(), &CCore::signOnlineStatusChanged, rig.core.get(),
        [&] { states << rig.core->getOnlineStatus(); });
    FakeSamConnection* lost = rig.control();
    lost->close();

    FakeSamConnection* previous = lost;
    // Each round waits for a new control connection, for its SESSION CREATE, and for the core to
    // close it. The bridge never closes it by itself here, so the close comes from the 600 ms
    // limit; 3000 ms leaves room for a slow machine.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QTRY_VERIFY(rig.control() != previous);
        FakeSamConnection* unanswered = rig.control();
        QTRY_COMPARE(linesStartingWith(unanswered, "SESSION CREATE"), 1);
        QVERIFY2(unanswered->waitForClosed(3000),
            qPrintable(QStringLiteral("attempt %1 still open").arg(attempt)));
        previous = unanswered;
    }
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    // One entry for the loss and three silent retries together: an attempt that runs out of time
    // does not signal the state again.
    QCOMPARE(states, QList<ONLINESTATE> { ONLINESTATE_TRYTOCONNECT });
    QCOMPARE(rig.notices.count(), 1); // the loss itself
    QVERIFY(rig.core->getDebugMessageHandler()->getAllMessages().join(QString()).contains(
        "no session came up within"));

    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    const int stopped = rig.bridge.connectionCount();
    // Longer than the limit of 600 ms, so both a limit still running and a retry due after it
    // would show as a new connection.
    settle(1000);
    QCOMPARE(rig.bridge.connectionCount(), stopped);
    QCOMPARE(rig.notices.count(), 1);
}

void tst_Session::nextSessionUnderTheSameKeyWaitsForTheGaps_data()
{
    // Each row sets one gap and leaves the other at 0, so a delay can only come from the gap under
    // test.
    QTest::addColumn<int>("reuseGap");
    QTest::addColumn<int>("requestGap");
    // The bridge would take the key back at once and drop the new session with the old one a little later.
    QTest::newRow("after the last session ended") << 1000 << 0;
    // The bridge would keep the leases of the session asked for shortly before.
    QTest::newRow("after the last session was asked for") << 0 << 1500;
}

void tst_Session::nextSessionUnderTheSameKeyWaitsForTheGaps()
{
    QFETCH(int, reuseGap);
    QFETCH(int, requestGap);
    CoreRig rig;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> requests;
    // Hooked up at the bridge before the core is built, so the time of the first request is
    // recorded too. The times are those of arrival at the bridge, which is where the gaps have to
    // hold.
    QObject::connect(&rig.bridge, &FakeSamBridge::newConnection, &rig.bridge, [&](FakeSamConnection* c) {
        QObject::connect(c, &FakeSamConnection::lineReceived, c, [&](const QByteArray& line) {
            if (line.startsWith("SESSION CREATE"))
                requests << clock.elapsed();
        });
    });
    CCore::setSessionReuseGap(reuseGap);
    CCore::setSessionRequestGap(requestGap);
    rig.build();
    QVERIFY(rig.goOnline());
    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    const qint64 offline = clock.elapsed();
    // Follows going offline without a pause, so the new start falls inside the gap. The core must
    // then put the start off, not refuse it, and show connecting in the meantime.
    rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    QTRY_COMPARE(requests.size(), 2);
    // Allows 50 ms for timer and clock inaccuracy. With a reuse gap of 1000, going offline at 100
    // ms asks for a second request at 1050 ms or later. With a gap of 0 the bound is -50 and holds
    // by itself, so the same two checks serve both rows.
    QVERIFY2(
        requests.at(1) - offline >= reuseGap - 50, qPrintable(QString::number(requests.at(1) - offline)));
    QVERIFY2(requests.at(1) - requests.at(0) >= requestGap - 50,
        qPrintable(QString::number(requests.at(1) - requests.at(0))));
    QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_ONLINE);
    // Back to no gap, as these values are static and would slow down the tests that follow.
    CCore::setSessionReuseGap(0);
    CCore::setSessionRequestGap(0);
    // A start the gap put off is the user's own: its loss is told as any other.
    rig.control()->close();
    QTRY_COMPARE(rig.notices.count(), 1);
}

void tst_Session::sessionThatCannotComeUpEndsOfflineWithABox_data()
{
    QTest::addColumn<QString>("bridge");
    // The number of boxes the bridge itself causes before the final one. The unreachable bridge is
    // told once although it is tried again and again, so that row ends with 1 + 1 = 2 boxes.
    QTest::addColumn<int>("bridgeBoxes");

    QTest::newRow("session never answered") << QStringLiteral("silent") << 0;
    QTest::newRow("session refused, retried") << QStringLiteral("refused") << 0;
    QTest::newRow("bridge unreachable, retried") << QStringLiteral("unreachable") << 1;
}

void tst_Session::sessionThatCannotComeUpEndsOfflineWithABox()
{
    QFETCH(QString, bridge);
    QFETCH(int, bridgeBoxes);

    CoreRig rig(200);
    if (bridge == QLatin1String("silent"))
        holdSession(rig);
    if (bridge == QLatin1String("refused"))
        rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=I2P_ERROR\n");
    // Written before build(), since the core has to find the port in its settings when it starts.
    if (bridge == QLatin1String("unreachable"))
        rig.dir.setValue("Network/SamPort", FakeSamBridge::unusedPort());
    const int previousLimit = CCore::sessionComeUpLimit();
    CCore::setSessionComeUpLimit(1500);
    const auto restore = qScopeGuard([&] { CCore::setSessionComeUpLimit(previousLimit); });
    rig.build();
    QSignalSpy stateSignals(rig.core.get(), &CCore::signOnlineStatusChanged);
    QElapsedTimer clock;
    clock.start();
    rig.core->setOnlineStatus(ONLINESTATE_ONLINE);

    QTRY_COMPARE_WITH_TIMEOUT(rig.core->getOnlineStatus(), ONLINESTATE_OFFLINE, 4000);
    // Refusals and retries must neither cut the limit short nor start it anew: the end comes no
    // earlier than about 1500 ms after the user's request and, by the wait above, within 4000 ms.
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(rig.notices.count(), bridgeBoxes + 1);
    const UserNotice& box = rig.notices.all().last();
    QCOMPARE(box.icon, UserNotice::Icon::Critical);
    QVERIFY(box.modal);
    // The limit is shown in whole seconds, cut off and not rounded: 1500 ms reads as 1 s.
    QVERIFY2(box.informativeText.startsWith("No session with the SAM bridge came up within 1 s."),
        qPrintable(box.informativeText));
    // One signal for connecting and one for offline; the failed attempts between them send none.
    QCOMPARE(stateSignals.count(), 2);
    QVERIFY(rig.core->getConnectionManager()->isStopped());
    // With the unreachable port no connection ever arrives at this bridge, so there may be no
    // control connection to check.
    if (rig.control())
        QVERIFY(rig.control()->waitForClosed());
    // Giving up has to end the retries as well, so the count must stay as it is.
    const int connections = rig.bridge.connectionCount();
    settle(500);
    QCOMPARE(rig.bridge.connectionCount(), connections);
}

void tst_Session::actingOnTheCoreFromInsideABoxIsSafe_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("action");

    // Three kinds of box times three actions make nine rows. Qt Test stores a const char* streamed
    // into a row as a QString, which matches the columns.
    for (const char* box : { "bridge lost", "duplicated dest", "no session in time" })
        for (const char* action : { "offline", "online", "quit" })
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(box, action))) << box << action;
}

// A box runs a nested event loop in which the user may do anything; the core and the SAM layer below it must
// stand whatever is done there (the plain build shows it under scripts/valgrind.sh).
void tst_Session::actingOnTheCoreFromInsideABoxIsSafe()
{
    QFETCH(QString, box);
    QFETCH(QString, action);

    CoreRig rig(200);
    if (box == QLatin1String("duplicated dest"))
        rig.bridge.on("SESSION CREATE").reply("SESSION STATUS RESULT=DUPLICATED_DEST\n").thenClose();
    if (box == QLatin1String("no session in time"))
        holdSession(rig);
    const int previousLimit = CCore::sessionComeUpLimit();
    // Only the row about the limit needs it to run out, after 300 ms. In the other rows 60000
    // keeps it far beyond the length of the test, so that its box cannot come first.
    CCore::setSessionComeUpLimit(box == QLatin1String("no session in time") ? 300 : 60000);
    const auto restore = qScopeGuard([&] { CCore::setSessionComeUpLimit(previousLimit); });
    rig.build();
    rig.addContact(destA, "A");

    int shown = 0;
    ONLINESTATE stateAfterAction = ONLINESTATE_OFFLINE;
    // Stands in for the user at the box. The handler set before is kept and put back by the guard
    // below, which runs before the captured variables and the rig are destroyed.
    UserNotices::Handler recorder = UserNotices::setHandler([&](const UserNotice&) {
        // The action is taken at the first box only; later ones are just counted. The check for
        // the core covers a box that shows after "quit" has destroyed it.
        if (shown++ > 0 || !rig.core)
            return;
        if (action == QLatin1String("offline"))
            rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
        else if (action == QLatin1String("online"))
            rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
        else
            rig.core.reset();
        // Read inside the box, because a later failure may change the state before the test looks
        // again.
        if (rig.core)
            stateAfterAction = rig.core->getOnlineStatus();
        // Runs the event loop while the code that showed the box is still on the call stack, as a
        // real modal box would. Timers and socket events can thus reach the core, or what is left
        // of it, before that code goes on.
        settle(30);
    });
    const auto restoreHandler = qScopeGuard([&] { UserNotices::setHandler(recorder); });
    // Losing the bridge takes a session that was up, while the other two boxes come from a start
    // that fails.
    if (box == QLatin1String("bridge lost")) {
        QVERIFY(rig.goOnline());
        rig.control()->close();
    } else {
        rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
    }
    QTRY_VERIFY(shown > 0);
    // Lets the code that showed the box return, and leaves time for timers that are still pending
    // to fire.
    settle(400);
    if (action == QLatin1String("quit")) {
        QVERIFY(!rig.core);
        return;
    }
    QVERIFY(rig.core);
    if (action == QLatin1String("offline")) {
        QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_OFFLINE);
        QVERIFY(rig.core->getConnectionManager()->isStopped());
    } else {
        // Checks the state seen inside the box and not the present one: in the row with the 300 ms
        // limit, the session asked for there can run out of time again during the 400 ms pause.
        QVERIFY(stateAfterAction != ONLINESTATE_OFFLINE);
    }
    // Stops and destroys the core after the box has been dealt with; the last pause lets events
    // still queued run after it is gone.
    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    rig.core.reset();
    settle(50);
}

void tst_Session::generatedKeyIsStoredAndUsedAtTheNextStart()
{
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    FakeSamConnection* first = rig.control();
    QCOMPARE(linesStartingWith(first, "DEST GENERATE"), 1);
    QCOMPARE(
        rig.dir.value("Network/SamPrivKey").toString(), QString::fromLatin1(FakeSamBridge::privateKey()));
    // The lines here are HELLO, DEST GENERATE and SESSION CREATE, so the session is at index 2. At
    // the second start the key is known, the middle line drops out and the session moves to index
    // 1.
    QVERIFY(first->lines().at(2).contains(" DESTINATION=" + FakeSamBridge::privateKey() + ' '));

    // The next start of the program.
    rig.core.reset();
    // Built again on the same rig, so the new core reads the settings the first one left. The key
    // can only have come from there, as no DEST GENERATE follows.
    rig.build();
    QVERIFY(rig.goOnline());
    FakeSamConnection* second = rig.control();
    QVERIFY(second != first);
    QCOMPARE(linesStartingWith(second, "DEST GENERATE"), 0);
    QCOMPARE(linesStartingWith(second, "SESSION CREATE STYLE=STREAM ID="), 1);
    QVERIFY(second->lines().at(1).contains(" DESTINATION=" + FakeSamBridge::privateKey() + ' '));
}

void tst_Session::ownStateChangesAreAnnouncedByTheTable_data()
{
    // The last column is what an ordinary connected contact receives. The expected text depends on
    // the new state alone: going to invisible gives 00040005 from online as well as from away.
    QTest::addColumn<ONLINESTATE>("from");
    QTest::addColumn<ONLINESTATE>("to");
    QTest::addColumn<QByteArray>("toPlain");
    QTest::newRow("online to want to chat")
        << ONLINESTATE_ONLINE << ONLINESTATE_WANTTOCHAT << QByteArray("00040006");
    QTest::newRow("online to away") << ONLINESTATE_ONLINE << ONLINESTATE_AWAY << QByteArray("00040007");
    QTest::newRow("online to do not disturb")
        << ONLINESTATE_ONLINE << ONLINESTATE_DONT_DISTURB << QByteArray("00040008");
    QTest::newRow("online to invisible")
        << ONLINESTATE_ONLINE << ONLINESTATE_INVISIBLE << QByteArray("00040005");
    QTest::newRow("away to online") << ONLINESTATE_AWAY << ONLINESTATE_ONLINE << QByteArray("00040004");
    QTest::newRow("away to invisible") << ONLINESTATE_AWAY << ONLINESTATE_INVISIBLE << QByteArray("00040005");
}

void tst_Session::ownStateChangesAreAnnouncedByTheTable()
{
    QFETCH(ONLINESTATE, from);
    QFETCH(ONLINESTATE, to);
    QFETCH(QByteArray, toPlain);
    CoreRig rig;
    rig.build();
    CUser* marked = rig.addContact(destA, "marked");
    CUser* plain = rig.addContact(destB, "plain");
    CUser* trying = rig.addContact(destC, "trying");
    // A contact marked this way is told 00040005 whatever the new state is, the same text others
    // get when the user goes invisible. Online to away thus sends 00040005 to this one and
    // 00040007 to the plain one.
    marked->setInvisible(true);
    rig.answerDials(destC, "STREAM STATUS RESULT=CANT_REACH_PEER\n");
    QVERIFY(rig.goOnline(from));
    PeerStream toMarked = rig.connectByDial(marked);
    PeerStream toPlain_ = rig.connectByDial(plain);
    QVERIFY(toMarked.isValid() && toPlain_.isValid());
    PeerStream toTrying = rig.waitForDial(destC);
    // Waits until the refusal has reached the contact. The state change then meets a contact
    // without a usable stream, which must be passed over.
    QTRY_COMPARE(trying->getConnectionStatus(), CONNECTION_TRYTOCONNECT);

    rig.core->setOnlineStatus(to);
    QCOMPARE(rig.core->getOnlineStatus(), to);
    // Compared as a whole, so a second announcement on the same stream would fail the test as
    // surely as a missing one.
    QCOMPARE(toMarked.takeUntilEcho(), QByteArray("00040005"));
    QCOMPARE(toPlain_.takeUntilEcho(), toPlain);
    settle(50);
    QCOMPARE(toTrying.written(), QByteArray());
    QVERIFY(toMarked.isOpen() && toPlain_.isOpen());
    QCOMPARE(marked->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(plain->getConnectionStatus(), CONNECTION_ONLINE);
}

void tst_Session::goingOfflineClosesEveryStreamWithoutAWord()
{
    CoreRig rig;
    rig.build();
    CUser* dialled = rig.addContact(destA, "dialled");
    CUser* caller = rig.addContact(destB, "caller");
    CUser* underWay = rig.addContact(destC, "under way");
    // An empty answer leaves a dial under way. For B this means that the usable stream is the one
    // from its own call; for C the stream stays unfinished until the user goes offline.
    rig.answerDials(destB, QByteArray());
    rig.answerDials(destC, QByteArray());
    QVERIFY(rig.goOnline());
    PeerStream toDialled = rig.connectByDial(dialled);
    PeerStream toCaller = rig.connectByCall(caller);
    QVERIFY(toDialled.isValid() && toCaller.isValid());
    toDialled.send("00040004");
    toCaller.send("00040006");
    // Empties both streams and shows that the contacts' state reports were taken in without a
    // reply. What take() finds later can then only stem from going offline.
    QCOMPARE(toDialled.takeUntilEcho(), QByteArray());
    QCOMPARE(toCaller.takeUntilEcho(), QByteArray());
    QCOMPARE(caller->getOnlineState(), ONLINESTATE_WANTTOCHAT);
    PeerStream toUnderWay = rig.waitForDial(destC);
    QVERIFY(underWay->getI2PStreamID() > 0);
    // Collected beforehand, so that the unfinished dial, the listener and the control connection
    // are checked for closing along with the two connected streams.
    const QList<FakeSamConnection*> everything = rig.streamConnections() << rig.control();
    rig.sounds.clear();
    QSignalSpy listSignals(rig.core.get(), &CCore::signUserStatusChanged);

    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    QCOMPARE(rig.core->getOnlineStatus(), ONLINESTATE_OFFLINE);
    for (FakeSamConnection* connection : everything)
        QVERIFY(connection->waitForClosed());
    QCOMPARE(toDialled.take(), QByteArray());
    QCOMPARE(toCaller.take(), QByteArray());
    QCOMPARE(toUnderWay.written(), QByteArray());
    for (CUser* user : { dialled, caller, underWay }) {
        QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
        QCOMPARE(user->getOnlineState(), ONLINESTATE_OFFLINE);
        QCOMPARE(user->getI2PStreamID(), 0);
    }
    // One sound each for the two contacts that were online. The third never got that far, so its
    // end is silent.
    QCOMPARE(rig.sounds, (QStringList { "offline", "offline" }));
    QVERIFY(listSignals.count() >= 1);
    QVERIFY(rig.core->getConnectionManager()->isStopped());
    QCOMPARE(rig.core->getConnectionManager()->getAllStreamObjects().size(), 0);
    QCOMPARE(rig.core->getConnectionDump(), QString("The Core is stopped !"));
    // The last session's destination stays known until the next start.
    QCOMPARE(rig.core->getMyDestination(), CoreRig::ownDestination());
}

void tst_Session::goingOnlineAgainDialsEveryContactAnew()
{
    CoreRig rig;
    rig.build();
    CUser* a = rig.addContact(destA, "A");
    rig.addContact(destB, "B");
    CUser* c = rig.addContact(destC, "C");
    rig.answerDials(destB, QByteArray()); // B's first dial is still under way when the user goes offline
    QVERIFY(rig.goOnline());
    QVERIFY(rig.connectByDial(a).isValid());
    QVERIFY(rig.connectByDial(c).isValid());
    QVERIFY(rig.waitForDial(destB).isValid());
    rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    // B now comes after two contacts, whose new streams take the IDs from 1 up.
    rig.core->changeUserPositionInUserList(1, 2);
    // Kept to prove that the second start opens a new control connection and does not go on with
    // the closed one.
    FakeSamConnection* firstControl = rig.control();

    rig.core->setOnlineStatus(ONLINESTATE_ONLINE);
    // Cleared by the new start, so the wait for the own destination at the end cannot be met by
    // the value of the first session.
    QCOMPARE(rig.core->getMyDestination(), QString());
    QVERIFY(!rig.core->getConnectionManager()->isStopped());
    QVERIFY(rig.core->getConnectionDump().startsWith("< Stream Controller >\n"));
    QTRY_COMPARE(rig.core->getOnlineStatus(), ONLINESTATE_ONLINE);
    QVERIFY(rig.control() != firstControl);
    // Index 1 is the second dial, as each contact was already dialled once in the first session. B
    // must get one too, although its first dial was never answered.
    for (const QString& dest : { destA, destB, destC })
        QVERIFY2(rig.waitForDial(dest, 1).isValid(), qPrintable(dest.left(8)));
    QTRY_COMPARE(rig.core->getMyDestination(), CoreRig::ownDestination());
}

void tst_Session::namingRepliesOtherThanTheOwnAreIgnored_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The destination expected after the reply. Only a successful reply for exactly ME replaces
    // it; another name, a failed result or a lower-case name leaves it as it was.
    QTest::addColumn<QString>("own");
    const QByteArray other = testDestination(20).toLatin1();
    QTest::newRow("another name") << "NAMING REPLY RESULT=OK NAME=other.i2p VALUE=" + other + '\n'
                                  << CoreRig::ownDestination();
    QTest::newRow("ME not found") << QByteArray("NAMING REPLY RESULT=KEY_NOT_FOUND NAME=ME\n")
                                  << CoreRig::ownDestination();
    QTest::newRow("ME with an invalid key")
        << QByteArray("NAMING REPLY RESULT=INVALID_KEY NAME=ME\n") << CoreRig::ownDestination();
    QTest::newRow("me in lower case") << "NAMING REPLY RESULT=OK NAME=me VALUE=" + other + '\n'
                                      << CoreRig::ownDestination();
    QTest::newRow("ME answered anew") << "NAMING REPLY RESULT=OK NAME=ME VALUE=" + other + '\n'
                                      << QString::fromLatin1(other);
}

void tst_Session::namingRepliesOtherThanTheOwnAreIgnored()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, own);
    CoreRig rig;
    rig.build();
    QSignalSpy replies(rig.core->getConnectionManager(), &CConnectionManager::signNamingReplyRecived);
    QVERIFY(rig.goOnline());
    // The two look-ups of the start must be answered first. Otherwise a late answer to one of them
    // could be taken for the reply under test or overwrite its effect.
    QTRY_COMPARE(replies.count(), 2); // both answers to ME
    rig.control()->send(reply);
    // The third signal shows that the connection manager did pass the reply on, so an unchanged
    // destination means that the core chose to ignore it.
    QTRY_COMPARE(replies.count(), 3);
    QCOMPARE(rig.core->getMyDestination(), own);
}

void tst_Session::unusableReconnectIntervalTakesTheDefault_data()
{
    QTest::addColumn<QVariant>("interval");
    // Whether a second dial is expected within the time the test waits. The unusable values must
    // fall back to an interval longer than that, and must not lead to constant redialling.
    QTest::addColumn<bool>("redials");
    QTest::newRow("250 ms") << QVariant(250) << true;
    QTest::newRow("zero") << QVariant(0) << false;
    QTest::newRow("negative") << QVariant(-5) << false;
    QTest::newRow("not a number") << QVariant("soon") << false;
}

void tst_Session::unusableReconnectIntervalTakesTheDefault()
{
    QFETCH(QVariant, interval);
    QFETCH(bool, redials);
    // A timer given a negative interval only complains; that is no default either.
    QTest::failOnWarning(QRegularExpression("[Tt]imer"));
    CoreRig rig;
    // Set before build(), so the core starts with the value under test.
    rig.dir.setValue("General/Waittime_between_rechecking_offline_users", interval);
    rig.answerDials(destA, "STREAM STATUS RESULT=CANT_REACH_PEER\n", true);
    rig.build();
    CUser* user = rig.addContact(destA);
    QVERIFY(rig.goOnline());
    QVERIFY(rig.waitForDial(destA).isValid());
    QTRY_COMPARE(user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    // At 250 ms four intervals fit into 1200 ms; the test asks for three dials, the first and two
    // more, to allow for delays. With the default interval the first dial must still be alone.
    settle(1200);
    if (redials)
        QVERIFY2(rig.dialCount(destA) >= 3, qPrintable(QString::number(rig.dialCount(destA))));
    else
        QCOMPARE(rig.dialCount(destA), 1);
}

void tst_Session::foreignSettingsFilesAreReadWithoutChange_data()
{
    QTest::addColumn<bool>("keyStored");
    QTest::newRow("key stored: nothing to save") << true;
    QTest::newRow("key generated and saved") << false;
}

void tst_Session::foreignSettingsFilesAreReadWithoutChange()
{
    // Values QSettings would deserialize (a list of 0xffffffff texts, a date) in application.ini of the
    // program folder and of the working directory, both readable by all: reading them changes neither, and
    // only the program's own save changes the program folder's.
    QFETCH(bool, keyStored);
    const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    // The value as it stands in the ini file, with its backslashes. The next constant is the same
    // value once the escapes are resolved, which is what the core should hand out as plain text.
    const QByteArray list("@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)");
    // The length is given because the text contains zero bytes, at the first of which a plain C
    // string would end: 9 characters up to the bracket, 8 bytes and the closing bracket make 18.
    const QString listText = QString::fromLatin1("@Variant(\0\0\0\x0b\xff\xff\xff\xff)", 18);
    const QByteArray foreign = "[%General]\nDebug_Max_Message_count=3\nOther=" + list
        + "\n[Chat]\nDefaultColor=@DateTime(\\0\\0\\0\\x10\\0)\n";
    QTemporaryDir work;
    QFile cwdFile(work.filePath("application.ini"));
    QVERIFY(cwdFile.open(QIODevice::WriteOnly) && cwdFile.write(foreign) == foreign.size());
    cwdFile.close();
    QVERIFY(cwdFile.setPermissions(shared));
    const QString previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    // Declared after the temporary folder, so the working directory is set back before that folder
    // is removed.
    const auto back = qScopeGuard([&] { QDir::setCurrent(previousDir); });

    CoreRig rig;
    // Decides whether the core has anything to save: with a stored key its file must stay the same
    // to the byte, without one the generated key has to be written.
    if (keyStored)
        rig.dir.setValue("Network/SamPrivKey", QString::fromLatin1(FakeSamBridge::privateKey()));
    // Put together as bytes and not through setValue(), so that the foreign value stands in the
    // file exactly as given and can be compared byte for byte later.
    const QByteArray programFile
        = rig.dir.readFile("application.ini") + "[User-Infos]\nNickname=Ann\nInterests=" + list + "\n";
    rig.dir.writeFile("application.ini", programFile);
    QVERIFY(QFile::setPermissions(rig.dir.iniPath(), shared));

    rig.build();
    CUser* peer = rig.addContact(destA);
    QVERIFY(rig.goOnline());
    QVERIFY(rig.connectByDial(peer).isValid());
    QCOMPARE(rig.core->getUserInfos().Interests, listText);
    // Five lines against the limit of 3 from the foreign text leave three messages, which shows
    // that the setting is in force.
    for (int i = 0; i < 5; ++i)
        rig.core->getDebugMessageHandler()->slotNewIncomingDebugMessage(QStringLiteral("line"));
    QCOMPARE(rig.core->getDebugMessageHandler()->getAllMessages().size(), 3);
    // Destroyed before the files are compared, so that anything written while the core shuts down
    // is included.
    rig.core.reset();

    QVERIFY(cwdFile.open(QIODevice::ReadOnly));
    QCOMPARE(cwdFile.readAll(), foreign);
    QCOMPARE(cwdFile.permissions(), shared);
    if (keyStored) {
        QCOMPARE(rig.dir.readFile("application.ini"), programFile);
        QCOMPARE(QFile::permissions(rig.dir.iniPath()), shared);
        return;
    }
    // The file now holds a private key, so the save takes away the read rights of group and
    // others. Qt reports the owner's rights a second time as those of the current user, hence four
    // flags.
    QCOMPARE(QFile::permissions(rig.dir.iniPath()),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The save wrote the safe form: the file itself reads as text, the key is in, the rest as it was.
    const QSettings raw(rig.dir.iniPath(), QSettings::IniFormat);
    QCOMPARE(raw.value("User-Infos/Interests"), QVariant(listText));
    QCOMPARE(raw.value("User-Infos/Nickname"), QVariant("Ann"));
    QCOMPARE(raw.value("Network/SamPrivKey"), QVariant(QString::fromLatin1(FakeSamBridge::privateKey())));
    QCOMPARE(raw.value("Network/SamHost"), QVariant(rig.bridge.host()));
}

// Supplies main() with an application object, whose event loop the timers and sockets need. The
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(tst_Session)
#include "tst_session.moc"
