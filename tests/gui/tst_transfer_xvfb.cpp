// The built program under Xvfb receives files from a peer on one private i2pd, with automatic acceptance
// off: the offer is opened from the contact list, the question comes, and the answer is given by keys, once
// after the peer has closed its stream (nothing may crash and nothing be written) and once to receive.
#include "i2pdrouter.h"
#include "programrig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>

namespace {
// One SAM command and its reply line, blocking: the program under test runs in a process of its own.
QByteArray ask(QTcpSocket& socket, const QByteArray& command, int timeoutMs = 10000)
{
    socket.write(command);
    QDeadlineTimer deadline(timeoutMs);
    while (!socket.canReadLine())
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return QByteArray();
    return socket.readLine().trimmed();
}

bool connectToBridge(QTcpSocket& socket, const I2pdRouter& router)
{
    socket.connectToHost(router.samHost(), router.samPort());
    return socket.waitForConnected(5000)
        && ask(socket, "HELLO VERSION MIN=3.0 MAX=3.1\n").contains("RESULT=OK");
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
} // namespace

// A failure leaves a picture of the screen behind, taken only then.
#define VERIFY_OR_SHOW(condition, what, name)                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            QFAIL(qPrintable(failure(QStringLiteral(what), QStringLiteral(name))));                          \
    } while (false)

class tst_TransferXvfb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void answerAfterThePeerLeftWritesNothing();
    void acceptedFileArrivesByteExact();

private:
    // The peer's stream to the program, its header written; false when the program's session never took it.
    bool offer(QTcpSocket& stream, const QByteArray& size, const QByteArray& name);
    bool xdotool(const QStringList& arguments);
    bool doubleClick(const QString& window, const QPoint& at);
    // A window of the program besides those given, once there.
    QString waitForNewWindow(const QStringList& known, int timeoutMs = 15000);
    // Opens the offer from its entry in the contact list, under the one contact.
    QString openOfferEntry();
    QString picture(const QString& name) const
    {
        return programRunsFolder() + QStringLiteral("/transfer-") + name + QStringLiteral(".png");
    }
    QString failure(const QString& what, const QString& name)
    {
        program->grab(QString(), picture(name));
        return what + QStringLiteral("; see ") + picture(name) + QStringLiteral("\n") + router.report();
    }

    XvfbDisplay display;
    I2pdRouter router;
    SamKeys own;
    SamKeys peer;
    QTcpSocket peerSession;
    QByteArray sessionId;
    std::unique_ptr<ProgramRig> program;
    QString main;
};

void tst_TransferXvfb::initTestCase()
{
    WISPLINE_REQUIRE_XVFB_TOOLS();
    WISPLINE_REQUIRE_I2PD();
    QVERIFY2(QFileInfo(ProgramRig::builtProgram()).isExecutable(), qPrintable(ProgramRig::builtProgram()));
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    QVERIFY2(router.start(), qPrintable(router.errorString()));
    QVERIFY(generateSamKeys(router, &own));
    QVERIFY(generateSamKeys(router, &peer));

    program = std::make_unique<ProgramRig>(display);
    QVERIFY2(program->prepare(), qPrintable(program->errorString()));
    program->useRouter(router);
    program->setValue(QStringLiteral("Network/SamPrivKey"), own.privateKey);
    program->setValue(QStringLiteral("General/AutoAcceptFileRecive"), false);
    program->writeUsersConfig({ { QStringLiteral("Ann"), peer.destination, false } });
    QVERIFY2(program->start(), qPrintable(program->errorString()));
    main = program->waitForWindow(QStringLiteral("Wispline"));
    QVERIFY(!main.isEmpty());

    // The peer's session and the program's come up side by side (about 20 s each on this router).
    QVERIFY(connectToBridge(peerSession, router));
    sessionId = "XFER" + QByteArray::number(QRandomGenerator::global()->bounded(100000));
    peerSession.write("SESSION CREATE STYLE=STREAM ID=" + sessionId
        + " DESTINATION=" + peer.privateKey.toLatin1() + ' ' + bridgeSessionOptions().toLatin1() + '\n');
    // "Online" is the first entry of the own-state selector under the list.
    const QRect frame = program->geometry(main);
    QVERIFY(program->click(main, QPoint(frame.width() / 2, frame.height() - 44)));
    QTest::qWait(300);
    QVERIFY(program->key(QStringLiteral("Home Return")));
    QDeadlineTimer deadline(120000);
    while (!peerSession.canReadLine() && !deadline.hasExpired())
        peerSession.waitForReadyRead(1000);
    const QByteArray status = peerSession.readLine().trimmed();
    QVERIFY2(status.contains("RESULT=OK"), status.constData());
}

void tst_TransferXvfb::cleanupTestCase()
{
    if (!program || !program->isRunning())
        return;
    // Quit through the tool bar's "Close" (its fifth button) and the question's default, Yes.
    QVERIFY(program->click(main, QPoint(152, 18)));
    const QString question = waitForNewWindow({ main });
    QVERIFY(!question.isEmpty());
    QVERIFY(program->key(question, QStringLiteral("Return")));
    QVERIFY(program->waitForExit(20000));
    QVERIFY(!program->crashed());
    QCOMPARE(program->exitCode(), 0);
}

