// The two progress windows on transfers with the scripted bridge as the contact's end: their forms, the
// question before a receive window shows, every ending closing them, and the engines they hold.
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "answeringdialogs.h"
#include "filesizetext.h"
#include "form_fileRecive.h"
#include "form_fileSend.h"
#include "guiresources.h"
#include "transferfixture.h"
#include "transferprogress.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <climits>

using namespace SAM_Message_Types;

namespace {
// Finds a widget by its object name and type. It gives null when there is no such child or when it
// has another type, and checked(), bar() and pressAbort() use the result directly, so the names
// they pass must exist in the form.
template <typename T> T* child(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}
// QAbstractButton covers both the check boxes and the push button, so one helper reads every
// caption. A missing widget gives a marker with its name, which makes a failed comparison say what
// was not found.
QString text(QWidget* window, const char* name)
{
    if (auto* label = child<QLabel>(window, name))
        return label->text();
    if (auto* box = child<QAbstractButton>(window, name))
        return box->text();
    return QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}
bool checked(QWidget* window, const char* name)
{
    return child<QCheckBox>(window, name)->isChecked();
}
QProgressBar* bar(QWidget* window)
{
    return child<QProgressBar>(window, "progressBar");
}
void pressAbort(QWidget* window)
{
    QTest::mouseClick(child<QPushButton>(window, "pushButton"), Qt::LeftButton);
}
// The window has gone through its deferred deletion.
bool gone(const QPointer<QDialog>& window)
{
    // A QPointer turns null when the object is destroyed, so a window that was merely hidden or
    // closed does not count as gone.
    return waitUntil([&] { return window.isNull(); });
}

// The start of what the sender writes, 27 bytes. It names version 0.2, so the header size worked
// out in Sending only fits a transfer made with that version.
const QByteArray greeting = "CHATSYSTEMFILETRANSFER\t0.2\n";

// A file offered to the contact: the peer's end once the header is there.
struct Sending
{
    // Makes the offer and waits until the whole header has reached the peer. Nothing is reported
    // from here: a test has to check ready before it uses peer or engine.
    Sending(TransferRig& rig, qint64 size, const QString& version = QStringLiteral("0.2"))
    {
        rig.contact->setProtocolVersionFiletransfer(version);
        bytes = TransferRig::content(size);
        peer = rig.send(rig.makeFile(QStringLiteral("report.txt"), bytes));
        engine = rig.sender();
        // The header is the greeting, the size in decimal, a line feed and the name without a
        // closing line feed. For 3000 bytes that is 27 + 4 + 1 + 10 = 42, and the file's own bytes
        // start right after it.
        headerSize = (greeting + QByteArray::number(size) + "\nreport.txt").size();
        // The order matters: the wait is only reached when there is a peer and an engine.
        ready = peer && engine && rig.waitForWritten(peer, headerSize);
    }
    QByteArray data() const { return streamBytes(peer).mid(headerSize); }

    QByteArray bytes;
    FakeSamConnection* peer = nullptr;
    // Becomes null when the engine is destroyed, which is how the tests see that it was freed.
    QPointer<CFileTransferSend> engine;
    qsizetype headerSize = 0;
    bool ready = false;
};

// A file the contact offers; it waits for the user unless automatic acceptance is on.
struct Offer
{
    // The size is passed as text, as it stands in the header, so a test can announce any number
    // without having that many bytes.
    Offer(TransferRig& rig, const QByteArray& size, const QByteArray& name = "report.txt")
    {
        peer = rig.call(TransferRig::header(size, name));
        // The engine appears only after the call has been handled, hence the wait. If it does not
        // come in time, engine stays null, and the tests check that first.
        if (waitUntil([&] { return !rig.core->getFileTransferReciveList().isEmpty(); }))
            engine = rig.core->getFileTransferReciveList().last();
    }
    FakeSamConnection* peer = nullptr;
    QPointer<CFileTransferRecive> engine;
};
} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the test of the same name, which then runs once for each row.
class tst_TransferWindows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendWindowShowsItsTransfer();
    void sendWindowOpenedLate_data();
    void sendWindowOpenedLate();
    void everySendEndingClosesTheWindow_data();
    void everySendEndingClosesTheWindow();
    void abortPressedTwiceAbortsOnce();

    void receiveWindowAsksBeforeItShows_data();
    void receiveWindowAsksBeforeItShows();
    void receiveWindowShowsTheTransfer();
    void receiveWindowOpenedLate_data();
    void receiveWindowOpenedLate();
    void everyReceiveEndingClosesTheWindow_data();
    void everyReceiveEndingClosesTheWindow();
    void senderEndsWhileTheQuestionIsOpen_data();
    void senderEndsWhileTheQuestionIsOpen();
    void peerTextIsShownAsText();
    void peerNameIsProposedAndStoredWithoutReordering();
    void fileTheUserChoseToReplaceIsReplaced();

    void barCountsInAUnitThatFits_data();
    void barCountsInAUnitThatFits();
    void hugeFileGivesASaneBar();

