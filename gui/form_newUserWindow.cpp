// The add-contact dialog: its checks, then the core's.
#include "form_newUserWindow.h"

#include "CCore.h"
#include "mainwindowrules.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>

namespace {
// Modeless, one Ok button; it frees itself when clicked away.
void showWarning(QWidget* parent, const QString& text, const QString& informativeText)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informativeText);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setModal(false);
    box->show();
}
} // namespace

form_newUserWindow::form_newUserWindow(CCore* core, QWidget* /*parent*/)
    : QDialog(nullptr)
    , core(core)
{
    setupUi(this);
    // After accept(): the dialog is hidden before the checks run.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &form_newUserWindow::addnewUser);
}

form_newUserWindow::~form_newUserWindow() = default;

void form_newUserWindow::addnewUser()
{
    if (!core)
        return;
    const QString nickname = lineEdit->text();
    const QString destination = textEdit->toPlainText();
    const MainWindowRules::AddUserRefusal refusal
        = MainWindowRules::addUserRefusal(nickname, destination, core->getMyDestination());
    if (!refusal.text.isEmpty()) {
        if (refusal.keepsDialog)
            show();
        showWarning(this, QStringLiteral("Adding User"), refusal.text);
        return;
    }
    if (!core->addNewUser(nickname, destination, 0, true)) {
        showWarning(nullptr, QString(), MainWindowRules::contactAlreadyThere);
        close();
    }
}

void form_newUserWindow::done(int result)
{
    setResult(result);
    hide();
    if (result == QDialog::Accepted)
        Q_EMIT accepted();
    else
        Q_EMIT rejected();
    Q_EMIT finished(result);
}

void form_newUserWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    deleteLater();
}
