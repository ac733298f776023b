// The chat window on a core whose bridge is scripted: keys, sending, history, links, formatting, file offer.
#include "CUser.h"
#include "ChatEventEater.h"
#include "answeringdialogs.h"
#include "chattextwidgets.h"
#include "chatwindowrules.h"
#include "corefixture.h"
#include "form_ChatWidget.h"
#include "form_MainWindow.h"
#include "guiresources.h"

#include <QDesktopServices>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Stands in for the desktop's browser. QDesktopServices::setUrlHandler() calls the handler by the
// slot name given as a string, so open() must remain a slot taking one QUrl and keep its name; a
// rename compiles but the tests then record nothing.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Drives form_ChatWidget through key events, button clicks and signals, and checks the outcome in
// the contact, the history view and the scripted peer. Each test starts with a new rig holding one
// offline contact, alice; a test that needs a stream calls bringContactOnline(). Dialogs are
// answered by AnsweringDialogs, which has to be given its answer before the click that opens the
// dialog, because the click returns after the dialog is done.
class tst_ChatWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void keyFilter_data();
    void keyFilter();
    void keysInTheInput_data();
    void keysInTheInput();
    void whatIsSentIsTheInputDocument();
    void sentOverTheStreamAndShown();
    void linesForADeletedContactAreNeitherSentNorQueued();
    void aMessageTooLongStaysInTheInput();

    void openingShowsHistoryAndClearsUnread();
    void linesArriveWhileOpen();
    void scrolledUpStaysAtEndFollows();
    void longNameShowsNoDocumentHead();
    void eachLineIsABlockOfItsOwn();
    void theWindowHoldsWhatTheHistoryKeeps();

    void linkClicks_data();
    void linkClicks();
    void clickOnARenderedLink();

    void titleAndIcon_data();
    void titleAndIcon();
    void renameWaitsForTheNextStateChange();

    void boldIsStoredInTheContact();
    void colourIsStoredAndDialogOpensOnBlack();
    void cancelledColourChangesNothing();
    void fontIsStoredCancelledChangesNothing();
    void underlineAndItalicAreNotStored();

    void fileOfferToAnOfflineContact();
    void fileOfferToAnOnlineContact();
    void fileOfferWhenTheContactLeavesDuringTheDialog();

    void quitDuringADialog_data();
    void quitDuringADialog();
    void closingUnmarksTheContact();
    void openedFromTheMainWindowAndClosedAtQuit();

private:
    form_ChatWidget* openWindow();
    static QTextEdit* input(form_ChatWidget* w)
    {
        // Found by object name, the same "message" that the key filter looks for in
        // keyFilter_data(). Renaming the widget breaks both this lookup and sending by Return.
        return w->findChild<QTextEdit*>(QStringLiteral("message"));
    }
    static ChatHistoryView* history(form_ChatWidget* w)
    {
        return w->findChild<ChatHistoryView*>(QStringLiteral("chat"));
    }
    static QToolButton* button(form_ChatWidget* w, const char* name)
    {
        return w->findChild<QToolButton*>(QLatin1String(name));
    }
    // The contact is connected through a dial and reports itself online.
    bool bringContactOnline();
    // Types any text, one character at a time, as a keyboard with that layout would.
    static void type(QWidget* widget, const QString& text);
    // The format of the first character typed into an empty input.
    static QTextCharFormat firstCharacterFormat(form_ChatWidget* w);

    std::unique_ptr<CoreRig> rig;
    // Not owned: the contact goes away with the rig's core. A test that deletes the core itself
    // must set this to null afterwards, as quitDuringADialog() does.
    CUser* user = nullptr;
    PeerStream peer;
    // Guarded pointers, because a closed window deletes itself from the event loop. Its entry then
    // turns null, and deleting null in cleanup() does nothing.
    QList<QPointer<form_ChatWidget>> windows;
};

void tst_ChatWindow::initTestCase()
{
    initGuiResources();
}

void tst_ChatWindow::init()
{
    rig = std::make_unique<CoreRig>();
    rig->build();
    user = rig->addContact(testDestination(1), QStringLiteral("alice"));
    QVERIFY(user);
}

void tst_ChatWindow::cleanup()
{
    // Windows go before the rig, since each was built with pointers to the contact and the core.
    // Deleting a window that was closed but is still waiting for its own deletion is fine too: Qt
    // drops the pending event along with the object.
    for (const QPointer<form_ChatWidget>& w : std::as_const(windows))
        delete w.data();
    windows.clear();
    peer = PeerStream();
    rig.reset();
    user = nullptr;
}

form_ChatWidget* tst_ChatWindow::openWindow()
{
    // The window has no parent that would delete it, so it is listed at once for cleanup(), which
    // also covers tests that leave early on a failed check.
    auto* w = new form_ChatWidget(user, rig->core.get(), nullptr);
    windows.append(w);
    return w;
}

// The order matters: the own side must be online before it can dial, and the peer can report its
// state only over the stream that the dial gives. Returns false at the first step that fails; the
// last step waits for the event loop to deliver the packet.
bool tst_ChatWindow::bringContactOnline()
{
    if (!rig->goOnline())
        return false;
    peer = rig->connectByDial(user);
    if (!peer.isValid())
        return false;
    // Framed like the packet in sentOverTheStreamAndShown(): four hex digits of length, then four
    // of kind. The length 0004 covers the kind alone, so no payload follows.
    peer.send("00040004"); // the peer's state: online
    return QTest::qWaitFor([&] { return user->getOnlineState() == ONLINESTATE_ONLINE; });
}