private:
    // Members are destroyed in reverse order, so the answers go before the rig, the same order
    // that cleanup() uses.
    std::unique_ptr<TransferRig> rig;
    std::unique_ptr<AnsweringDialogs> answers;
};

void tst_TransferWindows::initTestCase()
{
    initGuiResources();
}

// Runs before every test and every data row, so no queued answer, recorded dialog, sound or notice
// carries over from one row to the next.
void tst_TransferWindows::init()
{
    rig = std::make_unique<TransferRig>();
    answers = std::make_unique<AnsweringDialogs>();
}

void tst_TransferWindows::cleanup()
{
    // Windows that have already asked for their deletion go first, so that the loop below only
    // meets those a failed or shortened test left behind. The cast gives null for widgets that are
    // not dialogs, and deleting null does nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* widget : QApplication::topLevelWidgets())
        delete qobject_cast<QDialog*>(widget);
    // The windows are gone by now, so none of them outlives the engines they point to when the rig
    // is taken down.
    answers.reset();
    rig.reset();
}

// ---- Sending

void tst_TransferWindows::sendWindowShowsItsTransfer()
{
    QVERIFY(rig->start());
    // 3000 bytes go out as blocks of 1024, 1024 and 952, which gives the values the bar is checked
    // for below.
    Sending send(*rig, 3000);
    QVERIFY(send.ready);
    QPointer<QDialog> window = new form_fileSend(send.engine);
    window->show();

    QCOMPARE(window->objectName(), QString("form_FileSend"));
    QCOMPARE(window->windowTitle(), QString("File Upload"));
    QCOMPARE(window->size(), QSize(530, 300));
    QCOMPARE(window->minimumSize(), QSize(530, 300));
    QCOMPARE(window->maximumSize(), QSize(530, 300));
    QVERIFY(!window->windowIcon().isNull());
    QVERIFY(!window->parentWidget());
    QCOMPARE(child<QGroupBox>(window, "groupBox_2")->title(), QString("Status"));
    QCOMPARE(child<QGroupBox>(window, "groupBox_3")->title(), QString("FileInfo"));
    QCOMPARE(child<QGroupBox>(window, "groupBox")->title(), QString("FileSend"));
    const QStringList boxes { "Fileinfo sended", "Filetransfer Accepted", "Transfering", "Finished" };
    const char* names[] = { "checkBox", "checkBox_2", "checkBox_3", "checkBox_4" };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(text(window, names[i]), boxes.at(i));
        QVERIFY(!child<QCheckBox>(window, names[i])->isEnabled());
        // Sent is checked from the start, whatever the header did.
        QCOMPARE(checked(window, names[i]), i == 0);
    }
    // The expected text comes from the same helper for number and unit, so this checks that each
    // part lands in its own label and not how sizes are worded.
    const FileSizeText size = fileSizeText(3000);
    QCOMPARE(text(window, "label"), QString("Filename:"));
    QCOMPARE(text(window, "label_4"), QString("report.txt"));
    QCOMPARE(text(window, "label_5"), QString("Filesize:"));
    QCOMPARE(text(window, "label_6"), size.number);
    QCOMPARE(text(window, "label_7"), size.unit);
    QCOMPARE(text(window, "label_9"), QString("Using Protocolversion:"));
    QCOMPARE(text(window, "label_10"), QString("0.2"));
    QCOMPARE(text(window, "label_2"), QString("Progress"));
    QCOMPARE(text(window, "label_8"), QString("0"));
    QCOMPARE(text(window, "label_3"), QString("100"));
    QCOMPARE(text(window, "pushButton"), QString("Abort"));
    QCOMPARE(bar(window)->minimum(), 0);
    // The size fits an int, so the bar counts plain bytes.
    QCOMPARE(bar(window)->maximum(), 3000);
    QCOMPARE(bar(window)->value(), 0);
    QVERIFY(send.engine->isFileSendWindowOpen());

    // The peer answers with single characters. "0" accepts and lets the first block out, and each
    // "2" confirms one block: after "22" the count goes from 1024 over 2048 to 3000, and the third
    // "2" ends the transfer.
    send.peer->send("0");
    QTRY_COMPARE(bar(window)->value(), 1024);
    QVERIFY(checked(window, "checkBox_2") && checked(window, "checkBox_3"));
    QVERIFY(!checked(window, "checkBox_4"));
    send.peer->send("22");
    QTRY_COMPARE(bar(window)->value(), 3000);
    // Everything is out; only the receiver's answer to the last block finishes it.
    QVERIFY(!checked(window, "checkBox_4"));
    // The window's own slot runs first: "Finished" is checked just before it closes.
    int finished = 0;
    bool shownFinished = false;
    // Slots on one signal are called in the order they were connected, and the window connected in
    // its constructor. The check for null keeps the lambda from reading a window that is already
    // deleted.
    connect(send.engine, &CFileTransferSend::signFileTransferFinishedOK, this, [&] {
        ++finished;
        shownFinished = window && checked(window, "checkBox_4");
    });
    send.peer->send("2");
    QVERIFY(gone(window));
    QCOMPARE(finished, 1);
    QVERIFY(shownFinished);
    // Compared after the 42 header bytes, so a lost, repeated or misplaced block would show here.
    QCOMPARE(send.data(), send.bytes);
    QTRY_VERIFY(!send.engine);
    QCOMPARE(rig->sounds, QStringList { "sent" });
}

