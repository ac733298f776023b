// Building, bringing online and watching the two cores of the end-to-end suites.
#include "twocores.h"

#include "CConnectionManager.h"
#include "CUser.h"
#include "appconfig.h"
#include "historyline.h"
#include "i2pdrouter.h"
#include "protocolconstants.h"
#include "waiting.h"

namespace {
// Builds two cores, each on its own temporary program directory but on the same router, and brings
// them to the point where they chat. The order of calls matters: setBothOnline(), then
// waitBothOnline(), which stores the destinations, then addEachOther(), which needs them. The
// waiting methods pass a condition to waitUntil(), which runs an event loop so that both cores can
// work meanwhile. On destruction both cores go offline before either is deleted.
struct Profile
{
    const char* nickname;
    const char* gender;
    int age;
    const char* interests;
};
// The first entry becomes side a, the second side b. The ages must differ from an unset one, as
// chatting() recognises a finished handshake by the peer's age.
const Profile profiles[]
    = { { "Ann", "Female", 34, "Segeln, Käse, 囲碁" }, { "Bob", "Male", 41, "Brieftauben" } };

void prepare(CoreSide& side, const Profile& profile, const I2pdRouter& router)
{
    side.nickname = QString::fromUtf8(profile.nickname);
    // The directory becomes current for the core built on it; the core keeps it from then on.
    side.dir = std::make_unique<TestProgramDir>();
    side.dir->setValue(QStringLiteral("Network/SamHost"), router.samHost());
    side.dir->setValue(QStringLiteral("Network/SamPort"), router.samPortText());
    side.dir->setValue(QStringLiteral("Network/SessionOptionString"), bridgeSessionOptions());
    side.dir->setValue(
        QStringLiteral("General/Waittime_between_rechecking_offline_users"), TwoCores::reconnectMs);
    side.dir->setValue(QStringLiteral("User-Infos/Nickname"), side.nickname);
    side.dir->setValue(QStringLiteral("User-Infos/Gender"), QString::fromUtf8(profile.gender));
    side.dir->setValue(QStringLiteral("User-Infos/Age"), profile.age);
    side.dir->setValue(QStringLiteral("User-Infos/Interests"), QString::fromUtf8(profile.interests));
    // Built last, when the settings are in application.ini and this side's folder is still the
    // current one; preparing the other side moves the program directory on.
    side.core = std::make_unique<CCore>();
    side.core->setSoundMute(true);
}

const char* connectionText(CONNECTIONSTATUS status)
{
    switch (status) {
    case CONNECTION_OFFLINE:
        return "OFFLINE";
    case CONNECTION_ONLINE:
        return "ONLINE";
    case CONNECTION_TRYTOCONNECT:
        return "TRYTOCONNECT";
    case CONNECTION_ERROR:
        return "ERROR";
    }
    return "?";
}

QString idsText(const QList<qint32>& ids)
{
    QStringList texts;
    for (qint32 id : ids)
        texts << QString::number(id);
    return QLatin1Char('[') + texts.join(QLatin1Char(' ')) + QLatin1Char(']');
}
} // namespace

CConnectionManager* CoreSide::manager() const
{
    return core->getConnectionManager();
}

QString CoreSide::storedKey() const
{
    return dir->value(QStringLiteral("Network/SamPrivKey")).toString();
}

bool CoreSide::isOnline() const
{
    // Any own state other than these two passes. The destination must be known as well, because
    // waitBothOnline() copies it right after this returns true.
    const ONLINESTATE state = core->getOnlineStatus();
    return state != ONLINESTATE_OFFLINE && state != ONLINESTATE_TRYTOCONNECT && manager()->isSessionUp()
        && !core->getMyDestination().isEmpty();
}

QList<qint32> CoreSide::streamIDs() const
{
    return manager()->getAllStreamObjects().keys();
}

QString CoreSide::report() const
{
    QString text
        = QStringLiteral("%1: own state %2, session %3, destination %4, streams %5, listeners %6")
              .arg(nickname)
              .arg(int(core->getOnlineStatus()))
              .arg(manager()->isSessionUp() ? QStringLiteral("up") : QStringLiteral("down"))
              .arg(core->getMyDestination().isEmpty() ? QStringLiteral("unknown") : QStringLiteral("known"))
              .arg(idsText(streamIDs()), idsText(manager()->getListenerIDs()));
    for (const CUser* user : core->getUserList())
        text += QStringLiteral(
            "; contact %1: %2, peer state %3, stream %4, client \"%5\" \"%6\", protocol %7, "
            "file transfer %8, nickname \"%9\"")
                    .arg(user->getName(), QLatin1String(connectionText(user->getConnectionStatus())))
                    .arg(int(user->getOnlineState()))
                    .arg(user->getI2PStreamID())
                    .arg(user->getClientName(), user->getClientVersion(), user->getProtocolVersion(),
                        user->getProtocolVersionFiletransfer(), user->getRecivedUserInfos().Nickname);
    return text;
}

