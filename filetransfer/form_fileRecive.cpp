// The receive progress window: it asks first when the transfer waits, then follows its engine until the end.
#include "form_fileRecive.h"

#include "CFileTransferRecive.h"
#include "dialogs.h"
#include "filesizetext.h"
#include "mainwindowrules.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>

form_fileRecive::form_fileRecive(CFileTransferRecive* FileRecive)
    : QDialog(nullptr)
    , FileRecive(FileRecive)
{
    setupUi(this);
    // File name and version come from the sender: never markup.
    label_4->setTextFormat(Qt::PlainText);
    label_10->setTextFormat(Qt::PlainText);
    if (!FileRecive) {
        close();
        return;
    }
    init();
    connect(FileRecive, &CFileTransferRecive::signFileRecivedFinishedOK, this,
        &form_fileRecive::slot_FileRecivedFinishedOK);
    connect(FileRecive, &CFileTransferRecive::signAllreadyRecivedSizeChanged, this,
        &form_fileRecive::slot_allreadyRecivedSizeChanged);
    connect(
        FileRecive, &CFileTransferRecive::signFileReciveError, this, &form_fileRecive::slot_FileReciveError);
    connect(FileRecive, &CFileTransferRecive::signFileReciveAborted, this,
        &form_fileRecive::slot_FileReciveAborted);
    connect(pushButton, &QPushButton::pressed, this, &form_fileRecive::slot_Button);
    FileRecive->setFileReciveWindowOpen(true);
    if (FileRecive->hasEnded()) {
        // Opened on a transfer that is already over: it shows how it ended and goes.
        if (FileRecive->hasFinishedOK())
            checkBox_4->setChecked(true);
        close();
    } else if (!FileRecive->isFileReciveAccepted()) {
        askAcceptFileRecive();
    }
}

form_fileRecive::~form_fileRecive()
{
    if (FileRecive)
        FileRecive->setFileReciveWindowOpen(false);
}

void form_fileRecive::init()
{
    label_4->setText(MainWindowRules::plainPeerText(FileRecive->getFileName()));
    const FileSizeText size = fileSizeText(FileRecive->getFileSize());
    label_6->setText(size.number);
    label_7->setText(size.unit);
    checkBox_3->setChecked(true);
    progress = TransferProgress(FileRecive->getFileSize());
    progressBar->setMinimum(0);
    progressBar->setMaximum(progress.maximum());
    progressBar->setValue(progress.value(FileRecive->getAllreadyRecivedSize()));
    label_10->setText(MainWindowRules::plainPeerText(FileRecive->getProtocolVersion()));
}

bool form_fileRecive::stillWaiting() const
{
    return FileRecive && !FileRecive->hasEnded() && !FileRecive->isFileReciveAccepted();
}

void form_fileRecive::askAcceptFileRecive()
{
    asking = true;
    QMessageBox box;
    box.setText(QStringLiteral("Incoming FileTransfer"));
    box.setInformativeText(QStringLiteral("Do you want to accept it ?\nFileName: ")
        + MainWindowRules::plainPeerText(FileRecive->getFileName()) + QStringLiteral("\nFileSize: ")
        + fileSizeText(FileRecive->getFileSize()).joined());
    // The name is the sender's: the box shows it as it is, not as markup.
    box.setTextFormat(Qt::PlainText);
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowModality(Qt::WindowModal);
    const bool yes = Dialogs::execBox(box) == QMessageBox::Yes;

    QString path;
    // No save dialog for a transfer that ended while the box was open.
    if (yes && stillWaiting() && !closeWanted)
        path = Dialogs::saveFileName(
            nullptr, QStringLiteral("File Save"), QStringLiteral("./") + FileRecive->getFileName());
    asking = false;

    if (closeWanted || !stillWaiting()) {
        // Ended meanwhile: the answer is dropped, nothing is written, no file is made.
        close();
        return;
    }
    const bool accept = yes && !path.isEmpty();
    FileRecive->acceptOrRejectFileRecive(accept ? path : QString(), accept);
    if (!accept) {
        close();
        return;
    }
    if (FileRecive)
        label_4->setText(MainWindowRules::plainPeerText(FileRecive->getFileName()));
}

void form_fileRecive::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (asking) {
        closeWanted = true;
        return;
    }
    deleteLater();
}

void form_fileRecive::done(int result)
{
    Q_UNUSED(result);
    close();
}

void form_fileRecive::slot_Button()
{
    // A second press before the window is gone must not reach the engine again.
    if (abortPressed)
        return;
    abortPressed = true;
    if (FileRecive)
        FileRecive->slotAbbortFileRecive();
    close();
}

void form_fileRecive::slot_allreadyRecivedSizeChanged(quint64 value)
{
    progressBar->setValue(progress.value(value));
}

void form_fileRecive::slot_FileRecivedFinishedOK()
{
    checkBox_4->setChecked(true);
    close();
}

void form_fileRecive::slot_FileReciveError()
{
    close();
}

void form_fileRecive::slot_FileReciveAborted()
{
    close();
}
