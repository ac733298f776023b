// The control connection against a scripted bridge: lines written, replies acted on, failures reported.
#include "CStreamController.h"
#include "fakesambridge.h"
#include "recordingnotices.h"
#include "testprogramdir.h"
#include "waiting.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace SAM_Message_Types;

namespace {
const QByteArray hello = "HELLO VERSION MIN=3.0 MAX=3.0\n";
const QString connectedLine = QStringLiteral("<-- StreamController (I2P) Connected -->\n");
const QString bridgeName = QStringLiteral("WISPTEST");

// A key handed to the controller as if kept from an earlier start. The tail keeps to the
// characters isI2PBase64 accepts, so tests can add a line break or \r to it and know what made the
// key unusable.
QByteArray storedKey()
{
    return testDestination(1).toLatin1() + "QUJDRA~~";
}

// The SESSION CREATE line the controller must write. Without options the line feed follows the key
// directly, with no blank between; with options one blank separates them.
QByteArray sessionCreate(const QByteArray& key, const QByteArray& options = QByteArray())
{
    return "SESSION CREATE STYLE=STREAM ID=" + bridgeName.toLatin1() + " DESTINATION=" + key
        + (options.isEmpty() ? QByteArray() : " " + options) + "\n";
}

// The text the controller logs in place of a private key. Asking the controller for it keeps the
// expected log lines right when the mark changes.
QString mark()
{
    return CStreamController::privateKeyMark();
}

// The same text is expected in the debug log and in the notice's informative text. The host is
// written out here, so it holds only while bridge.host() is 127.0.0.1.
QString cantConnectLine(const QString& port)
{
    return QStringLiteral(
               "<-- StreamController (I2P) can't connect I2P(sam) or I2P crashed -->\nSamHost:\t127.0.0.1"
               "\nSamPort:\t")
        + port + QLatin1Char('\n');
}

const QString duplicateDestText
    = QStringLiteral("Session: DUPLICATED_DEST\n\nOnly one Wispline per Destination,\nor "
                     "SAMv3 crashed(Tunnel stay if Wispline were closed)\n ");

struct Naming
{
    RESULT result;
    QString name, value, message;
};

// One controller on one scripted bridge, with everything it reports in order.
struct Rig
{
    FakeSamBridge bridge;
    RecordingNotices notices;
    QStringList debug;
    QList<bool> statuses;
    QList<int> boxesAtStatus; // notices already shown when each status was emitted
    QStringList keys;
    QList<Naming> namings;
    // One list for three signals, each entry with its own prefix, so that the order between a key,
    // a status and a log line can be checked with indexOf().
    QStringList events;
    std::unique_ptr<CStreamController> controller; // last: its destructor still reports into the lists above

    // Builds the controller and hooks up the recording before anything can be signalled; the
    // connect itself is left to the caller. A null port means the bridge's own. The lambdas have
    // no context object, so they run directly at the emission and stay connected until the
    // controller is gone, its destructor included.
    CStreamController* create(
        const QByteArray& key, const QByteArray& options = QByteArray(), const QString& port = QString())
    {
        controller
            = std::make_unique<CStreamController>(bridge.host(), port.isNull() ? bridge.portText() : port,
                bridgeName, QString::fromLatin1(key), QString::fromLatin1(options));
        CStreamController* c = controller.get();
        QObject::connect(c, &CStreamController::signDebugMessages, [this](const QString& m) {
            debug << m;
            events << QStringLiteral("debug:") + m;
        });
        // Takes the notice count at the moment of the emission, which is how a test can tell that
        // the status came before the box.
        QObject::connect(c, &CStreamController::signSessionStreamStatusOK, [this](bool ok) {
            statuses << ok;
            boxesAtStatus << notices.count();
            events << QStringLiteral("status:%1").arg(ok);
        });
        QObject::connect(c, &CStreamController::signNewSamPrivKeyGenerated, [this](const QString& k) {
            keys << k;
            events << QStringLiteral("key:") + k;
        });
        QObject::connect(c, &CStreamController::signNamingReplyRecived,
            [this](RESULT r, const QString& n, const QString& v, const QString& m) {
                namings << Naming { r, n, v, m };
            });
        return c;
    }

    // Connects and returns the bridge's side of the control connection.
    FakeSamConnection* start(const QByteArray& key, const QByteArray& options = QByteArray())
    {
        create(key, options)->doConnect();
        return bridge.waitForConnection(0);
    }

    // Gives -1 when nothing matches. A plain less-than between two results therefore also passes
    // when the first event is missing, so check beforehand that it happened.
    int indexOf(const QString& prefix) const
    {
        for (int i = 0; i < events.size(); ++i)
            if (events[i].startsWith(prefix))
                return i;
        return -1;
    }
    // Counts entries by how they begin, so SESSION CREATE counts the logged command but not a
    // message that only mentions it further on.
    int debugCount(const QString& prefix) const
    {
        int n = 0;
        for (const QString& d : debug)
            n += d.startsWith(prefix);
        return n;
    }
};
} // namespace

