// The contact list under load, measured from outside: the built program under a private Xvfb against a
// scripted bridge that plays every contact. Stalls are the delays of _NET_WM_PING messages, which the program
// answers from its GUI thread; CPU comes from /proc; the list is looked at in screenshots.
#include "CProtocol.h"
#include "benchsupport.h"
#include "i2pdrouter.h"
#include "programrig.h"
#include "protocolconstants.h"
#include "testprogramdir.h"
#include "wellbehavedbridge.h"
#include "windowping.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

using namespace Bench;

namespace {
const WellBehavedBridge::Keys keys { testDestination(1).toLatin1(),
    testDestination(1).toLatin1() + "UHJpdmF0ZUtleQ~~" };

// ---- The scripted bridge: the SAM side, and on every dialled stream the contact as a peer plays it.

// One connection to the bridge: SAM lines first; on a dialled stream that was answered, the peer.
struct PlayedPeer
{
    enum Phase { SamLines, ProgramGreeting, Peer, Idle };

    int fd = -1;
    Phase phase = SamLines;
    QByteArray buffer;
    QByteArray packets;
    QByteArray out;
    bool closeOnceWritten = false;
    bool waitsForRoom = false;
    bool answeredState = false;
    bool asked = false;
    bool echoed = false;
    // The contact this dial reached.
    QByteArray destination;
    // A ping sent behind a flood of state reports, not yet echoed.
    bool floodPinged = false;
};

// Reachable contacts answer their dial and greet; unreachable ones are refused as a router refuses a
// destination it finds no lease set for, and the connection is closed. A thread of its own serves every
// connection with epoll on plain non-blocking sockets, at a cost per event that does not grow with the
// number of connections, as a router serves its clients: the program, not the bridge, is what is measured.
// Being a thread of its own, the rig's blocking calls (xdotool, screenshots) hold up neither its answers
// nor the program.
class PeerBridge
{
public:
    explicit PeerBridge(bool reachable)
        : reachable(reachable)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // A short queue would drop the program's calls, which its kernel tries again only a second later:
        // the bridge, not the program, would be measured.
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(listener, 8192) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(
                stderr, "bench_contactlist: the scripted bridge cannot listen: %s\n", std::strerror(errno));
            return;
        }
        listeningPort = ntohs(address.sin_port);
        poller = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(listener, EPOLLIN, EPOLL_CTL_ADD);
        watch(wake, EPOLLIN, EPOLL_CTL_ADD);
        thread = std::thread([this] { run(); });
    }
    ~PeerBridge()
    {
        if (thread.joinable()) {
            stopping = true;
            const quint64 one = 1;
            (void)!::write(wake, &one, sizeof(one));
            thread.join();
        }
        for (auto& [fd, peer] : peers)
            ::close(fd);
        for (int fd : { listener, poller, wake })
            if (fd >= 0)
                ::close(fd);
    }

    quint16 port() const { return listeningPort; }

    const bool reachable;
    std::atomic<qint64> sessionAtNs { 0 };
    std::atomic<int> dials { 0 };
    std::atomic<int> refused { 0 };
    // Contacts that answered our ping after the handshake: the program has taken their state.
    std::atomic<int> online { 0 };
    std::atomic<qint64> lastOnlineNs { 0 };

    // The contact at this destination, once online, sends `reports` in one write and then a ping, whose echo
    // comes once the program has read them all.
    void flood(const QByteArray& destination, const QByteArray& reports)
    {
        {
            std::lock_guard<std::mutex> lock(floodMutex);
            floodDestination = destination;
            floodReports = reports;
        }
        floodWanted = true;
        const quint64 one = 1;
        (void)!::write(wake, &one, sizeof(one));
    }
    std::atomic<bool> floodSent { false };
    std::atomic<qint64> floodEchoNs { 0 };

