// The built program under Xvfb, as a user runs it: it goes online only when asked, and every way of ending it
// ends the process cleanly with the contact list written.
#include "fakesambridge.h"
#include "i2pdrouter.h"
#include "openfileslimit.h"
#include "programrig.h"
#include "testprogramdir.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {
const QList<ProgramRig::Contact> contacts { { QStringLiteral("Alice"), testDestination(1), false },
    { QStringLiteral("Bob"), testDestination(2), true } };

// As a user or another program might leave it: the program's own rewrite has CR LF.
QByteArray usersConfigWithLineFeeds()
{
    return ProgramRig::usersConfig(contacts).replace("\r\n", "\n");
}

QString iconFile(const char* name)
{
    return qEnvironmentVariable("WISPLINE_SOURCE_DIR", QStringLiteral(WISPLINE_DEFAULT_SOURCE_DIR))
        + QStringLiteral("/resources/icons/") + QLatin1String(name);
}

// Where a picture of a failure is left for a look.
QString picturePath(const QString& name)
{
    const QString dir = qEnvironmentVariable("WISPLINE_BUILD_DIR", QStringLiteral(WISPLINE_DEFAULT_BUILD_DIR))
        + QStringLiteral("/program-runs");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}
} // namespace

class tst_ProgramXvfb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void goesOnlineOnlyWhenPickedAndQuitsOnYes();
    void closingTheWindowWithoutATrayAsksThenEnds();
    void signalEndsItWithoutAQuestion_data();
    void signalEndsItWithoutAQuestion();
    void signalWhileABridgeBoxWaitsEndsCleanly();
    void startsWithTheOpenFilesLimitRaised();

private:
    // The own-state selector under the list: a strip at the bottom of the main window.
    QRect selectorStrip(ProgramRig& program, const QString& window) const;
    bool selectorShows(ProgramRig& program, const QString& window, int hue);
    // The window of the program that is not the main window, once there.
    QString waitForOtherWindow(ProgramRig& program, const QString& main) const;
    void prepareOffline(ProgramRig& program);

    XvfbDisplay display;
    int redHue = -1;
    int yellowHue = -1;
    int greenHue = -1;
};

void tst_ProgramXvfb::initTestCase()
{
    WISPLINE_REQUIRE_XVFB_TOOLS();
    QVERIFY2(QFileInfo(ProgramRig::builtProgram()).isExecutable(), qPrintable(ProgramRig::builtProgram()));
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    redHue = iconHue(iconFile("red.png"));
    yellowHue = iconHue(iconFile("yellow.png"));
    greenHue = iconHue(iconFile("green.png"));
    QVERIFY(redHue >= 0 && yellowHue >= 0 && greenHue >= 0);
}

QRect tst_ProgramXvfb::selectorStrip(ProgramRig& program, const QString& window) const
{
    const QRect frame = program.geometry(window);
    return QRect(0, frame.height() - 58, frame.width(), 30);
}

bool tst_ProgramXvfb::selectorShows(ProgramRig& program, const QString& window, int hue)
{
    const QImage shot = program.grab(window);
    return pixelsWithHue(shot, selectorStrip(program, window), hue) >= 12;
}

QString tst_ProgramXvfb::waitForOtherWindow(ProgramRig& program, const QString& main) const
{
    QString other;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString& id : program.windows()) {
                if (id != main)
                    other = id;
            }
            return !other.isEmpty();
        },
        10000);
    return other;
}

void tst_ProgramXvfb::prepareOffline(ProgramRig& program)
{
    QVERIFY2(program.prepare(), qPrintable(program.errorString()));
    // Nothing listens there: the program must not need a bridge to start and to end.
    program.useBridge(QStringLiteral("127.0.0.1"), FakeSamBridge::unusedPort(), bridgeSessionOptions());
    program.writeFile(QStringLiteral("users.config"), usersConfigWithLineFeeds());
}

