// Contact state, the chat history line forms and the queue of unsent messages.
#include "CUser.h"

#include "CChatStyleOverride.h"
#include "CCore.h"
#include "CProtocol.h"
#include "appconfig.h"
#include "peertext.h"
#include "protocolconstants.h"

#include <QDebug>
#include <QTime>

#include <utility>

// Keeps one contact's state and tells its listeners what changed. Each history line goes through
// addHistoryLine into two bounded histories, all lines and unread lines, each held as stored text
// and in a shown form; reading either history through its getter empties the unread one. Outgoing
// messages go to the protocol while the peer is reachable and otherwise wait in unsentMessages
// until setOnlineState sees a reachable state. The stream ID and protocol version have to be set
// before the status becomes online, because the requests sent then depend on both.
ChatDefaults ChatDefaults::read(const QString& programDir)
{
    const AppConfig::Settings settings(programDir);
    return { settings.font(AppConfig::Keys::ChatDefaultFont),
        settings.color(AppConfig::Keys::ChatDefaultColor) };
}

// The look is copied from defaults when the caller passes one, which spares reading the settings
// again for this contact. Without it the settings are read from the core's program directory, or
// from AppConfig's own when there is no protocol or core.
CUser::CUser(CProtocol* protocol, QString Name, QString I2PDestination, qint32 I2PStreamID,
    const ChatDefaults* defaults)
    : I2PDestination(std::move(I2PDestination))
    , Name(sanitizedName(Name))
    , I2PStreamID(I2PStreamID)
    , protocol(protocol)
    , styleOverride(CChatStyleOverride::getInstance())
{
    const ChatDefaults look = defaults
        ? *defaults
        : ChatDefaults::read(protocol && protocol->getCore() ? protocol->getCore()->getProgramDirectory()
                                                             : AppConfig::programDir());
    textFont = look.font;
    textColor = look.color;
}

// listedBy may be null, for a contact that no list holds; the signal goes out either way, after
// the list was told.
void CUser::announceStateChange()
{
    if (listedBy)
        listedBy->contactChanged(this);
    Q_EMIT signOnlineStateChanged();
}

void CUser::announceLookChange()
{
    if (listedBy)
        listedBy->contactLooksChanged(this);
}

void CUser::announceIncomingMessage()
{
    if (listedBy)
        listedBy->contactMessageArrived();
    Q_EMIT signNewIncomingMessageRecived();
}

// A name has to stay on one line, so control characters and Unicode line or paragraph separators
// become spaces: "Ann", a line feed and "Bob" give "Ann Bob".
QString CUser::sanitizedName(const QString& name)
{
    return PeerText::withReplaced(
        name,
        [](QChar c) {
            return c.category() == QChar::Other_Control || c == QChar::LineSeparator
                || c == QChar::ParagraphSeparator;
        },
        QLatin1Char(' '));
}

void CUser::setName(const QString& name)
{
    QString clean = sanitizedName(name);
    // Compared after cleaning, so a name that differs only in replaced characters announces
    // nothing.
    if (clean == Name)
        return;
    Name = std::move(clean);
    announceLookChange();
}

QString CUser::now()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
}

void CUser::addHistoryLine(const QString& line)
{
    // Taken before the append, since the look changes only when the first unread line arrives, not
    // with each further one.
    const bool hadUnread = !newMessages.isEmpty();
    const ChatHtml::Line shown = ChatHtml::shownLine(line);
    appendBounded(allMessages, allShown, line, shown, allMessagesTrimmed);
    appendBounded(newMessages, newShown, line, shown, newMessagesTrimmed);
    if (!hadUnread)
        announceLookChange();
}

QString CUser::olderLinesDroppedNotice()
{
    return QStringLiteral("[System] (") + now()
        + QStringLiteral("): Older lines were dropped: the chat keeps the latest %1 lines.<br><br>")
              .arg(MaxHistoryLines);
}

// Keeps MaxHistoryLines real lines plus, once trimmed, one notice at the front. With a limit of 3,
// adding d to a, b, c gives notice, b, c, d; adding e then gives notice, c, d, e. Both lists must
// change in step, so that an index means the same line in each.
void CUser::appendBounded(QStringList& lines, QList<ChatHtml::Line>& shownLines, const QString& line,
    const ChatHtml::Line& shown, bool& trimmed)
{
    lines.append(line);
    shownLines.append(shown);
    // The notice is not counted as a line, hence the 1 taken off once it is there.
    if (lines.size() - (trimmed ? 1 : 0) <= MaxHistoryLines)
        return;
    // Taking the head and putting one back reuses the room at the list's front: no shift of the lines.
    QString notice = trimmed ? lines.takeFirst() : olderLinesDroppedNotice();
    // The notice is made once and put back afterwards, so its time stays that of the first drop.
    ChatHtml::Line shownNotice = trimmed ? shownLines.takeFirst() : ChatHtml::shownLine(notice);
    lines.removeFirst();
    lines.prepend(std::move(notice));
    shownLines.removeFirst();
    shownLines.prepend(std::move(shownNotice));
    trimmed = true;
}

