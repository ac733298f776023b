// A scripted SAM bridge on loopback for unit tests: rules answer received lines, tests drive it by hand too.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

// What the bridge does when a received line starts with a prefix. Built by chaining:
//   bridge.on("HELLO").reply("HELLO REP").reply("LY RESULT=OK\n");   // one line over two reads
//   bridge.on("STREAM CONNECT").reply("STREAM STATUS RESULT=OK\n").hold().once();
class FakeSamRule
{
public:
    using Generator = std::function<QByteArray(const QByteArray& line)>;

    explicit FakeSamRule(QByteArray prefix)
        : prefix(std::move(prefix))
    {
    }

    // Each call adds one write; writes of one response are separated by a pause, so the client sees
    // them as separate reads. Several lines in one call arrive in one read.
    FakeSamRule& reply(const QByteArray& bytes);
    // A write made from the line that fired the rule.
    FakeSamRule& replyWith(Generator make);
    // The response waits until FakeSamConnection::release().
    FakeSamRule& hold();
    // The connection is closed once the response is written (a rule with no reply just closes).
    FakeSamRule& thenClose();
    // The rule fires for one line only, across all connections.
    FakeSamRule& once();

    bool matches(const QByteArray& line) const { return remaining != 0 && line.startsWith(prefix); }

private:
    friend class FakeSamConnection;
    QByteArray prefix;
    QList<Generator> writes;
    bool held = false;
    bool closeAfter = false;
    int remaining = -1;
};

using FakeSamRules = QList<std::shared_ptr<FakeSamRule>>;

class FakeSamBridge;

// One connection the bridge accepted. Keeps every byte received; writes go out in order.
class FakeSamConnection : public QObject
{
    Q_OBJECT
public:
    FakeSamConnection(QTcpSocket* socket, FakeSamBridge* bridge);

    // A rule for this connection only; it is tried before the bridge's rules, newest first.
    FakeSamRule& on(const QByteArray& prefix);

    QByteArray received() const { return receivedBytes; }
    // Complete lines received so far, "\n" kept.
    QList<QByteArray> lines() const { return receivedLines; }
    // The next line not yet taken by this call, waiting for it; empty after the timeout.
    QByteArray nextLine(int timeoutMs = 5000);
    // Waits until the received bytes contain these.
    bool waitForReceived(const QByteArray& bytes, int timeoutMs = 5000);

    // Written after everything queued before.
    void send(const QByteArray& bytes);
    // One write per piece, with a pause between them.
    void sendInPieces(const QList<QByteArray>& pieces);
    // Writes every held response in one write, in the order they were held.
    void release();
    int heldCount() const { return int(held.size()); }
    // As a peer that never reads: nothing more is taken from the client, and the system holds as little of
    // what it writes as it allows.
    void stopReading();
    // Takes what the client wrote again, from the event loop.
    void resumeReading();
    // Closes after everything queued before; abort() closes at once.
    void close();
    void abort();

    bool isOpen() const { return open; }
    bool waitForClosed(int timeoutMs = 5000);

Q_SIGNALS:
    void bytesReceived(const QByteArray& bytes);
    void lineReceived(const QByteArray& line);
    void closed();

private:
    friend class FakeSamBridge;
    struct Write
    {
        QByteArray bytes;
        bool close = false;
        bool pauseAfter = false;
    };
    struct Held
    {
        QList<QByteArray> writes;
        bool closeAfter = false;
    };

    void start();
    void readAvailable();
    void answer(const QByteArray& line);
    void enqueue(const QList<QByteArray>& writes, bool closeAfter);
    void pump();

    QTcpSocket* socket;
    FakeSamBridge* bridge;
    FakeSamRules rules;
    QByteArray receivedBytes;
    QByteArray partialLine;
    QList<QByteArray> receivedLines;
    int linesTaken = 0;
    QList<Write> queue;
    QList<Held> held;
    QTimer pause;
    bool open = true;
    bool reading = true;
};

class FakeSamBridge : public QObject
{
    Q_OBJECT
public:
    // Listens on 127.0.0.1 at a free port at once.
    explicit FakeSamBridge(QObject* parent = nullptr);
    ~FakeSamBridge() override;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;
    QString portText() const { return QString::number(port()); }

    // A rule for every connection. The newest rule that matches wins, so a test may override
    // behaveWell(), and a once() rule added after a general one runs first.
    FakeSamRule& on(const QByteArray& prefix);
    // Every command answered as WellBehavedBridge does, with publicKey() and privateKey().
    void behaveWell();
    static QByteArray publicKey();
    static QByteArray privateKey();

    int connectionCount() const { return int(accepted.size()); }
    // Connections in arrival order; null when that one has not arrived yet.
    FakeSamConnection* connection(int index) const { return accepted.value(index); }
    FakeSamConnection* waitForConnection(int index, int timeoutMs = 5000);

    // The pause between pieces of one response.
    void setPieceInterval(int ms) { pieceIntervalMs = ms; }
    int pieceInterval() const { return pieceIntervalMs; }

    // A loopback port on which nothing listens.
    static quint16 unusedPort();

Q_SIGNALS:
    // Emitted before the connection's first bytes are handled, so per-connection rules can be added.
    void newConnection(FakeSamConnection* connection);

private:
    friend class FakeSamConnection;
    void acceptPending();

    QTcpServer* server;
    FakeSamRules rules;
    QList<FakeSamConnection*> accepted;
    int pieceIntervalMs = 25;
};
