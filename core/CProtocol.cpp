// Writes packets, answers commands, applies messages and classifies a stream's first read.
#include "CProtocol.h"

#include "CCore.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "protocolconstants.h"
#include "samtypes.h"
#include "usernotice.h"

#include <QDebug>

#include <optional>
#include <utility>

namespace {
// Both tables index by enumerator value.
const char* const commandTags[] = { "1000", "1004", "1005", "1001", "1002", "1003", "1006" };
const char* const messageTags[] = { "0003", "0000", "0009", "0010", "0001", "0002", "0004", "0005", "0005",
    "0006", "0007", "0008", "0011", "0012", "0013", "0014" };

// The bytes between the first TAB and the first LF (or the end of the read).
QByteArray versionField(const QByteArray& data)
{
    const qsizetype tab = data.indexOf('\t');
    const qsizetype lf = data.indexOf('\n');
    if (tab < 0)
        return QByteArray();
    // With the TAB at 4 and the LF at 8, three bytes from index 5 are taken, such as "0.3". An LF
    // in front of the TAB counts like none, and the field then runs to the end.
    return data.mid(tab + 1, lf < 0 || lf < tab ? -1 : lf - tab - 1);
}

// The command or message a received tag names: the first in table order, so a shared tag reads as the
// first of its names ("0005" as offline).
template <typename Tag, std::size_t N>
std::optional<Tag> tagNamed(const char* const (&tags)[N], const QString& tag)
{
    for (std::size_t i = 0; i < N; ++i)
        if (tag == QLatin1String(tags[i]))
            return Tag(i);
    return std::nullopt;
}
} // namespace

CProtocol::CProtocol(CCore* core)
    : Core(core)
{
    connect(this, &CProtocol::signEventUserChanged, core, &CCore::signUserStatusChanged);
}

QByteArray CProtocol::tagOf(COMMAND_TAG command)
{
    return QByteArray(commandTags[command]);
}
QByteArray CProtocol::tagOf(MESSAGE_TAG message)
{
    return QByteArray(messageTags[message]);
}

QByteArray CProtocol::framed(MESSAGE_TAG message, const QByteArray& payload)
{
    if (payload.size() > MAX_PACKET_PAYLOAD)
        return QByteArray();
    // The length is in hex and includes the four tag bytes: a chat message "hello" has 5 + 4 = 9
    // and becomes "0009" "0003" "hello". A real packet has at least 8 bytes, so an empty result
    // can only mean "does not fit".
    return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + tagOf(message) + payload;
}

void CProtocol::send(COMMAND_TAG command, qint32 ID)
{
    // A command has no payload, so its length is the constant 4 of the tag: a ping goes out as
    // "00041000". Without a stream of this ID nothing is written.
    if (CI2PStream* stream = Core->getStreamObjectByID(ID))
        stream->sendData(QStringLiteral("0004") + QString::fromLatin1(tagOf(command)));
}

bool CProtocol::send(MESSAGE_TAG message, qint32 ID, const QByteArray& payload)
{
    const QByteArray packet = framed(message, payload);
    if (packet.isEmpty()) {
        qCritical().noquote() << "CProtocol::send"
                              << "payload of" << payload.size()
                              << "bytes does not fit a packet, nothing sent";
        return false;
    }
    if (CI2PStream* stream = Core->getStreamObjectByID(ID))
        stream->sendData(packet);
    return true;
}

bool CProtocol::send(MESSAGE_TAG message, qint32 ID, const QString& payload)
{
    return send(message, ID, payload.toUtf8());
}

void CProtocol::sendChatGreeting(qint32 ID)
{
    CI2PStream* stream = Core->getStreamObjectByID(ID);
    if (!stream || stream->isFirstPacketSent())
        return;
    // The flag makes the greeting go out at most once per stream, however often this is called.
    stream->setFirstPacketSent(true);
    stream->sendData(CHAT_GREETING);
}

void CProtocol::slotInputKnown(qint32 ID, QByteArray Data)
{
    if (Data.size() < 4)
        return;
    const QString tag = textUpToNul(Data.left(4));
    const QString text = textUpToNul(Data.mid(4));
    if (const std::optional<COMMAND_TAG> command = tagNamed<COMMAND_TAG>(commandTags, tag)) {
        answerCommand(*command, ID);
        return;
    }
    // The ping echo only answers a ping of ours; it applies nothing.
    const std::optional<MESSAGE_TAG> message = tagNamed<MESSAGE_TAG>(messageTags, tag);
    if (!message || *message == MSG_PING_ECHO) {
        qDebug().noquote() << "CProtocol::slotInputKnown"
                           << "Unknown ProtocolInfoTag: " << ('"' + tag + '"') << "Packet ignored";
        return;
    }
    CUser* user = Core->getUserByI2PStreamID(ID);
    // On a stream that lost a crossing only the peer's words still count; the rest is asked again on the
    // stream that won.
    if (!user && *message == MSG_CHAT_MESSAGE)
        user = Core->getUserByRetiredChatStreamID(ID);
    if (!user)
        return; // a message on a stream no contact owns
    applyMessage(*message, user, text);
}