// Each test has its own Rig: it scripts the bridge where it needs one, starts the controller,
// waits with QTRY for a visible effect and then compares what was recorded. Checks that something
// did not happen come after such a wait or after settle(), since right after a send they would
// pass before the controller had read a byte.
class tst_StreamController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesCommandsOfEachStartOrder_data();
    void writesCommandsOfEachStartOrder();
    void reportsSessionOutcome_data();
    void reportsSessionOutcome();
    void handlesRepliesSplitOrMergedAcrossReads_data();
    void handlesRepliesSplitOrMergedAcrossReads();
    void logsOtherLinesWithoutActing_data();
    void logsOtherLinesWithoutActing();
    void namingLookUpBeforeSessionIsWrittenAndAnswered_data();
    void namingLookUpBeforeSessionIsWrittenAndAnswered();
    void destReplyNobodyAskedForIsIgnored_data();
    void destReplyNobodyAskedForIsIgnored();
    void unreachableBridgeFailsWithinASecond();
    void deletingWhileConnectedReportsNothing();
    void lostConnectionReportsFalseAndBox_data();
    void lostConnectionReportsFalseAndBox();
    void privateKeyNeverReachesDebugLog_data();
    void privateKeyNeverReachesDebugLog();
    void destReplyWithoutAUsableKeyFails_data();
    void destReplyWithoutAUsableKeyFails();
    void controlCharactersKeepSessionCreateUnsent_data();
    void controlCharactersKeepSessionCreateUnsent();
    void overlongReplyLineEndsConnection_data();
    void overlongReplyLineEndsConnection();
    void boxesWaitUntilTheSocketIsLeft_data();
    void boxesWaitUntilTheSocketIsLeft();
};

// written is the whole byte stream the bridge must receive, debug the whole log, in which written
// and received lines stand in the order they happened. The private key is in clear in written and
// replaced by mark() in debug.
void tst_StreamController::writesCommandsOfEachStartOrder_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QStringList>("debug");

    const QByteArray pub = FakeSamBridge::publicKey();
    const QByteArray priv = FakeSamBridge::privateKey();
    const QString helloText = QString::fromLatin1(hello);
    const QString helloReply = QStringLiteral("HELLO REPLY RESULT=OK VERSION=3.0\n");
    // The well-behaved bridge repeats the session's private key as DESTINATION, so the log must
    // show the mark here as well.
    const QString status
        = QStringLiteral("SESSION STATUS RESULT=OK DESTINATION=") + mark() + QLatin1Char('\n');
    const QString create = QStringLiteral("SESSION CREATE STYLE=STREAM ID=WISPTEST DESTINATION=") + mark();
    const QString destReply = QStringLiteral("DEST REPLY PUB=") + QString::fromLatin1(pub)
        + QStringLiteral(" PRIV=") + mark() + QLatin1Char('\n');
    const QByteArray options = "inbound.length=2 outbound.length=2";

    QTest::newRow("stored key, no options: create ends at the key")
        << storedKey() << QByteArray() << hello + sessionCreate(storedKey())
        << QStringList { connectedLine, helloText, helloReply, create + QLatin1Char('\n'), status };
    QTest::newRow("stored key with options")
        << storedKey() << options << hello + sessionCreate(storedKey(), options)
        << QStringList { connectedLine, helloText, helloReply,
               create + QLatin1Char(' ') + QString::fromLatin1(options) + QLatin1Char('\n'), status };
    // Without a key DEST GENERATE goes between HELLO and SESSION CREATE, and the key for SESSION
    // CREATE is the PRIV value of the reply.
    QTest::newRow("no key: generated first")
        << QByteArray() << QByteArray() << hello + "DEST GENERATE\n" + sessionCreate(priv)
        << QStringList { connectedLine, helloText, helloReply, QStringLiteral("DEST GENERATE\n"), destReply,
               create + QLatin1Char('\n'), status };
    QTest::newRow("no key, with options")
        << QByteArray() << options << hello + "DEST GENERATE\n" + sessionCreate(priv, options)
        << QStringList { connectedLine, helloText, helloReply, QStringLiteral("DEST GENERATE\n"), destReply,
               create + QLatin1Char(' ') + QString::fromLatin1(options) + QLatin1Char('\n'), status };
}

void tst_StreamController::writesCommandsOfEachStartOrder()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, debug);

    Rig rig;
    rig.bridge.behaveWell();
    FakeSamConnection* bridge = rig.start(key, options);
    QVERIFY(bridge);
    // The status answers SESSION CREATE, so once it is in, the bridge has received every command
    // and the compares below need not wait.
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
    QCOMPARE(bridge->received(), written);
    QCOMPARE(rig.debug, debug);
    if (key.isEmpty()) {
        // The order check below leans on this compare: it proves that a key event exists, so
        // indexOf() cannot give -1 for it and pass the less-than by its absence.
        QCOMPARE(rig.keys, QStringList { QString::fromLatin1(FakeSamBridge::privateKey()) });
        // The core stores the key before the session that uses it is asked for.
        QVERIFY(rig.indexOf(QStringLiteral("key:")) < rig.indexOf(QStringLiteral("debug:SESSION CREATE")));
    } else {
        QVERIFY(rig.keys.isEmpty());
    }
    QCOMPARE(rig.notices.count(), 0);
}

