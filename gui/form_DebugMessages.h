// The debug log window: the SAM conversation newest first, emptied on request, and the core's connection
// dump.
#pragma once

#include "ui_form_DebugMessages.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class CCore;
class CDebugMessageManager;

class form_DebugMessages : public QDialog, public Ui::form_DebugMessages
{
    Q_OBJECT
public:
    // A top-level window that deletes itself however it is closed.
    explicit form_DebugMessages(CCore* core);

private Q_SLOTS:
    void newDebugMessage(QString Message);
    void clearDebugMessages();
    void connectionDump();

private:
    void redraw();

    CCore* core;
    CDebugMessageManager* debugMessageManager;
    // A flood of entries (a transfer's dumps) is drawn at most once per interval, the newest state each time.
    QTimer pendingRedraw;
    QElapsedTimer sinceRedraw;
};