bool tst_TransferXvfb::offer(QTcpSocket& stream, const QByteArray& size, const QByteArray& name)
{
    // The program's session may come up after the peer's: dial until it answers.
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        stream.abort();
        if (!connectToBridge(stream, router))
            return false;
        const QByteArray status = ask(stream,
            "STREAM CONNECT ID=" + sessionId + " DESTINATION=" + own.destination.toLatin1()
                + " SILENT=false\n",
            30000);
        if (status.contains("RESULT=OK")) {
            stream.write("CHATSYSTEMFILETRANSFER\t0.2\n" + size + '\n' + name);
            return stream.waitForBytesWritten(5000);
        }
        QTest::qWait(2000);
    }
    return false;
}

bool tst_TransferXvfb::xdotool(const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool tst_TransferXvfb::doubleClick(const QString& window, const QPoint& at)
{
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1") });
}

QString tst_TransferXvfb::waitForNewWindow(const QStringList& known, int timeoutMs)
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString& id : program->windows())
                if (!known.contains(id))
                    found = id;
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

QString tst_TransferXvfb::openOfferEntry()
{
    // The list shows the contact, then the offer; the offer is listed once the header has been read.
    QTest::qWait(3000);
    if (!doubleClick(main, QPoint(46, 77)))
        return QString();
    return waitForNewWindow({ main }, 10000);
}

void tst_TransferXvfb::answerAfterThePeerLeftWritesNothing()
{
    QTcpSocket stream;
    VERIFY_OR_SHOW(offer(stream, "4096", "left.bin"), "the program took no stream", "no-stream");
    const QString question = openOfferEntry();
    VERIFY_OR_SHOW(!question.isEmpty(), "no question came", "no-question");
    program->grab(QString(), picture("question"));

    // The peer goes while the question waits; the program sees the stream end under it.
    stream.abort();
    QTest::qWait(3000);
    QVERIFY(program->isRunning());
    QVERIFY(program->key(question, QStringLiteral("Return"))); // Yes, the default
    QTest::qWait(1500);
    QVERIFY2(program->isRunning() && !program->crashed(), "the program did not live through the answer");
    // No save dialog for an offer that has gone, and the window goes with it.
    VERIFY_OR_SHOW(QTest::qWaitFor([&] { return program->windows() == QStringList { main }; }, 10000),
        "a window stayed", "stayed");
    QTest::qWait(1000);
    QCOMPARE(program->windows(), QStringList { main });
    QVERIFY(program->isRunning());
    QVERIFY(!program->crashed());
    QVERIFY(!QFileInfo::exists(program->filePath(QStringLiteral("left.bin"))));
    QVERIFY(!QFileInfo::exists(program->filePath(QStringLiteral("left.bin.part"))));
    QVERIFY(!QFileInfo::exists(program->filePath(QStringLiteral("Incoming"))));
}

void tst_TransferXvfb::acceptedFileArrivesByteExact()
{
    QVERIFY(program->isRunning());
    QByteArray bytes(150 * 1024 + 77, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    QTcpSocket stream;
    VERIFY_OR_SHOW(offer(stream, QByteArray::number(bytes.size()), "photo.bin"), "the program took no stream",
        "no-stream-2");
    const QString question = openOfferEntry();
    VERIFY_OR_SHOW(!question.isEmpty(), "no question came", "no-question-2");
    QVERIFY(program->key(question, QStringLiteral("Return")));

    // Qt's own save dialog: the file name field has the focus and the proposed name.
    const QString save = program->waitForWindow(QStringLiteral("File Save"), 10000);
    VERIFY_OR_SHOW(!save.isEmpty(), "no save dialog", "no-save");
    const QString target = program->filePath(QStringLiteral("received/photo.bin"));
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(program->key(save, QStringLiteral("ctrl+a")));
    QVERIFY(program->type(target));
    QVERIFY(program->key(QStringLiteral("Return")));
    VERIFY_OR_SHOW(program->waitForNoWindow(QStringLiteral("File Save"), 10000), "the save dialog stayed",
        "save-stayed");

    // The acceptance, then one block per answer, as a sender of this version does.
    QDeadlineTimer deadline(10000);
    while (stream.bytesAvailable() < 1 && !deadline.hasExpired())
        stream.waitForReadyRead(500);
    QCOMPARE(stream.read(1), QByteArray("0"));
    const QString window = program->waitForWindow(QStringLiteral("File Download"), 10000);
    VERIFY_OR_SHOW(!window.isEmpty(), "no receive window", "no-window");
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const QByteArray block = bytes.mid(sent, 1024);
        stream.write(block);
        sent += block.size();
        QDeadlineTimer answer(15000);
        while (stream.bytesAvailable() < 1 && !answer.hasExpired())
            stream.waitForReadyRead(500);
        VERIFY_OR_SHOW(stream.read(1) == "2", "no answer after a block", "no-answer");
        if (sent == 70 * 1024)
            program->grab(window, picture("receiving"));
    }
    // Complete: the program closes the stream, the window goes, the file is there under its name.
    QDeadlineTimer closed(15000);
    while (stream.state() == QAbstractSocket::ConnectedState && !closed.hasExpired())
        stream.waitForReadyRead(500);
    QVERIFY(program->waitForNoWindow(QStringLiteral("File Download"), 10000));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(sha256(file.readAll()), sha256(bytes));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part")));
    QVERIFY(program->isRunning());
}

QTEST_GUILESS_MAIN(tst_TransferXvfb)
#include "tst_transfer_xvfb.moc"