void tst_ProgramXvfb::goesOnlineOnlyWhenPickedAndQuitsOnYes()
{
    WISPLINE_REQUIRE_I2PD();
    I2pdRouter router;
    QVERIFY2(router.start(), qPrintable(router.errorString()));
    ProgramRig program(display);
    QVERIFY2(program.prepare(), qPrintable(program.errorString()));
    program.useRouter(router);
    program.writeFile(QStringLiteral("users.config"), usersConfigWithLineFeeds());
    QVERIFY2(program.start(), qPrintable(program.errorString()));
    const QString main = program.waitForWindow(QStringLiteral("Wispline"));
    QVERIFY2(!main.isEmpty(), qPrintable(program.errorString() + "; output: " + program.output()));
    QCOMPARE(program.geometry(main).size(), QSize(233, 427));
    // The list was read at start; what the file holds at the end is the program's rewrite at quit.
    program.writeFile(QStringLiteral("users.config"), QByteArray());

    // Offline at start, and silent on the network until a state is picked.
    QTest::qWait(1500);
    QCOMPARE(program.connectionsTo(router.samPort()), 0);
    QVERIFY2(selectorShows(program, main, redHue), qPrintable(picturePath("offline")));
    QVERIFY(program.value("Network/SamPrivKey").toString().isEmpty());

    // "Online" is the first entry of the selector's list.
    const QRect frame = program.geometry(main);
    QVERIFY2(program.click(main, QPoint(frame.width() / 2, frame.height() - 44)),
        qPrintable(program.errorString()));
    QTest::qWait(300);
    QVERIFY2(program.key(QStringLiteral("Home Return")), qPrintable(program.errorString()));
    const bool connecting = QTest::qWaitFor([&] { return selectorShows(program, main, yellowHue); }, 10000);
    if (!connecting)
        program.grab(main, picturePath("not-connecting"));
    QVERIFY2(connecting, "the selector does not show TryToConnect after Online was picked");
    // The state shows before the dial to the bridge, which does not block, has connected.
    QTRY_VERIFY_WITH_TIMEOUT(program.connectionsTo(router.samPort()) >= 1, 20000);
    // A zero-hop session takes about 20 s on this router.
    const bool online = QTest::qWaitFor([&] { return selectorShows(program, main, greenHue); }, 90000);
    program.grab(main, picturePath("online"));
    QVERIFY2(online, qPrintable("the selector does not show Online; see " + picturePath("online")));
    QVERIFY2(router.isAlive(), qPrintable(router.report()));

    // The generated key is stored, for the owner's eyes only.
    QCOMPARE(program.value("Network/SamPrivKey").toString().size(), 884);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(program.permissions("application.ini") & others, QFile::Permissions());
    QVERIFY(program.permissions("application.ini") & QFile::ReadOwner);

    // The tool bar's "Close" is its fifth button; the question's default is Yes.
    QVERIFY2(program.click(main, QPoint(152, 18)), qPrintable(program.errorString()));
    const QString question = waitForOtherWindow(program, main);
    if (question.isEmpty())
        program.grab(QString(), picturePath("no-question"));
    QVERIFY2(!question.isEmpty(), "no question after Close was clicked");
    QVERIFY2(program.key(question, QStringLiteral("Return")), qPrintable(program.errorString()));
    QVERIFY2(program.waitForExit(20000), qPrintable(program.errorString()));
    QVERIFY2(!program.crashed(), program.output().constData());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.noProcessLeft());
    QCOMPARE(program.readFile("users.config"), ProgramRig::usersConfig(contacts));
    QVERIFY2(router.isAlive(), qPrintable(router.report()));
}

void tst_ProgramXvfb::closingTheWindowWithoutATrayAsksThenEnds()
{
    ProgramRig program(display);
    prepareOffline(program);
    QVERIFY2(program.start(), qPrintable(program.errorString()));
    const QString main = program.waitForWindow(QStringLiteral("Wispline"));
    QVERIFY2(!main.isEmpty(), qPrintable(program.errorString()));
    program.writeFile(QStringLiteral("users.config"), QByteArray());

    // No tray host here: closing the frame is the quit path, question first.
    QVERIFY2(program.requestClose(main), qPrintable(program.errorString()));
    QString question = waitForOtherWindow(program, main);
    QVERIFY2(!question.isEmpty(), "no question after the frame was closed");
    QVERIFY(program.key(question, QStringLiteral("Escape")));
    QTRY_COMPARE(program.windows(), QStringList({ main }));
    QTest::qWait(500);
    QVERIFY(program.isRunning());

    QVERIFY(program.requestClose(main));
    question = waitForOtherWindow(program, main);
    QVERIFY2(!question.isEmpty(), "no question after the frame was closed again");
    QVERIFY(program.key(question, QStringLiteral("Return")));
    QVERIFY2(program.waitForExit(10000), qPrintable(program.errorString()));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.noProcessLeft());
    QCOMPARE(program.readFile("users.config"), ProgramRig::usersConfig(contacts));
}