private:
    void watch(int fd, quint32 events, int operation)
    {
        epoll_event event {};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(poller, operation, fd, &event);
    }

    void run()
    {
        epoll_event events[256];
        while (!stopping) {
            const int ready = ::epoll_wait(poller, events, 256, -1);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener) {
                    take();
                    continue;
                }
                if (fd == wake) {
                    quint64 count = 0;
                    (void)!::read(wake, &count, sizeof(count));
                    if (floodWanted.exchange(false))
                        sendFlood();
                    continue;
                }
                const auto found = peers.find(fd);
                if (found == peers.end())
                    continue;
                PlayedPeer& peer = *found->second;
                if (events[i].events & EPOLLOUT)
                    flush(peer);
                if (peers.count(fd) && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                    readFrom(peer);
            }
        }
    }

    void take()
    {
        int fd;
        while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            auto peer = std::make_unique<PlayedPeer>();
            peer->fd = fd;
            peers.emplace(fd, std::move(peer));
            watch(fd, EPOLLIN, EPOLL_CTL_ADD);
        }
    }

    void sendFlood()
    {
        std::lock_guard<std::mutex> lock(floodMutex);
        for (auto& [fd, peer] : peers) {
            if (peer->phase != PlayedPeer::Peer || peer->destination != floodDestination)
                continue;
            peer->out += floodReports;
            peer->out += "0004" + CProtocol::tagOf(CMD_PING);
            peer->floodPinged = true;
            floodSent = true;
            flush(*peer);
            return;
        }
    }

    void end(PlayedPeer& peer)
    {
        const int fd = peer.fd;
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        peers.erase(fd);
    }

    void readFrom(PlayedPeer& peer)
    {
        QByteArray data;
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(peer.fd, chunk, sizeof(chunk), 0);
            if (got > 0) {
                data.append(chunk, got);
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (got < 0 && errno == EINTR)
                continue;
            // The program closed its end.
            end(peer);
            return;
        }
        if (peer.phase == PlayedPeer::Idle || peer.closeOnceWritten)
            return;
        if (peer.phase == PlayedPeer::SamLines || peer.phase == PlayedPeer::ProgramGreeting) {
            peer.buffer += data;
            data.clear();
            qsizetype end;
            while ((peer.phase == PlayedPeer::SamLines || peer.phase == PlayedPeer::ProgramGreeting)
                && (end = peer.buffer.indexOf('\n')) >= 0) {
                const QByteArray line = peer.buffer.left(end + 1);
                peer.buffer.remove(0, end + 1);
                if (peer.phase == PlayedPeer::SamLines) {
                    samLine(peer, line);
                } else if (line.startsWith(CHAT_GREETING_MARKER)) {
                    // The dialled contact's greeting answers the program's.
                    peer.out += CHAT_GREETING.toLatin1();
                    peer.phase = PlayedPeer::Peer;
                }
            }
            if (peer.phase == PlayedPeer::Peer)
                data = std::exchange(peer.buffer, {});
        }
        if (peer.phase == PlayedPeer::Peer && !data.isEmpty())
            takePackets(peer, data);
        if (peer.phase == PlayedPeer::Peer && peer.answeredState && !peer.asked) {
            // What the peer asks in turn, then a ping: its echo comes once the program has read all of it.
            peer.asked = true;
            for (COMMAND_TAG command : { CMD_GET_CLIENT_NAME, CMD_GET_CLIENT_VERSION, CMD_GET_ONLINE_STATE,
                     CMD_GET_FILETRANSFER_PROTOCOL_VERSION, CMD_GET_USER_INFOS, CMD_PING })
                peer.out += "0004" + CProtocol::tagOf(command);
        }
        flush(peer);
    }

    // Writes what is due; what the socket cannot take yet waits for room.
    void flush(PlayedPeer& peer)
    {
        while (!peer.out.isEmpty()) {
            const ssize_t sent = ::send(peer.fd, peer.out.constData(), size_t(peer.out.size()), MSG_NOSIGNAL);
            if (sent > 0) {
                peer.out.remove(0, sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!peer.waitsForRoom) {
                    peer.waitsForRoom = true;
                    watch(peer.fd, EPOLLIN | EPOLLOUT, EPOLL_CTL_MOD);
                }
                return;
            }
            end(peer);
            return;
        }
        if (peer.waitsForRoom) {
            peer.waitsForRoom = false;
            watch(peer.fd, EPOLLIN, EPOLL_CTL_MOD);
        }
        if (peer.closeOnceWritten)
            end(peer);
    }

    void samLine(PlayedPeer& peer, const QByteArray& line)
    {
        if (line.startsWith("SESSION CREATE")) {
            qint64 none = 0;
            sessionAtNs.compare_exchange_strong(none, nowNs());
        }
        if (line.startsWith("STREAM ACCEPT")) {
            peer.out += WellBehavedBridge::answer(line, keys);
            peer.phase = PlayedPeer::Idle; // a listener nobody calls
            return;
        }
        if (!line.startsWith("STREAM CONNECT")) {
            peer.out += WellBehavedBridge::answer(line, keys);
            return;
        }
        ++dials;
        const qsizetype at = line.indexOf("DESTINATION=");
        if (at >= 0) {
            const qsizetype from = at + qsizetype(sizeof("DESTINATION=") - 1);
            qsizetype to = from;
            while (to < line.size() && line.at(to) != ' ' && line.at(to) != '\n')
                ++to;
            peer.destination = line.mid(from, to - from);
        }
        if (!reachable) {
            ++refused;
            peer.out += "STREAM STATUS RESULT=CANT_REACH_PEER MESSAGE=\"no lease set found\"\n";
            peer.closeOnceWritten = true;
            peer.phase = PlayedPeer::Idle;
            return;
        }
        peer.out += "STREAM STATUS RESULT=OK\n";
        peer.phase = PlayedPeer::ProgramGreeting;
    }

    // The program's packets: four hexadecimal digits of length, then the tag and its payload.
    void takePackets(PlayedPeer& peer, const QByteArray& data)
    {
        peer.packets += data;
        qsizetype at = 0;
        while (peer.packets.size() - at >= 8) {
            bool ok = false;
            const int length = peer.packets.mid(at, 4).toInt(&ok, 16);
            if (!ok) {
                peer.packets.clear();
                return;
            }
            if (peer.packets.size() - at - 4 < length)
                break;
            takePacket(peer, peer.packets.mid(at + 4, length));
            at += 4 + length;
        }
        peer.packets.remove(0, at);
    }

    void takePacket(PlayedPeer& peer, const QByteArray& packet)
    {
        const QByteArray tag = packet.left(4);
        const auto answer = [&peer](MESSAGE_TAG message, const QString& text) {
            peer.out += CProtocol::framed(message, text.toUtf8());
        };
        if (tag == CProtocol::tagOf(MSG_PING_ECHO)) {
            if (peer.floodPinged) {
                peer.floodPinged = false;
                floodEchoNs = nowNs();
            } else if (!peer.echoed) {
                peer.echoed = true;
                lastOnlineNs = nowNs();
                ++online;
            }
        } else if (tag == CProtocol::tagOf(CMD_GET_CLIENT_NAME)) {
            answer(MSG_CLIENT_NAME, CLIENT_NAME);
        } else if (tag == CProtocol::tagOf(CMD_GET_CLIENT_VERSION)) {
            answer(MSG_CLIENT_VERSION, CLIENT_VERSION);
        } else if (tag == CProtocol::tagOf(CMD_GET_PROTOCOL_VERSION)) {
            answer(MSG_PROTOCOL_VERSION, PROTOCOL_VERSION);
        } else if (tag == CProtocol::tagOf(CMD_GET_FILETRANSFER_PROTOCOL_VERSION)) {
            answer(MSG_FILETRANSFER_PROTOCOL_VERSION, FILETRANSFER_PROTOCOL_VERSION);
        } else if (tag == CProtocol::tagOf(CMD_GET_ONLINE_STATE)) {
            answer(MSG_STATE_ONLINE, QString());
            peer.answeredState = true;
        } else if (tag == CProtocol::tagOf(CMD_GET_USER_INFOS)) {
            answer(MSG_USERINFO_NICKNAME, QStringLiteral("peer"));
            answer(MSG_USERINFO_GENDER, QString());
            answer(MSG_USERINFO_INTERESTS, QString());
            answer(MSG_USERINFO_AGE, QStringLiteral("0"));
        } else if (tag == CProtocol::tagOf(CMD_PING)) {
            answer(MSG_PING_ECHO, QString());
        }
    }

    int listener = -1;
    int poller = -1;
    int wake = -1;
    quint16 listeningPort = 0;
    std::atomic<bool> stopping { false };
    std::unordered_map<int, std::unique_ptr<PlayedPeer>> peers;
    std::thread thread;
    std::atomic<bool> floodWanted { false };
    std::mutex floodMutex;
    QByteArray floodDestination;
    QByteArray floodReports;
};

