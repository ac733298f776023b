// Session start and stop, stream IDs, promotion of listeners and relay of every signal to the core.
#include "CConnectionManager.h"

#include "CStreamController.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

CConnectionManager::CConnectionManager(QString SamHost, QString SamPort)
    : SamHost(std::move(SamHost))
    , SamPort(std::move(SamPort))
{
}

CConnectionManager::~CConnectionManager()
{
    // The event loop may not run again: what can be freed now is.
    destroying = true;
    stopAllConnections();
}

// Gives 3 to 8 random capital letters, as the upper bound 9 is excluded. The streams must use the
// same name as the controller to join its session, so they ask the controller for it.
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

void CConnectionManager::doCreateStreamController(
    int kind, QString SamPrivKey, QString SessionOptions, bool repeated)
{
    if (kind != 0 || streamController)
        return;
    streamController
        = new CStreamController(SamHost, SamPort, generateBridgeName(), SamPrivKey, SessionOptions);
    streamController->setFailureBoxesShown(!repeated);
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
    connect(streamController, &CStreamController::signSessionRequested, this,
        &CConnectionManager::signSessionRequested);
    streamController->doConnect();
}

void CConnectionManager::doNamingLookUp(QString Name)
{
    if (streamController)
        streamController->doNamingLookUp(Name);
}

CI2PStream* CConnectionManager::doCreateNewStreamObject(StreamMode mode, bool Silence)
{
    if (!sessionStreamStatusOK || !streamController)
        return nullptr;
    const qint32 id = streams.nextFreeID(mode);
    auto* stream = new CI2PStream(SamHost, SamPort, id, streamController->getBridgeName(), mode, Silence);
    connect(stream, &CI2PStream::signDebugMessages, this, &CConnectionManager::signDebugMessages);
    connect(stream, &CI2PStream::signDebugDump, this, &CConnectionManager::signDebugDump);
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::slotStreamStatus);
    watchDescriptors(stream);
    Q_EMIT signDebugMessages(QStringLiteral("<-- Create new StreamObject ID(%1) -->\n").arg(id));
    streams.insert(id, stream);
    return stream;
}

CI2PStream* CConnectionManager::getStreamObjectByID(qint32 ID) const
{
    return streams.value(ID);
}

