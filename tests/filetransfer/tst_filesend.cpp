// Sending a file to a contact played by the scripted bridge: header, answers, blocks, stream ends and
// failures.
#include "CConnectionManager.h"
#include "CFileTransferSend.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "transferfixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace SAM_Message_Types;

namespace {
// The header is this greeting, then the file size in decimal with a line feed, then the UTF-8 file
// name with nothing after it. For 3000 bytes of report.txt that is 27 + 5 + 10 = 42 bytes. Tests
// skip exactly this many bytes to reach the file data, so any change here shifts every data
// comparison.
const QByteArray greeting("CHATSYSTEMFILETRANSFER\t0.2\n");
const QString name = QStringLiteral("report.txt");
const QString connectFailed
    = QStringLiteral("Can't connect the User for Filetransfer<br>Filename: report.txt");
const QString peerAborted = QStringLiteral("The Reciver abort the Filerecive<br>Filename: report.txt");
const QString finished = QStringLiteral("Filetransfer finished (OK)<br>FileName: report.txt<br>");
const QString refused
    = QStringLiteral("Filetransfer don't accepted,filesending abborted<br>Filename: report.txt");
// A bridge message with markup in it, and how a notice must show it.
const QByteArray bridgeMessage("<b>peer</b> & gone");
// Notices are rich text, so the expected form has its markup characters escaped, while tags the
// program adds itself, such as <br>, stay as they are.
const QString bridgeMessageShown = QStringLiteral("&lt;b&gt;peer&lt;/b&gt; &amp; gone");

// Signals of one engine, recorded from its creation.
struct SendSignals
{
    // A spy records only what is emitted after it is attached, so build this straight after the
    // engine is created and before the peer answers.
    explicit SendSignals(CFileTransferSend* engine)
        : progress(engine, &CFileTransferSend::signAllreadySendedSizeChanged)
        , accepted(engine, &CFileTransferSend::signFileTransferAccepted)
        , finishedOK(engine, &CFileTransferSend::signFileTransferFinishedOK)
        , aborted(engine, &CFileTransferSend::signFileTransferAborted)
    {
    }
    // The values are running totals, not block sizes: a 3000-byte file sent in full yields 1024,
    // 2048, 3000. A repeated or missing progress signal therefore shows up as a different list.
    QList<quint64> counts() const
    {
        QList<quint64> all;
        for (const QList<QVariant>& args : progress)
            all << args.at(0).toULongLong();
        return all;
    }
    QSignalSpy progress;
    QSignalSpy accepted;
    QSignalSpy finishedOK;
    QSignalSpy aborted;
};

// A send that has been dialled and answered OK, its header read by the peer.
struct OfferedSend
{
    // Sets the contact's version, writes the file and dials, in that order. A failed dial leaves
    // peer or engine null instead of stopping here, so a test has to check ready(), or both
    // pointers, before it uses the rest. Script any special answer to STREAM CONNECT on the bridge
    // before constructing this.
    OfferedSend(TransferRig& rig, const QByteArray& bytes, const QString& version = QStringLiteral("0.2"))
        : rig(rig)
        , bytes(bytes)
    {
        rig.contact->setProtocolVersionFiletransfer(version);
        path = rig.makeFile(name, bytes);
        peer = rig.send(path);
        engine = rig.sender();
        if (engine)
            spies = std::make_unique<SendSignals>(engine);
        // Counted in bytes after the UTF-8 conversion, because a name outside ASCII takes more
        // bytes than it has characters.
        headerSize = (greeting + QByteArray::number(bytes.size()) + '\n' + name.toUtf8()).size();
    }
    // Waits until the peer has read the whole header. Tests that hold or fail the dial check peer
    // and engine directly instead, since no header goes out there.
    bool ready() { return peer && engine && rig.waitForWritten(peer, headerSize); }
    // The file bytes the peer has read so far.
    QByteArray data() const { return streamBytes(peer).mid(headerSize); }
    // The size counts file bytes only, so 0 waits for just the header. Success shows that enough
    // has arrived, not that nothing more follows, which is why callers let things settle before
    // they compare data().
    bool waitForData(qsizetype size, int timeoutMs = 5000)
    {
        return rig.waitForWritten(peer, headerSize + size, timeoutMs);
    }
    // Asks the core for the engine under its stream ID and compares pointers. An engine that is
    // already deleted makes the QPointer null and gives false without being dereferenced.
    bool listed() const
    {
        return engine && rig.core->getFileTransferSendsByID(engine->getStreamID()) == engine;
    }
    // Raises a result on the stream's own signal, for outcomes that the scripted peer can't
    // produce once the connection carries file data. The engine must still exist. A missing stream
    // marks the test as failed, but QVERIFY returns only from this helper, so the caller runs on.
    void emitStatus(RESULT result, const QString& message = QString()) const
    {
        CI2PStream* stream = rig.streamOf(engine->getStreamID());
        QVERIFY(stream);
        Q_EMIT stream->signStreamStatusRecived(result, engine->getStreamID(), message);
    }