void tst_ChatWindow::type(QWidget* widget, const QString& text)
{
    // Splitting by code point sends a character outside the basic plane, such as the globe emoji,
    // as one key event carrying both of its UTF-16 units, not as two broken halves. The key code
    // is left unknown because the text is what the input inserts.
    for (const char32_t c : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
}

QTextCharFormat tst_ChatWindow::firstCharacterFormat(form_ChatWidget* w)
{
    QTextEdit* edit = input(w);
    // Whatever the input held is lost. On an input that is already empty, clear() keeps the
    // current character format, so a colour or font chosen just before still shows in the typed
    // letter.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTextCursor cursor(edit->document());
    // At position 1 charFormat() describes the character before the cursor, which is the "x" just
    // typed.
    cursor.setPosition(1);
    return cursor.charFormat();
}

// The rule these rows pin down: an event is taken only when it is a press of Key_Return on the
// object named "message", with either no modifier or Control alone.
void tst_ChatWindow::keyFilter_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("taken");

    const int press = QEvent::KeyPress;
    QTest::newRow("Return") << "message" << press << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("Control+Return") << "message" << press << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                    << true;
    QTest::newRow("Shift+Return") << "message" << press << int(Qt::Key_Return) << int(Qt::ShiftModifier)
                                  << false;
    QTest::newRow("Alt+Return") << "message" << press << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
    // Control is held here as well, yet the key is left alone: the filter has to compare the whole
    // set of modifiers and not merely test for the Control bit.
    QTest::newRow("Control+Shift+Return")
        << "message" << press << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
    QTest::newRow("Control+Alt+Return")
        << "message" << press << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::AltModifier) << false;
    // The keypad's key has its own code, Key_Enter, and carries the keypad modifier, so it passes
    // through to the input and starts a new line there.
    QTest::newRow("keypad Enter") << "message" << press << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                  << false;
    QTest::newRow("a letter") << "message" << press << int(Qt::Key_A) << int(Qt::NoModifier) << false;
    // One keystroke gives a press and a release. Taking the release too would send twice for each
    // Return.
    QTest::newRow("Return released") << "message" << int(QEvent::KeyRelease) << int(Qt::Key_Return)
                                     << int(Qt::NoModifier) << false;
    QTest::newRow("Return on another object")
        << "chat" << press << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
}

void tst_ChatWindow::keyFilter()
{
    QFETCH(QString, objectName);
    QFETCH(int, type);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, taken);

    ChatEventEater eater;
    // The filter is called directly, without a window or event loop; a plain QObject with the
    // right name is enough as target. Taking the event and emitting sendMessage must go together,
    // so the count is 1 for a taken event and 0 otherwise.
    QSignalSpy sent(&eater, &ChatEventEater::sendMessage);
    QObject target;
    target.setObjectName(objectName);
    QKeyEvent event(QEvent::Type(type), key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(eater.eventFilter(&target, &event), taken);
    QCOMPARE(sent.count(), taken ? 1 : 0);

    // This is a bare QEvent and no QKeyEvent, so the filter has to look at the type before it
    // treats an event as a key.
    QEvent other(QEvent::FocusIn);
    QVERIFY(!eater.eventFilter(&target, &other));
}

void tst_ChatWindow::keysInTheInput_data()
{
    QTest::addColumn<QString>("typed"); // before the key; "" leaves the input empty
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("sends");
    QTest::addColumn<QString>("inputAfter"); // plain text, when nothing is sent

    QTest::newRow("Return sends") << "hi" << int(Qt::Key_Return) << int(Qt::NoModifier) << true << "";
    QTest::newRow("Control+Return sends")
        << "hi" << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << "";
    QTest::newRow("Shift+Return starts a line")
        << "hi" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << "hi\n";
    QTest::newRow("keypad Enter starts a line")
        << "hi" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << "hi\n";
    // With Alt the key neither sends nor adds a line: the text stays "hi", whereas Shift and the
    // keypad leave "hi\n".
    QTest::newRow("Alt+Return does not send")
        << "hi" << int(Qt::Key_Return) << int(Qt::AltModifier) << false << "hi";
    QTest::newRow("Control+Shift+Return does not send")
        << "hi" << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << "hi";
    // Compare with the next row: an input without any text is not sent, but three blanks are. The
    // test for emptiness must therefore not trim the text.
    QTest::newRow("Return on an empty input does nothing")
        << "" << int(Qt::Key_Return) << int(Qt::NoModifier) << false << "";
    QTest::newRow("blanks are sent") << "   " << int(Qt::Key_Return) << int(Qt::NoModifier) << true << "";
}

void tst_ChatWindow::keysInTheInput()
{
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, sends);
    QFETCH(QString, inputAfter);

    form_ChatWidget* w = openWindow();
    QTextEdit* edit = input(w);
    QTest::keyClicks(edit, typed);
    // Taken before the key, because sending empties the input and the document could not be read
    // afterwards.
    const QString html = edit->toHtml();
    QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    // The contact is offline: a message sent is queued, document and all.
    if (sends) {
        // Comparing with a list of one checks two things at once: the queued text is the full
        // document, and the key queued it exactly once.
        QCOMPARE(user->getUnsentMessages(), QStringList { html });
        QVERIFY(edit->toPlainText().isEmpty());
    } else {
        QVERIFY(user->getUnsentMessages().isEmpty());
        QCOMPARE(edit->toPlainText(), inputAfter);
    }
}

void tst_ChatWindow::whatIsSentIsTheInputDocument()
{
    form_ChatWidget* w = openWindow();
    QTextEdit* edit = input(w);
    // A line break of its own is text: such an input is sent.
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    // After Shift+Return the plain text is "\n", which is not empty, so Return queues it as the
    // first message. The text typed below becomes the second, hence the count of 2 and the use of
    // last().
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(user->getUnsentMessages().size(), 1);

    type(edit, QStringLiteral("Grüße, привет 🌍"));
    const QString html = edit->toHtml();
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(user->getUnsentMessages().size(), 2);
    const QString sent = user->getUnsentMessages().last();
    QCOMPARE(sent, html);
    // The whole document, with the encoding declaration Qt 6 writes; the peer's parser reads it as any other
    // head element.
    QVERIFY(sent.startsWith(QStringLiteral("<!DOCTYPE HTML PUBLIC")));
    QVERIFY(sent.contains(QStringLiteral("<meta charset=\"utf-8\" />")));
    // Reading the document back with Qt's HTML parser shows that umlauts, Cyrillic and a character
    // of two UTF-16 units survive the way through toHtml().
    QTextDocument peerView;
    peerView.setHtml(sent);
    QCOMPARE(peerView.toPlainText(), QStringLiteral("Grüße, привет 🌍"));
}

