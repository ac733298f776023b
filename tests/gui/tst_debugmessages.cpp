// The debug log window: newest entry first, rebuilt after new entries, emptied, the connection dump, closing.
#include "CCore.h"
#include "CDebugMessageManager.h"
#include "CProtocol.h"
#include "CUser.h"
#include "corefixture.h"
#include "eventloopend.h"
#include "form_DebugMessages.h"
#include "guiresources.h"
#include "testprogramdir.h"
#include "waiting.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <memory>

namespace {

// Stands in for the main window's quit signal.
class Quitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void closeAllWindows();
};

// Windows a test opened and did not close; freed before the core they watch.
class OpenWindows
{
public:
    // A window that was deleted on closing has already set its QPointer to null, and deleting null
    // does nothing. Tests declare this object after the core, so it is destroyed first and the
    // windows go while the core still exists.
    ~OpenWindows() { qDeleteAll(list); }
    // The window gets no parent, so this list frees it unless closing it does so earlier.
    form_DebugMessages* open(CCore* core)
    {
        auto* window = new form_DebugMessages(core);
        list.append(window);
        window->show();
        return window;
    }

private:
    QList<QPointer<form_DebugMessages>> list;
};

// deleteLater() only posts an event, and a test body runs outside the event loop that would
// normally handle it. Sending these events by hand lets a QPointer be checked for null right
// afterwards.
void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString view(const form_DebugMessages* window)
{
    return window->textEdit->toPlainText();
}

// Looks at direct children only, so a box counts only while the window itself is its parent.
QList<QMessageBox*> dumpBoxes(const form_DebugMessages* window)
{
    return window->findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly);
}

// Compares the drawn pixels at size 24, as two QIcon objects cannot be compared directly. The null
// check keeps a missing resource from matching an equally empty icon.
bool sameIcon(const QIcon& icon, const QString& resource)
{
    const QImage expected = QIcon(resource).pixmap(24).toImage();
    return !expected.isNull() && icon.pixmap(24).toImage() == expected;
}

enum class CloseBy { Close, CloseButton, Escape, Reject, CloseAllWindows };

} // namespace

// Needed for CloseBy to serve as a column type in addColumn() and QFETCH.
Q_DECLARE_METATYPE(CloseBy)

class tst_DebugMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initGuiResources(); }

    void formHasItsWidgetsAndTexts();
    void showsTheLogNewestFirst();
    void showsAnEmptyLogEmpty();
    void rebuildsTheViewAfterNewEntries();
    void drawsAFloodOfEntriesOnceAsEveryEntryWould();
    void clearEmptiesLogAndView();
    void entriesShowAsTheTextTheyAre_data();
    void entriesShowAsTheTextTheyAre();
    void everyOpenWindowRedrawsUntilItIsClosed_data();
    void everyOpenWindowRedrawsUntilItIsClosed();
    void connectionDumpShowsTheCoresText_data();
    void connectionDumpShowsTheCoresText();
    void neverShowsThePrivateKey();
};

void tst_DebugMessages::formHasItsWidgetsAndTexts()
{
    // Declared before the core here and in the other tests, so it is destroyed after the core and
    // the windows.
    const TestProgramDir dir;
    CCore core;
    OpenWindows windows;
    form_DebugMessages* window = windows.open(&core);

    QCOMPARE(window->objectName(), QStringLiteral("form_DebugMessages"));
    QVERIFY(window->parent() == nullptr);
    QVERIFY(window->isWindow());
    QVERIFY(!window->isModal());
    QCOMPARE(window->size(), QSize(400, 300));
    QCOMPARE(window->windowTitle(), QStringLiteral("DebugMessages"));
    QVERIFY(sameIcon(window->windowIcon(), QStringLiteral(":/icons/userblue24.png")));

    auto* grid = window->findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    QVERIFY(grid);
    QCOMPARE(grid->spacing(), 6);
    QCOMPARE(grid->contentsMargins(), QMargins(9, 9, 9, 9));
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), window->textEdit);
    // The view can be typed into; rebuildsTheViewAfterNewEntries() relies on that.
    QVERIFY(!window->textEdit->isReadOnly());
    auto* row = window->findChild<QHBoxLayout*>(QStringLiteral("hboxLayout"));
    QVERIFY(row);
    QCOMPARE(grid->itemAtPosition(1, 0)->layout(), row);
    QCOMPARE(row->spacing(), 6);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));
    const QStringList names { "cmd_connectionDump", "cmd_clear", "cmd_close" };
    const QStringList texts { "ConnectionDump", "&Clear", "C&lose" };
    // The count is checked before the loop, because itemAt() returns null past the end and the
    // loop follows that pointer.
    QCOMPARE(row->count(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* button = qobject_cast<QPushButton*>(row->itemAt(i)->widget());
        QVERIFY(button);
        QCOMPARE(button->objectName(), names.at(i));
        QCOMPARE(button->text(), texts.at(i));
    }
}

