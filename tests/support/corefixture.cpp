// The core on the scripted bridge: dial answers, calls from peers, and the peer's view of each stream.
#include "corefixture.h"

#include "CConnectionManager.h"
#include "CUser.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Runs a CCore against the scripted bridge and plays its remote peers over the bridge's
// connections. Lines a connection receives go to onLine(), which sorts connections into controls,
// listeners and dials; the waiting methods poll those lists, and a PeerStream then reads and
// writes one connection as the peer. A test constructs the rig, sets what it needs, and calls
// build() before addContact() or goOnline(), which use core unchecked.
const QByteArray echoPacket("00040000");
const QByteArray pingPacket("00041000");
} // namespace

QByteArray streamBytes(const FakeSamConnection* connection)
{
    if (!connection)
        return QByteArray();
    const QByteArray all = connection->received();
    // The newline in the pattern means the command must follow an earlier line: "HELLO\nSTREAM
    // CONNECT x\nabc" gives "abc". While the command's own line is incomplete, the result is
    // empty.
    const qsizetype command = all.indexOf("\nSTREAM ");
    const qsizetype end = command < 0 ? -1 : all.indexOf('\n', command + 1);
    return end < 0 ? QByteArray() : all.mid(end + 1);
}

PeerStream::PeerStream(FakeSamConnection* connection)
    : connection(connection)
{
}

QByteArray PeerStream::written() const
{
    return streamBytes(connection);
}

QByteArray PeerStream::unread() const
{
    // taken is an offset into bytes that are only ever appended to, so taking removes nothing from
    // the connection. Each copy of a PeerStream keeps an offset of its own.
    return written().mid(taken);
}

QByteArray PeerStream::take()
{
    const QByteArray bytes = unread();
    taken += bytes.size();
    return bytes;
}

bool PeerStream::waitForUnread(const QByteArray& bytes, int timeoutMs) const
{
    return waitUntil([&] { return unread().contains(bytes); }, timeoutMs);
}

QByteArray PeerStream::takeUntilEcho()
{
    // Echoes are counted because one from an earlier ping may still be unread: with one there, the
    // wait ends at the second.
    const qsizetype before = unread().count(echoPacket);
    send(pingPacket);
    // On a timeout the result is a marker holding the bytes that did arrive, so a failed
    // comparison shows them. They count as taken.
    if (!waitUntil([&] { return unread().count(echoPacket) > before; }))
        return QByteArray("<no echo to the ping: ") + take() + '>';
    QByteArray bytes = take();
    // Only the last echo, the answer to this ping, is cut out; earlier ones stay in the result.
    bytes.remove(bytes.lastIndexOf(echoPacket), echoPacket.size());
    return bytes;
}

void PeerStream::send(const QByteArray& bytes)
{
    if (connection)
        connection->send(bytes);
}

void PeerStream::sendInPieces(const QList<QByteArray>& pieces)
{
    if (connection)
        connection->sendInPieces(pieces);
}

void PeerStream::stopReading()
{
    if (connection)
        connection->stopReading();
}

void PeerStream::close()
{
    if (connection)
        connection->close();
}

bool PeerStream::isOpen() const
{
    return connection && connection->isOpen();
}

bool PeerStream::waitForClosed(int timeoutMs) const
{
    // A null or destroyed connection counts as closed, in line with isOpen().
    return !connection || connection->waitForClosed(timeoutMs);
}

const QList<RecordedSound>& CoreRig::contactSounds()
{
    static const QList<RecordedSound> sounds { { "User_go_Online", "online" },
        { "User_go_Offline", "offline" }, { "NewChatMessage", "message" } };
    return sounds;
}