    // Held by reference, so the rig has to be declared before this object and outlive it.
    TransferRig& rig;
    QByteArray bytes;
    QString path;
    FakeSamConnection* peer = nullptr;
    // Turns null by itself when the engine is deleted, which is how tests see that an ended engine
    // has been freed.
    QPointer<CFileTransferSend> engine;
    // Created only once there is an engine to watch. The recorded signals stay readable after the
    // engine is gone, so tests can still count them at the very end.
    std::unique_ptr<SendSignals> spies;
    qsizetype headerSize = 0;
};

// Gives the enumerator's own spelling, used both in row names and as the RESULT value in the
// scripted status line. A value outside the enum would give an empty string.
QString resultName(RESULT result)
{
    return QString::fromLatin1(QMetaEnum::fromType<RESULT>().valueToKey(result));
}

// Meaningful only for the three results that isError() accepts: any other one falls through to the
// INVALID_KEY text. The data function below calls it for all six results but uses the text only
// where isError() holds.
QString errorNotice(RESULT result)
{
    const QString what = result == I2P_ERROR ? QStringLiteral("Stream get a I2P_ERROR:<br>")
        : result == INVALID_ID               ? QStringLiteral("Stream get a INVALID_ID ERROR:<br>")
                                             : QStringLiteral("Stream get a INVALID_KEY ERROR:<br>");
    return QStringLiteral("Filetransfer: report.txt") + what + bridgeMessageShown;
}

// Separates results whose notice quotes the bridge's message, whatever the phase, from those whose
// notice depends on how far the transfer has come.
bool isError(RESULT result)
{
    return result == I2P_ERROR || result == INVALID_ID || result == INVALID_KEY;
}

// How far a transfer has come when its stream ends.
enum Phase { Dialling, Offered, Sending, AllSent };
} // namespace

// Each test builds its own TransferRig, so no contact, file or notice carries over from one row to
// the next. Qt Test calls the matching _data slot first and then runs the test once for each row;
// a test without such a slot runs once.
class tst_FileSend : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerGoesOutOnceInOneWriteAfterTheStreamIsUp_data();
    void headerGoesOutOnceInOneWriteAfterTheStreamIsUp();
    void blocksFollowTheContactsMode_data();
    void blocksFollowTheContactsMode();
    void eachAnswerByteCountsHoweverTheReadsAreCut_data();
    void eachAnswerByteCountsHoweverTheReadsAreCut();
    void answersBeforeTheHeaderStartNothing_data();
    void answersBeforeTheHeaderStartNothing();
    void refusalEndsTheTransferWithItsNotice_data();
    void refusalEndsTheTransferWithItsNotice();
    void streamEndsAndErrorsEndTheTransfer_data();
    void streamEndsAndErrorsEndTheTransfer();
    void emptyFileSucceedsOnlyOnceAccepted_data();
    void emptyFileSucceedsOnlyOnceAccepted();
    void userAbortClosesTheStreamSilently_data();
    void userAbortClosesTheStreamSilently();
    void unsupportedContactVersionEndsWithANotice_data();
    void unsupportedContactVersionEndsWithANotice();
    void fileThatChangedIsNeverSentBeyondItsAnnouncedSize_data();
    void fileThatChangedIsNeverSentBeyondItsAnnouncedSize();
    void allAtOnceModeKeepsLittlePendingAndDeliversInOrder();
    void withoutASessionNothingStartsAndTheContactIsTold_data();
    void withoutASessionNothingStartsAndTheContactIsTold();
    void dialThatFailsAtOnceLeavesNothingListed();
    void sessionEndEndsTheTransferSayingWhy_data();
    void sessionEndEndsTheTransferSayingWhy();
};

void tst_FileSend::headerGoesOutOnceInOneWriteAfterTheStreamIsUp_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain name") << "report.txt" << 1025
                                << QByteArray("CHATSYSTEMFILETRANSFER\t0.2\n1025\nreport.txt");
    QTest::newRow("empty file") << "empty.bin" << 0
                                << QByteArray("CHATSYSTEMFILETRANSFER\t0.2\n0\nempty.bin");
    // The expected name has 13 bytes for 11 characters. The literal is split after \x9f because
    // the following e is a hex digit and would otherwise be read as part of the escape.
    QTest::newRow("name in UTF-8") << QString::fromUtf8("Grüße 1.txt") << 7
                                   << QByteArray("CHATSYSTEMFILETRANSFER\t0.2\n7\nGr\xc3\xbc\xc3\x9f"
                                                 "e 1.txt");
}