// ---- The program

// CPU time of another process so far (user and system), in nanoseconds; -1 when it cannot be read.
qint64 cpuNsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after the name.
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000000000 / sysconf(_SC_CLK_TCK);
}

QByteArray usersConfig(int contacts)
{
    QList<ProgramRig::Contact> list;
    list.reserve(contacts);
    for (int i = 0; i < contacts; ++i)
        list.append({ QStringLiteral("Contact %1").arg(i), testDestination(100 + i) });
    return ProgramRig::usersConfig(list);
}

bool failed(const ProgramRig& program)
{
    std::fprintf(stderr, "bench_contactlist: %s\n", qPrintable(program.errorString()));
    return false;
}

// The program started on the display, against the bridge, with this open-files soft limit, as a desktop
// session gives it; its main window once shown, or empty.
QString startProgram(ProgramRig& program, quint16 bridgePort, int contacts, rlim_t softLimit)
{
    if (!program.prepare()) {
        failed(program);
        return QString();
    }
    program.useBridge(QStringLiteral("127.0.0.1"), bridgePort, bridgeSessionOptions());
    program.setValue(QStringLiteral("Network/SamPrivKey"), QString::fromLatin1(keys.privateKey));
    program.writeFile(QStringLiteral("users.config"), usersConfig(contacts));
    // The child takes the limit this process has when it starts.
    rlimit own {};
    getrlimit(RLIMIT_NOFILE, &own);
    rlimit child = own;
    child.rlim_cur = qMin(softLimit, own.rlim_max);
    setrlimit(RLIMIT_NOFILE, &child);
    const bool started = program.start();
    setrlimit(RLIMIT_NOFILE, &own);
    const QString main = started ? program.waitForWindow(QStringLiteral("Wispline"), 120000) : QString();
    if (main.isEmpty())
        failed(program);
    return main;
}

