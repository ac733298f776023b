// The core's contact list: adding, deleting, renaming and moving contacts, look-ups, and users.config.
#include "CCore.h"

#include "CConnectionManager.h"
#include "CProtocol.h"
#include "CSoundManager.h"
#include "CUser.h"
#include "appconfig.h"

#include <QDebug>

// The length is tested first, then the tail, then the alphabet. addNewUser makes the same three
// tests one by one so that each refusal logs its own reason; a rule changed here must be changed
// there as well.
bool CCore::isValidDestination(const QString& Destination)
{
    return Destination.size() == 516 && Destination.endsWith(QLatin1String("AAAA"), Qt::CaseInsensitive)
        && isI2PBase64(Destination);
}

bool CCore::addNewUser(QString Name, QString I2PDestination, qint32 I2PStream_ID, bool SaveUserList)
{
    if (I2PDestination.size() != 516) {
        qCritical().noquote() << "CCore::addNewUser"
                              << "\n\tDestination must be 516 length"
                              << "\n\tlength : " << I2PDestination.size()
                              << "\n\taction add new User ignored";
        return false;
    }
    if (!I2PDestination.endsWith(QLatin1String("AAAA"), Qt::CaseInsensitive)) {
        qCritical().noquote() << "\nCCore::addNewUser"
                              << "\n\tthe last 4 char must be AAAA"
                              << "\n\tDestination:\n"
                              << ('"' + I2PDestination + '"') << "\n\taction add new User ignored";
        return false;
    }
    if (!isI2PBase64(I2PDestination)) {
        qCritical().noquote() << "\nCCore::addNewUser"
                              << "\n\tthe Destination holds characters outside I2P Base64"
                              << "\n\taction add new User ignored";
        return false;
    }
    if (isDestinationKnown(I2PDestination)) {
        qCritical().noquote() << "\nCCore::addNewUser"
                              << "\n\tthere is allready a user with this destination"
                              << "\n\taction add new User ignored";
        return false;
    }
    auto* user = new CUser(protocol, Name, I2PDestination, I2PStream_ID, loadingDefaults);
    user->setListedBy(this);
    users.append(user);
    usersByDestination.insert(user->getI2PDestination(), user);
    if (I2PStream_ID != 0)
        usersByStreamID.insert(I2PStream_ID, user);
    if (SaveUserList)
        saveUserList();
    if (currentOnlineStatus != ONLINESTATE_OFFLINE && currentOnlineStatus != ONLINESTATE_TRYTOCONNECT
        && I2PStream_ID == 0)
        startConnectionToUser(user);
    Q_EMIT signUserStatusChanged();
    return true;
}

bool CCore::deleteUserByI2PDestination(const QString& I2PDestination)
{
    CUser* user = getUserByI2PDestination(I2PDestination);
    if (!user)
        return false;
    // Its stream goes whatever its state, with the stream's packet manager.
    if (!connectionManager->isStopped())
        doDestroyStreamObjectByID(user->getI2PStreamID());
    users.removeOne(user);
    usersByDestination.remove(user->getI2PDestination());
    usersByStreamID.remove(user->getI2PStreamID(), user);
    // A chat window still open for it must not write to a stream ID another contact may get, nor queue.
    if (user->getConnectionStatus() != CONNECTION_OFFLINE || user->getI2PStreamID() != 0)
        user->setConnectionStatus(CONNECTION_OFFLINE);
    user->setRemovedFromList();
    removedUsers.append(user);
    saveUserList();
    Q_EMIT signUserStatusChanged();
    return true;
}

bool CCore::renameUserByI2PDestination(const QString& I2PDestination, const QString& newNickname)
{
    CUser* user = getUserByI2PDestination(I2PDestination);
    if (!user)
        return false;
    user->setName(newNickname);
    saveUserList();
    Q_EMIT signUserStatusChanged();
    return true;
}

// Swaps two contacts and leaves those between them in place: with A, B, C, moving 0 to 2 gives C,
// B, A. A position outside the list changes nothing and saves nothing.
void CCore::changeUserPositionInUserList(int oldPos, int newPos)
{
    const int count = int(users.size());
    if (oldPos < 0 || oldPos >= count || newPos < 0 || newPos >= count)
        return;
    users.swapItemsAt(oldPos, newPos);
    saveUserList();
    Q_EMIT signUserStatusChanged();
}

CUser* CCore::getUserByI2PDestination(const QString& Destination) const
{
    return usersByDestination.value(Destination, nullptr);
}

CUser* CCore::getUserByI2PStreamID(qint32 ID) const
{
    if (ID != 0) {
        const auto found = usersByStreamID.constFind(ID);
        if (found == usersByStreamID.cend())
            return nullptr;
        if (usersByStreamID.count(ID) == 1)
            return found.value();
    }
    for (CUser* user : users)
        if (user->getI2PStreamID() == ID)
            return user;
    return nullptr;
}

bool CCore::isListed(const CUser* user) const
{
    return usersByDestination.value(user->getI2PDestination()) == user;
}

