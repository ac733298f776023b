// The core's lists of running file transfers and the checks on an offered file.
#include "CCore.h"

#include "CConnectionManager.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "appconfig.h"
#include "pathcomponent.h"
#include "peertext.h"
#include "protocolconstants.h"
#include "usernotice.h"

#include <QDebug>

void CCore::addNewFileTransfer(const QString& FilePath, const QString& Destination)
{
    CUser* user = getUserByI2PDestination(Destination);
    if (!connectionManager->isSessionUp()) {
        // Without a session there is no stream to carry the file.
        if (user)
            user->incomingMessageFromSystem(QStringLiteral("Filetransfer: ")
                + lastPathComponent(FilePath).toHtmlEscaped()
                + QStringLiteral("<br>not started: there is no connection to the I2P network"));
        return;
    }
    const QString version = user ? user->getProtocolVersionFiletransfer() : QString();
    const double versionNumber = user ? user->getProtocolVersionFiletransfer_D() : 0.0;
    auto* engine
        = new CFileTransferSend(this, connectionManager, FilePath, Destination, version, versionNumber);
    connect(engine, &CFileTransferSend::signFileTransferFinishedOK, &soundManager,
        &CSoundManager::slotFileSendFinished);
    // Listed before the dial: a dial that fails at once ends the transfer and must find it here.
    fileSends.append(engine);
    Q_EMIT signUserStatusChanged();
    engine->doConnect();
}

void CCore::addNewFileRecive(qint32 ID, const QString& FileName, const QString& FileSize,
    const QString& Destination, const QString& ProtocolVersion)
{
    CI2PStream* stream = connectionManager->getStreamObjectByID(ID);
    CUser* user = getUserByI2PDestination(Destination);
    // The peer's name as the contact's chat shows it: nothing in it turns the line around or breaks it.
    const QString shownName = PeerText::withHidingReplaced(FileName, QLatin1Char(' ')).toHtmlEscaped();
    const auto refuse = [&] {
        if (stream)
            stream->sendData(QStringLiteral("1"));
        connectionManager->doDestroyStreamObjectByID(ID);
        removeFileTransferRecive(ID);
    };

    bool ok = false;
    const quint64 size = FileSize.toULongLong(&ok, 10);
    if (!ok) {
        UserNotices::show({ UserNotice::Icon::Critical, QStringLiteral("CCore(addNewFileRecive)"),
            QStringLiteral("Error convert QString to Quint64\nValue: ") + FileSize
                + QStringLiteral("\nFilerecive aborted"),
            false });
        refuse();
        return;
    }
    const double version = ProtocolVersion.toDouble(&ok);
    if (!ok) {
        qDebug().noquote() << "CCore::addNewFileRecive()"
                           << "Can't convert QSting to double"
                           << "QString: ProtocolVersion";
        refuse();
        return;
    }
    if (version > FILETRANSFER_PROTOCOL_VERSION.toDouble()) {
        if (user)
            user->incomingMessageFromSystem(
                QStringLiteral(
                    "Ignore Incoming Filetransfer, not supported Filetransferprotocolversion\nIncoming "
                    "Protocolversion: ")
                + ProtocolVersion.toHtmlEscaped() + QStringLiteral("\nHighest supported Protocolversion: ")
                + FILETRANSFER_PROTOCOL_VERSION + QStringLiteral("\nFilename: ") + shownName);
        refuse();
        return;
    }
    // Only the last path component names the file, and it must be able to name one of its own.
    const QString bareName = lastPathComponent(FileName, PathSeparators::SlashAndBackslash);
    if (!CFileTransferRecive::isUsableFileName(bareName) || !stream) {
        if (user && stream)
            user->incomingMessageFromSystem(
                QStringLiteral("Ignore Incoming Filetransfer, the file name can't be "
                               "used\nFilename: ")
                + shownName);
        refuse();
        return;
    }

    // Each waiting offer keeps the user from going offline and from quitting: a peer may not pile them up.
    if (!AppConfig::Settings(programDir).boolean(AppConfig::Keys::AutoAcceptFileRecive)
        && waitingFileOffers() >= CFileTransferRecive::MaxWaitingOffers) {
        if (user)
            user->incomingMessageFromSystem(
                QStringLiteral(
                    "Ignore Incoming Filetransfer, %1 offers already wait for an answer\nFilename: ")
                    .arg(CFileTransferRecive::MaxWaitingOffers)
                + shownName);
        refuse();
        return;
    }

    soundManager.slotFileReciveIncoming();
    auto* engine
        = new CFileTransferRecive(this, stream, ID, FileName, size, Destination, ProtocolVersion, version);
    if (engine->hasEnded()) {
        // Accepted automatically and already complete (an empty file), or the file could not be created; it
        // ended before its signals could be connected.
        if (engine->hasFinishedOK())
            soundManager.slotFileReciveFinished();
        return;
    }
    connect(engine, &CFileTransferRecive::signFileRecivedFinishedOK, &soundManager,
        &CSoundManager::slotFileReciveFinished);
    connect(engine, &CFileTransferRecive::signFileNameChanged, this, &CCore::signUserStatusChanged);
    fileRecives.append(engine);
    Q_EMIT signUserStatusChanged();
}

namespace {
// Stream IDs are unique among live streams, so the first engine with the ID is the one.
template <typename Engine> qsizetype indexOfStream(const QList<Engine*>& engines, qint32 ID)
{
    for (qsizetype i = 0; i < engines.size(); ++i)
        if (engines.at(i)->getStreamID() == ID)
            return i;
    return -1;
}
} // namespace

void CCore::removeFileTransferSend(qint32 ID)
{
    const qsizetype i = indexOfStream(fileSends, ID);
    if (i < 0)
        return;
    fileSends.removeAt(i);
    Q_EMIT signUserStatusChanged();
}

void CCore::removeFileTransferRecive(qint32 ID)
{
    const qsizetype i = indexOfStream(fileRecives, ID);
    if (i < 0)
        return;
    fileRecives.removeAt(i);
    Q_EMIT signUserStatusChanged();
}

CFileTransferSend* CCore::getFileTransferSendsByID(qint32 ID) const
{
    const qsizetype i = indexOfStream(fileSends, ID);
    return i < 0 ? nullptr : fileSends.at(i);
}

CFileTransferRecive* CCore::getFileTransferReciveByID(qint32 ID) const
{
    const qsizetype i = indexOfStream(fileRecives, ID);
    return i < 0 ? nullptr : fileRecives.at(i);
}

bool CCore::isThisIDForFileTransferSend(qint32 ID) const
{
    return getFileTransferSendsByID(ID) != nullptr;
}

int CCore::waitingFileOffers() const
{
    int waiting = 0;
    for (const CFileTransferRecive* engine : fileRecives)
        if (!engine->isFileReciveAccepted())
            ++waiting;
    return waiting;
}

void CCore::endAllFileTransfers(bool quietly)
{
    // Each takes itself off its list as it ends.
    const QList<CFileTransferSend*> sends = fileSends;
    for (CFileTransferSend* engine : sends) {
        if (quietly)
            engine->slotAbbortFileSend();
        else
            engine->endWithTheSession();
    }
    const QList<CFileTransferRecive*> recives = fileRecives;
    for (CFileTransferRecive* engine : recives) {
        if (quietly)
            engine->slotAbbortFileRecive();
        else
            engine->endWithTheSession();
    }
}