void CProtocol::answerCommand(COMMAND_TAG command, qint32 ID)
{
    // Commands are answered on the stream that asked, whoever owns it.
    switch (command) {
    case CMD_PING:
        send(MSG_PING_ECHO, ID, QByteArray());
        break;
    case CMD_GET_PROTOCOL_VERSION:
    case CMD_GET_FILETRANSFER_PROTOCOL_VERSION:
    case CMD_GET_CLIENT_VERSION:
    case CMD_GET_CLIENT_NAME: {
        // Each is answered with one fixed text, in command order.
        static const std::pair<MESSAGE_TAG, const QString*> answers[]
            = { { MSG_PROTOCOL_VERSION, &PROTOCOL_VERSION },
                  { MSG_FILETRANSFER_PROTOCOL_VERSION, &FILETRANSFER_PROTOCOL_VERSION },
                  { MSG_CLIENT_VERSION, &CLIENT_VERSION }, { MSG_CLIENT_NAME, &CLIENT_NAME } };
        const auto& [answer, text] = answers[command - CMD_GET_PROTOCOL_VERSION];
        send(answer, ID, *text);
        break;
    }
    case CMD_GET_ONLINE_STATE:
        answerOnlineState(ID);
        break;
    case CMD_GET_USER_INFOS: {
        const RecivedInfos infos = Core->getUserInfos();
        send(MSG_USERINFO_NICKNAME, ID, infos.Nickname);
        send(MSG_USERINFO_GENDER, ID, infos.Gender);
        send(MSG_USERINFO_INTERESTS, ID, infos.Interests);
        send(MSG_USERINFO_AGE, ID, QString::number(infos.Age));
        break;
    }
    }
}

void CProtocol::applyMessage(MESSAGE_TAG message, CUser* user, const QString& text)
{
    switch (message) {
    case MSG_CHAT_MESSAGE:
        user->incomingNewChatMessage(text);
        Q_EMIT signEventUserChanged();
        break;
    case MSG_PROTOCOL_VERSION:
    case MSG_FILETRANSFER_PROTOCOL_VERSION:
    case MSG_CLIENT_VERSION:
    case MSG_CLIENT_NAME: {
        // What the peer tells of its software, in message order.
        using Setter = void (*)(CUser*, const QString&);
        static const Setter setters[] = { [](CUser* u, const QString& t) { u->setProtocolVersion(t); },
            [](CUser* u, const QString& t) { u->setProtocolVersionFiletransfer(t); },
            [](CUser* u, const QString& t) { u->setClientVersion(t); },
            [](CUser* u, const QString& t) { u->setClientName(t); } };
        setters[message - MSG_PROTOCOL_VERSION](user, text);
        break;
    }
    case MSG_STATE_ONLINE:
    case MSG_STATE_OFFLINE:
    case MSG_STATE_INVISIBLE: // never read: it shares the offline tag
    case MSG_STATE_WANTTOCHAT:
    case MSG_STATE_AWAY:
    case MSG_STATE_DONT_DISTURB: {
        static const ONLINESTATE states[] = { ONLINESTATE_ONLINE, ONLINESTATE_OFFLINE, ONLINESTATE_OFFLINE,
            ONLINESTATE_WANTTOCHAT, ONLINESTATE_AWAY, ONLINESTATE_DONT_DISTURB };
        user->setOnlineState(states[message - MSG_STATE_ONLINE]);
        Q_EMIT signEventUserChanged();
        break;
    }
    case MSG_USERINFO_NICKNAME:
    case MSG_USERINFO_GENDER:
    case MSG_USERINFO_AGE:
    case MSG_USERINFO_INTERESTS: {
        static const USERINFO infos[]
            = { USERINFO_NICKNAME, USERINFO_GENDER, USERINFO_AGE, USERINFO_INTERESTS };
        user->setRecivedUserInfos(infos[message - MSG_USERINFO_NICKNAME], text);
        break;
    }
    case MSG_PING_ECHO:
        break;
    }
}

void CProtocol::answerOnlineState(qint32 ID)
{
    CUser* user = Core->getUserByI2PStreamID(ID);
    if (!user)
        user = Core->getUserByRetiredChatStreamID(ID);
    if (user && user->getInvisible()) {
        send(MSG_STATE_OFFLINE, ID, QByteArray());
        return;
    }
    // The own state as a peer is told it, invisible as offline; any other (still connecting) is no state.
    static const std::pair<ONLINESTATE, MESSAGE_TAG> told[]
        = { { ONLINESTATE_ONLINE, MSG_STATE_ONLINE }, { ONLINESTATE_OFFLINE, MSG_STATE_OFFLINE },
              { ONLINESTATE_INVISIBLE, MSG_STATE_OFFLINE }, { ONLINESTATE_WANTTOCHAT, MSG_STATE_WANTTOCHAT },
              { ONLINESTATE_AWAY, MSG_STATE_AWAY }, { ONLINESTATE_DONT_DISTURB, MSG_STATE_DONT_DISTURB } };
    const ONLINESTATE own = Core->getOnlineStatus();
    for (const auto& [state, message] : told) {
        if (state == own) {
            send(message, ID, QByteArray());
            return;
        }
    }
    UserNotices::show({ UserNotice::Icon::Warning, QStringLiteral("cProtocol(inputKnown)"),
        QStringLiteral("Unknown USERSTATE"), false });
}

