// The contact list's entries kept up to date by edits: after any sequence of changes the shown rows are those
// a rebuild from scratch gives, and an edit touches only the entries that changed.
#include "contactlistrows.h"
#include "mainwindowrules.h"

#include <QtTest>

using namespace MainWindowRules;

namespace {
// Casts a plain number to the row id type. No object stands behind such an id, so it may be
// compared but never followed.
ContactListRows::Id idOf(int n)
{
    return reinterpret_cast<ContactListRows::Id>(quintptr(n));
}

// What the core lists: contacts and transfers, each under an id of its own.
struct Listed
{
    // The place in the list is the place on screen. The id stays with its entry when the entry
    // moves, which is how a swap shows up as a changed order.
    QList<std::pair<int, ContactFacts>> contacts;
    QList<std::pair<int, TransferFacts>> recives;
    QList<std::pair<int, TransferFacts>> sends;
    // Contacts and transfers draw from this one counter and no number is used twice, so a deleted
    // entry's id never returns for another. It starts at 1 because 0 means "no contact" in apply()
    // and bringUpToDate().
    int nextId = 1;

    // Contacts come first, then incoming, then outgoing transfers. entryAt() and rebuilt() must
    // keep the same sequence, or an id would be paired with another entry's look.
    QList<ContactListRows::Id> order() const
    {
        QList<ContactListRows::Id> ids;
        for (const auto& [id, facts] : contacts)
            ids << idOf(id);
        for (const auto& list : { recives, sends })
            for (const auto& [id, facts] : list)
                ids << idOf(id);
        return ids;
    }
    // Finds the entry by taking off the length of each list passed. With four contacts and one
    // transfer each way, place 5 becomes 1 after the contacts, is not below 1, and so reads sends
    // at 1 - 1 = 0. The place must be below the size of order().
    ListEntry entryAt(int place) const
    {
        if (place < contacts.size())
            return contactEntry(contacts.at(place).second);
        place -= int(contacts.size());
        if (place < recives.size())
            return reciveEntry(recives.at(place).second);
        return sendEntry(sends.at(place - recives.size()).second);
    }
    // The rebuild from scratch.
    QList<ListEntry> rebuilt() const
    {
        // Drops the ids and hands the bare facts to listEntries(), so the expected rows are made
        // without ContactListRows and can serve as its measure.
        QList<ContactFacts> c;
        QList<TransferFacts> r;
        QList<TransferFacts> s;
        for (const auto& [id, facts] : contacts)
            c << facts;
        for (const auto& [id, facts] : recives)
            r << facts;
        for (const auto& [id, facts] : sends)
            s << facts;
        return listEntries(c, r, s);
    }
    bool anyUnread() const
    {
        return std::any_of(contacts.cbegin(), contacts.cend(), [](const auto& c) { return c.second.unread; });
    }
    void addContact(const QString& name)
    {
        const int id = nextId++;
        ContactFacts facts;
        facts.name = name;
        // The id makes the destination differ even between contacts of the same name.
        facts.destination = QStringLiteral("dest-%1").arg(id);
        contacts.append({ id, facts });
    }