void tst_FileSend::headerGoesOutOnceInOneWriteAfterTheStreamIsUp()
{
    QFETCH(QString, fileName);
    QFETCH(int, size);
    QFETCH(QByteArray, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    // The OK is held back until release(), which leaves the transfer listed but its stream not up.
    // That gap lets the test prove that nothing is written too early.
    rig.bridge.on("STREAM CONNECT").reply("STREAM STATUS RESULT=OK\n").hold().once();

    FakeSamConnection* peer = rig.send(rig.makeFile(fileName, TransferRig::content(size)));
    QVERIFY(peer);
    QVERIFY(rig.core->isAFileTransferActive());
    QVERIFY(rig.core->isThisIDForFileTransferSend(rig.sender()->getStreamID()));
    settle();
    QCOMPARE(streamBytes(peer), QByteArray());

    // Connected before release(), so that the first read can't be missed. The header counts as one
    // write only if that first read already holds all of it; value(0) yields an empty array if
    // nothing was read, so the comparison fails instead of crashing.
    QList<QByteArray> reads;
    connect(peer, &FakeSamConnection::bytesReceived, peer, [&](const QByteArray& bytes) { reads << bytes; });
    peer->release();
    QVERIFY(rig.waitForWritten(peer, expected.size()));
    QCOMPARE(reads.value(0), expected);

    // A second OK, as a relay may deliver it, writes nothing more; neither does the core's chat greeting.
    CI2PStream* stream = rig.streamOf(rig.sender()->getStreamID());
    QVERIFY(stream);
    // Were the header written for each OK, the peer would take the second copy for file data.
    Q_EMIT stream->signStreamStatusRecived(OK, rig.sender()->getStreamID(), QString());
    settle();
    QCOMPARE(streamBytes(peer), expected);
    QVERIFY(rig.chatNotices().isEmpty());
}

void tst_FileSend::blocksFollowTheContactsMode_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<quint64>>("counts");

    // Both modes must report the same totals, whatever triggers the blocks. The sizes sit around
    // the block limit of 1024: exactly 1024 gives one signal and no empty block after it, while
    // 1025 gives a second block of one byte.
    for (const char* version : { "0.2", "0.1" }) {
        QTest::addRow("%s, one byte short of a block", version) << version << 1023 << QList<quint64> { 1023 };
        QTest::addRow("%s, exactly one block", version) << version << 1024 << QList<quint64> { 1024 };
        QTest::addRow("%s, one byte over a block", version)
            << version << 1025 << QList<quint64> { 1024, 1025 };
        QTest::addRow("%s, three blocks", version) << version << 3000 << QList<quint64> { 1024, 2048, 3000 };
    }
    // A contact that has not told its version yet is sent everything at once.
    QTest::newRow("untold, three blocks") << "untold" << 3000 << QList<quint64> { 1024, 2048, 3000 };
}

void tst_FileSend::blocksFollowTheContactsMode()
{
    QFETCH(QString, version);
    QFETCH(int, size);
    QFETCH(QList<quint64>, counts);
    TransferRig rig;
    QVERIFY(rig.start());
    // OfferedSend writes the version back to the contact, so the placeholder has to be replaced
    // with what the contact reports by default. Otherwise the word "untold" itself would be set as
    // the version.
    if (version == QLatin1String("untold"))
        version = rig.contact->getProtocolVersionFiletransfer();
    OfferedSend send(rig, TransferRig::content(size), version);
    QVERIFY(send.ready());
    const bool lockstep = version == QLatin1String("0.2");

    send.peer->send("0");
    // The first block follows from the "0" alone, so a request is sent only from the second pass
    // on. With 3000 bytes in lockstep the passes expect 1024, 2048 and 3000 bytes. The other mode
    // waits for the full size at once and leaves after one pass.
    for (qsizetype block = 0; block < counts.size(); ++block) {
        if (block > 0 && lockstep)
            send.peer->send("2");
        const qsizetype expected = lockstep ? qsizetype(counts.at(block)) : size;
        QVERIFY(send.waitForData(expected));
        settle();
        // Lockstep: one block per request and no more; otherwise everything without being asked.
        QCOMPARE(send.data(), send.bytes.left(expected));
        if (!lockstep)
            break;
    }
    QCOMPARE(send.spies->counts(), counts);
    QCOMPARE(send.spies->accepted.size(), 1);
    QCOMPARE(send.spies->accepted.at(0).at(0).toBool(), true);
    if (!lockstep) {
        // Requests mean nothing to a sender that sends everything by itself.
        send.peer->send("2");
        settle();
    }
    // Everything is out, but nothing says it arrived: no success yet, still listed, the stream open.
    QCOMPARE(send.spies->finishedOK.size(), 0);
    QVERIFY(rig.chatNotices().isEmpty());
    QVERIFY(rig.sounds.isEmpty());
    QVERIFY(send.listed());
    QVERIFY(send.peer->isOpen());

    // The receiver confirms: in lockstep by answering the last block, else by closing once it has it all.
    if (lockstep)
        send.peer->send("2");
    else
        send.peer->close();
    // Success may come only after the confirmation. The checks that follow then cover the rest of
    // the ending: the transfer is unlisted, the stream closed, and one notice and one sound are
    // given.
    QTRY_COMPARE(send.spies->finishedOK.size(), 1);
    QVERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(send.peer->waitForClosed());
    QCOMPARE(send.data(), send.bytes);
    QCOMPARE(send.spies->counts(), counts);
    QCOMPARE(rig.chatNotices(), QStringList { finished });
    QCOMPARE(rig.sounds, QStringList { "sent" });
    // Once, however the stream ends afterwards; and the ended engine is freed.
    QTRY_VERIFY(!send.engine);
    // Time for late stream events to arrive. A close that comes after the success must not report
    // a second result or play the sound again.
    settle();
    QCOMPARE(send.spies->finishedOK.size(), 1);
    QCOMPARE(send.spies->aborted.size(), 0);
    QCOMPARE(rig.sounds, QStringList { "sent" });
}