void tst_StreamController::reportsSessionOutcome_data()
{
    QTest::addColumn<QByteArray>("helloReply");
    QTest::addColumn<QByteArray>("sessionReply");
    QTest::addColumn<QString>("lastDebug");
    QTest::addColumn<QList<bool>>("statuses");
    QTest::addColumn<bool>("duplicateBox");

    const QByteArray ok = "HELLO REPLY RESULT=OK\n";
    // An empty sessionReply stands for a HELLO that is refused, so that the session is never asked
    // for. The last line logged is then the HELLO reply itself, as in the NOVERSION row; in the
    // first row it is the SESSION STATUS line.
    auto row = [&](const char* name, const QByteArray& helloReply, const QByteArray& sessionReply,
                   const QList<bool>& statuses, bool box = false) {
        const QByteArray last = sessionReply.isEmpty() ? helloReply : sessionReply;
        QTest::newRow(name) << helloReply << sessionReply << QString::fromLatin1(last) << statuses << box;
    };
    row("session up", ok, "SESSION STATUS RESULT=OK\n", { true });
    row("hello noversion", "HELLO REPLY RESULT=NOVERSION\n", {}, { false });
    row("hello i2p error", "HELLO REPLY RESULT=I2P_ERROR MESSAGE=router starting\n", {}, { false });
    // The parser gives HELLO_REPLY with NO_RESULT for this row and the next. The controller must
    // count a HELLO without OK as a refusal.
    row("hello without result", "HELLO REPLY VERSION=3.0\n", {}, { false });
    row("hello result in small letters", "HELLO REPLY result=ok\n", {}, { false });
    row("duplicated dest: false, then the box", ok, "SESSION STATUS RESULT=DUPLICATED_DEST\n", { false },
        true);
    row("duplicated id", ok, "SESSION STATUS RESULT=DUPLICATED_ID\n", { false });
    row("i2p error", ok, "SESSION STATUS RESULT=I2P_ERROR MESSAGE=\"no tunnels\"\n", { false });
    row("invalid key", ok, "SESSION STATUS RESULT=INVALID_KEY\n", { false });
    // Written out because the log puts a marker line before the text and no status follows: the
    // parser turns an unknown session result into ERROR, so the controller does not see a SESSION
    // STATUS.
    QTest::newRow("unrecognised session result: logged, no status")
        << ok << QByteArray("SESSION STATUS RESULT=MAYBE\n")
        << QStringLiteral("<ERROR_IN_ANALYSE>\nSESSION STATUS RESULT=MAYBE\n") << QList<bool> {} << false;
}

void tst_StreamController::reportsSessionOutcome()
{
    QFETCH(QByteArray, helloReply);
    QFETCH(QByteArray, sessionReply);
    QFETCH(QString, lastDebug);
    QFETCH(QList<bool>, statuses);
    QFETCH(bool, duplicateBox);

    Rig rig;
    rig.bridge.on("HELLO").reply(helloReply);
    if (!sessionReply.isEmpty())
        rig.bridge.on("SESSION CREATE").reply(sessionReply);
    FakeSamConnection* bridge = rig.start(storedKey());
    QVERIFY(bridge);
    // Waits for the log and not for a status, since the last row has none.
    QTRY_VERIFY(rig.debug.contains(lastDebug));
    QCOMPARE(rig.statuses, statuses);

    const bool helloAccepted = !sessionReply.isEmpty();
    QCOMPARE(rig.debugCount(QStringLiteral("SESSION CREATE")), helloAccepted ? 1 : 0);
    QCOMPARE(rig.debugCount(QStringLiteral("DEST GENERATE")), 0);
    QCOMPARE(bridge->received(), helloAccepted ? hello + sessionCreate(storedKey()) : hello);
    // A refusal leaves the connection to the bridge open; only the bridge ends it.
    QVERIFY(bridge->isOpen());

    // The box waits for the event loop: no nested loop runs inside the socket's read.
    QTRY_COMPARE(rig.notices.count(), duplicateBox ? 1 : 0);
    if (duplicateBox) {
        const UserNotice& box = rig.notices.all().first();
        QCOMPARE(box.icon, UserNotice::Icon::Critical);
        QCOMPARE(box.text, QStringLiteral("Wispline"));
        QCOMPARE(box.informativeText, duplicateDestText);
        QVERIFY(box.modal);
        QCOMPARE(rig.boxesAtStatus, QList<int> { 0 });
    }
}

