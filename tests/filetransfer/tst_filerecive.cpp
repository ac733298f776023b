// Receiving an offered file from the contact played by the scripted bridge: acceptance, writing, completion,
// ends.
#include "CFileTransferRecive.h"
#include "CI2PStream.h"
#include "transferfixture.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace SAM_Message_Types;

namespace {
const QString autoAccepted = QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: report.txt");
// Compared in full with the chat notices, leading space and markup included, so a change of
// wording in the engine has to be repeated here.
const QString waiting = QStringLiteral(
    " Incoming Filetransfer<br>Filename: report.txt<br>please accept or reject it in the user list");
// Covers the peer closing after acceptance and also the stream states CANT_REACH_PEER and TIMEOUT.
// The tests swap report.txt for the chosen name where the user picked another path.
const QString senderAborted
    = QStringLiteral("The Sender abort the Filetransfer<br>FileName: report.txt<br>incomplead File deleted");
const QString neverAccepted
    = QStringLiteral("You abborted the Filerecive<br>FileName: report.txt<br>incomplead File deleted");

// The name is inserted as it is, so the caller passes it already escaped for HTML. The expected
// sizes count whole kilobytes: 2000 bytes are announced as "1.0 KB", 2100 as "2.0 KB", and
// anything below 1024 as "700 Bytes".
QString finishedNotice(const QString& name, const QString& size)
{
    return QStringLiteral("<br>Filetransfer finished (OK)<br>Filename: ") + name
        + QStringLiteral("<br>Filesize: ") + size;
}

// A file that cannot be opened gives a marker text instead of an empty array. Otherwise a missing
// file would compare equal to an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Regular files and links in a folder, by name.
QStringList entries(const QString& folder)
{
    // QDir::System is what makes dangling links appear, since Qt leaves them out of a plain Files
    // listing. Hidden does the same for names that start with a dot. Without the two, a leftover
    // of either kind would go unnoticed.
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

// The peer has read the acceptance and nothing else.
bool accepted(const TransferRig& rig, const FakeSamConnection* peer)
{
    // The receiver answers in single characters: "0" accepts, "1" refuses and "2" asks for the
    // next block. The comparison is with the whole stream so far, so this holds only before the
    // first block is answered. A null peer, from a call that never came about, counts as not
    // accepted.
    return peer && rig.waitForWritten(peer, 1) && streamBytes(peer) == "0";
}

// Spies on the four signals of one engine. They record only what is emitted after construction, so
// an automatic acceptance that happened earlier is not in the counts.
struct ReciveSignals
{
    explicit ReciveSignals(CFileTransferRecive* engine)
        : progress(engine, &CFileTransferRecive::signAllreadyRecivedSizeChanged)
        , finishedOK(engine, &CFileTransferRecive::signFileRecivedFinishedOK)
        , aborted(engine, &CFileTransferRecive::signFileReciveAborted)
        , nameChanged(engine, &CFileTransferRecive::signFileNameChanged)
    {
    }
    QSignalSpy progress;
    QSignalSpy finishedOK;
    QSignalSpy aborted;
    QSignalSpy nameChanged;
};

// An offer from the contact that waits for the user.
struct WaitingOffer
{
    // Needs a started rig with automatic acceptance off. If no engine gets listed in time, the
    // engine and the spies stay null, which is why the tests verify the engine before they touch
    // either.
    WaitingOffer(TransferRig& rig, qint64 size, const QByteArray& version = "0.2")
        : rig(rig)
        , bytes(TransferRig::content(size))
    {
        peer = rig.call(TransferRig::header(QByteArray::number(size), "report.txt", version));
        if (waitUntil([&] { return !rig.core->getFileTransferReciveList().isEmpty(); })) {
            // Taking the first entry relies on this being the only incoming transfer of the rig.
            engine = rig.core->getFileTransferReciveList().first();
            spies = std::make_unique<ReciveSignals>(engine);
        }
    }
    bool listed() const
    {
        // Looks the engine up by its stream ID, so it must be found under the right key and not
        // merely still exist.
        return engine && rig.core->getFileTransferReciveByID(engine->getStreamID()) == engine;
    }

    // Only a reference: the rig has to be declared before the offer so that it is destroyed after
    // it.
    TransferRig& rig;
    QByteArray bytes;
    FakeSamConnection* peer = nullptr;
    // Turns null by itself when the engine is deleted. The tests use that to see the engine being
    // freed, and to avoid touching it afterwards.
    QPointer<CFileTransferRecive> engine;
    // The spies belong to the offer and not to the engine, so their counts can still be read once
    // the engine is gone.
    std::unique_ptr<ReciveSignals> spies;
};

// Holds the process's file size limit low, as a full disk would, until destroyed.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The old limits are kept whole, and only the soft limit is changed below. A process may
        // raise its soft limit back up to the hard one without special rights, so the destructor
        // can undo this.
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Once ignored,
        // the write fails with an error the engine can handle. It is ignored before the limit
        // drops, so there is no moment at which a write could kill the test.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in the reverse order: the limit goes up first, and only then does the signal get
        // its old effect back.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler)(int) = SIG_DFL;
};
} // namespace

// Qt Test calls a slot once for each row made by the slot of the same name with "_data" appended,
// and QFETCH reads the columns by name and type. Each test function builds its own rig, so rows
// share no settings, files or transfers.
class tst_FileRecive : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void autoAcceptanceWritesIntoTheIncomingFolder_data();
    void autoAcceptanceWritesIntoTheIncomingFolder();
    void takenNameIsNeverWrittenThrough_data();
    void takenNameIsNeverWrittenThrough();
    void userAcceptsToAChosenPath_data();
    void userAcceptsToAChosenPath();
    void userRefusalClosesAndLaterAnswersDoNothing();
    void nextBlockIsAskedForOnlyInLockstepMode_data();
    void nextBlockIsAskedForOnlyInLockstepMode();
    void emptyFileCompletesWhenAccepted_data();
    void emptyFileCompletesWhenAccepted();
    void earlyEndRemovesThePartialFile_data();
    void earlyEndRemovesThePartialFile();
    void userAbortDeletesThePartialFileSilently();
    void targetThatCannotBeCreatedRefuses_data();
    void targetThatCannotBeCreatedRefuses();
    void writeThatFallsShortAborts();
    void finalNameTakenWhileReceivingGetsTheNextFreeOne();
    void nameThatFitsTheFileSystemIsStoredUnderIt_data();
    void nameThatFitsTheFileSystemIsStoredUnderIt();
    void automaticAcceptanceRefusesWhatTheFolderCannotHold();
    void sessionEndEndsEveryTransferSayingWhy_data();
    void sessionEndEndsEveryTransferSayingWhy();
    void endedEngineIsFreedOnceNoWindowHoldsIt_data();
    void endedEngineIsFreedOnceNoWindowHoldsIt();
};

