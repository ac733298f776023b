// The scripted loopback SAM bridge: rules, write queue with pauses, held responses.
#include "fakesambridge.h"

#include "testprogramdir.h"
#include "waiting.h"
#include "wellbehavedbridge.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Answers complete lines from a client by rule and sends the answers through one ordered queue per
// connection. readAvailable() cuts the bytes into lines, answer() looks for a rule on the
// connection and then on the bridge, and enqueue() and pump() write the result with pauses between
// its pieces. Held answers stay outside the queue until release(). Bytes a test sends by hand use
// the same queue, so they keep their order with the rules' answers.
FakeSamRule& FakeSamRule::reply(const QByteArray& bytes)
{
    writes.append([bytes](const QByteArray&) { return bytes; });
    return *this;
}

FakeSamRule& FakeSamRule::replyWith(Generator make)
{
    writes.append(std::move(make));
    return *this;
}

FakeSamRule& FakeSamRule::hold()
{
    held = true;
    return *this;
}

FakeSamRule& FakeSamRule::thenClose()
{
    closeAfter = true;
    return *this;
}

FakeSamRule& FakeSamRule::once()
{
    // Counts down to 0, where matches() turns false; the default -1 is never decremented and so
    // sets no limit.
    remaining = 1;
    return *this;
}

namespace {
FakeSamRule& addRule(FakeSamRules& rules, const QByteArray& prefix)
{
    // The list holds pointers, so the reference returned for chaining stays valid when later rules
    // make the list grow.
    rules.append(std::make_shared<FakeSamRule>(prefix));
    return *rules.last();
}

FakeSamRule* newestMatch(const FakeSamRules& rules, const QByteArray& line)
{
    // Spent once() rules no longer match, so the search falls through to the older rule behind
    // them.
    for (auto it = rules.crbegin(); it != rules.crend(); ++it)
        if ((*it)->matches(line))
            return it->get();
    return nullptr;
}

} // namespace

FakeSamConnection::FakeSamConnection(QTcpSocket* socket, FakeSamBridge* bridge)
    : QObject(bridge)
    , socket(socket)
    , bridge(bridge)
{
    // The socket starts as a child of the server; from here it lives and dies with this
    // connection.
    socket->setParent(this);
    pause.setSingleShot(true);
    connect(&pause, &QTimer::timeout, this, &FakeSamConnection::pump);
    connect(socket, &QTcpSocket::readyRead, this, &FakeSamConnection::readAvailable);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        open = false;
        queue.clear();
        Q_EMIT closed();
    });
}

void FakeSamConnection::start()
{
    // The client may have written before the server took the connection from its backlog.
    if (socket->bytesAvailable() > 0)
        readAvailable();
    // A disconnect from before the constructor connected its slot would go unnoticed, so it is
    // caught up here. The check of open keeps closed() from being emitted twice.
    if (socket->state() != QAbstractSocket::ConnectedState && open) {
        open = false;
        Q_EMIT closed();
    }
}

FakeSamRule& FakeSamConnection::on(const QByteArray& prefix)
{
    return addRule(rules, prefix);
}

void FakeSamConnection::stopReading()
{
    reading = false;
    // Returning early from readAvailable() would not be enough, since Qt buffers without limit by
    // default. With one byte allowed, data stays in the system's buffers until the client's writes
    // back up.
    socket->setReadBufferSize(1);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
}

void FakeSamConnection::resumeReading()
{
    reading = true;
    socket->setReadBufferSize(0);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 256 * 1024);
    // Bytes that arrived earlier may raise no further readyRead(), so a read is requested here.
    QMetaObject::invokeMethod(this, &FakeSamConnection::readAvailable, Qt::QueuedConnection);
}

void FakeSamConnection::readAvailable()
{
    if (!reading)
        return;
    const QByteArray bytes = socket->readAll();
    if (bytes.isEmpty())
        return;
    receivedBytes.append(bytes);
    Q_EMIT bytesReceived(bytes);
    partialLine.append(bytes);
    qsizetype end;
    // A line may span reads: "HEL" and then "LO\nSTR" give "HELLO\n" and leave "STR" for the next
    // read.
    while ((end = partialLine.indexOf('\n')) >= 0) {
        const QByteArray line = partialLine.left(end + 1);
        partialLine.remove(0, end + 1);
        receivedLines.append(line);
        // Emitted before answer(), so a slot can still add a rule for this very line or queue
        // bytes ahead of its answer.
        Q_EMIT lineReceived(line);
        answer(line);
    }
}

void FakeSamConnection::answer(const QByteArray& line)
{
    FakeSamRule* rule = newestMatch(rules, line);
    if (!rule)
        rule = newestMatch(bridge->rules, line);
    if (!rule)
        return;
    if (rule->remaining > 0)
        --rule->remaining;
    Held response;
    // The writes are made when the line arrives, for a held response too, so a generator sees the
    // state of that moment and not of the release.
    for (const FakeSamRule::Generator& make : rule->writes)
        response.writes.append(make(line));
    response.closeAfter = rule->closeAfter;
    if (rule->held)
        held.append(response);
    else
        enqueue(response.writes, response.closeAfter);
}

