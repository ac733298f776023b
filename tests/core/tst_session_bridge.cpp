// Two cores on one private i2pd that is killed and restarted: sessions under the same keys again, and the
// chat between them back.
#include "CCore.h"
#include "CUser.h"
#include "i2pdrouter.h"
#include "recordingnotices.h"
#include "twocores.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {
// What the user may expect once both picked Online again.
constexpr int backWithinMs = 60000;
// The users act a while after their clients came back by themselves.
constexpr int pickAfterMs = 15000;

bool received(CUser* contact, const QString& message)
{
    for (const QString& line : contact->getAllChatMessages())
        if (line.contains(QStringLiteral("): ") + message + QStringLiteral("<br>")))
            return true;
    return false;
}
} // namespace

class tst_SessionBridge : public QObject
{
    Q_OBJECT
public:
    tst_SessionBridge()
    {
        // The rows share one function, and each takes about two minutes, mostly the bridge's own waits:
        // QtTest's watchdog would end the function after five. It reads the limit once it starts.
        if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT", "1000000");
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void offlineThenOnlineAfterARouterRestartChatsAgain_data();
    void offlineThenOnlineAfterARouterRestartChatsAgain();

private:
    I2pdRouter router;
    RecordingNotices notices;
    std::unique_ptr<TwoCores> pair;
};

void tst_SessionBridge::initTestCase()
{
    WISPLINE_REQUIRE_I2PD();
    QVERIFY2(router.start(), qPrintable(router.errorString()));
    pair = std::make_unique<TwoCores>(router);
    pair->setBothOnline();
    QVERIFY2(pair->waitBothOnline(), qPrintable(pair->report() + QStringLiteral("; ") + router.report()));
    QVERIFY(pair->addEachOther());
    QVERIFY2(pair->waitChatting(), qPrintable(pair->report()));
}

void tst_SessionBridge::init()
{
    WISPLINE_VERIFY_ROUTER_ALIVE(router);
    QVERIFY(pair);
}

void tst_SessionBridge::cleanupTestCase()
{
    pair.reset();
}

void tst_SessionBridge::offlineThenOnlineAfterARouterRestartChatsAgain_data()
{
    QTest::addColumn<int>("round");
    for (int round = 1; round <= 5; ++round)
        QTest::newRow(qPrintable(QStringLiteral("round %1").arg(round))) << round;
}

// The router forgets every session; the clients' retries make new ones under the same keys on the new
// router; then both users go offline and online at once, and the sessions of that pick must be callable.
// Each round goes on from where the one before it left the pair.
void tst_SessionBridge::offlineThenOnlineAfterARouterRestartChatsAgain()
{
    QFETCH(int, round);
    CUser* atA = pair->contactAt(pair->a);
    CUser* atB = pair->contactAt(pair->b);
    QVERIFY2(atA && atB && pair->chatting(), qPrintable(pair->report()));
    notices.clear();
    router.kill();
    QVERIFY2(waitUntil(
                 [&] {
                     return pair->a.core->getOnlineStatus() == ONLINESTATE_TRYTOCONNECT
                         && pair->b.core->getOnlineStatus() == ONLINESTATE_TRYTOCONNECT;
                 },
                 TwoCores::peerTimeoutMs),
        qPrintable(pair->report()));
    QVERIFY2(router.restart(), qPrintable(router.errorString()));
    const int recovery = CCore::sessionRequestGap() + TwoCores::sessionTimeoutMs;
    QVERIFY2(waitUntil([&] { return pair->chatting(); }, recovery),
        qPrintable(QStringLiteral("not back by themselves:\n") + pair->report()));
    settle(pickAfterMs);

    for (CoreSide* side : { &pair->a, &pair->b })
        side->core->setOnlineStatus(ONLINESTATE_OFFLINE);
    for (CoreSide* side : { &pair->a, &pair->b })
        side->core->setOnlineStatus(ONLINESTATE_ONLINE);
    QElapsedTimer sincePick;
    sincePick.start();
    // Written while the contacts are offline: queued until each side reaches the other.
    const QString fromA = QStringLiteral("after pick %1, from Ann").arg(round);
    const QString fromB = QStringLiteral("after pick %1, from Bob").arg(round);
    atA->slotSendChatMessage(fromA);
    atB->slotSendChatMessage(fromB);
    const bool back = waitUntil(
        [&] { return pair->chatting() && received(atB, fromA) && received(atA, fromB); }, backWithinMs);
    QVERIFY2(back,
        qPrintable(QStringLiteral("no chat %1 ms after both picked Online:\n%2; %3")
                       .arg(sincePick.elapsed())
                       .arg(pair->report(), router.report())));
    qInfo("chatting %lld ms after the pick", sincePick.elapsed());
    // The loss of the router was told once to each user; the retries and the pick told nothing more.
    QCOMPARE(notices.count(), 2);
}

QTEST_MAIN(tst_SessionBridge)
#include "tst_session_bridge.moc"
