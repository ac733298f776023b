// The notices and the ending both transfer engines share.
#include "CFileTransferEngine.h"

#include "CCore.h"
#include "CUser.h"
#include "streamerrortext.h"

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

void CFileTransferEngine::ending()
{
    ended = true;
    File.close();
    releaseStream();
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
