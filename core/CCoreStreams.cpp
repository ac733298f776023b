// The core's routing of streams: dialling contacts, identified streams, second connections and stream
// statuses.
#include "CCore.h"

#include "CConnectionManager.h"
#include "CPacketManager.h"
#include "CProtocol.h"
#include "CUser.h"
#include "appconfig.h"

#include <QElapsedTimer>
#include <QTimer>

using namespace SAM_Message_Types;

namespace {
constexpr int defaultReconnectInterval = 30000;
constexpr qint64 dialSliceNs = 4000000;
int retiredGraceMs = 10000;
}

int CCore::retiredChatStreamGrace()
{
    return retiredGraceMs;
}

void CCore::setRetiredChatStreamGrace(int milliseconds)
{
    retiredGraceMs = milliseconds;
}

CI2PStream* CCore::getStreamObjectByID(qint32 ID) const
{
    return connectionManager->getStreamObjectByID(ID);
}

bool CCore::doDestroyStreamObjectByID(qint32 ID)
{
    retiredChatStreams.remove(ID);
    CI2PStream* stream = connectionManager->getStreamObjectByID(ID);
    // Its packet manager goes with it, whichever way its chat ended: the ID goes to the next stream.
    if (stream)
        removePacketManagerByID(ID);
    if (stream && stream->getStreamMode() == CONNECT) {
        const auto dials = contactDials.find(stream->getDestination());
        if (dials != contactDials.end() && dials->remove(ID) > 0 && dials->isEmpty())
            contactDials.erase(dials);
    }
    if (!connectionManager->doDestroyStreamObjectByID(ID))
        return false;
    // The ID goes to the next stream handed out; a contact still naming it would take over that stream.
    const QList<CUser*> holders = usersByStreamID.values(ID);
    for (CUser* user : holders)
        user->setI2PStreamID(0);
    return true;
}

int CCore::reconnectInterval() const
{
    // Zero, negative or not a number would make a dial loop: those take the default.
    const int interval = AppConfig::Settings(programDir).integer(AppConfig::Keys::ReconnectWait);
    return interval > 0 ? interval : defaultReconnectInterval;
}

void CCore::hookToGreetingReader(CI2PStream* stream)
{
    // Once is enough however often a stream closes: each read is classified a single time.
    connect(
        stream, &CI2PStream::signDataRecived, protocol, &CProtocol::slotInputUnknown, Qt::UniqueConnection);
}

void CCore::startConnectionToUser(CUser* user)
{
    if (connectionManager->isStopped() || connectionManager->getStreamObjectByID(user->getI2PStreamID()))
        return;
    // A dial of this contact still under way, left when a call of the peer took its place, serves again: a
    // second dial would cross the peer's next call and cost both sides a close and a dial.
    const auto dials = contactDials.find(user->getI2PDestination());
    if (dials != contactDials.end()) {
        for (auto it = dials->begin(); it != dials->end();) {
            const CI2PStream* own = it.value();
            if (!own || connectionManager->getStreamObjectByID(it.key()) != own) {
                it = dials->erase(it); // gone without the core
                continue;
            }
            if (own->getStreamMode() == CONNECT && own->getConnectionType() == UNKNOWN
                && own->getDestination() == user->getI2PDestination() && !getUserByI2PStreamID(it.key())
                && !isThisIDForFileTransferSend(it.key())) {
                user->setI2PStreamID(it.key());
                return;
            }
            ++it;
        }
        if (dials->isEmpty())
            contactDials.erase(dials);
    }
    const int interval = reconnectInterval();
    CI2PStream* stream = connectionManager->doCreateNewStreamObject(CONNECT, false);
    if (!stream)
        return;
    connect(stream, &CI2PStream::signStreamStatusRecived, this, &CCore::slotStreamStatusRecived);
    contactDials[user->getI2PDestination()].insert(stream->getID(), stream);
    user->setI2PStreamID(stream->getID());
    hookToGreetingReader(stream);
    stream->doConnect(user->getI2PDestination());
    // A failed dial has already run the CLOSED branch, which may have replaced the stream.
    if (CI2PStream* still = connectionManager->getStreamObjectByID(stream->getID()); still == stream)
        stream->startReconnectTimer(interval);
}