void tst_FileRecive::autoAcceptanceWritesIntoTheIncomingFolder_data()
{
    QTest::addColumn<QString>("folder"); // under the program directory; empty: the default
    // When false, the test makes only the parent folder and leaves the last level to the receiver.
    QTest::addColumn<bool>("folderExists");
    // The raw bytes put into the header, path and control characters included.
    QTest::addColumn<QByteArray>("sentName");
    QTest::addColumn<QString>("storedName");
    // The stored name as the chat shows it, that is, escaped for HTML.
    QTest::addColumn<QString>("shownName");

    QTest::newRow("default folder, made") << "" << false << QByteArray("report.txt") << "report.txt"
                                          << "report.txt";
    QTest::newRow("configured folder") << "inbox" << true << QByteArray("report.txt") << "report.txt"
                                       << "report.txt";
    // The test makes "downloads" and the receiver has to make "inbox" in it. Two missing levels
    // are refused, see targetThatCannotBeCreatedRefuses.
    QTest::newRow("configured folder, made one level deep")
        << "downloads/inbox" << false << QByteArray("report.txt") << "report.txt"
        << "report.txt";
    // Only the part after the last separator counts, so neither ".." nor a leading slash can lead
    // out of the incoming folder.
    QTest::newRow("slash path climbing up")
        << "inbox" << true << QByteArray("../x/report.txt") << "report.txt"
        << "report.txt";
    // A backslash separates folders here as well, although it is an ordinary character in a Unix
    // file name.
    QTest::newRow("backslash path") << "inbox" << true << QByteArray("a\\b\\c.txt") << "c.txt"
                                    << "c.txt";
    QTest::newRow("absolute path") << "inbox" << true << QByteArray("/etc/report.txt") << "report.txt"
                                   << "report.txt";
    // The name on disk keeps its markup characters; only the chat text is escaped.
    QTest::newRow("markup in the name") << "inbox" << true << QByteArray("<i>x&y.txt") << "<i>x&y.txt"
                                        << "&lt;i&gt;x&amp;y.txt";
    // No peer plants a hidden file, wherever the incoming folder is.
    QTest::newRow("dot file") << "inbox" << true << QByteArray(".bashrc") << "_.bashrc"
                              << "_.bashrc";
    // The folder is cut off first and the dot is looked at afterwards: "x\.profile" becomes
    // ".profile" and then "_.profile". In the other order the dot would slip through.
    QTest::newRow("dot file behind a folder") << "inbox" << true << QByteArray("x\\.profile") << "_.profile"
                                              << "_.profile";
    QTest::newRow("three dots") << "inbox" << true << QByteArray("...") << "_..."
                                << "_...";
    // Reordering marks and control characters never reach a name on disk or in the chat.
    QTest::newRow("right-to-left override")
        << "inbox" << true << QByteArray("invoice\xe2\x80\xaetxt.exe") << "invoice_txt.exe"
        << "invoice_txt.exe";
    // Each mark becomes one underscore, also at the start and the end of the name: U+2067, U+200F,
    // U+061C and U+2069 give the four in "_a_b_.txt_". The literal is split because a hex escape
    // takes in every hex digit after it, so "\xa7a" would be read as one escape.
    QTest::newRow("isolates and marks") << "inbox" << true
                                        << QByteArray("\xe2\x81\xa7"
                                                      "a\xe2\x80\x8f"
                                                      "b\xd8\x9c.txt\xe2\x81\xa9")
                                        << "_a_b_.txt_"
                                        << "_a_b_.txt_";
    QTest::newRow("line feed") << "inbox" << true << QByteArray("a\nb.txt") << "a_b.txt"
                               << "a_b.txt";
    // One underscore for each character, not for each run: the tab gives the first, delete and
    // escape give the two in a row.
    QTest::newRow("tab, delete and escape")
        << "inbox" << true << QByteArray("a\tb\x7f\x1b.txt") << "a_b__.txt"
        << "a_b__.txt";
    QTest::newRow("line separator") << "inbox" << true << QByteArray("a\xe2\x80\xa8z.txt") << "a_z.txt"
                                    << "a_z.txt";
    // The replaced control character already stands before the dot, so the name is no longer
    // hidden and gets no second underscore.
    QTest::newRow("leading control before a dot") << "inbox" << true << QByteArray("\x01.txt") << "_.txt"
                                                  << "_.txt";
    // Letters outside ASCII are kept, so the replacing is limited to marks and control characters.
    // The literal is split for the hex escape's sake here too.
    QTest::newRow("UTF-8 name") << "inbox" << true
                                << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                              "e.txt")
                                << QString::fromUtf8("Grüße.txt") << QString::fromUtf8("Grüße.txt");
}

void tst_FileRecive::autoAcceptanceWritesIntoTheIncomingFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, folderExists);
    QFETCH(QByteArray, sentName);
    QFETCH(QString, storedName);
    QFETCH(QString, shownName);
    TransferRig rig;
    const QString target = rig.dir.filePath(folder.isEmpty() ? QStringLiteral("Incoming") : folder);
    if (!folder.isEmpty())
        rig.dir.setValue("General/IncomingFileFolder", target);
    // For "downloads/inbox" this makes only "downloads"; for the default folder the parent is the
    // program directory itself.
    QDir().mkpath(folderExists ? target : QFileInfo(target).path());
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    // One whole block of 1024 bytes and a single byte more, so that the test can stop with just
    // the last byte missing and look at the folder.
    const QByteArray bytes = TransferRig::content(1025);

    FakeSamConnection* peer = rig.call(TransferRig::header("1025", sentName));
    QVERIFY(peer);
    QVERIFY(accepted(rig, peer));
    QCOMPARE(rig.core->getFileTransferReciveList().size(), 1);
    QPointer<CFileTransferRecive> engine = rig.receiver();
    QVERIFY(engine->isFileReciveAccepted());
    // The engine already reports the final name, although the file on disk still carries the
    // ".part" ending.
    QCOMPARE(engine->getFileName(), storedName);
    ReciveSignals spies(engine);
    QCOMPARE(
        rig.chatNotices(), QStringList { " Autoaccepted incoming Filetransfer<br>Filename: " + shownName });
    // Until the last byte is there the file goes by another name: no partial file under a complete one's.
    QCOMPARE(entries(target), QStringList { storedName + ".part" });

    peer->send(bytes.left(1024));
    QTRY_COMPARE(engine->getAllreadyRecivedSize(), quint64(1024));
    QCOMPARE(entries(target), QStringList { storedName + ".part" });
    QCOMPARE(readAll(target + '/' + storedName + ".part"), bytes.left(1024));
    peer->send(bytes.mid(1024));
    QVERIFY(peer->waitForClosed());
    // The "0" is the acceptance. Each "2" follows a block, and the last one follows the single
    // closing byte, because the final short block is answered as well.
    QCOMPARE(streamBytes(peer), QByteArray("022"));
    QCOMPARE(readAll(target + '/' + storedName), bytes);
    // The partial file has been renamed and not copied: nothing else is left in the folder.
    QCOMPARE(entries(target), QStringList { storedName });
    QCOMPARE(rig.chatNotices().last(), finishedNotice(shownName, "1.0 KB"));
    QCOMPARE(spies.finishedOK.size(), 1);
    QCOMPARE(spies.aborted.size(), 0);
    // One signal for each read: the full block and then the last byte. The last one carries the
    // total, not the size of the read.
    QCOMPARE(spies.progress.size(), 2);
    QCOMPARE(spies.progress.last().at(0).toULongLong(), quint64(1025));
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.sounds, (QStringList { "incoming", "recived" }));
    // The engine is not deleted at the moment it finishes but a little later, so this waits.
    QTRY_VERIFY(!engine);
}

