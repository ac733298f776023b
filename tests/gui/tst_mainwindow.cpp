// The main window on the scripted bridge: selector, list, context menu, one-window rules, dialogs and
// quitting.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "answeringdialogs.h"
#include "corefixture.h"
#include "form_DebugMessages.h"
#include "form_HelpDialog.h"
#include "form_MainWindow.h"
#include "form_RenameWindow.h"
#include "form_newUserWindow.h"
#include "guiresources.h"
#include "mainwindowrules.h"
#include "quitsignals.h"
#include "waiting.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QToolBar>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

namespace {
// Builds one packet: four hex digits of length, the tag, the payload. The length counts the tag
// and the payload but not itself, and the tag must be four bytes for the constant 4 to hold.
QByteArray packet(const QByteArray& tag, const QByteArray& payload = QByteArray())
{
    // For tag 0003 and payload "hi" this is 4 + 2 = 6, so "00060003hi"; an empty payload gives
    // length 0004. A payload above 65531 bytes would need a fifth digit and break the framing.
    return QByteArray::number(4 + payload.size(), 16).rightJustified(4, '0') + tag + payload;
}

// First bytes of a file offer. The size is passed as text and sent as it stands, so it need not
// match any data that follows.
QByteArray fileHeader(const QByteArray& size, const QByteArray& name)
{
    return "CHATSYSTEMFILETRANSFER\t0.2\n" + size + '\n' + name;
}

// QIcon has no equality, so both are rendered at 16 by 16 and compared pixel by pixel. A null icon
// counts as different, so two icons that failed to load do not match.
bool sameIcon(const QIcon& icon, const QString& path)
{
    return !icon.isNull() && icon.pixmap(16, 16).toImage() == QIcon(path).pixmap(16, 16).toImage();
}

// Writes three CR LF lines per contact. Contacts are marked invisible by name, so two with the
// same name would both be marked.
QByteArray usersConfig(const QList<std::pair<QString, QString>>& contacts, const QStringList& invisible = {})
{
    QByteArray file;
    for (const auto& [name, destination] : contacts) {
        file += "Nick:\t" + name.toUtf8() + "\r\nI2PDest:\t" + destination.toLatin1() + "\r\nInvisible:\t"
            + (invisible.contains(name) ? "true" : "false") + "\r\n";
    }
    return file;
}

// Finds visible top-level windows of one class. A dialog that was hidden but not deleted is not
// counted, which the add-contact test relies on. The order of the result has no meaning.
template <typename W> QList<W*> openWindows()
{
    QList<W*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<W*>(widget); window && window->isVisible())
            found.append(window);
    }
    return found;
}
} // namespace

// A test writes its files into the rig's folder, calls build(), and then drives the window by
// widgets and slots while checking the core. Changes in the core reach the list in a later turn of
// the event loop, so list checks mostly wait with QTRY while core checks can be immediate.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsOfflineWithoutTouchingTheNetwork();
    void listShowsContactsAndTransfersThreeRowsEach();
    void rowsAreSizedAndDrawnAsByThePlainDelegate();
    void unreadLinesMarkTheContactAndTheTray();
    void listFollowsEveryChangeAsARebuildWould();
    void signalsOfOneTurnAreOneUpdate();
    void pickedEntryStaysPickedAsTheListChanges();
    void selectorRebuildNeverCallsBackIntoTheCore();
    void selectorPicksReachTheCore_data();
    void selectorPicksReachTheCore();
    void offlineEndsAConnectionAttempt();
    void offlineIsRefusedWhileATransferIsListed();
    void menuFollowsTheContactsState();
    void menuActsOnTheEntryItWasOpenedFor();
    void menuOfAnEntryGoneMeanwhileDoesNothing();
    void noMenuForTransfersOrAnEmptyList();
    void oneWindowPerContactAndTransfer();
    void transferEntriesOpenTheirProgressWindows();
    void ownDestinationIsCopiedOnceKnown();
    void contactDestinationIsCopiedExactly();
    void userInfosAreShownAsText();
    void positionsMoveByOnePlace();
    void deleteRemovesAtOnce();
    void sendFileChecksAgainAfterTheDialog();
    void muteTogglesTheTrayEntryAndTheSounds();
    void trayClicksHideAndShowTheWindow();
    void toolBarWindowsOpenOneMoreEachTime();
    void quitAsksThenClosesWindowsBeforeTheCoreGoes();
    void quitIsRefusedWhileATransferIsListed();
    void quitRechecksTransfersAfterYes();
    void closingTheFrameWithoutATrayIsTheQuitPath();
    void signalQuitsWithoutAQuestion();
    void renameTakesTheTextAsTyped();
    void renameAfterTheCoreIsGoneDoesNothing();
    void addContactChecksThenAddsOrRefuses();
    void styleAndSheetAtStart();

private:
    form_MainWindow* build();
    // Looked up on each call, so the helper keeps working when a test builds a second window.
    QListWidget* list() const { return window->findChild<QListWidget*>(QStringLiteral("listWidget")); }
    QComboBox* selector() const { return window->findChild<QComboBox*>(QStringLiteral("comboBox")); }
    // Null once the program has quit, which the quit test checks.
    QSystemTrayIcon* tray() const { return window->findChild<QSystemTrayIcon*>(); }
    // Null after quitting, so a test must check it before use once it has answered Yes.
    CCore* core() const { return window->getCore(); }
    QStringList selectorTexts() const;
    QStringList visibleTexts() const;
    QStringList contactNames() const;
    // Where the list differs from what a rebuild from the core's lists shows; empty when it does not.
    QString differenceFromARebuild() const;
    // The result must be checked: false means the session was not up in time.
    bool goOnline(int index = 0);
    void selectContact(const QString& name);
    // Opens the contact menu for the current entry; `inside` runs while it is open. False if no menu opened.
    bool withMenu(const std::function<void(QMenu*)>& inside);
    // Gives null when the offer did not reach the core in time.
    CFileTransferRecive* offerFile(const QString& from, const QByteArray& name);
    // Hides QObject::connect inside this class, which is why signal connections here are written
    // with the QObject:: prefix.
    PeerStream connect(const QString& name);
    void invoke(const char* slot);

    // Declared first and so destroyed last: the window and its core still need the folder and the
    // bridge while they shut down.
    std::unique_ptr<CoreRig> rig;
    std::unique_ptr<AnsweringDialogs> answers;
    std::unique_ptr<form_MainWindow> window;
};

void tst_MainWindow::initTestCase()
{
    initGuiResources();
}

void tst_MainWindow::init()
{
    // Every test gets a new rig, so contacts, settings and connections of one test do not reach
    // the next.
    rig = std::make_unique<CoreRig>();
    answers = std::make_unique<AnsweringDialogs>();
}

void tst_MainWindow::cleanup()
{
    // The window goes first, while the bridge it talks to and the helper that answers its boxes
    // still exist.
    window.reset();
    // Windows that a test left open or hidden have no owner in this class and would otherwise be
    // found by the next test's openWindows().
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A widget with a parent is destroyed along with it, so only the roots are scheduled.
        if (!widget->parentWidget())
            widget->deleteLater();
    }
    // Runs the scheduled deletions now, before the rig they may still refer to is reset.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    answers.reset();
    rig.reset();
    // The style sheet belongs to the application, not to the window, so it would carry over into
    // later tests.
    qApp->setStyleSheet(QString());
}

form_MainWindow* tst_MainWindow::build()
{
    // Call this after writing users.config, since the contacts are there as soon as the window is
    // built. To build twice, reset the old window first: the assignment would otherwise create the
    // new one while the old one still lives.
    window = std::make_unique<form_MainWindow>();
    // Tells the rig the ID of every incoming stream. With the window as context object the
    // connection ends when the window does.
    QObject::connect(window->getCore()->getConnectionManager(), &CConnectionManager::signIncomingStream,
        window.get(), [this](CI2PStream* stream) { rig->incomingIDs << stream->getID(); });
    window->show();
    return window.get();
}

QStringList tst_MainWindow::selectorTexts() const
{
    QStringList texts;
    for (int i = 0; i < selector()->count(); ++i)
        texts << selector()->itemText(i);
    return texts;
}

// Skips the two hidden rows of each entry, so the result has one text per contact or transfer.
QStringList tst_MainWindow::visibleTexts() const
{
    QStringList texts;
    for (int row = 0; row < list()->count(); ++row) {
        if (!list()->item(row)->isHidden())
            texts << list()->item(row)->text();
    }
    return texts;
}

// Reads the core, not the list, so it shows a change at once, before the window has caught up.
QStringList tst_MainWindow::contactNames() const
{
    QStringList names;
    for (const CUser* user : core()->getUserList())
        names << user->getName();
    return names;
}

