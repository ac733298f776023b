// The main window: contact list, own-state selector, tool bar, tray icon and the program's one quit path.
#pragma once

#include "ui_form_MainWindow.h"

#include "contactlistrows.h"
#include "userstate.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>

class CCore;
class CUser;
class CFileTransferRecive;
class CFileTransferSend;
class QAction;
class QMenu;
class QMessageBox;

class form_MainWindow : public QMainWindow, private Ui::form_MainWindow
{
    Q_OBJECT
public:
    explicit form_MainWindow(QWidget* parent = nullptr);
    ~form_MainWindow() override;

    // The core while the program runs; null once the quit path has taken it down.
    CCore* getCore() const { return core; }
    bool isClosing() const { return applicationIsClosing; }

    // How long the event loop still runs after the core is gone, so that the bridge tells the peers that
    // their streams ended before the session ends.
    static int drainAfterCoreMs();

public Q_SLOTS:
    // The quit path without the question: a signal, the end of the desktop session.
    void quitWithoutQuestion();
    // When the event loop ended some other way: the same steps, at once.
    void shutDownNow();

Q_SIGNALS:
    void closeAllWindows();
    // The core has been deleted and the event loop is about to end.
    void quitDone();

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void openConfigWindow();
    void openAdduserWindow();
    void openDebugMessagesWindow();
    void openAboutDialog();
    void openChat_or_FileRecive_Dialog();
    void namingMe();
    void copyDestination();
    void SendFile();
    void closeApplication();
    void eventUserChanged();
    void muteSound();
    void showUserInfos();
    void UserPositionUP();
    void UserPositionDOWN();
    void UserInvisible(bool b);
    void connecttreeWidgetCostumPopupMenu(QPoint point);
    void deleteUserClicked();
    void userRenameCLicked();
    void updateMenu();
    void onlineComboBoxChanged();
    void toggleVisibility(QSystemTrayIcon::ActivationReason e);
    void toggleVisibilitycontextmenu();
    void OnlineStateChanged();

private:
    // An entry of the list as the user picked it: the list may be rebuilt before the action runs.
    struct Entry
    {
        QString kind;
        QString key;
        bool isValid() const { return !kind.isEmpty(); }
    };
    Entry entryAtRow(int row) const;
    Entry currentEntry() const;
    CUser* contactOf(const Entry& entry) const;

    // The list: changes are collected as they come and applied once per turn of the event loop.
    void contactChanged(CUser* user);
    void initList();
    void updateList();
    void applyListEdit(const ContactListRows::Edit& edit);
    const QIcon& listIcon(const QString& path);
    QSize decorationSize(const QString& icon);
    void setTrayIcon(const QString& path);

    void initStyle();
    void initTrayMenu();
    void initTrayIcon();
    void init();
    void fillComboBox();
    void initToolBar();

    // What each action does to the entry it was asked for.
    void openEntry(const Entry& entry);
    void deleteEntry(const Entry& entry);
    void renameEntry(const Entry& entry);
    void copyEntryDestination(const Entry& entry);
    void sendFileTo(const Entry& entry);
    void showEntryInfos(const Entry& entry);
    void moveEntry(const Entry& entry, int step);
    void setEntryInvisible(const Entry& entry, bool invisible);

    // Every window this one opens is made here, one function per kind.
    void openChatWindow(CUser* user);
    void openFileReciveWindow(CFileTransferRecive* transfer);
    void openFileSendWindow(CFileTransferSend* transfer);
    void openRenameWindow(CUser* user);
    void openSettingsWindow();
    void openAddUserWindow();
    void openDebugWindow();
    void openAboutWindow();
    // Connects the window to closeAllWindows() and shows it.
    void showClosedAtQuit(QWidget* window);

    // A modal box with the main window as parent, an empty title and one Close button.
    void information(const QString& text);
    // The modal refusal of quitting while a transfer is listed.
    void refuseQuit();
    void quitProgram();
    void finishQuit();
    void closeOtherWindows();
    void takeDownCore();
    void applySelector(ONLINESTATE own);

    CCore* core = nullptr;
    bool applicationIsClosing = false;
    QSystemTrayIcon* trayIcon = nullptr;
    QAction* toggleVisibilityAction = nullptr;
    QAction* toggleMuteAction = nullptr;
    QMenu* trayIconMenu = nullptr;
    bool mute = false;

    bool fillingSelector = false;
    QPoint trayPosition;
    bool trayPositionKnown = false;
    QPointer<QObject> trayPlacing;
    QPointer<QMessageBox> offlineRefusal;
    int quitWaits = 0;

    // What the list shows, and the core's lists it was made from.
    ContactListRows shownRows;
    QList<CUser*> listedUsers;
    QList<CFileTransferRecive*> listedRecives;
    QList<CFileTransferSend*> listedSends;
    QSet<CUser*> changedContacts;
    bool listUpdatePending = false;
    QHash<QString, QIcon> listIcons;
    QString trayIconPath;
};