void tst_TransferWindows::sendWindowOpenedLate_data()
{
    QTest::addColumn<bool>("finished");
    QTest::newRow("after acceptance") << false;
    QTest::newRow("after success") << true;
}

// A window opened in the middle of a transfer has missed the earlier signals, so it must take its
// boxes and its bar from the state of the engine. After success it must show the finished state
// and then close by itself.
void tst_TransferWindows::sendWindowOpenedLate()
{
    QFETCH(bool, finished);
    QVERIFY(rig->start());
    Sending send(*rig, 1500);
    QVERIFY(send.ready);
    // Held as a window would hold it, so that it is still there when the success has come.
    send.engine->setFileSendWindowOpen(true);
    // 1500 bytes are two blocks, 1024 and 476. "0" alone stops at 1024 because the first block is
    // never confirmed; "022" accepts, confirms the first block and then the last one.
    send.peer->send(finished ? "022" : "0");
    QTRY_COMPARE(send.engine->getAllreadySendedSize(), finished ? 1500 : 1024);
    if (finished)
        QTRY_VERIFY(send.engine->hasEnded());
    // The test gives up its own hold so that the window's is the only one. No event loop runs
    // between this line and the constructor, so an ended engine is still there for the window to
    // read.
    send.engine->setFileSendWindowOpen(false);

    QPointer<QDialog> window = new form_fileSend(send.engine);
    window->show();
    QVERIFY(checked(window, "checkBox_2") && checked(window, "checkBox_3"));
    QCOMPARE(bar(window)->value(), finished ? 1500 : 1024);
    QCOMPARE(checked(window, "checkBox_4"), finished);
    // settle() gives a window that closes wrongly the time to do so. An unfinished transfer must
    // keep its window until Abort is pressed.
    if (!finished) {
        settle();
        QVERIFY(window);
        pressAbort(window);
    }
    // Over already, or aborted: it goes, and the engine after it.
    QVERIFY(gone(window));
    QTRY_VERIFY(!send.engine);
}

void tst_TransferWindows::everySendEndingClosesTheWindow_data()
{
    // Each row is what the peer sends, whether it then closes, and a stream status to raise, where
    // -1 means none. With 3000 bytes in three blocks, "0222" is a complete transfer, and "01" is
    // an acceptance followed by a refusal.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("peerCloses");
    QTest::addColumn<int>("error");
    QTest::newRow("refused") << QByteArray("1") << false << -1;
    QTest::newRow("closed before an answer") << QByteArray() << true << -1;
    QTest::newRow("closed while sending") << QByteArray("0") << true << -1;
    QTest::newRow("stream error while sending") << QByteArray("0") << false << int(I2P_ERROR);
    QTest::newRow("refused while sending") << QByteArray("01") << false << -1;
    QTest::newRow("finished") << QByteArray("0222") << false << -1;
}

