// The main window: its frame, the own-state selector, the tray, the contact list and its actions, and
// quitting.
#include "form_MainWindow.h"

#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "appconfig.h"
#include "appstyle.h"
#include "dialogs.h"
#include "mainwindowrules.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWindow>

using namespace MainWindowRules;

namespace {
// Box texts that may carry a peer's words stay text.
void makePlain(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

// Puts a window back at a place once the window system shows it: a window manager places a window it maps
// anew where it likes, and a move made before that is lost (or, while Qt still holds the old place, never
// sent).
class PlaceWhenExposed : public QObject
{
public:
    PlaceWhenExposed(QWidget* window, QPoint place)
        : QObject(window)
        , window(window)
        , place(place)
    {
        if (QWindow* handle = window->windowHandle())
            handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && watched == window->windowHandle()
            && window->windowHandle()->isExposed()) {
            if (window->pos() != place)
                window->move(place);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* window;
    QPoint place;
};
} // namespace

form_MainWindow::form_MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setupUi(this);
    initStyle();
    initTrayMenu();
    initTrayIcon();
    init();
}

form_MainWindow::~form_MainWindow()
{
    takeDownCore();
    applicationIsClosing = true;
    close();
}

int form_MainWindow::drainAfterCoreMs()
{
    return CCore::sessionEndDelayMs() + 300;
}

// ---- Construction

void form_MainWindow::initStyle()
{
    const QString dir = AppConfig::programDir();
    const AppConfig::Settings settings(dir);
    const QString running
        = AppStyle::styleNameForClass(QString::fromLatin1(QApplication::style()->metaObject()->className()));
    const QString style
        = styleToApply(settings.text(AppConfig::Keys::CurrentStyle), running, QStyleFactory::keys());
    if (!style.isEmpty())
        QApplication::setStyle(style);
    // The same sheet file and reading as the settings dialog's when the user picks a sheet.
    qApp->setStyleSheet(AppStyle::readStyleSheet(
        AppStyle::styleSheetPath(dir, settings.text(AppConfig::Keys::CurrentStyleSheet))));
}

void form_MainWindow::initTrayMenu()
{
    trayIconMenu = new QMenu(this);
    connect(trayIconMenu, &QMenu::aboutToShow, this, &form_MainWindow::updateMenu);
    toggleVisibilityAction = trayIconMenu->addAction(QIcon(QStringLiteral(":/icons/userblue24.png")),
        tr("Show/Hide"), this, &form_MainWindow::toggleVisibilitycontextmenu);
    toggleMuteAction = trayIconMenu->addAction(
        QIcon(QStringLiteral(":/icons/sound.png")), tr("Sound on"), this, &form_MainWindow::muteSound);
    trayIconMenu->addSeparator();
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(
        QIcon(QStringLiteral(":/icons/exit.png")), tr("&Quit"), this, &form_MainWindow::closeApplication);
}

void form_MainWindow::initTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setToolTip(tr("Wispline"));
    trayIcon->setContextMenu(trayIconMenu);
    trayIcon->setIcon(QIcon(QStringLiteral(":/icons/userblue24.png")));
    connect(trayIcon, &QSystemTrayIcon::activated, this, &form_MainWindow::toggleVisibility);
    trayIcon->setVisible(true);
}

void form_MainWindow::init()
{
    core = new CCore();
    fillComboBox();
    initToolBar();
    applicationIsClosing = false;
    mute = false;
    connect(core, &CCore::signUserStatusChanged, this, &form_MainWindow::eventUserChanged);
    connect(core, &CCore::signContactChanged, this, &form_MainWindow::contactChanged);
    connect(core, &CCore::signOnlineStatusChanged, this, &form_MainWindow::OnlineStateChanged);
    // The entry double-clicked, not whatever row is current when the window has opened.
    connect(listWidget, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem* item) { openEntry(entryAtRow(listWidget->row(item))); });
    connect(listWidget, &QListWidget::customContextMenuRequested, this,
        &form_MainWindow::connecttreeWidgetCostumPopupMenu);
    connect(comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &form_MainWindow::onlineComboBoxChanged);
    initList();
    updateList(); // filled before the window first shows
    core->setOnlineStatus(ONLINESTATE_OFFLINE);
}

