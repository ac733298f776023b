// Construction and destruction of the core, the own user information, the connection dump and the session.
#include "CCore.h"

#include "CConnectionManager.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CPacketManager.h"
#include "CProtocol.h"
#include "CStreamController.h"
#include "CUser.h"
#include "appconfig.h"
#include "usernotice.h"

#include <QDebug>

using namespace SAM_Message_Types;

namespace {
// Milliseconds, shared by every core in the process. The same value bounds both the user's pick
// and each single attempt, and it is divided by 1000 for the texts, so 180000 reads as 180 s.
int comeUpLimitMs = 180000;
int reuseGapMs = 7000;
int requestGapMs = 60000;
} // namespace

int CCore::sessionComeUpLimit()
{
    return comeUpLimitMs;
}
// Takes effect at the next start of a timer; one that is already running keeps the limit it was
// started with.
void CCore::setSessionComeUpLimit(int milliseconds)
{
    comeUpLimitMs = milliseconds;
}
int CCore::sessionReuseGap()
{
    return reuseGapMs;
}
void CCore::setSessionReuseGap(int milliseconds)
{
    reuseGapMs = milliseconds;
}
int CCore::sessionRequestGap()
{
    return requestGapMs;
}
// The gap is read afresh on each startSession(), so a new value counts for the next check but does
// not shorten a wait already scheduled.
void CCore::setSessionRequestGap(int milliseconds)
{
    requestGapMs = milliseconds;
}

CCore::CCore()
    : programDir(AppConfig::programDir())
    , soundManager(programDir)
    , sessionRetry(new QTimer(this))
    , sessionComeUp(new QTimer(this))
    , sessionAttemptLimit(new QTimer(this))
{
    AppConfig::removeInterruptedSaves(programDir);
    sessionRetry->setSingleShot(true);
    // retryRepeated is read when the timer fires, not here, so whoever starts the timer must set
    // it first.
    connect(sessionRetry, &QTimer::timeout, this, [this] { startSession(retryRepeated); });
    sessionComeUp->setSingleShot(true);
    connect(sessionComeUp, &QTimer::timeout, this, &CCore::slotSessionComeUpLimitReached);
    sessionAttemptLimit->setSingleShot(true);
    connect(sessionAttemptLimit, &QTimer::timeout, this, &CCore::slotSessionAttemptLimitReached);
    {
        // The block closes these settings before loadUserList() and loadUserInfos() run.
        AppConfig::Settings settings(programDir);
        connectionManager = new CConnectionManager(
            settings.text(AppConfig::Keys::SamHost), QString::number(settings.samPort()));
        // The direct connection runs the slot inside the emit, so myDestination is already set
        // when the emitting call goes on.
        connect(connectionManager, &CConnectionManager::signNamingReplyRecived, this,
            &CCore::slotNamingReplyRecived, Qt::DirectConnection);
        connect(connectionManager, &CConnectionManager::signStreamControllerStatusOK, this,
            &CCore::slotStreamControllerStatusOK);
        connect(connectionManager, &CConnectionManager::signNewSamPrivKeyGenerated, this,
            &CCore::slotNewSamPrivKeyGenerated);
        // Restarts the clock against which startSession() measures the request gap.
        connect(connectionManager, &CConnectionManager::signSessionRequested, this,
            [this] { sessionRequested.start(); });
        connect(connectionManager, &CConnectionManager::signStreamStatusRecived, this,
            &CCore::slotStreamStatusRecived);
        connect(connectionManager, &CConnectionManager::signIncomingStream, this, &CCore::slotIncomingStream);
        connect(connectionManager, &CConnectionManager::signDebugMessages, &debugMessageManager,
            &CDebugMessageManager::slotNewIncomingDebugMessage);
        connect(connectionManager, &CConnectionManager::signDebugDump, &debugMessageManager,
            &CDebugMessageManager::slotNewIncomingDebugDump);
        if (settings.contains(AppConfig::Keys::ObsoleteDestination))
            settings.remove(AppConfig::Keys::ObsoleteDestination);
        if (!settings.problem().isEmpty())
            debugMessageManager.slotNewIncomingDebugMessage(QStringLiteral("<-- ")
                + AppConfig::iniPath(programDir) + QLatin1Char(' ') + settings.problem()
                + QStringLiteral(": the defaults apply -->"));
    }
    protocol = new CProtocol(this);
    currentOnlineStatus = ONLINESTATE_OFFLINE;
    loadUserList();
    loadUserInfos();
}

