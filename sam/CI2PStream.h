// One SAM data stream to one peer, on a TCP connection of its own to the bridge.
#pragma once

#include "debugentry.h"
#include "samlines.h"
#include "samtypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

class CI2PStream : public QObject
{
    Q_OBJECT
public:
    CI2PStream(
        QString SamHost, QString SamPort, qint32 ID, QString StreamBridgeName, StreamMode Mode, bool Silence);
    ~CI2PStream() override;

    bool doConnect(QString Destination);
    bool doAccept();
    void sendData(const QByteArray& Data);
    void sendData(const QString& Data);
    void doDisconnect();

    qint32 getID() const { return mID; }
    QString getDestination() const { return Destination; }
    StreamMode getStreamMode() const { return Mode; }
    ConnectionType getConnectionType() const { return connectionType; }
    void setConnectionType(ConnectionType type);
    void startReconnectTimer(int milliseconds);
    bool isFirstPacketSent() const { return FirstPacketSent; }
    void setFirstPacketSent(bool sent) { FirstPacketSent = sent; }

    // The most one read takes from the bridge; the socket holds no more, so a peer that writes faster than
    // this stream is read meets TCP's back-pressure.
    static constexpr qint64 MaxReadSize = 64 * 1024;

    // Bytes written but not yet taken by the operating system; lets a sender pace itself.
    qint64 bytesToWrite() const;
    // A peer that lets more than this pile up unsent does not read: its stream is closed rather than let
    // the program's memory grow with every answer.
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

    // A receiver that applies what it was handed over several turns of the event loop holds the stream
    // meanwhile: nothing more is read, so TCP's back-pressure reaches the peer, and an end of the connection
    // is reported only after what was read before it.
    void holdReading();
    void resumeReading();

    // The last dial found no file descriptor to spare; it reported CLOSED like any failed dial.
    bool lacksDescriptor() const { return LacksDescriptor; }
    // Descriptors a dial leaves free for files, the listener and the rest of the program.
    static constexpr int DescriptorReserve = 64;

    // How long a stream may stay unidentified once its peer is there (an accepted caller's destination
    // line, an outgoing call's OK); the program uses 60000 ms, tests less.
    static int unknownConnectionTimeout();
    static void setUnknownConnectionTimeout(int milliseconds);
Q_SIGNALS:
    void signDebugMessages(QString Message);
    // The dump of one read or one write, whose text is made only when the log is read.
    void signDebugDump(DebugEntry Dump);
    void signStreamStatusRecived(SAM_Message_Types::RESULT result, qint32 ID, QString Message);
    void signDataRecived(qint32 ID, QByteArray Data);
    void signModeAcceptIncomingStream(qint32 ID);
    // The socket has handed written bytes to the operating system.
    void signBytesWritten(qint64 bytes);

private Q_SLOTS:
    void slotConnected();
    void slotDisconnected();
    void slotReadFromSocket();
    void slotInitConnectionTimeout();
    void slotCheckForReconnect();

private:
    bool dial();
    void writeAnswers();
    friend class DialLimits;
    void dialLimitReached(quint64 dial);
    void writeToBridge(const QByteArray& bytes);
    void reportWritten(qint64 bytes);
    void connectFailed();
    void socketDisconnected();
    void continueReading();
    void closeUnread();
    bool lineReadingDone() const;
    void handleLine(const QByteArray& line);
    QString streamCommand() const;
    QString idText() const { return QString::number(mID); }

    ConnectionType connectionType = UNKNOWN;
    StreamMode Mode;
    qint32 mID;
    QString StreamBridgeName;
    QString Destination;
    bool ConnectRequested = false;
    bool AcceptRequested = false;
    bool Silence;
    bool StreamStatusReceived = false;
    QString SamHost;
    QString SamPort;
    bool HandShakeDone = false;
    bool DestinationLineReceived = false;
    bool FirstPacketSent = false;
    SamLineReader lines;
    QTcpSocket* socket;
    QTimer* reconnectTimer = nullptr;
    QTimer* UnKnownConnectionTimeout;
    // A dial to the bridge runs while the event loop goes on, for at most a second; each has a number, so
    // that the limit of an earlier one does not end a later.
    bool Connecting = false;
    quint64 dialNumber = 0;
    bool LacksDescriptor = false;
    bool readingHeld = false;
    bool readingScheduled = false;
    // The bridge ended the connection while bytes read before the end were still to be handed up.
    bool endPending = false;
    // Our own close: what is still unread is of no use.
    bool closingOwn = false;
    bool unsentOverflow = false;
    bool reportingWritten = false;
    // Written while a read of this stream is handled, still to go out.
    int readsBeingHandled = 0;
    QByteArray answers;
    static constexpr qsizetype MaxHeldAnswers = 4 * 1024;
};