// Prepares the surroundings only. The core does not exist until build(), so a test can still
// change settings and rules in between.
CoreRig::CoreRig(int reconnectMs, const QList<RecordedSound>& recorded)
{
    bridge.behaveWell();
    // Dials of a scripted destination are answered in onLine(); the rule leaves them alone.
    bridge.on("STREAM CONNECT").replyWith([this](const QByteArray& line) {
        // The empty reply still makes this the matching rule, so no older STREAM CONNECT rule
        // answers on top of the bytes onLine() sends.
        return dialAnswers.contains(QString::fromLatin1(commandValue(line, "DESTINATION=")))
            ? QByteArray()
            : QByteArray("STREAM STATUS RESULT=OK\n");
    });
    // The bridge announces a connection before it reads from it, so watch() is connected in time
    // for the first line.
    QObject::connect(
        &bridge, &FakeSamBridge::newConnection, &bridge, [this](FakeSamConnection* c) { watch(c); });

    dir.setValue("Network/SamHost", bridge.host());
    dir.setValue("Network/SamPort", bridge.port());
    dir.setValue("General/Waittime_between_rechecking_offline_users", reconnectMs);
    for (const RecordedSound& sound : recorded) {
        const QString file = QString::fromLatin1(sound.name) + QStringLiteral(".wav");
        dir.writeFile(file, "RIFF");
        dir.setValue(QStringLiteral("Sound/Enable/") + QLatin1String(sound.event), true);
        dir.setValue(QStringLiteral("Sound/SoundFilePath/") + QLatin1String(sound.event), dir.filePath(file));
    }
    // The base name of the file is the short name: User_go_Online plays online.wav and records
    // "online". baseName() stops at the first dot, so short names must not contain one.
    previousPlayer
        = CSoundManager::setPlayer([this](const QString& file) { sounds << QFileInfo(file).baseName(); });
    // The scripted bridge keeps no session once its connection ends: nothing to wait for between sessions.
    previousReuseGap = CCore::sessionReuseGap();
    CCore::setSessionReuseGap(0);
    previousRequestGap = CCore::sessionRequestGap();
    CCore::setSessionRequestGap(0);
}

CoreRig::~CoreRig()
{
    CCore::setSessionRequestGap(previousRequestGap);
    CCore::setSessionReuseGap(previousReuseGap);
    // The core goes while the recording player is still set, so a sound played during its
    // destruction lands in sounds. The members declared after core, such as dials and streams, are
    // still alive too.
    core.reset();
    CSoundManager::setPlayer(previousPlayer);
}

CCore* CoreRig::build()
{
    // On a second call the new core is constructed before the assignment destroys the former one.
    // Reset core first where the two must not overlap.
    core = std::make_unique<CCore>();
    // The core is the context object, so this connection ends with it, while incomingIDs keeps its
    // entries across cores.
    QObject::connect(core->getConnectionManager(), &CConnectionManager::signIncomingStream, core.get(),
        [this](CI2PStream* stream) { incomingIDs << stream->getID(); });
    return core.get();
}

CUser* CoreRig::addContact(const QString& destination, const QString& name)
{
    if (!core->addNewUser(name, destination, 0, false))
        return nullptr;
    return core->getUserByI2PDestination(destination);
}

bool CoreRig::goOnline(ONLINESTATE state)
{
    core->setOnlineStatus(state);
    // The state alone is not enough: a STREAM ACCEPT must have arrived on a connection that is
    // open and not yet used by a call, so that call() can follow at once.
    return waitUntil([&] {
        return core->getOnlineStatus() == state && !core->getMyDestination().isEmpty()
            && !core->getConnectionManager()->getListenerIDs().isEmpty() && !listeners.isEmpty()
            && listeners.last()->isOpen() && !called.contains(listeners.last());
    });
}

void CoreRig::answerDials(const QString& destination, const QByteArray& reply, bool closeAfter)
{
    // The entry is not used up by a dial. It answers each later one until another call for the
    // destination replaces it.
    dialAnswers.insert(destination, { reply, closeAfter });
}

int CoreRig::dialCount(const QString& destination) const
{
    return int(dials.value(destination).size());
}

PeerStream CoreRig::waitForDial(const QString& destination, int nth, int timeoutMs)
{
    // Dials are never removed, so nth also counts closed ones: 1 waits for the second dial since
    // the rig was made.
    if (!waitUntil([&] { return dialCount(destination) > nth; }, timeoutMs))
        return PeerStream();
    return PeerStream(dials.value(destination).at(nth));
}

FakeSamConnection* CoreRig::control() const
{
    return controls.isEmpty() ? nullptr : controls.last();
}

QList<FakeSamConnection*> CoreRig::streamConnections() const
{
    return streams;
}

void CoreRig::watch(FakeSamConnection* connection)
{
    QObject::connect(connection, &FakeSamConnection::lineReceived, connection,
        [this, connection](const QByteArray& line) { onLine(connection, line); });
}