void tst_FileSend::eachAnswerByteCountsHoweverTheReadsAreCut_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<int>("sent");
    QTest::addColumn<bool>("confirmed");

    // A file of three blocks, 3000 bytes, to a contact that asks for each block.
    using Reads = QList<QByteArray>;
    // In lockstep "0" accepts and releases the first block, and each later "2" answers one block.
    // So "0222" gives 1024, 2048, 3000 and then the confirmation, while "022" sends the same bytes
    // but leaves the last block unanswered.
    QTest::newRow("0 alone sends the first block") << Reads { "0" } << 1024 << false;
    QTest::newRow("22 after 0 asks for two blocks") << Reads { "0", "22" } << 3000 << false;
    QTest::newRow("02 accepts and asks for the second") << Reads { "02" } << 2048 << false;
    QTest::newRow("022 in one read is everything") << Reads { "022" } << 3000 << false;
    QTest::newRow("0222 in one read is everything, confirmed") << Reads { "0222" } << 3000 << true;
    QTest::newRow("the confirmation in a read of its own") << Reads { "0", "22", "2" } << 3000 << true;
    QTest::newRow("a second 0 starts nothing again") << Reads { "00" } << 1024 << false;
    // A request that comes before the acceptance is dropped and not saved up: after the "0" only
    // 1024 bytes go out, not 2048.
    QTest::newRow("2 before 0 is not an answer yet") << Reads { "2", "0" } << 1024 << false;
    QTest::newRow("other bytes are ignored") << Reads { "x", "0", "\n9a" } << 1024 << false;
    QTest::newRow("other bytes around a request") << Reads { "0", "x2y" } << 2048 << false;
    QTest::newRow("nothing before 0") << Reads { "x9\n" } << 0 << false;
}

void tst_FileSend::eachAnswerByteCountsHoweverTheReadsAreCut()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, sent);
    QFETCH(bool, confirmed);
    TransferRig rig;
    QVERIFY(rig.start());
    OfferedSend send(rig, TransferRig::content(3000));
    QVERIFY(send.ready());

    send.peer->sendInPieces(reads);
    QVERIFY(send.waitForData(sent));
    // The wait above can be met before the last piece is delivered: with "x", "0", "\n9a" the 1024
    // bytes are out after the second piece. The pause therefore grows by one interval for each
    // piece, so that the ignored bytes are tested too.
    settle(60 + rig.bridge.pieceInterval() * int(reads.size()));
    QCOMPARE(send.data(), send.bytes.left(sent));
    QCOMPARE(send.spies->aborted.size(), 0);
    QCOMPARE(send.spies->finishedOK.size(), confirmed ? 1 : 0);
    QCOMPARE(rig.chatNotices(), confirmed ? QStringList { finished } : QStringList());
    QCOMPARE(send.listed(), !confirmed);
    if (confirmed)
        QVERIFY(send.peer->waitForClosed());
    else
        QVERIFY(send.peer->isOpen());
}

void tst_FileSend::answersBeforeTheHeaderStartNothing_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("answers");

    // The bridge's answer to the dial is no OK, so the header never goes out; bytes may follow all the same.
    QTest::newRow("unknown result, accepted in the same read")
        << QByteArray("STREAM STATUS RESULT=SOMETHING_NEW\n0") << QByteArray();
    QTest::newRow("line that is no status, then accepted and asked")
        << QByteArray("NOT A STATUS\n") << QByteArray("022");
    QTest::newRow("unknown result, then refused") << QByteArray("STREAM STATUS RESULT=\n") << QByteArray("1");
}

void tst_FileSend::answersBeforeTheHeaderStartNothing()
{
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, answers);
    TransferRig rig;
    QVERIFY(rig.start());
    // None of these lines reports an OK or a known failure, so the transfer stays listed and waits
    // until the peer closes.
    rig.bridge.on("STREAM CONNECT").reply(statusLine).once();
    rig.contact->setProtocolVersionFiletransfer(QStringLiteral("0.2"));
    FakeSamConnection* peer = rig.send(rig.makeFile(name, TransferRig::content(3000)));
    QVERIFY(peer);
    SendSignals spies(rig.sender());
    if (!answers.isEmpty())
        peer->send(answers);
    settle();
    QCOMPARE(streamBytes(peer), QByteArray());
    QCOMPARE(spies.accepted.size(), 0);
    QVERIFY(rig.core->isAFileTransferActive());

    // An acceptance that was ignored must not count later either: the close is reported as a
    // failed connection, not as an abort by the receiver.
    peer->close();
    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(streamBytes(peer), QByteArray());
    QCOMPARE(rig.chatNotices(), QStringList { connectFailed });
    QCOMPARE(spies.aborted.size(), 1);
}

