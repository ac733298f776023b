// The send progress window: it follows its engine's signals and goes when the transfer ends.
#include "form_fileSend.h"

#include "CFileTransferSend.h"
#include "filesizetext.h"
#include "mainwindowrules.h"

#include <QCloseEvent>

// Shows one outgoing transfer and passes the user's abort on to it. The constructor connects the
// engine's signals, fills the fields, then reports the window as open; from there the signals move
// the bar and tick the boxes. A finish, a refusal, an error, an abort or the user's own close all
// lead to closeEvent, which schedules the deletion, and the destructor reports the window as
// closed.
form_fileSend::form_fileSend(CFileTransferSend* FileTransfer)
    : QDialog(nullptr)
    , FileTransfer(FileTransfer)
{
    setupUi(this);
    // File name and version come from the contact's side: never markup.
    label_4->setTextFormat(Qt::PlainText);
    label_10->setTextFormat(Qt::PlainText);
    if (!FileTransfer) {
        close();
        return;
    }
    connect(FileTransfer, &CFileTransferSend::signAllreadySendedSizeChanged, this,
        &form_fileSend::slot_allreadySendedSizeChanged);
    connect(FileTransfer, &CFileTransferSend::signFileTransferFinishedOK, this,
        &form_fileSend::slot_FileTransferFinishedOK);
    connect(FileTransfer, &CFileTransferSend::signFileTransferAccepted, this,
        &form_fileSend::slot_FileTransferAccepted);
    connect(FileTransfer, &CFileTransferSend::signFileTransferAborted, this,
        &form_fileSend::slot_FileTransferAborted);
    connect(FileTransfer, &CFileTransferSend::signFileTransferError, this,
        &form_fileSend::slot_FileTransferError);
    connect(pushButton, &QPushButton::pressed, this, &form_fileSend::slot_Button);
    init();
    // Must come after the connections: for a transfer already accepted and still running, this
    // call emits signFileTransferAccepted(true), which ticks the boxes of a window opened late.
    FileTransfer->setFileSendWindowOpen(true);
    // Opened on a transfer that is already over: it shows how it ended and goes.
    if (FileTransfer->hasEnded()) {
        // For an ended transfer setFileSendWindowOpen emits no acceptance, so the boxes are set
        // from the engine's state.
        if (FileTransfer->isFileTransferAccepted()) {
            checkBox_2->setChecked(true);
            checkBox_3->setChecked(true);
        }
        if (FileTransfer->isFileTransferFinished())
            checkBox_4->setChecked(true);
        close();
    }
}

form_fileSend::~form_fileSend()
{
    if (FileTransfer)
        FileTransfer->setFileSendWindowOpen(false);
}

void form_fileSend::init()
{
    label_4->setText(MainWindowRules::plainPeerText(FileTransfer->getFileName()));
    const FileSizeText size = fileSizeText(quint64(FileTransfer->getFileSize()));
    label_6->setText(size.number);
    label_7->setText(size.unit);
    // The bar's maximum and value both come from this object, so it needs the file size first.
    progress = TransferProgress(quint64(FileTransfer->getFileSize()));
    progressBar->setMinimum(0);
    progressBar->setMaximum(progress.maximum());
    progressBar->setValue(progress.value(quint64(FileTransfer->getAllreadySendedSize())));
    label_10->setText(MainWindowRules::plainPeerText(FileTransfer->getProtocolVersion()));
}

void form_fileSend::closeEvent(QCloseEvent* event)
{
    // Deletion waits for the event loop, so the constructor or slot that called close() can still
    // finish, and a repeated close does no harm.
    event->ignore();
    deleteLater();
}

void form_fileSend::done(int result)
{
    Q_UNUSED(result);
    close();
}

void form_fileSend::slot_allreadySendedSizeChanged(quint64 value)
{
    progressBar->setValue(progress.value(value));
}

void form_fileSend::slot_FileTransferFinishedOK()
{
    checkBox_4->setChecked(true);
    close();
}

void form_fileSend::slot_FileTransferError()
{
    close();
}

void form_fileSend::slot_FileTransferAccepted(bool t)
{
    if (!t) {
        close();
        return;
    }
    checkBox_2->setChecked(true);
    checkBox_3->setChecked(true);
}

void form_fileSend::slot_FileTransferAborted()
{
    close();
}

void form_fileSend::slot_Button()
{
    // A second press before the window is gone must not reach the engine again.
    if (abortPressed)
        return;
    abortPressed = true;
    // In this window only the button asks the engine to abort; closing it any other way does not.
    if (FileTransfer)
        FileTransfer->slotAbbortFileSend();
    close();
}
