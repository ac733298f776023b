// The main window's rules as tables: selector, list rows, menu, peer texts, style and add-contact checks.
#include "CCore.h"
#include "appstyle.h"
#include "mainwindowrules.h"
#include "testprogramdir.h"

#include <QtTest>

using namespace MainWindowRules;

// Makes the enum known to QMetaType, through which the tables below store and read their cells; it
// has to stand at global scope, ahead of the first addColumn with this type.
Q_DECLARE_METATYPE(ONLINESTATE)
Q_DECLARE_METATYPE(CONNECTIONSTATUS)

class tst_MainWindowRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test finds a table by name: a slot called X_data fills the rows, then X runs once for
    // each row. The two names must stay in step, or the test runs without its table.
    void selectorForEveryOwnState_data();
    void selectorForEveryOwnState();
    void selectorTextAsksFor_data();
    void selectorTextAsksFor();
    void contactIconByStateAndUnread_data();
    void contactIconByStateAndUnread();
    // Has no _data partner, so it runs once on input built in the body.
    void listHoldsThreeRowsPerEntry();
    void entryRowNeedsBothHiddenRows_data();
    void entryRowNeedsBothHiddenRows();
    void transferKeyIsADecimalNumber_data();
    void transferKeyIsADecimalNumber();
    void menuEntriesByContactState_data();
    void menuEntriesByContactState();
    void peerTextIsPlain_data();
    void peerTextIsPlain();
    void styleAtStart_data();
    void styleAtStart();
    void addContactChecksInOrder_data();
    void addContactChecksInOrder();
};

void tst_MainWindowRules::selectorForEveryOwnState_data()
{
    // A row streams its cells in the order the columns are added here, and each cell's type must
    // match its column's exactly. The test reads them back by the same names through QFETCH.
    QTest::addColumn<ONLINESTATE>("own");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("trayIcon");
    // The order matters: the index column counts into this list, so "Offline" is 5 and "Don't
    // disturb" is 3.
    const QStringList six { "Online", "WantToChat", "Away", "Don't disturb", "Invisible", "Offline" };
    QTest::newRow("online") << ONLINESTATE_ONLINE << six << 0 << ":/icons/green.png";
    QTest::newRow("offline") << ONLINESTATE_OFFLINE << six << 5 << ":/icons/red.png";
    QTest::newRow("invisible") << ONLINESTATE_INVISIBLE << six << 4 << ":/icons/invisible.png";
    QTest::newRow("want to chat") << ONLINESTATE_WANTTOCHAT << six << 1 << ":/icons/chatty.png";
    QTest::newRow("away") << ONLINESTATE_AWAY << six << 2 << ":/icons/xa.png";
    QTest::newRow("don't disturb") << ONLINESTATE_DONT_DISTURB << six << 3 << ":/icons/dnd.png";
    // While connecting the selector shrinks to two entries, so the index counts into that short
    // list and not into the six.
    QTest::newRow("connecting") << ONLINESTATE_TRYTOCONNECT << QStringList { "TryToConnect", "Offline" } << 0
                                << ":/icons/yellow.png";
    // A value that matches none of the states above still gets the full list, but no selection
    // (-1) and an empty icon path.
    QTest::newRow("no such state") << ONLINESTATE(7) << six << -1 << "";
}

void tst_MainWindowRules::selectorForEveryOwnState()
{
    QFETCH(ONLINESTATE, own);
    QFETCH(QStringList, texts);
    QFETCH(int, index);
    QFETCH(QString, trayIcon);
    const QList<SelectorEntry> entries = selectorEntries(own);
    QStringList seen;
    for (const SelectorEntry& entry : entries)
        seen << entry.text;
    // Comparing the whole list checks texts, order and count in one go. A failed QCOMPARE returns
    // from the function, so further down the entries are known to be as many as the expected
    // texts.
    QCOMPARE(seen, texts);
    QCOMPARE(selectorIndex(own), index);
    QCOMPARE(ownStateIcon(own), trayIcon);
    // The row with index -1 has no selected entry, and at(-1) would be out of range.
    if (index >= 0) {
        // The selected entry stands for the own state and carries the tray's icon.
        QCOMPARE(entries.at(index).state, own);
        QCOMPARE(entries.at(index).icon, trayIcon);
    }
}

