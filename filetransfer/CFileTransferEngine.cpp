// The notices and the ending both transfer engines share.
#include "CFileTransferEngine.h"

#include "CCore.h"
#include "CUser.h"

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