void tst_ChatWindow::sentOverTheStreamAndShown()
{
    QVERIFY(bringContactOnline());
    form_ChatWidget* w = openWindow();
    QTextEdit* edit = input(w);
    type(edit, QStringLiteral("Grüße"));
    // Converted to UTF-8 before it is measured, because the packet's length counts bytes: "Grüße"
    // has 5 characters but takes 7 bytes.
    const QByteArray payload = edit->toHtml().toUtf8();
    QTest::keyClick(edit, Qt::Key_Return);

    // The length is written as four lower-case hex digits, padded with zeros, and includes the
    // four digits of the kind but not itself. A payload of 500 bytes gives 504, which is "01f8",
    // followed by "0003" and the payload.
    const QByteArray packet
        = QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + "0003" + payload;
    QCOMPARE(peer.takeUntilEcho(), packet);
    // A message that went out over the stream must not be queued as well, or the contact would get
    // it again later.
    QVERIFY(user->getUnsentMessages().isEmpty());
    const QString shown = history(w)->toPlainText();
    QVERIFY2(shown.startsWith(QStringLiteral("Me (")) && shown.contains(QStringLiteral("Grüße")),
        qPrintable(shown));
}

// Walks one contact through queueing, delivery, direct sending and queueing again, and then
// deletes it with one message still waiting. The test keeps using the contact afterwards, so it
// relies on the object still existing after deleteUserByI2PDestination().
void tst_ChatWindow::linesForADeletedContactAreNeitherSentNorQueued()
{
    form_ChatWidget* w = openWindow();
    type(input(w), QStringLiteral("waiting"));
    QTest::keyClick(input(w), Qt::Key_Return);
    QCOMPARE(user->getUnsentMessages().size(), 1);
    QVERIFY(bringContactOnline());
    // Takes what the stream has carried so far, including the delivery of "waiting", off the
    // peer's buffer.
    peer.takeUntilEcho();
    type(input(w), QStringLiteral("second"));
    QTest::keyClick(input(w), Qt::Key_Return);
    // An empty queue here covers both messages: "waiting" left it when the contact came online,
    // and "second" went straight to the stream.
    QVERIFY(user->getUnsentMessages().isEmpty());
    type(input(w), QStringLiteral("queued again"));
    // Changes only the contact's state and does not close the peer's stream from the test's side,
    // so the next line is queued because of the state.
    user->setOnlineState(ONLINESTATE_OFFLINE);
    QTest::keyClick(input(w), Qt::Key_Return);
    QCOMPARE(user->getUnsentMessages().size(), 1);

    QVERIFY(rig->core->deleteUserByI2PDestination(user->getI2PDestination()));
    const QString deleted
        = QStringLiteral("The contact was deleted: nothing written here is sent any more. The "
                         "message waiting to be sent was dropped.");
    QVERIFY2(history(w)->toPlainText().contains(deleted), qPrintable(history(w)->toPlainText()));

    // Nothing is promised for later, nothing waits, nothing reaches a stream; what was typed stays.
    type(input(w), QStringLiteral("too late"));
    QTest::keyClick(input(w), Qt::Key_Return);
    QVERIFY(user->getUnsentMessages().isEmpty());
    QCOMPARE(input(w)->toPlainText(), QStringLiteral("too late"));
    // Empty rows are skipped so that last() is the newest notice, even when line breaks follow it.
    const QStringList rows = history(w)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(rows.last().endsWith(QStringLiteral("): The contact was deleted: the message was not sent.")),
        qPrintable(rows.last()));
    // One promise for "waiting" and one for "queued again". A count of 3 would mean that the
    // window also promised to deliver "too late" to a deleted contact.
    QCOMPARE(
        history(w)->toPlainText().count(QStringLiteral("Sending the message when the user comes online")), 2);
    QVERIFY(!peer.unread().contains("too late"));
    // Coming online is what emptied the queue earlier in this test, so it is repeated here to show
    // that the refused text does not slip out by that way.
    user->setOnlineState(ONLINESTATE_ONLINE);
    QVERIFY(!peer.unread().contains("too late"));
}

void tst_ChatWindow::aMessageTooLongStaysInTheInput()
{
    QVERIFY(bringContactOnline());
    form_ChatWidget* w = openWindow();
    // The length field has four hex digits, so it can express at most ffff, or 65535. With 70000
    // characters the text alone exceeds that, before the document's markup is added.
    const QString text(70000, QLatin1Char('x'));
    input(w)->setPlainText(text);
    QTest::keyClick(input(w), Qt::Key_Return);
    QCOMPARE(input(w)->toPlainText(), text);
    QVERIFY(history(w)->toPlainText().contains(QStringLiteral("The message is too long to be sent")));
    // Looks for a short run of the text, not the whole, so a message that was cut to fit or sent
    // in pieces would be noticed as well.
    QVERIFY(!peer.takeUntilEcho().contains("xxxx"));
}

void tst_ChatWindow::openingShowsHistoryAndClearsUnread()
{
    // Both kinds of line arrive before any window exists, one of them between two chat messages,
    // so the order shown has to come from the stored history.
    user->incomingNewChatMessage(QStringLiteral("<p>first</p>"));
    user->incomingMessageFromSystem(QStringLiteral("second"));
    user->incomingNewChatMessage(QStringLiteral("third"));
    QVERIFY(user->getHaveNewMessages());

    form_ChatWidget* w = openWindow();
    QVERIFY(!user->getHaveNewMessages());
    QVERIFY(user->getChatWindowOpen());
    const QString shown = history(w)->toPlainText();
    const qsizetype first = shown.indexOf(QStringLiteral("first"));
    const qsizetype second = shown.indexOf(QStringLiteral("[System] ("));
    const qsizetype third = shown.indexOf(QStringLiteral("third"));
    // indexOf() gives -1 for missing text. With first at 0 or more and each position greater than
    // the one before, this single condition proves that all three are present and in order.
    QVERIFY2(first >= 0 && first < second && second < third, qPrintable(shown));
}