// The order matters. Transfers end while their streams and the connection manager still exist, the
// list is saved while the contacts are still there, and the streams are closed through those
// contacts' IDs. The two look-up tables are emptied before the contacts are deleted, so no look-up
// can return a dangling pointer.
CCore::~CCore()
{
    endAllFileTransfers(true);
    saveUserListUnlessStored();
    closeAllActiveConnections();
    usersByDestination.clear();
    usersByStreamID.clear();
    qDeleteAll(users);
    users.clear();
    qDeleteAll(packetManagers);
    packetManagers.clear();
    delete protocol;
    protocol = nullptr;
    delete connectionManager;
    connectionManager = nullptr;
    qDeleteAll(removedUsers);
}

bool CCore::isSessionUp() const
{
    return !connectionManager->isStopped() && connectionManager->isSessionUp();
}

int CCore::sessionEndDelayMs()
{
    return CStreamController::sessionAfterStreamsMs;
}

void CCore::loadUserInfos()
{
    using namespace AppConfig::Keys;
    const AppConfig::Settings settings(programDir);
    userInfos.Nickname = settings.text(UserNickname);
    userInfos.Age = settings.integer(UserAge);
    userInfos.Interests = settings.text(UserInterests);
    const QString gender = settings.text(UserGender);
    // Only these two exact spellings are taken; with any other text Gender keeps the value it was
    // constructed with.
    if (gender == QLatin1String("Male") || gender == QLatin1String("Female"))
        userInfos.Gender = gender;
}

QString CCore::getConnectionDump() const
{
    if (connectionManager->isStopped())
        return QStringLiteral("The Core is stopped !");
    const QString separator = QString(47, QLatin1Char('-')) + QStringLiteral("\n\n");
    QString dump = QStringLiteral("< Stream Controller >\n\tNetwork:\tI2P\n\tStreamControllerBridgeName:\t")
        + connectionManager->getStreamControllerBridgeName() + QLatin1Char('\n') + separator
        + QStringLiteral("< Streams >\n");
    const QMap<qint32, CI2PStream*>& streams = connectionManager->getAllStreamObjects();
    for (auto it = streams.cbegin(); it != streams.cend(); ++it) { // ascending IDs: accepted streams first
        const CI2PStream* stream = it.value();
        dump += QStringLiteral("\n\tStreamID:\t") + QString::number(it.key()) + QLatin1Char('\n');
        switch (stream->getStreamMode()) {
        case CONNECT:
            dump += QStringLiteral("\tStreamMode:\tCONNECT\n");
            break;
        case ACCEPT:
            dump += QStringLiteral("\tStreamMode:\tACCEPT\n");
            break;
        default:
            dump += QStringLiteral("\tStreamMode:\t???\n");
        }
        switch (stream->getConnectionType()) {
        case UNKNOWN:
            dump += QStringLiteral("\tConnectionTrust:\tUNKNOWN\n");
            break;
        case KNOWN:
            dump += QStringLiteral("\tConnectionTrust:\tKNOWN\n");
            break;
        default:
            dump += QStringLiteral("\tConnectionTrust:\t???\n");
        }
        // Finds a contact only by its current chat stream; any other stream gets the empty user
        // line.
        if (const CUser* user = getUserByI2PStreamID(it.key())) {
            dump += QStringLiteral("\tUser:\t\t") + user->getName() + QStringLiteral("\n\tClientName:\t\t")
                + user->getClientName() + QStringLiteral("\n\tClientVersion:\t\t") + user->getClientVersion()
                + QStringLiteral("\n\tProtocolVersion:\t") + user->getProtocolVersion() + QLatin1Char('\n');
        } else {
            dump += QStringLiteral("\tUser: \n");
        }
    }
    return dump + separator;
}