void CoreRig::onLine(FakeSamConnection* connection, const QByteArray& line)
{
    // Without this check a peer line that began like a stream command would list the connection
    // again.
    if (streams.contains(connection))
        return; // peer bytes from here on
    if (line.startsWith("SESSION CREATE") || line.startsWith("DEST GENERATE")) {
        if (!controls.contains(connection))
            controls.append(connection);
    } else if (line.startsWith("STREAM ACCEPT")) {
        streams.append(connection);
        listeners.append(connection);
    } else if (line.startsWith("STREAM CONNECT")) {
        streams.append(connection);
        const QString destination = QString::fromLatin1(commandValue(line, "DESTINATION="));
        dials[destination].append(connection);
        allDials.append(connection);
        const auto scripted = dialAnswers.constFind(destination);
        if (scripted == dialAnswers.cend())
            return;
        // This runs inside lineReceived(), before the connection looks for a rule, so the scripted
        // bytes are queued first.
        if (!scripted->reply.isEmpty())
            connection->send(scripted->reply);
        if (scripted->closeAfter)
            connection->close();
    }
}

FakeSamConnection* CoreRig::waitForListener()
{
    FakeSamConnection* found = nullptr;
    (void)waitUntil([&] {
        // A called listener stays open as the peer's stream, so isOpen() alone would hand it out
        // twice.
        if (!listeners.isEmpty() && listeners.last()->isOpen() && !called.contains(listeners.last()))
            found = listeners.last();
        return found != nullptr;
    });
    return found;
}

PeerStream CoreRig::call(const QString& from, const QByteArray& firstBytes, qint32* id)
{
    FakeSamConnection* listener = waitForListener();
    if (!listener)
        return PeerStream();
    called.insert(listener);
    // Counted before the send, this is the index of the next accepted stream: with two IDs
    // recorded, the new one is at(2).
    const qsizetype before = incomingIDs.size();
    listener->send(from.toLatin1() + '\n' + firstBytes);
    (void)waitUntil([&] { return incomingIDs.size() > before || !listener->isOpen(); });
    // An ID of 0 tells that no stream was accepted before the connection closed or the wait ran
    // out; the returned PeerStream is valid even then.
    if (id)
        *id = incomingIDs.size() > before ? incomingIDs.at(before) : 0;
    return PeerStream(listener);
}

namespace {
QByteArray lastHandshakeCommand(const QByteArray& peerVersion)
{
    bool ok = false;
    const double version = QString::fromLatin1(peerVersion).toDouble(&ok);
    // "0.3" expects 00041006; "0.2", or text that is not a number, expects 00041003.
    return ok && version >= 0.3 ? QByteArray("00041006") : QByteArray("00041003");
}
} // namespace

PeerStream CoreRig::connectByDial(CUser* user, const QByteArray& peerVersion)
{
    const QString destination = user->getI2PDestination();
    // Takes the newest dial already made, or waits for the first: three dials give index 2, none
    // gives 0.
    PeerStream peer = waitForDial(destination, qMax(0, dialCount(destination) - 1));
    if (!peer.isValid() || !peer.waitForUnread(greeting()))
        return PeerStream();
    // The core's greeting is taken before the answer goes out, so the next wait looks only at what
    // follows it.
    peer.take();
    peer.send(greeting(peerVersion));
    // Both conditions are needed: the status may change before the last handshake command has
    // reached the bridge, and the take() below must cover that command too.
    if (!waitUntil([&] { return user->getConnectionStatus() == CONNECTION_ONLINE; })
        || !peer.waitForUnread(lastHandshakeCommand(peerVersion)))
        return PeerStream();
    peer.take();
    return peer;
}

PeerStream CoreRig::connectByCall(CUser* user, const QByteArray& peerVersion, qint32* id)
{
    qint32 accepted = 0;
    PeerStream peer = call(user->getI2PDestination(), greeting(peerVersion), &accepted);
    if (id)
        *id = accepted;
    // The ID is compared as well, because a contact already online over another stream would meet
    // the status check alone.
    if (!peer.isValid() || !waitUntil([&] {
            return user->getConnectionStatus() == CONNECTION_ONLINE && user->getI2PStreamID() == accepted;
        })
        || !peer.waitForUnread(lastHandshakeCommand(peerVersion)))
        return PeerStream();
    peer.take();
    return peer;
}

QByteArray CoreRig::greeting(const QByteArray& version)
{
    return "CHATSYSTEM\t" + version + '\n';
}

QString CoreRig::ownDestination()
{
    return QString::fromLatin1(FakeSamBridge::publicKey());
}