void tst_FileSend::refusalEndsTheTransferWithItsNotice_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("sent");

    QTest::newRow("refused at once") << QByteArray("1") << 0;
    // A refusal counts even after an acceptance: the "0" releases 1024 bytes, then the "1" ends
    // the transfer with the second block unsent.
    QTest::newRow("refused after the first block") << QByteArray("01") << 1024;
    QTest::newRow("refused after a request, one read") << QByteArray("021") << 2048;
}

void tst_FileSend::refusalEndsTheTransferWithItsNotice()
{
    QFETCH(QByteArray, answers);
    QFETCH(int, sent);
    TransferRig rig;
    QVERIFY(rig.start());
    OfferedSend send(rig, TransferRig::content(3000));
    QVERIFY(send.ready());

    send.peer->send(answers);
    // The peer doesn't close here, so this passes only if the sender closes the stream itself.
    QVERIFY(send.peer->waitForClosed());
    QVERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(send.data(), send.bytes.left(sent));
    // The signal carries the answer: "1" gives a single false, while "01" and "021" give true
    // first and then false.
    QCOMPARE(send.spies->accepted.size(), answers.startsWith('0') ? 2 : 1);
    QCOMPARE(send.spies->accepted.last().at(0).toBool(), false);
    QCOMPARE(send.spies->finishedOK.size(), 0);
    QCOMPARE(rig.chatNotices(), QStringList { refused });
    QVERIFY(rig.sounds.isEmpty());
}

void tst_FileSend::streamEndsAndErrorsEndTheTransfer_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<RESULT>("result");
    QTest::addColumn<QStringList>("expected");

    const QList<RESULT> results { CLOSED, CANT_REACH_PEER, TIMEOUT, I2P_ERROR, INVALID_ID, INVALID_KEY };
    // The error results give the same notice in all four phases. The other three give the
    // failed-connection notice until the file is accepted and the abort notice from then on.
    for (RESULT result : results) {
        const QByteArray r = resultName(result).toLatin1();
        const QString error = errorNotice(result);
        QTest::addRow("%s while dialling", r.constData())
            << int(Dialling) << result << QStringList { isError(result) ? error : connectFailed };
        QTest::addRow("%s once offered", r.constData())
            << int(Offered) << result << QStringList { isError(result) ? error : connectFailed };
        QTest::addRow("%s while sending", r.constData())
            << int(Sending) << result << QStringList { isError(result) ? error : peerAborted };
        // In lockstep only the answer to the last block says it arrived.
        QTest::addRow("%s after everything was sent, unconfirmed", r.constData())
            << int(AllSent) << result << QStringList { isError(result) ? error : peerAborted };
    }
}

void tst_FileSend::streamEndsAndErrorsEndTheTransfer()
{
    QFETCH(int, phase);
    QFETCH(RESULT, result);
    QFETCH(QStringList, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    if (phase == Dialling) {
        // The bridge's own answer to the dial: a status line, or the connection closed without one.
        FakeSamRule& rule = rig.bridge.on("STREAM CONNECT").once();
        if (result == CLOSED)
            rule.thenClose();
        else
            rule.reply(
                "STREAM STATUS RESULT=" + resultName(result).toLatin1() + " MESSAGE=" + bridgeMessage + "\n");
    }
    OfferedSend send(rig, TransferRig::content(2000));
    // ready() would fail while dialling, because a dial without an OK sends no header.
    QVERIFY(send.peer && send.engine);
    if (phase != Dialling) {
        QVERIFY(send.ready());
        // The comparison relies on the order of the Phase values. In lockstep, "0" brings the
        // 2000-byte file to 1024 bytes and "2" brings it to 2000, with the last block still
        // unanswered.
        if (phase >= Sending)
            send.peer->send("0");
        if (phase == AllSent)
            send.peer->send("2");
        QVERIFY(send.waitForData(phase == Sending ? 1024 : phase == AllSent ? 2000 : 0));
        settle();
        if (result == CLOSED)
            send.peer->close();
        else
            send.emitStatus(result, QString::fromLatin1(bridgeMessage));
    }

    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(send.peer->waitForClosed());
    QCOMPARE(rig.chatNotices(), expected);
    // An error also leads to the stream being closed. Exactly one abort shows that this close
    // isn't reported as a second end.
    QCOMPARE(send.spies->aborted.size(), 1);
    QCOMPARE(send.spies->finishedOK.size(), 0);
    QVERIFY(rig.sounds.isEmpty());
    QTRY_VERIFY(!send.engine);
}

void tst_FileSend::emptyFileSucceedsOnlyOnceAccepted_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("expected");

    // Nothing is left to answer for: the receiver that accepted and then closes has the whole file.
    QTest::newRow("lockstep, accepted, then closed") << "0.2" << QByteArray("0") << QStringList { finished };
    QTest::newRow("all at once, accepted, then closed")
        << "0.1" << QByteArray("0") << QStringList { finished };
    QTest::newRow("stream closed unanswered") << "0.2" << QByteArray() << QStringList { connectFailed };
    QTest::newRow("refused") << "0.2" << QByteArray("1") << QStringList { refused };
}

