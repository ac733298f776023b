// The peer protocol: greeting, packet framing, commands and messages.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class CCore;
class CI2PStream;
class CUser;

enum COMMAND_TAG {
    CMD_PING = 0,
    CMD_GET_PROTOCOL_VERSION = 1,
    CMD_GET_FILETRANSFER_PROTOCOL_VERSION = 2,
    CMD_GET_CLIENT_VERSION = 3,
    CMD_GET_CLIENT_NAME = 4,
    CMD_GET_ONLINE_STATE = 5,
    CMD_GET_USER_INFOS = 6
};

enum MESSAGE_TAG {
    MSG_CHAT_MESSAGE = 0,
    MSG_PING_ECHO = 1,
    MSG_PROTOCOL_VERSION = 2,
    MSG_FILETRANSFER_PROTOCOL_VERSION = 3,
    MSG_CLIENT_VERSION = 4,
    MSG_CLIENT_NAME = 5,
    MSG_STATE_ONLINE = 6,
    MSG_STATE_OFFLINE = 7,
    MSG_STATE_INVISIBLE = 8,
    MSG_STATE_WANTTOCHAT = 9,
    MSG_STATE_AWAY = 10,
    MSG_STATE_DONT_DISTURB = 11,
    MSG_USERINFO_NICKNAME = 12,
    MSG_USERINFO_GENDER = 13,
    MSG_USERINFO_AGE = 14,
    MSG_USERINFO_INTERESTS = 15
};

class CProtocol : public QObject
{
    Q_OBJECT
public:
    explicit CProtocol(CCore* core);

    CCore* getCore() const { return Core; }

    void send(COMMAND_TAG command, qint32 ID);
    // False, and nothing written, for a payload the four length digits cannot carry.
    bool send(MESSAGE_TAG message, qint32 ID, const QByteArray& payload);
    bool send(MESSAGE_TAG message, qint32 ID, const QString& payload);
    void sendChatGreeting(qint32 ID);

    static QByteArray tagOf(COMMAND_TAG command);
    static QByteArray tagOf(MESSAGE_TAG message);
    // Length, tag and payload as one packet; empty when the payload does not fit.
    static QByteArray framed(MESSAGE_TAG message, const QByteArray& payload);

Q_SIGNALS:
    void signEventUserChanged();

public Q_SLOTS:
    void slotInputUnknown(qint32 ID, QByteArray Data);
    void slotInputKnown(qint32 ID, QByteArray Data);

private:
    void answerCommand(COMMAND_TAG command, qint32 ID);
    void applyMessage(MESSAGE_TAG message, CUser* user, const QString& text);
    void answerOnlineState(qint32 ID);
    void handleChatGreeting(qint32 ID, const QByteArray& Data);
    void completeFileTransferHeader(qint32 ID, CI2PStream* stream);

    CCore* Core;
    // File-transfer headers whose size line has not arrived yet, by stream.
    QHash<const CI2PStream*, QByteArray> pendingHeaders;
};