void CCore::contactStreamChanged(CUser* user, qint32 previousID)
{
    // A contact the user deleted keeps its stream ID to itself.
    if (!isListed(user))
        return;
    if (previousID != 0)
        usersByStreamID.remove(previousID, user);
    if (user->getI2PStreamID() != 0)
        usersByStreamID.insert(user->getI2PStreamID(), user);
}

bool CCore::isDestinationKnown(const QString& Destination) const
{
    // Without the check for empty, an empty Destination would count as known before the own one is
    // set.
    if (!myDestination.isEmpty() && Destination == myDestination)
        return true;
    return getUserByI2PDestination(Destination) != nullptr;
}

QString CCore::getUserInfosByI2PDestination(
    const QString& I2PDestination, QString (*shownAs)(const QString&)) const
{
    const CUser* user = getUserByI2PDestination(I2PDestination);
    if (!user)
        return QStringLiteral("No Informations recived");
    const auto field = [shownAs](const QString& text) { return shownAs ? shownAs(text) : text; };
    QString text = QStringLiteral("Nickname:\t\t") + field(user->getName())
        + QStringLiteral("\nClientname:\t\t") + field(user->getClientName())
        + QStringLiteral("\nClientversion:\t\t") + field(user->getClientVersion())
        + QStringLiteral("\nProtocolversion:\t") + field(user->getProtocolVersion())
        + QStringLiteral("\nProtocolversion (Filetransfer):") + field(user->getProtocolVersionFiletransfer())
        + QLatin1Char('\n');
    if (user->getProtocolVersion_D() >= 0.3) {
        const RecivedInfos infos = user->getRecivedUserInfos();
        text += QStringLiteral("\nRecived Userinfos:\nNickname:\t\t") + field(infos.Nickname)
            + QStringLiteral("\nGender:\t\t") + field(infos.Gender) + QStringLiteral("\nAge:\t\t")
            + QString::number(infos.Age) + QStringLiteral("\nInterests:\t\t") + field(infos.Interests);
    }
    return text;
}

namespace {
// One contact's three lines, as users.config holds them: these pieces with the name and the destination
// between.
constexpr QByteArrayView nickKey("Nick:\t");
constexpr QByteArrayView destinationKey("\r\nI2PDest:\t");
constexpr QByteArrayView visibleEnd("\r\nInvisible:\tfalse\r\n");
constexpr QByteArrayView invisibleEnd("\r\nInvisible:\ttrue\r\n");

void appendUserListEntry(QByteArray& text, const CUser* user)
{
    text.append(nickKey).append(user->getName().toUtf8()).append(destinationKey);
    // Only I2P Base64 gets into the list: its characters are its bytes, copied without a Latin-1 copy.
    const QString destination = user->getI2PDestination();
    const qsizetype at = text.size();
    text.resize(at + destination.size());
    char* out = text.data() + at;
    const auto* from = reinterpret_cast<const char16_t*>(destination.constData());
    for (qsizetype i = 0; i < destination.size(); ++i) // runs many characters at a time
        out[i] = char(from[i]);
    text.append(user->getInvisible() ? invisibleEnd : visibleEnd);
}

// Whether `rest` starts with the contact's lines as appendUserListEntry writes them; if so, `rest` goes past
// them. A name of ASCII, as nearly every one is, is its bytes, and so is a destination: both are compared
// where they lie, and only other names make the lines in `scratch`.
bool skipUserListEntry(QByteArrayView& rest, const CUser* user, QByteArray& scratch)
{
    const QString name = user->getName();
    const QString destination = user->getI2PDestination();
    const QByteArrayView end = user->getInvisible() ? invisibleEnd : visibleEnd;
    const qsizetype size
        = nickKey.size() + name.size() + destinationKey.size() + destination.size() + end.size();
    const auto ascii = [](const QString& text) {
        char16_t all = 0;
        const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
        for (qsizetype i = 0; i < text.size(); ++i) // runs many characters at a time
            all |= chars[i];
        return all < 0x80;
    };
    if (!ascii(name) || !ascii(destination)) {
        scratch.resize(0);
        appendUserListEntry(scratch, user);
        if (!rest.startsWith(scratch))
            return false;
        rest = rest.sliced(scratch.size());
        return true;
    }
    if (rest.size() < size)
        return false;
    qsizetype at = 0;
    const auto piece = [&](qsizetype length) {
        const QByteArrayView bytes = rest.sliced(at, length);
        at += length;
        return bytes;
    };
    const bool same = piece(nickKey.size()) == nickKey && QLatin1StringView(piece(name.size())) == name
        && piece(destinationKey.size()) == destinationKey
        && QLatin1StringView(piece(destination.size())) == destination && piece(end.size()) == end;
    if (same)
        rest = rest.sliced(size);
    return same;
}

constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");

// What these bytes are inside the decoded file. QString::fromUtf8 drops a byte-order mark at the start of
// what it is given, which only the start of the file may lose.
QString decodedInPlace(QByteArrayView bytes)
{
    QString marks;
    while (bytes.startsWith(byteOrderMark)) {
        marks += QChar(QChar::ByteOrderMark);
        bytes = bytes.sliced(byteOrderMark.size());
    }
    return marks.isEmpty() ? QString::fromUtf8(bytes) : marks + QString::fromUtf8(bytes);
}

// Where the first line of the list starts: past the file's byte-order mark and the white space before it,
// as QChar::isSpace sees the decoded text.
qsizetype userListStart(QByteArrayView bytes)
{
    qsizetype at = bytes.startsWith(byteOrderMark) ? byteOrderMark.size() : 0;
    while (at < bytes.size()) {
        const uchar lead = uchar(bytes.at(at));
        if (lead < 0x80) {
            if (!QChar::isSpace(char32_t(lead)))
                break;
            ++at;
            continue;
        }
        // White space beyond ASCII is two or three bytes long; anything else there ends it.
        const qsizetype length = qMin<qsizetype>(lead >= 0xE0 ? 3 : 2, bytes.size() - at);
        const QString character = decodedInPlace(bytes.sliced(at, length));
        if (character.size() != 1 || !character.at(0).isSpace())
            break;
        at += length;
    }
    return at;
}
} // namespace