void tst_FileSend::emptyFileSucceedsOnlyOnceAccepted()
{
    QFETCH(QString, version);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    OfferedSend send(rig, QByteArray(), version);
    QVERIFY(send.ready());
    settle();
    QCOMPARE(send.spies->finishedOK.size(), 0);
    QVERIFY(rig.chatNotices().isEmpty());

    const bool accepted = answer == "0";
    if (!answer.isEmpty())
        send.peer->send(answer);
    // A refusal makes the sender end by itself. In the other rows nothing may happen until the
    // peer closes, not even success for an accepted file with no bytes to send.
    if (answer != "1") {
        settle();
        QCOMPARE(send.spies->finishedOK.size(), 0);
        QCOMPARE(send.listed(), true);
        send.peer->close();
    }
    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(send.peer->waitForClosed());
    QCOMPARE(send.data(), QByteArray());
    QCOMPARE(rig.chatNotices(), expected);
    QCOMPARE(send.spies->finishedOK.size(), accepted ? 1 : 0);
    // Only the unanswered close raises the abort signal. A refusal ends the transfer without it.
    QCOMPARE(send.spies->aborted.size(), answer.isEmpty() ? 1 : 0);
    QCOMPARE(rig.sounds, accepted ? QStringList { "sent" } : QStringList());
}

void tst_FileSend::userAbortClosesTheStreamSilently_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("sent");

    QTest::newRow("while offered") << QByteArray() << 0;
    QTest::newRow("while sending") << QByteArray("0") << 1024;
    // All 3000 bytes are out but the last block is unanswered, so an abort here must not turn into
    // a success.
    QTest::newRow("after everything was sent") << QByteArray("022") << 3000;
}

void tst_FileSend::userAbortClosesTheStreamSilently()
{
    QFETCH(QByteArray, answers);
    QFETCH(int, sent);
    TransferRig rig;
    QVERIFY(rig.start());
    OfferedSend send(rig, TransferRig::content(3000));
    QVERIFY(send.ready());
    if (!answers.isEmpty())
        send.peer->send(answers);
    QVERIFY(send.waitForData(sent));
    // Taken just before the abort, so that the comparisons below show what the abort itself adds,
    // which must be nothing.
    const QStringList before = rig.chatNotices();
    const int finishedBefore = int(send.spies->finishedOK.size());

    send.engine->slotAbbortFileSend();
    // Checked without waiting: the slot has to unlist the transfer before it returns. Closing the
    // peer's end and deleting the engine may take longer.
    QVERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(send.peer->waitForClosed());
    QCOMPARE(send.data(), send.bytes.left(sent));
    QCOMPARE(rig.chatNotices(), before);
    QCOMPARE(send.spies->aborted.size(), 0);
    QCOMPARE(send.spies->finishedOK.size(), finishedBefore);
    QTRY_VERIFY(!send.engine);
}

void tst_FileSend::unsupportedContactVersionEndsWithANotice_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("toContact");
    QTest::addColumn<QString>("shown");

    QTest::newRow("newer than this program") << "0.3" << true << "0.3";
    QTest::newRow("a whole number") << "1" << true << "1";
    // This text doesn't convert to a number, and it would change the look of the notice if it were
    // inserted unescaped.
    QTest::newRow("markup in the version") << "<i>0.9" << true << "&lt;i&gt;0.9";
    QTest::newRow("no contact, no version") << "" << false << "";
}

void tst_FileSend::unsupportedContactVersionEndsWithANotice()
{
    QFETCH(QString, version);
    QFETCH(bool, toContact);
    QFETCH(QString, shown);
    TransferRig rig;
    QVERIFY(rig.start());
    rig.contact->setProtocolVersionFiletransfer(version);
    const QString path = rig.makeFile(name, TransferRig::content(3000));
    // Qt Test fails a test when an announced message doesn't appear, so this one is announced only
    // for versions that convert to 0, such as "<i>0.9", and not for "0.3" or "1".
    if (toContact && version.toDouble() == 0.0)
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression("^CUser::getProtocolVersionFiletransfer_D\\(\\)"));
    FakeSamConnection* peer = rig.send(path, toContact ? TransferRig::peer() : TransferRig::stranger());
    QVERIFY(peer);
    QPointer<CFileTransferSend> engine = rig.sender();
    const qsizetype headerSize = (greeting + "3000\n" + name.toUtf8()).size();
    QVERIFY(rig.waitForWritten(peer, headerSize));

    // Announced before the "0" goes out, because the version is judged when the transfer is
    // accepted. The header has been sent by then, and no file byte may follow it.
    QTest::ignoreMessage(QtCriticalMsg,
        qPrintable(
            QStringLiteral("CFileTransferSend::StartFileTransfer() Unsupported Protocolversion: \"%1\"")
                .arg(toContact ? version : QString())));
    peer->send("0");
    QVERIFY(peer->waitForClosed());
    QVERIFY(!rig.core->isAFileTransferActive());
    QTRY_VERIFY(!engine);
    QCOMPARE(streamBytes(peer).size(), headerSize);
    const QStringList expected { QStringLiteral(
        "Filetransfer: report.txt<br>the contact's filetransfer protocol "
        "version \"%1\" is not supported, filesending abborted")
                                     .arg(shown) };
    // For a destination that is no contact, the transfer ends in the same way but no chat shows a
    // notice.
    QCOMPARE(rig.chatNotices(), toContact ? expected : QStringList());
}