void tst_TransferWindows::everySendEndingClosesTheWindow()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, peerCloses);
    QFETCH(int, error);
    QVERIFY(rig->start());
    Sending send(*rig, 3000);
    QVERIFY(send.ready);
    QPointer<QDialog> window = new form_fileSend(send.engine);
    window->show();
    if (!answer.isEmpty())
        send.peer->send(answer);
    // The answer has to be handled before the next step, or "closed while sending" would be the
    // same case as a close before an answer. Rows that end through the answer alone have no close
    // and no error, so the lines below do not touch their engine, which may be freed by now.
    settle();
    if (peerCloses)
        send.peer->close();
    if (error >= 0)
        Q_EMIT rig->streamOf(send.engine->getStreamID())
            ->signStreamStatusRecived(RESULT(error), send.engine->getStreamID(), QStringLiteral("gone"));

    QVERIFY(gone(window));
    QVERIFY(!rig->core->isAFileTransferActive());
    // The window let go of it, and an ended engine nobody holds is freed.
    QTRY_VERIFY(!send.engine);
}

// Deletion of the window is deferred, so a second click can still reach it. The test counts what
// the two clicks cause together.
void tst_TransferWindows::abortPressedTwiceAbortsOnce()
{
    QVERIFY(rig->start());
    Sending send(*rig, 3000);
    QVERIFY(send.ready);
    send.peer->send("0");
    // Waits for the first block, so that the abort hits a transfer that is really running and
    // nothing from the start is still on its way.
    QVERIFY(rig->waitForWritten(send.peer, send.headerSize + 1024));
    QPointer<QDialog> window = new form_fileSend(send.engine);
    window->show();
    // Taken after the window is open, so that only the effects of the clicks are counted.
    const int refreshes = rig->statusSignals();
    const QStringList notices = rig->chatNotices();

    pressAbort(window);
    QVERIFY(window); // deferred
    pressAbort(window);
    QVERIFY(gone(window));
    QVERIFY(send.peer->waitForClosed());
    // One refresh for two clicks: the second one must find the transfer already ended. An abort by
    // the user's own click adds no chat notice either.
    QCOMPARE(rig->statusSignals(), refreshes + 1);
    QCOMPARE(rig->chatNotices(), notices);
    QTRY_VERIFY(!send.engine);
}

// ---- Receiving

void tst_TransferWindows::receiveWindowAsksBeforeItShows_data()
{
    QTest::addColumn<int>("button"); // -1: Escape, no answer queued
    QTest::addColumn<QString>("path"); // the save dialog's answer; empty: cancelled
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("Yes and a path") << int(QMessageBox::Yes) << "chosen.bin" << QByteArray("0");
    QTest::newRow("Yes, then cancelled") << int(QMessageBox::Yes) << "" << QByteArray("1");
    QTest::newRow("No") << int(QMessageBox::No) << "" << QByteArray("1");
    QTest::newRow("Escape") << -1 << "" << QByteArray("1");
}

// The constructor of the receive window asks its questions itself and returns only when they are
// answered. Answers therefore have to be queued before the window is created, and the window
// exists afterwards even when the file was refused.
void tst_TransferWindows::receiveWindowAsksBeforeItShows()
{
    QFETCH(int, button);
    QFETCH(QString, path);
    QFETCH(QByteArray, written);
    QVERIFY(rig->start());
    Offer offer(*rig, "2100");
    QVERIFY(offer.engine);
    // An empty path stays a null string, which stands for a cancelled save dialog. Joined with the
    // rig's directory it would name the directory instead.
    const QString target = path.isEmpty() ? QString() : rig->dir.filePath(path);
    if (button >= 0)
        answers->answerBox(QMessageBox::StandardButton(button));
    // The save dialog comes only after Yes, so the other rows queue no answer for it and check
    // below that it was not asked.
    if (button == QMessageBox::Yes)
        answers->answerFile(target);

    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    QCOMPARE(answers->boxes.size(), 1);
    const AnsweringDialogs::Box box = answers->boxes.first();
    QCOMPARE(box.text, QString("Incoming FileTransfer"));
    QCOMPARE(box.informativeText,
        QString("Do you want to accept it ?\nFileName: report.txt\nFileSize: ")
            + fileSizeText(2100).joined());
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::Yes);
    QCOMPARE(box.modality, Qt::WindowModal);
    QVERIFY(!box.parent);
    if (button == QMessageBox::Yes) {
        QCOMPARE(answers->fileAsks.size(), 1);
        QCOMPARE(answers->fileAsks.first().kind, QString("save"));
        QCOMPARE(answers->fileAsks.first().caption, QString("File Save"));
        // The name proposed to the user is the peer's file name in the current directory.
        QCOMPARE(answers->fileAsks.first().dir, QString("./report.txt"));
        QCOMPARE(answers->fileAsks.first().filter, QString());
    } else {
        QVERIFY(answers->fileAsks.isEmpty());
    }
    QVERIFY(window);
    window->show(); // as the contact list does, whatever the answer

    // The reply to the sender is a single byte, "0" for accepted and "1" for refused. Cancelling
    // the save dialog counts as a refusal, although the question was answered with Yes.
    QVERIFY(rig->waitForWritten(offer.peer, 1));
    QCOMPARE(streamBytes(offer.peer), written);
    const bool accepted = written == "0";
    // The data is collected under the chosen name with ".part" added. That file is there from the
    // acceptance on, before the first byte has come.
    QCOMPARE(QFileInfo::exists(target + ".part"), accepted);
    if (accepted) {
        settle();
        QVERIFY(window);
        QCOMPARE(text(window, "label_4"), QString("chosen.bin"));
        QVERIFY(offer.peer->isOpen());
        offer.peer->send(TransferRig::content(2100));
        QVERIFY(offer.peer->waitForClosed());
        // Once all 2100 bytes are in, the file stands under the name the user chose.
        QCOMPARE(QFileInfo(target).size(), qint64(2100));
    } else {
        QVERIFY(offer.peer->waitForClosed());
    }
    QVERIFY(gone(window));
    QVERIFY(!rig->core->isAFileTransferActive());
    QTRY_VERIFY(!offer.engine);
}

