// Two cores chatting over a private i2pd: keys, crossing dials, handshake, messages, presence, queue, quick
// return, lost bridge.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CUser.h"
#include "i2pdrouter.h"
#include "recordingnotices.h"
#include "twocores.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>

namespace {
// A key reused sooner than about 5 s after its session closed gives a session that dies again.
constexpr int keyRestMs = 6500;

// The expected lines hold the literal "(time)" where a stamp would stand, and are compared in that
// form with what TwoCores::historySince returns.
const QString queuedNotice
    = QStringLiteral("[SYSTEM] (time): Sending the message when the user comes online.<br>If "
                     "you close the client, the message will be lost.<br><br>");
const QString queueSentNotice = QStringLiteral("[SYSTEM] (time): All unsent messages were sent<br><br>");

// The message goes in exactly as it was sent, so markup, "&amp;" and line breaks have to come back
// unescaped for a comparison to hold.
QString incomingLine(const QString& name, const QString& message)
{
    return name + QStringLiteral(" (time): ") + message + QStringLiteral("<br>");
}

QString ownLine(const QString& message)
{
    return QStringLiteral("Me (time): ") + message + QStringLiteral("<br>");
}

// The whole expected users.config for one contact. Both values go into a single arg() call, so a
// "%2" inside a nickname would not be replaced in turn.
QString usersConfigEntry(const CoreSide& contact)
{
    return QStringLiteral("Nick:\t%1\r\nI2PDest:\t%2\r\nInvisible:\tfalse\r\n")
        .arg(contact.nickname, contact.destination);
}
} // namespace

// The steps build on each other, as one conversation does: each needs what the ones before it left.
class tst_ChatBridge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test runs this before every step and every data row; when a check in it fails, that step
    // is not run.
    void init();
    void cleanupTestCase();

    // Qt Test runs the steps in the order they are declared here, so moving a declaration changes
    // the state the later steps start from.
    void bothGoOnlineWithOwnStoredKeys();
    void contactsAddedTogetherEndWithOneChatStream();
    void messagesArriveInOrderBothWaysWithTheirTextIntact();
    void largestMessageArrivesWholeAndALargerOneIsRefused();
    void ownStateChangeReachesThePeerAtOnce_data();
    void ownStateChangeReachesThePeerAtOnce();
    void contactMarkedInvisibleSeesTheUserOffline();
    void goingOfflineClosesEverythingAndThePeerSeesIt();
    void messageForAnOfflineContactIsDeliveredWhenItReturns();
    void offlineThenOnlineAtOnceComesUpAndStays();
    void lostBridgeComesBackByItselfAndDeliversTheQueueOnce();

private:
    // Sends each message from its side in one turn, and waits until the other side has them all.
    void exchange(const QStringList& fromA, const QStringList& fromB);

    // Declared before the pair, so it is destroyed after it: the cores hold on to a router that
    // still exists.
    I2pdRouter router;
    RecordingNotices notices;
    // Made only once the router has started; it stays null when initTestCase stops early.
    std::unique_ptr<TwoCores> pair;
    // Started when B goes offline in one step and read in the next, to work out how long B's key
    // has rested.
    QElapsedTimer bSessionClosed;
};

void tst_ChatBridge::initTestCase()
{
    WISPLINE_REQUIRE_I2PD();
    QVERIFY2(router.start(), qPrintable(router.errorString()));
    pair = std::make_unique<TwoCores>(router);
    // Both sessions are asked for now; the first step waits for them.
    pair->setBothOnline();
}

void tst_ChatBridge::init()
{
    WISPLINE_VERIFY_ROUTER_ALIVE(router);
    QVERIFY(pair);
}

// Ends both cores while the router is still there, instead of leaving it to the members'
// destruction. This also runs after a failed initTestCase, where resetting the null pointer does
// nothing.
void tst_ChatBridge::cleanupTestCase()
{
    pair.reset();
}