void tst_MainWindowRules::selectorTextAsksFor_data()
{
    QTest::addColumn<QString>("text");
    // The kind travels as an int, hence the casts in the rows: a cell takes its type from the
    // streamed expression, and a bare enumerator would not match an int column.
    QTest::addColumn<int>("kind");
    QTest::addColumn<ONLINESTATE>("state");
    QTest::newRow("Online") << "Online" << int(SelectorPick::SetState) << ONLINESTATE_ONLINE;
    QTest::newRow("WantToChat") << "WantToChat" << int(SelectorPick::SetState) << ONLINESTATE_WANTTOCHAT;
    QTest::newRow("Away") << "Away" << int(SelectorPick::SetState) << ONLINESTATE_AWAY;
    QTest::newRow("Don't disturb") << "Don't disturb" << int(SelectorPick::SetState)
                                   << ONLINESTATE_DONT_DISTURB;
    QTest::newRow("Invisible") << "Invisible" << int(SelectorPick::SetState) << ONLINESTATE_INVISIBLE;
    QTest::newRow("Offline") << "Offline" << int(SelectorPick::GoOffline) << ONLINESTATE_OFFLINE;
    // The text is matched without regard to case, so "oFFLINE" asks for the same as "Offline".
    QTest::newRow("case ignored") << "oFFLINE" << int(SelectorPick::GoOffline) << ONLINESTATE_OFFLINE;
    // The entry shown while connecting is a mere display, and picking it asks for nothing. The
    // state in this row and the next is a filler that the test doesn't compare.
    QTest::newRow("TryToConnect") << "TryToConnect" << int(SelectorPick::Nothing) << ONLINESTATE_OFFLINE;
    QTest::newRow("nothing selected") << "" << int(SelectorPick::Nothing) << ONLINESTATE_OFFLINE;
}

void tst_MainWindowRules::selectorTextAsksFor()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(ONLINESTATE, state);
    const SelectorPick pick = selectorPick(text);
    QCOMPARE(int(pick.kind), kind);
    // A pick of kind Nothing promises nothing about its state, so the state is compared for the
    // other kinds alone.
    if (kind != SelectorPick::Nothing)
        QCOMPARE(pick.state, state);
}

void tst_MainWindowRules::contactIconByStateAndUnread_data()
{
    QTest::addColumn<ONLINESTATE>("state");
    QTest::addColumn<QString>("icon");
    QTest::newRow("online") << ONLINESTATE_ONLINE << ":/icons/green.png";
    QTest::newRow("offline") << ONLINESTATE_OFFLINE << ":/icons/red.png";
    // A contact that is invisible or still connecting looks offline, with the red icon. The user's
    // own state differs here: it has separate icons for both, as the selector table shows.
    QTest::newRow("invisible") << ONLINESTATE_INVISIBLE << ":/icons/red.png";
    QTest::newRow("connecting") << ONLINESTATE_TRYTOCONNECT << ":/icons/red.png";
    QTest::newRow("want to chat") << ONLINESTATE_WANTTOCHAT << ":/icons/chatty.png";
    QTest::newRow("away") << ONLINESTATE_AWAY << ":/icons/xa.png";
    QTest::newRow("don't disturb") << ONLINESTATE_DONT_DISTURB << ":/icons/dnd.png";
}

void tst_MainWindowRules::contactIconByStateAndUnread()
{
    QFETCH(ONLINESTATE, state);
    QFETCH(QString, icon);
    QCOMPARE(contactIcon(state, false), icon);
    // Unread mail outranks the state: each row is checked a second time with the flag set, and the
    // icon must then be the mail one whatever the state.
    QCOMPARE(contactIcon(state, true), QStringLiteral(":/icons/mail_unread_new.png"));
}

