// Acceptance, writing and completion of an incoming file transfer.
#include "CFileTransferRecive.h"

#include "CCore.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "appconfig.h"
#include "filesizetext.h"
#include "pathcomponent.h"
#include "peertext.h"
#include "receivedfile.h"
#include "streamerrortext.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

using namespace SAM_Message_Types;

CFileTransferRecive::CFileTransferRecive(CCore* Core, CI2PStream* Stream, qint32 StreamID, QString FileName,
    quint64 FileSize, QString Destination, QString ProtocolVersion, double ProtocolVersion_D)
    : CFileTransferEngine(Core, std::move(Destination), StreamID)
    , Stream(Stream)
    , FileSize(FileSize)
    , FileName(localFileName(FileName))
    , ProtocolVersion(std::move(ProtocolVersion))
    , ProtocolVersion_D(ProtocolVersion_D)
{
    const AppConfig::Settings settings(Core->getProgramDirectory());
    connect(
        Stream, &CI2PStream::signStreamStatusRecived, this, &CFileTransferRecive::slotStreamStatusRecived);
    connect(Stream, &CI2PStream::signDataRecived, this, &CFileTransferRecive::slotDataRecived);
    // A stream destroyed by someone else has ended all the same, for a reason to be found out.
    connect(Stream, &QObject::destroyed, this, &CFileTransferRecive::judgeClosedStreamLater);
    const bool autoAccept = settings.boolean(AppConfig::Keys::AutoAcceptFileRecive);
    const QString folder = settings.text(AppConfig::Keys::IncomingFileFolder);
    const QString name = this->FileName.toHtmlEscaped();
    if (autoAccept) {
        if (!QFileInfo::exists(folder))
            QDir().mkdir(folder);
        if (!fitsIntoFolder(folder)) {
            notice(QStringLiteral("Filerecive: ") + name + QStringLiteral("<br>the file (")
                + fileSizeText(FileSize).joined()
                + QStringLiteral(
                    ") is larger than the free space of the incoming folder, Filerecive refused"));
            answer(QString(), false, false);
            return;
        }
        notice(QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: ") + name);
        // An automatic acceptance never replaces what is there.
        answer(folder + QLatin1Char('/') + this->FileName, true, false);
    } else {
        notice(QStringLiteral(" Incoming Filetransfer<br>Filename: ") + name
            + QStringLiteral("<br>please accept or reject it in the user list"));
    }
}

bool CFileTransferRecive::isUsableFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

QString CFileTransferRecive::localFileName(const QString& peerName)
{
    // What would reorder or break the name where it is shown or proposed is gone before it names a file.
    const QString name = PeerText::withHidingReplaced(
        lastPathComponent(peerName, PathSeparators::SlashAndBackslash), QLatin1Char('_'));
    return name.startsWith(QLatin1Char('.')) ? QLatin1Char('_') + name : name;
}

bool CFileTransferRecive::fitsIntoFolder(const QString& folder) const
{
    const QStorageInfo storage(folder);
    // Where the free space cannot be told, creating the file tells.
    if (!storage.isValid() || storage.bytesAvailable() < 0)
        return true;
    return FileSize <= quint64(storage.bytesAvailable());
}

void CFileTransferRecive::emitAborted()
{
    Q_EMIT signFileReciveAborted();
}

void CFileTransferRecive::releaseStream()
{
    // By ID only while the ID still names this stream: a stream destroyed before may have passed it on.
    if (Stream && Core->getStreamObjectByID(StreamID) == Stream)
        Core->doDestroyStreamObjectByID(StreamID);
    if (Core->getFileTransferReciveByID(StreamID) == this)
        Core->removeFileTransferRecive(StreamID);
}

void CFileTransferRecive::discardFile()
{
    // Before acceptance there is no file of this transfer to delete. After it, File names the one
    // openNewFile created, so the removal cannot hit a file that was there before.
    if (!FileReciveAccepted)
        return;
    File.close();
    File.remove();
}

bool CFileTransferRecive::openNewFile(const QString& path, bool replaceTaken)
{
    // Never written through an existing file or a planted link: a taken name gets the next free one, unless
    // the user was asked about the file there and chose to replace it, and the bytes go to the partial name
    // until they are all there.
    askedPath = path;
    replaceAsked = replaceTaken && ReceivedFile::isTaken(path);
    for (int n = 0; n < ReceivedFile::candidates; ++n) {
        const QString candidate = ReceivedFile::candidate(path, n);
        if (!(replaceAsked && n == 0) && ReceivedFile::isTaken(candidate))
            continue;
        const QString part = ReceivedFile::partPath(candidate);
        File.setFileName(part);
        if (File.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            candidateIndex = n;
            return true;
        }
        if (!ReceivedFile::isTaken(part))
            return false; // not a clash: the folder is missing or not writable
    }
    return false;
}

bool CFileTransferRecive::moveIntoPlace()
{
    const QString part = File.fileName();
    int n = candidateIndex;
    if (replaceAsked && n == 0) {
        if (ReceivedFile::renameReplacing(part, askedPath)) {
            File.setFileName(askedPath);
            return true;
        }
        n = 1; // a folder there now: the next free name
    }
    // The name picked at acceptance may have been taken meanwhile: then the next free one.
    for (; n < ReceivedFile::candidates; ++n) {
        const QString candidate = ReceivedFile::candidate(askedPath, n);
        switch (ReceivedFile::renameNoReplace(part, candidate)) {
        case ReceivedFile::Rename::Done:
            File.setFileName(candidate);
            return true;
        case ReceivedFile::Rename::Taken:
            continue;
        case ReceivedFile::Rename::Failed:
            return false;
        }
    }
    return false;
}

void CFileTransferRecive::acceptOrRejectFileRecive(QString FilePath, bool accept)
{
    // The user's answer: a file at the chosen path was asked about before it was chosen.
    answer(FilePath, accept, true);
}

void CFileTransferRecive::answer(const QString& FilePath, bool accept, bool replaceTaken)
{
    // A stream that has closed takes no answer, whyever it closed.
    if (ended || FileReciveAccepted || isStreamEndPending())
        return;
    if (!Stream) {
        judgeClosedStreamLater(); // gone without a word: there is nobody to answer
        return;
    }
    if (!accept) {
        Stream->sendData(QStringLiteral("1"));
        FileReciveAccepted = false;
        ending();
        return;
    }
    if (!openNewFile(FilePath, replaceTaken)) {
        notice(QStringLiteral("Filerecive: ") + FileName.toHtmlEscaped()
            + QStringLiteral("<br>can't create the file ")
            + QFileInfo(FilePath).absoluteFilePath().toHtmlEscaped()
            + QStringLiteral(", Filerecive refused"));
        Q_EMIT signFileReciveAborted();
        if (Stream)
            Stream->sendData(QStringLiteral("1"));
        if (!ended)
            ending();
        return;
    }
    FileName = lastPathComponent(ReceivedFile::candidate(askedPath, candidateIndex));
    Stream->sendData(QStringLiteral("0"));
    FileReciveAccepted = true;
    requestedUpTo = qMin(BlockSize, FileSize);
    Q_EMIT signFileNameChanged();
    // An empty file is complete once accepted: no data will ever come for it.
    if (FileSize == 0 && !ended)
        complete();
}

void CFileTransferRecive::complete()
{
    File.close();
    if (!moveIntoPlace()) {
        abortWithNotice(QStringLiteral("Filerecive: ") + FileName.toHtmlEscaped()
            + QStringLiteral("<br>can't store the file under its name (")
            + QFileInfo(askedPath).absoluteFilePath().toHtmlEscaped()
            + QStringLiteral("), Filerecive aborted<br>incomplead File deleted"));
        return;
    }
    FileName = lastPathComponent(File.fileName());
    notice(QStringLiteral("<br>Filetransfer finished (OK)<br>Filename: ") + FileName.toHtmlEscaped()
        + QStringLiteral("<br>Filesize: ") + fileSizeText(FileSize).joined());
    finishedOK = true;
    ending();
    Q_EMIT signFileRecivedFinishedOK();
}

void CFileTransferRecive::slotDataRecived(qint32 ID, QByteArray t)
{
    Q_UNUSED(ID);
    if (ended || t.isEmpty())
        return;
    const QString name = FileName.toHtmlEscaped();
    if (!FileReciveAccepted) {
        abortWithNotice(QStringLiteral("Filerecive: ") + name
            + QStringLiteral(
                "<br>the sender sent data before the transfer was accepted, Filerecive aborted"));
        return;
    }
    if (quint64(t.size()) > FileSize - allreadyRecivedSize) {
        abortWithNotice(QStringLiteral("Filerecive: ") + name
            + QStringLiteral(
                "<br>the sender sent more data than announced, Filerecive aborted<br>incomplead File "
                "deleted"));
        return;
    }
    if (File.write(t) != t.size() || !File.flush()) {
        abortWithNotice(QStringLiteral("Filerecive: ") + name + QStringLiteral("<br>can't write the file (")
            + File.errorString().toHtmlEscaped()
            + QStringLiteral("), Filerecive aborted<br>incomplead File deleted"));
        return;
    }
    allreadyRecivedSize += quint64(t.size());
    Q_EMIT signAllreadyRecivedSizeChanged(allreadyRecivedSize);
    if (ended)
        return;

    // The last block is answered too: that answer is what tells a lockstep sender the file arrived.
    if (ProtocolVersion_D == 0.2 && !senderStreams) {
        if (allreadyRecivedSize > requestedUpTo) {
            senderStreams = true; // more than was asked for: the sender is not waiting for answers
        } else if (allreadyRecivedSize == requestedUpTo) {
            requestedUpTo = qMin(requestedUpTo + BlockSize, FileSize);
            if (Stream)
                Stream->sendData(QStringLiteral("2"));
        }
    }
    if (allreadyRecivedSize == FileSize)
        complete();
}

void CFileTransferRecive::slotStreamStatusRecived(RESULT result, qint32 ID, QString Message)
{
    Q_UNUSED(ID);
    if (ended)
        return;
    if (abortOnStreamError(result, QStringLiteral("Filerecive: ") + FileName.toHtmlEscaped(), Message)
        || !isStreamEnd(result))
        return;
    // CANT_REACH_PEER and TIMEOUT are the bridge's own words; a closed connection may be the bridge going.
    if (result == CLOSED)
        judgeClosedStreamLater();
    else
        streamEndedByPeer();
}

QString CFileTransferRecive::sessionEndNotice(const QString& reason) const
{
    return QStringLiteral("Filerecive: ") + FileName.toHtmlEscaped() + QStringLiteral("<br>") + reason
        + QStringLiteral(", Filerecive aborted")
        + (FileReciveAccepted ? QStringLiteral("<br>incomplead File deleted") : QString());
}

void CFileTransferRecive::streamEndedByPeer()
{
    // A transfer that completed has ended before its stream did: whatever ends now is short.
    const QString name = FileName.toHtmlEscaped();
    if (FileReciveAccepted)
        abortWithNotice(QStringLiteral("The Sender abort the Filetransfer<br>FileName: ") + name
            + QStringLiteral("<br>incomplead File deleted"));
    else
        abortWithNotice(QStringLiteral("You abborted the Filerecive<br>FileName: ") + name
            + QStringLiteral("<br>incomplead File deleted"));
}

void CFileTransferRecive::slotAbbortFileRecive()
{
    if (ended)
        return;
    discardFile();
    ending();
}