TwoCores::TwoCores(const I2pdRouter& router)
{
    // b comes second, so its folder is the current program directory when the constructor is done.
    prepare(a, profiles[0], router);
    prepare(b, profiles[1], router);
}

TwoCores::~TwoCores()
{
    // Sessions closed before the router goes: this i2pd hangs on SIGTERM while one exists.
    for (CoreSide* side : { &b, &a }) {
        if (side->core)
            side->core->setOnlineStatus(ONLINESTATE_OFFLINE);
    }
    b.core.reset();
    a.core.reset();
    // The streams go once the event loop runs, and each session half a second after its streams.
    settle(1000);
}

CUser* TwoCores::contactAt(const CoreSide& side) const
{
    // The peer is found by address, so side must be a or b itself; a copy of b would be taken for
    // a. The result is null until waitBothOnline() has stored the peer's destination.
    const CoreSide& peer = &side == &a ? b : a;
    return peer.destination.isEmpty() ? nullptr : side.core->getUserByI2PDestination(peer.destination);
}

void TwoCores::setBothOnline()
{
    a.core->setOnlineStatus(ONLINESTATE_ONLINE);
    b.core->setOnlineStatus(ONLINESTATE_ONLINE);
}

bool TwoCores::waitBothOnline()
{
    if (!waitUntil([this] { return a.isOnline() && b.isOnline(); }, sessionTimeoutMs))
        return false;
    // Only an empty destination is filled in. After a later reconnect the first one stays, so
    // contactAt() keeps looking for the address that addEachOther() used.
    for (CoreSide* side : { &a, &b })
        if (side->destination.isEmpty())
            side->destination = side->core->getMyDestination();
    return true;
}

bool TwoCores::addEachOther()
{
    // Both calls run before the results are combined; a direct && would skip b's when a's fails.
    const bool aAdded = a.core->addNewUser(b.nickname, b.destination, 0, true);
    const bool bAdded = b.core->addNewUser(a.nickname, a.destination, 0, true);
    return aAdded && bAdded;
}

bool TwoCores::chatting() const
{
    // Both directions must hold, since one side can finish its part of the handshake before the
    // other.
    for (const CoreSide* side : { &a, &b }) {
        const CoreSide& peer = side == &a ? b : a;
        const CUser* contact = contactAt(*side);
        // The age is the last answer of the handshake.
        if (!contact || contact->getConnectionStatus() != CONNECTION_ONLINE
            || contact->getOnlineState() != ONLINESTATE_ONLINE || contact->getClientName() != CLIENT_NAME
            || contact->getRecivedUserInfos().Age != peer.core->getUserInfos().Age)
            return false;
    }
    return true;
}

bool TwoCores::waitChatting()
{
    return waitUntil([this] { return chatting(); }, peerTimeoutMs);
}

bool TwoCores::waitOneChatStream()
{
    const auto one = [this] {
        const QList<qint32> idsA = a.streamIDs();
        const QList<qint32> idsB = b.streamIDs();
        const CUser* atA = contactAt(a);
        const CUser* atB = contactAt(b);
        return chatting() && idsA.size() == 1 && idsB.size() == 1 && (idsA.first() > 0) != (idsB.first() > 0)
            && atA->getI2PStreamID() == idsA.first() && atB->getI2PStreamID() == idsB.first();
    };
    if (!waitUntil(one, peerTimeoutMs))
        return false;
    // Long enough for the losing stream's close, and a re-dial behind it, to reach both sides.
    const QList<qint32> idsA = a.streamIDs();
    const QList<qint32> idsB = b.streamIDs();
    settle(2 * reconnectMs);
    return one() && a.streamIDs() == idsA && b.streamIDs() == idsB;
}

QString TwoCores::report() const
{
    return a.report() + QStringLiteral("\n") + b.report();
}

QStringList TwoCores::historyOf(CUser* contact)
{
    QStringList lines = contact->getAllChatMessages();
    for (QString& line : lines)
        line = HistoryLine::withoutStamp(line);
    return lines;
}

QStringList TwoCores::historySince(CUser* contact, qsizetype from)
{
    // from is the number of lines to skip: with 3, the result begins at the fourth line, and it is
    // empty if there are no more than 3.
    return historyOf(contact).mid(from);
}