void tst_FileRecive::takenNameIsNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("planted"); // "file", "dangling link", "link to a file"
    // Names already present in the incoming folder before the offer arrives.
    QTest::addColumn<QStringList>("taken");

    QTest::newRow("existing file") << "file" << QStringList { "report.txt" };
    QTest::newRow("existing file and its first free name")
        << "file" << QStringList { "report.txt", "report (1).txt" };
    // A name also counts as taken when only its partial name is occupied, so report.txt itself is
    // free here and the file still becomes "report (1).txt".
    QTest::newRow("part file a crash left") << "file" << QStringList { "report.txt.part" };
    QTest::newRow("link where the part file goes") << "dangling link" << QStringList { "report.txt.part" };
    // A plain existence check follows the link and reports that nothing is there. Opening the name
    // for writing would then create the link's target outside the incoming folder.
    QTest::newRow("dangling link") << "dangling link" << QStringList { "report.txt" };
    QTest::newRow("link to a file elsewhere") << "link to a file" << QStringList { "report.txt" };
}

void tst_FileRecive::takenNameIsNeverWrittenThrough()
{
    QFETCH(QString, planted);
    QFETCH(QStringList, taken);
    TransferRig rig;
    const QString inbox = rig.dir.filePath("inbox");
    const QString elsewhere = rig.dir.filePath("elsewhere");
    QDir().mkpath(inbox);
    QDir().mkpath(elsewhere);
    const QString outside = elsewhere + "/target.txt";
    for (const QString& name : taken) {
        if (planted == QLatin1String("file")) {
            rig.dir.writeFile("inbox/" + name, "keep me");
        } else {
            // The target is written only for this kind. In the "dangling link" rows it stays
            // missing, so the same link call gives a link that leads nowhere.
            if (planted == QLatin1String("link to a file"))
                rig.dir.writeFile("elsewhere/target.txt", "keep me");
            QVERIFY(QFile::link(outside, inbox + '/' + name));
        }
    }
    rig.dir.setValue("General/IncomingFileFolder", inbox);
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    const QByteArray bytes = TransferRig::content(700);
    // The number tried next equals the count of taken names: one taken name gives "report
    // (1).txt", two give "report (2).txt".
    const QString freeName = QStringLiteral("report (%1).txt").arg(taken.size());

    FakeSamConnection* peer = rig.call(TransferRig::header("700", "report.txt"));
    QVERIFY(accepted(rig, peer));
    peer->send(bytes);
    QVERIFY(peer->waitForClosed());

    QCOMPARE(readAll(inbox + '/' + freeName), bytes);
    QCOMPARE(rig.chatNotices().last(), finishedNotice(freeName, "700 Bytes"));
    QStringList expected = taken;
    expected << freeName;
    // entries() lists by name, and a space sorts before a dot: "report (1).txt" comes before
    // "report.txt".
    expected.sort();
    // Comparing the whole folder also shows that no partial file of this transfer stayed behind.
    QCOMPARE(entries(inbox), expected);
    for (const QString& name : taken) {
        if (planted == QLatin1String("file"))
            QCOMPARE(readAll(inbox + '/' + name), QByteArray("keep me"));
        else
            QCOMPARE(QFileInfo(inbox + '/' + name).symLinkTarget(), outside);
    }
    // Had anything been written through the link, its target would exist now.
    if (planted == QLatin1String("dangling link"))
        QVERIFY(!QFileInfo::exists(outside));
    else if (planted == QLatin1String("link to a file"))
        QCOMPARE(readAll(outside), QByteArray("keep me"));
}

void tst_FileRecive::userAcceptsToAChosenPath_data()
{
    QTest::addColumn<QString>("taken"); // what is at the chosen path: "", "file" or "link"
    QTest::addColumn<QString>("storedName");
    QTest::newRow("free path") << ""
                               << "mine.bin";
    // The save dialog asked whether to replace it: that answer holds, once the new file is complete.
    QTest::newRow("a file at the path is replaced") << "file"
                                                    << "mine.bin";
    QTest::newRow("a link at the path is replaced, not written through") << "link"
                                                                         << "mine.bin";
}

