// The main window's contact list: the core's changes collected as they come and applied once per turn of the
// event loop, each to the rows of the entries it concerns.
#include "form_MainWindow.h"

#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "mainwindowrules.h"

#include <QFont>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include <memory>
#include <vector>

using namespace MainWindowRules;

namespace {
ContactFacts factsOf(const CUser* user)
{
    return { user->getName(), user->getI2PDestination(), user->getOnlineState(), user->getHaveNewMessages(),
        user->getInvisible() };
}

ListEntry entryOf(const CFileTransferRecive* transfer)
{
    return reciveEntry({ transfer->getFileName(), transfer->getStreamID() });
}

ListEntry entryOf(const CFileTransferSend* transfer)
{
    return sendEntry({ transfer->getFileName(), transfer->getStreamID() });
}

// The view resolves a row's font against its own for every row it sizes or draws, and a font made anew looks
// its glyphs up anew, a good part of sizing a short row. Rows that set the same font get the one resolved
// first: the same font, glyphs already found.
class SharedRowFonts : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        const QFont listFont = option->font;
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant value = index.data(Qt::FontRole);
        if (!value.isValid())
            return;
        const QFont rowFont = qvariant_cast<QFont>(value);
        for (const Resolved& known : std::as_const(resolved)) {
            if (sameFont(known.list, listFont) && sameFont(known.row, rowFont)) {
                option->font = known.font;
                option->fontMetrics = QFontMetrics(known.font);
                return;
            }
        }
        // Contacts set two fonts, upright and italic; a change of the list's font brings two more.
        if (resolved.size() == 4)
            resolved.removeFirst();
        resolved.append({ listFont, rowFont, option->font });
    }

private:
    // The same font object, hence the same resolved font: equal values alone may differ in resolution.
    static bool sameFont(const QFont& a, const QFont& b)
    {
        return a.isCopyOf(b) && a.resolveMask() == b.resolveMask();
    }

    struct Resolved
    {
        QFont list;
        QFont row;
        QFont font;
    };
    mutable QList<Resolved> resolved;
};
} // namespace

void form_MainWindow::initList()
{
    listWidget->setItemDelegate(new SharedRowFonts(listWidget));
}

void form_MainWindow::eventUserChanged()
{
    // One contact coming online reaches here several times in one turn, and a long list changes many times in
    // one: the list is brought up to date once, after them all.
    if (listUpdatePending || !core)
        return;
    listUpdatePending = true;
    QMetaObject::invokeMethod(this, &form_MainWindow::updateList, Qt::QueuedConnection);
}

void form_MainWindow::contactChanged(CUser* user)
{
    changedContacts.insert(user);
    eventUserChanged();
}

void form_MainWindow::updateList()
{
    listUpdatePending = false;
    const QSet<CUser*> changed = std::exchange(changedContacts, {});
    if (!core)
        return;
    const QList<CUser*> users = core->getUserList();
    const QList<CFileTransferRecive*> recives = core->getFileTransferReciveList();
    const QList<CFileTransferSend*> sends = core->getFileTransferSendsList();

    const int currentRow = listWidget->currentRow();
    const ContactListRows::Id current
        = isEntryRow(currentRow, listWidget->count()) ? shownRows.idAt(currentRow / 3) : nullptr;
    QList<ContactListRows::Edit> edits;
    // A list the core did not touch is still the one shown (the copies share it): no entry is looked at.
    const bool reordered = users != listedUsers || recives != listedRecives || sends != listedSends;
    if (reordered) {
        listedUsers = users;
        listedRecives = recives;
        listedSends = sends;
        QList<ContactListRows::Id> order;
        order.reserve(users.size() + recives.size() + sends.size());
        for (const CUser* user : users)
            order.append(user);
        for (const CFileTransferRecive* transfer : recives)
            order.append(transfer);
        for (const CFileTransferSend* transfer : sends)
            order.append(transfer);
        const int firstSend = int(users.size() + recives.size());
        edits = shownRows.reorder(order, [&](int place) {
            if (place < users.size())
                return contactEntry(factsOf(users.at(place)));
            if (place < firstSend)
                return entryOf(recives.at(place - users.size()));
            return entryOf(sends.at(place - firstSend));
        });
    }
    // A contact tells when its look may have changed; a transfer does not, and there are few of them.
    for (CUser* user : changed) {
        if (auto edit = shownRows.update(user, contactEntry(factsOf(user))))
            edits.append(*edit);
    }
    for (const CFileTransferRecive* transfer : recives) {
        if (auto edit = shownRows.update(transfer, entryOf(transfer)))
            edits.append(*edit);
    }
    for (const CFileTransferSend* transfer : sends) {
        if (auto edit = shownRows.update(transfer, entryOf(transfer)))
            edits.append(*edit);
    }

    for (const ContactListRows::Edit& edit : edits)
        applyListEdit(edit);
    if (reordered) {
        // The entry the user picked stays picked wherever it went; one that went leaves none picked.
        const int at = current ? shownRows.indexOf(current) : -1;
        if (at < 0 && listWidget->currentRow() != -1)
            listWidget->setCurrentRow(-1);
        else if (at >= 0 && listWidget->currentRow() != 3 * at)
            listWidget->setCurrentRow(3 * at);
    }

    if (shownRows.anyUnread())
        setTrayIcon(QStringLiteral(":/icons/mail_get.png"));
    else
        OnlineStateChanged();
}

