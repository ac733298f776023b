// The central controller: session, contacts, stream routing, the peer protocol and file transfers.
#pragma once

#include "CDebugMessageManager.h"
#include "CSoundManager.h"
#include "samtypes.h"
#include "userstate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class CConnectionManager;
class CI2PStream;
class CPacketManager;
class CProtocol;
class CUser;
struct ChatDefaults;
class CFileTransferSend;
class CFileTransferRecive;

class CCore : public QObject
{
    Q_OBJECT
public:
    CCore();
    ~CCore() override;

    // The directory whose application.ini, users.config and incoming folder this core uses.
    QString getProgramDirectory() const { return programDir; }

    CDebugMessageManager* getDebugMessageHandler() { return &debugMessageManager; }
    QString getConnectionDump() const;
    QString getMyDestination() const { return myDestination; }
    RecivedInfos getUserInfos() const { return userInfos; }
    void setSoundMute(bool mute) { soundManager.setMute(mute); }

    void setOnlineStatus(ONLINESTATE newStatus);
    ONLINESTATE getOnlineStatus() const { return currentOnlineStatus; }

    CI2PStream* getStreamObjectByID(qint32 ID) const;
    bool doDestroyStreamObjectByID(qint32 ID);
    void setStreamTypeToKnown(qint32 ID, const QByteArray& Data, bool isFileTransfer);
    bool canUseStreamForUser(const QString& Destination, qint32 ID);
    // The contact whose chat stream lost a crossing of dials, while that stream is still read (see below).
    CUser* getUserByRetiredChatStreamID(qint32 ID) const;
    // How long a chat stream that lost a crossing is still read before it is closed; tests shorten it.
    static int retiredChatStreamGrace();
    static void setRetiredChatStreamGrace(int milliseconds);

    bool addNewUser(QString Name, QString I2PDestination, qint32 I2PStream_ID, bool SaveUserList);
    // Told by the contacts this core lists, before their own signals go out.
    void contactChanged(CUser* user)
    {
        Q_EMIT signContactChanged(user);
        Q_EMIT signUserStatusChanged();
    }
    // Its name or unread mark changed outside a state announcement.
    void contactLooksChanged(CUser* user) { Q_EMIT signContactChanged(user); }
    // Its chat stream is now another.
    void contactStreamChanged(CUser* user, qint32 previousID);
    void contactCameOnline() { soundManager.slotUserGoOnline(); }
    void contactWentOffline() { soundManager.slotUserGoOffline(); }
    void contactMessageArrived() { soundManager.slotNewChatMessage(); }
    bool deleteUserByI2PDestination(const QString& I2PDestination);
    bool renameUserByI2PDestination(const QString& I2PDestination, const QString& newNickname);
    void changeUserPositionInUserList(int oldPos, int newPos);
    QList<CUser*> getUserList() const { return users; }
    CUser* getUserByI2PDestination(const QString& Destination) const;
    CUser* getUserByI2PStreamID(qint32 ID) const;
    bool isDestinationKnown(const QString& Destination) const;
    // `shownAs`, when given, is applied to each field and not to the labels, so that what a field holds
    // cannot pass for a line of its own.
    QString getUserInfosByI2PDestination(
        const QString& I2PDestination, QString (*shownAs)(const QString&) = nullptr) const;

    void addNewFileTransfer(const QString& FilePath, const QString& Destination);
    void addNewFileRecive(qint32 ID, const QString& FileName, const QString& FileSize,
        const QString& Destination, const QString& ProtocolVersion);
    void removeFileTransferSend(qint32 ID);
    void removeFileTransferRecive(qint32 ID);
    CFileTransferSend* getFileTransferSendsByID(qint32 ID) const;
    CFileTransferRecive* getFileTransferReciveByID(qint32 ID) const;
    QList<CFileTransferSend*> getFileTransferSendsList() const { return fileSends; }
    QList<CFileTransferRecive*> getFileTransferReciveList() const { return fileRecives; }
    bool isThisIDForFileTransferSend(qint32 ID) const;
    bool isAFileTransferActive() const { return !fileSends.isEmpty() || !fileRecives.isEmpty(); }

    // The SAM session is up: streams to peers can be opened.
    bool isSessionUp() const;
    // How long the event loop must still run once a core is deleted, so that the bridge can tell the peers
    // that their streams ended before the session goes.
    static int sessionEndDelayMs();
    // How long a session may take to come up: after the user picked a state, retries included, before the
    // user is told and the client goes offline; after a loss, each attempt, before it is closed and the next
    // follows. Tests shorten it.
    static int sessionComeUpLimit();
    static void setSessionComeUpLimit(int milliseconds);
    // How long after a session ended the next one under the same key is created: the bridge takes a key
    // back at once while its old session still winds down, then drops the new session with the old one.
    static int sessionReuseGap();
    static void setSessionReuseGap(int milliseconds);
    // How long after a SESSION CREATE the next one under the same key is sent. The bridge refuses the leases
    // of a session whose key had a session made less than about 55 s before, and one made while an earlier
    // is still coming up ends with that one: peers then call leases that lead nowhere, for minutes.
    static int sessionRequestGap();
    static void setSessionRequestGap(int milliseconds);

    // For the debug window's dump and for tests that look beneath the core.
    CConnectionManager* getConnectionManager() const { return connectionManager; }
    CProtocol* getProtocol() const { return protocol; }

