// The notices and the ending both transfer engines share, and when an ended engine is freed.
#include "CFileTransferEngine.h"

#include "CCore.h"
#include "CUser.h"
#include "streamerrortext.h"

#include <QTimer>

namespace {
// The sockets of a bridge that goes all see their end within milliseconds of each other.
int streamEndGraceMs = 1000;
} // namespace

int CFileTransferEngine::streamEndGrace()
{
    return streamEndGraceMs;
}

void CFileTransferEngine::setStreamEndGrace(int milliseconds)
{
    streamEndGraceMs = milliseconds;
}

CFileTransferEngine::CFileTransferEngine(CCore* Core, QString Destination, qint32 StreamID)
    : QObject(Core)
    , Core(Core)
    , Destination(std::move(Destination))
    , StreamID(StreamID)
{
}

void CFileTransferEngine::notice(const QString& text)
{
    if (CUser* user = Core->getUserByI2PDestination(Destination))
        user->incomingMessageFromSystem(text);
}

void CFileTransferEngine::markEnded()
{
    ended = true;
    freeIfUnheld();
}

void CFileTransferEngine::setWindowHeld(bool held)
{
    windowHeld = held;
    freeIfUnheld();
}

void CFileTransferEngine::freeIfUnheld()
{
    // Deferred: the engine may be inside one of its own slots, or its caller may still read it. A peer making
    // offer after offer must not grow the program with every one it ends.
    if (ended && !windowHeld)
        deleteLater();
}

void CFileTransferEngine::ending()
{
    ended = true; // before anything it sets off can ask the engine again
    File.close();
    releaseStream();
    markEnded();
}

void CFileTransferEngine::abortWithNotice(const QString& text)
{
    emitAborted();
    discardFile();
    notice(text);
    ending();
}

bool CFileTransferEngine::abortOnStreamError(
    SAM_Message_Types::RESULT result, const QString& head, const QString& message)
{
    switch (result) {
    case SAM_Message_Types::I2P_ERROR:
    case SAM_Message_Types::INVALID_ID:
    case SAM_Message_Types::INVALID_KEY:
        abortWithNotice(head + streamErrorText(result) + message.toHtmlEscaped());
        return true;
    default:
        return false;
    }
}

void CFileTransferEngine::judgeClosedStreamLater()
{
    if (streamEndPending || ended)
        return;
    streamEndPending = true;
    QTimer::singleShot(streamEndGraceMs, this, [this] {
        streamEndPending = false;
        if (ended)
            return;
        if (Core->isSessionUp())
            streamEndedByPeer();
        else
            endWithTheSession();
    });
}

void CFileTransferEngine::endWithTheSession()
{
    if (ended)
        return;
    abortWithNotice(sessionEndNotice(Core->getOnlineStatus() == ONLINESTATE_OFFLINE
            ? QStringLiteral("the client went offline")
            : QStringLiteral("the connection to the SAM bridge was lost")));
}