void tst_MainWindowRules::listHoldsThreeRowsPerEntry()
{
    // The two flags after the state are unread and italic, in that order: C has the first set and
    // gets the mail icon in place of the away one, B has the second set and is expected in
    // italics.
    const QList<ContactFacts> contacts { { "A", testDestination(1), ONLINESTATE_ONLINE, false, false },
        { "B", testDestination(2), ONLINESTATE_OFFLINE, false, true },
        { "C", testDestination(3), ONLINESTATE_AWAY, true, false } };
    // Contacts come first, then the transfers being received, then those being sent: 3 + 1 + 2 = 6
    // entries. Each transfer is a file name with its stream id.
    const QList<ListEntry> entries
        = listEntries(contacts, { { "song.ogg", -3 } }, { { "notes.txt", 2 }, { "photo.png", 5 } });
    // Has to precede the loop, which uses the index of an entry to read the six expected rows; a
    // longer list would run past their end.
    QCOMPARE(entries.size(), 6);
    struct Row
    {
        const char* text;
        const char* icon;
        QString key;
        const char* kind;
        bool italic;
        bool hasFont;
    };
    // The key is the destination for a contact and the id in decimal for a transfer, so -3 becomes
    // "-3". The kind tells how to read it: "U" for a contact, "R" for a file received, "S" for one
    // sent. Only contacts carry a font.
    const Row rows[] = { { "A", ":/icons/green.png", testDestination(1), "U", false, true },
        { "B", ":/icons/red.png", testDestination(2), "U", true, true },
        { "C", ":/icons/mail_unread_new.png", testDestination(3), "U", false, true },
        { "song.ogg", ":/icons/download.png", "-3", "R", false, false },
        { "notes.txt", ":/icons/upload.png", "2", "S", false, false },
        { "photo.png", ":/icons/upload.png", "5", "S", false, false } };
    for (int i = 0; i < entries.size(); ++i) {
        const ListEntry& entry = entries.at(i);
        QCOMPARE(entry.text, QString::fromUtf8(rows[i].text));
        QCOMPARE(entry.icon, QString::fromLatin1(rows[i].icon));
        QCOMPARE(entry.key, rows[i].key);
        QCOMPARE(entry.kind, QString::fromLatin1(rows[i].kind));
        QCOMPARE(entry.italic, rows[i].italic);
        QCOMPARE(entry.hasFont, rows[i].hasFont);
    }
    // A transferred file's name comes from a peer.
    QCOMPARE(reciveEntry({ "evil\nname\u202E.exe", -1 }).text, QStringLiteral("evil name .exe"));
}

void tst_MainWindowRules::entryRowNeedsBothHiddenRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("entry");
    // An entry takes three consecutive rows: the visible one, its key and its kind. An entry row
    // is therefore a multiple of three with two more rows behind it; here row 0 needs rows 1 and
    // 2, and a count of 3 just holds them.
    QTest::newRow("first of one") << 0 << 3 << true;
    QTest::newRow("second of three") << 3 << 9 << true;
    QTest::newRow("last of three") << 6 << 9 << true;
    // -1 is what Qt's item views report when no row is current, so it must be turned down before
    // anything is read from the list.
    QTest::newRow("no current row") << -1 << 9 << false;
    QTest::newRow("a key row") << 1 << 9 << false;
    // 5 = 3 + 2 is the kind row of the second entry.
    QTest::newRow("a kind row") << 5 << 9 << false;
    // 9 is a multiple of three, yet with 9 rows the last one is 8.
    QTest::newRow("past the end") << 9 << 9 << false;
    // Row 6 would start an entry, but its kind would be in row 8 and the last row of eight is 7.
    // Accepting it would make a caller read a row that isn't there.
    QTest::newRow("kind row missing") << 6 << 8 << false;
    QTest::newRow("empty list") << 0 << 0 << false;
}

void tst_MainWindowRules::entryRowNeedsBothHiddenRows()
{
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(bool, entry);
    QCOMPARE(isEntryRow(row, count), entry);
}