void tst_DebugMessages::showsTheLogNewestFirst()
{
    const TestProgramDir dir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    // Clears whatever is in the log already, so that the three entries below are all the view can
    // show.
    log->doClearAllMessages();
    log->slotNewIncomingDebugMessage(QStringLiteral("first"));
    log->slotNewIncomingDebugMessage(QStringLiteral("second\nover two lines"));
    log->slotNewIncomingDebugMessage(QStringLiteral("third"));
    OpenWindows windows;
    const form_DebugMessages* window = windows.open(&core);

    // The entries are reversed but the lines within one are not: "second" still stands above "over
    // two lines".
    QCOMPARE(view(window), QStringLiteral("third\nsecond\nover two lines\nfirst"));
    QCOMPARE(window->textEdit->textCursor().position(), 0);
}

void tst_DebugMessages::showsAnEmptyLogEmpty()
{
    const TestProgramDir dir;
    CCore core;
    core.getDebugMessageHandler()->doClearAllMessages();
    OpenWindows windows;
    const form_DebugMessages* window = windows.open(&core);

    QVERIFY(window->textEdit->document()->isEmpty());
}

void tst_DebugMessages::rebuildsTheViewAfterNewEntries()
{
    const TestProgramDir dir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    OpenWindows windows;
    form_DebugMessages* window = windows.open(&core);
    // Thirty entries of two lines make sixty lines, more than a window 300 pixels high can show.
    for (int i = 0; i < 30; ++i)
        log->slotNewIncomingDebugMessage(QStringLiteral("entry %1\nsecond line").arg(i));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QScrollBar* scroll = window->textEdit->verticalScrollBar();
    // The scroll range appears only after the redraw and its layout have run in the event loop,
    // hence the waiting check.
    QTRY_VERIFY2(scroll->maximum() > 0, "the log should not fit the view");

    // The user scrolls to the end and types there; the next entry throws both away.
    window->textEdit->moveCursor(QTextCursor::End);
    QTest::keyClicks(window->textEdit, QStringLiteral("typed by the user"));
    QVERIFY(view(window).contains(QStringLiteral("typed by the user")));
    // Without this the later check for a scroll value of 0 would prove nothing, as the view might
    // never have left the top.
    QVERIFY(scroll->value() > 0);

    log->slotNewIncomingDebugMessage(QStringLiteral("newest"));
    // getAllMessages() already lists the newest entry first, so joining it gives the expected view
    // as it is. Waiting is needed because the redraw comes after the call that logs the entry.
    QTRY_COMPARE(view(window), log->getAllMessages().join(QLatin1Char('\n')));
    QVERIFY(view(window).startsWith(QStringLiteral("newest\nentry 29\n")));
    QVERIFY(!view(window).contains(QStringLiteral("typed by the user")));
    QCOMPARE(window->textEdit->textCursor().position(), 0);
    QCOMPARE(scroll->value(), 0);
}

