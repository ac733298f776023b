// Clocks, waits, statistics, process memory and the bare SAM client of the benchmarks.
#include "benchsupport.h"

#include "waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace Bench {

namespace {
// An object of this type may be written from a signal handler. Zero means no signal yet, and
// nothing sets it back, so after one signal every later waitUntil() ends at its first look.
volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void noteInterrupt(int signal)
{
    interruptSignal = signal;
}

const QByteArray helloLine("HELLO VERSION MIN=3.0 MAX=3.0\n");

qint64 statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files of /proc have no size, so they are read whole rather than line by line up to an end.
    const QByteArray key = QByteArray(name) + ':';
    // A line such as "VmHWM:     5120 kB" leaves "5120 kB" once the key is cut and the blanks
    // trimmed, and its first word gives 5120.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace

qint64 nowNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void catchInterrupts()
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        std::signal(signal, noteInterrupt);
}

bool interrupted()
{
    return interruptSignal != 0;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // The wait also ends on a signal, so done() is asked once more to tell success from an
    // interruption. It must therefore still hold on a second call.
    return ::waitUntil([&] { return done() || interrupted(); }, timeoutMs) && done();
}

void settle(int ms)
{
    ::settle(ms);
}

Summary summarize(std::vector<double> values)
{
    Summary s;
    s.count = values.size();
    // front() and back() need at least one value. An empty run keeps its zeros, and count tells
    // them from measured ones.
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    // Nearest rank: a figure that was measured, not one in between.
    const auto rank = [&](double q) {
        // With 4 values the median is rank ceil(2.0) = 2, index 1, the lower of the middle two;
        // p90 is rank ceil(3.6) = 4, index 3, here the maximum.
        const size_t i = size_t(std::ceil(q * double(values.size())));
        return values[std::min(values.size() - 1, i == 0 ? 0 : i - 1)];
    };
    s.median = rank(0.5);
    s.p90 = rank(0.9);
    s.min = values.front();
    s.max = values.back();
    return s;
}

qint64 cpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 rssKiB()
{
    return rssKiBOf(0);
}

