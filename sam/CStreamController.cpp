// HELLO, key generation, session creation and name look-ups on the SAM control connection.
#include "CStreamController.h"

#include "usernotice.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>

using namespace SAM_Message_Types;

namespace {

bool holdsControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// Marks the controller as inside one of its slots for as long as the slot runs.
struct BusyScope
{
    explicit BusyScope(int& depth)
        : depth(depth)
    {
        ++depth;
    }
    ~BusyScope() { --depth; }
    int& depth;
};
} // namespace

CStreamController::CStreamController(
    QString SamHost, QString SamPort, QString BridgeName, QString SamPrivKey, QString SessionOptions)
    : SamHost(std::move(SamHost))
    , SamPort(std::move(SamPort))
    , SamPrivKey(std::move(SamPrivKey))
    , SessionOptions(std::move(SessionOptions))
    , BridgeName(std::move(BridgeName))
    , socket(new QTcpSocket(this))
    , connectLimit(new QTimer(this))
{
    connectLimit->setSingleShot(true);
    connectLimit->setInterval(connectLimitMs);
    connect(connectLimit, &QTimer::timeout, this, &CStreamController::slotConnectFailed);
    connect(socket, &QTcpSocket::errorOccurred, this, &CStreamController::slotSocketError);
    connect(socket, &QTcpSocket::connected, this, &CStreamController::slotConnected);
    connect(socket, &QTcpSocket::disconnected, this, &CStreamController::slotDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &CStreamController::slotReadFromSocket);
}

CStreamController::~CStreamController()
{
    release();
}

void CStreamController::release()
{
    if (Released)
        return;
    Released = true;
    connectLimit->stop();
    Connecting = false;
    // The bridge tells a peer that a stream ended only while its session lives, and the manager's streams
    // close once control is back in the event loop: the socket is handed over, silent, to end the session
    // after them.
    if (socket->state() == QAbstractSocket::ConnectedState && QCoreApplication::instance()) {
        DeliberateDisconnect = true;
        QTcpSocket* lingering = socket;
        lingering->disconnect(this);
        lingering->setParent(QCoreApplication::instance());
        QTimer::singleShot(sessionAfterStreamsMs, lingering, [lingering] {
            lingering->disconnectFromHost();
            lingering->deleteLater();
        });
        Q_EMIT signDebugMessages(QStringLiteral("<-- StreamController (I2P) Socket Disconnected -->\n"));
    } else {
        doDisconnect();
    }
    Q_EMIT signDebugMessages(QStringLiteral("<-- StreamController (I2P) stopped -->"));
}

QString CStreamController::privateKeyMark()
{
    return QStringLiteral("[private key hidden]");
}

void CStreamController::doConnect()
{
    DeliberateDisconnect = false;
    if (socket->state() != QAbstractSocket::UnconnectedState)
        return;
    // The event loop runs on while the bridge answers; a connection not made within the limit is a failure.
    Connecting = true;
    connectLimit->start();
    socket->connectToHost(SamHost, static_cast<quint16>(SamPort.toInt()));
}

void CStreamController::slotSocketError()
{
    // Qt reports a failed connect with no disconnected(); errors of a made connection end in disconnected().
    if (Connecting)
        slotConnectFailed();
}

void CStreamController::slotConnectFailed()
{
    if (!Connecting)
        return;
    Connecting = false;
    connectLimit->stop();
    slotDisconnected();
}

void CStreamController::doNamingLookUp(QString Name)
{
    const QString line = QStringLiteral("NAMING LOOKUP NAME=") + Name + QLatin1Char('\n');
    sendLine(line, line);
}

void CStreamController::doDisconnect()
{
    DeliberateDisconnect = true;
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        socket->disconnectFromHost();
        Q_EMIT signDebugMessages(QStringLiteral("<-- StreamController (I2P) Socket Disconnected -->\n"));
    } else {
        Q_EMIT signDebugMessages(
            QStringLiteral("<-- StreamController (I2P) Socket allready Disconnected -->\n"));
    }
}