// Leaving offline does not take up the chosen state at once. Picking away while offline shows
// "trying to connect", keeps away in nextOnlineStatus, and slotStreamControllerStatusOK() puts it
// in force once the session is up.
void CCore::setOnlineStatus(ONLINESTATE newStatus)
{
    if (newStatus == currentOnlineStatus)
        return;
    if (currentOnlineStatus == ONLINESTATE_OFFLINE) {
        currentOnlineStatus = ONLINESTATE_TRYTOCONNECT;
        nextOnlineStatus = newStatus;
        // Started once per pick and before startSession(), so gaps and retries count against it:
        // with the default 180 s, a 40 s wait for the request gap leaves 140 s for the session
        // itself.
        sessionComeUp->start(comeUpLimitMs);
        startSession(false);
    } else if (newStatus == ONLINESTATE_OFFLINE) {
        // Set before the teardown, so that a session status arriving during it is ignored and
        // nothing schedules a retry.
        currentOnlineStatus = ONLINESTATE_OFFLINE;
        stopCore();
    } else if (newStatus != ONLINESTATE_TRYTOCONNECT) {
        currentOnlineStatus = newStatus;
        for (CUser* user : std::as_const(users)) {
            if (user->getConnectionStatus() != CONNECTION_ONLINE)
                continue;
            // The offline tag is the starting value, so a contact for whom the user is invisible
            // is told "offline" whatever state was picked.
            MESSAGE_TAG announcement = MSG_STATE_OFFLINE;
            if (!user->getInvisible()) {
                switch (newStatus) {
                case ONLINESTATE_ONLINE:
                    announcement = MSG_STATE_ONLINE;
                    break;
                case ONLINESTATE_WANTTOCHAT:
                    announcement = MSG_STATE_WANTTOCHAT;
                    break;
                case ONLINESTATE_AWAY:
                    announcement = MSG_STATE_AWAY;
                    break;
                case ONLINESTATE_DONT_DISTURB:
                    announcement = MSG_STATE_DONT_DISTURB;
                    break;
                default:
                    break;
                }
            }
            protocol->send(announcement, user->getI2PStreamID(), QByteArray());
        }
    }
    Q_EMIT signOnlineStatusChanged();
}

// Starts a session now, or schedules itself again for when both gaps have passed. If the last
// session ended 2 s ago and was requested 20 s ago, the defaults leave 5000 ms and 40000 ms, and
// the timer waits the longer 40000 ms.
void CCore::startSession(bool repeated)
{
    // A retry still pending would otherwise start a second session on top of this one.
    sessionRetry->stop();
    const auto left = [](const QElapsedTimer& since, int gap) {
        // A clock that was never started means there was no earlier session, hence no wait; a gap
        // already over gives 0, not a negative time.
        return since.isValid() ? qMax<qint64>(0, gap - since.elapsed()) : 0;
    };
    const qint64 afterEnd = left(sessionEnded, reuseGapMs);
    const qint64 afterRequest = left(sessionRequested, requestGapMs);
    if (afterEnd > 0 || afterRequest > 0) {
        if (afterRequest > afterEnd)
            debugMessageManager.slotNewIncomingDebugMessage(
                QStringLiteral("<-- Core: the last session under this key was asked for %1 s ago, the next "
                               "follows in %2 s -->\n")
                    .arg(sessionRequested.elapsed() / 1000)
                    .arg((afterRequest + 999) / 1000));
        // Kept for the timer's handler, which calls startSession() again with it and so checks
        // both gaps once more.
        retryRepeated = repeated;
        sessionRetry->start(int(qMax(afterEnd, afterRequest)));
        return;
    }
    startCore(repeated);
}

void CCore::endSession()
{
    // Their streams go with the session: no transfer may keep one, nor answer on one, afterwards.
    endAllFileTransfers(false);
    pendingDials.clear();
    // Works on a copy of the keys, as destroying a stream may change the table being walked.
    const QList<qint32> retired = retiredChatStreams.keys();
    for (const qint32 ID : retired)
        doDestroyStreamObjectByID(ID);
    closeAllActiveConnections();
    connectionManager->stop();
    // Every stream went with the session, so do the readers of any whose chat the core did not end itself.
    const QList<qint32> read = packetManagers.keys();
    for (const qint32 ID : read)
        removePacketManagerByID(ID);
    contactDials.clear();
    // A first dial still under way was destroyed with the rest; its ID must not name a stream of the next
    // session.
    for (CUser* user : std::as_const(users))
        user->setI2PStreamID(0);
    // The reuse gap runs from the end of a real attempt. A further call while waiting for a retry
    // finds sessionAttempt false and does not push the next session back.
    if (sessionAttempt)
        sessionEnded.start();
    sessionAttempt = false;
}

void CCore::slotSessionComeUpLimitReached()
{
    // The session may have come up, or the user gone offline, just before the timeout was
    // delivered.
    if (currentOnlineStatus != ONLINESTATE_TRYTOCONNECT || isSessionUp())
        return;
    const AppConfig::Settings settings(programDir);
    const QString text
        = QStringLiteral("No session with the SAM bridge came up within %1 s.\nSamHost:\t%2\n"
                         "SamPort:\t%3\n\nThe client went offline.")
              .arg(comeUpLimitMs / 1000)
              .arg(settings.text(AppConfig::Keys::SamHost), QString::number(settings.samPort()));
    // Going offline also stops the retry timer, so no new attempt follows the notice.
    setOnlineStatus(ONLINESTATE_OFFLINE);
    UserNotices::showLater({ UserNotice::Icon::Critical, QStringLiteral("Wispline"), text, true });
}

