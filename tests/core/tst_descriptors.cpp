// More contacts than the open-files limit leaves room for: the debug log says so once per round, the rest
// are dialled as descriptors free up, and peers can still call meanwhile.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "corefixture.h"
#include "openfileslimit.h"
#include "waiting.h"

#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
const QString strangerDest = testDestination(2);

int lowestFreeDescriptor()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// The soft limit of this process, lowered for one test; the hard one stays.
class SoftLimit
{
public:
    ~SoftLimit() { restore(); }
    bool set(quint64 soft)
    {
        const struct rlimit lowered
        {
            rlim_t(soft), rlim_t(before.hard)
        };
        return soft <= before.hard && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    void restore()
    {
        const struct rlimit was
        {
            rlim_t(before.soft), rlim_t(before.hard)
        };
        setrlimit(RLIMIT_NOFILE, &was);
    }

private:
    const OpenFilesLimit before = openFilesLimit();
};

// A core online on the scripted bridge with more contacts than dials the limit leaves room for.
struct ShortOfDescriptors
{
    QStringList debug; // the core reports into it until it goes
    CoreRig rig;
    // Last: restored first, before the rig's files go.
    SoftLimit limit;

    explicit ShortOfDescriptors(int reconnectMs)
        : rig(reconnectMs)
    {
    }

    bool start(int contacts, int room)
    {
        rig.build();
        QObject::connect(rig.core->getConnectionManager(), &CConnectionManager::signDebugMessages,
            [this](const QString& line) { debug << line; });
        for (int i = 0; i < contacts; ++i)
            rig.addContact(testDestination(100 + i), QStringLiteral("C%1").arg(i));
        // The control connection, the listener and every dial hold two descriptors here: the core's end and
        // the scripted bridge's.
        if (!limit.set(quint64(lowestFreeDescriptor() + CI2PStream::DescriptorReserve + 4 + 2 * room)))
            return false;
        if (!rig.goOnline())
            return false;
        // Every contact has been dialled once: at the bridge, or into the line of those waiting.
        return waitUntil([&] { return rig.dialConnections().size() + waiting() == contacts; });
    }

    int waiting() const { return rig.core->getConnectionManager()->streamsWaitingForDescriptor(); }

    QStringList shortageLines() const { return debug.filter(QStringLiteral("no file descriptor to spare")); }
    // The stream the first notice named.
    qint32 firstNamed() const
    {
        static const QRegularExpression id(QStringLiteral("stream ID\\((-?\\d+)\\)"));
        const QStringList lines = shortageLines();
        return lines.isEmpty() ? 0 : id.match(lines.first()).captured(1).toInt();
    }
    int failedDialsOf(qint32 id) const
    {
        return int(
            debug.count(QStringLiteral("<-- I2PStream disconnected from SAMV3 (mID=%1)-->\n").arg(id)));
    }
};
} // namespace

class tst_Descriptors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void contactsBeyondTheLimitAreToldOncePerRound();
    void waitingContactsAreDialledAsDescriptorsFreeUp();
    void peersStillCallWhileNoDescriptorIsFree();
};

void tst_Descriptors::contactsBeyondTheLimitAreToldOncePerRound()
{
    ShortOfDescriptors f(300);
    QVERIFY(f.start(16, 4));
    QVERIFY2(f.waiting() >= 4, qPrintable(QString::number(f.waiting())));
    const qint32 marker = f.firstNamed();
    QVERIFY(marker > 0);
    // Three rounds of re-dials, each of them failing for every waiting contact.
    QVERIFY(waitUntil([&] { return f.failedDialsOf(marker) >= 4; }, 10000));
    QCOMPARE(f.shortageLines().size(), f.failedDialsOf(marker));
    QVERIFY(f.waiting() >= 4);
    QVERIFY2(f.shortageLines().first().contains(QStringLiteral("streams waiting")),
        qPrintable(f.shortageLines().first()));
}

void tst_Descriptors::waitingContactsAreDialledAsDescriptorsFreeUp()
{
    // No re-dial by the contacts' own timers within the test: only a freed descriptor dials them.
    ShortOfDescriptors f(60000);
    QVERIFY(f.start(16, 4));
    const int waitingBefore = f.waiting();
    QVERIFY2(waitingBefore >= 4, qPrintable(QString::number(waitingBefore)));
    const QList<FakeSamConnection*> dialled = f.rig.dialConnections();
    QVERIFY(dialled.size() >= 2);

    // Two peers end their streams: their descriptors go to contacts still waiting, in turn.
    dialled.at(0)->close();
    dialled.at(1)->close();
    QVERIFY(waitUntil([&] { return f.waiting() <= waitingBefore - 2; }));
    QVERIFY(waitUntil(
        [&] { return f.rig.dialConnections().size() - dialled.size() == waitingBefore - f.waiting(); }));
    settle(200);
    QVERIFY(f.waiting() > 0);
    QCOMPARE(f.rig.dialConnections().size() - dialled.size(), waitingBefore - f.waiting());
    // The queue's own dials that find no descriptor say nothing more.
    QCOMPARE(f.shortageLines().size(), 1);
}

void tst_Descriptors::peersStillCallWhileNoDescriptorIsFree()
{
    ShortOfDescriptors f(60000);
    QVERIFY(f.start(0, 0));
    QVERIFY(f.limit.set(quint64(lowestFreeDescriptor())));
    // The caller takes the listener, and no descriptor is left for the next one.
    qint32 id = 0;
    PeerStream caller = f.rig.call(strangerDest, QByteArray(), &id);
    QVERIFY(id < 0);
    settle(300);
    QVERIFY(f.rig.core->isSessionUp());
    QCOMPARE(f.rig.core->getOnlineStatus(), ONLINESTATE_ONLINE);

    // The call ends and its descriptor is free again: the next listener opens and takes the next caller.
    f.limit.restore();
    caller.close();
    qint32 next = 0;
    f.rig.call(testDestination(3), QByteArray(), &next);
    QVERIFY(next < 0);
    QVERIFY(f.rig.core->isSessionUp());
    QCOMPARE(f.shortageLines().size(), 1);
}

QTEST_GUILESS_MAIN(tst_Descriptors)
#include "tst_descriptors.moc"