QByteArray CCore::userListText() const
{
    QByteArray text;
    text.reserve(users.size() * 600);
    for (const CUser* user : std::as_const(users))
        appendUserListEntry(text, user);
    return text;
}

void CCore::saveUserList()
{
    saveUserList(userListText());
}

void CCore::saveUserListUnlessStored()
{
    const AppConfig::StoredFile stored = AppConfig::readStoredFile(AppConfig::usersConfigPath(programDir));
    if (stored.state == AppConfig::StoredFile::Read)
        saveUserListUnless(stored.bytes);
    else
        saveUserList();
}

void CCore::saveUserListUnless(const QByteArray& stored)
{
    // Compared contact by contact: a long list that is stored as it is costs no text of its own.
    QByteArray scratch;
    QByteArrayView rest(stored);
    bool same = true;
    for (const CUser* user : std::as_const(users)) {
        if (!skipUserListEntry(rest, user, scratch)) {
            same = false;
            break;
        }
    }
    if (same && rest.isEmpty())
        AppConfig::restrictToOwner(AppConfig::usersConfigPath(programDir));
    else
        saveUserList();
}

void CCore::saveUserList(const QByteArray& text)
{
    const QString path = AppConfig::usersConfigPath(programDir);
    // Written whole or not at all: a failed write or a crash keeps the previous list.
    QString error;
    if (!AppConfig::saveFileAtomically(path, text, &error))
        qCritical().noquote() << "CCore::saveUserList"
                              << "can't write" << path << error;
}

QList<CCore::UserListEntry> CCore::readUserList(const QByteArray& bytes)
{
    QList<UserListEntry> entries;
    QString pendingName;
    QString lastDestination;
    // The bytes are cut into lines and fields before anything is decoded, and only the values are: UTF-8
    // has no tab, CR or LF byte inside a character, and its decoding starts afresh at each of them, so a
    // value decodes alone as it does inside the whole text.
    QByteArrayView rest = QByteArrayView(bytes).sliced(userListStart(bytes));
    while (!rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            continue; // an empty line, or a key without a value
        const QByteArrayView key = line.first(tab);
        QByteArrayView value = line.sliced(tab + 1);
        if (const qsizetype next = value.indexOf('\t'); next >= 0)
            value.truncate(next);
        if (key == "Nick:") {
            pendingName = decodedInPlace(value);
        } else if (key == "I2PDest:") {
            lastDestination = decodedInPlace(value);
            entries.append({ UserListEntry::Contact, pendingName, lastDestination });
        } else if (key == "Invisible:") {
            if (value == "true")
                entries.append({ UserListEntry::InvisibleMark, QString(), lastDestination });
        }
    }
    return entries;
}

void CCore::loadUserList()
{
    // Not as text: that would drop a CR inside a name instead of letting it become a blank. A FIFO or a
    // device in its place is no list.
    const AppConfig::StoredFile file = AppConfig::readStoredFile(AppConfig::usersConfigPath(programDir));
    if (file.state != AppConfig::StoredFile::Read) {
        if (file.state == AppConfig::StoredFile::Unusable)
            qCritical().noquote() << "CCore::loadUserList" << AppConfig::usersConfigPath(programDir)
                                  << file.problem;
        return;
    }
    const QByteArray& stored = file.bytes;
    const QList<UserListEntry> entries = readUserList(stored);
    // The look-up table grows once, not step by step; the chat defaults are read once for the whole list.
    usersByDestination.reserve(usersByDestination.size() + entries.size());
    const ChatDefaults defaults = ChatDefaults::read(programDir);
    loadingDefaults = &defaults;
    for (const UserListEntry& entry : entries) {
        if (entry.kind == UserListEntry::Contact)
            addNewUser(entry.name, entry.destination, 0, false);
        else if (CUser* user = getUserByI2PDestination(entry.destination))
            user->setInvisible(true);
    }
    loadingDefaults = nullptr;
    // One rewrite, which drops the entries that were refused.
    saveUserListUnless(stored);
}