void tst_TransferWindows::receiveWindowShowsTheTransfer()
{
    QVERIFY(rig->start());
    Offer offer(*rig, "3000");
    QVERIFY(offer.engine);
    // Both answers are needed here, because automatic acceptance is not switched on in this test.
    answers->answerBox(QMessageBox::Yes);
    answers->answerFile(rig->dir.filePath("in.bin"));
    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    window->show();

    QCOMPARE(window->objectName(), QString("form_FileRecive"));
    QCOMPARE(window->windowTitle(), QString("File Download"));
    QCOMPARE(window->size(), QSize(530, 300));
    QCOMPARE(window->minimumSize(), QSize(530, 300));
    QCOMPARE(window->maximumSize(), QSize(530, 300));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(child<QGroupBox>(window, "groupBox")->title(), QString());
    QCOMPARE(text(window, "checkBox_3"), QString("Reciveing"));
    QCOMPARE(text(window, "checkBox_4"), QString("Finished"));
    // The transfer was accepted inside the constructor, so receiving is already checked when the
    // window first shows, while nothing has arrived yet.
    QVERIFY(checked(window, "checkBox_3"));
    QVERIFY(!checked(window, "checkBox_4"));
    QVERIFY(!child<QCheckBox>(window, "checkBox_3")->isEnabled());
    const FileSizeText size = fileSizeText(3000);
    QCOMPARE(text(window, "label_4"), QString("in.bin"));
    QCOMPARE(text(window, "label_6"), size.number);
    QCOMPARE(text(window, "label_7"), size.unit);
    QCOMPARE(text(window, "label_10"), QString("0.2"));
    QCOMPARE(text(window, "label_8"), QString("0"));
    QCOMPARE(text(window, "label_3"), QString("100"));
    QCOMPARE(bar(window)->maximum(), 3000);
    QCOMPARE(bar(window)->value(), 0);
    QVERIFY(offer.engine->isFileReciveWindowOpen());

    const QByteArray bytes = TransferRig::content(3000);
    // Only a part is sent, 1024 of 3000 bytes, so that the bar can be seen between its ends. The
    // other 1976 follow once the lambda is connected.
    offer.peer->send(bytes.left(1024));
    QTRY_COMPARE(bar(window)->value(), 1024);
    QVERIFY(!checked(window, "checkBox_4"));
    int finished = 0;
    bool shownFinished = false;
    connect(offer.engine, &CFileTransferRecive::signFileRecivedFinishedOK, this, [&] {
        ++finished;
        shownFinished = window && checked(window, "checkBox_4");
    });
    offer.peer->send(bytes.mid(1024));
    QVERIFY(gone(window));
    QCOMPARE(finished, 1);
    QVERIFY(shownFinished);
    QTRY_VERIFY(!offer.engine);
    QCOMPARE(rig->sounds, (QStringList { "incoming", "recived" }));
}

void tst_TransferWindows::receiveWindowOpenedLate_data()
{
    QTest::addColumn<bool>("finished");
    QTest::newRow("after automatic acceptance") << false;
    QTest::newRow("after success") << true;
}

