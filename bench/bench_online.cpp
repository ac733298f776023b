// Going online with many contacts against a bridge that accepts slowly: how long a 20 ms timer is held up.
#include "CConnectionManager.h"
#include "CCore.h"
#include "benchsupport.h"
#include "testprogramdir.h"
#include "wellbehavedbridge.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <sys/socket.h>

using namespace Bench;

namespace {
// A SAM bridge in a thread of its own that takes one waiting connection at a time from a short queue; the
// kernel drops the calls that do not fit, so most dials wait until their limit and are tried again.
class SlowBridge : public QObject
{
public:
    SlowBridge(int backlog, int acceptEveryMs)
    {
        // The backlog has to be set before listen(), which hands it to the kernel. Listening
        // without a port number lets the system pick a free one, which port() then reports.
        server.setListenBacklogSize(backlog);
        server.listen(QHostAddress::LocalHost);
        server.pauseAccepting(); // connections are taken by hand, one per tick
        tick.setInterval(acceptEveryMs);
        connect(&tick, &QTimer::timeout, this, &SlowBridge::acceptOne);
        tick.start();
    }

    quint16 port() const { return server.serverPort(); }
    // Raised in the bridge's thread and polled from main, hence atomic. It counts STREAM CONNECT
    // lines over all connections, not distinct contacts.
    std::atomic<int> dialsAnswered { 0 };
    // While set, the bridge takes nobody: its queue fills and further calls wait.
    std::atomic<bool> paused { false };

private:
    // Takes at most one connection per tick, so the interval caps the rate: at 2 ms no more than
    // about 500 a second, and 1000 connections need at least two seconds.
    void acceptOne()
    {
        if (paused)
            return;
        // Calling accept4 on the listening descriptor bypasses QTcpServer, whose own accepting is
        // paused. An empty queue gives a negative result and the tick passes without effect.
        const int fd
            = ::accept4(int(server.socketDescriptor()), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(fd);
        // Holds the unfinished line of this one connection between reads. The lambdas share it by
        // raw pointer, so it is freed only when the socket itself is destroyed.
        auto* buffer = new QByteArray;
        connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            qsizetype end;
            // One read may bring several lines or part of one. "A\nB" answers "A\n" and leaves "B"
            // in the buffer until its newline arrives.
            while ((end = buffer->indexOf('\n')) >= 0) {
                const QByteArray line = buffer->left(end + 1);
                buffer->remove(0, end + 1);
                const QByteArray answer = WellBehavedBridge::answer(
                    line, { FakeSamBridgeKeys::pub(), FakeSamBridgeKeys::priv() });
                if (line.startsWith("STREAM CONNECT"))
                    ++dialsAnswered;
                if (!answer.isEmpty())
                    socket->write(answer);
            }
        });
    }

    struct FakeSamBridgeKeys
    {
        static QByteArray pub() { return testDestination(1).toLatin1(); }
        // Built the same way as the Network/SamPrivKey value main writes, so the bridge and the
        // settings hold the same key.
        static QByteArray priv() { return testDestination(1).toLatin1() + "UHJpdmF0ZUtleQ~~"; }
    };

    QTcpServer server;
    QTimer tick;
};

// The longest a 20 ms timer of the event loop's thread waited beyond its interval.
struct TimerWatch
{
    // The timeout lambda keeps a pointer to this object, so a watch must stay where it was
    // constructed.
    TimerWatch()
    {
        // A coarse timer may be shifted by Qt to save wakeups, which would be counted here as
        // delay.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = nowNs();
            // Measures the gap since the previous tick: ticks 75 ms apart give 55 ms late. An
            // early tick gives a negative value, which never replaces worstMs because that starts
            // at 0.
            const double late = (now - last) / 1e6 - 20.0;
            worstMs = qMax(worstMs, late);
            if (late > 20 && qEnvironmentVariableIsSet("BENCH_ONLINE_TRACE"))
                std::printf("    late %.1f ms at %.0f ms\n", late, (now - first) / 1e6);
            last = now;
            ++ticks;
        });
    }
    // May be called again to begin a new measurement; the first tick is then measured from this
    // call, so a hold-up right after it is counted too.
    void start()
    {
        worstMs = 0;
        ticks = 0;
        last = first = nowNs();
        timer.start();
    }
    QTimer timer;
    qint64 last = 0;
    qint64 first = 0;
    double worstMs = 0;
    int ticks = 0;
};

