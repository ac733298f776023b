// The session is declared up on a bridge that never answers, so streams can be had without a socket.
#include "inprocesscore.h"

#include "CConnectionManager.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QEvent>

InProcessCore::InProcessCore()
{
    Fuzz::init();
    if (!silentBridge.listen(QHostAddress::LocalHost, 0))
        Fuzz::fail("no port for the silent bridge");
    dir.writeFile(QStringLiteral("application.ini"),
        "[Network]\nSamHost=127.0.0.1\nSamPort=" + QByteArray::number(silentBridge.serverPort()) + "\n");
    core = std::make_unique<CCore>();
    CConnectionManager* manager = core->getConnectionManager();
    manager->doCreateStreamController(0, QString(), QString());
    manager->slotSessionStreamStatusOK(true);
    if (!manager->isSessionUp())
        Fuzz::fail("the manager hands out no streams");
}

InProcessCore::~InProcessCore()
{
    core.reset();
    settle();
}

CI2PStream* InProcessCore::newStream(StreamMode mode)
{
    CI2PStream* stream = core->getConnectionManager()->doCreateNewStreamObject(mode, false);
    if (!stream)
        Fuzz::fail("the manager handed out no stream");
    return stream;
}

void InProcessCore::settle()
{
    // Posted events only, every kind: left alone they pile up in the queue that each call walks. Socket and
    // timer events are not posted but dispatched, so none of them runs here.
    QCoreApplication::sendPostedEvents();
    // Outside an event loop deferred deletions run only when asked for by their kind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