void tst_MainWindowRules::transferKeyIsADecimalNumber_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("id");
    QTest::newRow("accepted stream") << "-3" << true << -3;
    QTest::newRow("own stream") << "12" << true << 12;
    // For the rejected keys the id of 0 is a filler; the test reads the id of valid rows only.
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    // The whole text must be a number: a leading "1" or "0" followed by something else is not
    // accepted in part.
    QTest::newRow("fraction") << "1.5" << false << 0;
    QTest::newRow("hexadecimal") << "0x10" << false << 0;
    // 4294967296 is 2 to the power of 32, beyond what a qint32 holds. It must be rejected and not
    // wrap round to 0, which would name another stream.
    QTest::newRow("too large") << "4294967296" << false << 0;
}

void tst_MainWindowRules::transferKeyIsADecimalNumber()
{
    QFETCH(QString, key);
    QFETCH(bool, valid);
    QFETCH(int, id);
    const std::optional<qint32> parsed = transferKey(key);
    QCOMPARE(parsed.has_value(), valid);
    // Dereferencing an empty optional is undefined, so the number is read only where one is
    // expected; the comparison above has already ended the test if none came back.
    if (valid)
        QCOMPARE(*parsed, id);
}

void tst_MainWindowRules::menuEntriesByContactState_data()
{
    QTest::addColumn<CONNECTIONSTATUS>("connection");
    QTest::addColumn<bool>("invisible");
    QTest::addColumn<QStringList>("entries");
    // The entries shared by every state. "-" stands for a separator and "Position/Up" for the
    // entry "Up" in the submenu "Position", the notation the test builds from the real menu.
    const QStringList tail { "-", "Rename", "Delete", "Copy Destination", "Invisible", "Userinfo",
        "Position/Up", "Position/Down" };
    // SendFile is offered for a contact that is online; the states further down expect Chat
    // followed directly by the tail.
    QTest::newRow("online") << CONNECTION_ONLINE << false << (QStringList { "Chat", "SendFile" } + tail);
    // The invisible mark changes no entry, only the tick on "Invisible", so the expected list
    // equals that of the row above.
    QTest::newRow("online, marked") << CONNECTION_ONLINE << true
                                    << (QStringList { "Chat", "SendFile" } + tail);
    QTest::newRow("offline") << CONNECTION_OFFLINE << false << (QStringList { "Chat" } + tail);
    QTest::newRow("re-dialling") << CONNECTION_TRYTOCONNECT << true << (QStringList { "Chat" } + tail);
    QTest::newRow("error") << CONNECTION_ERROR << false << (QStringList { "Chat" } + tail);
}

void tst_MainWindowRules::menuEntriesByContactState()
{
    QFETCH(CONNECTIONSTATUS, connection);
    QFETCH(bool, invisible);
    QFETCH(QStringList, entries);
    QStringList seen;
    for (const MenuEntry& entry : contactMenu(connection, invisible)) {
        if (entry.action == ContactAction::Separator) {
            // A separator has no text, icon or tick worth checking, so it is noted for the order
            // and the rest is skipped.
            seen << "-";
            continue;
        }
        seen << (entry.submenu.isEmpty() ? entry.text : entry.submenu + '/' + entry.text);
        // "Invisible" is the one entry that can be ticked; any other that turns checkable fails
        // here.
        QCOMPARE(entry.checkable, entry.action == ContactAction::Invisible);
        if (entry.action == ContactAction::Invisible)
            QCOMPARE(entry.checked, invisible);
        // Actions left out of this table, such as SendFile and the two position moves, are
        // expected to have no icon: value() returns an empty string for a missing key.
        const QHash<ContactAction, QString> icons { { ContactAction::Chat, ":/icons/wispline.png" },
            { ContactAction::Rename, ":/icons/edit-rename.png" },
            { ContactAction::Delete, ":/icons/edit-delete.png" },
            { ContactAction::CopyDestination, ":/icons/edit-copy22.png" },
            { ContactAction::Invisible, ":/icons/invisible.png" },
            { ContactAction::Userinfo, ":/icons/about.png" } };
        QCOMPARE(entry.icon, icons.value(entry.action));
    }
    QCOMPARE(seen, entries);
}

