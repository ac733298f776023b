// HELLO, STREAM CONNECT or ACCEPT, then the peer's bytes in both directions.
#include "CI2PStream.h"

#include "CI2PSamMessageAnalyser.h"
#include "openfileslimit.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

using namespace SAM_Message_Types;

// Every dial has the same limit, so limits end in the order their dials began: one timer for each thread
// serves them all. A timer for each dial would cost Qt a walk over every running timer, one per contact, at
// its start and again at its stop.
class DialLimits : public QObject
{
public:
    static constexpr int limitMs = 1000;

    static DialLimits& forThisThread()
    {
        thread_local std::unique_ptr<DialLimits> limits;
        if (!limits)
            limits = std::make_unique<DialLimits>();
        return *limits;
    }

    DialLimits()
    {
        clock.start();
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &DialLimits::expire);
    }

    void watch(CI2PStream* stream, quint64 dial)
    {
        waiting.push_back({ clock.elapsed() + limitMs, stream, dial });
        if (!timer.isActive())
            timer.start(limitMs);
    }

private:
    void expire()
    {
        // Never early. Dials that connected or failed meanwhile are passed over: the number tells a later
        // dial apart.
        while (!waiting.empty() && waiting.front().deadline <= clock.elapsed()) {
            const Waiting ended = waiting.front();
            waiting.pop_front();
            if (ended.stream)
                ended.stream->dialLimitReached(ended.dial);
        }
        if (!waiting.empty())
            timer.start(int(qMax<qint64>(1, waiting.front().deadline - clock.elapsed())));
    }

    struct Waiting
    {
        qint64 deadline;
        QPointer<CI2PStream> stream;
        quint64 dial;
    };
    std::deque<Waiting> waiting;
    QTimer timer;
    QElapsedTimer clock;
};

namespace {
int& unknownTimeoutMs()
{
    static int ms = 60000;
    return ms;
}
} // namespace

int CI2PStream::unknownConnectionTimeout()
{
    return unknownTimeoutMs();
}
void CI2PStream::setUnknownConnectionTimeout(int milliseconds)
{
    unknownTimeoutMs() = milliseconds;
}

CI2PStream::CI2PStream(
    QString SamHost, QString SamPort, qint32 ID, QString StreamBridgeName, StreamMode Mode, bool Silence)
    : Mode(Mode)
    , mID(ID)
    , StreamBridgeName(std::move(StreamBridgeName))
    , Silence(Silence)
    , SamHost(std::move(SamHost))
    , SamPort(std::move(SamPort))
    , socket(new QTcpSocket(this))
    , UnKnownConnectionTimeout(new QTimer(this))
{
    // Qt reports a failed connect with no disconnected(); errors of a made connection end in disconnected().
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (!Connecting)
            return;
        LacksDescriptor = error == QAbstractSocket::SocketResourceError;
        connectFailed();
    });
    UnKnownConnectionTimeout->setInterval(unknownConnectionTimeout());
    socket->setReadBufferSize(MaxReadSize);
    connect(socket, &QTcpSocket::connected, this, &CI2PStream::slotConnected);
    connect(socket, &QTcpSocket::disconnected, this, &CI2PStream::socketDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &CI2PStream::slotReadFromSocket);
    connect(socket, &QTcpSocket::bytesWritten, this, &CI2PStream::reportWritten);
    connect(UnKnownConnectionTimeout, &QTimer::timeout, this, &CI2PStream::slotInitConnectionTimeout);
}

void CI2PStream::writeAnswers()
{
    if (answers.isEmpty())
        return;
    const QByteArray out = std::exchange(answers, {});
    if (socket->state() == QAbstractSocket::ConnectedState)
        writeToBridge(out);
}

CI2PStream::~CI2PStream()
{
    // Handed over without a word: nobody is to hear from a stream being destroyed.
    if (!answers.isEmpty() && socket->state() == QAbstractSocket::ConnectedState)
        socket->write(std::exchange(answers, {}));
    delete reconnectTimer;
    // Destruction is not a loss of the connection: no CLOSED, and no reads for a half-destroyed object.
    socket->disconnect(this);
    socket->setParent(nullptr);
    // A dial still under way has handed nothing over: it ends at once.
    const QAbstractSocket::SocketState state = socket->state();
    if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::ClosingState) {
        delete socket;
        return;
    }
    // Bytes already handed over (a refusal, a last answer) still reach the bridge before the connection ends.
    QTcpSocket* closing = socket;
    connect(closing, &QTcpSocket::disconnected, closing, &QObject::deleteLater);
    closing->disconnectFromHost();
    if (closing->state() == QAbstractSocket::UnconnectedState)
        closing->deleteLater(); // closed at once, with nothing left to write
    else
        QTimer::singleShot(5000, closing, [closing] { closing->abort(); });
}

