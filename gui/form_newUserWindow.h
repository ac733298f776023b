// The dialog that adds a contact by nickname and destination.
#pragma once

#include "ui_form_newUserWindow.h"

#include <QDialog>
#include <QPointer>

class CCore;

class form_newUserWindow : public QDialog, private Ui::form_newUserWindow
{
    Q_OBJECT
public:
    explicit form_newUserWindow(CCore* core, QWidget* parent = nullptr);
    ~form_newUserWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // OK and Cancel only hide the dialog; QDialog's own done() would also keep a later close() from reaching
    // it.
    void done(int result) override;

private Q_SLOTS:
    void addnewUser();

private:
    QPointer<CCore> core;
};