// Works out the entries from the core's present lists with the window's own rules and compares
// them with the widget row by row. Returns the first difference as text, so a failed test can say
// what was wrong.
QString tst_MainWindow::differenceFromARebuild() const
{
    using namespace MainWindowRules;
    QList<ContactFacts> contacts;
    for (const CUser* user : core()->getUserList())
        contacts.append({ user->getName(), user->getI2PDestination(), user->getOnlineState(),
            user->getHaveNewMessages(), user->getInvisible() });
    QList<TransferFacts> recives;
    for (const CFileTransferRecive* transfer : core()->getFileTransferReciveList())
        recives.append({ transfer->getFileName(), transfer->getStreamID() });
    QList<TransferFacts> sends;
    for (const CFileTransferSend* transfer : core()->getFileTransferSendsList())
        sends.append({ transfer->getFileName(), transfer->getStreamID() });
    const QList<ListEntry> entries = listEntries(contacts, recives, sends);
    // Checked first because the loop below takes items by index, and item() gives null past the
    // last row.
    if (list()->count() != 3 * entries.size())
        return QStringLiteral("%1 rows, a rebuild has %2").arg(list()->count()).arg(3 * entries.size());
    for (int k = 0; k < entries.size(); ++k) {
        const ListEntry& entry = entries.at(k);
        // Entry k takes rows 3k to 3k + 2: the shown text, its key and its kind. Entry 2, for
        // example, is rows 6, 7 and 8.
        const QListWidgetItem* visible = list()->item(3 * k);
        const QString where = QStringLiteral("entry %1 (%2): ").arg(k).arg(entry.text);
        if (visible->text() != entry.text || list()->item(3 * k + 1)->text() != entry.key
            || list()->item(3 * k + 2)->text() != entry.kind)
            return where + QStringLiteral("texts ") + visible->text();
        if (visible->isHidden() || !list()->item(3 * k + 1)->isHidden()
            || !list()->item(3 * k + 2)->isHidden())
            return where + QStringLiteral("hidden rows");
        if (!sameIcon(visible->icon(), entry.icon))
            return where + QStringLiteral("icon, a rebuild shows ") + entry.icon;
        // Whether a font is set at all is compared before its slant, as entries without one must
        // leave the role unset.
        const QVariant font = visible->data(Qt::FontRole);
        if (font.isValid() != entry.hasFont
            || (entry.hasFont && font.value<QFont>().italic() != entry.italic))
            return where + QStringLiteral("font");
        // Compared as a whole, so an extra flag such as editable or draggable is a difference too.
        if (visible->flags() != (Qt::ItemIsSelectable | Qt::ItemIsEnabled)
            || visible->textAlignment() != int(Qt::AlignLeft | Qt::AlignVCenter))
            return where + QStringLiteral("flags or alignment");
    }
    return QString();
}

// Picks an entry of the selector and waits until the session can be used. The index must differ
// from the current one, since a combo box reports no change when it is set to what it already
// shows.
bool tst_MainWindow::goOnline(int index)
{
    selector()->setCurrentIndex(index);
    // Leaving the connecting state is not enough: tests also need the own destination and a
    // listener for incoming streams. qWaitFor runs the event loop meanwhile and gives up after its
    // default time.
    return QTest::qWaitFor([&] {
        return core()->getOnlineStatus() != ONLINESTATE_TRYTOCONNECT && !core()->getMyDestination().isEmpty()
            && !core()->getConnectionManager()->getListenerIDs().isEmpty();
    });
}

void tst_MainWindow::selectContact(const QString& name)
{
    // Steps from one visible row to the next. Of several contacts with the same name the first is
    // taken.
    for (int row = 0; row < list()->count(); row += 3) {
        if (list()->item(row)->text() == name) {
            list()->setCurrentRow(row);
            return;
        }
    }
    // QFAIL marks the test as failed but returns from this helper only, so the calling test runs
    // on with the old selection.
    QFAIL(qPrintable("no entry " + name));
}

// The poll is started before the menu is asked for, so it can fire from the menu's own event loop
// if the request blocks, and from the wait below if it does not.
bool tst_MainWindow::withMenu(const std::function<void(QMenu*)>& inside)
{
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QMenu* menu : openWindows<QMenu>()) {
            // Stopped before `inside` runs, because `inside` may spin the event loop itself and
            // the poll would then enter it a second time.
            poll.stop();
            seen = true;
            inside(menu);
            // Closing the menu is what lets a blocking request return.
            menu->close();
            return;
        }
    });
    poll.start();
    // Gives up after two seconds if no menu appears. The timer is the context object, so this call
    // is dropped when the timer is gone.
    QTimer::singleShot(2000, &poll, &QTimer::stop);
    // Emitted directly, without a mouse. The entry is the current row the test has set, not the
    // one under this point.
    Q_EMIT list()->customContextMenuRequested(QPoint(5, 5));
    // A menu that never came must not leave the poll behind.
    QTest::qWait(50);
    return seen;
}

CFileTransferRecive* tst_MainWindow::offerFile(const QString& from, const QByteArray& name)
{
    // The count before the call tells the new offer from transfers that are listed already.
    const qsizetype before = core()->getFileTransferReciveList().size();
    // Announces 1000 bytes and sends none, so the offer stays waiting until the test ends it.
    rig->call(from, fileHeader("1000", name));
    if (!QTest::qWaitFor([&] { return core()->getFileTransferReciveList().size() > before; }))
        return nullptr;
    // A new offer is added at the end of the core's list, so the last one is the one just made.
    return core()->getFileTransferReciveList().constLast();
}

PeerStream tst_MainWindow::connect(const QString& name)
{
    // Takes the first contact of that name. An unknown name gives an invalid stream, which callers
    // check with isValid().
    for (CUser* user : core()->getUserList()) {
        if (user->getName() == name)
            return rig->connectByDial(user);
    }
    return PeerStream();
}

void tst_MainWindow::invoke(const char* slot)
{
    // Calls the slot by its name, so a misspelt one fails at run time, not when compiling. Window
    // and test share a thread, so the slot has finished when this returns.
    QVERIFY(QMetaObject::invokeMethod(window.get(), slot));
}

// ---- Start and selector

void tst_MainWindow::startsOfflineWithoutTouchingTheNetwork()
{
    build();
    QCOMPARE(list()->count(), 0);
    QCOMPARE(selectorTexts(),
        QStringList({ "Online", "WantToChat", "Away", "Don't disturb", "Invisible", "Offline" }));
    // Offline is the last of the six entries, index 5.
    QCOMPARE(selector()->currentIndex(), 5);
    QVERIFY(sameIcon(tray()->icon(), ":/icons/red.png"));
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_OFFLINE);
    // Proving that nothing happens takes some time: a connection started by the constructor would
    // have reached the bridge by now.
    QTest::qWait(200);
    QCOMPARE(rig->bridge.connectionCount(), 0);
    QCOMPARE(window->windowTitle(), QStringLiteral("Wispline"));
    QCOMPARE(window->size(), QSize(233, 427));
}