bool CConnectionManager::doDestroyStreamObjectByID(qint32 ID)
{
    CI2PStream* stream = streams.take(ID);
    if (!stream)
        return false;
    disconnect(
        stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    disconnect(stream, &CI2PStream::signDebugMessages, this, &CConnectionManager::signDebugMessages);
    disconnect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::slotStreamStatus);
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

// Must follow a stop: the pointer is dropped without a delete, so a live controller would leak. It
// starts no session; doCreateStreamController has to be called again.
void CConnectionManager::restart()
{
    stopped = false;
    sessionStreamStatusOK = false;
    streamController = nullptr; // already deleted by the stop
    Q_EMIT signDebugMessages(QStringLiteral("<-- ConnectionManager restarted -->"));
}

void CConnectionManager::stopAllConnections()
{
    waitingForDescriptor.clear();
    listenerWaitsForDescriptor = false;
    shortageMarker.clear();
    const QList<qint32> ids = streams.keys();
    for (qint32 id : ids)
        doDestroyStreamObjectByID(id);
    // Any of them may be inside one of its own signals (the session ends from a report of its own): each is
    // silenced and closed at once, and freed once control is back in the event loop.
    for (CI2PStream* listener : std::as_const(listeners)) {
        listener->disconnect(this);
        if (destroying)
            delete listener;
        else
            listener->deleteLater();
    }
    listeners.clear();
    if (streamController) {
        streamController->release();
        streamController->disconnect(this);
        if (destroying && !streamController->isBusy())
            delete streamController;
        else
            streamController->deleteLater();
    }
    streamController = nullptr;
    Q_EMIT signDebugMessages(QStringLiteral("<-- ConnectionManager stopped -->"));
}

void CConnectionManager::openListener(bool debugLineBeforeAccept)
{
    const qint32 id = streams.nextFreeID(ACCEPT);
    auto* listener = new CI2PStream(SamHost, SamPort, id, streamController->getBridgeName(), ACCEPT, false);
    connect(listener, &CI2PStream::signModeAcceptIncomingStream, this,
        &CConnectionManager::slotModeAcceptIncomingStream);
    connect(listener, &CI2PStream::signDebugMessages, this, &CConnectionManager::signDebugMessages);
    connect(listener, &CI2PStream::signDebugDump, this, &CConnectionManager::signDebugDump);
    connect(
        listener, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    connect(listener, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::slotListenerStatus);
    watchDescriptors(listener);
    const QString line = QStringLiteral("<-- Create new StreamObjectListener ID(%1) -->\n").arg(id);
    if (debugLineBeforeAccept)
        Q_EMIT signDebugMessages(line);
    listener->doAccept();
    if (!debugLineBeforeAccept)
        Q_EMIT signDebugMessages(line);
    // A dial that found no descriptor has ended before it was listed: no failure of the session either.
    if (listener->lacksDescriptor()) {
        listener->disconnect(this);
        listener->deleteLater();
        listenerLacksDescriptor(id);
        return;
    }
    listeners.insert(id, listener);
}

void CConnectionManager::slotSessionStreamStatusOK(bool Status)
{
    sessionStreamStatusOK = Status;
    // A repeated OK must not leave a second listener under the same session beside the first.
    if (Status && streamController && listeners.isEmpty()) {
        listenerFailures = 0;
        openListener(false);
    }
    Q_EMIT signStreamControllerStatusOK(Status);
}

void CConnectionManager::slotModeAcceptIncomingStream(qint32 ID)
{
    CI2PStream* stream = listeners.take(ID);
    if (!stream)
        return;
    disconnect(stream, &CI2PStream::signModeAcceptIncomingStream, this,
        &CConnectionManager::slotModeAcceptIncomingStream);
    disconnect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::slotListenerStatus);
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::slotStreamStatus);
    listenerFailures = 0;
    // From now on every status of this stream reaches the core twice, as peers' streams always have.
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CConnectionManager::signStreamStatusRecived);
    streams.insert(ID, stream);
    if (streamController)
        openListener(true);
    Q_EMIT signIncomingStream(stream);
}

void CConnectionManager::slotListenerStatus(SAM_Message_Types::RESULT result, qint32 ID)
{
    if (result == SAM_Message_Types::OK || !listeners.contains(ID))
        return;
    // Without a listener no peer can call for the rest of the session: one that ends is replaced.
    CI2PStream* listener = listeners.take(ID);
    const bool lacked = listener->lacksDescriptor();
    listener->disconnect(this);
    listener->deleteLater(); // it is inside its own signal
    Q_EMIT signDebugMessages(QStringLiteral("<-- StreamObjectListener ID(%1) ended -->\n").arg(ID));
    if (!isSessionUp())
        return;
    // Not a failure of the session: the next listener opens once a descriptor frees up.
    if (lacked) {
        listenerLacksDescriptor(ID);
        return;
    }
    if (++listenerFailures > listenerFailureLimit) {
        streamController->failConnection(QStringLiteral(
            "<-- ConnectionManager: listeners keep failing, the session is taken as lost -->\n"));
        return;
    }
    if (result == SAM_Message_Types::INVALID_ID) {
        slotStreamStatus(result);
        return;
    }
    openListener(false);
}

void CConnectionManager::slotStreamStatus(SAM_Message_Types::RESULT result, qint32 ID, QString Message)
{
    Q_UNUSED(ID);
    Q_UNUSED(Message);
    if (result == SAM_Message_Types::CLOSED) {
        auto* stream = qobject_cast<CI2PStream*>(sender());
        if (stream && stream->lacksDescriptor())
            streamLacksDescriptor(stream);
        else
            descriptorFreed();
        return;
    }
    // The bridge no longer knows the session ID: the session is gone although its connection stays open.
    // Taken as lost from the event loop, so that the stream's owner first ends on its own status.
    if (result != SAM_Message_Types::INVALID_ID || !isSessionUp())
        return;
    QPointer<CStreamController> controller = streamController;
    QTimer::singleShot(0, this, [this, controller] {
        if (controller && controller == streamController && isSessionUp())
            controller->failConnection(QStringLiteral(
                "<-- ConnectionManager: the bridge no longer knows the session, it is taken as lost -->\n"));
    });
}