void CStreamController::slotConnected()
{
    const BusyScope scope(busy);
    Connecting = false;
    connectLimit->stop();
    Q_EMIT signDebugMessages(QStringLiteral("<-- StreamController (I2P) Connected -->\n"));
    sendLine(QString::fromLatin1(SAM_HELLO_LINE), QString::fromLatin1(SAM_HELLO_LINE));
}

void CStreamController::sendLine(const QString& line, const QString& debugText)
{
    Q_EMIT signDebugMessages(debugText);
    if (Released || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(line.toUtf8());
    socket->flush();
}

void CStreamController::sendSessionCreate()
{
    // A line break in the key or the options would let them write commands of their own.
    const char* bad = holdsControlCharacter(SamPrivKey) ? "the private key"
        : holdsControlCharacter(SessionOptions)         ? "the session options"
                                                        : nullptr;
    if (bad) {
        Q_EMIT signDebugMessages(
            QStringLiteral("<-- StreamController (I2P) SESSION CREATE not sent: %1 holds a "
                           "line break or another control character -->\n")
                .arg(QLatin1String(bad)));
        Q_EMIT signSessionStreamStatusOK(false);
        return;
    }
    const QString head
        = QStringLiteral("SESSION CREATE STYLE=STREAM ID=") + BridgeName + QStringLiteral(" DESTINATION=");
    const QString tail
        = (SessionOptions.isEmpty() ? QString() : QLatin1Char(' ') + SessionOptions) + QLatin1Char('\n');
    const bool sent = !Released && socket->state() == QAbstractSocket::ConnectedState;
    sendLine(head + SamPrivKey + tail, head + privateKeyMark() + tail);
    if (sent)
        Q_EMIT signSessionRequested();
}

QString CStreamController::masked(const QString& received, const QString& parsedKey) const
{
    QString line = received;
    // Bridges echo the private key in SESSION STATUS and DEST REPLY; none of it reaches the log.
    static const QRegularExpression keyed(
        QStringLiteral("((?:PRIV|DESTINATION)=)[^ \\n]+"), QRegularExpression::CaseInsensitiveOption);
    const bool secretValues = line.startsWith(QLatin1String("DEST"), Qt::CaseInsensitive)
        || line.startsWith(QLatin1String("SESSION"), Qt::CaseInsensitive);
    if (secretValues)
        line.replace(keyed, QStringLiteral("\\1") + privateKeyMark());
    if (!SamPrivKey.isEmpty())
        line.replace(SamPrivKey, privateKeyMark());
    // The key as the parser took it, wherever it stood in the line and whatever it was labelled.
    if (!parsedKey.isEmpty())
        line.replace(parsedKey, privateKeyMark());
    return line;
}

void CStreamController::slotReadFromSocket()
{
    const BusyScope scope(busy);
    QPointer<CStreamController> self(this);
    lines.append(socket->readAll());
    QByteArray line;
    while (lines.nextLine(line)) {
        handleLine(line);
        if (!self || Released) // a receiver may have ended the session
            return;
    }
    if (lines.isOverlong()) {
        lines.clear();
        failConnection(QStringLiteral(
            "<-- StreamController (I2P) reply line longer than 64 KiB, connection closed -->\n"));
    }
}

void CStreamController::handleLine(const QByteArray& bytes)
{
    const QString line = textUpToNul(bytes);
    const SAM_MESSAGE msg = analyser.Analyse(line);
    switch (msg.type) {
    case HELLO_REPLY:
        Q_EMIT signDebugMessages(masked(line));
        if (msg.result == OK) {
            HandShakeDone = true;
            if (SamPrivKey.isEmpty()) {
                KeyRequested = true;
                sendLine(QStringLiteral("DEST GENERATE\n"), QStringLiteral("DEST GENERATE\n"));
            } else
                sendSessionCreate();
        } else {
            Q_EMIT signSessionStreamStatusOK(false);
        }
        break;
    case SESSION_STATUS:
        Q_EMIT signDebugMessages(masked(line));
        if (msg.result == OK) {
            SessionCreated = true;
            FailureBoxesShown = true;
            Q_EMIT signSessionStreamStatusOK(true);
        } else if (msg.result == DUPLICATED_DEST) {
            if (FailureBoxesShown)
                UserNotices::showLater({ UserNotice::Icon::Critical, QStringLiteral("Wispline"),
                    QStringLiteral("Session: DUPLICATED_DEST\n\nOnly one Wispline per Destination,\nor "
                                   "SAMv3 crashed(Tunnel stay if Wispline were closed)\n "),
                    true });
            Q_EMIT signSessionStreamStatusOK(false);
        } else {
            Q_EMIT signSessionStreamStatusOK(false);
        }
        break;
    case STREAM_STATUS:
        Q_EMIT signDebugMessages(masked(line));
        break;
    case NAMING_REPLY:
        Q_EMIT signDebugMessages(masked(line));
        Q_EMIT signNamingReplyRecived(msg.result, msg.Name, msg.Value, msg.Message);
        break;
    case DEST_REPLY: {
        Q_EMIT signDebugMessages(masked(line, msg.PRIV));
        // A key nobody asked for would change the user's identity at the next start.
        if (!KeyRequested) {
            Q_EMIT signDebugMessages(QStringLiteral(
                "<-- StreamController (I2P) DEST REPLY that was not asked for, ignored -->\n"));
            break;
        }
        KeyRequested = false;
        // A failed generation ("DEST REPLY RESULT=I2P_ERROR") carries no keys: nothing may be stored as one.
        const bool keyed = line.contains(QLatin1String(" PUB="), Qt::CaseInsensitive)
            && line.contains(QLatin1String(" PRIV="), Qt::CaseInsensitive);
        if (!keyed || msg.PRIV.isEmpty() || msg.PUB.isEmpty()) {
            failConnection(QStringLiteral(
                "<-- StreamController (I2P) DEST REPLY without a key, no session created -->\n"));
            break;
        }
        // A stored key is sent in every later SESSION CREATE: one that cannot be sent is never stored.
        if (!isI2PBase64(msg.PRIV) || holdsControlCharacter(msg.PRIV)) {
            failConnection(QStringLiteral("<-- StreamController (I2P) DEST REPLY with a key that is not I2P "
                                          "Base64, not stored, no session created -->\n"));
            break;
        }
        SamPrivKey = msg.PRIV;
        Q_EMIT signNewSamPrivKeyGenerated(SamPrivKey);
        if (!SessionCreated)
            sendSessionCreate();
        break;
    }
    case ERROR:
        Q_EMIT signDebugMessages(QStringLiteral("<ERROR_IN_ANALYSE>\n") + masked(line));
        break;
    }
}

void CStreamController::failConnection(const QString& why)
{
    const BusyScope scope(busy);
    if (DeliberateDisconnect)
        return;
    Connecting = false;
    connectLimit->stop();
    Q_EMIT signDebugMessages(why);
    slotDisconnected();
}

void CStreamController::slotDisconnected()
{
    const BusyScope scope(busy);
    if (DeliberateDisconnect)
        return;
    {
        // Closing here must not run this slot a second time through disconnected().
        const QSignalBlocker quiet(socket);
        socket->abort();
    }
    const QString text = QStringLiteral("<-- StreamController (I2P) can't connect I2P(sam) or I2P crashed "
                                        "-->\nSamHost:\t")
        + SamHost + QStringLiteral("\nSamPort:\t") + SamPort + QLatin1Char('\n');
    Q_EMIT signDebugMessages(text);
    // The box waits until Qt has left this socket's code: acting on it may end the whole session.
    const bool box = FailureBoxesShown;
    Q_EMIT signSessionStreamStatusOK(false);
    if (box)
        UserNotices::showLater({ UserNotice::Icon::Critical, QString(), text, true });
}