void tst_MainWindow::listShowsContactsAndTransfersThreeRowsEach()
{
    // Written before build(), as the contacts are read when the window and its core start.
    rig->dir.writeFile("users.config",
        usersConfig({ { "Alice", testDestination(1) }, { "Bob", testDestination(2) } }, { "Bob" }));
    build();
    QCOMPARE(list()->count(), 6);
    QCOMPARE(visibleTexts(), QStringList({ "Alice", "Bob" }));
    QCOMPARE(list()->item(1)->text(), testDestination(1));
    // The third row names the kind of entry: U for a contact, R for an incoming file and S for an
    // outgoing one.
    QCOMPARE(list()->item(2)->text(), QStringLiteral("U"));
    QVERIFY(list()->item(1)->isHidden() && list()->item(2)->isHidden() && !list()->item(0)->isHidden());
    QVERIFY(!list()->item(0)->font().italic());
    // Bob is marked invisible, which the list shows in italics.
    QVERIFY(list()->item(3)->font().italic());
    QCOMPARE(list()->item(0)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QVERIFY(sameIcon(list()->item(0)->icon(), ":/icons/red.png"));

    QVERIFY(goOnline());
    PeerStream alice = connect("Alice");
    QVERIFY(alice.isValid());
    alice.send(packet("0007"));
    QTRY_VERIFY(sameIcon(list()->item(0)->icon(), ":/icons/xa.png"));

    QVERIFY(offerFile(testDestination(2), "song.ogg"));
    // Two contacts and one transfer make three entries of three rows each.
    QTRY_COMPARE(list()->count(), 9);
    QCOMPARE(list()->item(6)->text(), QStringLiteral("song.ogg"));
    QVERIFY(sameIcon(list()->item(6)->icon(), ":/icons/download.png"));
    // A transfer's key row begins with a minus sign, so it cannot be taken for a contact's
    // destination.
    QVERIFY(list()->item(7)->text().startsWith('-'));
    QCOMPARE(list()->item(8)->text(), QStringLiteral("R"));

    // Unmarking shows the name upright after the core's change.
    selectContact("Bob");
    // The slot acts on the current row, so Bob must be selected first.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "UserInvisible", Q_ARG(bool, false)));
    QTRY_VERIFY(!list()->item(3)->font().italic());
}

void tst_MainWindow::rowsAreSizedAndDrawnAsByThePlainDelegate()
{
    // Upright and italic names, one longer than the list is wide, and a transfer, which sets no font.
    rig->dir.writeFile("users.config",
        usersConfig({ { "Alice", testDestination(1) }, { QString(60, QLatin1Char('W')), testDestination(2) },
                        { "Bob", testDestination(3) }, { "Carol", testDestination(4) } },
            { "Bob", "Carol" }));
    build();
    QVERIFY(goOnline());
    QVERIFY(offerFile(testDestination(1), "song.ogg"));
    // Four contacts and one transfer, three rows each.
    QTRY_COMPARE(list()->count(), 15);
    // The stock Qt delegate is the reference; the list's own one must agree with it in size and in
    // every pixel.
    const QStyledItemDelegate plain;
    const auto picture = [&](const QAbstractItemDelegate& delegate, const QStyleOptionViewItem& option,
                             const QModelIndex& index) {
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so both pictures need the same background before
        // they can be compared.
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image;
    };
    // Twice, the second time from the fonts the list resolved the first; then with another font for the list.
    for (const int round : { 0, 1, 2 }) {
        // Changes the font after two rounds, so sizes or fonts kept from the earlier rounds would
        // show up as a difference.
        if (round == 2)
            list()->setFont(QFont(list()->font().family(), 19));
        QStyleOptionViewItem option;
        // Takes palette and state from the list. The option is filled anew each round so that it
        // picks up the changed font.
        option.initFrom(list());
        option.font = list()->font();
        option.decorationSize = QSize(16, 16);
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        // Only the visible row of each entry is drawn; the key and kind rows are hidden.
        for (int row = 0; row < list()->count(); row += 3) {
            const QModelIndex index = list()->model()->index(row, 0);
            const QSize size = plain.sizeHint(option, index);
            QCOMPARE(list()->itemDelegate()->sizeHint(option, index), size);
            // The rectangle has to be set before drawing, as it also gives the size of the image.
            option.rect = QRect(QPoint(0, 0), size);
            QVERIFY2(picture(*list()->itemDelegate(), option, index) == picture(plain, option, index),
                qPrintable(QStringLiteral("round %1, row %2").arg(round).arg(row)));
        }
    }
}

void tst_MainWindow::unreadLinesMarkTheContactAndTheTray()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    QVERIFY(goOnline());
    PeerStream alice = connect("Alice");
    QVERIFY(alice.isValid());
    // A state and a message in one write, so the core has to split the two packets itself.
    alice.send(packet("0004") + packet("0003", "<p>hello</p>"));
    // The mark for unread lines takes the place of the contact's state icon.
    QTRY_VERIFY(sameIcon(list()->item(0)->icon(), ":/icons/mail_unread_new.png"));
    QVERIFY(sameIcon(tray()->icon(), ":/icons/mail_get.png"));
    // The chat window takes the unread lines; the list and the tray lose their marks.
    core()->getUserList().first()->getNewMessages();
    QTRY_VERIFY(sameIcon(list()->item(0)->icon(), ":/icons/green.png"));
    QVERIFY(sameIcon(tray()->icon(), ":/icons/green.png"));
}

// Runs a chain of changes on one window and after each compares the updated list with what a full
// rebuild would show.
void tst_MainWindow::listFollowsEveryChangeAsARebuildWould()
{
    rig->dir.writeFile("users.config",
        usersConfig({ { "A", testDestination(1) }, { "B", testDestination(2) }, { "C", testDestination(3) } },
            { "B" }));
    build();
    QCOMPARE(differenceFromARebuild(), QString());
    QVERIFY(goOnline());
    PeerStream a = connect("A");
    PeerStream c = connect("C");
    QVERIFY(a.isValid() && c.isValid());
    // Kept as a pointer and used until the step that marks A. The later step that deletes A goes
    // by destination, and nothing uses the pointer after it.
    CUser* userA = core()->getUserByI2PDestination(testDestination(1));
    CUser* userB = core()->getUserByI2PDestination(testDestination(2));
    // The order matters, as each step starts from what the earlier ones left: C can be moved from
    // place 2 to 1 only while A is still there, and an offer must exist before it can be refused.
    const QList<std::pair<const char*, std::function<void()>>> steps {
        { "A away, C don't disturb", [&] { a.send(packet("0007")), c.send(packet("0008")); } },
        { "A wants to chat", [&] { a.send(packet("0006")); } },
        { "A says the same state again", [&] { a.send(packet("0006") + packet("0006")); } },
        { "C writes: unread", [&] { c.send(packet("0003", "<p>hi</p>")); } },
        { "C's lines read", [&] { core()->getUserByI2PDestination(testDestination(3))->getNewMessages(); } },
        { "A renamed", [&] { core()->renameUserByI2PDestination(testDestination(1), "Anna"); } },
        { "B unmarked, A marked", [&] { userB->setInvisible(false), userA->setInvisible(true); } },
        { "a stranger calls", [&] { rig->call(testDestination(9), CoreRig::greeting()); } },
        { "C moved up", [&] { core()->changeUserPositionInUserList(2, 1); } },
        { "a file offered", [&] { offerFile(testDestination(3), "song.ogg"); } },
        { "A deleted", [&] { core()->deleteUserByI2PDestination(testDestination(1)); } },
        { "the offer refused", [&] { core()->getFileTransferReciveList().first()->slotAbbortFileRecive(); } },
        { "C goes", [&] { c.close(); } },
        { "offline", [&] { core()->setOnlineStatus(ONLINESTATE_OFFLINE); } },
    };
    // The steps are not separate data rows because they share one window, whose accumulated state
    // is what is being tested.
    for (const auto& [name, step] : steps) {
        step();
        // Waits, since the list is updated later than the core. The difference is worked out again
        // for the message, so it describes the state at the time of failure.
        QTRY_VERIFY2(differenceFromARebuild().isEmpty(),
            qPrintable(QStringLiteral("after \"%1\": %2").arg(name, differenceFromARebuild())));
    }
}

void tst_MainWindow::signalsOfOneTurnAreOneUpdate()
{
    rig->dir.writeFile("users.config",
        usersConfig(
            { { "A", testDestination(1) }, { "B", testDestination(2) }, { "C", testDestination(3) } }));
    build();
    QVERIFY(goOnline());
    PeerStream a = connect("A");
    QVERIFY(a.isValid());
    a.send(packet("0004"));
    QTRY_VERIFY(sameIcon(list()->item(0)->icon(), ":/icons/green.png"));
    // Lets updates from connecting run out before the spies start, or they would be counted.
    settle(100);
    // The spies sit on the model, so they see what a view would have to redraw, not just the final
    // texts.
    QAbstractItemModel* model = list()->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);
    const auto untouched = [&] {
        return changed.isEmpty() && inserted.isEmpty() && removed.isEmpty() && reset.isEmpty()
            && layout.isEmpty();
    };

    // Signals that change nothing the list shows cost it nothing: the same state reported again, the
    // status of a stream, a contact announcing its unchanged state.
    a.send(packet("0004") + packet("0004"));
    // Many signals in one turn, to show that the work depends on what changed and not on how often
    // it was reported.
    for (int i = 0; i < 50; ++i)
        Q_EMIT core()->signUserStatusChanged();
    // B is offline already, so this sets the state it has.
    core()->getUserByI2PDestination(testDestination(2))->setOnlineState(ONLINESTATE_OFFLINE);
    settle(200);
    QVERIFY(untouched());

    // One rename among many signals in one turn: one change of one row, once the turn is over.
    core()->renameUserByI2PDestination(testDestination(2), "Bea");
    for (int i = 0; i < 50; ++i)
        Q_EMIT core()->signUserStatusChanged();
    // Still the old name: the core has changed, but the list is updated only after the present
    // turn of the event loop.
    QCOMPARE(list()->item(3)->text(), QStringLiteral("B"));
    settle(100);
    QCOMPARE(list()->item(3)->text(), QStringLiteral("Bea"));
    // One signal for one row. B is entry 1, so its visible row is 3 times 1.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 3);
    QVERIFY(inserted.isEmpty() && removed.isEmpty() && reset.isEmpty());

    // A contact added among them: its three rows come in, nothing else moves.
    changed.clear();
    // Added behind three contacts, so it becomes entry 3.
    QVERIFY(core()->addNewUser("D", testDestination(4), 0, true));
    for (int i = 0; i < 50; ++i)
        Q_EMIT core()->signUserStatusChanged();
    settle(100);
    // The signal carries the parent, the first row and the last row. One insertion of rows 9 to 11
    // is entry 3 as a block.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 9);
    QCOMPARE(inserted.first().at(2).toInt(), 11);
    QVERIFY(removed.isEmpty() && reset.isEmpty());
    QCOMPARE(differenceFromARebuild(), QString());
}