    // One step of a sequence, as "what at [value]": "state 1 4", "name 0 Zed", "unread 2 1", "invisible 1 1",
    // "add Eve", "delete 0", "swap 1 2", "recive a.txt", "send b.bin", "endrecive 0", "endsend 0",
    // "refile 0 c.txt". Returns the id of the contact whose look may have changed, or 0.
    int apply(const QString& step)
    {
        // The step is cut at each space, so a name or value is one word. Words that are missing
        // come back empty from value() instead of failing.
        const QStringList words = step.split(QLatin1Char(' '));
        const QString what = words.value(0);
        // In steps such as "add Eve" the second word is no number; toInt() then gives 0, and those
        // branches do not use it.
        const int at = words.value(1).toInt();
        const QString value = words.value(2);
        if (what == QLatin1String("state"))
            contacts[at].second.state = ONLINESTATE(value.toInt());
        else if (what == QLatin1String("name"))
            contacts[at].second.name = value;
        else if (what == QLatin1String("unread"))
            contacts[at].second.unread = value == QLatin1String("1");
        else if (what == QLatin1String("invisible"))
            contacts[at].second.invisible = value == QLatin1String("1");
        else if (what == QLatin1String("add"))
            addContact(words.value(1));
        else if (what == QLatin1String("delete"))
            contacts.removeAt(at);
        else if (what == QLatin1String("swap"))
            contacts.swapItemsAt(at, value.toInt());
        else if (what == QLatin1String("recive") || what == QLatin1String("send")) {
            // Accepted streams have negative IDs, own ones positive.
            const int id = nextId++;
            // Only the stream id inside the facts carries the sign. With nextId at 7, "recive x"
            // gets stream id -7 while its row id stays 7.
            const TransferFacts facts { words.value(1), what == QLatin1String("recive") ? -id : id };
            (what == QLatin1String("recive") ? recives : sends).append({ id, facts });
        } else if (what == QLatin1String("endrecive"))
            recives.removeAt(at);
        else if (what == QLatin1String("endsend"))
            sends.removeAt(at);
        else if (what == QLatin1String("refile"))
            recives[at].second.fileName = value;
        else
            qFatal("unknown step %s", qPrintable(step));
        // Only these four steps change a contact's look in place, and none of them moves or
        // removes it, so the index still fits here. Other steps return 0: their effect shows in
        // the order, or, for "refile", in the pass over the transfers.
        const bool looks = QStringList { "state", "name", "unread", "invisible" }.contains(what);
        return looks ? contacts.at(at).first : 0;
    }
};

// Brings the rows up to date as the window does: the order when it changed, then the contact that said it
// changed, then every transfer.
QList<ContactListRows::Edit> bringUpToDate(
    ContactListRows& rows, const Listed& listed, QList<ContactListRows::Id>& lastOrder, int changedContact)
{
    QList<ContactListRows::Edit> edits;
    const QList<ContactListRows::Id> order = listed.order();
    // The caller keeps lastOrder between calls. It starts empty, so the first call with entries
    // goes through reorder() and yields the edits that fill the list.
    if (order != lastOrder) {
        lastOrder = order;
        // Places asked for by the callback count in the new order, which listed already has at
        // this point.
        edits = rows.reorder(order, [&](int place) { return listed.entryAt(place); });
    }
    if (changedContact) {
        for (int i = 0; i < listed.contacts.size(); ++i) {
            if (listed.contacts.at(i).first == changedContact) {
                // update() gives an edit only if the entry looks different from the row held, so
                // setting the same state again adds nothing.
                if (auto edit = rows.update(idOf(changedContact), listed.entryAt(i)))
                    edits << *edit;
            }
        }
    }
    // Transfers start right after the contacts. Each one is offered on every call because a
    // renamed file is not reported by apply(); those that look the same yield no edit.
    for (int i = int(listed.contacts.size()); i < order.size(); ++i) {
        if (auto edit = rows.update(order.at(i), listed.entryAt(i)))
            edits << *edit;
    }
    return edits;
}

// The edits applied to plain rows, as the window applies them to its list.
void replay(const QList<ContactListRows::Edit>& edits, QList<ListEntry>& shown)
{
    // Each position counts in the rows as the edits before it left them, so the sequence matters.
    // For "swap 1 2", A B C D first loses two rows at 1, leaving A D, then gains C B at 1. A
    // failed QVERIFY leaves only this function, not the test that called it.
    for (const ContactListRows::Edit& edit : edits) {
        switch (edit.kind) {
        case ContactListRows::Edit::Remove:
            QVERIFY(edit.at + edit.count <= shown.size());
            shown.remove(edit.at, edit.count);
            break;
        case ContactListRows::Edit::Insert:
            // An insert at the size itself is allowed and appends: first() then takes all rows and
            // sliced() none.
            QVERIFY(edit.at <= shown.size());
            shown = shown.first(edit.at) + edit.entries + shown.sliced(edit.at);
            break;
        case ContactListRows::Edit::Change:
            QVERIFY(edit.at < shown.size());
            // The edit also carries the entry it replaces, and that must match the row really
            // shown at this point.
            QVERIFY2(shown.at(edit.at) == edit.before, "a change must say what it replaces");
            shown[edit.at] = edit.entries.constFirst();
            break;
        }
    }
}

// Writes edits as short text for comparing with the data rows: a swap reads "remove 1 2; insert 1
// 2", and no edits give an empty string. Only kind, place and count go in, not the entries'
// contents.
QString describe(const QList<ContactListRows::Edit>& edits)
{
    QStringList texts;
    for (const ContactListRows::Edit& edit : edits) {
        switch (edit.kind) {
        case ContactListRows::Edit::Remove:
            texts << QStringLiteral("remove %1 %2").arg(edit.at).arg(edit.count);
            break;
        case ContactListRows::Edit::Insert:
            texts << QStringLiteral("insert %1 %2").arg(edit.at).arg(edit.entries.size());
            break;
        case ContactListRows::Edit::Change:
            texts << QStringLiteral("change %1").arg(edit.at);
            break;
        }
    }
    return texts.join(QStringLiteral("; "));
}

// Gives one line per entry for failure messages. All values go into a single arg() call, so a "%1"
// inside a name is not taken for a placeholder.
QString describe(const QList<ListEntry>& entries)
{
    QStringList texts;
    for (const ListEntry& e : entries)
        texts << QStringLiteral("%1|%2|%3|%4|%5%6%7")
                     .arg(e.text, e.icon, e.key, e.kind, e.italic ? "i" : "", e.hasFont ? "f" : "",
                         e.unread ? "u" : "");
    return texts.join(QLatin1Char('\n'));
}

// Four contacts, one incoming and one outgoing transfer.
Listed startingList()
{
    Listed listed;
    for (const char* name : { "A", "B", "C", "D" })
        listed.addContact(QString::fromLatin1(name));
    listed.apply(QStringLiteral("recive in.txt"));
    listed.apply(QStringLiteral("send out.bin"));
    return listed;
}
} // namespace

