// The progress window of one outgoing transfer.
#pragma once

#include "transferprogress.h"
#include "ui_form_fileSend.h"

#include <QDialog>
#include <QPointer>

class CFileTransferSend;

class form_fileSend : public QDialog, private Ui::form_FileSend
{
    Q_OBJECT
public:
    explicit form_fileSend(CFileTransferSend* FileTransfer);
    ~form_fileSend() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape closes the window like any other close, so that it goes.
    void done(int result) override;

private Q_SLOTS:
    void slot_allreadySendedSizeChanged(quint64 value);
    void slot_FileTransferFinishedOK();
    void slot_FileTransferError();
    void slot_FileTransferAccepted(bool t);
    void slot_FileTransferAborted();
    void slot_Button();

private:
    void init();

    // The engine may be freed under the window (the core goes at quit).
    QPointer<CFileTransferSend> FileTransfer;
    TransferProgress progress { 0 };
    bool abortPressed = false;
};
