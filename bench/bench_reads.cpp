// A 64 KiB chat packet in 1-byte reads through a data stream and its packet manager, against a bare reader.
#include "CDebugMessageManager.h"
#include "CI2PStream.h"
#include "CPacketManager.h"
#include "benchsupport.h"
#include "wellbehavedbridge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Bench;

namespace {
// The largest packet: four hex digits of length, then a tag and its payload.
constexpr int packetLength = 0xFFFC;
const QByteArray destination(516, 'A');

// Answers the SAM lines of each connection it takes; once a stream is up, its socket is the benchmark's.
class ScriptedBridge : public QObject
{
public:
    ScriptedBridge() { server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server.serverPort(); }

    // The bridge's end of the next stream that finishes its handshake.
    QTcpSocket* nextStream(int timeoutMs)
    {
        ready = nullptr;
        waitUntil([this] { return ready != nullptr; }, timeoutMs);
        return ready;
    }

    void listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    qsizetype end;
                    while ((end = buffer->indexOf('\n')) >= 0) {
                        const QByteArray line = buffer->left(end);
                        buffer->remove(0, end + 1);
                        socket->write(WellBehavedBridge::answer(line, keys));
                        socket->flush();
                        if (line.startsWith("STREAM CONNECT")) {
                            socket->disconnect(this);
                            ready = socket;
                            return;
                        }
                    }
                });
            }
        });
    }

private:
    QTcpServer server;
    WellBehavedBridge::Keys keys { QByteArray(516, 'A'), QByteArray(884, 'A') };
    QTcpSocket* ready = nullptr;
};

// One reader: how many bytes it has taken and how many whole packets it has seen.
struct Reader
{
    qint64 bytes = 0;
    int packets = 0;
};

QByteArray packet()
{
    QByteArray bytes = QByteArray::number(packetLength, 16).toUpper().rightJustified(4, '0');
    bytes += "0000"; // a tag: the packet manager cuts packets, it does not read them
    bytes += QByteArray(packetLength - 4, 'x');
    return bytes;
}

struct Cost
{
    double wallMs = 0;
    double cpuMs = 0;
};

// The packet from the bridge, one byte at a time, each written only once the reader has taken the one before.
bool feedByteByByte(QTcpSocket* bridgeEnd, const Reader& reader, const QByteArray& bytes, Cost* cost)
{
    const qint64 wall0 = nowNs();
    const qint64 cpu0 = cpuNs();
    const qint64 start = reader.bytes;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bridgeEnd->write(bytes.constData() + i, 1);
        bridgeEnd->flush();
        while (reader.bytes < start + i + 1) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (interrupted())
                return false;
        }
    }
    cost->wallMs = double(nowNs() - wall0) / 1e6;
    cost->cpuMs = double(cpuNs() - cpu0) / 1e6;
    return true;
}

