// The chat window of one contact: the history with links, formatted input, the file offer, title per
// presence.
#pragma once

#include "ui_form_ChatWidget.h"

#include <QColor>
#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>

class CCore;
class CUser;
class ChatEventEater;

class form_ChatWidget : public QMainWindow, private Ui::form_chatwidget
{
    Q_OBJECT
public:
    // Neither the contact nor the core is owned; the window marks the contact as having a chat window open.
    form_ChatWidget(CUser* user, CCore* core, QWidget* parent = nullptr);
    ~form_ChatWidget() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void sendMessageSignal();
    void addAllMessages();
    void addMessage(QString text);
    void setTextColor();
    void newMessageRecived();
    void setBold(bool t);
    void setFont();
    void WorkAround();
    void changeWindowsTitle();
    void newFileTransfer();
    void anchorClicked(QUrl url);
    void contactOrCoreGone();

private:
    // Around every nested dialog: while it runs, the user may quit and the core delete the contact.
    // endDialog() is false when the window must go no further; it then ends the window.
    void beginDialog();
    bool endDialog();
    void showFileOfferRefused();
    void scrollHistoryToEnd();

    QColor textColor;
    QPointer<CUser> user;
    QFont textFont;
    ChatEventEater* eventEater = nullptr;
    QPointer<CCore> core;
    int openDialogs = 0;
    bool closing = false;
    bool applyingFirstCharacter = false;
};