void tst_FileRecive::userAcceptsToAChosenPath()
{
    QFETCH(QString, taken);
    QFETCH(QString, storedName);
    TransferRig rig;
    QVERIFY(rig.start());
    // The folder has to be there: a chosen path in a missing folder is refused and not created.
    QDir().mkpath(rig.dir.filePath("chosen"));
    const QString outside = rig.dir.filePath("outside.bin");
    if (taken == QLatin1String("file"))
        rig.dir.writeFile("chosen/mine.bin", "the old one");
    if (taken == QLatin1String("link")) {
        rig.dir.writeFile("outside.bin", "keep me");
        QVERIFY(QFile::link(outside, rig.dir.filePath("chosen/mine.bin")));
    }
    // 2100 bytes are two whole blocks and 52 bytes more, so the transfer takes three steps.
    WaitingOffer offer(rig, 2100);
    QVERIFY(offer.engine);
    QCOMPARE(rig.chatNotices(), QStringList { waiting });
    // Taken after the offer was listed, so that refresh is already included. What follows is one
    // refresh for the chosen name and one for the removal at the end.
    const int refreshes = rig.statusSignals();

    offer.engine->acceptOrRejectFileRecive(rig.dir.filePath("chosen/mine.bin"), true);
    QVERIFY(accepted(rig, offer.peer));
    QVERIFY(offer.engine->isFileReciveAccepted());
    QCOMPARE(offer.engine->getFileName(), storedName);
    // The transfer was offered as report.txt and goes by the chosen file's name from the
    // acceptance on.
    QCOMPARE(offer.spies->nameChanged.size(), 1);
    QCOMPARE(rig.statusSignals(), refreshes + 1);
    QVERIFY(offer.listed());

    // Until the last byte the old file stays as it was.
    offer.peer->send(offer.bytes.left(1024));
    QTRY_COMPARE(offer.engine->getAllreadyRecivedSize(), quint64(1024));
    if (taken == QLatin1String("file"))
        QCOMPARE(readAll(rig.dir.filePath("chosen/mine.bin")), QByteArray("the old one"));
    // Sent as two pieces because a request follows a block only when a read ends exactly at its
    // end. Together with the first block this gives the three "2" checked below.
    offer.peer->sendInPieces({ offer.bytes.mid(1024, 1024), offer.bytes.mid(2048) });
    QVERIFY(offer.peer->waitForClosed());
    QCOMPARE(streamBytes(offer.peer), QByteArray("0222"));
    QCOMPARE(readAll(rig.dir.filePath("chosen/" + storedName)), offer.bytes);
    QCOMPARE(entries(rig.dir.filePath("chosen")), QStringList { storedName });
    // The link itself made way for a regular file; that its target was left alone is checked next.
    QVERIFY(!QFileInfo(rig.dir.filePath("chosen/mine.bin")).isSymLink());
    if (taken == QLatin1String("link"))
        QCOMPARE(readAll(outside), QByteArray("keep me"));
    QCOMPARE(rig.chatNotices(), (QStringList { waiting, finishedNotice(storedName, "2.0 KB") }));
    QCOMPARE(offer.spies->finishedOK.size(), 1);
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes + 2);
}

void tst_FileRecive::userRefusalClosesAndLaterAnswersDoNothing()
{
    TransferRig rig;
    QVERIFY(rig.start());
    WaitingOffer offer(rig, 2100);
    QVERIFY(offer.engine);
    // As the receive window does while it asks: the engine outlives its end until the window lets go.
    offer.engine->setFileReciveWindowOpen(true);
    const int refreshes = rig.statusSignals();

    // A refusal needs no path. It writes "1", closes the stream and adds no chat notice, as the
    // user knows of it already.
    offer.engine->acceptOrRejectFileRecive(QString(), false);
    QVERIFY(offer.peer->waitForClosed());
    QCOMPARE(streamBytes(offer.peer), QByteArray("1"));
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes + 1);
    QCOMPARE(rig.chatNotices(), QStringList { waiting });
    // The open window keeps the engine alive after its end, so it can still be asked for its state
    // and called below.
    QVERIFY(offer.engine);
    QVERIFY(offer.engine->hasEnded());
    QVERIFY(!offer.engine->isFileReciveAccepted());

    // The window may still answer, or abort, once the transfer has ended.
    offer.engine->acceptOrRejectFileRecive(rig.dir.filePath("late.bin"), true);
    offer.engine->acceptOrRejectFileRecive(QString(), false);
    offer.engine->slotAbbortFileRecive();
    // Gives anything set off by the late calls the time to show up. Checked at once, "nothing
    // happened" would prove little.
    settle();
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("late.bin")));
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("late.bin.part")));
    QCOMPARE(rig.chatNotices(), QStringList { waiting });
    QCOMPARE(offer.spies->nameChanged.size(), 0);
    QCOMPARE(offer.spies->aborted.size(), 0);
    QCOMPARE(offer.spies->finishedOK.size(), 0);
    QCOMPARE(rig.statusSignals(), refreshes + 1);

    // Letting go is what frees an engine that has already ended.
    offer.engine->setFileReciveWindowOpen(false);
    QTRY_VERIFY(!offer.engine);
}

void tst_FileRecive::nextBlockIsAskedForOnlyInLockstepMode_data()
{
    QTest::addColumn<QByteArray>("version");
    // Sizes of the pieces the sender writes, in order. They add up to 2500 in each row.
    QTest::addColumn<QList<int>>("reads");
    // Everything the receiver writes back during the transfer, the acceptance included.
    QTest::addColumn<QByteArray>("answers");

    // 2500 bytes: two whole blocks and a part.
    QTest::newRow("0.2, one read per block")
        << QByteArray("0.2") << QList<int> { 1024, 1024, 452 } << QByteArray("0222");
    // The halves show that blocks are counted by bytes and not by reads: five reads, but only
    // three requests.
    QTest::newRow("0.2, blocks in halves")
        << QByteArray("0.2") << QList<int> { 512, 512, 512, 512, 452 } << QByteArray("0222");
    // The third read brings 1 + 1022 + 1 = 1024 bytes and completes the block, so the request
    // follows that read and not the two before it.
    QTest::newRow("0.2, a block in uneven reads")
        << QByteArray("0.2") << QList<int> { 1, 1022, 1, 1024, 452 } << QByteArray("0222");
    QTest::newRow("0.2, sender sends everything at once")
        << QByteArray("0.2") << QList<int> { 2500 } << QByteArray("0");
    // The first read ends at 1024 and is answered. The second one brings 1476 bytes at once, which
    // shows a sender that does not wait, so no further request is written.
    QTest::newRow("0.2, sender streams after the first block")
        << QByteArray("0.2") << QList<int> { 1024, 1476 } << QByteArray("02");
    // The second read takes the total from 512 to 1536, past the end of the block at 1024. From
    // then on the sender counts as streaming and gets no request at all.
    QTest::newRow("0.2, a read across the first block's end")
        << QByteArray("0.2") << QList<int> { 512, 1024, 964 } << QByteArray("0");
    // With versions 0.1 and 0.0 the sender is never asked for a block: the same reads that give
    // "0222" with 0.2 give only the acceptance.
    QTest::newRow("0.1") << QByteArray("0.1") << QList<int> { 1024, 1024, 452 } << QByteArray("0");
    QTest::newRow("0.0") << QByteArray("0.0") << QList<int> { 1024, 1024, 452 } << QByteArray("0");
}

