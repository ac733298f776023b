// The debug log window.
#include "form_DebugMessages.h"

#include "CCore.h"
#include "CDebugMessageManager.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextCursor>

form_DebugMessages::form_DebugMessages(CCore* core)
    : QDialog(nullptr)
    , core(core)
{
    setupUi(this);
    // Escape and reject() would only hide it, redrawing unseen; a closed window that stays visible until its
    // deletion keeps the program from ending with its last window. So every close hides and deletes.
    setAttribute(Qt::WA_DeleteOnClose);
    debugMessageManager = core->getDebugMessageHandler();

    connect(cmd_clear, &QPushButton::clicked, this, &form_DebugMessages::clearDebugMessages);
    connect(debugMessageManager, &CDebugMessageManager::signNewDebugMessage, this,
        &form_DebugMessages::newDebugMessage);
    connect(cmd_connectionDump, &QPushButton::clicked, this, &form_DebugMessages::connectionDump);
    pendingRedraw.setSingleShot(true);
    connect(&pendingRedraw, &QTimer::timeout, this, &form_DebugMessages::redraw);
    redraw();
}

namespace {
constexpr int redrawIntervalMs = 100;
}

void form_DebugMessages::newDebugMessage(QString)
{
    // Each redraw lays out the whole log: the entries that come meanwhile wait for the next one, and the
    // first after a quiet spell is drawn at the next turn of the event loop.
    if (pendingRedraw.isActive())
        return;
    pendingRedraw.start(int(qMax<qint64>(0, redrawIntervalMs - sinceRedraw.elapsed())));
}

void form_DebugMessages::redraw()
{
    sinceRedraw.start();
    // Entries hold peer bytes and peer-chosen names: shown as the text they are, never as markup.
    textEdit->setPlainText(debugMessageManager->getAllMessages().join(QLatin1Char('\n')));
    textEdit->moveCursor(QTextCursor::Start);
}

void form_DebugMessages::clearDebugMessages()
{
    debugMessageManager->doClearAllMessages();
    textEdit->clear();
}

void form_DebugMessages::connectionDump()
{
    auto* box = new QMessageBox(QMessageBox::Information, QString(),
        QStringLiteral("DebugInformations from Core"), QMessageBox::Ok, this);
    box->setDefaultButton(QMessageBox::Ok);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(core->getConnectionDump());
    // The dump holds the peers' client names and versions; the informative label would take them for markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->show();
}