void form_MainWindow::applyListEdit(const ContactListRows::Edit& edit)
{
    const int row = 3 * edit.at;
    // Contacts set the application's default font on their row, upright or italic.
    QFont upright;
    upright.setItalic(false);
    QFont italic;
    italic.setItalic(true);
    switch (edit.kind) {
    case ContactListRows::Edit::Remove:
        listWidget->model()->removeRows(row, 3 * edit.count);
        return;
    case ContactListRows::Edit::Insert: {
        QStringList texts;
        texts.reserve(edit.entries.size() * 3);
        for (const ListEntry& entry : edit.entries)
            texts << entry.text << entry.key << entry.kind;
        // One insertion for all of them: the model and the view take in the rows at once, not row by row.
        listWidget->insertItems(row, texts);
        // The rows' looks are set before the view lays them out (the insertion left a layout pending): a
        // change notice a row would send for each of them changes nothing, and costs as much as the row.
        const QSignalBlocker quiet(listWidget->model());
        // Rows that look alike copy their looks from one item made for that look, outside the list: the copy
        // shares the looks and notifies no model, where each look set on a row sends its own notice.
        struct Look
        {
            const ListEntry* like;
            QListWidgetItem item;
        };
        std::vector<std::unique_ptr<Look>> looks;
        const auto lookOf = [&](const ListEntry& entry) -> QListWidgetItem& {
            for (const std::unique_ptr<Look>& look : looks) {
                const ListEntry& like = *look->like;
                if (like.icon == entry.icon && like.hasFont == entry.hasFont && like.italic == entry.italic)
                    return look->item;
            }
            auto look = std::make_unique<Look>();
            look->like = &entry;
            look->item.setIcon(listIcon(entry.icon));
            if (entry.hasFont)
                look->item.setFont(entry.italic ? italic : upright);
            look->item.setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            look->item.setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            looks.push_back(std::move(look));
            return looks.back()->item;
        };
        int at = row;
        for (const ListEntry& entry : edit.entries) {
            QListWidgetItem& look = lookOf(entry);
            look.setText(entry.text);
            *listWidget->item(at) = look;
            for (int hidden = at + 1; hidden <= at + 2; ++hidden) {
                listWidget->item(hidden)->setFlags(Qt::ItemIsEnabled);
                listWidget->setRowHidden(hidden, true);
            }
            at += 3;
        }
        return;
    }
    case ContactListRows::Edit::Change: {
        const ListEntry& before = edit.before;
        const ListEntry& after = edit.entries.constFirst();
        QListWidgetItem* visible = listWidget->item(row);
        if (after.icon != before.icon) {
            if (decorationSize(after.icon) == decorationSize(before.icon)) {
                // The row keeps its size: the view would lay out every row again for the change notice, so
                // only the row is redrawn.
                {
                    const QSignalBlocker quiet(listWidget->model());
                    visible->setIcon(listIcon(after.icon));
                }
                listWidget->viewport()->update(listWidget->visualItemRect(visible));
            } else {
                visible->setIcon(listIcon(after.icon));
            }
        }
        // A new text or font may size the row anew; the view lays the rows out once for all such changes.
        if (after.text != before.text)
            visible->setText(after.text);
        if (after.hasFont != before.hasFont || after.italic != before.italic) {
            if (after.hasFont)
                visible->setFont(after.italic ? italic : upright);
            else
                visible->setData(Qt::FontRole, QVariant());
        }
        if (after.key != before.key)
            listWidget->item(row + 1)->setText(after.key);
        if (after.kind != before.kind)
            listWidget->item(row + 2)->setText(after.kind);
        return;
    }
    }
}

QSize form_MainWindow::decorationSize(const QString& icon)
{
    // What the view's delegate draws an icon at: the view's icon size, or the style's small icon size, and
    // never larger than the icon.
    const int metric = listWidget->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, listWidget);
    const QSize bound = listWidget->iconSize().isValid() ? listWidget->iconSize() : QSize(metric, metric);
    return listIcon(icon).actualSize(bound).boundedTo(bound);
}

const QIcon& form_MainWindow::listIcon(const QString& path)
{
    // A few icons for many rows: made once, shared by the rows.
    auto icon = listIcons.find(path);
    if (icon == listIcons.end())
        icon = listIcons.insert(path, QIcon(path));
    return *icon;
}

void form_MainWindow::setTrayIcon(const QString& path)
{
    // Every list update sets it again; a tray host need not redraw an icon that did not change.
    if (!trayIcon || path == trayIconPath)
        return;
    trayIconPath = path;
    trayIcon->setIcon(QIcon(path));
}
