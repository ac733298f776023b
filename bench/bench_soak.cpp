// Soak: a core flooded by callers that never stop writing and never read; memory growth and worst timer
// delay.
#include "CCore.h"
#include "CProtocol.h"
#include "CUser.h"
#include "benchsupport.h"
#include "testprogramdir.h"
#include "wellbehavedbridge.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>
#include <unistd.h>

using namespace Bench;

namespace {
// Lateness subtracts this interval from the gap between two ticks, so the timer and the
// subtraction must share it.
constexpr int timerMs = 20;
// The flooding side keeps this much queued towards the bridge's socket: it writes as fast as TCP takes it.
constexpr qint64 floodWindow = 256 * 1024;

// ---- The child: a bridge that answers every command, and whose callers flood the core on command.

class FloodingBridge : public QObject
{
public:
    // Listens first and then prints the port, because runParent takes the first output as the sign
    // that the bridge can be dialled. The flush is needed: stdout is a pipe here, and the line
    // would otherwise sit in the buffer until the parent gives up.
    FloodingBridge()
        : input(STDIN_FILENO, QSocketNotifier::Read)
    {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, &FloodingBridge::take);
        connect(&input, &QSocketNotifier::activated, this, &FloodingBridge::readCommand);
        std::printf("PORT %u\n", unsigned(server.serverPort()));
        std::fflush(stdout);
    }

private:
    void take()
    {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            // A command may arrive in pieces, so the shared buffer keeps an unfinished line until
            // a later read brings its newline. Sockets that sent STREAM ACCEPT are queued as
            // listeners, which flood() later turns into callers.
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                if (flooding.contains(socket))
                    return; // a flooding peer never reads what the core says
                buffer->append(socket->readAll());
                qsizetype end;
                while ((end = buffer->indexOf('\n')) >= 0) {
                    const QByteArray line = buffer->left(end);
                    buffer->remove(0, end + 1);
                    socket->write(WellBehavedBridge::answer(line, keys));
                    if (line.startsWith("STREAM ACCEPT"))
                        listeners.push_back(socket);
                }
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Both lists hold bare pointers, so a socket is struck from them as it is destroyed;
            // otherwise flood() could pick one that is gone. The pointer is just compared here,
            // not used.
            connect(socket, &QObject::destroyed, this, [this, socket] {
                flooding.removeOne(socket);
                listeners.erase(std::remove(listeners.begin(), listeners.end(), socket), listeners.end());
            });
        }
    }

    void readCommand()
    {
        // Plain read() rather than stdio, so no command can hide in a buffer the notifier does not
        // watch. Anything beyond 256 bytes stays in the pipe and wakes the notifier again. End of
        // input means the parent is gone, and the child then exits too.
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(chunk, qsizetype(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "FLOOD" && words.size() == 5)
                flood(words[1], words[2].toInt(), words[3].toInt(), words[4].toLongLong());
            else if (words.value(0) == "QUIT")
                QCoreApplication::exit(0);
        }
    }

    // A stranger calls on the waiting listener, greets, and then writes packets without end until the time or
    // the volume is up.
    void flood(const QByteArray& kind, int caller, int seconds, qint64 limit)
    {
        // The answer is a FAIL line rather than silence, so that the parent stops waiting at once
        // and reports the reason.
        if (listeners.empty()) {
            std::printf("FAIL no listener waits\n");
            std::fflush(stdout);
            return;
        }
        // The oldest waiting listener becomes the caller and leaves the queue, as one accepted
        // stream serves one caller. Being in `flooding` makes its readyRead handler return without
        // reading.
        QTcpSocket* socket = listeners.front();
        listeners.pop_front();
        flooding.append(socket);
        // What the core answers stays with TCP and then with the core: the system holds as little as it
        // allows.
        socket->setReadBufferSize(1);
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        QByteArray packets;
        if (kind == "chat") {
            const QByteArray message = CProtocol::framed(MSG_CHAT_MESSAGE, QByteArray(1000, 'm'));
            for (int i = 0; i < 64; ++i)
                packets += message;
        } else {
            // State reports, or commands the core answers: pings (one answer each) and user-info requests
            // (four).
            const QByteArray packet = kind == "small" ? CProtocol::framed(MSG_STATE_ONLINE, QByteArray())
                : kind == "pings"                     ? QByteArray("00041000")
                                                      : QByteArray("00041006");
            // Whole packets are repeated up to 64 KiB, so every write ends on a packet boundary:
            // an 8-byte ping goes in 65536 / 8 = 8192 times.
            while (packets.size() < 64 * 1024)
                packets += packet;
        }
        // On an accepted SAM stream the caller's destination comes first, on a line of its own,
        // and the peer's data follows. The greeting is not counted in `sent`.
        socket->write(testDestination(caller).toLatin1() + '\n' + "CHATSYSTEM\t0.3\n");
        auto sent = std::make_shared<qint64>(0);
        // Widened before multiplying: 3 seconds are already 3000000000 ns, more than a 32-bit int
        // holds.
        const qint64 end = nowNs() + qint64(seconds) * 1000000000;
        auto pump = std::make_shared<std::function<void()>>();
        auto done = std::make_shared<bool>(false);
        *pump = [socket, packets, sent, end, limit, pump, done] {
            // The 100 ms timer can still fire between the abort and the deferred deletion of the
            // socket.
            if (*done)
                return;
            // `done` must be set before abort(), which emits disconnected at once: that handler
            // would otherwise print a second DONE line, and the parent would take it for the next
            // flood's answer.
            if (nowNs() >= end || *sent >= limit) {
                *done = true;
                QObject::disconnect(socket, &QTcpSocket::bytesWritten, nullptr, nullptr);
                std::printf("DONE %lld\n", *sent);
                std::fflush(stdout);
                socket->abort();
                return;
            }
            // Tops the queue up to the window and returns, leaving the event loop to send. Both
            // bounds are checked between batches, so queue and volume can overshoot by less than
            // one batch. `sent` counts bytes handed to the socket, including those abort()
            // discards.
            while (socket->bytesToWrite() < floodWindow && *sent < limit) {
                socket->write(packets);
                *sent += packets.size();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, [pump] { (*pump)(); });
        // The core may end the stream itself.
        connect(socket, &QTcpSocket::disconnected, socket, [sent, done] {
            if (*done)
                return;
            *done = true;
            // runParent looks for this exact ending to tell a stream the core closed from one that
            // ran to its bound.
            std::printf("DONE %lld closed by the core\n", *sent);
            std::fflush(stdout);
        });
        // A peer the core has stopped reading writes nothing more, but its time still ends.
        auto* ender = new QTimer(socket);
        connect(ender, &QTimer::timeout, socket, [pump] { (*pump)(); });
        ender->start(100);
        (*pump)();
    }

    QTcpServer server;
    QSocketNotifier input;
    QByteArray pending;
    std::deque<QTcpSocket*> listeners;
    QList<QTcpSocket*> flooding;
    // The second key is the first one's text followed by 368 more characters, as a SAM private key
    // begins with its public destination.
    WellBehavedBridge::Keys keys { testDestination(7001).toLatin1(),
        testDestination(7001).toLatin1() + testDestination(7002).toLatin1().left(368) };
};