void tst_DebugMessages::drawsAFloodOfEntriesOnceAsEveryEntryWould()
{
    const TestProgramDir dir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    OpenWindows windows;
    form_DebugMessages* window = windows.open(&core);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Moves the cursor away from the start, so that finding it at 0 later shows the redraw put it
    // there.
    window->textEdit->moveCursor(QTextCursor::End);
    // The spy starts after the window's first filling, which is therefore not counted.
    QSignalSpy redraws(window->textEdit, &QTextEdit::textChanged);

    // A transfer's dumps: many entries within one turn of the event loop.
    for (int i = 0; i < 500; ++i)
        log->slotNewIncomingDebugMessage(QStringLiteral("<INCOMING FROM Stream ID: 1>\nblock %1").arg(i));
    QTRY_VERIFY(view(window).startsWith(QStringLiteral("<INCOMING FROM Stream ID: 1>\nblock 499\n")));
    // The text is already right here; the extra wait gives a second, late redraw the time to
    // happen and be counted.
    settle(300);
    QCOMPARE(redraws.count(), 1);
    // What a redraw on the last entry shows: the whole log, newest first, the cursor at its start.
    QCOMPARE(view(window), log->getAllMessages().join(QLatin1Char('\n')));
    QCOMPARE(window->textEdit->textCursor().position(), 0);
}

void tst_DebugMessages::clearEmptiesLogAndView()
{
    const TestProgramDir dir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    log->slotNewIncomingDebugMessage(QStringLiteral("before"));
    OpenWindows windows;
    form_DebugMessages* window = windows.open(&core);
    QVERIFY(!view(window).isEmpty());

    // Clearing takes effect within the click, so both checks follow without waiting.
    QTest::mouseClick(window->cmd_clear, Qt::LeftButton);
    QVERIFY(log->getAllMessages().isEmpty());
    QVERIFY(window->textEdit->document()->isEmpty());

    // After clearing, the window must still follow the log, and the old entry must not come back.
    log->slotNewIncomingDebugMessage(QStringLiteral("after"));
    QTRY_COMPARE(view(window), QStringLiteral("after"));
}

void tst_DebugMessages::entriesShowAsTheTextTheyAre_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("bold") << QStringLiteral("<b>x</b>");
    QTest::newRow("whole page") << QStringLiteral("<html><body><h1>big</h1></body></html>");
    QTest::newRow("remote image") << QStringLiteral("<img src=\"http://example.org/x.png\">");
    QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc/passwd\">click</a>");
    QTest::newRow("entities") << QStringLiteral("&lt;b&gt; &amp; &nbsp;");
    // The entry ends in a line break, and the exact comparison demands that the view keeps it.
    QTest::newRow("markup in a dump") << QStringLiteral("<INCOMING FROM Stream ID: 1>\n0015<i>name</i>\n");
}

void tst_DebugMessages::entriesShowAsTheTextTheyAre()
{
    QFETCH(QString, entry);
    const TestProgramDir dir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    OpenWindows windows;
    const form_DebugMessages* window = windows.open(&core);
    // The entry is logged while the window is open, so it reaches the view through a redraw and
    // not through the first filling.
    log->doClearAllMessages();
    log->slotNewIncomingDebugMessage(entry);

    QTRY_COMPARE(view(window), entry);
    // Nothing of it became formatting, an image or a link.
    const QTextDocument* document = window->textEdit->document();
    // Goes through each piece of text of each paragraph, since equal plain text alone does not
    // show how the pieces are formatted.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QVERIFY(!format.isAnchor());
            QVERIFY(!format.isImageFormat());
            // Compares with the weight of an untouched format, so no fixed number for normal
            // weight is needed.
            QCOMPARE(format.fontWeight(), QTextCharFormat().fontWeight());
            QVERIFY(!format.fontItalic());
        }
    }
}

void tst_DebugMessages::everyOpenWindowRedrawsUntilItIsClosed_data()
{
    QTest::addColumn<CloseBy>("closeBy");
    QTest::newRow("close()") << CloseBy::Close;
    QTest::newRow("C&lose") << CloseBy::CloseButton;
    QTest::newRow("Escape") << CloseBy::Escape;
    QTest::newRow("reject()") << CloseBy::Reject;
    QTest::newRow("closeAllWindows") << CloseBy::CloseAllWindows;
}

