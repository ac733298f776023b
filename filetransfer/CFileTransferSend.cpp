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
    // A stream destroyed by someone else has ended all the same, for a reason to be found out.
    connect(Stream, &QObject::destroyed, this, &CFileTransferSend::judgeClosedStreamLater);
    StreamID = Stream->getID();
    Core->setStreamTypeToKnown(StreamID, QByteArray(), true);
}

void CFileTransferSend::doConnect()
{
    if (Stream)
        Stream->doConnect(Destination);
    else
        endWithTheSession(); // no session gave it a stream: it must not stay listed
}

void CFileTransferSend::setFileSendWindowOpen(bool open)
{
    setWindowHeld(open);
    if (open && FileTransferAccepted && !ended)
        Q_EMIT signFileTransferAccepted(true);
}

void CFileTransferSend::emitAborted()
{
    Q_EMIT signFileTransferAborted();
}

void CFileTransferSend::releaseStream()
{
    // By ID only while the ID still names this stream: a stream destroyed before may have passed it on.
    if (Stream && ConnectionManager->getStreamObjectByID(StreamID) == Stream)
        ConnectionManager->doDestroyStreamObjectByID(StreamID);
    if (Core->getFileTransferSendsByID(StreamID) == this)
        Core->removeFileTransferSend(StreamID);
}

QString CFileTransferSend::sessionEndNotice(const QString& reason) const
{
    return QStringLiteral("Filetransfer: ") + FileName.toHtmlEscaped() + QStringLiteral("<br>") + reason
        + QStringLiteral(", filesending abborted");
}

void CFileTransferSend::slotStreamStatus(RESULT result, qint32 ID, QString Message)
{
    Q_UNUSED(ID);
    if (ended)
        return;
    if (result == OK) {
        if (FileInfoPending && Stream) {
            Stream->sendData(
                FILETRANSFER_GREETING + QString::number(FileSize) + QLatin1Char('\n') + FileName);
            FileInfoPending = false;
        }
        return;
    }
    if (abortOnStreamError(result, QStringLiteral("Filetransfer: ") + FileName.toHtmlEscaped(), Message)
        || !isStreamEnd(result))
        return;
    // CANT_REACH_PEER and TIMEOUT are the bridge's own words; a closed connection may be the bridge going.
    if (result == CLOSED)
        judgeClosedStreamLater();
    else
        streamEndedByPeer();
}

void CFileTransferSend::streamEndedByPeer()
{
    // Handing a block to the socket proves nothing. The receiver confirms by closing where it has nothing
    // else to say (all at once, or an empty file); in lockstep its answer to the last block confirms, so a
    // stream that ends before that answer is the receiver's abort.
    if (FileTransferAccepted && allreadySendedSize == FileSize && (sendingAll || FileSize == 0)) {
        succeed();
        return;
    }
    const QString name = FileName.toHtmlEscaped();
    abortWithNotice(allreadySendedSize != 0
            ? QStringLiteral("The Reciver abort the Filerecive<br>Filename: ") + name
            : QStringLiteral("Can't connect the User for Filetransfer<br>Filename: ") + name);
}

void CFileTransferSend::succeed()
{
    FileTransferFinished = true;
    Q_EMIT signFileTransferFinishedOK();
    notice(QStringLiteral("Filetransfer finished (OK)<br>FileName: ") + FileName.toHtmlEscaped()
        + QStringLiteral("<br>"));
    if (!ended)
        ending();
}

void CFileTransferSend::slotDataRecived(qint32 ID, QByteArray t)
{
    Q_UNUSED(ID);
    // Until the header is out (the status was not OK) nothing has been offered: bytes answer nothing, and the
    // file must never go out without its header.
    if (FileInfoPending || isStreamEndPending())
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
            if (ended)
                return;
            FileTransferAccepted = true;
            StartFileTransfer();
            break;
        case '1':
            refuse();
            break;
        case '2':
            // All at once needs no requests; in lockstep the request after the last block is its answer.
            if (!FileTransferAccepted || sendingAll)
                break;
            if (allreadySendedSize == FileSize)
                succeed();
            else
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
    if (!ended)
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
    // A closed stream takes nothing more, whatever the verdict on it will be.
    if (isStreamEndPending())
        return false;
    if (!Stream) {
        judgeClosedStreamLater(); // gone without a word: nothing more can be delivered
        return false;
    }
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

void CFileTransferSend::sendAllBlocks()
{
    // The socket may report progress from inside a write; the loop below already goes on by itself.
    if (inSendLoop)
        return;
    inSendLoop = true;
    bool ok = true;
    while (
        ok && !ended && allreadySendedSize < FileSize && Stream && Stream->bytesToWrite() < MaxPendingBytes)
        ok = writeBlock();
    inSendLoop = false;
}

void CFileTransferSend::slotStreamDrained()
{
    // sendingAll is false in 0.2, where the peer's "2" and not the drained socket calls for the
    // next block.
    if (sendingAll && !ended && allreadySendedSize < FileSize)
        sendAllBlocks();
}

void CFileTransferSend::sendNextBlock()
{
    writeBlock();
}

void CFileTransferSend::slotAbbortFileSend()
{
    if (!ended)
        ending();
}
