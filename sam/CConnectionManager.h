// Owner of the control connection, the listener and every data stream, by stream ID.
#pragma once

#include "CI2PStream.h"
#include "samtypes.h"
#include "streamtable.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class CStreamController;
class QTimer;

class CConnectionManager : public QObject
{
    Q_OBJECT
public:
    CConnectionManager(QString SamHost, QString SamPort);
    ~CConnectionManager() override;

    // `repeated`: an attempt after a failure the user was told of; its own failure shows no second box.
    void doCreateStreamController(
        int kind, QString SamPrivKey, QString SessionOptions, bool repeated = false);
    void doNamingLookUp(QString Name);
    CI2PStream* doCreateNewStreamObject(StreamMode mode, bool Silence);
    CI2PStream* getStreamObjectByID(qint32 ID) const;
    bool doDestroyStreamObjectByID(qint32 ID);
    const QMap<qint32, CI2PStream*>& getAllStreamObjects() const { return streams.all(); }
    QString getStreamControllerBridgeName() const;
    bool isStopped() const { return stopped; }
    // A session is up: streams can be handed out.
    bool isSessionUp() const { return sessionStreamStatusOK && streamController; }
    void stop();
    void restart();
    void stopAllConnections();

    // The listener waiting for a caller, if any (for the connection dump and tests).
    QList<qint32> getListenerIDs() const { return listeners.keys(); }

    // Listeners that may fail one after another, with no caller in between, before the session counts as
    // lost.
    static constexpr int listenerFailureLimit = 3;
    // Streams dialled again in one turn of the event loop once descriptors free up.
    static constexpr int waitingDialsPerTurn = 16;
    // How soon a listener that found no descriptor tries again when no stream has freed one meanwhile.
    static constexpr int listenerRetryMs = 5000;
    // Dialled streams that found no file descriptor to spare, in the order they asked.
    int streamsWaitingForDescriptor() const { return int(waitingForDescriptor.size()); }

    // 3 to 8 capital letters, drawn from the system's random source so that two clients never collide.
    static QString generateBridgeName();

Q_SIGNALS:
    void signDebugMessages(QString Message);
    // The streams' dumps of their reads and writes.
    void signDebugDump(DebugEntry Dump);
    void signStreamControllerStatusOK(bool Status);
    void signStreamStatusRecived(SAM_Message_Types::RESULT result, qint32 ID, QString Message);
    void signNamingReplyRecived(SAM_Message_Types::RESULT result, QString Name, QString Value = QString(),
        QString Message = QString());
    void signIncomingStream(CI2PStream* stream);
    void signNewSamPrivKeyGenerated(QString SamPrivKey);
    void signSessionRequested();

public Q_SLOTS:
    void slotSessionStreamStatusOK(bool Status);
    void slotModeAcceptIncomingStream(qint32 ID);

private:
    void slotListenerStatus(SAM_Message_Types::RESULT result, qint32 ID);
    void slotStreamStatus(SAM_Message_Types::RESULT result, qint32 ID = 0, QString Message = QString());
    void openListener(bool debugLineBeforeAccept);
    void watchDescriptors(CI2PStream* stream);
    void streamLacksDescriptor(CI2PStream* stream);
    void listenerLacksDescriptor(qint32 ID);
    void descriptorFreed();
    void dialWaitingStreams();
    void sayDescriptorsShort(qint32 ID);

    QMap<qint32, CI2PStream*> listeners;
    CStreamController* streamController = nullptr;
    bool sessionStreamStatusOK = false;
    bool stopped = false;
    QString SamHost;
    QString SamPort;
    StreamTable streams;
    int listenerFailures = 0;
    bool destroying = false;
    QList<QPointer<CI2PStream>> waitingForDescriptor;
    bool listenerWaitsForDescriptor = false;
    // The stream whose own re-dial, when it finds no descriptor again, starts the next round of the notice.
    QPointer<CI2PStream> shortageMarker;
    QTimer* listenerRetry = nullptr;
    bool dialingWaitingStreams = false;
    bool waitingDialsScheduled = false;
};