void tst_MainWindow::pickedEntryStaysPickedAsTheListChanges()
{
    rig->dir.writeFile("users.config",
        usersConfig(
            { { "A", testDestination(1) }, { "B", testDestination(2) }, { "C", testDestination(3) } }));
    build();
    selectContact("B");
    QCOMPARE(list()->currentRow(), 3);
    core()->renameUserByI2PDestination(testDestination(1), "Anna");
    // Added at the end, behind the picked entry, so the current row must not move.
    QVERIFY(core()->addNewUser("D", testDestination(4), 0, true));
    QTRY_COMPARE(list()->count(), 12);
    QCOMPARE(list()->currentRow(), 3);
    // Moved, it stays picked where it went; an entry deleted before it moves it up.
    core()->changeUserPositionInUserList(1, 2);
    QTRY_COMPARE(list()->item(6)->text(), QStringLiteral("B"));
    // B went from place 1 to place 2, and entry 2 starts at row 6. The selection follows the
    // contact, not the row number.
    QCOMPARE(list()->currentRow(), 6);
    core()->deleteUserByI2PDestination(testDestination(1));
    QTRY_COMPARE(list()->count(), 9);
    // With the first contact gone the order is C, B, D, so B is entry 1 again.
    QCOMPARE(list()->currentRow(), 3);
    QCOMPARE(list()->item(3)->text(), QStringLiteral("B"));
    // Deleted, it leaves nothing picked: no neighbour takes its place.
    core()->deleteUserByI2PDestination(testDestination(2));
    QTRY_COMPARE(list()->count(), 6);
    // Checked because Qt by itself makes a neighbouring row current when the current one is
    // removed, and the next command would then hit the wrong contact.
    QCOMPARE(list()->currentRow(), -1);
    QVERIFY(list()->selectedItems().isEmpty());
}

void tst_MainWindow::selectorRebuildNeverCallsBackIntoTheCore()
{
    build();
    QSignalSpy ownChanges(core(), &CCore::signOnlineStatusChanged);
    selector()->setCurrentIndex(2); // Away
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    // While connecting the selector holds just two entries, so its indices mean something else
    // than in the list of six.
    QCOMPARE(selectorTexts(), QStringList({ "TryToConnect", "Offline" }));
    QCOMPARE(selector()->currentIndex(), 0);
    QVERIFY(sameIcon(tray()->icon(), ":/icons/yellow.png"));
    // When the session comes up the six entries return: refilling them must not pick "Online" for the user.
    QTRY_COMPARE(core()->getOnlineStatus(), ONLINESTATE_AWAY);
    QCOMPARE(selectorTexts().size(), 6);
    QCOMPARE(selector()->currentIndex(), 2);
    QVERIFY(sameIcon(tray()->icon(), ":/icons/xa.png"));
    // Gives a stray callback time to arrive before the state is checked again.
    QTest::qWait(100);
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_AWAY);
    const int changes = int(ownChanges.count());
    Q_EMIT core()->signOnlineStatusChanged();
    Q_EMIT core()->signUserStatusChanged();
    // The one extra signal is the one emitted here by hand. More would mean that refilling the
    // selector had set the state anew.
    QCOMPARE(ownChanges.count(), changes + 1);
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_AWAY);
}

// The index is the place in the selector's full list of six, so the rows change if an entry is
// inserted there.
void tst_MainWindow::selectorPicksReachTheCore_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("icon");
    QTest::newRow("Invisible") << 4 << int(ONLINESTATE_INVISIBLE) << ":/icons/invisible.png";
    QTest::newRow("WantToChat") << 1 << int(ONLINESTATE_WANTTOCHAT) << ":/icons/chatty.png";
    QTest::newRow("Don't disturb") << 3 << int(ONLINESTATE_DONT_DISTURB) << ":/icons/dnd.png";
    QTest::newRow("Online") << 0 << int(ONLINESTATE_ONLINE) << ":/icons/green.png";
}

void tst_MainWindow::selectorPicksReachTheCore()
{
    QFETCH(int, index);
    QFETCH(int, state);
    QFETCH(QString, icon);
    build();
    // The session must start from another entry than the one under test, since setting the current
    // index again emits nothing. The rows here use 4, 1, 3 and 0, so each starts from Away, index
    // 2.
    QVERIFY(goOnline(index == 2 ? 0 : 2));
    selector()->setCurrentIndex(index);
    // No waiting here: with the session up, a pick changes the core's state within the call.
    QCOMPARE(int(core()->getOnlineStatus()), state);
    QCOMPARE(selector()->currentIndex(), index);
    QVERIFY(sameIcon(tray()->icon(), icon));
}

void tst_MainWindow::offlineEndsAConnectionAttempt()
{
    // The bridge holds back its answer to the session request, so the program stays in the
    // connecting state for as long as the test needs it.
    rig->bridge.on("SESSION CREATE").hold();
    build();
    selector()->setCurrentIndex(0);
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_TRYTOCONNECT);
    // Index 1 of the two entries shown while connecting. In the full list the same index would be
    // WantToChat.
    selector()->setCurrentIndex(1); // Offline
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_OFFLINE);
    QCOMPARE(selectorTexts().size(), 6);
    // Back in the full list, where Offline is index 5.
    QCOMPARE(selector()->currentIndex(), 5);
    QVERIFY(sameIcon(tray()->icon(), ":/icons/red.png"));
}

void tst_MainWindow::offlineIsRefusedWhileATransferIsListed()
{
    build();
    QVERIFY(goOnline());
    // An offer that has not been accepted is already enough to block going offline.
    QVERIFY(offerFile(testDestination(5), "big.iso"));
    selector()->setCurrentIndex(5);
    QCOMPARE(core()->getOnlineStatus(), ONLINESTATE_ONLINE);
    // The selector must jump back to Online, or it would show a state the core never took.
    QCOMPARE(selector()->currentIndex(), 0);
    QList<QMessageBox*> boxes = openWindows<QMessageBox>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->informativeText(),
        QStringLiteral("Sorry a Filetransfer or Filerecive ist active,\nclosing aborted"));
    QVERIFY(!boxes.first()->isModal());
    // Asking again shows the same box, not a second one.
    selector()->setCurrentIndex(5);
    QCOMPARE(openWindows<QMessageBox>().size(), 1);
    // The box is shown without blocking, so it is found among the open windows and not by the
    // helper that answers blocking ones.
    QVERIFY(answers->boxes.isEmpty());
}

// ---- Context menu

void tst_MainWindow::menuFollowsTheContactsState()
{
    rig->dir.writeFile("users.config",
        usersConfig({ { "Alice", testDestination(1) }, { "Bob", testDestination(2) } }, { "Bob" }));
    build();
    QVERIFY(goOnline());
    // Alice is connected and Bob is not, which decides whether SendFile is offered.
    QVERIFY(connect("Alice").isValid());
    // Separators are written as a dash, so the grouping of the menu is compared along with its
    // texts.
    const auto entries = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };
    QStringList alice;
    // Starts as the opposite of what is expected, so a menu that was never looked at cannot pass
    // the check.
    bool aliceInvisible = true;
    selectContact("Alice");
    QVERIFY(withMenu([&](QMenu* menu) {
        alice = entries(menu);
        aliceInvisible = menu->findChild<QAction*>("Invisible")->isChecked();
    }));
    QCOMPARE(alice,
        QStringList({ "Chat", "SendFile", "-", "Rename", "Delete", "Copy Destination", "Invisible",
            "Userinfo", "Position" }));
    QVERIFY(!aliceInvisible);
    QStringList bob;
    bool bobInvisible = false;
    selectContact("Bob");
    QVERIFY(withMenu([&](QMenu* menu) {
        bob = entries(menu);
        bobInvisible = menu->findChild<QAction*>("Invisible")->isChecked();
    }));
    // Bob has no stream, so there is nobody to send a file to.
    QVERIFY(!bob.contains("SendFile"));
    QVERIFY(bobInvisible);
}

void tst_MainWindow::menuActsOnTheEntryItWasOpenedFor()
{
    rig->dir.writeFile("users.config",
        usersConfig(
            { { "A", testDestination(1) }, { "B", testDestination(2) }, { "C", testDestination(3) } }));
    build();
    selectContact("B");
    QVERIFY(withMenu([&](QMenu* menu) {
        // The list changes and another entry becomes current while the menu is open.
        core()->renameUserByI2PDestination(testDestination(1), "A2");
        list()->setCurrentRow(0);
        // Waits for the list to catch up while the menu is still open, so the actions below meet a
        // list that really has changed.
        QTRY_COMPARE(list()->item(0)->text(), QStringLiteral("A2"));
        // Actions are found by object name. The order A, B, C becomes A2, C, B only if the action
        // still means B and not the row that is now current.
        menu->findChild<QAction*>("Down")->trigger();
        menu->findChild<QAction*>("Invisible")->trigger();
    }));
    QCOMPARE(contactNames(), QStringList({ "A2", "C", "B" }));
    QVERIFY(core()->getUserByI2PDestination(testDestination(2))->getInvisible());
    QVERIFY(!core()->getUserByI2PDestination(testDestination(1))->getInvisible());
}

