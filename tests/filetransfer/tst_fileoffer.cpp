// An offered file as the core judges it: the header read across reads, its size, version and name checks.
#include "CFileTransferRecive.h"
#include "transferfixture.h"

#include <QtTest>

namespace {
// Compared in full, leading space included, so a test that uses it must offer the name report.txt.
const QString waiting = QStringLiteral(
    " Incoming Filetransfer<br>Filename: report.txt<br>please accept or reject it in the user list");

// What the peer read on its stream, waiting until the stream has closed.
QByteArray answersUntilClosed(FakeSamConnection* peer)
{
    // A missing or still open stream yields a text that matches no expected answer, so the
    // comparison fails with a readable reason and a null peer is not dereferenced. Reading only
    // after the close means that bytes following the answer would show as well.
    if (!peer || !peer->waitForClosed())
        return QByteArray("<stream still open>");
    return streamBytes(peer);
}
} // namespace

// Qt Test runs each slot once per row of the matching _data slot. Every run builds a rig of its
// own, so no offer, notice or sound carries over. Refusals are checked from two sides: what the
// peer reads, and what the user's side shows or leaves untouched. Waiting for the stream's close
// comes first in those tests, which lets the checks after it compare at once without polling.
class tst_FileOffer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void supportedVersionIsOfferedToTheUser_data();
    void supportedVersionIsOfferedToTheUser();
    void headerIsCollectedAcrossReads_data();
    void headerIsCollectedAcrossReads();
    void badSizeShowsTheBoxAndRefuses_data();
    void badSizeShowsTheBoxAndRefuses();
    void unreadableVersionRefusesSilently_data();
    void unreadableVersionRefusesSilently();
    void newerVersionIsRefusedWithANotice_data();
    void newerVersionIsRefusedWithANotice();
    void nameThatNamesNoFileIsRefused_data();
    void nameThatNamesNoFileIsRefused();
    void headerWithoutSizeLineIsRefusedOnceTooLong();
    void atMostEightOffersWaitForTheUser();
};

void tst_FileOffer::supportedVersionIsOfferedToTheUser_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("0.2") << QByteArray("0.2");
    QTest::newRow("0.1") << QByteArray("0.1");
    // There is an upper limit only: any number up to 0.2 is offered, even one that was never a
    // listed version.
    QTest::newRow("older than any") << QByteArray("0.0");
}

void tst_FileOffer::supportedVersionIsOfferedToTheUser()
{
    QFETCH(QByteArray, version);
    TransferRig rig;
    QVERIFY(rig.start());
    // Taken after start(), since bringing the session up may send the same signal; only the
    // difference belongs to the offer.
    const int refreshes = rig.statusSignals();

    FakeSamConnection* peer = rig.call(TransferRig::header("1025", "report.txt", version));
    // The offer arrives through the event loop, so the list is polled. The first() below relies on
    // this having passed.
    QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 1);
    CFileTransferRecive* engine = rig.core->getFileTransferReciveList().first();
    QCOMPARE(rig.core->getFileTransferReciveByID(engine->getStreamID()), engine);
    // The called stream has an ID below zero, and the core must not take that ID for one of a
    // sending transfer.
    QVERIFY(engine->getStreamID() < 0);
    QCOMPARE(engine->getFileName(), QString("report.txt"));
    QCOMPARE(engine->getFileSize(), quint64(1025));
    QCOMPARE(engine->getDestination(), TransferRig::peer());
    QVERIFY(!engine->isFileReciveAccepted());
    QVERIFY(rig.core->isAFileTransferActive());
    QVERIFY(!rig.core->isThisIDForFileTransferSend(engine->getStreamID()));
    QCOMPARE(rig.sounds, QStringList { "incoming" });
    QCOMPARE(rig.statusSignals(), refreshes + 1);
    QCOMPARE(rig.chatNotices(), QStringList { waiting });
    QVERIFY(rig.notices.all().isEmpty());
    // It waits for the user: nothing is answered and the stream stays open.
    settle();
    // An answer would be a byte on this stream, such as the "1" of a refusal, so empty means
    // undecided.
    QCOMPARE(streamBytes(peer), QByteArray());
    QVERIFY(peer->isOpen());
}