// Tests two sides of the same promise: replayed edits must end in the rows a rebuild gives, and
// the edits for a single step must be no more than that step needs. The first alone would also
// pass if every step replaced the whole list.
class tst_ContactListRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rowsAfterChangesAreARebuilds_data();
    void rowsAfterChangesAreARebuilds();
    void editsTouchOnlyWhatChanged_data();
    void editsTouchOnlyWhatChanged();
    void changeOfAnEntryNoLongerListedIsNone();
};

void tst_ContactListRows::rowsAfterChangesAreARebuilds_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("states come and go") << QStringList { "state 0 0", "state 1 4", "state 0 1", "state 2 5",
        "state 2 5", "state 3 3", "state 1 6" };
    QTest::newRow("unread wins over the state")
        << QStringList { "state 1 0", "unread 1 1", "state 1 4", "unread 1 0", "unread 3 1" };
    QTest::newRow("names and marks") << QStringList { "name 0 Zed", "invisible 2 1", "name 2 Cy",
        "invisible 2 0", "name 0 A" };
    QTest::newRow("contacts added at the end, before the transfers")
        << QStringList { "add E", "add F", "state 5 0", "unread 4 1" };
    // After the first "delete 1" the contact C slides to place 1, so the second removes it too.
    // Both unread contacts are then gone and anyUnread() must turn false.
    QTest::newRow("an unread contact deleted")
        << QStringList { "unread 1 1", "unread 2 1", "delete 1", "delete 1" };
    // Places shift with each step: "delete 0" takes A, the first "delete 1" takes C from B C D,
    // the second takes D from B D, and the last "delete 0" takes B.
    QTest::newRow("deleted first, middle, last")
        << QStringList { "delete 0", "delete 1", "delete 1", "delete 0" };
    QTest::newRow("moved down and up")
        << QStringList { "swap 1 2", "swap 0 1", "swap 2 3", "state 2 3", "swap 3 2" };
    // New transfers join the end of their own list, so "refile 1" means a.txt while in.txt is
    // still at 0.
    QTest::newRow("transfers begin, are renamed and end") << QStringList { "recive a.txt", "send b.bin",
        "refile 1 a (1).txt", "endrecive 0", "endsend 1", "endsend 0", "endrecive 0", "recive c.txt" };
    // The added contact E moves to place 3 by the swap and to 2 once A is deleted, so "name 2 Q"
    // renames E.
    QTest::newRow("everything in turn") << QStringList { "state 0 0", "add E", "unread 4 1", "swap 3 4",
        "delete 0", "recive x", "name 2 Q", "invisible 3 1", "endsend 0", "delete 3", "state 0 5" };
    // Passes through an entirely empty list. The entries added afterwards have fresh ids, so none
    // can be mistaken for a deleted one.
    QTest::newRow("the whole list goes, then comes back") << QStringList { "delete 0", "delete 0", "delete 0",
        "delete 0", "endrecive 0", "endsend 0", "add N", "recive r", "send s" };
}