void tst_MainWindow::menuOfAnEntryGoneMeanwhileDoesNothing()
{
    rig->dir.writeFile("users.config",
        usersConfig(
            { { "A", testDestination(1) }, { "B", testDestination(2) }, { "C", testDestination(3) } }));
    build();
    // A known text, so the check at the end shows that no destination was copied.
    QApplication::clipboard()->setText("before");
    selectContact("B");
    QVERIFY(withMenu([&](QMenu* menu) {
        core()->deleteUserByI2PDestination(testDestination(2));
        // The contact is already gone from the core, so each action has to look it up again and
        // find nothing.
        for (const char* name :
            { "Copy Destination", "Down", "Up", "Delete", "Invisible", "Userinfo", "Rename", "Chat" })
            menu->findChild<QAction*>(name)->trigger();
    }));
    QCOMPARE(contactNames(), QStringList({ "A", "C" }));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(answers->boxes.isEmpty());
    QVERIFY(openWindows<form_RenameWindow>().isEmpty());
    for (const CUser* user : core()->getUserList())
        QVERIFY(!user->getInvisible());
    // The slots that read the current row find none after the rebuild either.
    for (const char* slot : { "copyDestination", "UserPositionDOWN", "UserPositionUP", "deleteUserClicked",
             "showUserInfos", "userRenameCLicked", "openChat_or_FileRecive_Dialog", "SendFile" })
        invoke(slot);
    QCOMPARE(contactNames(), QStringList({ "A", "C" }));
    QVERIFY(answers->boxes.isEmpty() && answers->fileAsks.isEmpty());
}

void tst_MainWindow::noMenuForTransfersOrAnEmptyList()
{
    build();
    // With an empty list there is no current row, so no menu may open. This also takes the path
    // where the poll is never answered.
    QVERIFY(!withMenu([](QMenu*) {}));
    QVERIFY(goOnline());
    QVERIFY(offerFile(testDestination(4), "a.txt"));
    // Row 0 is the transfer, because this user has no contacts.
    list()->setCurrentRow(0);
    QVERIFY(!withMenu([](QMenu*) {}));
}

// ---- Windows and boxes

void tst_MainWindow::oneWindowPerContactAndTransfer()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    CUser* alice = core()->getUserList().first();
    // Set by hand, so the rule can be tested without opening a real chat window.
    alice->setChatWindowOpen(true);
    Q_EMIT list()->itemDoubleClicked(list()->item(0));
    QCOMPARE(answers->boxes.size(), 1);
    QCOMPARE(answers->boxes.first().text, QStringLiteral("Only one Chatwindow for each User"));
    QCOMPARE(answers->boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    QCOMPARE(answers->boxes.first().title, QString());
    QCOMPARE(answers->boxes.first().parent, window.get());
    QVERIFY(answers->boxes.first().modality != Qt::NonModal);

    QVERIFY(goOnline());
    PeerStream peer = connect("Alice");
    QVERIFY(peer.isValid());
    CFileTransferRecive* incoming = offerFile(testDestination(1), "in.txt");
    QVERIFY(incoming);
    incoming->setFileReciveWindowOpen(true);
    QTRY_COMPARE(list()->count(), 6);
    // Row 3 starts entry 1, the incoming file, right behind the one contact.
    Q_EMIT list()->itemDoubleClicked(list()->item(3));
    QCOMPARE(answers->boxes.size(), 2);
    QCOMPARE(answers->boxes.last().text, QStringLiteral("Only one FileReciveWindow for each FileRecive"));

    const QString path = rig->dir.filePath("out.txt");
    rig->dir.writeFile("out.txt", "0123456789");
    // The outgoing file is listed behind the incoming one, as entry 2 in rows 6 to 8.
    core()->addNewFileTransfer(path, testDestination(1));
    QTRY_COMPARE(list()->count(), 9);
    core()->getFileTransferSendsList().first()->setFileSendWindowOpen(true);
    list()->setCurrentRow(6);
    // The same slot serves contacts and both kinds of transfer and goes by the kind of the current
    // row.
    invoke("openChat_or_FileRecive_Dialog");
    QCOMPARE(answers->boxes.size(), 3);
    QCOMPARE(answers->boxes.last().text, QStringLiteral("Only one FileSendWindow for each Filesend"));
    // The flag was only pretended, so it is taken back before the transfer is ended.
    core()->getFileTransferSendsList().first()->setFileSendWindowOpen(false);
    core()->getFileTransferSendsList().first()->slotAbbortFileSend();
    incoming->slotAbbortFileRecive();
}

void tst_MainWindow::transferEntriesOpenTheirProgressWindows()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    QVERIFY(goOnline());
    PeerStream peer = connect("Alice");
    QVERIFY(peer.isValid());
    // A QPointer, so the test can see the transfer object disappear after the refusal.
    QPointer<CFileTransferRecive> incoming = offerFile(testDestination(1), "in.txt");
    QVERIFY(incoming);
    const QString path = rig->dir.filePath("out.txt");
    rig->dir.writeFile("out.txt", "0123456789");
    core()->addNewFileTransfer(path, testDestination(1));
    QTRY_COMPARE(list()->count(), 9);
    // Finds the two transfer windows by class name, so their headers are not needed here.
    const auto windowsOf = [](const char* className) {
        QList<QWidget*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits(className) && widget->isVisible())
                found << widget;
        return found;
    };

    // The waiting offer's window asks first; a refusal answers the peer and the window goes.
    answers->answerBox(QMessageBox::No);
    Q_EMIT list()->itemDoubleClicked(list()->item(3));
    QCOMPARE(answers->boxes.size(), 1);
    QCOMPARE(answers->boxes.last().text, QStringLiteral("Incoming FileTransfer"));
    // The window is still there right after the refusal and goes a little later, hence the waiting
    // check after this one.
    QCOMPARE(windowsOf("form_fileRecive").size(), 1);
    QTRY_VERIFY(windowsOf("form_fileRecive").isEmpty());
    QTRY_VERIFY(!incoming);
    QTRY_COMPARE(list()->count(), 6);

    // With the incoming entry gone, the outgoing file has moved up from row 6 to row 3.
    list()->setCurrentRow(3);
    invoke("openChat_or_FileRecive_Dialog");
    const QList<QWidget*> sendWindows = windowsOf("form_fileSend");
    QCOMPARE(sendWindows.size(), 1);
    QPointer<QWidget> sendWindow = sendWindows.first();
    QVERIFY(core()->getFileTransferSendsList().first()->isFileSendWindowOpen());
    // It goes with the other windows at quit.
    Q_EMIT window->closeAllWindows();
    QTRY_VERIFY(!sendWindow);
    // The closing window clears its flag but leaves the transfer listed, so it can be opened
    // again.
    QVERIFY(!core()->getFileTransferSendsList().first()->isFileSendWindowOpen());
    core()->getFileTransferSendsList().first()->slotAbbortFileSend();
}

void tst_MainWindow::ownDestinationIsCopiedOnceKnown()
{
    build();
    QApplication::clipboard()->setText("before");
    // Taken by its place in the tool bar; the text check after it fails if the order changes.
    QAction* yours = window->findChild<QToolBar*>()->actions().at(3);
    QCOMPARE(yours->text(), QStringLiteral("Your Destination"));
    yours->trigger();
    QCOMPARE(answers->boxes.last().text, QStringLiteral("Your Client must be Online for that"));
    // The refusal must leave alone what the user had in the clipboard.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(goOnline());
    yours->trigger();
    QCOMPARE(answers->boxes.last().text, QStringLiteral("Your Destination is in the clipboard"));
    QCOMPARE(QApplication::clipboard()->text(), CoreRig::ownDestination());
    // Offline, the last session's destination is still the user's.
    selector()->setCurrentIndex(5);
    // Overwritten, so the last check proves a second copy and not the result of the first.
    QApplication::clipboard()->setText("again");
    yours->trigger();
    QCOMPARE(QApplication::clipboard()->text(), CoreRig::ownDestination());
}

void tst_MainWindow::contactDestinationIsCopiedExactly()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    list()->setCurrentRow(0);
    invoke("copyDestination");
    QCOMPARE(QApplication::clipboard()->text(), testDestination(1));
    QCOMPARE(answers->boxes.last().text, QStringLiteral("The Destination is in the clipboard"));
}

void tst_MainWindow::userInfosAreShownAsText()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    QVERIFY(goOnline());
    PeerStream alice = connect("Alice");
    QVERIFY(alice.isValid());
    // A client name with markup and an escape character, as any peer may send.
    alice.send(packet("0002", "<img src=x>\x1b[2J") + packet("0009", "0.3"));
    // The core keeps the name exactly as received; only the display changes it.
    QTRY_COMPARE(core()->getUserList().first()->getClientName(), QStringLiteral("<img src=x>\x1b[2J"));
    list()->setCurrentRow(0);
    invoke("showUserInfos");
    QCOMPARE(answers->boxes.size(), 1);
    const AnsweringDialogs::Box box = answers->boxes.first();
    QCOMPARE(box.icon, QMessageBox::Information);
    // Plain text format keeps the markup in the name from being rendered.
    QCOMPARE(box.informativeTextFormat, Qt::PlainText);
    // The escape character is shown as a blank, and the rest of the name stays as it was.
    QVERIFY(box.informativeText.contains("Clientname:\t\t<img src=x> [2J\n"));
    QVERIFY(box.informativeText.startsWith("Nickname:\t\tAlice\n"));

    // Line breaks of every kind inside the peer's fields: the box keeps its own lines and no more.
    alice.send(packet("0012", "f\r\nInterests:\t\tnone") + packet("0014", "music\nAge:\t\t99")
        + packet("0013", "30") + packet("0011", QString("Al\u2028ice").toUtf8()));
    QTRY_COMPARE(core()->getUserList().first()->getRecivedUserInfos().Age, 30);
    invoke("showUserInfos");
    QCOMPARE(answers->boxes.size(), 2);
    // The number and order of the lines are the point: a field with its own line break must not be
    // able to add a line that looks like one of the box's labels.
    const QStringList lines = answers->boxes.last().informativeText.split('\n');
    QStringList labels;
    // Takes what stands before the first colon. The empty line between the two sections gives an
    // empty label.
    for (const QString& line : lines)
        labels << line.section(':', 0, 0);
    QCOMPARE(labels,
        QStringList(
            { "Nickname", "Clientname", "Clientversion", "Protocolversion", "Protocolversion (Filetransfer)",
                "", "Recived Userinfos", "Nickname", "Gender", "Age", "Interests" }));
    // CR LF became two blanks and so did the two tabs, so the faked label stays inside the Gender
    // line.
    QCOMPARE(lines.at(8), QStringLiteral("Gender:\t\tf  Interests:  none"));
    QCOMPARE(lines.at(9), QStringLiteral("Age:\t\t30"));
    // The single LF became one blank and the two tabs two, and the real age of 30 in the line
    // above is untouched.
    QCOMPARE(lines.at(10), QStringLiteral("Interests:\t\tmusic Age:  99"));
}

