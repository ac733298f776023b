// The main window's rules: selector entries, list rows, menu entries, peer texts, style and add-contact
// checks.
#include "mainwindowrules.h"

#include "CCore.h"
#include "peertext.h"

#include <QRegularExpression>

namespace MainWindowRules {

namespace {
const QString iconOnline = QStringLiteral(":/icons/green.png");
const QString iconWantToChat = QStringLiteral(":/icons/chatty.png");
const QString iconAway = QStringLiteral(":/icons/xa.png");
const QString iconDontDisturb = QStringLiteral(":/icons/dnd.png");
const QString iconInvisible = QStringLiteral(":/icons/invisible.png");
const QString iconOffline = QStringLiteral(":/icons/red.png");
const QString iconTryToConnect = QStringLiteral(":/icons/yellow.png");

QList<SelectorEntry> fullSelector()
{
    return {
        { QStringLiteral("Online"), iconOnline, ONLINESTATE_ONLINE },
        { QStringLiteral("WantToChat"), iconWantToChat, ONLINESTATE_WANTTOCHAT },
        { QStringLiteral("Away"), iconAway, ONLINESTATE_AWAY },
        { QStringLiteral("Don't disturb"), iconDontDisturb, ONLINESTATE_DONT_DISTURB },
        { QStringLiteral("Invisible"), iconInvisible, ONLINESTATE_INVISIBLE },
        { QStringLiteral("Offline"), iconOffline, ONLINESTATE_OFFLINE },
    };
}
} // namespace

QList<SelectorEntry> selectorEntries(ONLINESTATE own)
{
    if (own == ONLINESTATE_TRYTOCONNECT) {
        return { { QStringLiteral("TryToConnect"), iconTryToConnect, ONLINESTATE_TRYTOCONNECT },
            { QStringLiteral("Offline"), iconOffline, ONLINESTATE_OFFLINE } };
    }
    return fullSelector();
}

int selectorIndex(ONLINESTATE own)
{
    switch (own) {
    case ONLINESTATE_ONLINE:
        return 0;
    case ONLINESTATE_OFFLINE:
        return 5;
    case ONLINESTATE_INVISIBLE:
        return 4;
    case ONLINESTATE_WANTTOCHAT:
        return 1;
    case ONLINESTATE_AWAY:
        return 2;
    case ONLINESTATE_DONT_DISTURB:
        return 3;
    case ONLINESTATE_TRYTOCONNECT:
        return 0;
    }
    return -1;
}

QString ownStateIcon(ONLINESTATE own)
{
    switch (own) {
    case ONLINESTATE_ONLINE:
        return iconOnline;
    case ONLINESTATE_OFFLINE:
        return iconOffline;
    case ONLINESTATE_INVISIBLE:
        return iconInvisible;
    case ONLINESTATE_WANTTOCHAT:
        return iconWantToChat;
    case ONLINESTATE_AWAY:
        return iconAway;
    case ONLINESTATE_DONT_DISTURB:
        return iconDontDisturb;
    case ONLINESTATE_TRYTOCONNECT:
        return iconTryToConnect;
    }
    return QString();
}

SelectorPick selectorPick(const QString& text)
{
    static const struct
    {
        const char* word;
        ONLINESTATE state;
    } states[] = { { "Online", ONLINESTATE_ONLINE }, { "WantToChat", ONLINESTATE_WANTTOCHAT },
        { "Away", ONLINESTATE_AWAY }, { "Don't disturb", ONLINESTATE_DONT_DISTURB },
        { "Invisible", ONLINESTATE_INVISIBLE } };
    for (const auto& s : states) {
        if (text.contains(QLatin1String(s.word), Qt::CaseInsensitive))
            return { SelectorPick::SetState, s.state };
    }
    if (text.contains(QLatin1String("Offline"), Qt::CaseInsensitive))
        return { SelectorPick::GoOffline, ONLINESTATE_OFFLINE };
    return {};
}

QString contactIcon(ONLINESTATE state, bool unread)
{
    if (unread)
        return QStringLiteral(":/icons/mail_unread_new.png");
    switch (state) {
    case ONLINESTATE_ONLINE:
        return iconOnline;
    case ONLINESTATE_WANTTOCHAT:
        return iconWantToChat;
    case ONLINESTATE_AWAY:
        return iconAway;
    case ONLINESTATE_DONT_DISTURB:
        return iconDontDisturb;
    case ONLINESTATE_OFFLINE:
    case ONLINESTATE_INVISIBLE:
    case ONLINESTATE_TRYTOCONNECT:
        break;
    }
    return iconOffline;
}

ListEntry contactEntry(const ContactFacts& contact)
{
    ListEntry entry;
    entry.text = plainPeerText(contact.name);
    entry.icon = contactIcon(contact.state, contact.unread);
    entry.key = contact.destination;
    entry.kind = kindContact;
    entry.italic = contact.invisible;
    entry.hasFont = true;
    entry.unread = contact.unread;
    return entry;
}

ListEntry reciveEntry(const TransferFacts& transfer)
{
    ListEntry entry;
    entry.text = plainPeerText(transfer.fileName);
    entry.icon = QStringLiteral(":/icons/download.png");
    entry.key = QString::number(transfer.streamID);
    entry.kind = kindRecive;
    return entry;
}

ListEntry sendEntry(const TransferFacts& transfer)
{
    ListEntry entry;
    entry.text = plainPeerText(transfer.fileName);
    entry.icon = QStringLiteral(":/icons/upload.png");
    entry.key = QString::number(transfer.streamID);
    entry.kind = kindSend;
    return entry;
}

QList<ListEntry> listEntries(const QList<ContactFacts>& contacts, const QList<TransferFacts>& recives,
    const QList<TransferFacts>& sends)
{
    QList<ListEntry> entries;
    for (const ContactFacts& contact : contacts)
        entries.append(contactEntry(contact));
    for (const TransferFacts& transfer : recives)
        entries.append(reciveEntry(transfer));
    for (const TransferFacts& transfer : sends)
        entries.append(sendEntry(transfer));
    return entries;
}

bool isEntryRow(int row, int rowCount)
{
    return row >= 0 && row % 3 == 0 && row + 2 < rowCount;
}

std::optional<qint32> transferKey(const QString& key)
{
    bool ok = false;
    const qint32 id = key.toInt(&ok, 10);
    return ok ? std::optional<qint32>(id) : std::nullopt;
}

QList<MenuEntry> contactMenu(CONNECTIONSTATUS connection, bool invisible)
{
    const auto entry = [](ContactAction action, const char* text, const char* icon = "") {
        return MenuEntry { action, QString::fromLatin1(text), QString::fromLatin1(icon), false, false,
            QString() };
    };
    QList<MenuEntry> menu;
    menu.append(entry(ContactAction::Chat, "Chat", ":/icons/wispline.png"));
    if (connection == CONNECTION_ONLINE)
        menu.append(entry(ContactAction::SendFile, "SendFile"));
    menu.append(entry(ContactAction::Separator, ""));
    menu.append(entry(ContactAction::Rename, "Rename", ":/icons/edit-rename.png"));
    menu.append(entry(ContactAction::Delete, "Delete", ":/icons/edit-delete.png"));
    menu.append(entry(ContactAction::CopyDestination, "Copy Destination", ":/icons/edit-copy22.png"));
    MenuEntry invisibleMark = entry(ContactAction::Invisible, "Invisible", ":/icons/invisible.png");
    invisibleMark.checkable = true;
    invisibleMark.checked = invisible;
    menu.append(invisibleMark);
    menu.append(entry(ContactAction::Userinfo, "Userinfo", ":/icons/about.png"));
    for (MenuEntry move : { entry(ContactAction::Up, "Up"), entry(ContactAction::Down, "Down") }) {
        move.submenu = QStringLiteral("Position");
        menu.append(move);
    }
    return menu;
}

QString plainPeerText(const QString& text)
{
    return PeerText::withHidingReplaced(text, QLatin1Char(' '));
}

QString styleToApply(const QString& stored, const QString& running, const QStringList& available)
{
    const QString name = stored.isEmpty() ? running : stored;
    return available.contains(name, Qt::CaseInsensitive) ? name : QString();
}

AddUserRefusal addUserRefusal(
    const QString& nickname, const QString& destination, const QString& ownDestination)
{
    if (nickname.isEmpty())
        return { QStringLiteral("You must add a nick for the User\nadding abborted") };
    if (destination.length() != 516)
        return { QStringLiteral("The Destination is to short (must be 516)\nadding abborted") };
    if (destination.right(4).compare(QLatin1String("AAAA"), Qt::CaseInsensitive) != 0)
        return { QStringLiteral("The Destination must end with AAAA\nadding abborted") };
    // The core takes nothing else: a stray blank or tag would read as a contact that is already there. The
    // user mends the one character in what was typed.
    if (!CCore::isValidDestination(destination))
        return { destinationNotBase64, true };
    if (destination == ownDestination)
        return { QStringLiteral("This Destination is yours, adding aborted !") };
    return {};
}

} // namespace MainWindowRules