// TCP keeps no line limits, so a read may hold part of a line or several. All pieces are sent on
// HELLO, without waiting for the later commands. The lines must therefore be acted on one by one:
// a DEST REPLY counts as asked for only once the HELLO reply has led to DEST GENERATE.
void tst_StreamController::handlesRepliesSplitOrMergedAcrossReads_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");

    const QByteArray helloReply = "HELLO REPLY RESULT=OK\n";
    const QByteArray destReply
        = "DEST REPLY PUB=" + FakeSamBridge::publicKey() + " PRIV=" + FakeSamBridge::privateKey() + "\n";
    const QByteArray status = "SESSION STATUS RESULT=OK\n";
    const QByteArray all = helloReply + destReply + status;

    QTest::newRow("three replies in one read") << QList<QByteArray> { all };
    QTest::newRow("each reply its own read") << QList<QByteArray> { helloReply, destReply, status };
    QTest::newRow("one line over three reads")
        << QList<QByteArray> { "HELLO REP", "LY RESULT=O", "K\n" + destReply + status };
    QTest::newRow("line feed alone in a read")
        << QList<QByteArray> { "HELLO REPLY RESULT=OK", "\n" + destReply + status };
    // The reads end inside DEST REPLY and after "SESS"; the last one brings "ION STATUS RESULT=OK"
    // and the line feed. The rest of a line has to be kept even when the same read also completed
    // another.
    QTest::newRow("split inside the key, after a whole line")
        << QList<QByteArray> { helloReply + destReply.left(300), destReply.mid(300) + status.left(4),
               status.mid(4) };
}

void tst_StreamController::handlesRepliesSplitOrMergedAcrossReads()
{
    QFETCH(QList<QByteArray>, reads);

    Rig rig;
    FakeSamRule& rule = rig.bridge.on("HELLO");
    for (const QByteArray& read : reads)
        rule.reply(read);
    FakeSamConnection* bridge = rig.start(QByteArray());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
    QCOMPARE(rig.keys, QStringList { QString::fromLatin1(FakeSamBridge::privateKey()) });
    // This compare waits, unlike the one for a well-behaved bridge above: the scripted status does
    // not depend on SESSION CREATE, so it may be handled before the bridge has received that line.
    QTRY_COMPARE(bridge->received(), hello + "DEST GENERATE\n" + sessionCreate(FakeSamBridge::privateKey()));
    QCOMPARE(rig.debug.filter(QStringLiteral("ERROR_IN_ANALYSE")), QStringList());
}

void tst_StreamController::logsOtherLinesWithoutActing_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("logged");

    QTest::newRow("stream status") << QByteArray("STREAM STATUS RESULT=OK\n")
                                   << QStringLiteral("STREAM STATUS RESULT=OK\n");
    QTest::newRow("unrecognised line")
        << QByteArray("PING 1234\n") << QStringLiteral("<ERROR_IN_ANALYSE>\nPING 1234\n");
    QTest::newRow("session status with unknown result")
        << QByteArray("SESSION STATUS RESULT=MAYBE\n")
        << QStringLiteral("<ERROR_IN_ANALYSE>\nSESSION STATUS RESULT=MAYBE\n");
    // The length is given because a constructor that reads a C string would stop at the zero byte:
    // 23 characters, the zero, " junk" and the line feed make 30. The logged text ends before the
    // zero and so has no line feed either.
    QTest::newRow("text ends at a zero byte")
        << QByteArray("STREAM STATUS RESULT=OK\0 junk\n", 30) << QStringLiteral("STREAM STATUS RESULT=OK");
}

void tst_StreamController::logsOtherLinesWithoutActing()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, logged);

    Rig rig;
    rig.bridge.behaveWell();
    FakeSamConnection* bridge = rig.start(storedKey());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
    const QByteArray before = bridge->received();

    bridge->send(line);
    // Once the line is in the log the controller has read it, so the compares below can show that
    // it led to no status, no signal and no further command.
    QTRY_VERIFY(rig.debug.contains(logged));
    QCOMPARE(rig.statuses, QList<bool> { true });
    QVERIFY(rig.namings.isEmpty());
    QVERIFY(rig.keys.isEmpty());
    QCOMPARE(rig.debugCount(QStringLiteral("SESSION CREATE")), 1);
    QCOMPARE(bridge->received(), before);
}

void tst_StreamController::namingLookUpBeforeSessionIsWrittenAndAnswered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");

    QTest::newRow("own destination") << QStringLiteral("ME") << int(OK)
                                     << QString::fromLatin1(FakeSamBridge::publicKey());
    QTest::newRow("unknown name") << QStringLiteral("nobody.i2p") << int(KEY_NOT_FOUND) << QString();
}