void tst_DebugMessages::everyOpenWindowRedrawsUntilItIsClosed()
{
    QFETCH(CloseBy, closeBy);
    const TestProgramDir dir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    OpenWindows windows;
    QPointer<form_DebugMessages> first = windows.open(&core);
    QPointer<form_DebugMessages> second = windows.open(&core);
    Quitter quitter;
    // Connects both windows to the quit signal for every row, though only the CloseAllWindows row
    // emits it.
    for (form_DebugMessages* window : { first.data(), second.data() })
        connect(&quitter, &Quitter::closeAllWindows, window, &QWidget::close);
    QVERIFY(QTest::qWaitForWindowExposed(second));

    log->slotNewIncomingDebugMessage(QStringLiteral("to both"));
    QTRY_VERIFY(view(first).startsWith(QStringLiteral("to both")));
    QTRY_VERIFY(view(second).startsWith(QStringLiteral("to both")));

    const auto closeOne = [&](form_DebugMessages* window) {
        switch (closeBy) {
        case CloseBy::Close:
            window->close();
            break;
        case CloseBy::CloseButton:
            QTest::mouseClick(window->cmd_close, Qt::LeftButton);
            break;
        case CloseBy::Escape:
            // The key goes to the text field, not to the window, so the field must let Escape
            // through for the window to close.
            QTest::keyClick(window->textEdit, Qt::Key_Escape);
            break;
        case CloseBy::Reject:
            window->reject();
            break;
        // Nothing to do for a single window: the signal closes both at once, and that row returns
        // before closeOne() is called.
        case CloseBy::CloseAllWindows:
            break;
        }
    };
    if (closeBy == CloseBy::CloseAllWindows) {
        // The quit signal closes them all; the log goes on without them.
        Q_EMIT quitter.closeAllWindows();
        runDeferredDeletes();
        QVERIFY(first.isNull());
        QVERIFY(second.isNull());
        log->slotNewIncomingDebugMessage(QStringLiteral("to nobody"));
        return;
    }

    closeOne(first);
    // Right after closing, the window may be deleted already or just hidden; either is fine until
    // the deferred deletes have run.
    QVERIFY(first.isNull() || !first->isVisible());
    runDeferredDeletes();
    QVERIFY2(first.isNull(), "a closed debug window must be gone, not hidden");
    log->slotNewIncomingDebugMessage(QStringLiteral("to the second"));
    // The second window shows the new entry above the old one, so closing the first did not cut it
    // off from the log.
    QTRY_VERIFY(view(second).startsWith(QStringLiteral("to the second\nto both")));

    // The last one closed the same way lets the program end.
    QVERIFY(endsTheEventLoop([&] { closeOne(second); }));
    runDeferredDeletes();
    QVERIFY(second.isNull());
}

void tst_DebugMessages::connectionDumpShowsTheCoresText_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown");
    // The head stops after the tab that precedes the bridge name, so a row can accept any name.
    // The first row adds a line break directly, which demands an empty one.
    const QString head
        = QStringLiteral("< Stream Controller >\n\tNetwork:\tI2P\n\tStreamControllerBridgeName:\t");
    QTest::newRow("before the first session")
        << 0 << QStringList { head + QStringLiteral("\n"), QStringLiteral("< Streams >\n") }
        << QStringList { QStringLiteral("StreamID") };
    QTest::newRow("online, a contact connected")
        << 1
        << QStringList { head,
               QStringLiteral("\tStreamID:\t1\n\tStreamMode:\tCONNECT\n\tConnectionTrust:\tKNOWN\n"),
               QStringLiteral("\tUser:\t\tPeer\n\tClientName:\t\t<b>Bold</b> & <i>co</i>\n") }
        << QStringList { QStringLiteral("The Core is stopped !") };
    // Being offline after a session gives a different text from never having been online: the
    // stopped notice replaces the whole controller part, which the first row expects to see.
    QTest::newRow("offline again") << 2 << QStringList { QStringLiteral("The Core is stopped !") }
                                   << QStringList { QStringLiteral("< Stream Controller >") };
}