bool CI2PStream::doConnect(QString Destination)
{
    if (Mode != CONNECT)
        return false;
    this->Destination = Destination;
    ConnectRequested = true;
    AcceptRequested = false;
    if (socket->state() != QAbstractSocket::UnconnectedState || endPending)
        return false;
    // The destination goes into a command line: only the I2P Base64 alphabet may get there.
    if (!isI2PBase64(Destination)) {
        Q_EMIT signDebugMessages(QStringLiteral("<-- I2PStream refused a destination that is not I2P Base64, "
                                                "nothing dialled (ID=")
            + idText() + QStringLiteral(")-->\n"));
        Q_EMIT signStreamStatusRecived(INVALID_KEY, mID, QStringLiteral("the destination is not I2P Base64"));
        return false;
    }
    return dial();
}

bool CI2PStream::doAccept()
{
    if (Mode != ACCEPT)
        return false;
    Destination.clear();
    ConnectRequested = false;
    AcceptRequested = true;
    if (socket->state() != QAbstractSocket::UnconnectedState || endPending)
        return false;
    return dial();
}

bool CI2PStream::dial()
{
    // Dials stop short of the limit: a contact list longer than it must not leave the program unable to
    // open a file or to listen for callers. The listener may take what dials leave.
    LacksDescriptor = Mode == CONNECT && !descriptorsToSpare(DescriptorReserve);
    if (LacksDescriptor) {
        slotDisconnected();
        return true;
    }
    closingOwn = false;
    Connecting = true;
    DialLimits::forThisThread().watch(this, ++dialNumber);
    socket->connectToHost(SamHost, static_cast<quint16>(SamPort.toInt()));
    return true;
}

void CI2PStream::dialLimitReached(quint64 dial)
{
    if (dial == dialNumber)
        connectFailed();
}

void CI2PStream::connectFailed()
{
    if (!Connecting)
        return;
    Connecting = false;
    // It must not connect later either.
    {
        const QSignalBlocker quiet(socket);
        socket->abort();
    }
    slotDisconnected();
}

void CI2PStream::sendData(const QByteArray& Data)
{
    if (socket->state() == QAbstractSocket::ConnectedState && HandShakeDone && !unsentOverflow) {
        if (bytesToWrite() + Data.size() > MaxUnsentBytes) {
            unsentOverflow = true;
            Q_EMIT signDebugMessages(
                QStringLiteral("<-- I2PStream more than %1 bytes unsent, the peer does not read: close "
                               "connection Stream ID(")
                    .arg(MaxUnsentBytes)
                + idText() + QStringLiteral(")-->\n"));
            // Writers do not expect the stream to end inside a write: it ends once they are done.
            QMetaObject::invokeMethod(this, &CI2PStream::closeUnread, Qt::QueuedConnection);
            return;
        }
        Q_EMIT signDebugDump(DebugEntry::outgoing(mID, Data));
        // What the receivers of a read write back goes out once the read is handled: the answers to one read
        // (the handshake's five commands, a peer's questions) become one write instead of one each. Bulk
        // (file blocks) is not held: it goes out behind what was held.
        if (readsBeingHandled > 0 && answers.size() + Data.size() <= MaxHeldAnswers) {
            answers += Data;
            return;
        }
        writeAnswers();
        writeToBridge(Data);
    } else {
        Q_EMIT signDebugMessages(QStringLiteral("<- I2PStream not connected, can't sent Data(Stream ID: ")
            + idText() + QStringLiteral(" ) ->\n"));
    }
}

void CI2PStream::sendData(const QString& Data)
{
    sendData(Data.toUtf8());
}

void CI2PStream::doDisconnect()
{
    writeAnswers();
    closingOwn = true;
    socket->disconnectFromHost();
}

void CI2PStream::closeUnread()
{
    if (!unsentOverflow)
        return; // a new connection since
    closingOwn = true;
    // What is piled up would only wait for a peer that does not read.
    socket->abort();
}

void CI2PStream::holdReading()
{
    readingHeld = true;
}

void CI2PStream::resumeReading()
{
    if (!readingHeld)
        return;
    readingHeld = false;
    // The receiver is done for this turn: what waits is read in the next, one piece a turn.
    if ((socket->bytesAvailable() > 0 || endPending) && !readingScheduled) {
        readingScheduled = true;
        QMetaObject::invokeMethod(this, &CI2PStream::continueReading, Qt::QueuedConnection);
    }
}