void tst_FileRecive::nextBlockIsAskedForOnlyInLockstepMode()
{
    QFETCH(QByteArray, version);
    QFETCH(QList<int>, reads);
    QFETCH(QByteArray, answers);
    TransferRig rig;
    // Spaces the pieces out so that each arrives as a read of its own. If two were merged, both
    // the answers and the number of progress signals would differ from the row.
    rig.bridge.setPieceInterval(40);
    QVERIFY(rig.start());
    WaitingOffer offer(rig, 2500, version);
    QVERIFY(offer.engine);
    // Has to come before any piece is sent, since data for an offer that is not accepted ends the
    // transfer.
    offer.engine->acceptOrRejectFileRecive(rig.dir.filePath("file.bin"), true);

    QList<QByteArray> pieces;
    int at = 0;
    for (int size : reads) {
        pieces << offer.bytes.mid(at, size);
        at += size;
    }
    offer.peer->sendInPieces(pieces);
    QVERIFY(offer.peer->waitForClosed());
    QCOMPARE(streamBytes(offer.peer), answers);
    QCOMPARE(readAll(rig.dir.filePath("file.bin")), offer.bytes);
    // One progress signal for each read, whether or not the read completed a block.
    QCOMPARE(offer.spies->progress.size(), reads.size());
    QCOMPARE(offer.spies->finishedOK.size(), 1);
}

void tst_FileRecive::emptyFileCompletesWhenAccepted_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::newRow("accepted automatically") << true;
    QTest::newRow("accepted by the user") << false;
}

void tst_FileRecive::emptyFileCompletesWhenAccepted()
{
    QFETCH(bool, automatic);
    TransferRig rig;
    rig.dir.setValue("General/AutoAcceptFileRecive", automatic);
    QVERIFY(rig.start());
    // Read before the call, because an empty file accepted automatically can be finished before
    // the test gets control back.
    const int refreshes = rig.statusSignals();

    FakeSamConnection* peer = rig.call(TransferRig::header("0", "report.txt"));
    QVERIFY(peer);
    QString path = rig.dir.filePath("Incoming/report.txt");
    if (!automatic) {
        QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 1);
        settle();
        // An announced size of zero does not complete by itself: nothing is written until the user
        // has answered.
        QCOMPARE(streamBytes(peer), QByteArray());
        path = rig.dir.filePath("mine.txt");
        rig.receiver()->acceptOrRejectFileRecive(path, true);
    }
    QVERIFY(peer->waitForClosed());
    // The acceptance alone. There is no block, so nothing is asked for.
    QCOMPARE(streamBytes(peer), QByteArray("0"));
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    QVERIFY(!QFileInfo::exists(path + ".part"));
    QCOMPARE(rig.chatNotices().last(), finishedNotice(QFileInfo(path).fileName(), "0 Bytes"));
    QTRY_VERIFY(!rig.receiver());
    QVERIFY(!rig.core->isAFileTransferActive());
    // Also when it ended inside the engine's construction, before its signals were connected.
    QCOMPARE(rig.sounds, QStringList({ QStringLiteral("incoming"), QStringLiteral("recived") }));
    // Listed only while it waited for the user: refreshes for the entry, the chosen name and the removal.
    QCOMPARE(rig.statusSignals(), refreshes + (automatic ? 0 : 3));
}

void tst_FileRecive::earlyEndRemovesThePartialFile_data()
{
    QTest::addColumn<qint64>("size");
    // Whether the user accepts before the reads are sent.
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QList<int>>("reads");
    QTest::addColumn<RESULT>("end"); // OK: the peer's reads end it; CLOSED: the peer closes; else a status
    QTest::addColumn<QString>("expected");

    using Reads = QList<int>;
    // Says nothing of a deleted file, unlike the text below: before the acceptance no file has
    // been created.
    const QString unasked = QStringLiteral("Filerecive: report.txt<br>the sender sent data before the "
                                           "transfer was accepted, Filerecive aborted");
    const QString tooMuch
        = QStringLiteral("Filerecive: report.txt<br>the sender sent more data than announced, "
                         "Filerecive aborted<br>incomplead File deleted");
    // The escaped form of the text emitted with the status below. The peer's words must not turn
    // into markup in the chat.
    const QString message = QStringLiteral("&lt;b&gt;peer&lt;/b&gt; &amp; gone");

    // Nothing was accepted, so the text differs from that of a sender who closes during the
    // transfer, and it does so for an empty file too.
    QTest::newRow("closed before acceptance") << qint64(3000) << false << Reads {} << CLOSED << neverAccepted;
    QTest::newRow("empty file closed before acceptance")
        << qint64(0) << false << Reads {} << CLOSED << neverAccepted;
    QTest::newRow("closed after acceptance, no data")
        << qint64(3000) << true << Reads {} << CLOSED << senderAborted;
    QTest::newRow("closed part of the way")
        << qint64(3000) << true << Reads { 1024, 100 } << CLOSED << senderAborted;
    // Completion needs the exact byte count: with 1024 of 1025 bytes there the file is still
    // partial and is deleted.
    QTest::newRow("closed one byte short")
        << qint64(1025) << true << Reads { 1024 } << CLOSED << senderAborted;
    // This state and TIMEOUT are reported in the same words as a plain close. The error states
    // below name the error and add the peer's message.
    QTest::newRow("CANT_REACH_PEER part of the way")
        << qint64(3000) << true << Reads { 1024 } << CANT_REACH_PEER << senderAborted;
    QTest::newRow("TIMEOUT part of the way")
        << qint64(3000) << true << Reads { 1024 } << TIMEOUT << senderAborted;
    QTest::newRow("I2P_ERROR part of the way")
        << qint64(3000) << true << Reads { 1024 } << I2P_ERROR
        << "Filerecive: report.txtStream get a I2P_ERROR:<br>" + message;
    QTest::newRow("INVALID_ID part of the way")
        << qint64(3000) << true << Reads { 1024 } << INVALID_ID
        << "Filerecive: report.txtStream get a INVALID_ID ERROR:<br>" + message;
    QTest::newRow("INVALID_KEY before acceptance")
        << qint64(3000) << false << Reads {} << INVALID_KEY
        << "Filerecive: report.txtStream get a INVALID_KEY ERROR:<br>" + message;
    QTest::newRow("data before acceptance") << qint64(3000) << false << Reads { 10 } << OK << unasked;
    // One byte too many, in the very read that would have completed the file. It must not count as
    // finished.
    QTest::newRow("more than announced in one read")
        << qint64(1025) << true << Reads { 1026 } << OK << tooMuch;
    QTest::newRow("more than announced after a block")
        << qint64(1025) << true << Reads { 1024, 2 } << OK << tooMuch;
    // The one byte is also more than announced, but the missing acceptance is looked at first and
    // decides the text.
    QTest::newRow("data for an empty file") << qint64(0) << false << Reads { 1 } << OK << unasked;
}