void tst_DebugMessages::connectionDumpShowsTheCoresText()
{
    QFETCH(int, stage);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);
    CoreRig rig;
    CCore* core = rig.build();
    // Stages build on each other: stage 2 first goes online and connects the contact like stage 1,
    // and only then goes offline.
    if (stage >= 1) {
        CUser* peer = rig.addContact(testDestination(1));
        QVERIFY(rig.goOnline());
        PeerStream stream = rig.connectByDial(peer);
        QVERIFY(stream.isValid());
        // A peer picks its own client name; the dump shows it as it is.
        const QString name = QStringLiteral("<b>Bold</b> & <i>co</i>");
        stream.send(CProtocol::framed(MSG_CLIENT_NAME, name.toUtf8()));
        // The name arrives over the stream, so the test waits until the core has taken it in; a
        // dump made earlier would lack it.
        QVERIFY(QTest::qWaitFor([&] { return peer->getClientName() == name; }));
    }
    if (stage == 2) {
        core->setOnlineStatus(ONLINESTATE_OFFLINE);
        QCOMPARE(core->getOnlineStatus(), ONLINESTATE_OFFLINE);
    }
    OpenWindows windows;
    QPointer<form_DebugMessages> window = windows.open(core);

    QTest::mouseClick(window->cmd_connectionDump, Qt::LeftButton);
    // The second click works only if the first box leaves the window usable, and it must open a
    // box of its own instead of reusing the first.
    QTest::mouseClick(window->cmd_connectionDump, Qt::LeftButton);
    const QList<QMessageBox*> boxes = dumpBoxes(window);
    QCOMPARE(boxes.size(), 2);
    for (QMessageBox* box : boxes) {
        QVERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->text(), QStringLiteral("DebugInformations from Core"));
        // Compares with a dump made now, so the core's state must not change between the clicks
        // and this line.
        QCOMPARE(box->informativeText(), core->getConnectionDump());
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        // This is the object name Qt gives the label that shows the informative text. The box
        // offers no direct access to the label, and the text format actually in force can only be
        // read there.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(label);
        // As plain text the peer's "<b>Bold</b>" appears letter for letter; as rich text it would
        // turn into formatting.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        for (const QString& text : shown)
            QVERIFY2(label->text().contains(text), qPrintable(text));
        for (const QString& text : notShown)
            QVERIFY2(!label->text().contains(text), qPrintable(text));
    }
    // The boxes block nothing: the window still takes entries.
    core->getDebugMessageHandler()->slotNewIncomingDebugMessage(QStringLiteral("while the dump is open"));
    QTRY_VERIFY(view(window).startsWith(QStringLiteral("while the dump is open")));

    // Ok frees a box; the others go with the window.
    QPointer<QMessageBox> okd = boxes.first();
    QPointer<QMessageBox> left = boxes.last();
    QTest::mouseClick(okd->button(QMessageBox::Ok), Qt::LeftButton);
    runDeferredDeletes();
    QVERIFY(okd.isNull());
    // Only the window is closed here. The second box was never answered and must go as the
    // window's child.
    window->close();
    runDeferredDeletes();
    QVERIFY(window.isNull());
    QVERIFY(left.isNull());
}

void tst_DebugMessages::neverShowsThePrivateKey()
{
    CoreRig rig;
    CCore* core = rig.build();
    OpenWindows windows;
    form_DebugMessages* window = windows.open(core);
    // Collects the full text after each change, so a key shown for a moment and then replaced
    // would still be found.
    QStringList views;
    connect(window->textEdit, &QTextEdit::textChanged, window, [&] { views << view(window); });

    // No key stored: the bridge generates one and echoes it in the session's status.
    QVERIFY(rig.goOnline());
    // A stored key shows that the bridge really handed one out in this run.
    QVERIFY(!rig.dir.value(QStringLiteral("Network/SamPrivKey")).toString().isEmpty());
    const QString key = QString::fromLatin1(FakeSamBridge::privateKey());
    // The key text starts with the public part, which may appear in the log. Only what follows it
    // is searched for, or a harmless public address would fail the test.
    const QString privatePart = key.mid(FakeSamBridge::publicKey().size());
    // Waits until both replies have been shown. Without these two lines the loop below could pass
    // simply because nothing had been drawn yet.
    QTRY_VERIFY(views.join(QString()).contains(QStringLiteral("DEST REPLY")));
    QTRY_VERIFY(views.join(QString()).contains(QStringLiteral("SESSION STATUS")));
    for (const QString& shown : views)
        QVERIFY(!shown.contains(privatePart));
}

QTEST_MAIN(tst_DebugMessages)
#include "tst_debugmessages.moc"
