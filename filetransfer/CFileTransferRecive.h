// Receives one file from a peer over the accepted stream that carried its header.
#pragma once

#include "CFileTransferEngine.h"
#include "samtypes.h"

#include <QPointer>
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

    // The user's answer. A file already at FilePath is replaced once the new one is complete: the save
    // dialog asked before that path was chosen.
    void acceptOrRejectFileRecive(QString FilePath, bool accept);

    QString getFileName() const { return FileName; }
    bool isFileReciveWindowOpen() const { return isWindowHeld(); }
    void setFileReciveWindowOpen(bool open) { setWindowHeld(open); }
    bool isFileReciveAccepted() const { return FileReciveAccepted; }
    bool hasFinishedOK() const { return finishedOK; }
    quint64 getFileSize() const { return FileSize; }
    quint64 getAllreadyRecivedSize() const { return allreadyRecivedSize; }
    QString getProtocolVersion() const { return ProtocolVersion; }
    // Once accepted, where the bytes go: "<name>.part" while they come, the finished file once complete.
    QString getFilePath() const { return File.fileName(); }

    // Whether a name reduced to its last path component can name a file of its own: not empty, "." nor "..".
    static bool isUsableFileName(const QString& name);
    // The name a peer's file gets here: the last path component of the peer's name, with "_" for every
    // control character and every mark that reorders text, and "_" before a leading "." so that no peer
    // plants a hidden file.
    static QString localFileName(const QString& peerName);

    static constexpr quint64 BlockSize = 1024;
    // Offers that wait for the user's answer at a time; the core refuses any further one.
    static constexpr int MaxWaitingOffers = 8;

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
    void answer(const QString& FilePath, bool accept, bool replaceTaken);
    bool openNewFile(const QString& path, bool replaceTaken);
    bool moveIntoPlace();
    void complete();
    void streamEndedByPeer() override;
    QString sessionEndNotice(const QString& reason) const override;
    bool fitsIntoFolder(const QString& folder) const;

    // Owned by the connection manager, which may destroy it without asking.
    QPointer<CI2PStream> Stream;
    quint64 FileSize;
    QString FileName;
    QString ProtocolVersion;
    double ProtocolVersion_D;
    quint64 allreadyRecivedSize = 0;
    bool FileReciveAccepted = false;
    // The path asked for and the free name taken for it; the bytes go to that name's partial name. Where the
    // user chose to replace the file at the path asked for, the first name is that path, taken or not.
    QString askedPath;
    int candidateIndex = 0;
    bool replaceAsked = false;
    bool finishedOK = false;
    // "0.2": the end of the block the last answer asked for; the sender streaming everything stops the
    // answers.
    quint64 requestedUpTo = 0;
    bool senderStreams = false;

    void emitAborted() override;
    void discardFile() override;
    void releaseStream() override;
};