void form_MainWindow::fillComboBox()
{
    applySelector(ONLINESTATE_OFFLINE);
}

void form_MainWindow::initToolBar()
{
    toolBar->setMovable(false);
    toolBar->addAction(QIcon(QStringLiteral(":/icons/add_user.png")), tr("Add User"), this,
        &form_MainWindow::openAdduserWindow);
    toolBar->addAction(QIcon(QStringLiteral(":/icons/settings.png")), tr("Settings"), this,
        &form_MainWindow::openConfigWindow);
    toolBar->addAction(QIcon(QStringLiteral(":/icons/status_unknown.png")), tr("DebugMessages"), this,
        &form_MainWindow::openDebugMessagesWindow);
    toolBar->addAction(QIcon(QStringLiteral(":/icons/editcopy.png")), tr("Your Destination"), this,
        &form_MainWindow::namingMe);
    toolBar->addAction(
        QIcon(QStringLiteral(":/icons/exit.png")), tr("Close"), this, &form_MainWindow::closeApplication);
    toolBar->addAction(
        QIcon(QStringLiteral(":/icons/about.png")), tr("About"), this, &form_MainWindow::openAboutDialog);
}

// ---- Own state: selector and tray icon

void form_MainWindow::applySelector(ONLINESTATE own)
{
    // Rebuilding and reselecting is not the user's choice.
    fillingSelector = true;
    if (own == ONLINESTATE_TRYTOCONNECT || comboBox->count() < 6) {
        comboBox->clear();
        for (const SelectorEntry& entry : selectorEntries(own))
            comboBox->addItem(QIcon(entry.icon), tr(qPrintable(entry.text)));
    }
    const int index = selectorIndex(own);
    if (index >= 0) {
        comboBox->setCurrentIndex(index);
        setTrayIcon(ownStateIcon(own));
    }
    fillingSelector = false;
}

void form_MainWindow::OnlineStateChanged()
{
    if (core)
        applySelector(core->getOnlineStatus());
}

void form_MainWindow::onlineComboBoxChanged()
{
    if (fillingSelector || !core || applicationIsClosing)
        return;
    const SelectorPick pick = selectorPick(comboBox->currentText());
    if (pick.kind == SelectorPick::SetState) {
        if (core->getOnlineStatus() != pick.state)
            core->setOnlineStatus(pick.state);
    } else if (pick.kind == SelectorPick::GoOffline) {
        if (core->isAFileTransferActive()) {
            if (!offlineRefusal) {
                offlineRefusal
                    = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::Ok);
                offlineRefusal->setAttribute(Qt::WA_DeleteOnClose);
                offlineRefusal->setInformativeText(
                    tr("Sorry a Filetransfer or Filerecive ist active,\nclosing aborted"));
                offlineRefusal->setDefaultButton(QMessageBox::Ok);
                offlineRefusal->setModal(false);
            }
            offlineRefusal->show();
            offlineRefusal->raise();
            OnlineStateChanged();
        } else if (core->getOnlineStatus() != ONLINESTATE_OFFLINE) {
            core->setOnlineStatus(ONLINESTATE_OFFLINE);
        }
    }
}

void form_MainWindow::updateMenu()
{
    toggleVisibilityAction->setText(isVisible() ? tr("Hide") : tr("Show"));
}

void form_MainWindow::toggleVisibilitycontextmenu()
{
    if (isVisible())
        hide();
    else
        show();
}

void form_MainWindow::toggleVisibility(QSystemTrayIcon::ActivationReason e)
{
    if (!trayPositionKnown) {
        trayPosition = pos();
        trayPositionKnown = true;
    }
    if (e != QSystemTrayIcon::Trigger && e != QSystemTrayIcon::DoubleClick)
        return;
    if (!isVisible()) {
        show();
        if (isMinimized()) {
            if (isMaximized())
                showMaximized();
            else
                showNormal();
        }
        move(trayPosition);
        delete trayPlacing;
        trayPlacing = new PlaceWhenExposed(this, trayPosition);
        raise();
        activateWindow();
    } else {
        delete trayPlacing;
        trayPosition = pos();
        hide();
    }
}

