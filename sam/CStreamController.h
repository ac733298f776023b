// The control connection that holds the SAM session.
#pragma once

#include "CI2PSamMessageAnalyser.h"
#include "samlines.h"
#include "samtypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

class CStreamController : public QObject
{
    Q_OBJECT
public:
    CStreamController(
        QString SamHost, QString SamPort, QString BridgeName, QString SamPrivKey, QString SessionOptions);
    ~CStreamController() override;

    void doConnect();
    void doNamingLookUp(QString Name);
    void doDisconnect();
    QString getBridgeName() const { return BridgeName; }

    // Ends the connection as the destructor does, so that the object itself can be deleted later.
    void release();
    // One of its slots is running: it must not be deleted before control is back in the event loop.
    bool isBusy() const { return busy > 0; }
    // The session is lost or cannot come up: the connection is closed and reported as lost.
    void failConnection(const QString& why);
    // A repeated attempt reports its failure without a box: the user was told of the loss it follows. Once
    // its session is up, a later loss is news again.
    void setFailureBoxesShown(bool shown) { FailureBoxesShown = shown; }

    // How long a TCP connection to the bridge may take.
    static constexpr int connectLimitMs = 1000;

    // What stands for the private key in debug lines.
    static QString privateKeyMark();
    // How long a session outlives its owner, so that the ends of its streams still reach the peers.
    static constexpr int sessionAfterStreamsMs = 500;

Q_SIGNALS:
    void signDebugMessages(QString Message);
    void signSessionStreamStatusOK(bool Status);
    void signNamingReplyRecived(SAM_Message_Types::RESULT result, QString Name, QString Value = QString(),
        QString Message = QString());
    void signNewSamPrivKeyGenerated(QString SamPrivKey);
    // SESSION CREATE went out to the bridge.
    void signSessionRequested();

private Q_SLOTS:
    void slotConnected();
    void slotDisconnected();
    void slotReadFromSocket();

private:
    void handleLine(const QByteArray& line);
    void sendLine(const QString& line, const QString& debugText);
    void sendSessionCreate();
    QString masked(const QString& received, const QString& parsedKey = QString()) const;
    void slotConnectFailed();
    void slotSocketError();

    QString SamHost;
    QString SamPort;
    QString SamPrivKey;
    QString SessionOptions;
    QString BridgeName;
    QTcpSocket* socket;
    CI2PSamMessageAnalyser analyser;
    SamLineReader lines;
    bool HandShakeDone = false;
    bool SessionCreated = false;
    bool DeliberateDisconnect = false;
    // DEST GENERATE was sent and not answered yet: only then is a DEST REPLY taken.
    bool KeyRequested = false;
    bool FailureBoxesShown = true;
    bool Released = false;
    bool Connecting = false;
    int busy = 0;
    QTimer* connectLimit;
};