void tst_MainWindow::positionsMoveByOnePlace()
{
    QList<std::pair<QString, QString>> five;
    // Contacts are named after their first place, so the lists of names below show directly what
    // moved.
    for (int i = 1; i <= 5; ++i)
        five.append({ QString::number(i), testDestination(i) });
    rig->dir.writeFile("users.config", usersConfig(five));
    build();
    selectContact("2");
    invoke("UserPositionDOWN");
    QCOMPARE(contactNames(), QStringList({ "1", "3", "2", "4", "5" }));
    // The file is already in the new order, so a move is stored at once and not only at quit.
    QVERIFY(QString::fromUtf8(rig->dir.readFile("users.config")).indexOf("Nick:\t3")
        < QString::fromUtf8(rig->dir.readFile("users.config")).indexOf("Nick:\t2"));
    selectContact("1");
    // The first contact cannot move further up; nothing changes.
    invoke("UserPositionUP");
    QCOMPARE(contactNames(), QStringList({ "1", "3", "2", "4", "5" }));
    selectContact("4");
    invoke("UserPositionUP");
    QCOMPARE(contactNames(), QStringList({ "1", "3", "4", "2", "5" }));
    QVERIFY(goOnline());
    // Puts a transfer behind the last contact, so that there is a row below it.
    QVERIFY(offerFile(testDestination(9), "after.txt"));
    selectContact("5");
    // The limit is the number of contacts, not of rows: contact 5 must not change places with the
    // transfer.
    invoke("UserPositionDOWN");
    QCOMPARE(contactNames(), QStringList({ "1", "3", "4", "2", "5" }));
}

void tst_MainWindow::deleteRemovesAtOnce()
{
    rig->dir.writeFile(
        "users.config", usersConfig({ { "A", testDestination(1) }, { "B", testDestination(2) } }));
    build();
    selectContact("A");
    invoke("deleteUserClicked");
    QTRY_COMPARE(visibleTexts(), QStringList({ "B" }));
    // Deleting asks no question, so the slot is final as soon as it is called.
    QVERIFY(answers->boxes.isEmpty());
    QVERIFY(!rig->dir.readFile("users.config").contains(testDestination(1).toLatin1()));
}

void tst_MainWindow::sendFileChecksAgainAfterTheDialog()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    rig->dir.writeFile("f.txt", "data");
    const QString path = rig->dir.filePath("f.txt");
    build();
    QVERIFY(goOnline());
    QVERIFY(connect("Alice").isValid());
    list()->setCurrentRow(0);
    // Cancelled: nothing.
    invoke("SendFile");
    QCOMPARE(answers->fileAsks.size(), 1);
    QCOMPARE(answers->fileAsks.first().caption, QStringLiteral("Open File"));
    QCOMPARE(answers->fileAsks.first().dir, QStringLiteral("."));
    QCOMPARE(answers->fileAsks.first().filter, QStringLiteral("all Files (*)"));
    QVERIFY(!core()->isAFileTransferActive());
    // The user went offline while picking: a box, and nothing is sent.
    answers->answerFile(path, [&] { selector()->setCurrentIndex(5); });
    invoke("SendFile");
    QVERIFY(!core()->isAFileTransferActive());
    QCOMPARE(answers->boxes.size(), 1);
    QCOMPARE(answers->boxes.first().text,
        QStringLiteral("The file was not sent: you or the contact went offline while you picked it."));

    // The number of calls to Alice so far. Waiting for it to grow makes sure that the program has
    // dialled her again in the new session before the test connects her.
    const int dials = rig->dialCount(testDestination(1));
    QVERIFY(goOnline());
    QTRY_VERIFY(rig->dialCount(testDestination(1)) > dials);
    QVERIFY(connect("Alice").isValid());
    // Selected again, as SendFile works on the current row.
    list()->setCurrentRow(0);
    answers->answerFile(path);
    invoke("SendFile");
    QVERIFY(core()->isAFileTransferActive());
    // The file follows the contact as an entry of its own, in rows 3 to 5.
    QTRY_COMPARE(visibleTexts(), QStringList({ "Alice", "f.txt" }));
    QVERIFY(sameIcon(list()->item(3)->icon(), ":/icons/upload.png"));
    QCOMPARE(list()->item(5)->text(), QStringLiteral("S"));
    core()->getFileTransferSendsList().first()->slotAbbortFileSend();
}

void tst_MainWindow::muteTogglesTheTrayEntryAndTheSounds()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    // A copy of the action pointers. The same actions change their text and icon in place, so the
    // checks below can go on using them.
    QList<QAction*> entries = tray()->contextMenu()->actions();
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Show/Hide"));
    QVERIFY(entries.at(2)->isSeparator() && entries.at(3)->isSeparator());
    QCOMPARE(entries.at(4)->text(), QStringLiteral("&Quit"));
    QAction* sound = entries.at(1);
    QCOMPARE(sound->text(), QStringLiteral("Sound on"));
    sound->trigger();
    QCOMPARE(sound->text(), QStringLiteral("Sound off"));
    QVERIFY(sameIcon(sound->icon(), ":/icons/sound_off.png"));
    QVERIFY(goOnline());
    PeerStream alice = connect("Alice");
    QVERIFY(alice.isValid());
    alice.send(packet("0004") + packet("0003", "hi"));
    // Waits until the message has been taken in; only then does an empty list of sounds mean that
    // it was muted.
    QTRY_VERIFY(core()->getUserList().first()->getHaveNewMessages());
    QVERIFY(rig->sounds.isEmpty());
    sound->trigger();
    QCOMPARE(sound->text(), QStringLiteral("Sound on"));
    QVERIFY(sameIcon(sound->icon(), ":/icons/sound.png"));
    alice.send(packet("0003", "again"));
    // Exactly one sound, so the message that came while muted is not made up for later.
    QTRY_COMPARE(rig->sounds, QStringList({ "message" }));
    // The first entry names what it does.
    Q_EMIT tray()->contextMenu()->aboutToShow();
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Hide"));
    window->hide();
    Q_EMIT tray()->contextMenu()->aboutToShow();
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Show"));
}

namespace {
// Stands for a window manager: a window it maps anew goes where it likes before it is first shown on the
// screen. It sees the window's events before the window does, as the window system's placement comes first.
class PlacingWindowManager : public QObject
{
public:
    PlacingWindowManager(QWidget* window, QPoint place)
        : window(window)
        , place(place)
    {
        // Installed on the application, because a filter there sees an event before the window it
        // is meant for.
        qApp->installEventFilter(this);
    }
    ~PlacingWindowManager() override { qApp->removeEventFilter(this); }
    // Counts the placements, so a test can prove that the window really was moved away before it
    // was put back.
    int placed = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Acts just on the change from not exposed to exposed, since expose events also come for
        // mere repaints.
        if (event->type() == QEvent::Expose && watched == window->windowHandle()
            && window->windowHandle()->isExposed() && !wasExposed) {
            window->move(place);
            ++placed;
        }
        // Updated after the check above, which needs the value from before this event.
        if (watched == window->windowHandle() && event->type() == QEvent::Expose)
            wasExposed = window->windowHandle()->isExposed();
        // Nothing is swallowed; the window still gets the event.
        return false;
    }

private:
    QWidget* window;
    QPoint place;
    bool wasExposed = true; // the window is on the screen when the manager starts
};
} // namespace