void CUser::setI2PStreamID(qint32 ID)
{
    if (ID == I2PStreamID)
        return;
    // The new ID is stored before the list hears of it, and the old one is passed along so that
    // its entry can be found.
    const qint32 previous = std::exchange(I2PStreamID, ID);
    // The core finds a packet's contact by the stream's ID.
    if (listedBy)
        listedBy->contactStreamChanged(this, previous);
}

void CUser::setConnectionStatus(CONNECTIONSTATUS status)
{
    connectionStatus = status;
    if (status == CONNECTION_ONLINE) {
        protocol->send(CMD_GET_CLIENT_NAME, I2PStreamID);
        protocol->send(CMD_GET_CLIENT_VERSION, I2PStreamID);
        protocol->send(CMD_GET_ONLINE_STATE, I2PStreamID);
        // Peers below version 0.3, or with a version that does not parse and so counts as 0.0, are
        // not asked for these two.
        if (getProtocolVersion_D() >= 0.3) {
            protocol->send(CMD_GET_FILETRANSFER_PROTOCOL_VERSION, I2PStreamID);
            protocol->send(CMD_GET_USER_INFOS, I2PStreamID);
        }
    } else if (status == CONNECTION_OFFLINE || status == CONNECTION_ERROR) {
        // The ID is reset first, so whoever is told of the offline state no longer finds the old
        // stream here.
        setI2PStreamID(0);
        setOnlineState(ONLINESTATE_OFFLINE);
    }
}

void CUser::setOnlineState(ONLINESTATE state)
{
    // Offline and invisible both count as away; coming online is announced only when leaving one
    // of them, not on a change such as away to online.
    const bool wasAway = onlineState == ONLINESTATE_OFFLINE || onlineState == ONLINESTATE_INVISIBLE;
    if (state == ONLINESTATE_OFFLINE || state == ONLINESTATE_INVISIBLE) {
        if (state != onlineState) {
            if (listedBy)
                listedBy->contactWentOffline();
            Q_EMIT signConnectionOffline();
        }
    } else {
        if (wasAway) {
            if (listedBy)
                listedBy->contactCameOnline();
            Q_EMIT signConnectionOnline();
        }
        // Runs on each reachable state the peer reports, and does nothing when the queue is empty.
        sendAllUnsentMessages();
    }
    // Stored only now, because the comparisons above need the old state.
    onlineState = state;
    announceStateChange();
}

void CUser::setInvisible(bool b)
{
    // Must be set before the call below, as the protocol reads it back through getInvisible to
    // choose between offline and the own state.
    invisible = b;
    if (connectionStatus == CONNECTION_ONLINE) {
        // Answer as if the peer had asked for the state, so it sees at once what now applies to it.
        protocol->slotInputKnown(I2PStreamID, CProtocol::tagOf(CMD_GET_ONLINE_STATE));
    }
    announceStateChange();
}

void CUser::setRemovedFromList()
{
    removedFromList = true;
    QString text = QStringLiteral("The contact was deleted: nothing written here is sent any more.");
    // The text counts the queue, so it is built before the queue is cleared.
    if (unsentMessages.size() == 1)
        text += QStringLiteral(" The message waiting to be sent was dropped.");
    else if (!unsentMessages.isEmpty())
        text
            += QStringLiteral(" The %1 messages waiting to be sent were dropped.").arg(unsentMessages.size());
    unsentMessages.clear();
    addNoticeLine(text);
}

bool CUser::takesMessage(const QString& message) const
{
    // The limit is in UTF-8 bytes, not characters: an "ä" counts as two.
    return !removedFromList && message.toUtf8().size() <= MAX_PACKET_PAYLOAD;
}

void CUser::addNoticeLine(const QString& text)
{
    addHistoryLine(
        QStringLiteral("[System] (") + now() + QStringLiteral("): ") + text + QStringLiteral("<br><br>"));
    Q_EMIT signNewMessageRecived();
}

void CUser::slotSendChatMessage(QString Message)
{
    if (removedFromList) {
        // No stream will ever be opened for it, so a queued message would wait for good.
        addNoticeLine(QStringLiteral("The contact was deleted: the message was not sent."));
        return;
    }
    const QByteArray payload = Message.toUtf8();
    if (payload.size() > MAX_PACKET_PAYLOAD) {
        // The packet's four length digits cannot carry it; nothing is sent, queued or cut.
        incomingMessageFromSystem(QStringLiteral("The message is too long to be sent (%1 bytes, at most %2 "
                                                 "bytes); it was not sent.")
                                      .arg(payload.size())
                                      .arg(MAX_PACKET_PAYLOAD));
        return;
    }
    // An open stream is not enough: until the peer has reported a reachable state, messages are
    // queued and setOnlineState sends them later.
    const bool reachable = connectionStatus == CONNECTION_ONLINE && onlineState != ONLINESTATE_OFFLINE
        && onlineState != ONLINESTATE_INVISIBLE;
    if (reachable) {
        protocol->send(MSG_CHAT_MESSAGE, I2PStreamID, payload);
        addHistoryLine(
            QStringLiteral("Me (") + now() + QStringLiteral("): ") + Message + QStringLiteral("<br>"));
    } else {
        addHistoryLine(QStringLiteral("[SYSTEM] (") + now()
            + QStringLiteral(
                "): Sending the message when the user comes online.<br>If you close the client, the "
                "message will be lost.<br><br>"));
        unsentMessages.append(Message);
    }
    Q_EMIT signNewMessageRecived();
}