void tst_FileRecive::earlyEndRemovesThePartialFile()
{
    QFETCH(qint64, size);
    QFETCH(bool, accept);
    QFETCH(QList<int>, reads);
    QFETCH(RESULT, end);
    QFETCH(QString, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    WaitingOffer offer(rig, size);
    QVERIFY(offer.engine);
    const QString path = rig.dir.filePath("part.bin");
    if (accept) {
        offer.engine->acceptOrRejectFileRecive(path, true);
        QVERIFY(accepted(rig, offer.peer));
        // The partial file is created on acceptance, before the first byte arrives.
        QVERIFY(QFileInfo::exists(path + ".part"));
    }
    // Not the offer's own bytes: some rows send more than was announced.
    const QByteArray bytes = TransferRig::content(4000);
    qint64 sent = 0;
    for (int read : reads) {
        offer.peer->send(bytes.mid(sent, read));
        sent += read;
        // Lets the engine take in each piece before the next one is sent, so they arrive as
        // separate reads. The first two conditions are for the rows in which the read itself ends
        // the transfer and may already have freed the engine.
        QTRY_VERIFY(!offer.engine || offer.engine->hasEnded()
            || offer.engine->getAllreadyRecivedSize() == quint64(sent));
    }
    if (end == CLOSED) {
        offer.peer->close();
    } else if (end != OK) {
        // The engine is still there in these rows, as none of their reads ends the transfer, so
        // its stream can be looked up by ID.
        CI2PStream* stream = rig.streamOf(offer.engine->getStreamID());
        QVERIFY(stream);
        // Emitted on the stream by hand, which lets the test pick any status and message without
        // the bridge having to produce it.
        Q_EMIT stream->signStreamStatusRecived(end, offer.engine->getStreamID(), "<b>peer</b> & gone");
    }

    QTRY_VERIFY(!offer.engine);
    QVERIFY(offer.peer->waitForClosed());
    QVERIFY(!rig.core->isAFileTransferActive());
    // Once accepted, the transfer goes by the chosen file's name.
    if (accept)
        expected.replace("report.txt", "part.bin");
    QCOMPARE(rig.chatNotices().last(), expected);
    QCOMPARE(offer.spies->aborted.size(), 1);
    QCOMPARE(offer.spies->finishedOK.size(), 0);
    QVERIFY(!QFileInfo::exists(path));
    // Finds part.bin as well as part.bin.part, so neither the final nor the partial file may
    // remain.
    QCOMPARE(entries(rig.dir.path()).filter("part"), QStringList());
}

void tst_FileRecive::userAbortDeletesThePartialFileSilently()
{
    TransferRig rig;
    QVERIFY(rig.start());
    WaitingOffer offer(rig, 3000);
    QVERIFY(offer.engine);
    const QString path = rig.dir.filePath("part.bin");
    offer.engine->acceptOrRejectFileRecive(path, true);
    offer.peer->send(offer.bytes.left(1024));
    QTRY_COMPARE(offer.engine->getAllreadyRecivedSize(), quint64(1024));
    // Holds the notices from the offer and the acceptance, so the comparison below shows that the
    // abort added none.
    const QStringList before = rig.chatNotices();

    offer.engine->slotAbbortFileRecive();
    QVERIFY(offer.peer->waitForClosed());
    QVERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(path + ".part"));
    QCOMPARE(rig.chatNotices(), before);
    // Neither end signal is emitted: the abort came from this side, so there is nothing to report
    // back.
    QCOMPARE(offer.spies->aborted.size(), 0);
    QCOMPARE(offer.spies->finishedOK.size(), 0);
    // The acceptance and one request. The abort writes nothing more and simply closes the stream.
    QCOMPARE(streamBytes(offer.peer), QByteArray("02"));
}

void tst_FileRecive::targetThatCannotBeCreatedRefuses_data()
{
    // "automatic" uses the folder from the settings, "chosen" passes the path as the user's
    // answer.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("target"); // the file's path under the program directory

    // Neither "deep" nor "inbox" exists. Only the last level is ever made, so this fails where
    // "downloads/inbox" with its parent present succeeds.
    QTest::newRow("incoming folder two levels deep") << "automatic"
                                                     << "deep/inbox/report.txt";
    QTest::newRow("incoming folder is a file") << "automatic"
                                               << "plain/report.txt";
    QTest::newRow("incoming folder not writable") << "automatic"
                                                  << "locked/report.txt";
    QTest::newRow("chosen folder missing") << "chosen"
                                           << "missing/mine.bin";
    QTest::newRow("chosen folder not writable") << "chosen"
                                                << "locked/mine.bin";
}