// ---- The parent: the core, its timer, its memory.

struct Lateness
{
    qint64 last = 0;
    qint64 worstNs = 0;
    QTimer timer;

    // Called before each flood to forget the previous worst delay. The handler is connected just
    // while the timer is idle, since a second connection would run it twice per tick.
    void start()
    {
        last = nowNs();
        worstNs = 0;
        if (!timer.isActive()) {
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, [this] {
                const qint64 now = nowNs();
                // A tick 65 ms after the last one counts as 45 ms late; an early tick gives a
                // negative value, which the maximum drops.
                worstNs = qMax(worstNs, now - last - qint64(timerMs) * 1000000);
                last = now;
            });
            timer.start(timerMs);
        }
    }
};

// Starts this same executable as the bridge, brings a core online against it, then runs the four
// floods in turn on that one core. Returns 1 if the set-up fails or a flood does not end. The
// limits printed with the results do not affect the status.
int runParent(int seconds, qint64 megabytes)
{
    QProcess bridge;
    bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bridge.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--bridge") });
    if (!bridge.waitForStarted(5000) || !bridge.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench_soak: the bridge process did not start\n");
        return 1;
    }
    const QByteArray portLine = bridge.readLine().trimmed();
    // "PORT 40123" loses its first five characters and leaves 40123.
    const quint16 port = quint16(portLine.mid(5).toUInt());

    const TestProgramDir dir;
    QDir::setCurrent(dir.path()); // the debug log's bound comes from the working directory
    dir.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
    dir.setValue(QStringLiteral("Network/SamPort"), port);
    auto core = std::make_unique<CCore>();
    core->setSoundMute(true);
    core->setOnlineStatus(ONLINESTATE_ONLINE);
    if (!waitUntil(
            [&] {
                return core->getOnlineStatus() == ONLINESTATE_ONLINE && !core->getMyDestination().isEmpty();
            },
            10000)) {
        std::fprintf(stderr, "bench_soak: the core did not go online on the flooding bridge\n");
        return 1;
    }
    settle(300);

    Lateness lateness;
    int status = 0;
    int caller = 100;
    for (const char* kind : { "chat", "small", "pings", "requests" }) {
        settle(200);
        // Taken anew for each flood, so memory still held from an earlier one counts as start, not
        // as growth.
        const qint64 rss0 = rssKiB();
        qint64 rssPeak = rss0;
        QTimer sampler; // every 100 ms: a cost far below what is measured
        QObject::connect(&sampler, &QTimer::timeout, [&rssPeak] { rssPeak = qMax(rssPeak, rssKiB()); });
        sampler.start(100);
        const qint64 cpu0 = cpuNs();
        lateness.start();
        // With the defaults the first command reads "FLOOD chat 100 10 209715200": kind, caller,
        // seconds, bytes. The caller number rises with each flood, so each comes from another
        // destination.
        bridge.write(QByteArray("FLOOD ") + kind + ' ' + QByteArray::number(caller++) + ' '
            + QByteArray::number(seconds) + ' ' + QByteArray::number(megabytes * 1048576) + '\n');
        QByteArray said;
        // The bridge ends a flood by itself after `seconds`; the 30 more are slack. On a timeout
        // `said` is still empty and the flood is reported as failed below.
        waitUntil(
            [&] {
                while (bridge.canReadLine())
                    said = bridge.readLine().trimmed();
                return said.startsWith("DONE") || said.startsWith("FAIL");
            },
            (seconds + 30) * 1000);
        // What the core still holds unread comes after the peer stopped: the time it takes counts too.
        settle(1000);
        sampler.stop();
        // One last sample, for growth since the sampler's latest tick.
        rssPeak = qMax(rssPeak, rssKiB());
        const double cpuMs = double(cpuNs() - cpu0) / 1e6;
        if (!said.startsWith("DONE")) {
            std::fprintf(stderr, "bench_soak: the %s flood did not end: %s\n", kind, said.constData());
            status = 1;
            break;
        }
        // "DONE 1048576 closed by the core" gives 1048576: the first word after "DONE ".
        const qint64 sent = said.mid(5).split(' ').value(0).toLongLong();
        const bool closedByCore = said.endsWith("closed by the core");
        // Summed over all users the core lists now, so lines kept from earlier floods are
        // included.
        qint64 historyLines = 0;
        for (CUser* user : core->getUserList())
            historyLines += user->getAllChatMessages().size();
        const char* what = qstrcmp(kind, "chat") == 0 ? "1000-byte chat messages"
            : qstrcmp(kind, "small") == 0             ? "8-byte state reports"
            : qstrcmp(kind, "pings") == 0             ? "pings, one answer each"
                                                      : "user-info requests, four answers each";
        std::printf(
            "%s flood (%s), at most %d s and %lld MiB: %.1f MiB written by the peer%s, core CPU %.0f ms\n",
            kind, what, seconds, megabytes, double(sent) / 1048576.0,
            closedByCore ? " before the core closed its stream" : "", cpuMs);
        std::printf("  RSS growth %lld KiB (peak %lld KiB, start %lld KiB); %lld history lines held\n",
            rssPeak - rss0, rssPeak, rss0, historyLines);
        std::printf("  worst delay of a %d ms timer %.1f ms (at most 100)\n", timerMs,
            double(lateness.worstNs) / 1e6);
        std::fflush(stdout);
    }
    lateness.timer.stop();
    // The core goes offline and is destroyed while the bridge still runs, so its streams have a
    // live peer to the end; the bridge is told to quit after that.
    core->setOnlineStatus(ONLINESTATE_OFFLINE);
    settle(200);
    core.reset();
    bridge.write("QUIT\n");
    if (!bridge.waitForFinished(5000))
        bridge.kill();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    // Handled before the parser, which does not know --bridge and would end the process with an
    // error. The bridge needs no GUI, so a QCoreApplication will do.
    if (argc >= 2 && qstrcmp(argv[1], "--bridge") == 0) {
        QCoreApplication app(argc, argv);
        FloodingBridge bridge;
        return app.exec();
    }
    // Has to come before QApplication, which picks its platform plugin when constructed.
    useOffscreenPlatform();
    QApplication app(argc, argv);
    catchInterrupts();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Floods a core with chat messages, small packets, pings and user-info requests from a peer that "
        "never "
        "reads, each for a bounded time; prints its RSS growth and the worst delay of a 20 ms timer."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Length of each flood."),
        QStringLiteral("s"), QStringLiteral("10"));
    // The history keeps what a stranger writes: without a bound the chat flood grows the core by twice that.
    const QCommandLineOption megabytes(QStringLiteral("megabytes"),
        QStringLiteral("Most MiB each flood writes."), QStringLiteral("n"), QStringLiteral("200"));
    parser.addOptions({ seconds, megabytes });
    parser.process(app);
    // Text that is not a number converts to 0, which qMax raises to 1, as it does negative values.
    return runParent(
        qMax(1, parser.value(seconds).toInt()), qMax<qint64>(1, parser.value(megabytes).toLongLong()));
}