void form_MainWindow::muteSound()
{
    if (mute) {
        toggleMuteAction->setIcon(QIcon(QStringLiteral(":/icons/sound.png")));
        toggleMuteAction->setText(tr("Sound on"));
        mute = false;
    } else {
        toggleMuteAction->setIcon(QIcon(QStringLiteral(":/icons/sound_off.png")));
        toggleMuteAction->setText(tr("Sound off"));
        mute = true;
    }
    if (core)
        core->setSoundMute(mute);
}

// ---- The contact list

form_MainWindow::Entry form_MainWindow::entryAtRow(int row) const
{
    if (!isEntryRow(row, listWidget->count()))
        return {};
    return { listWidget->item(row + 2)->text(), listWidget->item(row + 1)->text() };
}

form_MainWindow::Entry form_MainWindow::currentEntry() const
{
    return entryAtRow(listWidget->currentRow());
}

CUser* form_MainWindow::contactOf(const Entry& entry) const
{
    if (!core || entry.kind != kindContact)
        return nullptr;
    return core->getUserByI2PDestination(entry.key);
}

void form_MainWindow::connecttreeWidgetCostumPopupMenu(QPoint /*point*/)
{
    if (listWidget->count() == 0)
        return;
    const Entry entry = currentEntry();
    CUser* user = contactOf(entry);
    if (!user)
        return;
    QMenu menu;
    QHash<QString, QMenu*> submenus;
    for (const MenuEntry& item : contactMenu(user->getConnectionStatus(), user->getInvisible())) {
        if (item.action == ContactAction::Separator) {
            menu.addSeparator();
            continue;
        }
        QMenu* into = &menu;
        if (!item.submenu.isEmpty()) {
            if (!submenus.contains(item.submenu))
                submenus.insert(item.submenu, menu.addMenu(item.submenu));
            into = submenus.value(item.submenu);
        }
        QAction* action = into->addAction(QIcon(item.icon), tr(qPrintable(item.text)));
        action->setObjectName(item.text);
        if (item.checkable) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        // Every action acts on the entry the menu was opened for: the list may be rebuilt meanwhile.
        switch (item.action) {
        case ContactAction::Chat:
            connect(action, &QAction::triggered, this, [this, entry] { openEntry(entry); });
            break;
        case ContactAction::SendFile:
            connect(action, &QAction::triggered, this, [this, entry] { sendFileTo(entry); });
            break;
        case ContactAction::Rename:
            connect(action, &QAction::triggered, this, [this, entry] { renameEntry(entry); });
            break;
        case ContactAction::Delete:
            connect(action, &QAction::triggered, this, [this, entry] { deleteEntry(entry); });
            break;
        case ContactAction::CopyDestination:
            connect(action, &QAction::triggered, this, [this, entry] { copyEntryDestination(entry); });
            break;
        case ContactAction::Invisible:
            connect(
                action, &QAction::triggered, this, [this, entry](bool b) { setEntryInvisible(entry, b); });
            break;
        case ContactAction::Userinfo:
            connect(action, &QAction::triggered, this, [this, entry] { showEntryInfos(entry); });
            break;
        case ContactAction::Up:
            connect(action, &QAction::triggered, this, [this, entry] { moveEntry(entry, -1); });
            break;
        case ContactAction::Down:
            connect(action, &QAction::triggered, this, [this, entry] { moveEntry(entry, +1); });
            break;
        case ContactAction::Separator:
            break;
        }
    }
    menu.exec(QCursor::pos());
}

void form_MainWindow::openChat_or_FileRecive_Dialog()
{
    openEntry(currentEntry());
}

void form_MainWindow::deleteUserClicked()
{
    deleteEntry(currentEntry());
}

void form_MainWindow::userRenameCLicked()
{
    renameEntry(currentEntry());
}

void form_MainWindow::copyDestination()
{
    copyEntryDestination(currentEntry());
}

void form_MainWindow::SendFile()
{
    sendFileTo(currentEntry());
}

void form_MainWindow::showUserInfos()
{
    showEntryInfos(currentEntry());
}

void form_MainWindow::UserPositionUP()
{
    moveEntry(currentEntry(), -1);
}

void form_MainWindow::UserPositionDOWN()
{
    moveEntry(currentEntry(), +1);
}

