// Message boxes for user notices: modal ones wait in a nested event loop, others return at once.
#include "messageboxnotices.h"

#include "usernotice.h"

#include <QMessageBox>

void installMessageBoxNotices()
{
    UserNotices::setHandler([](const UserNotice& notice) {
        // Critical is tested first, then Warning; any other icon value shows as Information.
        const QMessageBox::Icon icon = notice.icon == UserNotice::Icon::Critical ? QMessageBox::Critical
            : notice.icon == UserNotice::Icon::Warning                          ? QMessageBox::Warning
                                                                                : QMessageBox::Information;
        // The box has no parent that would delete it, so each branch below has to free it.
        auto* box = new QMessageBox(icon, QString(), notice.text, QMessageBox::Ok);
        box->setInformativeText(notice.informativeText);
        box->setDefaultButton(QMessageBox::Ok);
        if (notice.modal) {
            box->exec();
            delete box;
        } else {
            // show() returns while the box is still open, so it can't be deleted here as after
            // exec(); closing it frees it.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        }
    });
}
