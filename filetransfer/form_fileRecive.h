// The progress window of one incoming transfer, and the question that accepts or refuses it.
#pragma once

#include "transferprogress.h"
#include "ui_form_fileRecive.h"

#include <QDialog>
#include <QPointer>

class CFileTransferRecive;

class form_fileRecive : public QDialog, private Ui::form_FileRecive
{
    Q_OBJECT
public:
    explicit form_fileRecive(CFileTransferRecive* FileRecive);
    ~form_fileRecive() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window like any other close, so that it goes.
    void done(int result) override;

private Q_SLOTS:
    void slot_Button();
    void slot_allreadyRecivedSizeChanged(quint64 value);
    void slot_FileRecivedFinishedOK();
    void slot_FileReciveError();
    void slot_FileReciveAborted();

private:
    void init();
    void askAcceptFileRecive();
    // The engine is there and still waits for the user's answer.
    bool stillWaiting() const;

    // The engine may be freed under the window (the core goes at quit).
    QPointer<CFileTransferRecive> FileRecive;
    TransferProgress progress { 0 };
    bool abortPressed = false;
    // While the question runs its own event loop, a close is only noted: a window deleted there would be
    // freed under its own question.
    bool asking = false;
    bool closeWanted = false;
};
