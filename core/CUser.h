// One contact: name, destination, chat-stream state, presence, history, unread lines and unsent queue.
#pragma once

#include "chathtml.h"
#include "userstate.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QStringList>

class CCore;
// Describes a contact as a set of stored values plus a few operations that act on the peer. Most
// setters merely store, while those for connection status, online state and invisibility can also
// send packets and emit signals. The chat side hands in messages through a slot, learns of new
// lines by signal and then fetches them, either the unread ones or the full history.
class CProtocol;
class CChatStyleOverride;

// The chat's default font and colour from application.ini: read once when a whole list is loaded.
struct ChatDefaults
{
    QFont font;
    QColor color;
    static ChatDefaults read(const QString& programDir);
};

class CUser : public QObject
{
    Q_OBJECT
public:
    CUser(CProtocol* protocol, QString Name, QString I2PDestination, qint32 I2PStreamID,
        const ChatDefaults* defaults = nullptr);

    QString getName() const { return Name; }
    void setName(const QString& name);
    QString getI2PDestination() const { return I2PDestination; }
    qint32 getI2PStreamID() const { return I2PStreamID; }
    void setI2PStreamID(qint32 ID);
    CONNECTIONSTATUS getConnectionStatus() const { return connectionStatus; }
    void setConnectionStatus(CONNECTIONSTATUS status);
    ONLINESTATE getOnlineState() const { return onlineState; }
    void setOnlineState(ONLINESTATE state);
    QString getProtocolVersion() const { return protocolVersion; }
    void setProtocolVersion(const QString& version) { protocolVersion = version; }
    QString getProtocolVersionFiletransfer() const { return protocolVersionFiletransfer; }
    void setProtocolVersionFiletransfer(const QString& version) { protocolVersionFiletransfer = version; }
    double getProtocolVersion_D() const;
    double getProtocolVersionFiletransfer_D() const;
    QString getClientName() const { return clientName; }
    void setClientName(const QString& name) { clientName = name; }
    QString getClientVersion() const { return clientVersion; }
    void setClientVersion(const QString& version) { clientVersion = version; }
    bool getChatWindowOpen() const { return chatWindowOpen; }
    void setChatWindowOpen(bool open) { chatWindowOpen = open; }
    bool getInvisible() const { return invisible; }
    void setInvisible(bool b);
    bool getHaveNewMessages() const { return !newMessages.isEmpty(); }
    QColor getTextColor() const { return textColor; }
    void setTextColor(const QColor& color) { textColor = color; }
    QFont getTextFont() const { return textFont; }
    void setTextFont(const QFont& font) { textFont = font; }
    RecivedInfos getRecivedUserInfos() const { return recivedUserInfos; }
    void setRecivedUserInfos(USERINFO tag, const QString& info);
    void setRecivedNicknameToUserNickname();

    // Taken out of the contact list: nothing written in a chat window still open for it is sent or queued.
    void setRemovedFromList();
    bool getRemovedFromList() const { return removedFromList; }
    // Whether slotSendChatMessage sends or queues the message, rather than only saying why it does not.
    bool takesMessage(const QString& message) const;

    void sendAllUnsentMessages();
    void incomingNewChatMessage(QString message);
    void incomingMessageFromSystem(const QString& text);
    QStringList getNewMessages();
    const QStringList& getAllChatMessages();
    // The same, each line as a chat window shows it, made once when the line came.
    QList<ChatHtml::Line> getNewShownMessages();
    const QList<ChatHtml::Line>& getAllShownChatMessages();
    const QStringList& getUnsentMessages() const { return unsentMessages; }

    // The core that lists this contact: it hears of the contact's changes by a call, where a connection for
    // each of them would cost a long list's loading several of its own.
    void setListedBy(CCore* core) { listedBy = core; }

    // A name may not add lines to users.config: control characters become blanks.
    static QString sanitizedName(const QString& name);

    // The history and the unread lines each keep this many of the latest lines, so that a peer who floods
    // costs a bounded amount; once older ones are dropped, one notice at the head says so.
    static constexpr qsizetype MaxHistoryLines = 10000;
    static QString olderLinesDroppedNotice();
    // The history's first line is that notice.
    bool droppedOlderLines() const { return allMessagesTrimmed; }

Q_SIGNALS:
    void signOnlineStateChanged();
    void signNewMessageRecived();
    void signNewIncomingMessageRecived();
    void signConnectionOnline();
    void signConnectionOffline();

public Q_SLOTS:
    void slotSendChatMessage(QString Message);

private:
    void addHistoryLine(const QString& line);
    // A "[System]" line, with no sound and no unread mark of its own (as for what the user did).
    void addNoticeLine(const QString& text);
    static void appendBounded(QStringList& lines, QList<ChatHtml::Line>& shownLines, const QString& line,
        const ChatHtml::Line& shown, bool& trimmed);
    void takeUnread();
    void announceStateChange();
    void announceLookChange();
    void announceIncomingMessage();
    static QString now();

    bool chatWindowOpen = false;
    bool invisible = false;
    bool recivedNicknameToUserNickname = false;
    bool removedFromList = false;
    QString I2PDestination;
    QString Name;
    qint32 I2PStreamID;
    CONNECTIONSTATUS connectionStatus = CONNECTION_OFFLINE;
    ONLINESTATE onlineState = ONLINESTATE_OFFLINE;
    QString protocolVersion = QStringLiteral("0.2");
    QString protocolVersionFiletransfer = QStringLiteral("0.1");
    QString clientName;
    QString clientVersion;
    QStringList allMessages;
    QStringList newMessages;
    // Their lines as a chat window shows them, read once: a window opens on thousands of them.
    QList<ChatHtml::Line> allShown;
    QList<ChatHtml::Line> newShown;
    // The list's first line is the notice that older lines were dropped.
    bool allMessagesTrimmed = false;
    bool newMessagesTrimmed = false;
    QStringList unsentMessages;
    CProtocol* protocol;
    RecivedInfos recivedUserInfos;
    QColor textColor;
    QFont textFont;
    CChatStyleOverride* styleOverride;
    CCore* listedBy = nullptr;
};