void tst_ChatWindow::linesArriveWhileOpen()
{
    form_ChatWidget* w = openWindow();
    // Starts as true so that the test also fails if the signal never comes.
    bool unreadInsideTheSignal = true;
    // Connected after openWindow() on purpose. Directly connected slots run in the order of their
    // connection, so this one sees the contact after the window's slots for the same signal have
    // run; connected earlier, it would read the unread mark too soon.
    connect(user, &CUser::signNewIncomingMessageRecived, this,
        [&] { unreadInsideTheSignal = user->getHaveNewMessages(); });
    user->incomingNewChatMessage(QStringLiteral("<b>hello</b>"));
    // Shown and taken off the unread lines within the contact's first signal.
    QVERIFY(!unreadInsideTheSignal);
    QVERIFY(!user->getHaveNewMessages());
    QVERIFY(history(w)->toPlainText().contains(QStringLiteral("alice (")));
    QVERIFY(history(w)->toPlainText().contains(QStringLiteral("hello")));
}

void tst_ChatWindow::scrolledUpStaysAtEndFollows()
{
    for (int i = 0; i < 60; ++i)
        user->incomingNewChatMessage(QStringLiteral("line %1").arg(i));
    form_ChatWidget* w = openWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QScrollBar* bar = history(w)->verticalScrollBar();
    // Sixty lines must overflow the view. Without a scroll range, value and maximum would both be
    // 0 and the checks below would pass without showing anything.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(0);
    user->incomingNewChatMessage(QStringLiteral("while scrolled up"));
    QCOMPARE(bar->value(), 0);

    // Read after the previous line was added, so the growth checked below belongs to the next line
    // alone. If the range did not grow, being at the maximum would not prove that the view
    // followed.
    const int before = bar->maximum();
    bar->setValue(bar->maximum());
    user->incomingNewChatMessage(QStringLiteral("while at the end"));
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_ChatWindow::longNameShowsNoDocumentHead()
{
    // Forty characters of name put the start of the message's document far into the history line.
    // Its head must still be recognised there and left out, not shown as text.
    user->setName(QString(40, QLatin1Char('n')));
    QTextEdit sender;
    sender.setPlainText(QStringLiteral("hello, see www.example.com"));
    user->incomingNewChatMessage(sender.toHtml());
    form_ChatWidget* w = openWindow();
    const QString shown = history(w)->toPlainText();
    QVERIFY2(!shown.contains(QStringLiteral("DOCTYPE")) && !shown.contains(QStringLiteral("w3.org"))
            && !shown.contains(QStringLiteral("white-space")),
        qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("hello, see www.example.com")), qPrintable(shown));
    QVERIFY(history(w)->document()->toHtml().contains(QStringLiteral("href=\"www.example.com\"")));
}

void tst_ChatWindow::eachLineIsABlockOfItsOwn()
{
    // Plain text and an unclosed right-to-left override: every later line, own ones too, still reads as
    // written.
    const QString override = QString(QChar(0x202E));
    for (int i = 0; i < 20; ++i)
        user->incomingNewChatMessage(QStringLiteral("plain %1").arg(i) + (i == 5 ? override : QString()));
    form_ChatWidget* w = openWindow();
    QVERIFY(bringContactOnline());
    type(input(w), QStringLiteral("mine"));
    QTest::keyClick(input(w), Qt::Key_Return);
    user->incomingNewChatMessage(QStringLiteral("later"));

    const QTextDocument* document = history(w)->document();
    // The 20 plain lines, the own "mine" and the peer's "later". The exact number also shows that
    // no line was merged with its neighbour or split in two.
    QCOMPARE(document->blockCount(), 22);
    // Blocks count from 0, so number 5 is the line that carries the override itself and number 6
    // is the first that must be free of it.
    for (QTextBlock block = document->findBlockByNumber(6); block.isValid(); block = block.next())
        QVERIFY2(!block.text().contains(override), qPrintable(block.text()));
    // The lines in view at the end read left to right: each second character stands right of the first.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // "later" is the last block, so the own message is the one before it.
    const QTextBlock own = document->lastBlock().previous();
    QVERIFY(own.text().startsWith(QStringLiteral("Me (")));
    for (const QTextBlock& block : { own, document->lastBlock() }) {
        QTextLayout* layout = block.layout();
        QVERIFY(layout && layout->lineCount() > 0);
        const QTextLine line = layout->lineAt(0);
        // Position 1 lies after the first character and position 2 after the second. Were the
        // override still in effect, the text would run leftwards and position 2 would have the
        // smaller x.
        QVERIFY2(line.cursorToX(1) < line.cursorToX(2), qPrintable(block.text()));
    }
}