void tst_ContactListRows::rowsAfterChangesAreARebuilds()
{
    QFETCH(QStringList, steps);
    Listed listed = startingList();
    ContactListRows rows;
    QList<ContactListRows::Id> lastOrder;
    QList<ListEntry> shown;
    // Fills the empty view first. The rows and the view then live on through all steps, so a slip
    // in one step also shows in later ones.
    replay(bringUpToDate(rows, listed, lastOrder, 0), shown);
    QCOMPARE(describe(shown), describe(listed.rebuilt()));
    for (const QString& step : steps) {
        const int changed = listed.apply(step);
        replay(bringUpToDate(rows, listed, lastOrder, changed), shown);
        QVERIFY2(shown == listed.rebuilt(),
            qPrintable(QStringLiteral("after \"%1\":\n%2\nrebuilt:\n%3")
                           .arg(step, describe(shown), describe(listed.rebuilt()))));
        // The row count and the unread flag kept by rows must follow every step too, not just the
        // edits it hands out.
        QCOMPARE(rows.size(), shown.size());
        QCOMPARE(rows.anyUnread(), listed.anyUnread());
    }
}

void tst_ContactListRows::editsTouchOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("edits");
    QTest::newRow("a new state") << "state 2 0"
                                 << "change 2";
    // Expecting no edit relies on a fresh contact already looking as state 1 does.
    QTest::newRow("the same state again") << "state 2 1"
                                          << "";
    QTest::newRow("a new name") << "name 1 Bea"
                                << "change 1";
    QTest::newRow("the same name") << "name 1 B"
                                   << "";
    QTest::newRow("unread lines") << "unread 3 1"
                                  << "change 3";
    QTest::newRow("invisible mark") << "invisible 0 1"
                                    << "change 0";
    // The new contact goes in at 4, before the transfers, which move down without edits of their
    // own.
    QTest::newRow("a contact added") << "add E"
                                     << "insert 4 1";
    QTest::newRow("the first contact deleted") << "delete 0"
                                               << "remove 0 1";
    QTest::newRow("two contacts swapped") << "swap 1 2"
                                          << "remove 1 2; insert 1 2";
    // The new incoming transfer lands at 5, between in.txt at 4 and the outgoing one.
    QTest::newRow("a transfer begins") << "recive new.txt"
                                       << "insert 5 1";
    QTest::newRow("a transfer ends") << "endsend 0"
                                     << "remove 5 1";
    QTest::newRow("a transfer's file renamed") << "refile 0 other.txt"
                                               << "change 4";
}

void tst_ContactListRows::editsTouchOnlyWhatChanged()
{
    QFETCH(QString, step);
    QFETCH(QString, edits);
    Listed listed = startingList();
    ContactListRows rows;
    QList<ContactListRows::Id> lastOrder;
    // The edits of this first filling are dropped, so that only those of the step are compared
    // below.
    bringUpToDate(rows, listed, lastOrder, 0);
    const int changed = listed.apply(step);
    QCOMPARE(describe(bringUpToDate(rows, listed, lastOrder, changed)), edits);
}

void tst_ContactListRows::changeOfAnEntryNoLongerListedIsNone()
{
    Listed listed = startingList();
    ContactListRows rows;
    QList<ContactListRows::Id> lastOrder;
    bringUpToDate(rows, listed, lastOrder, 0);
    // Id and facts are taken before the delete, since afterwards the list holds neither.
    const ContactListRows::Id gone = idOf(listed.contacts.first().first);
    ContactFacts facts = listed.contacts.first().second;
    listed.apply(QStringLiteral("delete 0"));
    bringUpToDate(rows, listed, lastOrder, 0);
    // The facts now differ from the row once shown, so a row wrongly kept would answer with a
    // change instead of nothing.
    facts.state = ONLINESTATE_ONLINE;
    // A deleted contact a chat window still holds keeps telling of its changes.
    QVERIFY(!rows.update(gone, contactEntry(facts)));
    QCOMPARE(rows.indexOf(gone), -1);
    // Three contacts and two transfers remain.
    QCOMPARE(rows.size(), 5);
}

QTEST_MAIN(tst_ContactListRows)
#include "tst_contactlistrows.moc"
