// Receives one file from a peer over the accepted stream that carried its header.
#pragma once

#include "samtypes.h"

#include <QFile>
#include <QObject>
#include <QString>

class CCore;
class CI2PStream;

class CFileTransferRecive : public QObject
{
    Q_OBJECT
public:
    CFileTransferRecive(CCore* Core, CI2PStream* Stream, qint32 StreamID, QString FileName, quint64 FileSize,
        QString Destination, QString ProtocolVersion, double ProtocolVersion_D);

    void acceptOrRejectFileRecive(QString FilePath, bool accept);

    QString getFileName() const { return FileName; }
    qint32 getStreamID() const { return StreamID; }
    bool isFileReciveWindowOpen() const { return FileReciveWindowOpen; }
    void setFileReciveWindowOpen(bool open) { FileReciveWindowOpen = open; }
    bool isFileReciveAccepted() const { return FileReciveAccepted; }
    // Refused, aborted or finished; an automatic acceptance can end the transfer inside the constructor.
    bool hasEnded() const { return ended; }
    bool hasFinishedOK() const { return finishedOK; }
    quint64 getFileSize() const { return FileSize; }
    quint64 getAllreadyRecivedSize() const { return allreadyRecivedSize; }
    QString getDestination() const { return Destination; }
    // The path the file is written to, once accepted.
    QString getFilePath() const { return File.fileName(); }

    // The peer's name reduced to its last path component ("/" and "\" both separate).
    static QString lastPathComponent(const QString& name);
    // Whether a reduced name can name a file of its own: not empty, ".", "..", nor holding a control
    // character.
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
    void abortWithNotice(const QString& text);
    void discardFile();
    void notice(const QString& text);
    void ending();

    CCore* Core;
    CI2PStream* Stream;
    quint64 FileSize;
    QString FileName;
    qint32 StreamID;
    QString Destination;
    QString ProtocolVersion;
    double ProtocolVersion_D;
    quint64 allreadyRecivedSize = 0;
    QFile File;
    bool FileReciveWindowOpen = false;
    bool FileReciveAccepted = false;
    bool ended = false;
    bool finishedOK = false;
    // "0.2": the end of the block the last answer asked for; the sender streaming everything stops the
    // answers.
    quint64 requestedUpTo = 0;
    bool senderStreams = false;
};