void tst_FileRecive::targetThatCannotBeCreatedRefuses()
{
    QFETCH(QString, how);
    QFETCH(QString, target);
    TransferRig rig;
    const QString path = rig.dir.filePath(target);
    const QString folder = QFileInfo(path).path();
    rig.dir.writeFile("plain", "a file");
    QDir().mkpath(rig.dir.filePath("locked"));
    // Leaves the folder readable and possible to enter, so that creating the file in it is the
    // step that fails.
    QFile::setPermissions(rig.dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
    // Permission bits do not hold back a user such as root. The row could not fail as intended
    // then, so it is skipped rather than reported as an error.
    if (target.startsWith("locked") && ::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        QSKIP("this user may write into any folder");
    const bool automatic = how == QLatin1String("automatic");
    rig.dir.setValue("General/AutoAcceptFileRecive", automatic);
    rig.dir.setValue("General/IncomingFileFolder", folder);
    QVERIFY(rig.start());
    const int refreshes = rig.statusSignals();

    FakeSamConnection* peer = rig.call(TransferRig::header("3000", "report.txt"));
    QVERIFY(peer);
    if (!automatic) {
        QTRY_VERIFY(rig.receiver());
        rig.receiver()->acceptOrRejectFileRecive(path, true);
    }
    QVERIFY(peer->waitForClosed());
    // A refusal even where the user accepted: the file is created before the answer goes out, so
    // the sender is never told to start for nothing.
    QCOMPARE(streamBytes(peer), QByteArray("1"));
    // Names the transfer as it was offered, not by the chosen name, and gives the wanted path
    // without the ".part" ending.
    QCOMPARE(rig.chatNotices().last(),
        "Filerecive: report.txt<br>can't create the file " + path + ", Filerecive refused");
    QVERIFY(!rig.core->isAFileTransferActive());
    // An automatic refusal is never listed and causes no refresh. A chosen one causes two, for the
    // entry and its removal; the third one of a successful acceptance, for the new name, does not
    // come.
    QCOMPARE(rig.statusSignals(), refreshes + (automatic ? 0 : 2));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(rig.dir.readFile("plain"), QByteArray("a file"));
    QFile::setPermissions(rig.dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_FileRecive::writeThatFallsShortAborts()
{
    TransferRig rig;
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    FakeSamConnection* peer = rig.call(TransferRig::header("3000", "report.txt"));
    QVERIFY(accepted(rig, peer));
    QPointer<CFileTransferRecive> engine = rig.receiver();
    // While receiving, the engine's path is that of the partial file. It is kept here because the
    // engine is gone by the time the file is looked for.
    const QString path = engine->getFilePath();
    QVERIFY(path.endsWith("/report.txt.part"));
    {
        // Less than the block of 1024 bytes, so at most 600 of them can be stored. The limit holds
        // for the whole process, hence the narrow scope, and the wait for the close lies inside it
        // so that the write happens under the limit.
        const FileSizeLimit full(600);
        peer->send(TransferRig::content(1024));
        QVERIFY(peer->waitForClosed());
    }
    QTRY_VERIFY(!engine);
    QVERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(!QFileInfo::exists(path));
    // Only the beginning and the end are compared, since the reason between the brackets depends
    // on the system.
    QVERIFY2(rig.chatNotices().last().startsWith("Filerecive: report.txt<br>can't write the file ("),
        qPrintable(rig.chatNotices().last()));
    QVERIFY(rig.chatNotices().last().endsWith("), Filerecive aborted<br>incomplead File deleted"));
    // No request follows a block that could not be stored in full.
    QCOMPARE(streamBytes(peer), QByteArray("0"));
}

void tst_FileRecive::finalNameTakenWhileReceivingGetsTheNextFreeOne()
{
    TransferRig rig;
    const QString inbox = rig.dir.filePath("inbox");
    QDir().mkpath(inbox);
    rig.dir.setValue("General/IncomingFileFolder", inbox);
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    const QByteArray bytes = TransferRig::content(2000);
    FakeSamConnection* peer = rig.call(TransferRig::header("2000", "report.txt"));
    // Accepted while report.txt is still free, so the name is taken only after the receiver has
    // settled on it.
    QVERIFY(accepted(rig, peer));
    peer->send(bytes.left(1024));
    QTRY_COMPARE(rig.receiver()->getAllreadyRecivedSize(), quint64(1024));

    // Something else takes the name meanwhile, a link even: it is neither replaced nor written through.
    const QString outside = rig.dir.filePath("outside.txt");
    // The target does not exist, so a plain existence check would still call the name free. The
    // final name has to be checked again, links included, when the file is complete.
    QVERIFY(QFile::link(outside, inbox + "/report.txt"));
    peer->send(bytes.mid(1024));
    QVERIFY(peer->waitForClosed());
    QCOMPARE(entries(inbox), (QStringList { "report (1).txt", "report.txt" }));
    QCOMPARE(readAll(inbox + "/report (1).txt"), bytes);
    QCOMPARE(QFileInfo(inbox + "/report.txt").symLinkTarget(), outside);
    QVERIFY(!QFileInfo::exists(outside));
    // The notice gives the name the file really got, not the one planned at the acceptance.
    QCOMPARE(rig.chatNotices().last(), finishedNotice("report (1).txt", "1.0 KB"));
}

void tst_FileRecive::nameThatFitsTheFileSystemIsStoredUnderIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken"); // a file of that name is there already
    // Names of 251 to 255 bytes are those whose partial name ("<name>.part") would not fit.
    for (const int bytes : { 250, 251, 253, 255 })
        QTest::addRow("%d bytes", bytes) << QString(bytes - 4, 'n') + ".txt" << false;
    // Each U+00FC takes two bytes in UTF-8: 125 * 2 + 5 = 255 bytes, but only 130 characters.
    // Counting characters would wrongly find room for the ending.
    QTest::newRow("255 bytes of two-byte characters") << QString(125, QChar(0xfc)) + "x.txt" << false;
    QTest::newRow("255 bytes, taken") << QString(251, 'n') + ".txt" << true;
    QTest::newRow("255 bytes of two-byte characters, taken") << QString(125, QChar(0xfc)) + "x.txt" << true;
}

void tst_FileRecive::nameThatFitsTheFileSystemIsStoredUnderIt()
{
    QFETCH(QString, name);
    QFETCH(bool, taken);
    TransferRig rig;
    const QString inbox = rig.dir.filePath("inbox");
    QDir().mkpath(inbox);
    if (taken)
        rig.dir.writeFile("inbox/" + name, "keep me");
    rig.dir.setValue("General/IncomingFileFolder", inbox);
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    const QByteArray bytes = TransferRig::content(1500);
    FakeSamConnection* peer = rig.call(TransferRig::header("1500", name.toUtf8()));
    QVERIFY(accepted(rig, peer));
    peer->send(bytes.left(1024));
    QTRY_COMPARE(rig.receiver()->getAllreadyRecivedSize(), quint64(1024));
    // The partial file, its name cut where only that did not fit.
    QStringList now = entries(inbox);
    // Takes out the file planted in the "taken" rows; in the others the name is not there yet and
    // this does nothing.
    now.removeOne(name);
    QCOMPARE(now.size(), 1);
    QVERIFY2(QFile::encodeName(now.first()).size() <= 255, qPrintable(now.first()));
    QVERIFY(now.first().endsWith(".part"));

    peer->send(bytes.mid(1024));
    QVERIFY(peer->waitForClosed());
    QString stored = name;
    if (taken) {
        // The next free name, cut to fit as well, its suffix kept.
        QStringList names = entries(inbox);
        names.removeOne(name);
        QCOMPARE(names.size(), 1);
        stored = names.first();
        QVERIFY2(QFile::encodeName(stored).size() <= 255 && stored.endsWith(" (1).txt"), qPrintable(stored));
        // What stands before " (1).txt" must be the beginning of the offered name. The ending
        // takes 8 bytes and leaves at most 247 for it, so the two-byte name keeps at most 123 of
        // its characters. A cut through the middle of a character would not match.
        QVERIFY(name.startsWith(stored.chopped(int(strlen(" (1).txt")))));
        QCOMPARE(readAll(inbox + '/' + name), QByteArray("keep me"));
    }
    QCOMPARE(readAll(inbox + '/' + stored), bytes);
    QCOMPARE(rig.chatNotices().last(), finishedNotice(stored.toHtmlEscaped(), "1.0 KB"));
}

void tst_FileRecive::automaticAcceptanceRefusesWhatTheFolderCannotHold()
{
    TransferRig rig;
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    const int refreshes = rig.statusSignals();

    // 4 EiB: more than any disk here has free.
    FakeSamConnection* peer = rig.call(TransferRig::header("4611686018427387904", "huge.iso"));
    QVERIFY(peer);
    QVERIFY(peer->waitForClosed());
    QCOMPARE(streamBytes(peer), QByteArray("1"));
    // The whole list, so the refusal is the only notice and no acceptance was announced before it.
    // The size is 2^62 bytes, or 2^42 MB.
    QCOMPARE(rig.chatNotices(),
        QStringList {
            "Filerecive: huge.iso<br>the file (4398046511104.0 MB) is larger than the free space of "
            "the incoming folder, Filerecive refused" });
    // Holds whether the folder was made and is empty or was not made at all, as entries() gives an
    // empty list for both.
    QCOMPARE(entries(rig.dir.filePath("Incoming")), QStringList());
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes);
    QTRY_VERIFY(!rig.receiver());

    // A file that fits is still taken.
    FakeSamConnection* small = rig.call(TransferRig::header("10", "small.txt"));
    // The refusal concerned that one file only, and later offers are accepted as usual.
    QVERIFY(accepted(rig, small));
}

void tst_FileRecive::sessionEndEndsEveryTransferSayingWhy_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<TransferRig::SessionEnd>("end");
    QTest::addColumn<QString>("expected");
    using End = TransferRig::SessionEnd;
    const QString lost = QStringLiteral("the connection to the SAM bridge was lost");
    for (const End end : { End::Offline, End::BridgeLostSessionFirst, End::BridgeLostStreamFirst }) {
        // Never the sender's abort: the sender did nothing.
        const QString why = end == End::Offline ? QStringLiteral("the client went offline") : lost;
        const QByteArray name = TransferRig::sessionEndName(end).toUtf8();
        // No file exists yet, so the text does not speak of a deleted one and still uses the
        // offered name.
        QTest::addRow("waiting for the user, %s", name.constData())
            << false << end << "Filerecive: report.txt<br>" + why + ", Filerecive aborted";
        QTest::addRow("part of the way, %s", name.constData())
            << true << end
            << "Filerecive: part.bin<br>" + why + ", Filerecive aborted<br>incomplead File deleted";
    }
}

void tst_FileRecive::sessionEndEndsEveryTransferSayingWhy()
{
    QFETCH(bool, accept);
    QFETCH(TransferRig::SessionEnd, end);
    QFETCH(QString, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    WaitingOffer offer(rig, 3000);
    QVERIFY(offer.engine);
    // A receive window holds it, its question open.
    offer.engine->setFileReciveWindowOpen(true);
    const QString path = rig.dir.filePath("part.bin");
    if (accept) {
        offer.engine->acceptOrRejectFileRecive(path, true);
        QVERIFY(accepted(rig, offer.peer));
        offer.peer->send(offer.bytes.left(1024));
        QTRY_COMPARE(offer.engine->getAllreadyRecivedSize(), quint64(1024));
        QVERIFY(QFileInfo::exists(path + ".part"));
    }
    const QByteArray before = streamBytes(offer.peer);

    // Gets the peer and the stream ID as well, because one of the ends has the bridge drop the
    // stream before the session.
    QVERIFY(rig.endSession(end, offer.peer, offer.engine->getStreamID()));
    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    // The window still holds the engine, so it may be used after its end here.
    QVERIFY(offer.engine->hasEnded());
    QCOMPARE(rig.chatNotices().last(), expected);
    // Exactly one, although both the stream and the session may report the loss.
    QCOMPARE(offer.spies->aborted.size(), 1);
    QVERIFY(offer.peer->waitForClosed());
    QVERIFY(!QFileInfo::exists(path + ".part"));

    // The answer the window gives afterwards touches neither the gone stream nor the disk.
    settle();
    offer.engine->acceptOrRejectFileRecive(rig.dir.filePath("late.bin"), true);
    offer.engine->slotAbbortFileRecive();
    settle();
    QCOMPARE(streamBytes(offer.peer), before);
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("late.bin")));
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("late.bin.part")));
    // The late calls must not announce the same end a second time.
    QCOMPARE(rig.chatNotices().count(expected), 1);
    offer.engine->setFileReciveWindowOpen(false);
    QTRY_VERIFY(!offer.engine);
}