void tst_StreamController::namingLookUpBeforeSessionIsWrittenAndAnswered()
{
    QFETCH(QString, name);
    QFETCH(int, result);
    QFETCH(QString, value);

    Rig rig;
    rig.bridge.behaveWell();
    // The held reply stops the start sequence after HELLO, so the look-up is written with no
    // session asked for. release() at the end sends the reply on and shows that the session still
    // comes up.
    rig.bridge.on("HELLO").reply("HELLO REPLY RESULT=OK\n").hold();
    FakeSamConnection* bridge = rig.start(storedKey());
    QVERIFY(bridge);
    QVERIFY(bridge->waitForReceived(hello));

    rig.controller->doNamingLookUp(name);
    const QByteArray lookUp = "NAMING LOOKUP NAME=" + name.toLatin1() + "\n";
    // Checked without waiting: the line is logged during doNamingLookUp() itself.
    QVERIFY(rig.debug.contains(QString::fromLatin1(lookUp)));
    QVERIFY(bridge->waitForReceived(lookUp));
    QCOMPARE(bridge->received(), hello + lookUp);
    QTRY_COMPARE(rig.namings.size(), 1);
    QCOMPARE(int(rig.namings[0].result), result);
    QCOMPARE(rig.namings[0].name, name);
    QCOMPARE(rig.namings[0].value, value);
    QCOMPARE(rig.namings[0].message, QString());
    QVERIFY(rig.statuses.isEmpty());

    bridge->release();
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
}

void tst_StreamController::destReplyNobodyAskedForIsIgnored_data()
{
    QTest::addColumn<bool>("generated");
    QTest::addColumn<QByteArray>("reply");

    const QByteArray pub = testDestination(2).toLatin1();
    // A well-formed key pair, so that the only ground for ignoring it is that no DEST GENERATE is
    // open.
    const QByteArray keyed = "DEST REPLY PUB=" + pub + " PRIV=" + pub + "c2Vjb25kIGtleQ~~\n";
    QTest::newRow("a new key, session from a stored key") << false << keyed;
    QTest::newRow("a second key after the generated one") << true << keyed;
    // The same line during a start without a key ends the connection, see
    // destReplyWithoutAUsableKeyFails(). Here it answers nothing, so the session must survive it.
    QTest::newRow("a keyless reply after the session is up") << false << QByteArray("DEST REPLY\n");
    QTest::newRow("a failed generation nobody asked for")
        << true << QByteArray("DEST REPLY RESULT=I2P_ERROR\n");
}

void tst_StreamController::destReplyNobodyAskedForIsIgnored()
{
    QFETCH(bool, generated);
    QFETCH(QByteArray, reply);

    Rig rig;
    rig.bridge.behaveWell();
    FakeSamConnection* bridge = rig.start(generated ? QByteArray() : storedKey());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
    const QStringList keys = rig.keys;
    const QByteArray received = bridge->received();

    bridge->send(reply);
    QTRY_VERIFY(rig.debug.contains(
        QStringLiteral("<-- StreamController (I2P) DEST REPLY that was not asked for, ignored -->\n")));
    // The log line only shows that the reply was read. The pause gives a late status, box or
    // command time to appear.
    settle(100);
    // The identity stays, the session stays up, nothing more is asked of the bridge.
    QCOMPARE(rig.keys, keys);
    QCOMPARE(rig.statuses, QList<bool> { true });
    QCOMPARE(bridge->received(), received);
    QVERIFY(bridge->isOpen());
    QCOMPARE(rig.notices.count(), 0);
}

void tst_StreamController::unreachableBridgeFailsWithinASecond()
{
    Rig rig;
    const QString port = QString::number(FakeSamBridge::unusedPort());
    CStreamController* controller = rig.create(storedKey(), QByteArray(), port);

    QElapsedTimer clock;
    clock.start();
    controller->doConnect();
    // The connect runs in the event loop, which is not held up waiting for it.
    QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(rig.statuses.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(rig.statuses, QList<bool> { false }, 1500);
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rig.debug, QStringList { cantConnectLine(port) });
    QTRY_COMPARE(rig.notices.count(), 1);
    const UserNotice& box = rig.notices.all().first();
    QCOMPARE(box.icon, UserNotice::Icon::Critical);
    QCOMPARE(box.text, QString());
    QCOMPARE(box.informativeText, cantConnectLine(port));
    QVERIFY(box.modal);

    // A refused connect is reported once: Qt sends no disconnected() for it, and it must not connect later.
    settle(200);
    QCOMPARE(rig.statuses, QList<bool> { false });
    QCOMPARE(rig.notices.count(), 1);
}

void tst_StreamController::deletingWhileConnectedReportsNothing()
{
    Rig rig;
    rig.bridge.behaveWell();
    FakeSamConnection* bridge = rig.start(storedKey());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
    rig.debug.clear();

    // The destructor runs inside reset() and both lines are signalled before it returns, so the
    // log can be compared at once. The second line has no line feed, unlike the first.
    rig.controller.reset();
    QCOMPARE(rig.debug,
        (QStringList { QStringLiteral("<-- StreamController (I2P) Socket Disconnected -->\n"),
            QStringLiteral("<-- StreamController (I2P) stopped -->") }));
    QVERIFY(bridge->waitForClosed());
    // A close by the controller itself is no lost connection: it brings no false and no box, in
    // contrast to the rows of the next test.
    QCOMPARE(rig.statuses, QList<bool> { true });
    QCOMPARE(rig.notices.count(), 0);
}

