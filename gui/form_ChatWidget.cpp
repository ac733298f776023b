// The chat window: history, sending, formatting, links, the file offer, and closing.
#include "form_ChatWidget.h"

#include "CCore.h"
#include "CUser.h"
#include "ChatEventEater.h"
#include "chatwindowrules.h"
#include "dialogs.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QScrollBar>

form_ChatWidget::form_ChatWidget(CUser* user, CCore* core, QWidget* parent)
    : QMainWindow(parent)
    , user(user)
    , core(core)
{
    setupUi(this);

    user->setChatWindowOpen(true);

    eventEater = new ChatEventEater(this);
    connect(eventEater, &ChatEventEater::sendMessage, send, &QPushButton::click);
    message->installEventFilter(eventEater);

    connect(user, &CUser::signNewMessageRecived, this, &form_ChatWidget::newMessageRecived);
    connect(user, &CUser::signOnlineStateChanged, this, &form_ChatWidget::changeWindowsTitle);
    connect(message, &QTextEdit::cursorPositionChanged, this, &form_ChatWidget::WorkAround);
    connect(cmd_SendFile, &QToolButton::clicked, this, &form_ChatWidget::newFileTransfer);
    // The view never follows a link itself: a click only reaches anchorClicked, which asks first.
    connect(chat, &ChatHistoryView::anchorClicked, this, &form_ChatWidget::anchorClicked);
    // Contact and core belong to the core's owner: when they go (a quit), the window goes too.
    connect(user, &QObject::destroyed, this, &form_ChatWidget::contactOrCoreGone);
    if (core)
        connect(core, &QObject::destroyed, this, &form_ChatWidget::contactOrCoreGone);

    textFont = user->getTextFont();
    textColor = user->getTextColor();

    connect(send, &QPushButton::clicked, this, &form_ChatWidget::sendMessageSignal);
    connect(txtColor, &QToolButton::clicked, this, &form_ChatWidget::setTextColor);
    connect(txtBold, &QToolButton::clicked, this, &form_ChatWidget::setBold);
    connect(txtFont, &QToolButton::clicked, this, &form_ChatWidget::setFont);

    if (textColor.isValid())
        message->setTextColor(textColor);
    message->setFont(textFont);

    resize(450, 400);
    changeWindowsTitle();
    addAllMessages();
    scrollHistoryToEnd();
}

form_ChatWidget::~form_ChatWidget() = default;

void form_ChatWidget::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (!closing) {
        closing = true;
        if (user) {
            user->setChatWindowOpen(false);
            disconnect(user, &CUser::signNewMessageRecived, this, &form_ChatWidget::newMessageRecived);
        }
    }
    // A nested dialog of this window still runs on the stack: it ends the window when it returns.
    if (openDialogs == 0)
        deleteLater();
}

void form_ChatWidget::beginDialog()
{
    ++openDialogs;
}

bool form_ChatWidget::endDialog()
{
    --openDialogs;
    if (!closing && user && core)
        return true;
    close();
    return false;
}

void form_ChatWidget::contactOrCoreGone()
{
    if (openDialogs == 0)
        close();
}

void form_ChatWidget::sendMessageSignal()
{
    if (!user || message->toPlainText().isEmpty())
        return;
    const QString html = message->toHtml();
    // What the contact does not take (it was deleted, the message is too long) stays in the input.
    const bool taken = user->takesMessage(html);
    user->slotSendChatMessage(html);
    if (taken)
        message->clear();
}

void form_ChatWidget::addAllMessages()
{
    if (!user) {
        chat->clear();
        return;
    }
    chat->showLines(user->getAllShownChatMessages(), user->droppedOlderLines());
    scrollHistoryToEnd();
}

void form_ChatWidget::newMessageRecived()
{
    if (!user)
        return;
    QScrollBar* bar = chat->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    chat->appendLines(user->getNewShownMessages());
    // Lines added below move nothing, and the view keeps the lines it shows when older ones go above them.
    if (atEnd)
        scrollHistoryToEnd();
}

void form_ChatWidget::addMessage(QString text)
{
    chat->appendLines({ ChatHtml::shownLine(text) });
}

