// Sends one file to one contact over a stream of its own.
#pragma once

#include "CFileTransferEngine.h"
#include "samtypes.h"

#include <QPointer>
#include <QString>

// One object stands for one outgoing file: the owner creates it, calls doConnect, and follows the
// signals until hasEnded is true. The private slots take the stream's status, answers and drain
// reports, and the flags below record how far the exchange has come.
class CCore;
class CConnectionManager;
class CI2PStream;

class CFileTransferSend : public CFileTransferEngine
{
    Q_OBJECT
public:
    CFileTransferSend(CCore* Core, CConnectionManager* ConnectionManager, QString FilePath,
        QString Destination, QString ProtocolVersion, double ProtocolVersion_D);

    void doConnect();
    void setFileSendWindowOpen(bool open);

    QString getFileName() const { return FileName; }
    bool isFileSendWindowOpen() const { return isWindowHeld(); }
    qint64 getFileSize() const { return FileSize; }
    qint64 getAllreadySendedSize() const { return allreadySendedSize; }
    QString getProtocolVersion() const { return ProtocolVersion; }
    bool isFileTransferAccepted() const { return FileTransferAccepted; }
    // The receiver has confirmed the whole file.
    bool isFileTransferFinished() const { return FileTransferFinished; }

    // The receiver's BlockSize has the same value and must keep it, since its 0.2 answers count in
    // these blocks.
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
    void streamEndedByPeer() override;
    QString sessionEndNotice(const QString& reason) const override;
    void succeed();
    void refuse();

    // Owned by the connection manager, which may destroy it without asking.
    QPointer<CI2PStream> Stream;
    CConnectionManager* ConnectionManager;
    QString FilePath;
    qint64 FileSize = 0;
    qint64 allreadySendedSize = 0;
    bool FileInfoPending = true;
    bool FileTransferAccepted = false;
    bool FileTransferFinished = false;
    QString FileName;
    QString ProtocolVersion;
    double ProtocolVersion_D;
    bool sendingAll = false;
    bool inSendLoop = false;

    void emitAborted() override;
    void releaseStream() override;
};