void CI2PStream::continueReading()
{
    readingScheduled = false;
    if (readingHeld)
        return;
    QPointer<CI2PStream> self(this);
    if (socket->bytesAvailable() > 0) {
        slotReadFromSocket();
        if (!self || readingHeld)
            return;
        if (socket->bytesAvailable() > 0) {
            // The socket holds one piece at most, but the event loop gets its turn all the same.
            readingScheduled = true;
            QMetaObject::invokeMethod(this, &CI2PStream::continueReading, Qt::QueuedConnection);
            return;
        }
    }
    if (endPending) {
        endPending = false;
        slotDisconnected();
    }
}

void CI2PStream::socketDisconnected()
{
    // The peer's bytes come before the end of its connection, however long their receiver takes.
    if (!closingOwn && lineReadingDone() && (readingHeld || socket->bytesAvailable() > 0)) {
        endPending = true;
        if (!readingHeld && !readingScheduled) {
            readingScheduled = true;
            QMetaObject::invokeMethod(this, &CI2PStream::continueReading, Qt::QueuedConnection);
        }
        return;
    }
    slotDisconnected();
}

qint64 CI2PStream::bytesToWrite() const
{
    return socket->bytesToWrite() + answers.size();
}

void CI2PStream::setConnectionType(ConnectionType type)
{
    connectionType = type;
    if (type == KNOWN) {
        UnKnownConnectionTimeout->stop();
        Q_EMIT signDebugMessages(
            QStringLiteral(
                "<-- I2PStream stop UnKnownConnectionTimeout,- ConnectionType change to KNOWN (ID=")
            + idText() + QStringLiteral(")-->\n"));
    }
}

// The timer is made on first use and connected once; a later call merely restarts it with the new
// interval. It has no parent, so the destructor deletes it.
void CI2PStream::startReconnectTimer(int milliseconds)
{
    if (!reconnectTimer) {
        reconnectTimer = new QTimer;
        connect(reconnectTimer, &QTimer::timeout, this, &CI2PStream::slotCheckForReconnect);
    }
    reconnectTimer->start(milliseconds);
}

void CI2PStream::slotConnected()
{
    Connecting = false;
    // Chat packets and one-byte answers are small writes that each wait for a reply: never hold them back.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Q_EMIT signDebugMessages(
        QStringLiteral("<-- I2PStream connected to SAMV3 (mID=") + idText() + QStringLiteral(")-->\n"));
    Q_EMIT signDebugMessages(QStringLiteral("<OUTGOING TO Stream ID: ") + idText() + QStringLiteral(">\n")
        + QString::fromLatin1(SAM_HELLO_LINE));
    writeToBridge(SAM_HELLO_LINE);
}

void CI2PStream::writeToBridge(const QByteArray& bytes)
{
#ifdef Q_OS_UNIX
    // What the kernel takes at once needs no write notifier. Qt's buffered write registers one and takes it
    // away again for every write, each at a cost that grows with the number of sockets the event loop
    // watches: one per contact. Only while Qt holds nothing unsent, so that the bytes keep their order.
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor >= 0 && socket->bytesToWrite() == 0
        && socket->state() == QAbstractSocket::ConnectedState) {
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t sent = ::send(int(descriptor), bytes.constData() + written,
                size_t(bytes.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                break; // full, or failed: Qt's write below waits for room or reports the failure
            written += sent;
        }
        if (written < bytes.size()) {
            socket->write(bytes.constData() + written, bytes.size() - written);
            socket->flush();
        }
        // Only now: a receiver that writes again finds the rest of these bytes ahead of its own.
        if (written > 0)
            reportWritten(written);
        return;
    }
#endif
    socket->write(bytes);
    socket->flush();
}

void CI2PStream::reportWritten(qint64 bytes)
{
    // As the socket does: a receiver that writes again from this signal is not told again from inside it.
    if (reportingWritten)
        return;
    reportingWritten = true;
    QPointer<CI2PStream> self(this);
    Q_EMIT signBytesWritten(bytes);
    if (self)
        reportingWritten = false;
}

QString CI2PStream::streamCommand() const
{
    const QString suffix = Silence ? QStringLiteral(" Silence=true\n") : QStringLiteral(" Silence=false\n");
    if (Mode == ACCEPT)
        return QStringLiteral("STREAM ACCEPT ID=") + StreamBridgeName + suffix;
    return QStringLiteral("STREAM CONNECT ID=") + StreamBridgeName + QStringLiteral(" DESTINATION=")
        + Destination + suffix;
}

// A connecting stream reads two lines, the HELLO reply and the stream status; an accepting one
// reads a third, the caller's destination. What follows is the peer's data.
bool CI2PStream::lineReadingDone() const
{
    if (!HandShakeDone || !StreamStatusReceived)
        return false;
    return !AcceptRequested || DestinationLineReceived;
}