void tst_MainWindowRules::peerTextIsPlain_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ordinary") << "Alice"
                              << "Alice";
    // Tags come through unchanged, neither stripped nor escaped. Whatever displays the result must
    // therefore treat it as plain text.
    QTest::newRow("markup stays text") << "<b>Bob</b>"
                                       << "<b>Bob</b>";
    QTest::newRow("beyond ASCII") << QString::fromUtf8("Zoë 日本") << QString::fromUtf8("Zoë 日本");
    QTest::newRow("line feed") << "two\nlines"
                               << "two lines";
    // Each control character becomes one space and runs are not merged: two in, two spaces out.
    QTest::newRow("carriage return and tab") << "a\r\tb"
                                             << "a  b";
    // Only the escape character itself is replaced; the printable rest of the sequence stays
    // visible.
    QTest::newRow("escape sequence") << "\x1b[31mred"
                                     << " [31mred";
    QTest::newRow("delete") << QStringLiteral("x\u007Fy") << "x y";
    QTest::newRow("C1 next line") << QStringLiteral("x\u0085y") << "x y";
    // The string is put together from parts because a plain char literal would end at the NUL when
    // converted. The outer QString fixes the cell's type even if + yields a string builder.
    QTest::newRow("NUL") << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "a b";
    QTest::newRow("line separator") << QStringLiteral("x\u2028y\u2029z") << "x y z";
    // U+202E makes the text after it display right to left, so "gnp.exe" would read as "exe.png"
    // and an executable would look like a picture. With a space in its place the real ending
    // shows.
    QTest::newRow("right-to-left override") << QStringLiteral("photo\u202Egnp.exe") << "photo gnp.exe";
    // Four invisible direction characters, one before the "a" and three after it, give one space
    // and three spaces.
    QTest::newRow("isolates and marks") << QStringLiteral("\u2066a\u2069\u200F\u061C") << " a   ";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_MainWindowRules::peerTextIsPlain()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(plainPeerText(text), shown);
    // A text that needs no change is kept, not copied: a long list shown at start holds each name once.
    if (!text.isEmpty())
        QCOMPARE(plainPeerText(text).isSharedWith(text), text == shown);
    // Checks that a contact's name goes through the same cleaning on its way into the list, not
    // just that the cleaning works by itself.
    QCOMPARE(contactEntry({ text, testDestination(1), ONLINESTATE_ONLINE, false, false }).text, shown);
}

void tst_MainWindowRules::styleAtStart_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("runningClass");
    QTest::addColumn<QString>("applied");
    // With nothing stored, the running style's class name is turned into a style name,
    // "QFusionStyle" to "Fusion", and that is applied.
    QTest::newRow("none stored: the running style again") << ""
                                                          << "QFusionStyle"
                                                          << "Fusion";
    QTest::newRow("none stored, Windows") << ""
                                          << "QWindowsStyle"
                                          << "Windows";
    QTest::newRow("stored") << "Windows"
                            << "QFusionStyle"
                            << "Windows";
    // The stored name is matched against the available ones without regard to case and returned as
    // stored, "fusion" and not "Fusion".
    QTest::newRow("stored in other case") << "fusion"
                                          << "QWindowsStyle"
                                          << "fusion";
    // A stored style that isn't available gives an empty result. It does not fall back to the
    // running style, which is Fusion here and would be available.
    QTest::newRow("older toolkit's style") << "Plastique"
                                           << "QFusionStyle"
                                           << "";
    QTest::newRow("older toolkit's XP style") << "WindowsXP"
                                              << "QFusionStyle"
                                              << "";
    // With an application style sheet set, Qt wraps the real style in this class. Its name leads
    // to no available style, so nothing is applied.
    QTest::newRow("style sheet running") << ""
                                         << "QStyleSheetStyle"
                                         << "";
    QTest::newRow("class not named so") << ""
                                        << "MyStyle"
                                        << "";
}

