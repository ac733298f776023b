// Acceptance, writing and completion of an incoming file transfer.
#include "CFileTransferRecive.h"

#include "CCore.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "appconfig.h"
#include "filesizetext.h"
#include "pathcomponent.h"
#include "streamerrortext.h"

#include <QDir>
#include <QFileInfo>

using namespace SAM_Message_Types;

CFileTransferRecive::CFileTransferRecive(CCore* Core, CI2PStream* Stream, qint32 StreamID, QString FileName,
    quint64 FileSize, QString Destination, QString ProtocolVersion, double ProtocolVersion_D)
    : CFileTransferEngine(Core, std::move(Destination), StreamID)
    , Stream(Stream)
    , FileSize(FileSize)
    , FileName(lastPathComponent(FileName, PathSeparators::SlashAndBackslash))
    , ProtocolVersion(std::move(ProtocolVersion))
    , ProtocolVersion_D(ProtocolVersion_D)
{
    const AppConfig::Settings settings(Core->getProgramDirectory());
    connect(
        Stream, &CI2PStream::signStreamStatusRecived, this, &CFileTransferRecive::slotStreamStatusRecived);
    connect(Stream, &CI2PStream::signDataRecived, this, &CFileTransferRecive::slotDataRecived);
    const bool autoAccept = settings.boolean(AppConfig::Keys::AutoAcceptFileRecive);
    const QString folder = settings.text(AppConfig::Keys::IncomingFileFolder);
    const QString name = this->FileName.toHtmlEscaped();
    if (autoAccept) {
        notice(QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: ") + name);
        if (!QFileInfo::exists(folder))
            QDir().mkdir(folder);
        acceptOrRejectFileRecive(folder + QLatin1Char('/') + this->FileName, true);
    } else {
        notice(QStringLiteral(" Incoming Filetransfer<br>Filename: ") + name
            + QStringLiteral("<br>please accept or reject it in the user list"));
    }
}

bool CFileTransferRecive::isUsableFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

void CFileTransferRecive::emitAborted()
{
    Q_EMIT signFileReciveAborted();
}

void CFileTransferRecive::releaseStream()
{
    Core->doDestroyStreamObjectByID(StreamID);
    Core->removeFileTransferRecive(StreamID);
}

void CFileTransferRecive::discardFile()
{
    if (!FileReciveAccepted)
        return;
    File.close();
    File.remove();
}

bool CFileTransferRecive::openNewFile(const QString& path)
{
    // Never written through an existing file or a planted link: a taken name gets the next free one.
    const QFileInfo target(path);
    const QString dir = target.path();
    const QString base = target.completeBaseName();
    const QString suffix = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    for (int n = 0; n < 1000; ++n) {
        const QString candidate
            = n == 0 ? path : dir + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + suffix;
        File.setFileName(candidate);
        if (File.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink())
            return false; // not a clash: the folder is missing or not writable
    }
    return false;
}

void CFileTransferRecive::acceptOrRejectFileRecive(QString FilePath, bool accept)
{
    if (ended || FileReciveAccepted)
        return;
    if (!accept) {
        Stream->sendData(QStringLiteral("1"));
        Core->doDestroyStreamObjectByID(StreamID);
        Core->removeFileTransferRecive(StreamID);
        FileReciveAccepted = false;
        ended = true;
        return;
    }
    if (!openNewFile(FilePath)) {
        notice(QStringLiteral("Filerecive: ") + FileName.toHtmlEscaped()
            + QStringLiteral("<br>can't create the file ")
            + QFileInfo(FilePath).absoluteFilePath().toHtmlEscaped()
            + QStringLiteral(", Filerecive refused"));
        Q_EMIT signFileReciveAborted();
        Stream->sendData(QStringLiteral("1"));
        ending();
        return;
    }
    FileName = lastPathComponent(File.fileName());
    Stream->sendData(QStringLiteral("0"));
    FileReciveAccepted = true;
    requestedUpTo = qMin(BlockSize, FileSize);
    Q_EMIT signFileNameChanged();
    // An empty file is complete once accepted: no data will ever come for it.
    if (FileSize == 0 && !ended)
        complete(QStringLiteral("<br>Filetransfer finished (OK)<br>Filename: "));
}

void CFileTransferRecive::complete(const QString& noticeHead)
{
    File.close();
    notice(noticeHead + FileName.toHtmlEscaped() + QStringLiteral("<br>Filesize: ")
        + fileSizeText(FileSize).joined());
    Core->removeFileTransferRecive(StreamID);
    Core->doDestroyStreamObjectByID(StreamID);
    ended = true;
    finishedOK = true;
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

    // The last block is answered too, as every lockstep sender has always been told.
    if (ProtocolVersion_D == 0.2 && !senderStreams) {
        if (allreadyRecivedSize > requestedUpTo) {
            senderStreams = true; // more than was asked for: the sender is not waiting for answers
        } else if (allreadyRecivedSize == requestedUpTo) {
            requestedUpTo = qMin(requestedUpTo + BlockSize, FileSize);
            Stream->sendData(QStringLiteral("2"));
        }
    }
    if (allreadyRecivedSize == FileSize)
        complete(QStringLiteral("<br>Filetransfer finished (OK)<br>Filename: "));
}

void CFileTransferRecive::slotStreamStatusRecived(RESULT result, qint32 ID, QString Message)
{
    Q_UNUSED(ID);
    if (ended)
        return;
    const QString name = FileName.toHtmlEscaped();
    if (abortOnStreamError(result, QStringLiteral("Filerecive: ") + name, Message) || !isStreamEnd(result))
        return;
    // Only an accepted transfer can have succeeded, and that ends before its stream does.
    if (FileReciveAccepted && allreadyRecivedSize == FileSize) {
        finishedOK = true;
        Q_EMIT signFileRecivedFinishedOK();
        File.close();
        notice(QStringLiteral(" Filetransfer finished (OK)<br>Filename: ") + name
            + QStringLiteral("<br>Filesize: ") + fileSizeText(FileSize).joined());
        ending();
    } else if (FileReciveAccepted) {
        abortWithNotice(QStringLiteral("The Sender abort the Filetransfer<br>FileName: ") + name
            + QStringLiteral("<br>incomplead File deleted"));
    } else {
        abortWithNotice(QStringLiteral("You abborted the Filerecive<br>FileName: ") + name
            + QStringLiteral("<br>incomplead File deleted"));
    }
}

void CFileTransferRecive::slotAbbortFileRecive()
{
    if (ended)
        return;
    discardFile();
    ending();
}
