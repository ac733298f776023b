// Header, answers and blocks of an outgoing file transfer.
#include "CFileTransferSend.h"

#include "CConnectionManager.h"
#include "CCore.h"
#include "CUser.h"
#include "pathcomponent.h"
#include "protocolconstants.h"
#include "streamerrortext.h"

#include <QDebug>
#include <QFileInfo>

using namespace SAM_Message_Types;

CFileTransferSend::CFileTransferSend(CCore* Core, CConnectionManager* ConnectionManager, QString FilePath,
    QString Destination, QString ProtocolVersion, double ProtocolVersion_D)
    : CFileTransferEngine(Core, std::move(Destination), 0)
    , ConnectionManager(ConnectionManager)
    , FilePath(std::move(FilePath))
    , ProtocolVersion(std::move(ProtocolVersion))
    , ProtocolVersion_D(ProtocolVersion_D)
{
    FileName = lastPathComponent(this->FilePath);
    File.setFileName(this->FilePath);
    FileSize = QFileInfo(this->FilePath).size();
    Stream = ConnectionManager->doCreateNewStreamObject(CONNECT, false);
    if (!Stream)
        return; // the core offers transfers only while a session is up
    connect(Stream, &CI2PStream::signStreamStatusRecived, this, &CFileTransferSend::slotStreamStatus);
    connect(Stream, &CI2PStream::signDataRecived, this, &CFileTransferSend::slotDataRecived);
    connect(Stream, &CI2PStream::signBytesWritten, this, &CFileTransferSend::slotStreamDrained);
    StreamID = Stream->getID();
    Core->setStreamTypeToKnown(StreamID, QByteArray(), true);
}

void CFileTransferSend::doConnect()
{
    if (Stream)
        Stream->doConnect(Destination);
}

void CFileTransferSend::setFileSendWindowOpen(bool open)
{
    FileSendWindowOpen = open;
    if (open && FileTransferAccepted)
        Q_EMIT signFileTransferAccepted(true);
}

void CFileTransferSend::emitAborted()
{
    Q_EMIT signFileTransferAborted();
}

void CFileTransferSend::releaseStream()
{
    ConnectionManager->doDestroyStreamObjectByID(StreamID);
    Core->removeFileTransferSend(StreamID);
}

void CFileTransferSend::slotStreamStatus(RESULT result, qint32 ID, QString Message)
{
    Q_UNUSED(ID);
    if (ended)
        return;
    if (result == OK) {
        if (FileInfoPending) {
            Stream->sendData(
                FILETRANSFER_GREETING + QString::number(FileSize) + QLatin1Char('\n') + FileName);
            FileInfoPending = false;
        }
        return;
    }
    const QString name = FileName.toHtmlEscaped();
    if (abortOnStreamError(result, QStringLiteral("Filetransfer: ") + name, Message) || !isStreamEnd(result))
        return;
    // Success needs the receiver's "0": a transfer never accepted was never delivered, empty or not.
    if (!FileTransferAccepted || allreadySendedSize != FileSize) {
        abortWithNotice(allreadySendedSize != 0
                ? QStringLiteral("The Reciver abort the Filerecive<br>Filename: ") + name
                : QStringLiteral("Can't connect the User for Filetransfer<br>Filename: ") + name);
        return;
    }
    Q_EMIT signFileTransferFinishedOK();
    if (!FileTransferFinished) {
        notice(QStringLiteral("Filetransfer finished (OK)<br>FileName: ") + name + QStringLiteral("<br>"));
        FileTransferFinished = true;
    }
    ending();
}

void CFileTransferSend::slotDataRecived(qint32 ID, QByteArray t)
{
    Q_UNUSED(ID);
    // Until the header is out (the status was not OK) nothing has been offered: bytes answer nothing, and the
    // file must never go out without its header.
    if (FileInfoPending)
        return;
    // Each byte is one answer, however the reads were cut.
    for (const char answer : std::as_const(t)) {
        if (ended)
            return;
        switch (answer) {
        case '0':
            if (FileTransferAccepted)
                break;
            Q_EMIT signFileTransferAccepted(true);
            FileTransferAccepted = true;
            StartFileTransfer();
            break;
        case '1':
            refuse();
            break;
        case '2':
            if (FileTransferAccepted)
                sendNextBlock();
            break;
        default:
            break;
        }
    }
}

void CFileTransferSend::refuse()
{
    Q_EMIT signFileTransferAccepted(false);
    notice(QStringLiteral("Filetransfer don't accepted,filesending abborted<br>Filename: ")
        + FileName.toHtmlEscaped());
    ending();
}

void CFileTransferSend::StartFileTransfer()
{
    allreadySendedSize = 0;
    if (!File.open(QIODevice::ReadOnly)) {
        abortWithNotice(QStringLiteral("Filetransfer: ") + FileName.toHtmlEscaped()
            + QStringLiteral("<br>the file can't be read, filesending abborted"));
        return;
    }
    if (ProtocolVersion_D == 0.1) {
        sendingAll = true;
        sendAllBlocks();
    } else if (ProtocolVersion_D == 0.2) {
        sendNextBlock();
    } else {
        qCritical().noquote() << "CFileTransferSend::StartFileTransfer()"
                              << "Unsupported Protocolversion:" << ('"' + ProtocolVersion + '"');
        abortWithNotice(QStringLiteral("Filetransfer: ") + FileName.toHtmlEscaped()
            + QStringLiteral("<br>the contact's filetransfer protocol version \"")
            + ProtocolVersion.toHtmlEscaped() + QStringLiteral("\" is not supported, filesending abborted"));
    }
}

bool CFileTransferSend::writeBlock()
{
    // Never past the size the header announced, whatever the file does meanwhile.
    const qint64 wanted = qMin(BlockSize, FileSize - allreadySendedSize);
    QByteArray block;
    if (wanted > 0) {
        block = File.read(wanted);
        if (block.size() != wanted) {
            abortWithNotice(QStringLiteral("Filetransfer: ") + FileName.toHtmlEscaped()
                + QStringLiteral("<br>the file can't be read to its end, filesending abborted"));
            return false;
        }
    }
    allreadySendedSize += block.size();
    Stream->sendData(block);
    Q_EMIT signAllreadySendedSizeChanged(quint64(allreadySendedSize));
    return !ended;
}

void CFileTransferSend::checkFinished()
{
    if (ended || allreadySendedSize != FileSize || FileTransferFinished)
        return;
    Q_EMIT signFileTransferFinishedOK();
    notice(QStringLiteral("Filetransfer finished (OK)<br>FileName: ") + FileName.toHtmlEscaped()
        + QStringLiteral("<br>"));
    FileTransferFinished = true;
}

void CFileTransferSend::sendAllBlocks()
{
    // The socket may report progress from inside a write; the loop below already goes on by itself.
    if (inSendLoop)
        return;
    inSendLoop = true;
    bool ok = true;
    while (ok && !ended && allreadySendedSize < FileSize && Stream->bytesToWrite() < MaxPendingBytes)
        ok = writeBlock();
    inSendLoop = false;
    if (ok)
        checkFinished();
}

void CFileTransferSend::slotStreamDrained()
{
    if (sendingAll && !ended && allreadySendedSize < FileSize)
        sendAllBlocks();
}

void CFileTransferSend::sendNextBlock()
{
    if (writeBlock())
        checkFinished();
}

void CFileTransferSend::slotAbbortFileSend()
{
    if (!ended)
        ending();
}