void tst_ChatWindow::theWindowHoldsWhatTheHistoryKeeps()
{
    const qsizetype cap = CUser::MaxHistoryLines;
    // Fills the history exactly to its limit, where nothing has been dropped yet, so the window
    // holds cap blocks and no notice.
    for (qsizetype i = 0; i < cap; ++i)
        user->incomingNewChatMessage(QStringLiteral("line %1").arg(i));
    form_ChatWidget* w = openWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    ChatHistoryView* view = history(w);
    QCOMPARE(view->document()->blockCount(), cap);
    QScrollBar* bar = view->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(view->cursorForPosition(QPoint(5, view->viewport()->height() - 5))
                .block()
                .text()
                .contains(QStringLiteral("line 9999")));

    // Scrolled up, the view keeps showing the same line while older ones are dropped above it.
    bar->setValue(bar->maximum() / 2);
    // From the middle of the history the line at the top stays well clear of the 30 that are
    // dropped next. Its text is compared rather than the scroll bar's value, since that value has
    // to change when blocks above the view disappear.
    const QString shownAtTop = view->cursorForPosition(QPoint(5, 5)).block().text();
    for (int i = 0; i < 30; ++i)
        user->incomingNewChatMessage(QStringLiteral("more %1").arg(i));
    QCOMPARE(view->cursorForPosition(QPoint(5, 5)).block().text(), shownAtTop);

    // The same lines as the history: its notice at the head, then its latest lines.
    const QStringList& kept = user->getAllChatMessages();
    QCOMPARE(kept.size(), cap + 1);
    QCOMPARE(view->document()->blockCount(), kept.size());
    // Samples the first two lines after the notice, one in the middle and the very last, whose
    // index is cap because the notice takes index 0.
    for (int i : { 1, 2, int(cap) / 2, int(cap) })
        QCOMPARE(view->document()->findBlockByNumber(i).text(), kept.at(i).chopped(4)); // without "<br>"
    QVERIFY(view->document()->firstBlock().text().contains(QStringLiteral("Older lines were dropped")));

    // Opened on a history that dropped lines, the window starts with the history's own notice.
    w->close();
    // Arrives while no window is open, so one more old line is dropped without a view to follow
    // it. The count stays at cap + 1.
    user->incomingNewChatMessage(QStringLiteral("last"));
    ChatHistoryView* again = history(openWindow());
    QCOMPARE(again->document()->blockCount(), cap + 1);
    // The closed window's view can still be read, because its deletion waits for the event loop.
    // The notices are equal although a further line was dropped in between, so the notice's text
    // must not change with each drop.
    QCOMPARE(again->document()->firstBlock().text(), view->document()->firstBlock().text());
    QVERIFY(again->document()->lastBlock().text().endsWith(QStringLiteral("last")));
}

void tst_ChatWindow::linkClicks_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("shown"); // the address the question shows; "" when nothing is asked
    QTest::addColumn<QString>("opened"); // "" when nothing opens

    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    QTest::newRow("http, yes") << "http://example.com/a" << yes << "http://example.com/a"
                               << "http://example.com/a";
    QTest::newRow("http, no") << "http://example.com/a" << no << "http://example.com/a"
                              << "";
    QTest::newRow("https, yes") << "https://example.com/?q=1" << yes << "https://example.com/?q=1"
                                << "https://example.com/?q=1";
    QTest::newRow("www, yes") << "www.example.com" << yes << "http://www.example.com"
                              << "http://www.example.com";
    QTest::newRow("www with port, yes") << "www.host.example:8080" << yes << "http://www.host.example:8080"
                                        << "http://www.host.example:8080";
    // The second letter of the name is the Cyrillic U+0430, which looks like a Latin "a". The
    // question shows the encoded host, so the user can tell it from example.com before answering.
    QTest::newRow("look-alike host shown encoded")
        << "http://ex\u0430mple.com/" << yes << "http://xn--exmple-4nf.com/"
        << "http://xn--exmple-4nf.com/";
    // Here and in the rows below the prepared answer is yes, but it must not be needed: for these
    // schemes there is no question at all and nothing opens.
    QTest::newRow("file") << "file:///etc/passwd" << yes << ""
                          << "";
    QTest::newRow("ftp") << "ftp://example.com/" << yes << ""
                         << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << yes << ""
                                << "";
    QTest::newRow("mailto") << "mailto:a@example.com" << yes << ""
                            << "";
}

void tst_ChatWindow::linkClicks()
{
    QFETCH(QString, href);
    QFETCH(int, answer);
    QFETCH(QString, shown);
    QFETCH(QString, opened);

    UrlRecorder recorder;
    // Covers each scheme used in the rows, even those that must not open, so a wrong call ends in
    // the recorder and not in a program on the desktop. The last entry catches an address with a
    // port that is passed on unchanged.
    const QStringList schemes { "http", "https", "file", "ftp", "javascript", "mailto", "www.host.example" };
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    AnsweringDialogs dialogs;
    dialogs.answerBox(QMessageBox::StandardButton(answer));

    form_ChatWidget* w = openWindow();
    // Emits the view's signal directly, which lets the rows use addresses that the history might
    // not render as links. clickOnARenderedLink() covers the way from the mouse to this signal.
    Q_EMIT history(w)->anchorClicked(QUrl(href));

    // Done before the checks because a failing QVERIFY or QCOMPARE returns from the function at
    // once and would leave the handlers registered for the next row.
    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
    if (shown.isEmpty()) {
        QVERIFY(dialogs.boxes.isEmpty());
    } else {
        QCOMPARE(dialogs.boxes.size(), 1);
        const AnsweringDialogs::Box& box = dialogs.boxes.first();
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        // No is the default, so a Return pressed by habit does not open an address that a peer
        // sent.
        QCOMPARE(box.defaultButton, QMessageBox::No);
        QVERIFY2(box.text.endsWith(QStringLiteral("\n\n") + shown), qPrintable(box.text));
    }
    if (opened.isEmpty())
        QVERIFY(recorder.opened.isEmpty());
    else
        QCOMPARE(recorder.opened, QList<QUrl> { QUrl(opened) });
}

void tst_ChatWindow::clickOnARenderedLink()
{
    user->incomingNewChatMessage(QString(100, QLatin1Char('-')) + QStringLiteral(" http://example.com/page"));
    form_ChatWidget* w = openWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    ChatHistoryView* view = history(w);
    const QString before = view->document()->toHtml();

    int linkAt = -1;
    // Walks the text fragments of each block until one carries the address as its link. The added
    // 2 puts the position inside the link's text and not on its edge.
    for (QTextBlock block = view->document()->begin(); block.isValid() && linkAt < 0; block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorHref() == QLatin1String("http://example.com/page"))
                linkAt = it.fragment().position() + 2;
    QVERIFY(linkAt > 0);
    QTextCursor cursor(view->document());
    cursor.setPosition(linkAt);
    // cursorRect() gives viewport coordinates, so the click below goes to the viewport and not to
    // the view itself.
    const QPoint point = view->cursorRect(cursor).center();

    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    AnsweringDialogs dialogs;
    dialogs.answerBox(QMessageBox::Yes);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(recorder.opened, QList<QUrl> { QUrl(QStringLiteral("http://example.com/page")) });
    // A text browser that follows a link by itself replaces its document with the target. Equal
    // markup before and after shows that the click left the history in place.
    QCOMPARE(view->document()->toHtml(), before);
}