    // A valid destination: 516 characters of I2P Base64 ending in "AAAA" (case ignored).
    static bool isValidDestination(const QString& Destination);

    // What the lines of users.config say, in file order: each destination line with the name of the last
    // "Nick:" line before it, each "Invisible:\ttrue" with the last destination before it. Which contacts
    // are taken is addNewUser's to decide.
    struct UserListEntry
    {
        enum Kind { Contact, InvisibleMark } kind;
        QString name;
        QString destination;
    };
    static QList<UserListEntry> readUserList(const QByteArray& content);

Q_SIGNALS:
    void signUserStatusChanged();
    void signOnlineStatusChanged();
    // What a list shows of this contact (name, state, unread mark, invisible mark) may have changed. It names
    // the contact, so that a long list need not look at every contact on each signUserStatusChanged().
    void signContactChanged(CUser* user);

private Q_SLOTS:
    void slotStreamStatusRecived(SAM_Message_Types::RESULT result, qint32 ID, QString Message);
    void slotNamingReplyRecived(SAM_Message_Types::RESULT result, QString Name, QString Value = QString(),
        QString Message = QString());
    void slotStreamControllerStatusOK(bool Status);
    void slotIncomingStream(CI2PStream* stream);
    void slotNewSamPrivKeyGenerated(QString SamPrivKey);

private:
    void startSession(bool repeated);
    void endSession();
    void slotSessionComeUpLimitReached();
    void slotSessionAttemptLimitReached();
    // The session failed or was lost: the client shows it is connecting and tries again at the interval.
    void retrySession();
    void startCore(bool repeated = false);
    void stopCore();
    void closeAllActiveConnections();
    void startConnectionToUser(CUser* user);
    void startConnectionToAllUsers();
    void dialNextContacts();
    void removePacketManagerByID(qint32 ID);
    int waitingFileOffers() const;
    // Going offline: every transfer ends as its stream's end would end it; at the core's end, quietly, as the
    // user's Abort ends it.
    void endAllFileTransfers(bool quietly);
    void loadUserList();
    void saveUserList();
    void saveUserList(const QByteArray& text);
    // At the end: a file that already holds the list is only made private, not written again.
    void saveUserListUnlessStored();
    // Writes the list unless `stored`, the file's bytes, already holds it; the file is made private either
    // way.
    void saveUserListUnless(const QByteArray& stored);
    QByteArray userListText() const;
    void loadUserInfos();
    int reconnectInterval() const;
    void hookToGreetingReader(CI2PStream* stream);
    void retireChatStream(qint32 ID, const QString& Destination);

    QString programDir;
    CConnectionManager* connectionManager = nullptr;
    CDebugMessageManager debugMessageManager;
    CSoundManager soundManager;
    CProtocol* protocol = nullptr;
    RecivedInfos userInfos;
    QList<CUser*> users;
    // The same contacts by destination, for look-ups that come with every contact loaded and every packet.
    QHash<QString, CUser*> usersByDestination;
    // And by the ID of their chat stream, for every packet and status (contacts without a stream are not in
    // it). Two contacts never share a stream; should they, the first in list order is the one found.
    QMultiHash<qint32, CUser*> usersByStreamID;
    bool isListed(const CUser* user) const;
    // The streams the core dialled for contacts, by destination and ID: a contact dialled again takes up a
    // dial of its own that is still under way.
    QHash<QString, QMap<qint32, QPointer<CI2PStream>>> contactDials;
    // Set while users.config is loaded, so application.ini is read once for all of its contacts.
    const ChatDefaults* loadingDefaults = nullptr;
    QString myDestination;
    // By the ID of the stream each serves: one to a stream.
    QHash<qint32, CPacketManager*> packetManagers;
    // Streams that lost a crossing of dials, by ID: the contact's chat no longer goes out on them, but the
    // peer may have chatted on one before it read which stream won, so they are read until the peer closes
    // them or the grace ends. The pointer tells a retired stream from a later one that got its ID.
    struct RetiredChatStream
    {
        QPointer<CI2PStream> stream;
        QString destination;
    };
    QHash<qint32, RetiredChatStream> retiredChatStreams;
    const RetiredChatStream* liveRetiredChatStream(qint32 ID) const;
    ONLINESTATE currentOnlineStatus = ONLINESTATE_OFFLINE;
    ONLINESTATE nextOnlineStatus = ONLINESTATE_OFFLINE;
    QList<CFileTransferSend*> fileSends;
    QList<CFileTransferRecive*> fileRecives;
    // Contacts the user deleted: a chat window may still hold one, so they live until the core goes.
    QList<CUser*> removedUsers;
    // A session is being created or is up; false once it failed or ended.
    bool sessionAttempt = false;
    // When the last session ended, and when the last SESSION CREATE went out, for the gaps before the next.
    QElapsedTimer sessionEnded;
    QElapsedTimer sessionRequested;
    // The next attempt (after the reuse gap or a failure); the bound on coming up after the user's pick.
    QTimer* sessionRetry = nullptr;
    bool retryRepeated = false;
    QTimer* sessionComeUp = nullptr;
    // Bounds one attempt that follows a loss, which no pick of the user bounds.
    QTimer* sessionAttemptLimit = nullptr;
    // Contacts still to be dialled since the session came up.
    QList<CUser*> pendingDials;
    bool dialsScheduled = false;
};