void CCore::startConnectionToAllUsers()
{
    pendingDials = users;
    dialNextContacts();
}

void CCore::dialNextContacts()
{
    // A long contact list is dialled a slice per turn of the event loop, which stays responsive meanwhile.
    // The slice is bounded by time, not by a count: each turn costs a poll over every socket, one per
    // contact.
    QElapsedTimer slice;
    slice.start();
    for (int dialled = 0; !pendingDials.isEmpty() && (dialled == 0 || slice.nsecsElapsed() < dialSliceNs);) {
        CUser* user = pendingDials.takeFirst();
        if (connectionManager->isStopped()) {
            pendingDials.clear();
            break;
        }
        if (users.contains(user)) {
            startConnectionToUser(user);
            ++dialled;
        }
    }
    if (!pendingDials.isEmpty() && !dialsScheduled) {
        dialsScheduled = true;
        QTimer::singleShot(0, this, [this] {
            dialsScheduled = false;
            dialNextContacts();
        });
    }
}

void CCore::slotIncomingStream(CI2PStream* stream)
{
    hookToGreetingReader(stream);
}

void CCore::setStreamTypeToKnown(qint32 ID, const QByteArray& Data, bool isFileTransfer)
{
    CI2PStream* stream = connectionManager->getStreamObjectByID(ID);
    if (!stream)
        return;
    stream->setConnectionType(KNOWN);
    disconnect(stream, &CI2PStream::signDataRecived, protocol, &CProtocol::slotInputUnknown);
    if (isFileTransfer)
        return;
    // One manager reads a stream: one left from an earlier chat under this ID would cut this chat's bytes
    // too.
    removePacketManagerByID(ID);
    auto* packetManager = new CPacketManager(connectionManager, ID);
    connect(stream, &CI2PStream::signDataRecived, packetManager, &CPacketManager::slotDataInput);
    connect(packetManager, &CPacketManager::signAPacketIsCompleate, protocol, &CProtocol::slotInputKnown);
    packetManagers.insert(ID, packetManager);
    if (!Data.isEmpty())
        packetManager->slotDataInput(ID, Data);
}

void CCore::removePacketManagerByID(qint32 ID)
{
    CI2PStream* stream
        = connectionManager->isStopped() ? nullptr : connectionManager->getStreamObjectByID(ID);
    CPacketManager* packetManager = packetManagers.take(ID);
    if (!packetManager)
        return;
    if (stream)
        disconnect(stream, &CI2PStream::signDataRecived, packetManager, &CPacketManager::slotDataInput);
    // Packets it still holds for a later turn belong to the stream's ended chat.
    packetManager->stop();
    // It may be cutting the very packet that led here.
    packetManager->deleteLater();
}

bool CCore::canUseStreamForUser(const QString& Destination, qint32 ID)
{
    CUser* user = getUserByI2PDestination(Destination);
    if (!user || user->getI2PStreamID() == ID)
        return true;
    const qint32 oldID = user->getI2PStreamID();
    switch (user->getConnectionStatus()) {
    case CONNECTION_ONLINE: {
        // Both sides dialled at once: each holds the other's stream as well as its own. Both keep the stream
        // dialled by the side whose destination sorts lower, so that exactly one chat survives.
        const bool crossing = (oldID > 0) != (ID > 0) && !myDestination.isEmpty();
        // The loser is not closed at once: until the peer reads which stream won it may chat on the loser.
        if (crossing) {
            const bool keepOwnDial = myDestination.toLatin1() < Destination.toLatin1();
            const bool newWins = keepOwnDial == (ID > 0);
            if (newWins) {
                retireChatStream(oldID, Destination);
                user->setI2PStreamID(ID);
                return true;
            }
            retireChatStream(ID, Destination);
            return false;
        }
        doDestroyStreamObjectByID(ID);
        return false;
    }
    case CONNECTION_TRYTOCONNECT: {
        // A call while the own dial is dialled again: the peer may already hold that dial as its call and
        // keep it by the crossing rule. The dial stays under way, so that both sides settle on one stream
        // once it is answered, as they do when both were online.
        const CI2PStream* own = connectionManager->getStreamObjectByID(oldID);
        const bool dialUnderWay = oldID > 0 && ID < 0 && own && own->getStreamMode() == CONNECT
            && own->getConnectionType() == UNKNOWN;
        if (!dialUnderWay)
            doDestroyStreamObjectByID(oldID);
        user->setI2PStreamID(ID);
        return true;
    }
    default:
        return true;
    }
}