void tst_ChatBridge::bothGoOnlineWithOwnStoredKeys()
{
    // Has to come before the wait: afterwards the state is online and this intermediate one can no
    // longer be seen.
    QCOMPARE(pair->a.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    QVERIFY2(pair->waitBothOnline(),
        qPrintable(QStringLiteral("not online within %1 ms:\n%2; %3")
                       .arg(TwoCores::sessionTimeoutMs)
                       .arg(pair->report(), router.report())));
    for (const CoreSide* side : { &pair->a, &pair->b }) {
        QCOMPARE(side->core->getOnlineStatus(), ONLINESTATE_ONLINE);
        QVERIFY2(CCore::isValidDestination(side->destination), qPrintable(side->destination));
        // The bridge's private key begins with the public destination it stands for.
        const QString key = side->storedKey();
        QVERIFY2(key.size() > side->destination.size() && key.startsWith(side->destination),
            qPrintable(QStringLiteral("%1's stored key (%2 characters) is not the key of its destination")
                           .arg(side->nickname)
                           .arg(key.size())));
        // Qt reports the rights of the file's owner and of the current user as separate flags, so
        // mode 0600 on one's own file shows as these four. A single group or other right makes the
        // comparison fail.
        QCOMPARE(QFile::permissions(side->dir->iniPath()),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QVERIFY(side->core->getUserList().isEmpty());
    }
    QVERIFY(pair->a.destination != pair->b.destination);
    QCOMPARE(notices.count(), 0);
}

void tst_ChatBridge::contactsAddedTogetherEndWithOneChatStream()
{
    QVERIFY2(pair->a.isOnline() && pair->b.isOnline(), qPrintable(pair->report()));
    // Each side dials once and is called once; a crossing resolved by closing both would dial again.
    QObject context;
    // In both lists index 0 counts the streams the other side opened and index 1 the own dials
    // that were answered with OK.
    QList<int> calledA { 0, 0 };
    QList<int> calledB { 0, 0 };
    // The lambdas copy the pointer to their list, which outlives the loop. The context object ends
    // the connections when the test returns, early or not, so a stream in a later step cannot
    // count into lists that are gone.
    for (auto [side, counts] : { qMakePair(&pair->a, &calledA), qMakePair(&pair->b, &calledB) }) {
        connect(
            side->manager(), &CConnectionManager::signIncomingStream, &context, [counts] { ++(*counts)[0]; });
        connect(side->manager(), &CConnectionManager::signStreamStatusRecived, &context,
            [counts](SAM_Message_Types::RESULT result, qint32 id) {
                // Failed dials and statuses with an id of zero or below are not counted.
                if (id > 0 && result == SAM_Message_Types::OK)
                    ++(*counts)[1];
            });
    }
    QVERIFY(pair->addEachOther());
    // No wait comes between adding and reading: the entry must be on disk once addEachOther has
    // returned.
    QCOMPARE(pair->a.dir->readFile("users.config"), usersConfigEntry(pair->b).toUtf8());
    QCOMPARE(pair->b.dir->readFile("users.config"), usersConfigEntry(pair->a).toUtf8());

    QVERIFY2(pair->waitChatting(),
        qPrintable(
            QStringLiteral("no chat within %1 ms:\n%2").arg(TwoCores::peerTimeoutMs).arg(pair->report())));
    for (const CoreSide* side : { &pair->a, &pair->b }) {
        const CoreSide& peer = pair->other(*side);
        CUser* contact = pair->contactAt(*side);
        QCOMPARE(contact->getName(), peer.nickname);
        // What the peer announced over the stream. Both sides run the same program, so these
        // literals have to change together with its name and versions.
        QCOMPARE(contact->getClientName(), QStringLiteral("Wispline (QT)"));
        QCOMPARE(contact->getClientVersion(), QStringLiteral("0.2.14 Beta"));
        QCOMPARE(contact->getProtocolVersion(), QStringLiteral("0.3"));
        QCOMPARE(contact->getProtocolVersionFiletransfer(), QStringLiteral("0.2"));
        const RecivedInfos infos = contact->getRecivedUserInfos();
        const RecivedInfos own = peer.core->getUserInfos();
        QCOMPARE(infos.Nickname, peer.nickname);
        QCOMPARE(infos.Gender, own.Gender);
        QCOMPARE(infos.Age, own.Age);
        QCOMPARE(infos.Interests, own.Interests);
        // The losing dial of the crossing pair leaves no trace in the chat.
        QCOMPARE(TwoCores::historyOf(contact), QStringList());
    }
    // Compared with a literal too, because the loop above compares two values held by the cores
    // and would pass if both were damaged alike. The text mixes a comma, an umlaut and Japanese
    // characters.
    QCOMPARE(
        pair->contactAt(pair->b)->getRecivedUserInfos().Interests, QString::fromUtf8("Segeln, Käse, 囲碁"));

    QVERIFY2(pair->waitOneChatStream(),
        qPrintable(QStringLiteral("not exactly one chat stream between the two:\n") + pair->report()));
    // Calls taken and own dials answered: the first pair of streams settled it.
    QCOMPARE(calledA, (QList<int> { 1, 1 }));
    QCOMPARE(calledB, (QList<int> { 1, 1 }));
    QCOMPARE(notices.count(), 0);
}

// A failed check in here returns from this helper only, not from the step that called it; a caller
// with more to do must ask QTest::currentTestFailed() first.
void tst_ChatBridge::exchange(const QStringList& fromA, const QStringList& fromB)
{
    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    QVERIFY2(pair->chatting(), qPrintable(pair->report()));
    // Marks where each history stands now, so that lines from earlier steps stay out of the
    // comparison.
    const qsizetype historyA = atA->getAllChatMessages().size();
    const qsizetype historyB = atB->getAllChatMessages().size();
    // Sends alternate between the sides until the longer list is used up; an empty list just
    // leaves its side silent. No events are processed in between, so nothing can arrive before the
    // last own line is written.
    for (qsizetype i = 0; i < qMax(fromA.size(), fromB.size()); ++i) {
        if (i < fromA.size())
            atA->slotSendChatMessage(fromA.at(i));
        if (i < fromB.size())
            atB->slotSendChatMessage(fromB.at(i));
    }
    // Own lines are written as they are sent, in this one turn; the peer's follow as they arrive.
    QStringList expectedA;
    // Each side expects its own lines first and then the peer's: with three messages from each,
    // six lines on both sides.
    QStringList expectedB;
    for (const QString& message : fromA)
        expectedA << ownLine(message);
    for (const QString& message : fromB)
        expectedA << incomingLine(pair->b.nickname, message);
    for (const QString& message : fromB)
        expectedB << ownLine(message);
    for (const QString& message : fromA)
        expectedB << incomingLine(pair->a.nickname, message);

    // The result is kept and checked last, so that after a timeout the comparisons come first and
    // show which line is missing. With ">=" a surplus line also ends the wait and is then reported
    // as a difference.
    const bool arrived = waitUntil(
        [&] {
            return atA->getAllChatMessages().size() >= historyA + expectedA.size()
                && atB->getAllChatMessages().size() >= historyB + expectedB.size();
        },
        TwoCores::peerTimeoutMs);
    QCOMPARE(TwoCores::historySince(atA, historyA), expectedA);
    QCOMPARE(TwoCores::historySince(atB, historyB), expectedB);
    QVERIFY(arrived);
}

void tst_ChatBridge::messagesArriveInOrderBothWaysWithTheirTextIntact()
{
    const QStringList fromA { QString::fromUtf8("<p>Grüße aus Köln – ½ € für dich</p>"),
        QString::fromUtf8("日本語のテキスト 🙂 and <b>bold</b> &amp; more"),
        // Text that looks like a packet must stay text.
        QStringLiteral("00041002 is not a command\nsecond line") };
    // The single "ä" is one character but two bytes in UTF-8, so a length counted in characters
    // would cut it.
    const QStringList fromB { QString::fromUtf8("Привет, Ann!"), QString::fromUtf8("ä"),
        QString::fromUtf8("<html><body><p style=\"color:#ff0000\">ελληνικά ✓</p></body></html>") };
    exchange(fromA, fromB);
}

void tst_ChatBridge::largestMessageArrivesWholeAndALargerOneIsRefused()
{
    // 65531 bytes of UTF-8 fill the four length digits exactly; one byte more cannot be framed.
    const QString largest = QString(32765, QChar(0x00e4)) + QLatin1Char('x');
    // 32765 times the two-byte "ä" is 65530 bytes, and the one-byte "x" makes 65531. This guards
    // the test's own arithmetic before anything is sent.
    QCOMPARE(largest.toUtf8().size(), 65531);
    exchange({ largest }, {});
    // Without this the step would go on after a failure inside exchange and report errors that
    // only follow from it.
    if (QTest::currentTestFailed())
        return;

    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    const qsizetype historyA = atA->getAllChatMessages().size();
    const qsizetype historyB = atB->getAllChatMessages().size();
    // One more one-byte character makes 65532, the size the notice below has to name. The short
    // message sent right after it shows that the refusal leaves the stream usable.
    atA->slotSendChatMessage(largest + QLatin1Char('y'));
    atA->slotSendChatMessage(QStringLiteral("after the refused one"));
    QVERIFY2(waitUntil([&] { return atB->getAllChatMessages().size() > historyB; }, TwoCores::peerTimeoutMs),
        qPrintable(pair->report()));
    // The refused message gets the notice in place of a "Me" line; only the second one appears as
    // sent.
    QCOMPARE(TwoCores::historySince(atA, historyA),
        (QStringList {
            QStringLiteral("[System] (time): The message is too long to be sent (65532 bytes, at most 65531 "
                           "bytes); it was not sent.<br><br>"),
            ownLine(QStringLiteral("after the refused one")) }));
    QCOMPARE(TwoCores::historySince(atB, historyB),
        QStringList { incomingLine(pair->a.nickname, QStringLiteral("after the refused one")) });
    // Refused is not the same as unsent: a message left in the queue would be tried again later.
    QVERIFY(atA->getUnsentMessages().isEmpty());
}

void tst_ChatBridge::ownStateChangeReachesThePeerAtOnce_data()
{
    // Two columns, as what the user sets and what the peer is shown differ for invisible.
    QTest::addColumn<ONLINESTATE>("own");
    QTest::addColumn<ONLINESTATE>("peerSees");
    // In order: each row changes from the state the row before left.
    QTest::newRow("want to chat") << ONLINESTATE_WANTTOCHAT << ONLINESTATE_WANTTOCHAT;
    QTest::newRow("away") << ONLINESTATE_AWAY << ONLINESTATE_AWAY;
    QTest::newRow("do not disturb") << ONLINESTATE_DONT_DISTURB << ONLINESTATE_DONT_DISTURB;
    QTest::newRow("invisible looks offline") << ONLINESTATE_INVISIBLE << ONLINESTATE_OFFLINE;
    // Also puts A back to online, the state the next step starts from.
    QTest::newRow("online again") << ONLINESTATE_ONLINE << ONLINESTATE_ONLINE;
}

void tst_ChatBridge::ownStateChangeReachesThePeerAtOnce()
{
    QFETCH(ONLINESTATE, own);
    QFETCH(ONLINESTATE, peerSees);
    CUser* atB = pair->contactAt(pair->b);
    // The pointer is tested first, so a missing contact fails the check with a report instead of
    // crashing.
    QVERIFY2(atB && atB->getConnectionStatus() == CONNECTION_ONLINE, qPrintable(pair->report()));
    // The own state must change within the call, while the peer's view needs a wait because the
    // news travels over the stream. Each row sets a state other than the one before; with a
    // repeated state the wait would succeed without anything having arrived.
    pair->a.core->setOnlineStatus(own);
    QCOMPARE(pair->a.core->getOnlineStatus(), own);
    QVERIFY2(waitUntil([&] { return atB->getOnlineState() == peerSees; }, TwoCores::peerTimeoutMs),
        qPrintable(QStringLiteral("Bob does not see state %1:\n%2").arg(int(peerSees)).arg(pair->report())));
    // A state is news on the chat stream, never a reason to drop it.
    QCOMPARE(atB->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(pair->contactAt(pair->a)->getConnectionStatus(), CONNECTION_ONLINE);
}

void tst_ChatBridge::contactMarkedInvisibleSeesTheUserOffline()
{
    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    QVERIFY2(pair->chatting(), qPrintable(pair->report()));
    // Filled once per signal, even when the state is the same as before, so its size tells how
    // many changes have arrived. Waiting for an exact size after each step keeps them apart; two
    // signals for one step would time out or spoil the list.
    QList<ONLINESTATE> seenByB;
    QObject context;
    connect(atB, &CUser::signOnlineStateChanged, &context, [&] { seenByB << atB->getOnlineState(); });

    atA->setInvisible(true);
    QVERIFY2(
        waitUntil([&] { return seenByB.size() == 1; }, TwoCores::peerTimeoutMs), qPrintable(pair->report()));
    // While marked, every own change reaches this contact as offline.
    pair->a.core->setOnlineStatus(ONLINESTATE_AWAY);
    QVERIFY2(
        waitUntil([&] { return seenByB.size() == 2; }, TwoCores::peerTimeoutMs), qPrintable(pair->report()));
    // Taking the mark away must by itself tell the contact the current state, away, with no new
    // setOnlineStatus call.
    atA->setInvisible(false);
    QVERIFY2(
        waitUntil([&] { return seenByB.size() == 3; }, TwoCores::peerTimeoutMs), qPrintable(pair->report()));
    pair->a.core->setOnlineStatus(ONLINESTATE_ONLINE);
    QVERIFY2(
        waitUntil([&] { return seenByB.size() == 4; }, TwoCores::peerTimeoutMs), qPrintable(pair->report()));
    // In order: offline on marking, offline again in place of away, away on unmarking, and online
    // from the last change.
    QCOMPARE(seenByB,
        (QList<ONLINESTATE> {
            ONLINESTATE_OFFLINE, ONLINESTATE_OFFLINE, ONLINESTATE_AWAY, ONLINESTATE_ONLINE }));
    QCOMPARE(atB->getConnectionStatus(), CONNECTION_ONLINE);
}

void tst_ChatBridge::goingOfflineClosesEverythingAndThePeerSeesIt()
{
    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    QVERIFY2(pair->chatting(), qPrintable(pair->report()));

    pair->b.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    // Taken right at the close, since the next step counts the key's rest from here.
    bSessionClosed.start();
    QCOMPARE(pair->b.core->getOnlineStatus(), ONLINESTATE_OFFLINE);
    CConnectionManager* manager = pair->b.manager();
    // B's own side is checked with no wait: by the time setOnlineStatus returns, the session,
    // streams, listeners and contact states must all be down.
    QVERIFY(manager->isStopped());
    QVERIFY(!manager->isSessionUp());
    QVERIFY(manager->getAllStreamObjects().isEmpty());
    QVERIFY(manager->getListenerIDs().isEmpty());
    QCOMPARE(atB->getConnectionStatus(), CONNECTION_OFFLINE);
    QCOMPARE(atB->getOnlineState(), ONLINESTATE_OFFLINE);
    QCOMPARE(atB->getI2PStreamID(), 0);

    QVERIFY2(waitUntil([&] { return atA->getOnlineState() == ONLINESTATE_OFFLINE; }, TwoCores::peerTimeoutMs),
        qPrintable(QStringLiteral("Ann does not see Bob go offline:\n") + pair->report()));
    // Every state but online passes here, whereas B's own side had to be exactly offline.
    QVERIFY(atA->getConnectionStatus() != CONNECTION_ONLINE);
    // The peer left in good order: no broken-connection notice.
    QCOMPARE(TwoCores::historyOf(atA).filter(QStringLiteral("broken")), QStringList());
}

void tst_ChatBridge::messageForAnOfflineContactIsDeliveredWhenItReturns()
{
    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    // Both halves come from the step before: A must already see B as offline, or the message would
    // not be expected to be queued.
    QVERIFY2(atA->getOnlineState() == ONLINESTATE_OFFLINE
            && pair->b.core->getOnlineStatus() == ONLINESTATE_OFFLINE,
        qPrintable(pair->report()));
    // Kept to show below that B returns under the same key and destination, the one stored in A's
    // contact list.
    const QString key = pair->b.storedKey();
    const QString message = QString::fromUtf8("Während du weg warst: 🙂");
    const qsizetype historyA = atA->getAllChatMessages().size();
    const qsizetype historyB = atB->getAllChatMessages().size();
    atA->slotSendChatMessage(message);
    // While the contact is away only the notice is written, not the usual "Me" line.
    QCOMPARE(TwoCores::historySince(atA, historyA), QStringList { queuedNotice });
    QCOMPARE(atA->getUnsentMessages(), QStringList { message });

    // Waits only for what is left of the rest: with 2000 ms gone since the close it is 4500 ms,
    // and after 6500 ms or more it is 0.
    settle(int(qMax<qint64>(0, keyRestMs - bSessionClosed.elapsed())));
    pair->b.core->setOnlineStatus(ONLINESTATE_ONLINE);
    QVERIFY2(waitUntil([&] { return pair->b.isOnline(); }, TwoCores::sessionTimeoutMs),
        qPrintable(QStringLiteral("Bob not online again:\n") + pair->report()));
    QCOMPARE(pair->b.core->getMyDestination(), pair->b.destination);
    QCOMPARE(pair->b.storedKey(), key);
    QVERIFY2(
        pair->waitChatting(), qPrintable(QStringLiteral("no chat after Bob's return:\n") + pair->report()));
    QVERIFY2(waitUntil([&] { return atB->getAllChatMessages().size() > historyB; }, TwoCores::peerTimeoutMs),
        qPrintable(pair->report()));

    QCOMPARE(TwoCores::historySince(atB, historyB), QStringList { incomingLine(pair->a.nickname, message) });
    // Delivering the queue adds one notice to the sender's history and no line for the message
    // itself.
    QCOMPARE(TwoCores::historySince(atA, historyA), (QStringList { queuedNotice, queueSentNotice }));
    QVERIFY(atA->getUnsentMessages().isEmpty());
}

void tst_ChatBridge::offlineThenOnlineAtOnceComesUpAndStays()
{
    QVERIFY2(pair->chatting(), qPrintable(pair->report()));
    // Both calls run in one turn with no events processed between them, so B asks for a new
    // session while the old one has only just been closed.
    pair->b.core->setOnlineStatus(ONLINESTATE_OFFLINE);
    pair->b.core->setOnlineStatus(ONLINESTATE_ONLINE);
    QCOMPARE(pair->b.core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    // The limit is longer than usual by sessionRequestGap(), to leave room for a request that is
    // held back before it goes out.
    QVERIFY2(waitUntil(
                 [&] { return pair->b.isOnline(); }, CCore::sessionRequestGap() + TwoCores::sessionTimeoutMs),
        qPrintable(QStringLiteral("Bob not online again:\n") + pair->report()));
    QVERIFY2(
        pair->waitChatting(), qPrintable(QStringLiteral("no chat after Bob's return:\n") + pair->report()));
    // A session made under a key the bridge still winds down would die some seconds later.
    settle(keyRestMs + 2000);
    QVERIFY2(pair->b.isOnline() && pair->chatting(), qPrintable(pair->report()));
    // A status can look right on a dead stream, so a message each way proves that this one carries
    // data.
    exchange({ QStringLiteral("still here") }, { QStringLiteral("me too") });
}

void tst_ChatBridge::lostBridgeComesBackByItselfAndDeliversTheQueueOnce()
{
    QVERIFY2(pair->chatting(), qPrintable(pair->report()));
    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    // Drops whatever came before, so the counts below belong to the lost bridge alone.
    notices.clear();
    router.kill();
    // Waiting for at least two lets a third notice end the wait as well; the exact count after it
    // then fails.
    QVERIFY2(waitUntil(
                 [&] {
                     return notices.count() >= 2 && atA->getOnlineState() == ONLINESTATE_OFFLINE
                         && atB->getOnlineState() == ONLINESTATE_OFFLINE;
                 },
                 TwoCores::peerTimeoutMs),
        qPrintable(QStringLiteral("after the bridge died: %1 notices\n%2")
                       .arg(notices.count())
                       .arg(pair->report())));
    // One box per core, each naming the bridge it lost; a lost bridge is not "Online".
    QCOMPARE(notices.count(), 2);
    for (const UserNotice& notice : notices.all()) {
        QCOMPARE(notice.icon, UserNotice::Icon::Critical);
        QVERIFY2(
            notice.informativeText.contains(
                QStringLiteral("SamHost:\t%1\nSamPort:\t%2\n").arg(router.samHost(), router.samPortText())),
            qPrintable(notice.informativeText));
    }
    for (const CoreSide* side : { &pair->a, &pair->b })
        QCOMPARE(side->core->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    // From here on no notice is expected up to the end of the step.
    notices.clear();
    const QString message = QStringLiteral("written while the router was down");
    const qsizetype historyB = atB->getAllChatMessages().size();
    atA->slotSendChatMessage(message);
    QCOMPARE(atA->getUnsentMessages(), QStringList { message });

    // Retries meanwhile fail quietly; once the router is back, both come back by themselves.
    settle(2 * TwoCores::reconnectMs);
    // The router has been down for two reconnect intervals by now, so a notice for each failed
    // retry would show in this count.
    QCOMPARE(notices.count(), 0);
    QVERIFY2(router.restart(), qPrintable(router.errorString()));
    QVERIFY2(pair->waitBothOnline(),
        qPrintable(
            QStringLiteral("not online after the restart:\n%1; %2").arg(pair->report(), router.report())));
    for (const CoreSide* side : { &pair->a, &pair->b }) {
        QCOMPARE(side->core->getOnlineStatus(), ONLINESTATE_ONLINE);
        // Coming back must not create a new identity, or the contact entries on both sides would
        // no longer lead anywhere.
        QCOMPARE(side->core->getMyDestination(), side->destination);
    }
    QVERIFY2(
        pair->waitChatting(), qPrintable(QStringLiteral("no chat after the restart:\n") + pair->report()));
    QVERIFY2(waitUntil([&] { return atB->getAllChatMessages().size() > historyB; }, TwoCores::peerTimeoutMs),
        qPrintable(pair->report()));
    // The wait above ends at the first new line; this extra second gives a second copy of the
    // message time to arrive, which the exact comparison would then show.
    settle(1000);
    QCOMPARE(TwoCores::historySince(atB, historyB), QStringList { incomingLine(pair->a.nickname, message) });
    QVERIFY(atA->getUnsentMessages().isEmpty());
    exchange({ QStringLiteral("back again") }, { QString::fromUtf8("wieder da ✓") });
    QCOMPARE(notices.count(), 0);
}

// The class is defined in this source file, so its moc output has to be included after it, below.
QTEST_MAIN(tst_ChatBridge)
#include "tst_chat_bridge.moc"