void tst_ProgramXvfb::signalEndsItWithoutAQuestion_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_ProgramXvfb::signalEndsItWithoutAQuestion()
{
    QFETCH(int, signalNumber);
    ProgramRig program(display);
    prepareOffline(program);
    QVERIFY2(program.start(), qPrintable(program.errorString()));
    const QString main = program.waitForWindow(QStringLiteral("Wispline"));
    QVERIFY2(!main.isEmpty(), qPrintable(program.errorString()));
    program.writeFile(QStringLiteral("users.config"), QByteArray());
    program.sendSignal(signalNumber);
    QVERIFY2(program.waitForExit(10000), qPrintable(program.errorString()));
    QVERIFY2(!program.crashed(), program.output().constData());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.noProcessLeft());
    QCOMPARE(program.readFile("users.config"), ProgramRig::usersConfig(contacts));
}

void tst_ProgramXvfb::signalWhileABridgeBoxWaitsEndsCleanly()
{
    ProgramRig program(display);
    prepareOffline(program);
    QVERIFY2(program.start(), qPrintable(program.errorString()));
    const QString main = program.waitForWindow(QStringLiteral("Wispline"));
    QVERIFY2(!main.isEmpty(), qPrintable(program.errorString()));
    program.writeFile(QStringLiteral("users.config"), QByteArray());
    // No bridge: picking Online opens the modal failure box from deep inside the core's session start.
    const QRect frame = program.geometry(main);
    QVERIFY(program.click(main, QPoint(frame.width() / 2, frame.height() - 44)));
    QTest::qWait(300);
    QVERIFY(program.key(QStringLiteral("Home Return")));
    const QString box = waitForOtherWindow(program, main);
    if (box.isEmpty())
        program.grab(QString(), picturePath("no-bridge-box"));
    QVERIFY2(!box.isEmpty(), "no box for the unreachable bridge");
    // The core must not go while its own code waits beneath the box.
    program.sendSignal(SIGTERM);
    QVERIFY2(program.waitForExit(10000), qPrintable(program.errorString()));
    QVERIFY2(!program.crashed(), program.output().constData());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.noProcessLeft());
    QCOMPARE(program.readFile("users.config"), ProgramRig::usersConfig(contacts));
}

void tst_ProgramXvfb::startsWithTheOpenFilesLimitRaised()
{
    const OpenFilesLimit ours = openFilesLimit();
    QVERIFY(ours.known);
    if (ours.hard <= 64)
        QSKIP("the hard limit leaves no room below it");
    ProgramRig program(display);
    prepareOffline(program);
    // The program inherits a soft limit below the hard one, as on a desktop.
    struct rlimit lowered
    {
        rlim_t(64), rlim_t(ours.hard)
    };
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool started = program.start();
    struct rlimit restored
    {
        rlim_t(ours.soft), rlim_t(ours.hard)
    };
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &restored), 0);
    QVERIFY2(started, qPrintable(program.errorString()));
    QVERIFY2(!program.waitForWindow(QStringLiteral("Wispline")).isEmpty(), qPrintable(program.errorString()));
    struct rlimit its
    {
    };
    QCOMPARE(prlimit(pid_t(program.pid()), RLIMIT_NOFILE, nullptr, &its), 0);
    QCOMPARE(quint64(its.rlim_cur), ours.hard);
    QCOMPARE(quint64(its.rlim_max), ours.hard);
    program.sendSignal(SIGTERM);
    QVERIFY2(program.waitForExit(10000), qPrintable(program.errorString()));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_ProgramXvfb)
#include "tst_program_xvfb.moc"
