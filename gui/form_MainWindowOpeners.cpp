// Every window the main window opens, one function per kind: its one-window rule, its creation, and its
// closing at quit.
#include "form_MainWindow.h"

#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "form_ChatWidget.h"
#include "form_DebugMessages.h"
#include "form_HelpDialog.h"
#include "form_RenameWindow.h"
#include "form_fileRecive.h"
#include "form_fileSend.h"
#include "form_newUserWindow.h"
#include "form_settingsgui.h"
#include "mainwindowrules.h"
#include "protocolconstants.h"

using namespace MainWindowRules;

void form_MainWindow::showClosedAtQuit(QWidget* window)
{
    connect(this, &form_MainWindow::closeAllWindows, window, &QWidget::close);
    window->show();
}

void form_MainWindow::openChatWindow(CUser* user)
{
    if (user->getChatWindowOpen()) {
        information(onlyOneChatWindow);
        return;
    }
    QWidget* chat = new form_ChatWidget(user, core, nullptr);
    connect(this, &form_MainWindow::closeAllWindows, chat, &QWidget::close);
    eventUserChanged(); // the window has taken the contact's unread lines
    chat->show();
}

void form_MainWindow::openFileReciveWindow(CFileTransferRecive* transfer)
{
    if (transfer->isFileReciveWindowOpen()) {
        information(onlyOneReciveWindow);
        return;
    }
    // A waiting transfer is asked about inside the constructor; a refusal there leaves a window that is
    // shown and goes with its deferred deletion.
    showClosedAtQuit(new form_fileRecive(transfer));
}

void form_MainWindow::openFileSendWindow(CFileTransferSend* transfer)
{
    if (transfer->isFileSendWindowOpen()) {
        information(onlyOneSendWindow);
        return;
    }
    showClosedAtQuit(new form_fileSend(transfer));
}

void form_MainWindow::openRenameWindow(CUser* user)
{
    // The old name as the list shows it.
    showClosedAtQuit(new form_RenameWindow(core, plainPeerText(user->getName()), user->getI2PDestination()));
}

void form_MainWindow::openSettingsWindow()
{
    showClosedAtQuit(new form_settingsgui(nullptr, {}));
}

void form_MainWindow::openAddUserWindow()
{
    showClosedAtQuit(new form_newUserWindow(core));
}

void form_MainWindow::openDebugWindow()
{
    showClosedAtQuit(new form_DebugMessages(core));
}

void form_MainWindow::openAboutWindow()
{
    showClosedAtQuit(new form_HelpDialog(CLIENT_VERSION, PROTOCOL_VERSION, nullptr));
}
