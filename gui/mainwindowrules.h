// What the main window shows and offers, as plain functions: the own-state selector, the contact list's rows,
// the contact menu, peer texts, the style at start and the add-contact checks.
#pragma once

#include "userstate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace MainWindowRules {

// ---- Own-state selector and tray icon

struct SelectorEntry
{
    QString text;
    QString icon;
    ONLINESTATE state;
};

// Six entries for every own state but TRYTOCONNECT, which offers only "TryToConnect" and "Offline".
QList<SelectorEntry> selectorEntries(ONLINESTATE own);
// The entry that shows the own state in the list above, or -1 for a value outside the enumeration.
int selectorIndex(ONLINESTATE own);
// The tray icon of the own state; empty for a value outside the enumeration.
QString ownStateIcon(ONLINESTATE own);

// What picking a selector entry asks for, read from the entry's text.
struct SelectorPick
{
    enum Kind { SetState, GoOffline, Nothing };
    Kind kind = Nothing;
    ONLINESTATE state = ONLINESTATE_OFFLINE;
};
SelectorPick selectorPick(const QString& text);

// ---- Contact list: three rows per entry (visible text, hidden key, hidden kind)

inline const QString kindContact = QStringLiteral("U");
inline const QString kindRecive = QStringLiteral("R");
inline const QString kindSend = QStringLiteral("S");

struct ContactFacts
{
    QString name;
    QString destination;
    ONLINESTATE state = ONLINESTATE_OFFLINE;
    bool unread = false;
    bool invisible = false;
};

struct TransferFacts
{
    QString fileName;
    qint32 streamID = 0;
};

struct ListEntry
{
    QString text;
    QString icon;
    QString key;
    QString kind;
    bool italic = false;
    bool hasFont = false; // contacts set the default font on their row, transfers leave it untouched
    bool unread = false; // a contact with unread lines: the tray shows it too

    bool operator==(const ListEntry& other) const
    {
        return text == other.text && icon == other.icon && key == other.key && kind == other.kind
            && italic == other.italic && hasFont == other.hasFont && unread == other.unread;
    }
    bool operator!=(const ListEntry& other) const { return !(*this == other); }
};

QString contactIcon(ONLINESTATE state, bool unread);
ListEntry contactEntry(const ContactFacts& contact);
ListEntry reciveEntry(const TransferFacts& transfer);
ListEntry sendEntry(const TransferFacts& transfer);
// Contacts, then incoming, then outgoing transfers.
QList<ListEntry> listEntries(const QList<ContactFacts>& contacts, const QList<TransferFacts>& recives,
    const QList<TransferFacts>& sends);

// The entry a row belongs to, read back from the list: only a visible row with both hidden rows after it.
bool isEntryRow(int row, int rowCount);

// Parses a transfer's key; nothing when it is not a decimal number.
std::optional<qint32> transferKey(const QString& key);

// ---- Context menu of a contact

enum class ContactAction {
    Chat,
    SendFile,
    Separator,
    Rename,
    Delete,
    CopyDestination,
    Invisible,
    Userinfo,
    Up,
    Down
};

struct MenuEntry
{
    ContactAction action;
    QString text;
    QString icon;
    bool checkable = false;
    bool checked = false;
    QString submenu; // entries of a submenu name it; they follow each other
};

QList<MenuEntry> contactMenu(CONNECTIONSTATUS connection, bool invisible);

// ---- Texts from peers: shown as plain text, with control characters (and the invisible characters that
// reorder or break a line) replaced by blanks.

QString plainPeerText(const QString& text);

// ---- Style at start

// The style to set at start: the stored name, or the running style's when none is stored. Empty when no style
// of that name exists (a name from an older toolkit), which leaves the style as it is.
QString styleToApply(const QString& stored, const QString& running, const QStringList& available);

// ---- Add-contact checks, in their order: the informative text of the first that fails (empty when all
// pass), and whether the dialog stays open with what was typed.

struct AddUserRefusal
{
    QString text;
    bool keepsDialog = false;
};
AddUserRefusal addUserRefusal(
    const QString& nickname, const QString& destination, const QString& ownDestination);

// ---- Texts of the boxes

inline const QString onlyOneChatWindow = QStringLiteral("Only one Chatwindow for each User");
inline const QString onlyOneReciveWindow = QStringLiteral("Only one FileReciveWindow for each FileRecive");
inline const QString onlyOneSendWindow = QStringLiteral("Only one FileSendWindow for each Filesend");
inline const QString destinationCopied = QStringLiteral("The Destination is in the clipboard");
inline const QString ownDestinationCopied = QStringLiteral("Your Destination is in the clipboard");
inline const QString mustBeOnline = QStringLiteral("Your Client must be Online for that");
inline const QString offlineRefused
    = QStringLiteral("Sorry a Filetransfer or Filerecive ist active,\nclosing aborted");
inline const QString quitRefused
    = QStringLiteral("Sorry a Filetransfer or Filerecive ist active,\nClosing aborted");
inline const QString fileNotSent
    = QStringLiteral("The file was not sent: you or the contact went offline while you picked it.");
inline const QString destinationNotBase64
    = QStringLiteral("The Destination may hold only letters, digits, - and ~\nadding abborted");
inline const QString contactAlreadyThere
    = QStringLiteral("There allready exits one user with the same I2P,- or TorDestination");

} // namespace MainWindowRules