void tst_FileOffer::headerIsCollectedAcrossReads_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");

    using Reads = QList<QByteArray>;
    // The pieces of every row join to exactly these bytes, which is why one set of checks serves
    // them all. Each first piece holds the whole marker with its tab, and no row cuts the name, as
    // no line feed marks its end.
    const QByteArray whole = TransferRig::header("1025", "report.txt");
    QTest::newRow("one read") << Reads { whole };
    QTest::newRow("cut after the marker") << Reads { "CHATSYSTEMFILETRANSFER\t", "0.2\n1025\nreport.txt" };
    QTest::newRow("cut inside the version") << Reads { "CHATSYSTEMFILETRANSFER\t0.", "2\n1025\nreport.txt" };
    QTest::newRow("cut after the first line")
        << Reads { "CHATSYSTEMFILETRANSFER\t0.2\n", "1025\nreport.txt" };
    // Judged too early, this would be an offer of 10 bytes instead of 1025.
    QTest::newRow("cut inside the size") << Reads { "CHATSYSTEMFILETRANSFER\t0.2\n10", "25\nreport.txt" };
    // All digits are there, but until the line feed arrives more could follow, so the size is not
    // yet known.
    QTest::newRow("cut before the size's line feed")
        << Reads { "CHATSYSTEMFILETRANSFER\t0.2\n1025", "\nreport.txt" };
    QTest::newRow("in four reads") << Reads { "CHATSYSTEMFILETRANSFER\t", "0.2\n", "1", "025\nreport.txt" };
}

void tst_FileOffer::headerIsCollectedAcrossReads()
{
    QFETCH(QList<QByteArray>, reads);
    TransferRig rig;
    QVERIFY(rig.start());
    // The first piece comes with the caller's destination line, as a bridge may hand them over.
    FakeSamConnection* peer = rig.call(reads.takeFirst());
    QVERIFY(peer);
    // The row with one read has nothing left after takeFirst() and skips this block; its offer is
    // already complete, so the check for an empty list would not hold there.
    if (!reads.isEmpty()) {
        // Gives the core time to act on the first piece, so that an offer made from half a header
        // would be caught here.
        settle();
        QVERIFY(rig.core->getFileTransferReciveList().isEmpty());
        peer->sendInPieces(reads);
    }
    QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 1);
    const CFileTransferRecive* engine = rig.core->getFileTransferReciveList().first();
    QCOMPARE(engine->getFileName(), QString("report.txt"));
    QCOMPARE(engine->getFileSize(), quint64(1025));
    // One notice and one sound: the pieces together made a single offer, not one per read.
    QCOMPARE(rig.chatNotices(), QStringList { waiting });
    QCOMPARE(rig.sounds, QStringList { "incoming" });
    QCOMPARE(streamBytes(peer), QByteArray());
}

void tst_FileOffer::badSizeShowsTheBoxAndRefuses_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<QByteArray>("version");

    QTest::newRow("letters after the digits") << QByteArray("12x") << QByteArray("0.2");
    QTest::newRow("a sign") << QByteArray("-5") << QByteArray("0.2");
    QTest::newRow("empty size line") << QByteArray() << QByteArray("0.2");
    // This is 2^64; the largest value a quint64 holds is 18446744073709551615, so the conversion
    // has to fail and not wrap round to 0.
    QTest::newRow("one past the largest size") << QByteArray("18446744073709551616") << QByteArray("0.2");
    // The box is expected to show the value unescaped, unlike the chat notices, where markup in a
    // name is escaped.
    QTest::newRow("markup kept as text") << QByteArray("<b>1</b>") << QByteArray("0.2");
    QTest::newRow("version bad as well: only the box") << QByteArray("12x") << QByteArray("abc");
    // Shows that the size is judged before the version: 0.3 alone would leave a notice in the
    // chat, and the test expects none.
    QTest::newRow("newer version as well: only the box") << QByteArray("12x") << QByteArray("0.3");
}

void tst_FileOffer::badSizeShowsTheBoxAndRefuses()
{
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, version);
    TransferRig rig;
    QVERIFY(rig.start());
    const int refreshes = rig.statusSignals();

    FakeSamConnection* peer = rig.call(TransferRig::header(size, "report.txt", version));
    // "1" is the whole answer to a refused offer, followed by the close.
    QCOMPARE(answersUntilClosed(peer), QByteArray("1"));
    QCOMPARE(rig.notices.count(), 1);
    const UserNotice box = rig.notices.all().first();
    QCOMPARE(box.icon, UserNotice::Icon::Critical);
    QCOMPARE(box.text, QString("CCore(addNewFileRecive)"));
    QCOMPARE(box.informativeText,
        "Error convert QString to Quint64\nValue: " + QString::fromUtf8(size) + "\nFilerecive aborted");
    QVERIFY(!box.modal);
    QVERIFY(rig.core->getFileTransferReciveList().isEmpty());
    // Looks past the list: receiver() would also find an engine that was created and then dropped
    // from the list but is still alive.
    QVERIFY(!rig.receiver());
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes);
    QVERIFY(rig.chatNotices().isEmpty());
    QVERIFY(rig.sounds.isEmpty());
}