void tst_ChatWindow::titleAndIcon_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("icon");
    const QString head = QStringLiteral("Chat with: alice       (");
    QTest::newRow("online") << int(ONLINESTATE_ONLINE) << head + "Online)"
                            << ":/icons/green.png";
    QTest::newRow("want to chat") << int(ONLINESTATE_WANTTOCHAT) << head + "Want to chat)"
                                  << ":/icons/chatty.png";
    QTest::newRow("away") << int(ONLINESTATE_AWAY) << head + "Away)"
                          << ":/icons/xa.png";
    QTest::newRow("don't disturb") << int(ONLINESTATE_DONT_DISTURB) << head + "Don't disturb)"
                                   << ":/icons/dnd.png";
    // Being invisible or still connecting looks the same as being offline, so the window does not
    // give away more than that.
    QTest::newRow("invisible") << int(ONLINESTATE_INVISIBLE) << head + "Offline)"
                               << ":/icons/red.png";
    QTest::newRow("trying to connect") << int(ONLINESTATE_TRYTOCONNECT) << head + "Offline)"
                                       << ":/icons/red.png";
    QTest::newRow("offline") << int(ONLINESTATE_OFFLINE) << head + "Offline)"
                             << ":/icons/red.png";
}

void tst_ChatWindow::titleAndIcon()
{
    QFETCH(int, state);
    QFETCH(QString, title);
    QFETCH(QString, icon);

    form_ChatWidget* w = openWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("Chat with: alice       (Offline)"));
    // A new contact is offline already. The detour through away makes the step to offline a real
    // change of state that the window has to follow.
    if (state == ONLINESTATE_OFFLINE)
        user->setOnlineState(ONLINESTATE_AWAY);
    user->setOnlineState(ONLINESTATE(state));
    QCOMPARE(w->windowTitle(), title);
    // Icons cannot be compared as such, so both are drawn at 16 by 16 and compared as images. The
    // null check matters: with a missing resource, two empty images would be equal.
    const QImage expected = QIcon(icon).pixmap(16, 16).toImage();
    QVERIFY(!expected.isNull());
    QCOMPARE(w->windowIcon().pixmap(16, 16).toImage(), expected);
}

void tst_ChatWindow::renameWaitsForTheNextStateChange()
{
    form_ChatWidget* w = openWindow();
    user->setName(QStringLiteral("bob"));
    // setName() alone leaves the title as it is; the new name is read when the title is next
    // built, on a change of state.
    QCOMPARE(w->windowTitle(), QStringLiteral("Chat with: alice       (Offline)"));
    user->setOnlineState(ONLINESTATE_AWAY);
    QCOMPARE(w->windowTitle(), QStringLiteral("Chat with: bob       (Away)"));
}

void tst_ChatWindow::boldIsStoredInTheContact()
{
    form_ChatWidget* w = openWindow();
    QToolButton* bold = button(w, "txtBold");
    QVERIFY(!bold->isChecked());
    bold->click();
    QVERIFY(bold->isChecked());
    QCOMPARE(user->getTextFont().weight(), QFont::Bold);
    QCOMPARE(input(w)->font().weight(), QFont::Bold);
    w->close();

    // The next message and the next window are bold too; the button of a new window starts unchecked.
    form_ChatWidget* next = openWindow();
    // The button does not mirror the stored font: the new window's input is bold while its button
    // is unchecked.
    QVERIFY(!button(next, "txtBold")->isChecked());
    QCOMPARE(input(next)->font().weight(), QFont::Bold);
    QTest::keyClicks(input(next), QStringLiteral("x"));
    QVERIFY(input(next)->toHtml().contains(QStringLiteral("font-weight:700")));
    // Because the button starts unchecked, the first click asks for bold once more and only the
    // second turns it off and stores the normal weight.
    button(next, "txtBold")->click();
    button(next, "txtBold")->click(); // off again
    QCOMPARE(user->getTextFont().weight(), QFont::Normal);
    // The test sets no family, so this is the one the contact started with; switching the weight
    // must leave it alone.
    QCOMPARE(user->getTextFont().family(), QStringLiteral("Comic Sans MS"));
}

void tst_ChatWindow::colourIsStoredAndDialogOpensOnBlack()
{
    AnsweringDialogs dialogs;
    form_ChatWidget* w = openWindow();
    dialogs.answerColor(QColor(Qt::red));
    button(w, "txtColor")->click();
    QCOMPARE(user->getTextColor(), QColor(Qt::red));
    QCOMPARE(firstCharacterFormat(w).foreground().color(), QColor(Qt::red));

    dialogs.answerColor(QColor(Qt::blue));
    button(w, "txtColor")->click();
    // The second dialog opened on black although red was stored by then. The parentheses keep the
    // comma inside the list from splitting the macro's arguments.
    QCOMPARE(dialogs.colorInitials, (QList<QColor> { Qt::black, Qt::black }));
    QCOMPARE(user->getTextColor(), QColor(Qt::blue));
    w->close();

    form_ChatWidget* next = openWindow();
    QCOMPARE(firstCharacterFormat(next).foreground().color(), QColor(Qt::blue));
}

void tst_ChatWindow::cancelledColourChangesNothing()
{
    user->setTextColor(QColor(Qt::darkGreen));
    AnsweringDialogs dialogs;
    form_ChatWidget* w = openWindow();
    // An invalid colour is how QColorDialog reports a cancel. Storing it unchecked would overwrite
    // the contact's dark green.
    dialogs.answerColor(QColor()); // cancelled
    button(w, "txtColor")->click();
    // Shows that the dialog did open; without this, a button that does nothing would pass as well.
    QCOMPARE(dialogs.colorAsks, 1);
    QCOMPARE(user->getTextColor(), QColor(Qt::darkGreen));
    QCOMPARE(firstCharacterFormat(w).foreground().color(), QColor(Qt::darkGreen));
}

