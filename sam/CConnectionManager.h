// Owner of the control connection, the listener and every data stream, by stream ID.
#pragma once

#include "CI2PStream.h"
#include "samtypes.h"

#include <QMap>
#include <QObject>
#include <QString>

class CStreamController;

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
    const QMap<qint32, CI2PStream*>& getAllStreamObjects() const { return streams; }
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
    qint32 nextFreeID(StreamMode mode) const;
    void openListener(bool debugLineBeforeAccept);

    QMap<qint32, CI2PStream*> listeners;
    CStreamController* streamController = nullptr;
    bool sessionStreamStatusOK = false;
    bool stopped = false;
    QString SamHost;
    QString SamPort;
    QMap<qint32, CI2PStream*> streams;
    int listenerFailures = 0;
    bool destroying = false;
};