// Contact i gets destination 100 + i, which keeps the contacts' numbers apart from number 1, used
// for the program's own key.
QByteArray usersConfig(int contacts)
{
    QByteArray text;
    for (int i = 0; i < contacts; ++i)
        text += "Nick:\tContact " + QByteArray::number(i) + "\r\nI2PDest:\t"
            + testDestination(100 + i).toLatin1() + "\r\nInvisible:\tfalse\r\n";
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    // Has to run before QApplication is constructed, since that is when Qt loads its platform
    // plugin.
    useOffscreenPlatform();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_online"));
    catchInterrupts();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Going online with many contacts against a SAM bridge that accepts slowly."));
    parser.addHelpOption();
    const QCommandLineOption contacts(QStringLiteral("contacts"), QStringLiteral("Contacts in the list."),
        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption acceptEvery(QStringLiteral("accept-every"),
        QStringLiteral("The bridge takes one connection every this many ms."), QStringLiteral("ms"),
        QStringLiteral("2"));
    const QCommandLineOption backlog(QStringLiteral("backlog"),
        QStringLiteral("Connections the bridge's queue holds."), QStringLiteral("n"), QStringLiteral("128"));
    const QCommandLineOption limit(QStringLiteral("seconds"),
        QStringLiteral("Longest the run waits for every contact to be dialled."), QStringLiteral("s"),
        QStringLiteral("120"));
    parser.addOptions({ contacts, acceptEvery, backlog, limit });
    parser.process(app);
    const int n = parser.value(contacts).toInt();

    QThread bridgeThread;
    bridgeThread.start();
    SlowBridge* bridge = nullptr;
    // The thread's own object lives there: it is created and deleted there.
    QObject anchor;
    anchor.moveToThread(&bridgeThread);
    // Blocks until the bridge exists, so the pointer and its port can be read right after. Its
    // server and timer belong to the thread that constructs them, which is why this runs over
    // there.
    QMetaObject::invokeMethod(
        &anchor,
        [&] { bridge = new SlowBridge(parser.value(backlog).toInt(), parser.value(acceptEvery).toInt()); },
        Qt::BlockingQueuedConnection);

    // The settings and contact list are written before CCore is constructed, so they are in place
    // for anything it reads at start-up.
    TestProgramDir dir;
    dir.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
    dir.setValue(QStringLiteral("Network/SamPort"), bridge->port());
    dir.setValue(
        QStringLiteral("Network/SamPrivKey"), testDestination(1) + QStringLiteral("UHJpdmF0ZUtleQ~~"));
    dir.setValue(QStringLiteral("General/Waittime_between_rechecking_offline_users"), 2000);
    dir.writeFile(QStringLiteral("users.config"), usersConfig(n));

    auto core = std::make_unique<CCore>();
    TimerWatch watch;
    watch.start();
    settle(200);
    const double idleWorst = watch.worstMs;

    watch.start();
    const qint64 started = nowNs();
    core->setOnlineStatus(ONLINESTATE_ONLINE);
    const double callMs = (nowNs() - started) / 1e6;
    const bool up = waitUntil([&] { return core->getOnlineStatus() == ONLINESTATE_ONLINE; }, 30000);
    const double upMs = (nowNs() - started) / 1e6;
    // If the session never came up, the second wait is skipped and the run counts as failed.
    const bool all = up
        && waitUntil([&] { return bridge->dialsAnswered.load() >= n; }, parser.value(limit).toInt() * 1000);
    const double allMs = (nowNs() - started) / 1e6;
    // Copied now because the watch keeps running, and the deliberate blocking below would
    // otherwise end up in the result.
    const double worst = watch.worstMs;
    const int ticks = watch.ticks;

    // For comparison in the same run: a dial that waits for its connection to the bridge while the bridge's
    // queue is full holds the event loop for as long as it waits, and a blocking dial did so per contact.
    bridge->paused = true;
    std::vector<std::unique_ptr<QTcpSocket>> filling;
    // Asks for 16 more connections than the backlog, 144 for the default 128, so the queue is full
    // before the timed dial. The vector keeps the sockets alive, as destroying one would close its
    // connection.
    for (int i = 0; i < parser.value(backlog).toInt() + 16; ++i) {
        filling.push_back(std::make_unique<QTcpSocket>());
        filling.back()->connectToHost(QStringLiteral("127.0.0.1"), bridge->port());
    }
    settle(200);
    QTcpSocket blocking;
    const qint64 blockStart = nowNs();
    blocking.connectToHost(QStringLiteral("127.0.0.1"), bridge->port());
    // Waits at most 1000 ms. The result is ignored because only the time spent matters.
    blocking.waitForConnected(1000);
    const double blockedMs = (nowNs() - blockStart) / 1e6;
    filling.clear();
    bridge->paused = false;

    std::printf("contacts %d, bridge takes one connection every %s ms from a queue of %s\n", n,
        qPrintable(parser.value(acceptEvery)), qPrintable(parser.value(backlog)));
    std::printf("  idle event loop: worst delay of a 20 ms timer %.1f ms\n", idleWorst);
    std::printf("  setOnlineStatus returned after %.1f ms; session up after %.0f ms%s\n", callMs, upMs,
        up ? "" : " (NOT UP)");
    std::printf("  %s contacts dialled and answered after %.0f ms (%d answered)\n", all ? "all" : "NOT all",
        allMs, bridge->dialsAnswered.load());
    std::printf("  going online: worst delay of a 20 ms timer %.1f ms over %d ticks (target <= 50 ms)\n",
        worst, ticks);
    // The floor of 0.1 ms keeps the ratio from dividing by zero when no tick was late.
    std::printf("  one blocking wait for a connection to the same bridge, its queue full: %.0f ms (%.0fx the "
                "worst delay above; a blocking dial per contact held the loop that long each)\n",
        blockedMs, blockedMs / qMax(worst, 0.1));

    // The core goes first, while the bridge still answers, and the loop then runs past the session
    // end delay. The bridge is deleted in its own thread before quit(), because a blocking call
    // needs that thread's event loop running.
    core->setOnlineStatus(ONLINESTATE_OFFLINE);
    core.reset();
    settle(CCore::sessionEndDelayMs() + 100);
    QMetaObject::invokeMethod(
        &anchor, [&] { delete bridge; }, Qt::BlockingQueuedConnection);
    bridgeThread.quit();
    bridgeThread.wait();
    // The exit code reflects only whether the session came up and enough dials were answered in
    // time; the 50 ms target is just printed.
    return up && all ? 0 : 1;
}
