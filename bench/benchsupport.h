// What the benchmarks share: a bare SAM client for reference figures, waits, clocks, statistics and memory.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <vector>

namespace Bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on the machine.
qint64 nowNs();

// SIGINT, SIGTERM and SIGHUP only set a flag, so that an interrupted run still stops its router and peers.
void catchInterrupts();
bool interrupted();

// Waits as the suites do (waiting.h) until done() holds, the time is up or the run is interrupted.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

// Runs the event loop for a while, e.g. to let a conversation's last answers arrive.
void settle(int ms);

struct Summary
{
    double median = 0;
    double p90 = 0;
    double min = 0;
    double max = 0;
    size_t count = 0;
};
Summary summarize(std::vector<double> values);

// CPU time of this process so far, user and system, in nanoseconds.
qint64 cpuNs();

// From /proc/self/status, in KiB: the resident set now and its peak since start or the last resetPeak().
qint64 rssKiB();
// The resident set of another process, read from outside so that the sampling costs it nothing.
qint64 rssKiBOf(qint64 pid);
qint64 peakRssKiB();
// Makes the peak equal to the present resident set (Linux: "5" into /proc/self/clear_refs).
bool resetPeak();

// Without a platform of its own a benchmark must not look for a display.
void useOffscreenPlatform();

// A SAM session on its own control connection, with nothing of the program's code: HELLO, SESSION CREATE,
// NAMING LOOKUP NAME=ME.
class RawSamSession : public QObject
{
    Q_OBJECT
public:
    RawSamSession(QString host, quint16 port, QString id, QString options);

    void start();
    bool isUp() const { return !destination.isEmpty(); }
    bool hasFailed() const { return !failure.isEmpty(); }

    const QString host;
    const quint16 port;
    const QString id;
    const QString options;
    QString destination;
    QString failure;

private:
    void readLines();

    QTcpSocket control;
    QByteArray buffer;
};

// One SAM data stream of a RawSamSession: HELLO, STREAM ACCEPT or STREAM CONNECT, then the peer's bytes.
// Its socket has TCP_NODELAY set, as the program's streams do.
class RawSamStream : public QObject
{
    Q_OBJECT
public:
    explicit RawSamStream(const RawSamSession& session);

    void accept();
    void connectTo(const QString& destination);
    // Peer bytes may be written: the status line (and, when accepting, the caller's line) has been read.
    bool isReady() const { return ready; }
    // An ACCEPT the bridge has taken: a caller may dial now.
    bool isListening() const { return accepting && statusDone && failure.isEmpty(); }
    bool isClosed() const { return closed; }
    QString failure;

    QTcpSocket socket;
    // The peer's bytes, as they come.
    std::function<void(const QByteArray&)> onData;
    std::function<void()> onListening;
    std::function<void()> onReady;
    std::function<void()> onClosed;

private:
    void start(const QByteArray& command, bool accepting);
    void readSocket();

    const RawSamSession& session;
    QByteArray command;
    QByteArray buffer;
    bool accepting = false;
    bool helloDone = false;
    bool statusDone = false;
    bool ready = false;
    bool closed = false;
};

} // namespace Bench