bool feedAtOnce(QTcpSocket* bridgeEnd, const Reader& reader, const QByteArray& bytes, Cost* cost)
{
    const qint64 wall0 = nowNs();
    const qint64 cpu0 = cpuNs();
    const qint64 target = reader.bytes + bytes.size();
    bridgeEnd->write(bytes);
    bridgeEnd->flush();
    if (!waitUntil([&] { return reader.bytes >= target; }, 10000))
        return false;
    cost->wallMs = double(nowNs() - wall0) / 1e6;
    cost->cpuMs = double(cpuNs() - cpu0) / 1e6;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    catchInterrupts();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A 64 KiB chat packet in 1-byte reads through a data stream and its packet manager, against a bare "
        "socket reader on the same scripted bridge."));
    parser.addHelpOption();
    const QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("Packets per reader and way."),
        QStringLiteral("n"), QStringLiteral("5"));
    parser.addOption(rounds);
    parser.process(app);
    const int count = qMax(1, parser.value(rounds).toInt());

    // The debug log reads its bound from the working directory.
    QTemporaryDir work;
    QDir::setCurrent(work.path());

    ScriptedBridge bridge;
    bridge.listen();

    // The client: a data stream wired to its packet manager and to the debug log, as the core wires them.
    Reader client;
    CDebugMessageManager log;
    CI2PStream stream(QStringLiteral("127.0.0.1"), QString::number(bridge.port()), 1, QStringLiteral("bench"),
        CONNECT, false);
    CPacketManager packets(nullptr, 1);
    QObject::connect(
        &stream, &CI2PStream::signDebugMessages, &log, &CDebugMessageManager::slotNewIncomingDebugMessage);
    QObject::connect(
        &stream, &CI2PStream::signDebugDump, &log, &CDebugMessageManager::slotNewIncomingDebugDump);
    QObject::connect(&stream, &CI2PStream::signDataRecived, &packets, &CPacketManager::slotDataInput);
    QObject::connect(&stream, &CI2PStream::signDataRecived,
        [&client](qint32, const QByteArray& bytes) { client.bytes += bytes.size(); });
    QObject::connect(&packets, &CPacketManager::signAPacketIsCompleate, [&client] { ++client.packets; });
    stream.doConnect(QString::fromLatin1(destination));
    QTcpSocket* clientEnd = bridge.nextStream(5000);

    // The bare reader: its own stream on the same bridge, whose bytes it appends to a buffer.
    Reader bare;
    QTcpSocket bareSocket;
    QByteArray bareBuffer;
    bool bareUp = false;
    QObject::connect(&bareSocket, &QTcpSocket::readyRead, [&] {
        const QByteArray bytes = bareSocket.readAll();
        if (!bareUp) { // the two SAM lines come before the bridge end is handed out: nothing else is read
                       // here
            bareBuffer += bytes;
            if (bareBuffer.count('\n') >= 2) {
                bareUp = true;
                bareBuffer.clear();
            }
            return;
        }
        bare.bytes += bytes.size();
        bareBuffer.append(bytes);
    });
    bareSocket.connectToHost(QHostAddress::LocalHost, bridge.port());
    bareSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    bareSocket.write("HELLO VERSION MIN=3.0 MAX=3.0\nSTREAM CONNECT ID=bench DESTINATION=" + destination
        + " SILENT=false\n");
    QTcpSocket* bareEnd = bridge.nextStream(5000);
    if (!clientEnd || !bareEnd || !waitUntil([&] { return bareUp; }, 5000)) {
        std::fprintf(stderr, "bench_reads: the streams did not come up on the scripted bridge\n");
        return 1;
    }

    const QByteArray bytes = packet();
    std::vector<double> clientSmall, bareSmall, clientWhole, bareWhole, clientSmallCpu, bareSmallCpu;
    // One warm-up packet each way, then turns taken so that drift hits both alike.
    for (int round = -1; round < count; ++round) {
        Cost c, b, cw, bw;
        const bool clientFirst = round % 2 == 0;
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side) {
            const bool isClient = (side == 0) == clientFirst;
            ok = isClient
                ? feedByteByByte(clientEnd, client, bytes, &c) && feedAtOnce(clientEnd, client, bytes, &cw)
                : feedByteByByte(bareEnd, bare, bytes, &b) && feedAtOnce(bareEnd, bare, bytes, &bw);
            bareBuffer.clear();
        }
        if (!ok) {
            std::fprintf(stderr, "bench_reads: a packet did not arrive\n");
            return 1;
        }
        if (round < 0)
            continue;
        clientSmall.push_back(c.wallMs);
        bareSmall.push_back(b.wallMs);
        clientSmallCpu.push_back(c.cpuMs);
        bareSmallCpu.push_back(b.cpuMs);
        clientWhole.push_back(cw.wallMs);
        bareWhole.push_back(bw.wallMs);
    }
    if (client.packets != 2 * (count + 1)) {
        std::fprintf(stderr, "bench_reads: the packet manager cut %d packets of %d\n", client.packets,
            2 * (count + 1));
        return 1;
    }
    const Summary cs = summarize(clientSmall), bs = summarize(bareSmall);
    const Summary csc = summarize(clientSmallCpu), bsc = summarize(bareSmallCpu);
    const Summary cw = summarize(clientWhole), bw = summarize(bareWhole);
    std::printf("64 KiB packet (%d bytes), %d packets per reader and way\n", int(bytes.size()), count);
    std::printf("  1-byte reads   bare %8.1f ms (CPU %8.1f ms)   Wispline %8.1f ms (CPU %8.1f ms)\n",
        bs.median, bsc.median, cs.median, csc.median);
    std::printf("  one write      bare %8.3f ms                  Wispline %8.3f ms\n", bw.median, cw.median);
    std::printf("  per byte in 1-byte reads: bare %.2f us, Wispline %.2f us\n",
        bs.median * 1e3 / double(bytes.size()), cs.median * 1e3 / double(bytes.size()));
    std::printf("  ratio Wispline/bare, 1-byte reads  median %.2f (at most 1.5)   CPU %.2f\n",
        cs.median / bs.median, csc.median / bsc.median);
    std::printf("  ratio Wispline/bare, one write     median %.2f\n", cw.median / bw.median);
    return 0;
}
