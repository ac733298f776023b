// Session start and stop, stream IDs, promotion of listeners and relay of every signal to the core.
#include "CConnectionManager.h"

#include "CStreamController.h"

#include <QRandomGenerator>

CConnectionManager::CConnectionManager(QString SamHost, QString SamPort)
    : SamHost(std::move(SamHost))
    , SamPort(std::move(SamPort))
{
}

CConnectionManager::~CConnectionManager()
{
    stopAllConnections();
}

QString CConnectionManager::generateBridgeName()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QRandomGenerator* random = QRandomGenerator::system();
    const int length = random->bounded(3, 9);
    QString name;
    for (int i = 0; i < length; ++i)
        name.append(QLatin1Char(letters[random->bounded(26)]));
    return name;
}

void CConnectionManager::doCreateStreamController(int kind, QString SamPrivKey, QString SessionOptions)
{
    if (kind != 0 || streamController)
        return;
    streamController
        = new CStreamController(SamHost, SamPort, generateBridgeName(), SamPrivKey, SessionOptions);
    connect(streamController, &CStreamController::signDebugMessages, this,
        &CConnectionManager::signDebugMessages);
    connect(streamController, &CStreamController::signSessionStreamStatusOK, this,
        &CConnectionManager::slotSessionStreamStatusOK);
    connect(streamController, &CStreamController::signSessionStreamStatusOK, this,
        &CConnectionManager::signStreamControllerStatusOK);
    connect(streamController, &CStreamController::signNamingReplyRecived, this,
        &CConnectionManager::signNamingReplyRecived);
    connect(streamController, &CStreamController::signNewSamPrivKeyGenerated, this,
        &CConnectionManager::signNewSamPrivKeyGenerated);
    streamController->doConnect();
}

void CConnectionManager::doNamingLookUp(QString Name)
{
    if (streamController)
        streamController->doNamingLookUp(Name);
}

qint32 CConnectionManager::nextFreeID(StreamMode mode) const
{
    const qint32 step = mode == CONNECT ? 1 : -1;
    qint32 id = step;
    while (streams.contains(id))
        id += step;
    return id;
}

CI2PStream* CConnectionManager::doCreateNewStreamObject(StreamMode mode, bool Silence)
{
    if (!sessionStreamStatusOK || !streamController)
        return nullptr;
    const qint32 id = nextFreeID(mode);
    auto* stream = new CI2PStream(SamHost, SamPort, id, streamController->getBridgeName(), mode, Silence);
    connect(stream, &CI2PStream::signDebugMessages, this, &CConnectionManager::signDebugMessages);
    connect(stream, &CI2PStream::signDebugDump, this, &CConnectionManager::signDebugDump);
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    Q_EMIT signDebugMessages(QStringLiteral("<-- Create new StreamObject ID(%1) -->\n").arg(id));
    streams.insert(id, stream);
    return stream;
}

CI2PStream* CConnectionManager::getStreamObjectByID(qint32 ID) const
{
    return streams.value(ID, nullptr);
}

bool CConnectionManager::doDestroyStreamObjectByID(qint32 ID)
{
    CI2PStream* stream = streams.take(ID);
    if (!stream)
        return false;
    disconnect(
        stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    disconnect(stream, &CI2PStream::signDebugMessages, this, &CConnectionManager::signDebugMessages);
    disconnect(stream, &CI2PStream::signDebugDump, this, &CConnectionManager::signDebugDump);
    // The receiver that asked may be running inside one of this stream's signals.
    stream->deleteLater();
    Q_EMIT signDebugMessages(QStringLiteral("<-- Delete StreamObject ID(%1) -->\n").arg(ID));
    return true;
}

QString CConnectionManager::getStreamControllerBridgeName() const
{
    return streamController ? streamController->getBridgeName() : QString();
}

void CConnectionManager::stop()
{
    stopped = true;
    stopAllConnections();
}

void CConnectionManager::restart()
{
    stopped = false;
    sessionStreamStatusOK = false;
    streamController = nullptr; // already deleted by the stop
    Q_EMIT signDebugMessages(QStringLiteral("<-- ConnectionManager restarted -->"));
}

void CConnectionManager::stopAllConnections()
{
    const QList<qint32> ids = streams.keys();
    for (qint32 id : ids)
        doDestroyStreamObjectByID(id);
    qDeleteAll(listeners);
    listeners.clear();
    delete streamController;
    streamController = nullptr;
    Q_EMIT signDebugMessages(QStringLiteral("<-- ConnectionManager stopped -->"));
}

void CConnectionManager::openListener(bool debugLineBeforeAccept)
{
    const qint32 id = nextFreeID(ACCEPT);
    auto* listener = new CI2PStream(SamHost, SamPort, id, streamController->getBridgeName(), ACCEPT, false);
    connect(listener, &CI2PStream::signModeAcceptIncomingStream, this,
        &CConnectionManager::slotModeAcceptIncomingStream);
    connect(listener, &CI2PStream::signDebugMessages, this, &CConnectionManager::signDebugMessages);
    connect(listener, &CI2PStream::signDebugDump, this, &CConnectionManager::signDebugDump);
    connect(
        listener, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    const QString line = QStringLiteral("<-- Create new StreamObjectListener ID(%1) -->\n").arg(id);
    if (debugLineBeforeAccept)
        Q_EMIT signDebugMessages(line);
    listener->doAccept();
    if (!debugLineBeforeAccept)
        Q_EMIT signDebugMessages(line);
    listeners.insert(id, listener);
}

void CConnectionManager::slotSessionStreamStatusOK(bool Status)
{
    sessionStreamStatusOK = Status;
    if (Status && streamController)
        openListener(false);
    Q_EMIT signStreamControllerStatusOK(Status);
}

void CConnectionManager::slotModeAcceptIncomingStream(qint32 ID)
{
    CI2PStream* stream = listeners.take(ID);
    if (!stream)
        return;
    disconnect(stream, &CI2PStream::signModeAcceptIncomingStream, this,
        &CConnectionManager::slotModeAcceptIncomingStream);
    // From now on every status of this stream reaches the core twice, as peers' streams always have.
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    streams.insert(ID, stream);
    if (streamController)
        openListener(true);
    Q_EMIT signIncomingStream(stream);
}