void tst_StreamController::lostConnectionReportsFalseAndBox_data()
{
    QTest::addColumn<QByteArray>("helloReply");
    QTest::addColumn<QByteArray>("sessionReply");
    QTest::addColumn<QList<bool>>("statuses");
    QTest::addColumn<int>("boxes");

    QTest::newRow("after the session came up")
        << QByteArray("HELLO REPLY RESULT=OK\n") << QByteArray("SESSION STATUS RESULT=OK\n")
        << QList<bool> { true, false } << 1;
    // The refusal reports false and leaves the connection open; the bridge's close then reports
    // false once more. Whoever listens must cope with a repeated false.
    QTest::newRow("after a refused hello: false again")
        << QByteArray("HELLO REPLY RESULT=NOVERSION\n") << QByteArray() << QList<bool> { false, false } << 1;
    QTest::newRow("after a duplicated dest: both boxes")
        << QByteArray("HELLO REPLY RESULT=OK\n") << QByteArray("SESSION STATUS RESULT=DUPLICATED_DEST\n")
        << QList<bool> { false, false } << 2;
}

void tst_StreamController::lostConnectionReportsFalseAndBox()
{
    QFETCH(QByteArray, helloReply);
    QFETCH(QByteArray, sessionReply);
    QFETCH(QList<bool>, statuses);
    QFETCH(int, boxes);

    Rig rig;
    // The close hangs on the last scripted reply: HELLO's when it is refused, SESSION CREATE's
    // otherwise. Closing earlier would cut the start short of the state the row is about.
    if (sessionReply.isEmpty()) {
        rig.bridge.on("HELLO").reply(helloReply).thenClose();
    } else {
        rig.bridge.on("HELLO").reply(helloReply);
        rig.bridge.on("SESSION CREATE").reply(sessionReply).thenClose();
    }
    FakeSamConnection* bridge = rig.start(storedKey());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, statuses);
    QCOMPARE(rig.debug.last(), cantConnectLine(rig.bridge.portText()));
    QTRY_COMPARE(rig.notices.count(), boxes);
    QCOMPARE(rig.notices.all().last().informativeText, cantConnectLine(rig.bridge.portText()));
    QVERIFY(rig.boxesAtStatus.last() < boxes); // the false comes before the bridge box
    settle(100);
    QCOMPARE(rig.statuses, statuses);
}

void tst_StreamController::privateKeyNeverReachesDebugLog_data()
{
    QTest::addColumn<bool>("generated");
    // %KEY% becomes the key the row's session runs on, which depends on the generated column. An
    // empty template sends nothing more, so the row checks the lines of the start itself.
    QTest::addColumn<QByteArray>("lineTemplate");

    QTest::newRow("stored key, echoed by session status") << false << QByteArray();
    QTest::newRow("generated key, echoed by session status") << true << QByteArray();
    QTest::newRow("in an unrecognised line") << true << QByteArray("ECHO %KEY% again\n");
    QTest::newRow("in a failed session status")
        << false << QByteArray("SESSION STATUS RESULT=I2P_ERROR DESTINATION=%KEY%\n");
    QTest::newRow("in a stream status message")
        << true << QByteArray("STREAM STATUS RESULT=I2P_ERROR MESSAGE=bad %KEY%\n");
    QTest::newRow("in a naming reply") << false << QByteArray("NAMING REPLY RESULT=OK NAME=ME VALUE=%KEY%\n");
    QTest::newRow("in a hello reply") << true << QByteArray("HELLO REPLY RESULT=I2P_ERROR MESSAGE=%KEY%\n");
    // Nobody asked for this reply, yet it is logged, so the key must be replaced in lines the
    // controller does not act on as well.
    QTest::newRow("dest reply, private key first") << false << QByteArray("DEST REPLY PRIV=%KEY% PUB=AAAA\n");
    // The parser takes the first value for the key when it is not labelled PUB=; %NEW% is a key not seen
    // before.
    QTest::newRow("dest reply, new key under another label")
        << true << QByteArray("DEST REPLY VALUE=%NEW% PUB=AAAA PRIV=x\n");
}

void tst_StreamController::privateKeyNeverReachesDebugLog()
{
    QFETCH(bool, generated);
    QFETCH(QByteArray, lineTemplate);

    Rig rig;
    rig.bridge.behaveWell();
    FakeSamConnection* bridge = rig.start(generated ? QByteArray() : storedKey());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { true });
    const QString key = QString::fromLatin1(generated ? FakeSamBridge::privateKey() : storedKey());
    // The controller has never seen this key, so looking for the keys it knows is not enough to
    // keep it out of the log; it has to be recognised from the reply.
    const QString newKey = testDestination(9) + QStringLiteral("BQAEAAEAAAnewKeyFromBridge");

    if (!lineTemplate.isEmpty()) {
        QByteArray line = lineTemplate;
        line.replace("%KEY%", key.toLatin1());
        line.replace("%NEW%", newKey.toLatin1());
        const int before = int(rig.debug.size());
        bridge->send(line);
        QTRY_VERIFY(rig.debug.size() > before);
    }
    for (const QString& line : std::as_const(rig.debug))
        QVERIFY2(!line.contains(key) && !line.contains(newKey), qPrintable(line.left(200)));
    // Shows that the lines were logged with the mark and not left out: SESSION CREATE and the
    // echoing SESSION STATUS make at least two.
    QVERIFY(rig.debug.filter(mark()).size() >= 2);
}