void tst_FileRecive::endedEngineIsFreedOnceNoWindowHoldsIt_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("held");
    // Four ways to end, each with and without a window: eight rows.
    for (const char* end : { "completed", "refused", "aborted by the user", "aborted by the sender" }) {
        QTest::addRow("%s, no window", end) << end << false;
        QTest::addRow("%s, a window holds it", end) << end << true;
    }
}

void tst_FileRecive::endedEngineIsFreedOnceNoWindowHoldsIt()
{
    QFETCH(QString, end);
    QFETCH(bool, held);
    TransferRig rig;
    QVERIFY(rig.start());
    // Less than one block, so sending it once completes the file.
    WaitingOffer offer(rig, 100);
    QVERIFY(offer.engine);
    if (held)
        offer.engine->setFileReciveWindowOpen(true);
    if (end == QLatin1String("refused")) {
        offer.engine->acceptOrRejectFileRecive(QString(), false);
    } else {
        offer.engine->acceptOrRejectFileRecive(rig.dir.filePath("file.bin"), true);
        // The acceptance is waited for so that the three ends below all start from a running
        // transfer.
        QVERIFY(accepted(rig, offer.peer));
        if (end == QLatin1String("completed"))
            offer.peer->send(offer.bytes);
        else if (end == QLatin1String("aborted by the user"))
            offer.engine->slotAbbortFileRecive();
        else
            offer.peer->close();
    }
    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(offer.peer->waitForClosed());
    settle();
    // A single comparison after settling and not a retrying one, because it works both ways. For a
    // held engine, a retry would pass at once, before a wrong deletion had time to happen.
    QCOMPARE(offer.engine.isNull(), !held);
    if (!held)
        return;
    QVERIFY(offer.engine->hasEnded());
    // The end has long passed here, so the release alone has to bring about the deletion.
    offer.engine->setFileReciveWindowOpen(false);
    QTRY_VERIFY(!offer.engine);
}

// Supplies main() with an application object. The moc file is included below because a class with
// Q_OBJECT defined in a source file needs its generated code in the same unit.
QTEST_MAIN(tst_FileRecive)
#include "tst_filerecive.moc"