void tst_FileSend::fileThatChangedIsNeverSentBeyondItsAnnouncedSize_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("sizeAfterOffer"); // -1: the file is gone
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("expected");

    const QString unreadable
        = QStringLiteral("Filetransfer: report.txt<br>the file can't be read, filesending abborted");
    const QString cutShort = QStringLiteral(
        "Filetransfer: report.txt<br>the file can't be read to its end, filesending abborted");
    for (const char* version : { "0.2", "0.1" }) {
        QTest::addRow("%s, file gone", version) << version << -1 << 0 << unreadable;
        QTest::addRow("%s, file emptied", version) << version << 0 << 0 << cutShort;
        // The first block is complete, but only 476 of the second block's 1024 bytes are left.
        // That short block is not sent, so the peer gets 1024 bytes and not 1500.
        QTest::addRow("%s, file shrank into its second block", version)
            << version << 1500 << 1024 << cutShort;
        // The announced size is the limit: 3000 of the 5000 bytes go out and the transfer still
        // succeeds.
        QTest::addRow("%s, file grew", version) << version << 5000 << 3000 << finished;
    }
}

void tst_FileSend::fileThatChangedIsNeverSentBeyondItsAnnouncedSize()
{
    QFETCH(QString, version);
    QFETCH(int, sizeAfterOffer);
    QFETCH(int, sent);
    QFETCH(QString, expected);
    TransferRig rig;
    QVERIFY(rig.start());
    OfferedSend send(rig, TransferRig::content(3000), version);
    QVERIFY(send.ready());
    const QByteArray changed = TransferRig::content(sizeAfterOffer);
    if (sizeAfterOffer < 0)
        QVERIFY(QFile::remove(send.path));
    else
        rig.makeFile(name, changed);

    const bool lockstep = version == QLatin1String("0.2");
    // Every block asked for, and the last one answered.
    send.peer->send(lockstep ? "0222" : "0");
    const bool success = expected == finished;
    // Without lockstep the receiver's close is the confirmation, so it has to wait until all the
    // data has arrived. In the failing rows the sender closes the stream.
    if (success && !lockstep) {
        QVERIFY(send.waitForData(sent));
        send.peer->close();
    }
    QVERIFY(send.peer->waitForClosed());
    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    // Compared with the changed content, because the file is read after the acceptance and not
    // kept from the time of the offer.
    QCOMPARE(send.data(), changed.left(sent));
    QCOMPARE(rig.chatNotices(), QStringList { expected });
    QCOMPARE(send.spies->aborted.size(), success ? 0 : 1);
    QCOMPARE(send.spies->finishedOK.size(), success ? 1 : 0);
}

void tst_FileSend::allAtOnceModeKeepsLittlePendingAndDeliversInOrder()
{
    TransferRig rig;
    QVERIFY(rig.start());
    constexpr qint64 size = 8 * 1024 * 1024;
    OfferedSend send(rig, TransferRig::content(size), QStringLiteral("0.1"));
    QVERIFY(send.ready());
    CI2PStream* stream = rig.streamOf(send.engine->getStreamID());
    QVERIFY(stream);
    qint64 mostPending = 0;
    // Samples the unsent bytes at each progress signal. The stream is the context object, so the
    // connection goes away with it and the lambda can't touch a deleted stream.
    connect(send.engine, &CFileTransferSend::signAllreadySendedSizeChanged, stream,
        [&] { mostPending = qMax(mostPending, stream->bytesToWrite()); });

    send.peer->send("0");
    QVERIFY(send.waitForData(size, 30000));
    // The limit is a sixteenth of the file. A sender that queued all 8 MiB in one go would go far
    // beyond it.
    QVERIFY2(mostPending <= 512 * 1024, qPrintable(QString::number(mostPending)));
    QVERIFY(send.data() == send.bytes);
    // One signal for each block: 8 MiB / 1024 = 8192.
    QCOMPARE(send.spies->progress.size(), size / 1024);
    send.peer->close();
    QTRY_COMPARE(send.spies->finishedOK.size(), 1);
    QCOMPARE(rig.chatNotices(), QStringList { finished });
}

void tst_FileSend::withoutASessionNothingStartsAndTheContactIsTold_data()
{
    QTest::addColumn<bool>("wasOnline");
    QTest::newRow("never online") << false;
    QTest::newRow("gone offline") << true;
}