// The counterpart of sendWindowOpenedLate(): the transfer was accepted without a window, so the
// window must start from the engine's state and must not ask again.
void tst_TransferWindows::receiveWindowOpenedLate()
{
    QFETCH(bool, finished);
    // Set before the rig starts and before the offer comes in, so that the engine accepts by
    // itself.
    rig->dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig->start());
    Offer offer(*rig, "1500");
    QVERIFY(offer.engine);
    // Holds the engine as an open window would, so that the finished row still has one to open a
    // window on. It is given back right before the window is made.
    offer.engine->setFileReciveWindowOpen(true);
    const QByteArray bytes = TransferRig::content(1500);
    offer.peer->send(finished ? bytes : bytes.left(1024));
    QTRY_COMPARE(offer.engine->getAllreadyRecivedSize(), quint64(finished ? 1500 : 1024));
    offer.engine->setFileReciveWindowOpen(false);

    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    window->show();
    // Accepted already: nothing is asked.
    QVERIFY(answers->boxes.isEmpty());
    QVERIFY(answers->fileAsks.isEmpty());
    QCOMPARE(bar(window)->value(), finished ? 1500 : 1024);
    QCOMPARE(checked(window, "checkBox_4"), finished);
    if (!finished) {
        settle();
        QVERIFY(window);
        pressAbort(window);
        QVERIFY(offer.peer->waitForClosed());
    }
    QVERIFY(gone(window));
    QTRY_VERIFY(!offer.engine);
}

void tst_TransferWindows::everyReceiveEndingClosesTheWindow_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("the sender closes part of the way") << "closed";
    QTest::newRow("stream error") << "error";
    QTest::newRow("more than announced") << "too much";
    QTest::newRow("Abort") << "abort";
    QTest::newRow("going offline") << "offline";
}

// Whatever ends a running transfer, four things must follow: the window goes, no transfer counts
// as active, the engine is freed and the partial file is removed.
void tst_TransferWindows::everyReceiveEndingClosesTheWindow()
{
    QFETCH(QString, ending);
    rig->dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig->start());
    Offer offer(*rig, "3000");
    QVERIFY(offer.engine);
    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    window->show();
    offer.peer->send(TransferRig::content(1024));
    // Each ending must hit a transfer that has already stored data, or the check for the removed
    // file would prove nothing.
    QTRY_COMPARE(bar(window)->value(), 1024);
    // The path is copied now because the engine no longer exists when the file is looked for at
    // the end.
    const QString part = offer.engine->getFilePath();
    QVERIFY(QFileInfo::exists(part));

    // Each branch ends the transfer in its own way. For "too much" 3000 more bytes follow the
    // first 1024, which makes 4024 where 3000 were announced.
    if (ending == QLatin1String("closed"))
        offer.peer->close();
    else if (ending == QLatin1String("error"))
        Q_EMIT rig->streamOf(offer.engine->getStreamID())
            ->signStreamStatusRecived(I2P_ERROR, offer.engine->getStreamID(), QStringLiteral("gone"));
    else if (ending == QLatin1String("too much"))
        offer.peer->send(TransferRig::content(3000));
    else if (ending == QLatin1String("abort"))
        pressAbort(window);
    else
        rig->core->setOnlineStatus(ONLINESTATE_OFFLINE);

    QVERIFY(gone(window));
    QVERIFY(!rig->core->isAFileTransferActive());
    QTRY_VERIFY(!offer.engine);
    QVERIFY(!QFileInfo::exists(part));
}

void tst_TransferWindows::senderEndsWhileTheQuestionIsOpen_data()
{
    QTest::addColumn<bool>("duringSave");
    QTest::newRow("during the question") << false;
    QTest::newRow("during the save dialog") << true;
}

// The dialogs run an event loop inside the window's constructor, so the transfer can end while
// that constructor is still on the stack. Neither the window nor the engine may be deleted at that
// point, and the answer that follows must no longer accept anything.
void tst_TransferWindows::senderEndsWhileTheQuestionIsOpen()
{
    QFETCH(bool, duringSave);
    QVERIFY(rig->start());
    Offer offer(*rig, "2100");
    QVERIFY(offer.engine);
    const QString target = rig->dir.filePath("late.bin");
    QPointer<QDialog> window;
    // Set as the last step of the lambda. A failing check in there only leaves the lambda, so this
    // flag shows the test that it ran to its end.
    bool windowLivedThroughIt = false;
    // The sender's close comes in while the dialog runs its own loop.
    const auto senderEnds = [&] {
        offer.peer->close();
        QVERIFY(waitUntil([&] { return offer.engine && offer.engine->hasEnded(); }));
        settle();
        windowLivedThroughIt = true;
    };
    // The hook goes to just one of the two dialogs, and the other gets an empty function. The save
    // answer is queued in both rows, so a save dialog that wrongly appears is answered and shows
    // up in fileAsks.
    answers->answerBox(QMessageBox::Yes, duringSave ? std::function<void()>() : senderEnds);
    answers->answerFile(target, duringSave ? senderEnds : std::function<void()>());

    window = new form_fileRecive(offer.engine);
    QVERIFY(windowLivedThroughIt);
    QVERIFY(window);
    // A transfer that ended during the question gets no save dialog.
    QCOMPARE(answers->fileAsks.size(), duringSave ? 1 : 0);
    window->show();
    QVERIFY(gone(window));
    // The user said Yes, but the sender had already gone, so not even the accepting "0" may be
    // written, and no file may be left under either name.
    QCOMPARE(streamBytes(offer.peer), QByteArray());
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(target + ".part"));
    QCOMPARE(rig->chatNotices().last(),
        QString("You abborted the Filerecive<br>FileName: report.txt<br>incomplead File deleted"));
    QTRY_VERIFY(!offer.engine);
}

