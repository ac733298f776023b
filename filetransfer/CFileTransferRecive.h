// Receives one file from a peer over the accepted stream that carried its header.
#pragma once

#include "CFileTransferEngine.h"
#include "samtypes.h"

#include <QString>

class CCore;
class CI2PStream;

class CFileTransferRecive : public CFileTransferEngine
{
    Q_OBJECT
public:
    // An automatic acceptance can end the transfer inside the constructor: see hasEnded().
    CFileTransferRecive(CCore* Core, CI2PStream* Stream, qint32 StreamID, QString FileName, quint64 FileSize,
        QString Destination, QString ProtocolVersion, double ProtocolVersion_D);

    void acceptOrRejectFileRecive(QString FilePath, bool accept);

    QString getFileName() const { return FileName; }
    bool isFileReciveWindowOpen() const { return FileReciveWindowOpen; }
    void setFileReciveWindowOpen(bool open) { FileReciveWindowOpen = open; }
    bool isFileReciveAccepted() const { return FileReciveAccepted; }
    bool hasFinishedOK() const { return finishedOK; }
    quint64 getFileSize() const { return FileSize; }
    quint64 getAllreadyRecivedSize() const { return allreadyRecivedSize; }
    // The path the file is written to, once accepted.
    QString getFilePath() const { return File.fileName(); }

    // Whether a name reduced to its last path component can name a file of its own: not empty, ".", "..", nor
    // holding a control character.
    static bool isUsableFileName(const QString& name);

    static constexpr quint64 BlockSize = 1024;

Q_SIGNALS:
    void signAllreadyRecivedSizeChanged(quint64 Size);
    void signFileReciveError();
    void signFileRecivedFinishedOK();
    void signFileReciveAborted();
    void signFileNameChanged();

public Q_SLOTS:
    void slotAbbortFileRecive();

private Q_SLOTS:
    void slotStreamStatusRecived(SAM_Message_Types::RESULT result, qint32 ID, QString Message);
    void slotDataRecived(qint32 ID, QByteArray t);

private:
    bool openNewFile(const QString& path);
    void complete(const QString& noticeHead);

    CI2PStream* Stream;
    quint64 FileSize;
    QString FileName;
    QString ProtocolVersion;
    double ProtocolVersion_D;
    quint64 allreadyRecivedSize = 0;
    bool FileReciveWindowOpen = false;
    bool FileReciveAccepted = false;
    bool finishedOK = false;
    // "0.2": the end of the block the last answer asked for; the sender streaming everything stops the
    // answers.
    quint64 requestedUpTo = 0;
    bool senderStreams = false;

    void emitAborted() override;
    void discardFile() override;
    void releaseStream() override;
};