// "Online" is the first entry of the selector's list, under the contact list.
bool pickOnline(const XvfbDisplay& display, ProgramRig& program, const QString& window)
{
    const QRect frame = program.geometry(window);
    // A pointer already where the click goes never moves, and a move that waits for that waits forever.
    runXdotool(display, { QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0") });
    if (!program.click(window, QPoint(frame.width() / 2, frame.height() - 44)))
        return failed(program);
    settle(300);
    return program.key(QStringLiteral("Home Return")) || failed(program);
}

void quit(ProgramRig& program)
{
    program.sendSignal(SIGTERM);
    if (!program.waitForExit(60000))
        std::fprintf(stderr, "bench_contactlist: the program did not end after SIGTERM\n");
}

// The contact list's part of the window: between the tool bar and the own-state selector.
QRect listRegion(const QImage& picture)
{
    return QRect(0, 40, picture.width(), picture.height() - 100);
}

// The hue of a state icon as the list shows it.
int stateIconHue(const char* name)
{
    const QString source = qEnvironmentVariable("WISPLINE_SOURCE_DIR", QStringLiteral("."));
    return iconHue(
        source + QStringLiteral("/resources/icons/") + QLatin1String(name) + QStringLiteral(".png"));
}

struct Pictures
{
    QString folder;
    QString save(ProgramRig& program, const QString& window, const QString& name) const
    {
        const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
        program.grab(window, file);
        return file;
    }
};

// ---- The runs

struct OnlineRun
{
    bool ok = false;
    int online = 0;
    double totalMs = 0;
    double worstStallMs = 0;
    double idleStallMs = 0;
    int pings = 0;
    // CPU time over the run: the program's, and this process's (the bridge playing every contact).
    double programCpuMs = 0;
    double bridgeCpuMs = 0;
};

// What is done with the program once every contact is online, before it is ended.
using OnlineThen = std::function<void(ProgramRig& program, const QString& main, PeerBridge& bridge)>;

OnlineRun comingOnline(const XvfbDisplay& display, int contacts, rlim_t softLimit, int limitSeconds,
    const Pictures& pictures, const OnlineThen& then = {})
{
    OnlineRun run;
    PeerBridge bridge(true);
    ProgramRig program(display);
    const QString main = startProgram(program, bridge.port(), contacts, softLimit);
    if (main.isEmpty())
        return run;
    auto pinger = std::make_unique<WmPinger>(display.name(), main, 50);
    settle(1000);
    run.idleStallMs = pinger->worstMs();
    pinger->reset();
    if (!pickOnline(display, program, main))
        return run;
    const qint64 programCpu = cpuNsOf(program.pid());
    const qint64 bridgeCpu = cpuNs();
    const qint64 deadline = nowNs() + qint64(limitSeconds) * 1000000000;
    qint64 lastProgress = nowNs();
    int lastOnline = 0;
    bool halfShown = false;
    // Done when every contact is online, or when none came for a while (descriptors ran out, say).
    while (bridge.online < contacts && nowNs() < deadline && program.isRunning()) {
        settle(100);
        if (qEnvironmentVariableIsSet("BENCH_TRACE") && bridge.sessionAtNs)
            std::printf("    %6.0f ms: %d dialled, %d online, worst stall %.0f ms\n",
                (nowNs() - bridge.sessionAtNs) / 1e6, bridge.dials.load(), bridge.online.load(),
                pinger->worstMs());
        if (bridge.online != lastOnline) {
            lastOnline = bridge.online;
            lastProgress = nowNs();
        }
        if (!halfShown && bridge.online >= contacts / 2) {
            halfShown = true;
            pictures.save(program, main, QStringLiteral("online-%1-half").arg(contacts));
        }
        if (bridge.sessionAtNs && nowNs() - lastProgress > 30000000000LL)
            break;
    }
    run.programCpuMs = (cpuNsOf(program.pid()) - programCpu) / 1e6;
    run.bridgeCpuMs = (cpuNs() - bridgeCpu) / 1e6;
    settle(500); // the list's update after the last contact, and a few more pings
    run.online = bridge.online;
    run.ok = run.online == contacts;
    run.totalMs = (bridge.lastOnlineNs - bridge.sessionAtNs) / 1e6;
    run.worstStallMs = pinger->worstMs();
    run.pings = pinger->answered();
    pinger.reset();
    std::printf("    picture: %s\n",
        qPrintable(pictures.save(program, main, QStringLiteral("online-%1-end").arg(contacts))));
    if (run.ok && then)
        then(program, main, bridge);
    quit(program);
    return run;
}

struct FloodRun
{
    bool ok = false;
    int reports = 0;
    double readMs = 0;
    double worstStallMs = 0;
    // Pixels of the list in the last state's hue, and in the hues of the states before it.
    int lastStatePixels = 0;
    int earlierStatePixels = 0;
};

// With every contact online, the first one listed sends 64 KiB of state reports in one write, alternating
// between two states and ending in a third that no other contact is in.
FloodRun stateFlood(
    const XvfbDisplay& display, int contacts, rlim_t softLimit, int limitSeconds, const Pictures& pictures)
{
    FloodRun run;
    const int last = stateIconHue("dnd");
    const QList<int> earlier { stateIconHue("xa"), stateIconHue("chatty") };
    const QByteArray lastReport = CProtocol::framed(MSG_STATE_DONT_DISTURB, {});
    QByteArray reports;
    while (reports.size() + lastReport.size() < 64 * 1024) {
        reports += CProtocol::framed(run.reports % 2 ? MSG_STATE_AWAY : MSG_STATE_WANTTOCHAT, {});
        ++run.reports;
    }
    reports += lastReport;
    ++run.reports;
    const OnlineRun online = comingOnline(display, contacts, softLimit, limitSeconds, pictures,
        [&](ProgramRig& program, const QString& main, PeerBridge& bridge) {
            auto pinger = std::make_unique<WmPinger>(display.name(), main, 50);
            settle(500);
            pinger->reset();
            const qint64 start = nowNs();
            bridge.flood(testDestination(100).toLatin1(), reports);
            if (!waitUntil([&] { return bridge.floodEchoNs != 0; }, 120000) || !bridge.floodSent)
                return;
            run.readMs = (bridge.floodEchoNs - start) / 1e6;
            settle(500); // the list's update after the last report
            run.worstStallMs = pinger->worstMs();
            pinger.reset();
            const QString file = pictures.save(program, main, QStringLiteral("flood-%1-end").arg(contacts));
            std::printf("    picture: %s\n", qPrintable(file));
            const QImage picture(file);
            if (picture.isNull())
                return;
            run.lastStatePixels = pixelsWithHue(picture, listRegion(picture), last);
            for (const int hue : earlier)
                if (qAbs(hue - last) > 30)
                    run.earlierStatePixels += pixelsWithHue(picture, listRegion(picture), hue);
            run.ok = true;
        });
    run.ok = run.ok && online.ok;
    return run;
}

struct UnreachableRun
{
    bool ok = false;
    double cpuPercent = 0;
    int shots = 0;
    int blank = 0;
    double worstStallMs = 0;
    int dials = 0;
};

UnreachableRun staysUnreachable(
    const XvfbDisplay& display, int contacts, int seconds, rlim_t softLimit, const Pictures& pictures)
{
    UnreachableRun run;
    PeerBridge bridge(false);
    ProgramRig program(display);
    const QString main = startProgram(program, bridge.port(), contacts, softLimit);
    if (main.isEmpty() || !pickOnline(display, program, main))
        return run;
    // The first round of dials, refused, before the steady state is measured.
    waitUntil([&] { return bridge.refused >= contacts; }, 120000);
    settle(2000);
    const int red = stateIconHue("red");
    auto pinger = std::make_unique<WmPinger>(display.name(), main, 50);
    const int dialsBefore = bridge.dials;
    const qint64 cpuBefore = cpuNsOf(program.pid());
    const qint64 started = nowNs();
    for (int second = 0; second < seconds && program.isRunning(); ++second) {
        const QString name
            = QStringLiteral("unreachable-%1-%2").arg(contacts).arg(second, 2, 10, QLatin1Char('0'));
        const QString file = pictures.save(program, main, name);
        const QImage picture(file);
        ++run.shots;
        // Every listed contact is unreachable: a list that shows anything shows red state icons.
        if (picture.isNull() || pixelsWithHue(picture, listRegion(picture), red) == 0) {
            ++run.blank;
            std::printf("    blank list: %s\n", qPrintable(file));
        } else if (second != 0 && second != seconds - 1) {
            QFile::remove(file);
        }
        const qint64 next = started + qint64(second + 1) * 1000000000;
        while (nowNs() < next)
            settle(int(qMax<qint64>(1, (next - nowNs()) / 1000000)));
    }
    const qint64 elapsed = nowNs() - started;
    const qint64 cpuAfter = cpuNsOf(program.pid());
    run.ok = cpuBefore >= 0 && cpuAfter >= 0 && program.isRunning();
    run.cpuPercent = 100.0 * double(cpuAfter - cpuBefore) / double(elapsed);
    run.worstStallMs = pinger->worstMs();
    pinger.reset();
    run.dials = bridge.dials - dialsBefore;
    quit(program);
    return run;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_contactlist"));
    catchInterrupts();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The built program under Xvfb against a scripted bridge that plays every contact: N contacts coming "
        "online (small and large N), and contacts that stay unreachable."));
    parser.addHelpOption();
    const QCommandLineOption small(QStringLiteral("small"),
        QStringLiteral("Contacts of the first online run."), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption large(QStringLiteral("large"),
        QStringLiteral("Contacts of the second online run."), QStringLiteral("n"), QStringLiteral("5000"));
    const QCommandLineOption unreachable(QStringLiteral("unreachable"),
        QStringLiteral("Contacts of the unreachable run."), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
        QStringLiteral("How long the unreachable run is measured."), QStringLiteral("s"),
        QStringLiteral("60"));
    const QCommandLineOption limit(QStringLiteral("limit"),
        QStringLiteral("Longest an online run waits for its contacts."), QStringLiteral("s"),
        QStringLiteral("600"));
    const QCommandLineOption flooded(QStringLiteral("flooded"),
        QStringLiteral("Contacts listed while one of them floods the program with state reports."),
        QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption many(QStringLiteral("many"),
        QStringLiteral("Contacts coming online with the open-files soft limit as a desktop sets it."),
        QStringLiteral("n"), QStringLiteral("1500"));
    const QCommandLineOption nofile(QStringLiteral("nofile"),
        QStringLiteral("The program's open-files soft limit at start, as a desktop session sets it."),
        QStringLiteral("n"), QStringLiteral("1024"));
    const QCommandLineOption only(QStringLiteral("only"),
        QStringLiteral("Only this part: online, unreachable, flood or descriptors."), QStringLiteral("part"));
    parser.addOptions({ small, large, unreachable, seconds, limit, flooded, many, nofile, only });
    parser.process(app);
    const QString part = parser.value(only);
    const rlim_t softLimit = rlim_t(parser.value(nofile).toLongLong());

    const QString missing = missingProgramRigTools();
    if (!missing.isEmpty()) {
        std::fprintf(stderr, "bench_contactlist: %s\n", qPrintable(missing));
        return 2;
    }
    // This process holds the bridge's end of every contact's stream.
    rlimit own {};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);

    XvfbDisplay display;
    if (!display.start(QSize(1024, 768))) {
        std::fprintf(stderr, "bench_contactlist: %s\n", qPrintable(display.errorString()));
        return 2;
    }
    Pictures pictures { QDir(programRunsFolder()).filePath(QStringLiteral("bench-contactlist")) };
    QDir(pictures.folder).removeRecursively();
    QDir().mkpath(pictures.folder);
    std::printf("  program's open-files soft limit at start %llu; pictures in %s\n",
        static_cast<unsigned long long>(softLimit), qPrintable(pictures.folder));
    std::fflush(stdout);

    int status = 0;
    if (part.isEmpty() || part == QLatin1String("online")) {
        const int n1 = parser.value(small).toInt();
        const int n2 = parser.value(large).toInt();
        QList<OnlineRun> runs;
        for (const int n : { n1, n2 }) {
            if (interrupted())
                return 1;
            const OnlineRun run = comingOnline(display, n, softLimit, parser.value(limit).toInt(), pictures);
            runs << run;
            std::printf("  %5d contacts coming online: %s%d online, the last %.0f ms after the session's "
                        "start; worst stall %.0f ms (%d pings answered; idle before: %.1f ms); CPU of the "
                        "program %.0f ms, of the bridge %.0f ms\n",
                n, run.ok ? "" : "NOT ALL: ", run.online, run.totalMs, run.worstStallMs, run.pings,
                run.idleStallMs, run.programCpuMs, run.bridgeCpuMs);
            std::fflush(stdout);
            if (!run.ok)
                status = 1;
        }
        std::printf(
            "  total time %d/%d contacts  %.2f (at most 6)\n", n2, n1, runs[1].totalMs / runs[0].totalMs);
        std::printf("  worst stall at %d contacts %.0f ms (at most 100)\n", n2, runs[1].worstStallMs);
    }
    if (part.isEmpty() || part == QLatin1String("unreachable")) {
        const int n = parser.value(unreachable).toInt();
        const UnreachableRun run
            = staysUnreachable(display, n, parser.value(seconds).toInt(), softLimit, pictures);
        std::printf("  %d contacts unreachable for %d s: the program's CPU %.2f %% of a core (under 2); "
                    "list blank in %d of %d screenshots (none); %d re-dials; worst stall %.0f ms\n",
            n, parser.value(seconds).toInt(), run.cpuPercent, run.blank, run.shots, run.dials,
            run.worstStallMs);
        if (!run.ok)
            status = 1;
    }
    if (part.isEmpty() || part == QLatin1String("flood")) {
        const int n = parser.value(flooded).toInt();
        const FloodRun run = stateFlood(display, n, softLimit, parser.value(limit).toInt(), pictures);
        std::printf(
            "  %d contacts listed, one sends %d state reports (64 KiB) in one write: %sread in %.0f ms; "
            "worst stall %.0f ms (at most 100); the list ends in the last state: %s (its hue in %d "
            "pixels, the earlier states' in %d)\n",
            n, run.reports, run.ok ? "" : "FAILED: ", run.readMs, run.worstStallMs,
            run.lastStatePixels > 0 && run.earlierStatePixels == 0 ? "yes" : "NO", run.lastStatePixels,
            run.earlierStatePixels);
        if (!run.ok)
            status = 1;
    }
    if (part.isEmpty() || part == QLatin1String("descriptors")) {
        const int n = parser.value(many).toInt();
        const OnlineRun run = comingOnline(display, n, softLimit, parser.value(limit).toInt(), pictures);
        std::printf(
            "  %d contacts coming online, open-files limits %llu soft, %llu hard at start: %s%d online, "
            "the last %.0f ms after the session's start; worst stall %.0f ms\n",
            n, static_cast<unsigned long long>(softLimit), static_cast<unsigned long long>(own.rlim_max),
            run.ok ? "all " : "NOT ALL: ", run.online, run.totalMs, run.worstStallMs);
        if (!run.ok)
            status = 1;
    }
    return status;
}
