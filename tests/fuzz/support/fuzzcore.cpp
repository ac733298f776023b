// The core goes online against the fast bridge once; inputs then play callers.
#include "fuzzcore.h"

#include "CConnectionManager.h"
#include "CUser.h"
#include "appconfig.h"
#include "fuzzsupport.h"

#include <QFile>
#include <QTcpSocket>

using namespace AppConfig;

// The settings are stored before rebuild() creates the first CCore. The result of rebuild() is not
// looked at here: the first startInput() finds a core that is not online, rebuilds again and fails
// the input if that does not help either.
FuzzCore::FuzzCore(const QList<QString>& contacts)
    : contacts(contacts)
{
    Settings settings(dir.path());
    settings.setValue(Keys::SamHost, bridge.host());
    settings.setValue(Keys::SamPort, bridge.portText());
    settings.setValue(Keys::SamPrivKey, FastBridge::ownPrivateKey());
    settings.setValue(Keys::ReconnectWait, QStringLiteral("3600000"));
    settings.setValue(Keys::UserNickname, QStringLiteral("Fuzz"));
    settings.setValue(Keys::IncomingFileFolder, dir.filePath(QStringLiteral("Incoming")));
    bridge.setDialReply("STREAM STATUS RESULT=CANT_REACH_PEER\n");
    rebuild();
}

FuzzCore::~FuzzCore()
{
    // The core goes while the bridge is still there, and the pump then runs the deferred deletions
    // of both before the members themselves are destroyed.
    core.reset();
    bridge.reset();
    Fuzz::pump();
}

bool FuzzCore::rebuild()
{
    core.reset();
    bridge.reset();
    Fuzz::pump();
    QByteArray list;
    // The position in `contacts` gives the name, so two contacts become Peer0 and Peer1. The list
    // has to be on disk and the folder current before CCore is constructed below.
    for (int i = 0; i < contacts.size(); ++i)
        list += "Nick:\tPeer" + QByteArray::number(i) + "\nI2PDest:\t" + contacts.at(i).toLatin1() + '\n';
    dir.writeFile(QStringLiteral("users.config"), list);
    dir.makeCurrent();
    core = std::make_unique<CCore>();
    core->setOnlineStatus(ONLINESTATE_ONLINE);
    return Fuzz::pumpUntil([this] { return isOnline(); }, 5000);
}

void FuzzCore::startInput(int inputsPerCore)
{
    // The increment stands first so that every call counts, whatever isOnline() says. With 500
    // inputs per core, calls 500 and 1000 rebuild even a healthy core. `inputsPerCore` is a
    // divisor and must not be 0.
    if ((++inputs % inputsPerCore == 0 || !isOnline()) && !rebuild())
        Fuzz::fail("the core does not come online again");
}

bool FuzzCore::isOnline() const
{
    if (!core || core->getOnlineStatus() != ONLINESTATE_ONLINE || core->getMyDestination().isEmpty())
        return false;
    // A listener already given to a caller counts as well, since isUsed() is not asked; call()
    // makes that stricter check itself.
    for (QTcpSocket* listener : bridge.listeners())
        if (listener->state() == QAbstractSocket::ConnectedState)
            return true;
    return false;
}

void FuzzCore::checkContacts(const char* when, int maxContacts) const
{
    const QList<CUser*> users = core->getUserList();
    if (users.size() > maxContacts)
        Fuzz::fail(when, QStringLiteral("contacts: %1").arg(users.size()));
    for (const QString& destination : contacts)
        if (!core->getUserByI2PDestination(destination))
            Fuzz::fail(when, QStringLiteral("a contact of users.config is gone"));
    if (core->getUserByI2PDestination(FastBridge::ownDestination()))
        Fuzz::fail(when, QStringLiteral("the own destination became a contact"));
    for (const CUser* user : users) {
        // ID 0 stands for no stream, so any number of contacts may have it at once.
        const qint32 id = user->getI2PStreamID();
        if (id == 0)
            continue;
        if (!core->getStreamObjectByID(id))
            Fuzz::fail(when,
                QStringLiteral("%1 names stream %2, which does not exist").arg(user->getName()).arg(id));
        for (const CUser* other : users)
            if (other != user && other->getI2PStreamID() == id)
                Fuzz::fail(when, QStringLiteral("two contacts name stream %1").arg(id));
    }
}

QList<QTcpSocket*> FuzzCore::coreSockets() const
{
    QList<QTcpSocket*> out;
    if (!core)
        return out;
    const CConnectionManager* manager = core->getConnectionManager();
    QList<CI2PStream*> streams = manager->getAllStreamObjects().values();
    for (qint32 id : manager->getListenerIDs())
        if (CI2PStream* listener = manager->getStreamObjectByID(id))
            streams.append(listener);
    for (CI2PStream* stream : streams)
        if (auto* socket = stream->findChild<QTcpSocket*>())
            out.append(socket);
    return out;
}

QTcpSocket* FuzzCore::call(const QString& from, const QByteArray& firstRead)
{
    // The core puts a new listener up only once the last one is taken: a second call waits for it.
    const auto listening = [this] {
        if (!isOnline())
            return false;
        for (QTcpSocket* listener : bridge.listeners())
            if (!bridge.isUsed(listener) && listener->state() == QAbstractSocket::ConnectedState)
                return true;
        return false;
    };
    if (!Fuzz::pumpUntil(listening, 2000))
        return nullptr;
    QTcpSocket* end = bridge.takeListener();
    if (!end)
        return nullptr;
    // The destination line is pumped through before `firstRead` is written; sent together, the two
    // could reach the core as one read. coreSockets() is asked anew for each delivery, because the
    // events in between can change which streams exist.
    bridge.deliver(end, from.toLatin1() + '\n', coreSockets());
    Fuzz::pump(1);
    if (!firstRead.isEmpty())
        deliver(end, firstRead);
    return end;
}

void FuzzCore::deliver(QTcpSocket* bridgeEnd, const QByteArray& bytes)
{
    bridge.deliver(bridgeEnd, bytes, coreSockets());
    Fuzz::pump(1);
}

void FuzzCore::hangUp(QTcpSocket* bridgeEnd)
{
    bridge.hangUp(bridgeEnd);
    Fuzz::pump();
}

void FuzzCore::settle()
{
    // Every stream but the waiting listener goes.
    QList<QTcpSocket*> ends = bridge.dials();
    // An unused listener is left out, as it is the one the next call() takes. The ends are
    // collected in a list of their own first, so hanging one up cannot disturb the loop over them.
    for (QTcpSocket* end : bridge.listeners())
        if (bridge.isUsed(end))
            ends.append(end);
    for (QTcpSocket* end : ends)
        bridge.hangUp(end);
    Fuzz::pump();
    // Running out of time is no failure here: the next startInput() sees that the core is offline
    // and rebuilds it.
    Fuzz::pumpUntil([this] { return isOnline(); }, 2000);
}