void tst_MainWindow::trayClicksHideAndShowTheWindow()
{
    build();
    // Calls the slot directly with each reason, since the test has no real tray to click on.
    const auto activate = [&](QSystemTrayIcon::ActivationReason reason) {
        QVERIFY(QMetaObject::invokeMethod(
            window.get(), "toggleVisibility", Q_ARG(QSystemTrayIcon::ActivationReason, reason)));
    };
    window->move(40, 50);
    const QPoint at = window->pos();
    // These two reasons must leave the window as it is.
    activate(QSystemTrayIcon::Context);
    activate(QSystemTrayIcon::MiddleClick);
    QVERIFY(window->isVisible());
    activate(QSystemTrayIcon::Trigger);
    QVERIFY(!window->isVisible());
    activate(QSystemTrayIcon::DoubleClick);
    QVERIFY(window->isVisible());
    QCOMPARE(window->pos(), at);

    // Whatever place a window manager picks, the tray brings the window back where the user left it.
    QTRY_VERIFY(window->windowHandle()->isExposed());
    // The manager starts out believing that the window is exposed, so the first showing must be
    // over before it is installed.
    settle();
    // Its place differs from the one the window is moved to next, so the two cannot be mixed up.
    PlacingWindowManager manager(window.get(), QPoint(300, 200));
    window->move(120, 130);
    // Read back instead of assuming 120, 130, as the platform may have adjusted it.
    const QPoint left = window->pos();
    activate(QSystemTrayIcon::Trigger);
    QVERIFY(!window->isVisible());
    // Waits until the window is off the screen; otherwise the next showing would not count as a
    // new one.
    QTRY_VERIFY(!window->windowHandle()->isExposed());
    activate(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QTRY_COMPARE(manager.placed, 1);
    QTRY_COMPARE(window->pos(), left);
    settle(100);
    // Checked again after a pause, so that a late second move would be noticed.
    QCOMPARE(window->pos(), left);
    // Hiding to the tray is not quitting.
    QVERIFY(core());
}

// ---- Quitting

void tst_MainWindow::toolBarWindowsOpenOneMoreEachTime()
{
    build();
    const QList<QAction*> bar = window->findChild<QToolBar*>()->actions();
    QStringList texts;
    for (const QAction* action : bar)
        texts << action->text();
    QCOMPARE(texts,
        QStringList({ "Add User", "Settings", "DebugMessages", "Your Destination", "Close", "About" }));
    // Twice round, since each click must open a further window and not raise the first.
    for (int i = 0; i < 2; ++i) {
        bar.at(0)->trigger();
        bar.at(2)->trigger();
        bar.at(5)->trigger();
    }
    QCOMPARE(openWindows<form_newUserWindow>().size(), 2);
    QCOMPARE(openWindows<form_DebugMessages>().size(), 2);
    QCOMPARE(openWindows<form_HelpDialog>().size(), 2);
    QList<QPointer<QWidget>> opened;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Everything visible but the main window, held by QPointer to see each one deleted.
        if (w != window.get() && w->isVisible())
            opened << w;
    }
    answers->answerBox(QMessageBox::Yes);
    bar.at(4)->trigger();
    // Quitting has to delete all the windows, not just hide them.
    QTRY_VERIFY(std::all_of(opened.cbegin(), opened.cend(), [](const QPointer<QWidget>& w) { return !w; }));
}

void tst_MainWindow::quitAsksThenClosesWindowsBeforeTheCoreGoes()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    QVERIFY(goOnline());
    QVERIFY(connect("Alice").isValid());
    QToolBar* bar = window->findChild<QToolBar*>();
    bar->actions().at(0)->trigger(); // Add User
    // value(0) gives null when no window opened, where first() would fail on an empty list.
    QPointer<form_newUserWindow> adding = openWindows<form_newUserWindow>().value(0);
    QVERIFY(adding);
    list()->setCurrentRow(0);
    invoke("userRenameCLicked");
    QPointer<form_RenameWindow> renaming = openWindows<form_RenameWindow>().value(0);
    QVERIFY(renaming);
    // Emptied on purpose: Alice can be in the file at the end only if quitting wrote it.
    rig->dir.writeFile("users.config", "");

    bool coreAliveAtClose = false;
    // Notes whether the core exists at the moment the windows are told to close. They may still
    // use it, so it must go after them.
    QObject::connect(window.get(), &form_MainWindow::closeAllWindows, [&] { coreAliveAtClose = core(); });
    QSignalSpy done(window.get(), &form_MainWindow::quitDone);
    // First answered with No: the core stays and the window is not marked as closing.
    answers->answerBox(QMessageBox::No);
    QCOMPARE(bar->actions().at(4)->text(), QStringLiteral("Close"));
    bar->actions().at(4)->trigger();
    QVERIFY(core());
    QVERIFY(!window->isClosing());
    const AnsweringDialogs::Box question = answers->boxes.first();
    QCOMPARE(question.text, QStringLiteral("Closing Wispline"));
    QCOMPARE(question.informativeText, QStringLiteral("Are you sure ?"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.defaultButton, QMessageBox::Yes);
    QCOMPARE(question.modality, Qt::WindowModal);
    QCOMPARE(question.parent, window.get());

    answers->answerBox(QMessageBox::Yes);
    // When this returns, the core, the tray icon and the visible window are gone already; the two
    // dialogs are deleted a little later.
    bar->actions().at(4)->trigger();
    QVERIFY(coreAliveAtClose);
    QVERIFY(!core());
    QVERIFY(!tray());
    QVERIFY(!window->isVisible());
    QTRY_VERIFY(!adding && !renaming);
    QVERIFY(rig->dir.readFile("users.config")
                .contains("Nick:\tAlice\r\nI2PDest:\t" + testDestination(1).toLatin1()));
    // The loop runs on until the bridge has had time to tell the peers.
    QCOMPARE(done.count(), 0);
    QVERIFY(done.wait(5000));
    // Two clicks and two questions, so quitting itself asked nothing more.
    QCOMPARE(answers->boxes.size(), 2);
}

void tst_MainWindow::quitIsRefusedWhileATransferIsListed()
{
    build();
    QVERIFY(goOnline());
    CFileTransferRecive* offer = offerFile(testDestination(3), "x.bin");
    QVERIFY(offer);
    // The refusal comes in place of the question, so there is just one box, with an OK button
    // only.
    invoke("closeApplication");
    QCOMPARE(answers->boxes.size(), 1);
    QCOMPARE(answers->boxes.first().informativeText,
        QStringLiteral("Sorry a Filetransfer or Filerecive ist active,\nClosing aborted"));
    QCOMPARE(answers->boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(answers->boxes.first().modality != Qt::NonModal);
    QVERIFY(core());
    QVERIFY(!window->isClosing());
    offer->slotAbbortFileRecive();
}

void tst_MainWindow::quitRechecksTransfersAfterYes()
{
    build();
    QVERIFY(goOnline());
    CFileTransferRecive* offer = nullptr;
    // The offer comes in while the question is on the screen, after the first check for transfers
    // has already passed.
    answers->answerBox(QMessageBox::Yes, [&] { offer = offerFile(testDestination(3), "late.bin"); });
    invoke("closeApplication");
    QVERIFY(offer);
    // The question and then the refusal: after a Yes the transfers are checked a second time.
    QCOMPARE(answers->boxes.size(), 2);
    QCOMPARE(answers->boxes.last().informativeText,
        QStringLiteral("Sorry a Filetransfer or Filerecive ist active,\nClosing aborted"));
    QVERIFY(core());
    QVERIFY(!window->isClosing());
    offer->slotAbbortFileRecive();
}

void tst_MainWindow::closingTheFrameWithoutATrayIsTheQuitPath()
{
    build();
    // A precondition of the test: with a tray, closing the frame need not mean quitting.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QSignalSpy done(window.get(), &form_MainWindow::quitDone);
    answers->answerBox(QMessageBox::No);
    window->close();
    // Waited for, so the question may also come after close() has returned.
    QTRY_COMPARE(answers->boxes.size(), 1);
    QCOMPARE(answers->boxes.first().text, QStringLiteral("Closing Wispline"));
    // After a No the close is not carried out and the window stays on the screen.
    QVERIFY(window->isVisible());
    QVERIFY(core());
    answers->answerBox(QMessageBox::Yes);
    window->close();
    QVERIFY(done.wait(5000));
    QVERIFY(!core());
}

void tst_MainWindow::signalQuitsWithoutAQuestion()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    QuitSignals signals_;
    QVERIFY(signals_.isInstalled());
    QObject::connect(
        &signals_, &QuitSignals::quitRequested, window.get(), &form_MainWindow::quitWithoutQuestion);
    QSignalSpy requested(&signals_, &QuitSignals::quitRequested);
    QSignalSpy done(window.get(), &form_MainWindow::quitDone);
    // Emptied, so that the contact found at the end shows that this way of quitting saves as well.
    rig->dir.writeFile("users.config", "");
    ::raise(SIGTERM);
    QVERIFY(done.wait(5000));
    QCOMPARE(requested.count(), 1);
    // The signal number travels along as the argument.
    QCOMPARE(requested.first().first().toInt(), SIGTERM);
    QVERIFY(answers->boxes.isEmpty());
    QVERIFY(!core());
    QVERIFY(rig->dir.readFile("users.config").contains("Nick:\tAlice"));
    // A second signal while the program is gone changes nothing.
    ::raise(SIGINT);
    // Counted, so the second signal did arrive, and the process is still running after it.
    QTRY_COMPARE(requested.count(), 2);
}