void tst_ChatWindow::fontIsStoredCancelledChangesNothing()
{
    AnsweringDialogs dialogs;
    form_ChatWidget* w = openWindow();
    const QFont stored = user->getTextFont();
    dialogs.answerFont(std::nullopt);
    button(w, "txtFont")->click();
    // Unlike the colour dialog, the font dialog opens on the contact's stored value.
    QCOMPARE(dialogs.fontInitials, QList<QFont> { stored });
    QCOMPARE(user->getTextFont(), stored);
    QCOMPARE(input(w)->font(), stored);

    QFont picked(QStringLiteral("DejaVu Serif"), 14);
    dialogs.answerFont(picked);
    button(w, "txtFont")->click();
    QCOMPARE(user->getTextFont(), picked);
    QCOMPARE(input(w)->font(), picked);
    QTest::keyClicks(input(w), QStringLiteral("x"));
    QVERIFY(input(w)->toHtml().contains(QStringLiteral("font-family:'DejaVu Serif'; font-size:14pt")));
    w->close();
    QCOMPARE(input(openWindow())->font(), picked);
}

void tst_ChatWindow::underlineAndItalicAreNotStored()
{
    form_ChatWidget* w = openWindow();
    button(w, "txtUnder")->click();
    button(w, "txtItalic")->click();
    QTest::keyClicks(input(w), QStringLiteral("x"));
    QTextCursor cursor(input(w)->document());
    cursor.setPosition(1);
    QVERIFY(cursor.charFormat().fontUnderline());
    QVERIFY(cursor.charFormat().fontItalic());
    // Bold does get stored in the contact's font. Clicking it while underline and italic are on
    // checks that they are not stored along with it.
    button(w, "txtBold")->click();
    QVERIFY(!user->getTextFont().underline());
    QVERIFY(!user->getTextFont().italic());
    QTest::keyClick(input(w), Qt::Key_Return);
    w->close();

    const QTextCharFormat next = firstCharacterFormat(openWindow());
    QVERIFY(!next.fontUnderline());
    QVERIFY(!next.fontItalic());
}

void tst_ChatWindow::fileOfferToAnOfflineContact()
{
    AnsweringDialogs dialogs;
    form_ChatWidget* w = openWindow();
    button(w, "cmd_SendFile")->click();
    QVERIFY(dialogs.fileAsks.isEmpty());
    // The box is a child of the window and does not block, so click() has returned and the test
    // can find and inspect it here. That is also why no answer is prepared in AnsweringDialogs.
    const QList<QMessageBox*> boxes = w->findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 1);
    QMessageBox* box = boxes.first();
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    QCOMPARE(box->icon(), QMessageBox::Information);
    QCOMPARE(box->text(), QStringLiteral("Sendfile"));
    QCOMPARE(box->informativeText(), QStringLiteral("The other user must be online, filesend abborted"));
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->standardButton(box->defaultButton()), QMessageBox::Ok);
    QVERIFY(rig->core->getFileTransferSendsList().isEmpty());
    QPointer<QMessageBox> gone(box);
    box->button(QMessageBox::Ok)->click();
    // The box is deleted later from the event loop, hence the waiting form of the check.
    QTRY_VERIFY(gone.isNull());
}

void tst_ChatWindow::fileOfferToAnOnlineContact()
{
    QVERIFY(bringContactOnline());
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("content");
    // Flushed so that the content is on disk when the program opens the file by its name. The
    // object must outlive the transfer's start, since QTemporaryFile removes the file when it is
    // destroyed.
    file.flush();

    AnsweringDialogs dialogs;
    form_ChatWidget* w = openWindow();
    // An empty file name is what a cancelled file dialog returns; it must not create a transfer.
    dialogs.answerFile(QString()); // cancelled
    button(w, "cmd_SendFile")->click();
    QVERIFY(rig->core->getFileTransferSendsList().isEmpty());

    dialogs.answerFile(file.fileName());
    button(w, "cmd_SendFile")->click();
    QCOMPARE(dialogs.fileAsks.size(), 2);
    const AnsweringDialogs::FileAsk ask = dialogs.fileAsks.last();
    QCOMPARE(ask.kind, QStringLiteral("open"));
    QCOMPARE(ask.caption, QStringLiteral("Open File"));
    QCOMPARE(ask.dir, QStringLiteral("."));
    QCOMPARE(ask.filter, QStringLiteral("all Files (*)"));
    QCOMPARE(rig->core->getFileTransferSendsList().size(), 1);
    QVERIFY(w->findChildren<QMessageBox*>().isEmpty());
    // Waits, because the dial needs the event loop. The file goes over a stream of its own, so the
    // count rises from 1 to 2.
    QTRY_COMPARE(rig->dialCount(user->getI2PDestination()), 2); // the chat's stream and the file's
}

void tst_ChatWindow::fileOfferWhenTheContactLeavesDuringTheDialog()
{
    QVERIFY(bringContactOnline());
    AnsweringDialogs dialogs;
    form_ChatWidget* w = openWindow();
    // The lambda runs while the file dialog is open and takes the core offline. The state checked
    // before the dialog is then out of date, so it has to be looked at again after the file was
    // picked: no transfer starts and the notice appears.
    dialogs.answerFile(
        QStringLiteral("/etc/hostname"), [&] { rig->core->setOnlineStatus(ONLINESTATE_OFFLINE); });
    button(w, "cmd_SendFile")->click();
    QVERIFY(rig->core->getFileTransferSendsList().isEmpty());
    QCOMPARE(w->findChildren<QMessageBox*>().size(), 1);
}

void tst_ChatWindow::quitDuringADialog_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("closedFirst"); // the main window's closeAllWindows before it deletes the core
    // Each of the four dialogs is tried with both ways of quitting, which makes eight rows.
    for (const char* dialog : { "colour", "font", "file", "link question" }) {
        QTest::newRow(qPrintable(QStringLiteral("%1, closed then core deleted").arg(dialog)))
            << QString::fromLatin1(dialog) << true;
        QTest::newRow(qPrintable(QStringLiteral("%1, core deleted").arg(dialog)))
            << QString::fromLatin1(dialog) << false;
    }
}

