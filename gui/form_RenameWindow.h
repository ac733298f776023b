// The dialog that gives a contact a new nickname.
#pragma once

#include "ui_form_RenameWindow.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class CCore;

class form_RenameWindow : public QDialog, private Ui::form_renameWindow
{
    Q_OBJECT
public:
    form_RenameWindow(CCore* core, QString oldNick, QString destination);
    ~form_RenameWindow() override;

private Q_SLOTS:
    void OK();

private:
    // The dialog may outlive the core at quit; an OK then reaches nothing.
    QPointer<CCore> core;
    QString i2pDestination;
};