void form_ChatWidget::scrollHistoryToEnd()
{
    QScrollBar* bar = chat->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void form_ChatWidget::setTextColor()
{
    beginDialog();
    const QColor picked = Dialogs::color(Qt::black, this);
    if (!endDialog())
        return;
    // A cancelled dialog gives an invalid colour: it changes nothing.
    if (!picked.isValid())
        return;
    textColor = picked;
    user->setTextColor(picked);
    message->setTextColor(picked);
}

void form_ChatWidget::setFont()
{
    beginDialog();
    const std::optional<QFont> picked = Dialogs::font(textFont, this);
    if (!endDialog() || !picked)
        return;
    textFont = *picked;
    user->setTextFont(textFont);
    message->setFont(textFont);
    message->setFocus();
}

void form_ChatWidget::setBold(bool t)
{
    // Made whole from its description: a font with attributes left unset would take them from the
    // application's font wherever it is set on a widget, and the stored family would be lost.
    QFont font;
    font.fromString(message->currentCharFormat().font().toString());
    font.setWeight(t ? QFont::Bold : QFont::Normal);
    // Underline and italic of the text at the cursor belong to that text, not to the stored font.
    font.setUnderline(textFont.underline());
    font.setItalic(textFont.italic());
    textFont = font;
    if (user)
        user->setTextFont(font);
    message->setFont(font);
}

void form_ChatWidget::WorkAround()
{
    if (applyingFirstCharacter || message->textCursor().position() != 1 || message->toPlainText().size() != 1)
        return;
    // The input was empty: the first character takes the stored colour and font again.
    applyingFirstCharacter = true;
    message->selectAll();
    if (textColor.isValid())
        message->setTextColor(textColor);
    message->setFont(textFont);
    QTextCursor cursor = message->textCursor();
    cursor.movePosition(QTextCursor::End);
    message->setTextCursor(cursor);
    applyingFirstCharacter = false;
}

void form_ChatWidget::changeWindowsTitle()
{
    if (!user)
        return;
    const ONLINESTATE state = user->getOnlineState();
    setWindowTitle(ChatWindowRules::windowTitle(user->getName(), state));
    setWindowIcon(QIcon(ChatWindowRules::stateIcon(state)));
}

void form_ChatWidget::showFileOfferRefused()
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(), tr("Sendfile"), QMessageBox::Ok, this);
    box->setInformativeText(tr("The other user must be online, filesend abborted"));
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void form_ChatWidget::newFileTransfer()
{
    if (!user || !core)
        return;
    if (user->getConnectionStatus() != CONNECTION_ONLINE) {
        showFileOfferRefused();
        return;
    }
    beginDialog();
    const QString path
        = Dialogs::openFileName(this, tr("Open File"), QStringLiteral("."), tr("all Files (*)"));
    if (!endDialog() || path.isEmpty())
        return;
    // The contact or the session may have gone while the dialog was open.
    if (user->getConnectionStatus() != CONNECTION_ONLINE || !core->isSessionUp()) {
        showFileOfferRefused();
        return;
    }
    core->addNewFileTransfer(path, user->getI2PDestination());
}

void form_ChatWidget::anchorClicked(QUrl url)
{
    const QUrl target = ChatWindowRules::linkTarget(url);
    if (target.isEmpty())
        return;
    // The peer wrote the link, so its text may show another address; and a browser reaches it outside I2P.
    // The encoded form shows the address as the browser will get it, with no look-alike or hidden characters.
    QMessageBox box(QMessageBox::Question, tr("Open link"),
        tr("Open this address in your web browser?") + QStringLiteral("\n\n")
            + target.toString(QUrl::FullyEncoded),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(tr("The other user wrote this link; its text may show another address. Your web "
                              "browser reaches it outside I2P, so the site can learn your network address."));
    box.setDefaultButton(QMessageBox::No);
    beginDialog();
    const QMessageBox::StandardButton answer = Dialogs::execBox(box);
    if (!endDialog() || answer != QMessageBox::Yes)
        return;
    QDesktopServices::openUrl(target);
}