void tst_MainWindowRules::styleAtStart()
{
    QFETCH(QString, stored);
    QFETCH(QString, runningClass);
    QFETCH(QString, applied);
    // A fixed list keeps the result independent of the styles installed on the machine that runs
    // the test.
    const QStringList available { "Windows", "Fusion" };
    QCOMPARE(styleToApply(stored, AppStyle::styleNameForClass(runningClass), available), applied);
}

void tst_MainWindowRules::addContactChecksInOrder_data()
{
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("keepsDialog");
    const QString good = testDestination(1);
    // One text serves for every wrong length, so the row with 517 characters expects it too.
    const QString tooShort = QStringLiteral("The Destination is to short (must be 516)\nadding abborted");
    // Overwrites characters from position 100 on and inserts none, so the length stays 516: for
    // "<b>" it is 100 + 3 + 413. The length and ending checks pass, and the refusal can come only
    // from the characters. The lambda refers to the local destination and must not outlive this
    // function.
    const auto holding
        = [&](const QString& inside) { return good.left(100) + inside + good.mid(100 + inside.size()); };
    QTest::newRow("accepted") << "Alice" << good << ""
                              << "" << false;
    // Nick and destination are both bad, and the nick's message is the one expected: that check
    // comes first.
    QTest::newRow("empty nick before a bad destination")
        << ""
        << "xyz"
        << ""
        << "You must add a nick for the User\nadding abborted" << false;
    QTest::newRow("515 characters") << "A" << good.left(515) << "" << tooShort << false;
    QTest::newRow("517 characters") << "A" << good + 'A' << "" << tooShort << false;
    // Nothing is trimmed before the length is taken, so the line break counts as character 517.
    QTest::newRow("pasted with a line break") << "A" << good + '\n' << "" << tooShort << false;
    QTest::newRow("ends AAAB") << "A" << good.left(512) + "AAAB"
                               << ""
                               << "The Destination must end with AAAA\nadding abborted" << false;
    // The ending is compared without regard to case. An accepted row must also satisfy the core's
    // own check at the end of the test.
    QTest::newRow("ends aaaa") << "A" << good.left(512) + "aaaa"
                               << ""
                               << "" << false;
    // 516 characters ending in AAAA, yet no destination: the core would refuse them.
    QTest::newRow("a blank inside") << "A" << holding(" ") << "" << destinationNotBase64 << true;
    // The rows about wrong characters are the ones that keep the dialog open; the other refusals
    // in this table expect it to close.
    QTest::newRow("a tag inside") << "A" << holding("<b>") << "" << destinationNotBase64 << true;
    QTest::newRow("a line break inside") << "A" << holding("\n") << "" << destinationNotBase64 << true;
    QTest::newRow("standard Base64's + and /") << "A" << holding("+/") << "" << destinationNotBase64 << true;
    // One QChar, so the length is still 516 although the letter would take two bytes in UTF-8.
    QTest::newRow("a non-ASCII letter inside")
        << "A" << holding(QString(QChar(0xE9))) << "" << destinationNotBase64 << true;
    // A well-formed destination that equals the user's own is refused. In the rows with an empty
    // own destination this check can't match.
    QTest::newRow("own destination") << "A" << good << good << "This Destination is yours, adding aborted !"
                                     << false;
    QTest::newRow("blanks around the nick kept") << " A " << good << testDestination(2) << "" << false;
}

void tst_MainWindowRules::addContactChecksInOrder()
{
    QFETCH(QString, nick);
    QFETCH(QString, destination);
    QFETCH(QString, own);
    QFETCH(QString, refusal);
    QFETCH(bool, keepsDialog);
    const AddUserRefusal result = addUserRefusal(nick, destination, own);
    QCOMPARE(result.text, refusal);
    QCOMPARE(result.keepsDialog, keepsDialog);
    // Whatever the dialog lets through, the core takes.
    if (result.text.isEmpty())
        QVERIFY(CCore::isValidDestination(destination));
}

// Starts a QCoreApplication without any GUI, so the rules tested here have to work without widgets
// or a display.
QTEST_GUILESS_MAIN(tst_MainWindowRules)
#include "tst_mainwindowrules.moc"