void tst_StreamController::destReplyWithoutAUsableKeyFails_data()
{
    QTest::addColumn<QByteArray>("reply");

    const QByteArray pub = FakeSamBridge::publicKey();
    const QByteArray priv = FakeSamBridge::privateKey();
    // The parser puts the text I2P_ERROR into PRIV for this line, so a check for an empty key
    // alone would let it through.
    QTest::newRow("generation failed") << QByteArray("DEST REPLY RESULT=I2P_ERROR\n");
    QTest::newRow("public key only") << "DEST REPLY PUB=" + pub + "\n";
    QTest::newRow("empty values") << QByteArray("DEST REPLY PUB= PRIV=\n");
    QTest::newRow("no values at all") << QByteArray("DEST REPLY\n");
    QTest::newRow("key ending in a carriage return") << "DEST REPLY PUB=" + pub + " PRIV=" + priv + "\r\n";
    // The escape takes in all three hex digits, so \x01A is the single byte 0x1A, a control
    // character, and no letter A follows.
    QTest::newRow("key with a control character") << "DEST REPLY PUB=" + pub + " PRIV=" + priv + "\x01A\n";
    // The signs +, / and = belong to ordinary Base64; the I2P form has - and ~ in place of the
    // first two.
    QTest::newRow("key outside I2P Base64") << "DEST REPLY PUB=" + pub + " PRIV=" + priv + "+/==\n";
}

void tst_StreamController::destReplyWithoutAUsableKeyFails()
{
    QFETCH(QByteArray, reply);

    Rig rig;
    rig.bridge.behaveWell();
    rig.bridge.on("DEST GENERATE").reply(reply);
    FakeSamConnection* bridge = rig.start(QByteArray());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { false });
    // Checked before anything is signalled: nothing can be stored, so the next start generates anew.
    QVERIFY(rig.keys.isEmpty());
    QCOMPARE(rig.debugCount(QStringLiteral("SESSION CREATE")), 0);
    QCOMPARE(bridge->received(), hello + "DEST GENERATE\n");
    // The session cannot come up: the user is told as for a lost bridge, and the connection ends.
    QVERIFY(bridge->waitForClosed());
    QTRY_COMPARE(rig.notices.count(), 1);
    QCOMPARE(rig.notices.all().first().informativeText, cantConnectLine(rig.bridge.portText()));
    settle(100);
    // One false only, although the connection ended too. A close after a refused HELLO gives a
    // second one, see lostConnectionReportsFalseAndBox().
    QCOMPARE(rig.statuses, QList<bool> { false });
}

void tst_StreamController::controlCharactersKeepSessionCreateUnsent_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QByteArray>("destReply");

    const QByteArray none;
    // A line feed ends a command, so a key or option that holds one would put a second command on
    // the wire: STREAM ACCEPT here, DEST GENERATE in the options row. The rows with \r and tab
    // expect the same refusal.
    QTest::newRow("line break in the stored key") << storedKey() + "\nSTREAM ACCEPT ID=X" << none << none;
    QTest::newRow("carriage return in the stored key") << storedKey() + "\r" << none << none;
    QTest::newRow("line break in the options") << storedKey() << QByteArray("a=1\nDEST GENERATE") << none;
    QTest::newRow("tab in the options") << storedKey() << QByteArray("a=1\tb=2") << none;
}

void tst_StreamController::controlCharactersKeepSessionCreateUnsent()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, options);
    QFETCH(QByteArray, destReply);

    Rig rig;
    rig.bridge.behaveWell();
    if (!destReply.isEmpty())
        rig.bridge.on("DEST GENERATE").reply(destReply);
    FakeSamConnection* bridge = rig.start(key, options);
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { false });
    // The log says that the command was held back, in words that do not begin with SESSION CREATE,
    // which is why the count below is still 0.
    QCOMPARE(rig.debug.filter(QStringLiteral("SESSION CREATE not sent")).size(), 1);
    QCOMPARE(rig.debugCount(QStringLiteral("SESSION CREATE")), 0);
    QVERIFY(!bridge->received().contains("SESSION CREATE"));
    QCOMPARE(rig.notices.count(), 0);
}

