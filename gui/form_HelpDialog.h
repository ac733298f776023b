// The about dialog: the program folder's about.html with the client and protocol versions filled in.
#pragma once

#include "ui_form_HelpDialog.h"

#include <QDialog>
#include <QString>

class QUrl;

class form_HelpDialog : public QDialog
{
    Q_OBJECT
public:
    // Deletes itself however it is closed.
    form_HelpDialog(QString version, QString protocolVersion, QWidget* parent);

private:
    void linkClicked(const QUrl& link);

    Ui::form_HelpDialog ui;
};