void tst_TransferWindows::peerTextIsShownAsText()
{
    QVERIFY(rig->start());
    // Markup, and a character that turns the rest of a line around.
    Offer offer(*rig, "10", "<b>x&amp;\xe2\x80\xae.txt");
    QVERIFY(offer.engine);
    answers->answerBox(QMessageBox::Yes);
    answers->answerFile(rig->dir.filePath("in.bin"));
    rig->dir.setValue("General/AutoAcceptFileRecive", false);
    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    const AnsweringDialogs::Box box = answers->boxes.value(0);
    // The markup must come through letter by letter, with "&amp;" left undecoded, while the
    // character that reverses the text is replaced by an underscore. The plain text formats below
    // keep the tags from being rendered.
    QVERIFY2(box.informativeText.contains("FileName: <b>x&amp;_.txt\n"), qPrintable(box.informativeText));
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.informativeTextFormat, Qt::PlainText);
    offer.engine->setFileReciveWindowOpen(false);
    delete window;

    // A window on an offer that waits shows the name as the box did.
    Offer second(*rig, "10", "<i>y.txt");
    QVERIFY(second.engine);
    answers->answerBox(QMessageBox::Yes);
    // A null path cancels the save dialog. The refused window is deleted later from the event
    // loop, so its labels can still be read right after the constructor.
    answers->answerFile(QString());
    window = new form_fileRecive(second.engine);
    auto* name = child<QLabel>(window, "label_4");
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QCOMPARE(name->text(), QString("<i>y.txt"));
    QCOMPARE(child<QLabel>(window, "label_10")->textFormat(), Qt::PlainText);
}

// Follows one name through every place it appears: the question, the proposed path, the stored
// file and the chat notices. Each must carry the underscore in place of the override, so that the
// real ending ".exe" stays visible.
void tst_TransferWindows::peerNameIsProposedAndStoredWithoutReordering()
{
    QVERIFY(rig->start());
    // Shown as "invoicexe.txt" where the override is left in: a program that looks like a text.
    Offer offer(*rig, "10", "invoice\xe2\x80\xaetxt.exe");
    QVERIFY(offer.engine);
    answers->answerBox(QMessageBox::Yes);
    const QString chosen = rig->dir.filePath("invoice_txt.exe");
    answers->answerFile(chosen);
    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    QVERIFY2(answers->boxes.value(0).informativeText.contains("FileName: invoice_txt.exe\n"),
        qPrintable(answers->boxes.value(0).informativeText));
    QCOMPARE(answers->fileAsks.value(0).dir, QString("./invoice_txt.exe"));
    window->show();
    QVERIFY(rig->waitForWritten(offer.peer, 1));
    offer.peer->send(TransferRig::content(10));
    QVERIFY(offer.peer->waitForClosed());
    QVERIFY(gone(window));
    QCOMPARE(QFileInfo(chosen).size(), qint64(10));
    QCOMPARE(rig->chatNotices().last(),
        QString("<br>Filetransfer finished (OK)<br>Filename: invoice_txt.exe<br>Filesize: 10 Bytes"));
    // Looks at every notice and not just the last one, since the offer itself may also have been
    // announced with the name.
    for (const QString& notice : rig->chatNotices())
        QVERIFY2(!notice.contains(QChar(0x202e)), qPrintable(notice));
}

