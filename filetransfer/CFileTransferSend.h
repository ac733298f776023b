// Sends one file to one contact over a stream of its own.
#pragma once

#include "samtypes.h"

#include <QFile>
#include <QObject>
#include <QString>

class CCore;
class CConnectionManager;
class CI2PStream;

class CFileTransferSend : public QObject
{
    Q_OBJECT
public:
    CFileTransferSend(CCore* Core, CConnectionManager* ConnectionManager, QString FilePath,
        QString Destination, QString ProtocolVersion, double ProtocolVersion_D);

    void doConnect();
    void setFileSendWindowOpen(bool open);

    QString getFileName() const { return FileName; }
    qint32 getStreamID() const { return StreamID; }
    bool isFileSendWindowOpen() const { return FileSendWindowOpen; }
    bool hasEnded() const { return ended; }
    qint64 getFileSize() const { return FileSize; }
    qint64 getAllreadySendedSize() const { return allreadySendedSize; }
    QString getDestination() const { return Destination; }

    static constexpr qint64 BlockSize = 1024;
    // In "0.1" mode blocks are written as the socket drains, never more than this waiting in memory.
    static constexpr qint64 MaxPendingBytes = 256 * 1024;

Q_SIGNALS:
    void signAllreadySendedSizeChanged(quint64 Size);
    void signFileTransferAccepted(bool t);
    void signFileTransferFinishedOK();
    void signFileTransferError();
    void signFileTransferAborted();

public Q_SLOTS:
    void slotAbbortFileSend();

private Q_SLOTS:
    void slotStreamStatus(SAM_Message_Types::RESULT result, qint32 ID, QString Message);
    void slotDataRecived(qint32 ID, QByteArray t);
    void slotStreamDrained();

private:
    void StartFileTransfer();
    void sendAllBlocks();
    void sendNextBlock();
    bool writeBlock();
    void checkFinished();
    void refuse();
    void abortWithNotice(const QString& text);
    void notice(const QString& text);
    void ending();

    CCore* Core;
    CI2PStream* Stream = nullptr;
    CConnectionManager* ConnectionManager;
    QString FilePath;
    QString Destination;
    qint64 FileSize = 0;
    qint64 allreadySendedSize = 0;
    qint32 StreamID = 0;
    QFile File;
    bool FileInfoPending = true;
    bool FileTransferAccepted = false;
    bool FileTransferFinished = false;
    QString FileName;
    QString ProtocolVersion;
    double ProtocolVersion_D;
    bool FileSendWindowOpen = false;
    bool sendingAll = false;
    bool inSendLoop = false;
    bool ended = false;
};