// Sends in the order written. The sizes were checked before queueing, so each message fits a
// packet.
void CUser::sendAllUnsentMessages()
{
    if (unsentMessages.isEmpty())
        return;
    for (const QString& message : std::as_const(unsentMessages))
        protocol->send(MSG_CHAT_MESSAGE, I2PStreamID, message.toUtf8());
    addHistoryLine(
        QStringLiteral("[SYSTEM] (") + now() + QStringLiteral("): All unsent messages were sent<br><br>"));
    unsentMessages.clear();
    Q_EMIT signNewMessageRecived();
}

void CUser::incomingNewChatMessage(QString message)
{
    message = styleOverride->overrideMessage(message);
    // The name may come from the peer: it is text, while the message is HTML by design.
    addHistoryLine(Name.toHtmlEscaped() + QStringLiteral(" (") + now() + QStringLiteral("): ") + message
        + QStringLiteral("<br>"));
    Q_EMIT signNewMessageRecived();
    announceIncomingMessage();
}

// Unlike a plain notice, this is also announced as an incoming message.
void CUser::incomingMessageFromSystem(const QString& text)
{
    addNoticeLine(text);
    announceIncomingMessage();
}

// Both unread forms go together, so reading one also uses up the other. The trimmed flag must go
// with them: left set, the next overflow would take a real line for the notice.
void CUser::takeUnread()
{
    const bool hadUnread = !newMessages.isEmpty();
    newMessages.clear();
    newShown.clear();
    newMessagesTrimmed = false;
    if (hadUnread)
        announceLookChange();
}

QStringList CUser::getNewMessages()
{
    // Copied before takeUnread empties the member.
    const QStringList unread = newMessages;
    takeUnread();
    return unread;
}

QList<ChatHtml::Line> CUser::getNewShownMessages()
{
    const QList<ChatHtml::Line> unread = newShown;
    takeUnread();
    return unread;
}

// Showing the whole history counts as reading it. The result refers to the member itself, so lines
// added later change it.
const QStringList& CUser::getAllChatMessages()
{
    takeUnread();
    return allMessages;
}

const QList<ChatHtml::Line>& CUser::getAllShownChatMessages()
{
    takeUnread();
    return allShown;
}

void CUser::setRecivedUserInfos(USERINFO tag, const QString& info)
{
    switch (tag) {
    case USERINFO_NICKNAME:
        recivedUserInfos.Nickname = info;
        // Works once per request: the first nickname to arrive after
        // setRecivedNicknameToUserNickname renames the contact, and later ones only update the
        // stored info.
        if (recivedNicknameToUserNickname) {
            setName(info.isEmpty() ? QStringLiteral("No Nickname") : info);
            recivedNicknameToUserNickname = false;
            announceStateChange();
        }
        break;
    case USERINFO_GENDER:
        recivedUserInfos.Gender = info;
        break;
    case USERINFO_AGE: {
        bool ok = false;
        // The whole text must be a number: "27" gives 27, while "27 years" gives 0 and a log
        // entry.
        recivedUserInfos.Age = info.toInt(&ok);
        if (!ok) {
            recivedUserInfos.Age = 0;
            qCritical().noquote() << "CUser::setRecivedUserInfos()"
                                  << "Can't convert QString to qint32"
                                  << "QString: " << ('"' + info + '"');
        }
        break;
    }
    case USERINFO_INTERESTS:
        recivedUserInfos.Interests = info;
        break;
    default:
        qDebug().noquote() << "CUser::setRecivedUserInfos()"
                           << "unknown Tag";
        break;
    }
}

// Only arms the rename; the name changes when the nickname arrives in setRecivedUserInfos.
void CUser::setRecivedNicknameToUserNickname()
{
    if (getProtocolVersion_D() >= 0.3)
        recivedNicknameToUserNickname = true;
    else
        qDebug().noquote() << "CUser::setRecivedNicknameToUserNickname()"
                           << "Protocolversion <0.3, action ignored";
}

namespace {
// Text that is no number, the empty one included, is logged and counts as 0.0, which fails the
// checks for 0.3; "0.3" itself passes them.
double versionNumber(const QString& text, const char* where)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (ok)
        return value;
    qCritical().noquote() << where << "Cant convert QString to double: ";
    return 0.0;
}
} // namespace

double CUser::getProtocolVersion_D() const
{
    return versionNumber(protocolVersion, "CUser::getProtocolVersion_D()");
}

double CUser::getProtocolVersionFiletransfer_D() const
{
    return versionNumber(protocolVersionFiletransfer, "CUser::getProtocolVersionFiletransfer_D()");
}