qint64 rssKiBOf(qint64 pid)
{
    // statm is the short way to the same counter as VmRSS: cheap enough to be sampled often.
    QFile statm(pid > 0 ? QStringLiteral("/proc/%1/statm").arg(pid) : QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    static const qint64 pageKiB = sysconf(_SC_PAGESIZE) / 1024;
    // The second number of statm is the resident set in pages: 2500 pages of 4 KiB give 10000 KiB.
    return statm.readAll().split(' ').value(1).toLongLong() * pageKiB;
}
qint64 peakRssKiB()
{
    return statusField("VmHWM");
}

bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

void useOffscreenPlatform()
{
    // A platform chosen from outside stays. Qt reads the variable while the application object is
    // built, so this has to run before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

RawSamSession::RawSamSession(QString host, quint16 port, QString id, QString options)
    : host(std::move(host))
    , port(port)
    , id(std::move(id))
    , options(std::move(options))
{
    // Replies drive the handshake: HELLO goes out here, and readLines() sends each further command
    // once the reply to the one before has come.
    connect(&control, &QTcpSocket::connected, this, [this] { control.write(helloLine); });
    connect(&control, &QTcpSocket::readyRead, this, &RawSamSession::readLines);
    connect(&control, &QTcpSocket::disconnected, this, [this] {
        // The first reason is kept, as a disconnect may follow an error already noted. The member
        // is named through this because the constructor's parameter has been moved from.
        if (failure.isEmpty())
            failure = QStringLiteral("the bridge closed the control connection of session ") + this->id;
    });
    connect(&control, &QTcpSocket::errorOccurred, this, [this] {
        if (failure.isEmpty())
            failure = QStringLiteral("control connection: ") + control.errorString();
    });
}

void RawSamSession::start()
{
    control.connectToHost(host, port);
}

void RawSamSession::readLines()
{
    buffer += control.readAll();
    qsizetype end;
    // One read may bring half a line or several; an unfinished line stays in the buffer until its
    // rest arrives.
    while ((end = buffer.indexOf('\n')) >= 0) {
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        if (line.startsWith("HELLO REPLY RESULT=OK")) {
            control.write(QStringLiteral("SESSION CREATE STYLE=STREAM ID=%1 DESTINATION=TRANSIENT %2\n")
                              .arg(id, options)
                              .toUtf8());
        } else if (line.startsWith("SESSION STATUS RESULT=OK")) {
            // The status line carries the session's private keys; the public destination, which
            // peers dial, is asked for by name.
            control.write("NAMING LOOKUP NAME=ME\n");
        } else if (line.startsWith("NAMING REPLY RESULT=OK")) {
            const qsizetype at = line.indexOf("VALUE=");
            destination = QString::fromUtf8(line.mid(at + 6)).trimmed();
        } else {
            failure = QStringLiteral("session %1: %2").arg(id, QString::fromUtf8(line.left(200)));
        }
    }
}

// The session is held by reference and read again when the stream is started, so it must outlive
// the stream.
RawSamStream::RawSamStream(const RawSamSession& session)
    : session(session)
{
    connect(&socket, &QTcpSocket::connected, this, [this] {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket.write(helloLine);
    });
    connect(&socket, &QTcpSocket::readyRead, this, &RawSamStream::readSocket);
    connect(&socket, &QTcpSocket::disconnected, this, [this] {
        // Set before the callback, so that isClosed() already holds inside onClosed, which also
        // runs for a stream that never became ready.
        closed = true;
        if (!ready && failure.isEmpty())
            failure = QStringLiteral("the bridge closed the stream before it was up");
        if (onClosed)
            onClosed();
    });
}

void RawSamStream::accept()
{
    start(QStringLiteral("STREAM ACCEPT ID=%1 SILENT=false\n").arg(session.id).toUtf8(), true);
}

void RawSamStream::connectTo(const QString& destination)
{
    start(QStringLiteral("STREAM CONNECT ID=%1 DESTINATION=%2 SILENT=false\n")
              .arg(session.id, destination)
              .toUtf8(),
        false);
}

// The command is kept until readSocket() has seen the HELLO reply. The progress flags are never
// set back, so one object serves one stream.
void RawSamStream::start(const QByteArray& line, bool accept)
{
    command = line;
    accepting = accept;
    socket.connectToHost(session.host, session.port);
}

void RawSamStream::readSocket()
{
    if (ready) {
        const QByteArray bytes = socket.readAll();
        if (onData)
            onData(bytes);
        return;
    }
    buffer += socket.readAll();
    qsizetype end;
    // The loop stops at the last header line: what follows is the peer's data, where a newline has
    // no meaning here.
    while (!ready && (end = buffer.indexOf('\n')) >= 0) {
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        if (!helloDone) {
            helloDone = true;
            if (!line.startsWith("HELLO REPLY RESULT=OK")) {
                failure = QStringLiteral("stream HELLO: ") + QString::fromUtf8(line);
                return;
            }
            socket.write(command);
        } else if (!statusDone) {
            statusDone = true;
            if (!line.startsWith("STREAM STATUS RESULT=OK")) {
                failure = QStringLiteral("stream status: ") + QString::fromUtf8(line);
                return;
            }
            // A CONNECT is up with its status line. An ACCEPT has only been taken by then and
            // needs one more line, which comes with a caller.
            ready = !accepting;
            if (accepting && onListening)
                onListening();
        } else {
            ready = true; // the caller's destination
        }
    }
    if (!ready)
        return;
    if (onReady)
        onReady();
    // These bytes came along with the last header line and are off the socket already, so no later
    // readyRead would announce them. They are handed over after onReady, so a handler set there
    // still gets them.
    if (!buffer.isEmpty() && onData) {
        const QByteArray rest = buffer;
        buffer.clear();
        onData(rest);
    }
}

} // namespace Bench