void CCore::retireChatStream(qint32 ID, const QString& Destination)
{
    CI2PStream* stream = connectionManager->getStreamObjectByID(ID);
    if (!stream)
        return;
    retiredChatStreams.insert(ID, { stream, Destination });
    QTimer::singleShot(retiredGraceMs, this, [this, ID, guard = QPointer<CI2PStream>(stream)] {
        if (guard && retiredChatStreams.value(ID).stream == guard)
            doDestroyStreamObjectByID(ID);
    });
}

const CCore::RetiredChatStream* CCore::liveRetiredChatStream(qint32 ID) const
{
    const auto it = retiredChatStreams.constFind(ID);
    if (it == retiredChatStreams.cend() || !it->stream
        || it->stream != connectionManager->getStreamObjectByID(ID))
        return nullptr;
    return &it.value();
}

CUser* CCore::getUserByRetiredChatStreamID(qint32 ID) const
{
    const RetiredChatStream* retired = liveRetiredChatStream(ID);
    return retired ? getUserByI2PDestination(retired->destination) : nullptr;
}

void CCore::slotStreamStatusRecived(RESULT result, qint32 ID, QString Message)
{
    CI2PStream* stream = connectionManager->getStreamObjectByID(ID);
    if (!stream)
        return;
    CUser* user = getUserByI2PStreamID(ID);
    // The bridge's message is text inside a notice that is HTML.
    const QString message = Message.toHtmlEscaped();

    switch (result) {
    case OK:
        if (ID > 0 && !isThisIDForFileTransferSend(ID))
            protocol->sendChatGreeting(ID);
        Q_EMIT signUserStatusChanged();
        break;
    case CANT_REACH_PEER:
    case TIMEOUT:
        if (!user) {
            doDestroyStreamObjectByID(ID);
            break;
        }
        if (user->getOnlineState() != ONLINESTATE_OFFLINE)
            user->incomingMessageFromSystem(QStringLiteral("The Connection is broken: ") + message
                + QStringLiteral("\nConnection closed"));
        removePacketManagerByID(ID);
        user->setConnectionStatus(CONNECTION_TRYTOCONNECT);
        user->setOnlineState(ONLINESTATE_OFFLINE);
        Q_EMIT signUserStatusChanged();
        break;
    case CLOSED:
        if (ID < 0) {
            doDestroyStreamObjectByID(ID);
            if (user) {
                user->setConnectionStatus(CONNECTION_OFFLINE);
                user->setOnlineState(ONLINESTATE_OFFLINE);
                startConnectionToUser(user);
            }
        } else if (!user && !isThisIDForFileTransferSend(ID)) {
            // An own dial whose place a call of the peer took: re-dialling it would only cross the chat.
            doDestroyStreamObjectByID(ID);
        } else {
            if (user) {
                user->setConnectionStatus(CONNECTION_TRYTOCONNECT);
                user->setOnlineState(ONLINESTATE_OFFLINE);
            }
            stream->setConnectionType(UNKNOWN);
            removePacketManagerByID(ID);
            hookToGreetingReader(stream);
        }
        Q_EMIT signUserStatusChanged();
        break;
    case INVALID_KEY:
    case I2P_ERROR:
        if (!user) {
            doDestroyStreamObjectByID(ID);
            break;
        }
        user->incomingMessageFromSystem(result == INVALID_KEY
                ? QStringLiteral("Invalid User - Destination: please delete the user\n")
                : QStringLiteral("I2P_Error: ") + message);
        doDestroyStreamObjectByID(ID);
        user->setConnectionStatus(CONNECTION_ERROR);
        Q_EMIT signUserStatusChanged();
        break;
    default:
        Q_EMIT signUserStatusChanged();
        break;
    }
}