void tst_ChatWindow::quitDuringADialog()
{
    QFETCH(QString, dialog);
    QFETCH(bool, closedFirst);
    // An offline contact gets a notice in place of the file dialog, so the dialog can only be
    // reached online.
    if (dialog == QLatin1String("file"))
        QVERIFY(bringContactOnline());

    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    AnsweringDialogs dialogs;
    QPointer<form_ChatWidget> w = openWindow();
    QPointer<QObject> contact = user;
    // The quit arrives while the dialog's own event loop runs, as a click in the main window would.
    const auto quit = [&] {
        QEventLoop dialogLoop;
        QTimer::singleShot(0, &dialogLoop, [&] {
            if (closedFirst)
                w->close();
            rig->core.reset();
        });
        QTimer::singleShot(50, &dialogLoop, &QEventLoop::quit);
        dialogLoop.exec();
        QVERIFY(contact.isNull());
        QVERIFY(!w.isNull()); // the window waits for its dialog to return
    };
    // Differs from the input's font, so the check after the dialog can tell whether the window
    // applied an answer that came after the quit.
    QFont font(QStringLiteral("DejaVu Serif"), 14);
    if (dialog == QLatin1String("colour")) {
        dialogs.answerColor(QColor(Qt::red), quit);
        button(w, "txtColor")->click();
    } else if (dialog == QLatin1String("font")) {
        dialogs.answerFont(font, quit);
        button(w, "txtFont")->click();
    } else if (dialog == QLatin1String("file")) {
        dialogs.answerFile(QStringLiteral("/etc/hostname"), quit);
        button(w, "cmd_SendFile")->click();
    } else {
        dialogs.answerBox(QMessageBox::Yes, quit);
        Q_EMIT history(w)->anchorClicked(QUrl(QStringLiteral("http://example.com/")));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // Proves that the dialog was opened and the quit did run; otherwise the checks below would
    // hold for a window to which nothing happened.
    QVERIFY(dialogs.allAnswersTaken());
    QVERIFY(recorder.opened.isEmpty());
    // The window may be gone by now or still be waiting for its deletion, and both are accepted.
    // If it is there, it must have dropped the answer and put up no notice.
    if (!w.isNull()) {
        QVERIFY(input(w)->font() != font);
        QVERIFY(w->findChildren<QMessageBox*>().isEmpty());
    }
    // The window has to go even in the rows that never closed it, because losing its contact is
    // reason enough.
    QTRY_VERIFY(w.isNull());
    // The contact was deleted with the core, so the pointer must not be used again.
    user = nullptr;
}

void tst_ChatWindow::closingUnmarksTheContact()
{
    QPointer<form_ChatWidget> w = openWindow();
    QVERIFY(user->getChatWindowOpen());
    w->show();
    QVERIFY(!w->close()); // the close is refused; the window deletes itself from the event loop
    QVERIFY(!user->getChatWindowOpen());
    user->incomingNewChatMessage(QStringLiteral("after closing"));
    // The contact is unmarked by the close itself and not by the later deletion, so a line that
    // arrives in between counts as unread and is not lost in a window that nobody sees.
    QVERIFY(user->getHaveNewMessages());
    QVERIFY(!history(w)->toPlainText().contains(QStringLiteral("after closing")));
    QTRY_VERIFY(w.isNull());
}

void tst_ChatWindow::openedFromTheMainWindowAndClosedAtQuit()
{
    // Written before the main window is built, because the contact is looked up in that window's
    // own core right after construction. That core is separate from the rig's.
    rig->dir.writeFile(QStringLiteral("users.config"),
        "Nick:\tBob\r\nI2PDest:\t" + testDestination(2).toUtf8() + "\r\nInvisible:\tfalse\r\n");
    AnsweringDialogs dialogs;
    auto main = std::make_unique<form_MainWindow>();
    main->show();
    auto* list = main->findChild<QListWidget*>(QStringLiteral("listWidget"));
    QPointer<CUser> bob = main->getCore()->getUserByI2PDestination(testDestination(2));
    QVERIFY(list && bob);
    // Counts visible windows, so one that was closed but not yet deleted does not disturb the
    // numbers below.
    const auto chatWindows = [] {
        QList<form_ChatWidget*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* chat = qobject_cast<form_ChatWidget*>(widget); chat && chat->isVisible())
                found << chat;
        return found;
    };

    Q_EMIT list->itemDoubleClicked(list->item(0));
    QCOMPARE(chatWindows().size(), 1);
    QPointer<form_ChatWidget> chat = chatWindows().first();
    QCOMPARE(chat->windowTitle(), QStringLiteral("Chat with: Bob       (Offline)"));
    QVERIFY(bob->getChatWindowOpen());
    // A second double click while the window is open leads to the notice and leaves the number of
    // windows at one. The mark read by getChatWindowOpen() has to be cleared on closing, or the
    // contact could not be opened again below.
    Q_EMIT list->itemDoubleClicked(list->item(0));
    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes.first().text, QStringLiteral("Only one Chatwindow for each User"));
    QCOMPARE(chatWindows().size(), 1);

    chat->close();
    QTRY_VERIFY(chat.isNull());
    QVERIFY(!bob->getChatWindowOpen());
    Q_EMIT list->itemDoubleClicked(list->item(0));
    QCOMPARE(chatWindows().size(), 1);
    chat = chatWindows().first();

    // At quit the window is closed while its contact still exists, then the core takes the contact down.
    bool stillMarkedAfterClosing = true;
    // Connected after the chat window was opened, so it runs behind the slots connected to this
    // signal before and sees the contact with its window already closed. The flag starts as true,
    // so a quit that skips the signal fails too.
    connect(main.get(), &form_MainWindow::closeAllWindows, this,
        [&] { stillMarkedAfterClosing = bob && bob->getChatWindowOpen(); });
    main->quitWithoutQuestion();
    QVERIFY(!stillMarkedAfterClosing);
    // The contact is gone as soon as the quit returns, while the chat window may need the event
    // loop for its own deletion, so only the latter is waited for.
    QVERIFY(bob.isNull());
    QTRY_VERIFY(chat.isNull());
}

QTEST_MAIN(tst_ChatWindow)
#include "tst_chatwindow.moc"
