// The shown entries of the contact list and the edits between two states of it.
#include "contactlistrows.h"

using MainWindowRules::ListEntry;

QList<ContactListRows::Edit> ContactListRows::reorder(
    const QList<Id>& order, const std::function<ListEntry(int place)>& entryAt)
{
    const int before = size();
    const int after = int(order.size());
    // What stays in place at both ends keeps its rows; a contact added, deleted or moved is one stretch
    // between them.
    int head = 0;
    while (head < before && head < after && ids.at(head) == order.at(head))
        ++head;
    int tail = 0;
    while (tail < before - head && tail < after - head
        && ids.at(before - 1 - tail) == order.at(after - 1 - tail))
        ++tail;
    QList<Edit> edits;
    if (head + tail == before && head + tail == after)
        return edits;

    if (const int gone = before - head - tail; gone > 0) {
        for (int i = head; i < head + gone; ++i)
            count(entries.at(i), -1);
        entries.remove(head, gone);
        Edit edit;
        edit.kind = Edit::Remove;
        edit.at = head;
        edit.count = gone;
        edits.append(edit);
    }
    if (const int come = after - head - tail; come > 0) {
        Edit edit;
        edit.kind = Edit::Insert;
        edit.at = head;
        edit.entries.reserve(come);
        for (int i = head; i < head + come; ++i) {
            edit.entries.append(entryAt(i));
            count(edit.entries.constLast(), +1);
        }
        // The first fill shares the inserted entries rather than copying them.
        entries
            = entries.isEmpty() ? edit.entries : entries.first(head) + edit.entries + entries.sliced(head);
        edits.append(edit);
    }
    ids = order;
    index.clear();
    index.reserve(ids.size());
    for (int i = 0; i < ids.size(); ++i)
        index.insert(ids.at(i), i);
    return edits;
}

std::optional<ContactListRows::Edit> ContactListRows::update(Id id, const ListEntry& entry)
{
    const int at = indexOf(id);
    if (at < 0 || entries.at(at) == entry)
        return std::nullopt;
    Edit edit;
    edit.kind = Edit::Change;
    edit.at = at;
    edit.before = entries.at(at);
    edit.entries = { entry };
    count(edit.before, -1);
    count(entry, +1);
    entries[at] = entry;
    return edit;
}

void ContactListRows::count(const ListEntry& entry, int sign)
{
    if (entry.unread)
        unreadCount += sign;
}
