// Message boxes for user notices: modal ones wait in a nested event loop, others return at once.
#include "messageboxnotices.h"

#include "usernotice.h"

#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

void installMessageBoxNotices()
{
    UserNotices::setHandler([](const UserNotice& notice) {
        // A peer can raise the modeless boxes at will: while one of a kind is open, more of it are dropped.
        static QHash<QString, QPointer<QMessageBox>> openModeless;
        const QString kind = QString::number(int(notice.icon)) + QLatin1Char('\n') + notice.text;
        if (!notice.modal && openModeless.value(kind))
            return;
        const QMessageBox::Icon icon = notice.icon == UserNotice::Icon::Critical ? QMessageBox::Critical
            : notice.icon == UserNotice::Icon::Warning                           ? QMessageBox::Warning
                                                                                 : QMessageBox::Information;
        auto* box = new QMessageBox(icon, QString(), notice.text, QMessageBox::Ok);
        // Notices quote bridge and peer texts: they are shown as text, never interpreted as markup.
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(notice.informativeText);
        if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::PlainText);
        box->setDefaultButton(QMessageBox::Ok);
        if (notice.modal) {
            box->exec();
            delete box;
        } else {
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false); // a message box is application-modal unless told otherwise
            openModeless.insert(kind, box);
            box->show();
        }
    });
}
