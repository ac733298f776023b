// The contact list's entries as the window shows them, and the edits that bring the shown rows up to date
// while touching only the entries that changed.
#pragma once

#include "mainwindowrules.h"

#include <QHash>
#include <QList>

#include <functional>
#include <optional>

class ContactListRows
{
public:
    // What an entry shows: a contact or a transfer engine, by address.
    using Id = const void*;

    // One change of the rows, counted in entries of three rows each. Edits apply in the order given, each to
    // the rows as the edits before it left them.
    struct Edit
    {
        enum Kind { Insert, Remove, Change };
        Kind kind = Change;
        int at = 0;
        // Remove: how many entries go from `at` on.
        int count = 0;
        // Insert: the entries that come in at `at`. Change: the one entry's new look.
        QList<MainWindowRules::ListEntry> entries;
        // Change: the look it replaces.
        MainWindowRules::ListEntry before;
    };

    // The entries are now these, in this order. Entries whose place in the order holds keep their rows; the
    // rest are removed and inserted anew, with the look `entryAt` gives for their place in `order`.
    QList<Edit> reorder(
        const QList<Id>& order, const std::function<MainWindowRules::ListEntry(int place)>& entryAt);
    // The look of one listed entry now: an edit only when it differs from the shown one. An entry that is not
    // listed (a contact already deleted) gives none.
    std::optional<Edit> update(Id id, const MainWindowRules::ListEntry& entry);

    int size() const { return int(ids.size()); }
    // The entry's place, or -1.
    int indexOf(Id id) const { return index.value(id, -1); }
    Id idAt(int at) const { return ids.at(at); }
    const MainWindowRules::ListEntry& entryAt(int at) const { return entries.at(at); }
    bool anyUnread() const { return unreadCount > 0; }

private:
    void count(const MainWindowRules::ListEntry& entry, int sign);

    QList<Id> ids;
    QList<MainWindowRules::ListEntry> entries;
    QHash<Id, int> index;
    int unreadCount = 0;
};