void tst_FileOffer::unreadableVersionRefusesSilently_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("letters") << QByteArray("abc");
    QTest::newRow("empty") << QByteArray();
    // The number behind the tag must not be picked out; the text as a whole has to convert.
    QTest::newRow("markup") << QByteArray("<b>0.1");
}

void tst_FileOffer::unreadableVersionRefusesSilently()
{
    QFETCH(QByteArray, version);
    TransferRig rig;
    QVERIFY(rig.start());
    const int refreshes = rig.statusSignals();

    // Must be set up before the call. Qt Test fails the run if the message never comes, so this
    // also proves that the refusal came from the version conversion. The text has to match what
    // the core writes, letter for letter.
    QTest::ignoreMessage(
        QtDebugMsg, "CCore::addNewFileRecive() Can't convert QSting to double QString: ProtocolVersion");
    FakeSamConnection* peer = rig.call(TransferRig::header("1025", "report.txt", version));
    QCOMPARE(answersUntilClosed(peer), QByteArray("1"));
    QVERIFY(rig.notices.all().isEmpty());
    QVERIFY(rig.chatNotices().isEmpty());
    QVERIFY(rig.sounds.isEmpty());
    QVERIFY(!rig.receiver());
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes);
}

void tst_FileOffer::newerVersionIsRefusedWithANotice_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QStringList>("expected");

    // The two-argument arg() fills both places in one pass, so a percent sign in the name could
    // not be taken for a place to fill.
    const QString notice
        = QStringLiteral("Ignore Incoming Filetransfer, not supported Filetransferprotocolversion\n"
                         "Incoming Protocolversion: %1\nHighest supported Protocolversion: 0.2\n"
                         "Filename: %2");
    QTest::newRow("0.3 from the contact")
        << TransferRig::peer() << QByteArray("0.3") << QByteArray("report.txt")
        << QStringList { notice.arg("0.3", "report.txt") };
    // A version without a decimal point is still a number, above 0.2, and the notice repeats it as
    // sent: "1", not "1.0".
    QTest::newRow("1 from the contact") << TransferRig::peer() << QByteArray("1") << QByteArray("report.txt")
                                        << QStringList { notice.arg("1", "report.txt") };
    QTest::newRow("markup in the name is text")
        << TransferRig::peer() << QByteArray("0.3") << QByteArray("<i>x&y.txt")
        << QStringList { notice.arg("0.3", "&lt;i&gt;x&amp;y.txt") };
    // The stranger gets the same "1" and close, but the contact's chat must stay empty.
    QTest::newRow("0.3 from a stranger")
        << TransferRig::stranger() << QByteArray("0.3") << QByteArray("report.txt") << QStringList();
}

void tst_FileOffer::newerVersionIsRefusedWithANotice()
{
    QFETCH(QString, from);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, name);
    QFETCH(QStringList, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    const int refreshes = rig.statusSignals();

    FakeSamConnection* peer = rig.call(TransferRig::header("1025", name, version), from);
    QCOMPARE(answersUntilClosed(peer), QByteArray("1"));
    QCOMPARE(rig.chatNotices(), expected);
    QVERIFY(rig.notices.all().isEmpty());
    QVERIFY(rig.sounds.isEmpty());
    QVERIFY(!rig.receiver());
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes);
}

void tst_FileOffer::nameThatNamesNoFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");

    // In every row, what follows the last slash or backslash is empty, "." or "..": "x/.." leaves
    // "..", "docs/" leaves nothing. None of these can name a file to write.
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("dot") << QByteArray(".") << ".";
    QTest::newRow("dot dot") << QByteArray("..") << "..";
    QTest::newRow("dot dot after a folder") << QByteArray("x/..") << "x/..";
    QTest::newRow("dot dot after a backslash folder") << QByteArray("x\\..") << "x\\..";
    QTest::newRow("folder only") << QByteArray("docs/") << "docs/";
    QTest::newRow("markup is shown as text") << QByteArray("<b>/..") << "&lt;b&gt;/..";
    // The chat line shows the name as the list does: nothing in it turns the line around.
    QTest::newRow("an override before the folder") << QByteArray("x\xe2\x80\xae/..") << "x /..";
    // The header's own line feeds are the first two, so a third one belongs to the name and is
    // also shown as a space.
    QTest::newRow("a line feed before the folder") << QByteArray("x\n/..") << "x /..";
}