void tst_FileSend::withoutASessionNothingStartsAndTheContactIsTold()
{
    QFETCH(bool, wasOnline);
    TransferRig rig;
    QVERIFY(rig.start(wasOnline));
    if (wasOnline) {
        rig.core->setOnlineStatus(ONLINESTATE_OFFLINE);
        QTRY_VERIFY(!rig.core->getConnectionManager()->isSessionUp());
    }
    // Both counts are taken after the session has gone, so that traffic from starting up or going
    // offline isn't charged to the transfer.
    const int connections = rig.bridge.connectionCount();
    const int refreshes = rig.statusSignals();

    // Calls the core directly, as no connection is expected that a peer could be taken from.
    rig.core->addNewFileTransfer(rig.makeFile(name, TransferRig::content(10)), TransferRig::peer());
    QVERIFY(!rig.core->isAFileTransferActive());
    QVERIFY(!rig.sender());
    QCOMPARE(rig.statusSignals(), refreshes);
    QCOMPARE(rig.chatNotices(),
        QStringList { "Filetransfer: report.txt<br>not started: there is no connection to the I2P network" });
    settle();
    QCOMPARE(rig.bridge.connectionCount(), connections);
}

void tst_FileSend::dialThatFailsAtOnceLeavesNothingListed()
{
    TransferRig rig;
    QVERIFY(rig.start());
    const int connections = rig.bridge.connectionCount();
    const int refreshes = rig.statusSignals();

    // The stream refuses to dial this inside the dial itself, as it does when no bridge answers.
    rig.core->addNewFileTransfer(
        rig.makeFile(name, TransferRig::content(10)), QStringLiteral("no destination"));
    // The engine has ended and is unlisted, yet the object still exists when the call returns,
    // because it is freed later. These checks must therefore come before settle(), after which it
    // has to be gone.
    QVERIFY(rig.sender());
    QVERIFY(rig.sender()->hasEnded());
    QVERIFY(!rig.core->isAFileTransferActive());
    // Two status signals come from this one call, although the transfer is already over when it
    // returns.
    QCOMPARE(rig.statusSignals(), refreshes + 2);
    settle();
    QCOMPARE(rig.bridge.connectionCount(), connections);
    QVERIFY(!rig.sender());
}

void tst_FileSend::sessionEndEndsTheTransferSayingWhy_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("version");
    QTest::addColumn<TransferRig::SessionEnd>("end");
    using End = TransferRig::SessionEnd;
    const auto row = [](const char* phaseName, int phase, const char* version, End end) {
        QTest::addRow("%s, %s", phaseName, qPrintable(TransferRig::sessionEndName(end)))
            << phase << QString::fromLatin1(version) << end;
    };
    // Runs the five rows for each way a session can end. The two bridge losses differ in whether
    // the session's or the transfer's connection goes first, and both must give the same notice.
    for (const End end : { End::Offline, End::BridgeLostSessionFirst, End::BridgeLostStreamFirst }) {
        row("while dialling", Dialling, "0.2", end);
        row("once offered", Offered, "0.2", end);
        row("while sending", Sending, "0.2", end);
        // The own side's close is no confirmation, nor is a bridge's that goes, where the receiver's close
        // would be one.
        row("everything sent all at once", AllSent, "0.1", end);
        row("everything sent in lockstep", AllSent, "0.2", end);
    }
}

void tst_FileSend::sessionEndEndsTheTransferSayingWhy()
{
    QFETCH(int, phase);
    QFETCH(QString, version);
    QFETCH(TransferRig::SessionEnd, end);
    TransferRig rig;
    QVERIFY(rig.start());
    if (phase == Dialling)
        rig.bridge.on("STREAM CONNECT").reply("STREAM STATUS RESULT=OK\n").hold().once();
    OfferedSend send(rig, TransferRig::content(2000), version);
    QVERIFY(send.peer && send.engine);
    if (phase != Dialling) {
        QVERIFY(send.ready());
        // Only lockstep needs the extra request to get all 2000 bytes out. The confirming "2" is
        // left out on purpose, so that the transfer is still open when the session ends.
        if (phase >= Sending)
            send.peer->send(version == QLatin1String("0.2") && phase == AllSent ? "02" : "0");
        QVERIFY(send.waitForData(phase == Sending ? 1024 : phase == AllSent ? 2000 : 0));
        settle();
    }
    // Saved now because the engine is deleted before the test is over, while the ID is still
    // needed to check that its stream is gone.
    const qint32 id = send.engine->getStreamID();
    const QString expected = QStringLiteral("Filetransfer: report.txt<br>")
        + (end == TransferRig::SessionEnd::Offline
                ? QStringLiteral("the client went offline")
                : QStringLiteral("the connection to the SAM bridge was lost"))
        + QStringLiteral(", filesending abborted");

    QVERIFY(rig.endSession(end, send.peer, id));
    QTRY_VERIFY(!rig.core->isAFileTransferActive());
    QCOMPARE(rig.chatNotices(), QStringList { expected });
    QCOMPARE(send.spies->aborted.size(), 1);
    QCOMPARE(send.spies->finishedOK.size(), 0);
    QVERIFY(!rig.streamOf(id));
    QVERIFY(send.peer->waitForClosed());
    QTRY_VERIFY(!send.engine);
    // Closing the session and closing the stream can both reach the transfer, in either order.
    // After this pause there must still be just the one notice that names the cause.
    settle();
    QCOMPARE(rig.chatNotices(), QStringList { expected });
    QVERIFY(rig.sounds.isEmpty());
}

// Supplies main() with the application object and the event loop that the waits depend on. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(tst_FileSend)
#include "tst_filesend.moc"