void CProtocol::slotInputUnknown(qint32 ID, QByteArray Data)
{
    CI2PStream* stream = Core->getStreamObjectByID(ID);
    if (!stream || stream->getConnectionType() == KNOWN)
        return;
    // Looked up before the markers are tested: a further piece of a started header belongs to that
    // header, even if its bytes happen to contain the chat marker.
    const auto pending = pendingHeaders.find(stream);
    if (pending != pendingHeaders.end()) {
        pending.value().append(Data);
        completeFileTransferHeader(ID, stream);
    } else if (Data.contains(CHAT_GREETING_MARKER)) {
        handleChatGreeting(ID, Data);
    } else if (Data.contains(FILETRANSFER_GREETING_MARKER)) {
        // The header is read whole, across reads if it must, before anything is decided about it.
        pendingHeaders.insert(stream, Data);
        // Entries are keyed by the stream's address. If the stream dies in mid-header its entry
        // must go, or a later stream at the same address would inherit the old bytes.
        connect(stream, &QObject::destroyed, this, [this, stream] { pendingHeaders.remove(stream); });
        completeFileTransferHeader(ID, stream);
    } else {
        stream->sendData(PLACEHOLDER_PAGE);
        Core->doDestroyStreamObjectByID(ID);
    }
}

void CProtocol::handleChatGreeting(qint32 ID, const QByteArray& Data)
{
    const QString versionText = textUpToNul(versionField(Data));
    bool ok = false;
    double version = versionText.toDouble(&ok);
    if (!ok) {
        version = 0.0;
        qCritical().noquote() << "CProtocol::slotInputUnknown"
                              << "Cant convert QString to double";
    }
    if (ID < 0)
        sendChatGreeting(ID); // the answer goes out before anything else on an accepted stream

    const qsizetype lf = Data.indexOf('\n');
    const QByteArray rest = lf < 0 ? Data : Data.mid(lf + 1);
    CI2PStream* stream = Core->getStreamObjectByID(ID);
    if (!stream)
        return;
    const QString destination = stream->getDestination();

    bool addedNow = false;
    if (Core->isDestinationKnown(destination)) {
        if (!Core->canUseStreamForUser(destination, ID)) {
            // A stream that lost a crossing is still read for a while.
            if (Core->getUserByRetiredChatStreamID(ID))
                Core->setStreamTypeToKnown(ID, rest, false);
            return;
        }
    } else {
        addedNow = Core->addNewUser(
            version >= 0.3 ? QStringLiteral("Reciving") : QStringLiteral("Unknown"), destination, ID, true);
    }

    CUser* user = Core->getUserByI2PDestination(destination);
    if (!user)
        return; // the own destination, or a stranger the core refused: the stream stays unidentified
    user->setI2PStreamID(ID);
    user->setProtocolVersion(versionText);
    user->setConnectionStatus(CONNECTION_ONLINE);
    Core->setStreamTypeToKnown(ID, rest, false);
    if (addedNow && version >= 0.3)
        user->setRecivedNicknameToUserNickname();
}

void CProtocol::completeFileTransferHeader(qint32 ID, CI2PStream* stream)
{
    const QByteArray header = pendingHeaders.value(stream);
    const qsizetype firstLf = header.indexOf('\n');
    const qsizetype secondLf = firstLf < 0 ? -1 : header.indexOf('\n', firstLf + 1);
    // The cap counts to the size line's end, so that the decision does not depend on how the reads fell.
    if (secondLf < 0 || secondLf >= MAX_FILETRANSFER_HEADER) {
        if (secondLf >= 0 || header.size() > MAX_FILETRANSFER_HEADER) {
            pendingHeaders.remove(stream);
            stream->sendData(QStringLiteral("1"));
            Core->doDestroyStreamObjectByID(ID);
        }
        return;
    }
    pendingHeaders.remove(stream);
    const QString versionText = textUpToNul(versionField(header));
    const QString sizeText = textUpToNul(header.mid(firstLf + 1, secondLf - firstLf - 1));
    const QString fileName = textUpToNul(header.mid(secondLf + 1));
    const QString destination = stream->getDestination();
    Core->setStreamTypeToKnown(ID, QByteArray(), true);
    Core->addNewFileRecive(ID, fileName, sizeText, destination, versionText);
}