void tst_FileOffer::nameThatNamesNoFileIsRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    TransferRig rig;
    // Set before start(), which builds the core from the settings. With automatic acceptance on,
    // no user stands between a bad name and the disk, so the refusal has to come from the name
    // check itself.
    rig.dir.setValue("General/AutoAcceptFileRecive", true);
    QVERIFY(rig.start());
    const int refreshes = rig.statusSignals();

    FakeSamConnection* peer = rig.call(TransferRig::header("5", name));
    QCOMPARE(answersUntilClosed(peer), QByteArray("1"));
    QCOMPARE(rig.chatNotices(),
        QStringList { "Ignore Incoming Filetransfer, the file name can't be used\nFilename: " + shown });
    QVERIFY(!rig.receiver());
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.statusSignals(), refreshes);
    // Nothing was created anywhere under the program directory.
    QVERIFY(!QFileInfo::exists(rig.dir.filePath("Incoming")));
}

void tst_FileOffer::headerWithoutSizeLineIsRefusedOnceTooLong()
{
    TransferRig rig;
    QVERIFY(rig.start());
    // The first line is 27 bytes, so 2027 have arrived, well below 4096. The 2200 sent later bring
    // it to 4227, or 4200 without the first line: past the limit whichever way it is counted.
    FakeSamConnection* peer = rig.call("CHATSYSTEMFILETRANSFER\t0.2\n" + QByteArray(2000, '1'));
    QVERIFY(peer);
    settle();
    QVERIFY(peer->isOpen());
    QCOMPARE(streamBytes(peer), QByteArray());

    // Still no line feed after 4 KiB: this is no header.
    peer->send(QByteArray(2200, '2'));
    QCOMPARE(answersUntilClosed(peer), QByteArray("1"));
    QVERIFY(!rig.receiver());
    // No box about the size: the digits were never read as a number, though 2000 of them would not
    // fit a quint64.
    QVERIFY(rig.notices.all().isEmpty());
    QVERIFY(rig.sounds.isEmpty());
}

void tst_FileOffer::atMostEightOffersWaitForTheUser()
{
    TransferRig rig;
    QVERIFY(rig.start());
    QList<FakeSamConnection*> offers;
    // All eight come from the same contact with the same name and size, and each still counts as
    // an offer of its own.
    for (int i = 0; i < 8; ++i)
        offers << rig.call(TransferRig::header("1025", "report.txt"));
    // All eight must have arrived before the signal count is taken, since each offer adds one
    // signal.
    QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 8);
    const int refreshes = rig.statusSignals();

    // A ninth is refused at once, with a word in the chat and no sound.
    FakeSamConnection* ninth = rig.call(TransferRig::header("1025", "report.txt"));
    QCOMPARE(answersUntilClosed(ninth), QByteArray("1"));
    QCOMPARE(rig.core->getFileTransferReciveList().size(), 8);
    QCOMPARE(rig.statusSignals(), refreshes);
    // Eight sounds for nine calls, so the ninth made none.
    QCOMPARE(rig.sounds.count("incoming"), 8);
    QCOMPARE(rig.chatNotices().last(),
        QString("Ignore Incoming Filetransfer, 8 offers already wait for an answer\nFilename: report.txt"));
    for (FakeSamConnection* offer : offers)
        QVERIFY(offer->isOpen());

    // An answered offer waits no more and makes room for one.
    const QString path = rig.dir.filePath("taken.bin");
    // Only the answer changes here, not the length of the list: the accepted transfer stays listed
    // while it runs. With the new offer the list therefore grows to 9, although no more than 8 are
    // waiting.
    rig.core->getFileTransferReciveList().first()->acceptOrRejectFileRecive(path, true);
    FakeSamConnection* next = rig.call(TransferRig::header("1025", "report.txt"));
    QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 9);
    QVERIFY(next->isOpen());
    // A refusal would have put "1" here, so an empty stream shows that the freed place was really
    // given to this offer.
    QCOMPARE(streamBytes(next), QByteArray());
}

// Supplies main() with the application object whose event loop the waits depend on. The moc output
// is included below because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(tst_FileOffer)
#include "tst_fileoffer.moc"