void form_MainWindow::UserInvisible(bool b)
{
    setEntryInvisible(currentEntry(), b);
}

void form_MainWindow::openEntry(const Entry& entry)
{
    if (!core || !entry.isValid())
        return;
    if (entry.kind == kindContact) {
        if (CUser* user = contactOf(entry))
            openChatWindow(user);
        return;
    }
    if (entry.kind != kindRecive && entry.kind != kindSend)
        return;
    const std::optional<qint32> id = transferKey(entry.key);
    if (!id) {
        QMessageBox box(QMessageBox::Critical, QString(),
            QStringLiteral("form_Main(openChat_or_FileRecive_Dialog)"), QMessageBox::Ok);
        box.setInformativeText((entry.kind == kindRecive ? QStringLiteral("cant parse value: ")
                                                         : QStringLiteral("can't parse value: "))
            + entry.key);
        box.setDefaultButton(QMessageBox::Ok);
        makePlain(box);
        Dialogs::execBox(box);
        return;
    }
    if (entry.kind == kindRecive) {
        if (CFileTransferRecive* transfer = core->getFileTransferReciveByID(*id))
            openFileReciveWindow(transfer);
    } else if (CFileTransferSend* transfer = core->getFileTransferSendsByID(*id)) {
        openFileSendWindow(transfer);
    }
}

void form_MainWindow::deleteEntry(const Entry& entry)
{
    if (contactOf(entry))
        core->deleteUserByI2PDestination(entry.key);
}

void form_MainWindow::renameEntry(const Entry& entry)
{
    if (CUser* user = contactOf(entry))
        openRenameWindow(user);
}

void form_MainWindow::copyEntryDestination(const Entry& entry)
{
    if (!contactOf(entry))
        return;
    QApplication::clipboard()->setText(entry.key, QClipboard::Clipboard);
    information(destinationCopied);
}

void form_MainWindow::namingMe()
{
    if (!core)
        return;
    const QString destination = core->getMyDestination();
    if (destination.isEmpty()) {
        information(mustBeOnline);
        return;
    }
    QApplication::clipboard()->setText(destination, QClipboard::Clipboard);
    information(ownDestinationCopied);
}

void form_MainWindow::sendFileTo(const Entry& entry)
{
    if (!contactOf(entry))
        return;
    const QString destination = entry.key;
    const QString path
        = Dialogs::openFileName(this, tr("Open File"), QStringLiteral("."), tr("all Files (*)"));
    if (!core)
        return; // the program quit while the dialog was open
    if (destination.length() != 516) {
        qWarning().noquote() << "form_MainWindow::SendFile()"
                             << "Destination.legth!=516"
                             << "Destination: " << ('"' + destination + '"') << "action aported";
        return;
    }
    if (path.isEmpty())
        return;
    // The dialog ran a loop of its own: the session or the contact may be gone by now.
    const CUser* user = core->getUserByI2PDestination(destination);
    if (!core->isSessionUp() || !user || user->getConnectionStatus() != CONNECTION_ONLINE) {
        information(fileNotSent);
        return;
    }
    core->addNewFileTransfer(path, destination);
}

void form_MainWindow::showEntryInfos(const Entry& entry)
{
    if (!contactOf(entry))
        return;
    QMessageBox box(QMessageBox::Information, QString(), QString(), QMessageBox::Ok);
    // Each peer field as the list shows names: a line break in one cannot add a line of its own.
    box.setInformativeText(core->getUserInfosByI2PDestination(entry.key, plainPeerText));
    box.setDefaultButton(QMessageBox::Ok);
    makePlain(box);
    Dialogs::execBox(box);
}

void form_MainWindow::moveEntry(const Entry& entry, int step)
{
    CUser* user = contactOf(entry);
    if (!user)
        return;
    const QList<CUser*> users = core->getUserList();
    const int position = int(users.indexOf(user));
    const int target = position + step;
    // The last contact stays last, also with transfers listed after it.
    if (position < 0 || target < 0 || target >= users.size())
        return;
    core->changeUserPositionInUserList(position, target);
}

void form_MainWindow::setEntryInvisible(const Entry& entry, bool invisible)
{
    if (CUser* user = contactOf(entry))
        user->setInvisible(invisible);
}