// A name picked in the save dialog is final. It must not be turned into a numbered one because a
// file of that name exists.
void tst_TransferWindows::fileTheUserChoseToReplaceIsReplaced()
{
    QVERIFY(rig->start());
    rig->dir.writeFile("same.txt", "the old one");
    Offer offer(*rig, "10", "same.txt");
    QVERIFY(offer.engine);
    // Yes in the question, then the existing file in the save dialog, which asks whether to replace it.
    answers->answerBox(QMessageBox::Yes);
    answers->answerFile(rig->dir.filePath("same.txt"));
    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    window->show();
    QVERIFY(rig->waitForWritten(offer.peer, 1));
    QCOMPARE(text(window, "label_4"), QString("same.txt"));
    const QByteArray bytes = TransferRig::content(10);
    offer.peer->send(bytes);
    QVERIFY(offer.peer->waitForClosed());
    QVERIFY(gone(window));
    // The old content is 11 bytes and the new one 10, so a file written over without being cut, or
    // appended to, would not compare equal.
    QCOMPARE(rig->dir.readFile("same.txt"), bytes);
    QVERIFY(!QFileInfo::exists(rig->dir.filePath("same (1).txt")));
    QCOMPARE(rig->chatNotices().last(),
        QString("<br>Filetransfer finished (OK)<br>Filename: same.txt<br>Filesize: 10 Bytes"));
}

void tst_TransferWindows::barCountsInAUnitThatFits_data()
{
    // INT_MAX is the last size an int can count in bytes and 2 GiB is one more, so these two rows
    // stand on both sides of the change of unit. The last row is the largest value of quint64.
    QTest::addColumn<quint64>("size");
    QTest::newRow("empty") << quint64(0);
    QTest::newRow("small") << quint64(3000);
    QTest::newRow("largest counted in bytes") << quint64(INT_MAX);
    QTest::newRow("2 GiB") << (quint64(1) << 31);
    QTest::newRow("3 GiB") << quint64(3) * 1024 * 1024 * 1024;
    QTest::newRow("largest size") << ~quint64(0);
}

void tst_TransferWindows::barCountsInAUnitThatFits()
{
    QFETCH(quint64, size);
    const TransferProgress progress(size);
    // Past INT_MAX the unit must grow, but no more than needed, which the bound INT_MAX / 2
    // checks. For 2 GiB a unit of two bytes gives 1073741824, just above the bound of 1073741823,
    // while a coarser one would fail.
    QVERIFY(progress.maximum() >= 0);
    QCOMPARE(progress.value(0), 0);
    QCOMPARE(progress.value(size), progress.maximum());
    // Bytes while they fit.
    if (size <= quint64(INT_MAX))
        QCOMPARE(quint64(progress.maximum()), size);
    else
        QVERIFY(progress.maximum() > INT_MAX / 2);
    // Scaling and halving both round down, so the middle may be off by one step and no more.
    const int half = progress.value(size / 2);
    QVERIFY(qAbs(qint64(half) - qint64(progress.maximum()) / 2) <= 1);
    // A count past the size stays at the end.
    QCOMPARE(progress.value(~quint64(0)), progress.maximum());
}

void tst_TransferWindows::hugeFileGivesASaneBar()
{
    QVERIFY(rig->start());
    // 3221225472 bytes, more than the 2147483647 an int can hold. Only the announced size is that
    // large; the test sends a single MiB.
    const quint64 size = quint64(3) * 1024 * 1024 * 1024;
    Offer offer(*rig, QByteArray::number(size));
    QVERIFY(offer.engine);
    answers->answerBox(QMessageBox::Yes);
    answers->answerFile(rig->dir.filePath("huge.bin"));
    QPointer<QDialog> window = new form_fileRecive(offer.engine);
    window->show();
    QCOMPARE(bar(window)->minimum(), 0);
    QVERIFY(bar(window)->maximum() > 0);
    QCOMPARE(bar(window)->value(), 0);
    QCOMPARE(text(window, "label_6") + ' ' + text(window, "label_7"), fileSizeText(size).joined());
    offer.peer->send(TransferRig::content(1024 * 1024));
    QTRY_COMPARE(offer.engine->getAllreadyRecivedSize(), quint64(1024 * 1024));
    QCOMPARE(bar(window)->value(), TransferProgress(size).value(1024 * 1024));
    // 1 MiB of 3 GiB is one part in 3072, so the bar must stay below a thousandth of its maximum.
    // A value that wrapped around would come out negative or far too large.
    QVERIFY(bar(window)->value() >= 0 && bar(window)->value() < bar(window)->maximum() / 1000);
    // The rest of the file never comes, so the transfer has to be ended by hand for the window to
    // go.
    pressAbort(window);
    QVERIFY(gone(window));
}

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its moc output has to be included after it.
QTEST_MAIN(tst_TransferWindows)
#include "tst_transferwindows.moc"