void tst_StreamController::overlongReplyLineEndsConnection_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<bool>("fails");

    // Holds no line feed: the limit must strike while the line is still open, or a bridge that
    // never ends its line could make the waiting text grow without bound.
    const QByteArray full(SamLineReader::maxLineLength, 'A');
    QTest::newRow("one byte past 64 KiB") << QList<QByteArray> { full + "A" } << true;
    // 40000 bytes, then 25536 + 2: neither read is over the limit, only their sum of 65538.
    QTest::newRow("past 64 KiB over several reads")
        << QList<QByteArray> { full.left(40000), full.mid(40000) + "AA" } << true;
    // The line feed does not count towards the limit, so a full line is still read and logged as
    // an unknown one.
    QTest::newRow("exactly 64 KiB, then its line feed") << QList<QByteArray> { full, "\n" } << false;
}

void tst_StreamController::overlongReplyLineEndsConnection()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(bool, fails);

    Rig rig;
    rig.bridge.behaveWell();
    FakeSamConnection* bridge = rig.start(storedKey());
    QVERIFY(bridge);
    QTRY_COMPARE(rig.statuses, QList<bool> { true });

    bridge->sendInPieces(reads);
    if (fails) {
        QTRY_COMPARE(rig.statuses, (QList<bool> { true, false }));
        QVERIFY(bridge->waitForClosed());
        QCOMPARE(rig.notices.count(), 1);
        QCOMPARE(rig.debug.last(), cantConnectLine(rig.bridge.portText()));
    } else {
        const QString line = QStringLiteral("<ERROR_IN_ANALYSE>\n")
            + QString(SamLineReader::maxLineLength, QLatin1Char('A')) + QLatin1Char('\n');
        QTRY_VERIFY(rig.debug.contains(line));
        QCOMPARE(rig.statuses, QList<bool> { true });
        QVERIFY(bridge->isOpen());
        QCOMPARE(rig.notices.count(), 0);
    }
}

void tst_StreamController::boxesWaitUntilTheSocketIsLeft_data()
{
    QTest::addColumn<QByteArray>("sessionReply");
    QTest::addColumn<bool>("bridgeCloses");

    QTest::newRow("bridge lost") << QByteArray("SESSION STATUS RESULT=OK\n") << true;
    QTest::newRow("duplicated dest") << QByteArray("SESSION STATUS RESULT=DUPLICATED_DEST\n") << false;
}

// The user may end the session from a box (going offline, quitting): the controller and its socket go with
// it. The box must therefore not be opened while Qt is still delivering the socket's signal that raised it.
void tst_StreamController::boxesWaitUntilTheSocketIsLeft()
{
    QFETCH(QByteArray, sessionReply);
    QFETCH(bool, bridgeCloses);

    Rig rig;
    rig.bridge.on("HELLO").reply("HELLO REPLY RESULT=OK\n");
    rig.bridge.on("SESSION CREATE").reply(sessionReply);
    // create() without doConnect(), because the test's own slots must be attached to the socket
    // before it can signal. The socket is already a child of the controller at this point.
    CStreamController* controller = rig.create(storedKey());
    auto* socket = controller->findChild<QTcpSocket*>();
    QVERIFY(socket);
    // Connected after the controller's own slots: they run once the controller's slot has returned.
    bool signalDelivered = false;
    // Declared after signalDelivered and so destroyed before it, which cuts the two connections
    // while the captured flag still exists.
    QObject context; // the socket outlives the test when the controller hands it over at its end
    QObject::connect(socket, &QTcpSocket::disconnected, &context, [&] { signalDelivered = true; });
    QObject::connect(socket, &QTcpSocket::readyRead, &context, [&] { signalDelivered = true; });
    // Reported inside the controller's slot, before the box.
    QObject::connect(controller, &CStreamController::signDebugMessages, [&](const QString& line) {
        // Both lines are logged from inside the slot that raises the box, and set the flag back to
        // false. The slots above set it to true once that slot has returned. A box opened from
        // within the slot would record false, one opened from the event loop records true.
        if (line.startsWith(QLatin1String("SESSION STATUS"))
            || line.startsWith(QLatin1String("<-- StreamController (I2P) can't")))
            signalDelivered = false;
    });

    QList<bool> deliveredAtBox;
    // setHandler() returns the handler it replaces. That one is put back after the box, because
    // this lambda refers to locals of the test.
    UserNotices::Handler recorder = UserNotices::setHandler([&](const UserNotice&) {
        deliveredAtBox << signalDelivered;
        // Deletes the controller while its own notice is being shown, so nothing of the controller
        // may be touched after the handler returns.
        rig.controller.reset(); // the user quits from the box
        settle(20); // the box's own event loop
    });
    controller->doConnect();
    FakeSamConnection* bridge = rig.bridge.waitForConnection(0);
    QVERIFY(bridge);
    QTRY_VERIFY(!rig.statuses.isEmpty());
    if (bridgeCloses)
        bridge->close();
    QTRY_COMPARE(deliveredAtBox.size(), 1);
    UserNotices::setHandler(recorder);
    QCOMPARE(deliveredAtBox, QList<bool> { true });
    QVERIFY(!rig.controller);
    // Lets events still queued at the deletion run while the locals above exist.
    settle(50);
}

QTEST_GUILESS_MAIN(tst_StreamController)
#include "tst_streamcontroller.moc"