void CCore::slotSessionAttemptLimitReached()
{
    // While the user's pick is pending its own limit ends the wait, with the user told.
    if (currentOnlineStatus != ONLINESTATE_TRYTOCONNECT || !sessionAttempt || isSessionUp()
        || sessionComeUp->isActive())
        return;
    debugMessageManager.slotNewIncomingDebugMessage(
        QStringLiteral("<-- Core: no session came up within %1 s, the attempt is closed and retried -->\n")
            .arg(comeUpLimitMs / 1000));
    retrySession();
}

void CCore::startCore(bool repeated)
{
    // Our own destination is unknown until the "ME" look-up of the new session is answered.
    myDestination.clear();
    const AppConfig::Settings settings(programDir);
    const QString privateKey = settings.text(AppConfig::Keys::SamPrivKey);
    // endSession() leaves the manager stopped, and it has to run again before it can create a
    // session.
    if (connectionManager->isStopped())
        connectionManager->restart();
    const QString options = settings.text(AppConfig::Keys::SessionOptionString);
    // Set before the request goes out, because slotStreamControllerStatusOK() drops any status
    // that arrives while this is false.
    sessionAttempt = true;
    sessionAttemptLimit->start(comeUpLimitMs);
    connectionManager->doCreateStreamController(0, privateKey, options, repeated);
}

void CCore::stopCore()
{
    // All three timers must stop, or one of them could start or retry a session after the user
    // went offline.
    sessionRetry->stop();
    sessionComeUp->stop();
    sessionAttemptLimit->stop();
    endSession();
}

void CCore::closeAllActiveConnections()
{
    for (CUser* user : std::as_const(users)) {
        const CONNECTIONSTATUS status = user->getConnectionStatus();
        if (status != CONNECTION_ONLINE && status != CONNECTION_TRYTOCONNECT)
            continue;
        // The stream is destroyed before the status changes; contacts that are neither online nor
        // being dialled are left untouched.
        doDestroyStreamObjectByID(user->getI2PStreamID());
        user->setConnectionStatus(CONNECTION_OFFLINE);
        user->setOnlineState(ONLINESTATE_OFFLINE);
    }
    Q_EMIT signUserStatusChanged();
}

void CCore::slotNewSamPrivKeyGenerated(QString SamPrivKey)
{
    // Stored at once, so the next startCore() reads this key and asks for a session under it.
    AppConfig::Settings(programDir).setValue(AppConfig::Keys::SamPrivKey, SamPrivKey);
}

void CCore::slotStreamControllerStatusOK(bool Status)
{
    // A late answer from an attempt that has ended must neither bring the user online nor trigger
    // another retry.
    if (currentOnlineStatus == ONLINESTATE_OFFLINE || !sessionAttempt)
        return;
    if (!Status) {
        retrySession();
        return;
    }
    // Both limits end here; left running, they would go on timing a wait that is over.
    sessionComeUp->stop();
    sessionAttemptLimit->stop();
    currentOnlineStatus = nextOnlineStatus;
    Q_EMIT signOnlineStatusChanged();
    connectionManager->doNamingLookUp(QStringLiteral("ME"));
    startConnectionToAllUsers();
}

// Ends the current attempt and schedules the next. sessionComeUp is deliberately not touched, so
// the limit on the user's pick keeps running across all retries.
void CCore::retrySession()
{
    // Nothing goes out without a session, so the state says so, with the state the user chose remembered.
    if (currentOnlineStatus != ONLINESTATE_TRYTOCONNECT) {
        // Only when a session is lost from a working state; during repeated failures
        // nextOnlineStatus already holds the choice and must not be overwritten with "trying to
        // connect".
        nextOnlineStatus = currentOnlineStatus;
        currentOnlineStatus = ONLINESTATE_TRYTOCONNECT;
        Q_EMIT signOnlineStatusChanged();
    }
    sessionAttemptLimit->stop();
    endSession();
    // Checked again because the signals sent above may have led a receiver to go offline, in which
    // case no retry may follow.
    if (currentOnlineStatus == ONLINESTATE_TRYTOCONNECT) {
        retryRepeated = true;
        // The interval is only the first wait: startSession() then applies the gaps too. If the
        // timer fires 15 s after the last request, another 45 s follow by default.
        sessionRetry->start(reconnectInterval());
    }
}

void CCore::slotNamingReplyRecived(RESULT result, QString Name, QString Value, QString Message)
{
    Q_UNUSED(Message);
    // Replies for other names and failed look-ups come through here as well and leave
    // myDestination as it is.
    if (result == OK && Name == QLatin1String("ME"))
        myDestination = Value;
}