void FakeSamConnection::enqueue(const QList<QByteArray>& writes, bool closeAfter)
{
    // Three pieces get pauseAfter true, true and false: the pause separates pieces and does not
    // delay what is queued next.
    for (qsizetype i = 0; i < writes.size(); ++i)
        queue.append({ writes[i], false, i + 1 < writes.size() });
    if (closeAfter)
        queue.append({ QByteArray(), true, false });
    pump();
}

void FakeSamConnection::pump()
{
    // A running pause ends the loop and its timer calls pump() again. Writes queued meanwhile wait
    // their turn behind the remaining pieces.
    while (!pause.isActive() && !queue.isEmpty() && open) {
        const Write next = queue.takeFirst();
        // Anything queued behind a close is dropped, while disconnectFromHost() still sends what
        // the socket has buffered.
        if (next.close) {
            queue.clear();
            socket->disconnectFromHost();
            return;
        }
        socket->write(next.bytes);
        // Hands the piece to the system before the pause starts; otherwise it could leave together
        // with the next one.
        socket->flush();
        if (next.pauseAfter)
            pause.start(bridge->pieceInterval());
    }
}

QByteArray FakeSamConnection::nextLine(int timeoutMs)
{
    if (!waitUntil([this] { return receivedLines.size() > linesTaken; }, timeoutMs))
        return QByteArray();
    return receivedLines.at(linesTaken++);
}

bool FakeSamConnection::waitForReceived(const QByteArray& bytes, int timeoutMs)
{
    return waitUntil([&] { return receivedBytes.contains(bytes); }, timeoutMs);
}

void FakeSamConnection::send(const QByteArray& bytes)
{
    enqueue({ bytes }, false);
}

void FakeSamConnection::sendInPieces(const QList<QByteArray>& pieces)
{
    enqueue(pieces, false);
}

void FakeSamConnection::release()
{
    QByteArray merged;
    bool closeAfter = false;
    // Merging removes the pauses: held "A", "B" and "C" go out as "ABC". One closing response is
    // enough to close the connection, after all the bytes.
    for (const Held& h : std::as_const(held)) {
        merged.append(h.writes.join());
        closeAfter = closeAfter || h.closeAfter;
    }
    held.clear();
    enqueue(merged.isEmpty() ? QList<QByteArray>() : QList<QByteArray> { merged }, closeAfter);
}

void FakeSamConnection::close()
{
    enqueue({}, true);
}

void FakeSamConnection::abort()
{
    queue.clear();
    socket->abort();
    // Aborting a connected socket already runs the disconnected() slot, which clears open, so this
    // emits only if that did not happen.
    if (open) {
        open = false;
        Q_EMIT closed();
    }
}

bool FakeSamConnection::waitForClosed(int timeoutMs)
{
    return waitUntil([this] { return !open; }, timeoutMs);
}

FakeSamBridge::FakeSamBridge(QObject* parent)
    : QObject(parent)
    , server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &FakeSamBridge::acceptPending);
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeSamBridge: cannot listen on loopback: %s", qPrintable(server->errorString()));
}

FakeSamBridge::~FakeSamBridge() = default;

quint16 FakeSamBridge::port() const
{
    return server->serverPort();
}

FakeSamRule& FakeSamBridge::on(const QByteArray& prefix)
{
    return addRule(rules, prefix);
}

void FakeSamBridge::acceptPending()
{
    // Several clients may be waiting behind one signal, so the backlog is emptied.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto* conn = new FakeSamConnection(socket, this);
        accepted.append(conn);
        Q_EMIT newConnection(conn);
        // Comes last because it may read and answer lines at once, which needs the slots and rules
        // in place.
        conn->start();
    }
}

FakeSamConnection* FakeSamBridge::waitForConnection(int index, int timeoutMs)
{
    if (!waitUntil([&] { return accepted.size() > index; }, timeoutMs))
        return nullptr;
    return connection(index);
}

QByteArray FakeSamBridge::publicKey()
{
    static const QByteArray key = testDestination(7001).toLatin1();
    return key;
}

QByteArray FakeSamBridge::privateKey()
{
    // Real private keys start with the destination and carry the signing keys after it.
    static const QByteArray key = publicKey() + testDestination(7002).toLatin1().left(368);
    return key;
}

// The newest rule wins, so rules a test adds before this call lose to these for the same command.
void FakeSamBridge::behaveWell()
{
    // One rule a command, so that a test overrides one command alone.
    for (const QByteArray& command : WellBehavedBridge::commands())
        on(command).replyWith([](const QByteArray& line) {
            return WellBehavedBridge::answer(line, { publicKey(), privateKey() });
        });
}

quint16 FakeSamBridge::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    // Closing the probe leaves the port the system chose without a listener.
    probe.close();
    return port;
}
