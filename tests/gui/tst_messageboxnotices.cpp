// The notices' message boxes: plain text, and at most one modeless box of a kind at a time.
#include "messageboxnotices.h"
#include "usernotice.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

// Sends notices through UserNotices and inspects the message boxes that really appear among the
// application's top-level windows.
class tst_MessageBoxNotices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this once before the tests, so the boxes are in place before the first notice
    // is shown.
    void initTestCase() { installMessageBoxNotices(); }
    void atMostOneModelessBoxOfAKind();
};

namespace {
// Boxes that exist but are hidden or closed are left out, so the count is what the user sees.
QList<QMessageBox*> visibleBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}

UserNotice badSize(const QString& value)
{
    UserNotice notice;
    notice.icon = UserNotice::Icon::Critical;
    notice.text = QStringLiteral("CCore(addNewFileRecive)");
    notice.informativeText = QStringLiteral("Error convert QString to Quint64\nValue: ") + value;
    return notice;
}
} // namespace

void tst_MessageBoxNotices::atMostOneModelessBoxOfAKind()
{
    // Fifty notices differ only in their value, which doesn't make a new kind; the box keeps the
    // first value, 0.
    for (int i = 0; i < 50; ++i)
        UserNotices::show(badSize(QStringLiteral("<b>%1</b>").arg(i)));
    QList<QMessageBox*> boxes = visibleBoxes();
    QCOMPARE(boxes.size(), 1);
    QMessageBox* first = boxes.first();
    QVERIFY(!first->isModal());
    QCOMPARE(first->informativeText(), QStringLiteral("Error convert QString to Quint64\nValue: <b>0</b>"));
    QCOMPARE(first->findChild<QLabel*>("qt_msgbox_informativelabel")->textFormat(), Qt::PlainText);

    // A different main text is enough to make another kind, so a second box opens beside the
    // first.
    UserNotice other = badSize("1");
    other.text = QStringLiteral("Another notice");
    UserNotices::show(other);
    QCOMPARE(visibleBoxes().size(), 2);

    // Once the user has clicked it away, the next one of the kind shows.
    QPointer<QMessageBox> gone = first;
    // The box is deleted later, through the event loop, so the test waits for the guarded pointer
    // to clear; "first" dangles afterwards.
    first->close();
    QTRY_VERIFY(!gone);
    UserNotices::show(badSize("next"));
    QCOMPARE(visibleBoxes().size(), 2);
}

QTEST_MAIN(tst_MessageBoxNotices)
#include "tst_messageboxnotices.moc"