// ---- Rename and add-contact dialogs

void tst_MainWindow::renameTakesTheTextAsTyped()
{
    rig->dir.writeFile("users.config", usersConfig({ { "Alice", testDestination(1) } }));
    build();
    // One pass through the dialog with OK or Cancel. It compares the old name with the list each
    // time, so calls with Cancel also serve to check how the present name is shown.
    const auto rename = [&](const QString& typed, bool ok) {
        list()->setCurrentRow(0);
        invoke("userRenameCLicked");
        QPointer<form_RenameWindow> dialog = openWindows<form_RenameWindow>().value(0);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Rename User"));
        QCOMPARE(dialog->findChild<QLineEdit*>("lineEdit")->text(), visibleTexts().first());
        // The old name is for reading; the new one goes into the second field.
        QVERIFY(!dialog->findChild<QLineEdit*>("lineEdit")->isEnabled());
        dialog->findChild<QLineEdit*>("lineEdit_2")->setText(typed);
        dialog->findChild<QPushButton*>(ok ? "okButton" : "CancelButton")->click();
        QTRY_VERIFY(!dialog);
    };
    // Blanks at either end and inside are kept in the core, in the list and in the file.
    rename(" Al ice ", true);
    QCOMPARE(contactNames(), QStringList({ " Al ice " }));
    QCOMPARE(visibleTexts(), QStringList({ " Al ice " }));
    QVERIFY(rig->dir.readFile("users.config").contains("Nick:\t Al ice \r\n"));
    rename("Bob", false);
    QCOMPARE(contactNames(), QStringList({ " Al ice " }));
    // An empty name is accepted when renaming, although adding a contact without one is refused.
    rename("", true);
    QCOMPARE(contactNames(), QStringList({ "" }));

    // A name that reorders or breaks the line reads in the dialog as in the list.
    const QString hostile = QStringLiteral("\u202Eecila\u2066X");
    rename(hostile, true);
    QCOMPARE(contactNames(), QStringList({ hostile }));
    // The core keeps the marks, while the list shows a blank for each of them.
    QCOMPARE(visibleTexts(), QStringList({ " ecila X" }));
    // Cancelled; it opens the dialog once more to compare its old-name field with the list.
    rename("Alice", false);
}

void tst_MainWindow::renameAfterTheCoreIsGoneDoesNothing()
{
    // Made without a main window, so the test alone decides when it goes.
    auto* core = new CCore();
    QVERIFY(core->addNewUser("Alice", testDestination(1), 0, true));
    QPointer<form_RenameWindow> dialog = new form_RenameWindow(core, "Alice", testDestination(1));
    dialog->show();
    // The dialog is still open with a core that no longer exists, so OK has to notice that and
    // just close.
    delete core;
    dialog->findChild<QLineEdit*>("lineEdit_2")->setText("Bob");
    dialog->findChild<QPushButton*>("okButton")->click();
    QTRY_VERIFY(!dialog);
    // The name on disk is the old one.
    QVERIFY(rig->dir.readFile("users.config").contains("Nick:\tAlice"));
}

void tst_MainWindow::addContactChecksThenAddsOrRefuses()
{
    build();
    // Fills in the dialog and presses OK. Returns null unless exactly one is visible, so an
    // earlier one that should be hidden by now is noticed. The QPointer shows whether the dialog
    // hid, stayed or was deleted.
    const auto add = [&](const QString& nick, const QString& destination) -> QPointer<form_newUserWindow> {
        window->findChild<QToolBar*>()->actions().at(0)->trigger();
        QList<form_newUserWindow*> open = openWindows<form_newUserWindow>();
        if (open.size() != 1)
            return nullptr;
        QPointer<form_newUserWindow> dialog = open.first();
        dialog->findChild<QLineEdit*>("lineEdit")->setText(nick);
        dialog->findChild<QTextEdit*>("textEdit")->setPlainText(destination);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        return dialog;
    };
    // The add-contact boxes do not block: any that does is marked.
    const auto takeBoxes = [] {
        QStringList texts;
        for (QMessageBox* box : openWindows<QMessageBox>()) {
            // A wrong kind of box changes the text, so the comparison at the caller fails and
            // shows why.
            const bool plain = !box->isModal() && box->icon() == QMessageBox::Warning;
            texts << (plain ? QString() : QStringLiteral("[modal or not a warning] ")) + box->text() + '|'
                    + box->informativeText();
            box->close();
        }
        return texts;
    };

    // The nick is checked first: the destination is too short as well, but one box comes and it is
    // about the nick.
    QPointer<form_newUserWindow> refused = add("", "short");
    QVERIFY(refused);
    QVERIFY(!refused->isVisible()); // hidden, kept until quit
    QCOMPARE(takeBoxes(), QStringList({ "Adding User|You must add a nick for the User\nadding abborted" }));
    QVERIFY(core()->getUserList().isEmpty());

    // 516 characters ending in AAAA with a tag inside: no destination, and the dialog keeps what was typed.
    const QString tagged = testDestination(7).left(200) + "<b>" + testDestination(7).mid(203);
    QPointer<form_newUserWindow> mending = add("Carol", tagged);
    QVERIFY(mending && mending->isVisible());
    QCOMPARE(takeBoxes(), QStringList({ "Adding User|" + MainWindowRules::destinationNotBase64 }));
    QCOMPARE(mending->findChild<QTextEdit*>("textEdit")->toPlainText(), tagged);
    QCOMPARE(mending->findChild<QLineEdit*>("lineEdit")->text(), QStringLiteral("Carol"));
    QVERIFY(core()->getUserList().isEmpty());
    // Closing an entry that was not finished deletes the dialog, unlike the one hidden after OK.
    mending->close();
    QTRY_VERIFY(!mending);

    // Blanks around the nick are kept, as with renaming.
    QPointer<form_newUserWindow> added = add(" Carol ", testDestination(7));
    QVERIFY(added && !added->isVisible());
    QVERIFY(takeBoxes().isEmpty());
    QCOMPARE(contactNames(), QStringList({ " Carol " }));
    QTRY_COMPARE(visibleTexts(), QStringList({ " Carol " }));
    QVERIFY(rig->dir.readFile("users.config").contains(testDestination(7).toLatin1()));

    // The same destination again: the core refuses, the dialog goes.
    QPointer<form_newUserWindow> twice = add("Again", testDestination(7));
    // This box has no main text, so the line begins with the divider that takeBoxes() puts in.
    QCOMPARE(
        takeBoxes(), QStringList({ "|There allready exits one user with the same I2P,- or TorDestination" }));
    QTRY_VERIFY(!twice);
    QCOMPARE(contactNames(), QStringList({ " Carol " }));

    // Cancel adds nothing and shows nothing; quitting deletes the hidden dialogs.
    window->findChild<QToolBar*>()->actions().at(0)->trigger();
    QPointer<form_newUserWindow> cancelled = openWindows<form_newUserWindow>().value(0);
    QVERIFY(cancelled);
    cancelled->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(takeBoxes().isEmpty());
    // All three are out of sight but still exist, which is what makes the check after quitting
    // meaningful.
    QVERIFY(cancelled && refused && added);
    answers->answerBox(QMessageBox::Yes);
    invoke("closeApplication");
    QTRY_VERIFY(!cancelled && !refused && !added);
}

void tst_MainWindow::styleAndSheetAtStart()
{
    // With no style stored, the running one is set again under its short name.
    QApplication::setStyle("Fusion");
    build();
    // Compared in lower case, the form in which the style reports its name.
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    // Reset before the settings change, since style and sheet are applied while a window is being
    // built.
    window.reset();

    rig->dir.setValue("General/current_Style", "Windows");
    rig->dir.setValue("General/current_Style_sheet", "Missing");
    build();
    QCOMPARE(QApplication::style()->name(), QStringLiteral("windows"));
    // A stored sheet that has no file leaves the application without one, and the style is still
    // applied.
    QCOMPARE(qApp->styleSheet(), QString());
    window.reset();

    // A style of an older toolkit leaves the style as it is.
    rig->dir.setValue("General/current_Style", "Plastique");
    build();
    // The style set by the window before is still in force; an unknown name does not fall back to
    // a default.
    QCOMPARE(QApplication::style()->name(), QStringLiteral("windows"));
    window.reset();

    // The sheet is looked up with the stored name's case, and read as Latin-1.
    rig->dir.setValue("General/current_Style", "Fusion");
    rig->dir.setValue("General/current_Style_sheet", "Dark");
    QDir(rig->dir.path()).mkdir("qss");
    // The two files differ only in the case of their names, so the test needs a file system that
    // keeps them apart. The byte \xe9 is a letter in Latin-1 but not valid UTF-8 here.
    rig->dir.writeFile("qss/Dark.qss", "QListWidget { color: #c0c0c0; } /* \xe9 */");
    rig->dir.writeFile("qss/dark.qss", "QListWidget { color: red; }");
    build();
    // Were the file read as UTF-8, the accented letter in the comment would come out as a
    // replacement character and the texts would differ.
    QCOMPARE(qApp->styleSheet(), QString::fromLatin1("QListWidget { color: #c0c0c0; } /* \xe9 */"));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
