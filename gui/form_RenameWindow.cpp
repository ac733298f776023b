// The rename dialog: the new nickname goes to the core as typed.
#include "form_RenameWindow.h"

#include "CCore.h"

form_RenameWindow::form_RenameWindow(CCore* core, QString oldNick, QString destination)
    : QDialog(nullptr)
    , core(core)
{
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    i2pDestination = std::move(destination);
    lineEdit->setText(oldNick);
    connect(okButton, &QPushButton::clicked, this, &form_RenameWindow::OK);
}

form_RenameWindow::~form_RenameWindow() = default;

void form_RenameWindow::OK()
{
    if (core)
        core->renameUserByI2PDestination(i2pDestination, lineEdit_2->text());
    close();
}