void CI2PStream::slotReadFromSocket()
{
    if (readingHeld || (socket->state() != QAbstractSocket::ConnectedState && !endPending))
        return;
    // One bounded piece a read: the event loop gets its turn before the next, however fast the peer writes.
    const QByteArray bytes = socket->read(qMin(socket->bytesAvailable(), MaxReadSize));
    if (bytes.isEmpty())
        return;
    ++readsBeingHandled;
    QPointer<CI2PStream> self(this);
    // A read handled inside this one (a nested event loop) sends what was written so far, in order.
    const auto answered = qScopeGuard([self] {
        if (!self)
            return;
        --self->readsBeingHandled;
        self->writeAnswers();
    });
    Q_EMIT signDebugDump(DebugEntry::incoming(mID, bytes));
    if (lineReadingDone()) {
        Q_EMIT signDataRecived(mID, bytes);
        return;
    }

    lines.append(bytes);
    QByteArray line;
    while (!lineReadingDone() && lines.nextLine(line)) {
        handleLine(line);
        // Receivers run synchronously and may close the stream or schedule its deletion.
        if (!self || socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
    if (lineReadingDone()) {
        const QByteArray rest = lines.takeRest();
        if (!rest.isEmpty())
            Q_EMIT signDataRecived(mID, rest);
    } else if (lines.isOverlong()) {
        Q_EMIT signDebugMessages(
            QStringLiteral("<-- I2PStream reply line longer than 64 KiB, close connection "
                           "Stream ID(")
            + idText() + QStringLiteral(")-->\n"));
        lines.clear();
        doDisconnect();
    }
}

void CI2PStream::handleLine(const QByteArray& line)
{
    if (!HandShakeDone) {
        const SAM_MESSAGE msg = CI2PSamMessageAnalyser().Analyse(textUpToNul(line));
        if (msg.type == HELLO_REPLY && msg.result == OK)
            HandShakeDone = true;
        // After a refused HELLO the command is only logged as not sent.
        sendData(streamCommand().toUtf8());
        return;
    }
    if (!StreamStatusReceived) {
        const SAM_MESSAGE msg = CI2PSamMessageAnalyser().Analyse(textUpToNul(line));
        StreamStatusReceived = true;
        // A bridge that still holds a vanished peer's leases answers OK and then carries nothing: a call
        // the peer does not answer in the time a caller is given is closed, and the reconnect timer dials
        // it again.
        if (Mode == CONNECT && msg.result == OK && connectionType == UNKNOWN)
            UnKnownConnectionTimeout->start(unknownConnectionTimeout());
        Q_EMIT signStreamStatusRecived(msg.result, mID, msg.Message);
        return;
    }
    if (AcceptRequested && !DestinationLineReceived) {
        const QString caller = textUpToNul(line).trimmed();
        DestinationLineReceived = true;
        if (!isI2PBase64(caller)) {
            Q_EMIT signDebugMessages(
                QStringLiteral("<-- I2PStream caller's destination is not I2P Base64, close "
                               "connection Stream ID(")
                + idText() + QStringLiteral(")-->\n"));
            doDisconnect();
            return;
        }
        Destination = caller;
        Q_EMIT signModeAcceptIncomingStream(mID);
        UnKnownConnectionTimeout->start(unknownConnectionTimeout());
        Q_EMIT signDebugMessages(QStringLiteral("<-- I2PStream start UnKnownConnectionTimeout (mID=")
            + idText() + QStringLiteral(")-->\n"));
    }
}

void CI2PStream::slotDisconnected()
{
    answers.clear(); // for a connection that is gone
    readingHeld = false;
    endPending = false;
    closingOwn = false;
    unsentOverflow = false;
    HandShakeDone = false;
    StreamStatusReceived = false;
    DestinationLineReceived = false;
    FirstPacketSent = false;
    lines.clear();
    UnKnownConnectionTimeout->stop();
    Q_EMIT signDebugMessages(
        QStringLiteral("<-- I2PStream disconnected from SAMV3 (mID=") + idText() + QStringLiteral(")-->\n"));
    Q_EMIT signStreamStatusRecived(CLOSED, mID, QString());
}

void CI2PStream::slotInitConnectionTimeout()
{
    Q_EMIT signDebugMessages(
        QStringLiteral("<-- I2PStream initConnection Timeout, close connection Stream ID(") + idText()
        + QStringLiteral(")-->\n"));
    doDisconnect();
}

void CI2PStream::slotCheckForReconnect()
{
    // Stopped during the attempt, which may block for 1000 ms, so the interval counts from its
    // end. On a stream still connected doConnect just returns false, and the timer goes on
    // polling.
    reconnectTimer->stop();
    if (Mode == CONNECT)
        doConnect(Destination);
    reconnectTimer->start();
}