void form_MainWindow::information(const QString& text)
{
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Close, this);
    box.setDefaultButton(QMessageBox::Close);
    box.setWindowModality(Qt::ApplicationModal);
    makePlain(box);
    Dialogs::execBox(box);
}

// ---- Tool bar windows

void form_MainWindow::openConfigWindow()
{
    openSettingsWindow();
}

void form_MainWindow::openAdduserWindow()
{
    openAddUserWindow();
}

void form_MainWindow::openDebugMessagesWindow()
{
    openDebugWindow();
}

void form_MainWindow::openAboutDialog()
{
    openAboutWindow();
}

// ---- Frame closing and quitting

void form_MainWindow::closeEvent(QCloseEvent* event)
{
    if (applicationIsClosing) {
        event->accept();
        return;
    }
    // A tray icon with no tray to show it would leave the program running unseen.
    if (trayIcon && trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        event->ignore();
        return;
    }
    event->ignore();
    QTimer::singleShot(0, this, &form_MainWindow::closeApplication);
}

void form_MainWindow::refuseQuit()
{
    QMessageBox box(QMessageBox::Information, QString(), QString(), QMessageBox::Ok);
    box.setInformativeText(quitRefused);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    Dialogs::execBox(box);
}

void form_MainWindow::closeApplication()
{
    if (applicationIsClosing || !core)
        return;
    if (core->isAFileTransferActive()) {
        refuseQuit();
        return;
    }
    QMessageBox box(QMessageBox::Question, QString(), QStringLiteral("Closing Wispline"),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(QStringLiteral("Are you sure ?"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowModality(Qt::WindowModal);
    if (Dialogs::execBox(box) != QMessageBox::Yes || applicationIsClosing || !core)
        return;
    // A transfer may have begun while the question was open.
    if (core->isAFileTransferActive()) {
        refuseQuit();
        return;
    }
    quitProgram();
}

void form_MainWindow::quitWithoutQuestion()
{
    quitProgram();
}

void form_MainWindow::quitProgram()
{
    if (applicationIsClosing)
        return;
    applicationIsClosing = true;
    // Chat windows still touch their contacts as they close: they go before the core.
    Q_EMIT closeAllWindows();
    closeOtherWindows();
    finishQuit();
}

void form_MainWindow::closeOtherWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible())
            windows.append(window);
    }
    for (const QPointer<QWidget>& window : windows) {
        if (!window)
            continue;
        window->close();
        if (auto* dialog = qobject_cast<QDialog*>(window.data()); dialog && dialog->isVisible())
            dialog->reject();
    }
}

void form_MainWindow::finishQuit()
{
    if (!core && !trayIcon)
        return;
    // The core may be inside one of its own slots beneath a nested loop (a box raised while the bridge was
    // read); it goes only once every such loop has returned, which the closed windows make them do.
    if (QThread::currentThread()->loopLevel() > 1) {
        if (++quitWaits < 250) {
            closeOtherWindows();
            QTimer::singleShot(20, this, &form_MainWindow::finishQuit);
            return;
        }
        // A loop that does not end: all loops end now, and the core goes once they have (shutDownNow).
        Q_EMIT quitDone();
        return;
    }
    takeDownCore();
    close();
    QTimer::singleShot(drainAfterCoreMs(), this, [this] { Q_EMIT quitDone(); });
}

void form_MainWindow::takeDownCore()
{
    if (core) {
        // Transfers still running (a signal or a logout does not ask) end as the user would end them.
        for (CFileTransferSend* transfer : core->getFileTransferSendsList())
            transfer->slotAbbortFileSend();
        for (CFileTransferRecive* transfer : core->getFileTransferReciveList())
            transfer->slotAbbortFileRecive();
        core->disconnect(this);
        CCore* going = core;
        core = nullptr;
        delete going;
    }
    delete trayIcon;
    trayIcon = nullptr;
}

void form_MainWindow::shutDownNow()
{
    if (!core)
        return;
    applicationIsClosing = true;
    Q_EMIT closeAllWindows();
    closeOtherWindows();
    takeDownCore();
    close();
    // No event loop runs any more: deliver what the streams' ends need by hand.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < drainAfterCoreMs()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}
