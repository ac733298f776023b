// scripts/run.sh's choice: the program on the configured bridge when it answers, else the trial on a private
// router, with a stand-in program that records how and where it was started.
#include "i2pdrouter.h"
#include "programrig.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString sourceDir()
{
    return qEnvironmentVariable("WISPLINE_SOURCE_DIR", QStringLiteral(WISPLINE_DEFAULT_SOURCE_DIR));
}

QString buildDir()
{
    return qEnvironmentVariable("WISPLINE_BUILD_DIR", QStringLiteral(WISPLINE_DEFAULT_BUILD_DIR));
}

// Writes one file per start into the record folder: its PID, working directory, $0 and arguments, a line
// each; then waits until the test lets it end.
const QByteArray standInProgram = "#!/bin/sh\n"
                                  "{ printf '%s\\n' \"$$\" \"$PWD\" \"$0\"; printf '%s\\n' \"$@\"; } "
                                  "> \"$WISPLINE_TEST_RECORD/$$.tmp\"\n"
                                  "mv \"$WISPLINE_TEST_RECORD/$$.tmp\" \"$WISPLINE_TEST_RECORD/$$\"\n"
                                  "while [ ! -e \"$WISPLINE_TEST_RELEASE\" ]; do sleep 0.05; done\n";

struct Start
{
    qint64 pid = 0;
    QString workingDir;
    QString program;
    QStringList arguments;
};

QList<Start> startsIn(const QString& recordDir)
{
    QList<Start> starts;
    const QDir dir(recordDir);
    for (const QString& name : dir.entryList({ QStringLiteral("[0-9]*") }, QDir::Files, QDir::Name)) {
        if (name.endsWith(QLatin1String(".tmp")))
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (lines.size() < 3)
            continue;
        lines.removeLast(); // after the last newline
        Start start;
        start.pid = lines.takeFirst().toLongLong();
        start.workingDir = lines.takeFirst();
        start.program = lines.takeFirst();
        start.arguments = lines;
        starts << start;
    }
    return starts;
}

bool processExists(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

bool helloAnswered(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write("HELLO VERSION MIN=3.0 MAX=3.1\n");
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(3000))
            return false;
    return socket.readLine().startsWith("HELLO REPLY RESULT=OK");
}
} // namespace

class tst_RunScript : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsTheProgramOnAnAnsweringBridgeElseTheTrial_data();
    void startsTheProgramOnAnAnsweringBridgeElseTheTrial();
};

void tst_RunScript::startsTheProgramOnAnAnsweringBridgeElseTheTrial_data()
{
    QTest::addColumn<QByteArray>("bridgeReply"); // empty: nothing listens on the configured port
    QTest::addColumn<bool>("askForTrial");
    QTest::addColumn<bool>("expectTrial");

    QTest::newRow("bridge answers") << QByteArray("HELLO REPLY RESULT=OK VERSION=3.1\n") << false << false;
    QTest::newRow("nothing listens") << QByteArray() << false << true;
    QTest::newRow("bridge refuses the version")
        << QByteArray("HELLO REPLY RESULT=NOVERSION\n") << false << true;
    QTest::newRow("--trial although the bridge answers")
        << QByteArray("HELLO REPLY RESULT=OK VERSION=3.1\n") << true << true;
}

void tst_RunScript::startsTheProgramOnAnAnsweringBridgeElseTheTrial()
{
    QFETCH(QByteArray, bridgeReply);
    QFETCH(bool, askForTrial);
    QFETCH(bool, expectTrial);
    if (expectTrial)
        WISPLINE_REQUIRE_I2PD();

    // The configured bridge: a listener that answers HELLO as the row says, or a port nobody holds.
    QTcpServer bridge;
    int hellos = 0;
    QVERIFY(bridge.listen(QHostAddress::LocalHost, 0));
    const quint16 configuredPort = bridge.serverPort();
    if (bridgeReply.isEmpty()) {
        bridge.close();
    } else {
        connect(&bridge, &QTcpServer::newConnection, &bridge, [&] {
            QTcpSocket* socket = bridge.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine().startsWith("HELLO VERSION"))
                    ++hellos;
                socket->write(bridgeReply);
            });
        });
    }

    const QString runs = buildDir() + QStringLiteral("/program-runs");
    QDir().mkpath(runs);
    QTemporaryDir work(runs + QStringLiteral("/runscript-XXXXXX"));
    QVERIFY(work.isValid());
    const QString programDir = work.filePath(QStringLiteral("program"));
    const QString recordDir = work.filePath(QStringLiteral("record"));
    const QString trialDir = work.filePath(QStringLiteral("trial"));
    const QString release = work.filePath(QStringLiteral("release"));
    QVERIFY(QDir().mkpath(programDir) && QDir().mkpath(recordDir));
    const QString program = programDir + QStringLiteral("/wispline");
    {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(standInProgram);
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    {
        // As the program's settings dialog stores them.
        QSettings ini(programDir + QStringLiteral("/application.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("General/Waittime_between_rechecking_offline_users"), 30000);
        ini.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Network/SamPort"), configuredPort);
    }

    const QStringList options { QStringLiteral("-style"), QStringLiteral("two words"), QStringLiteral("") };
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WISPLINE_PROGRAM"), program);
    environment.insert(QStringLiteral("WISPLINE_TRIAL_DIR"), trialDir);
    environment.insert(QStringLiteral("WISPLINE_TEST_RECORD"), recordDir);
    environment.insert(QStringLiteral("WISPLINE_TEST_RELEASE"), release);
    script.setProcessEnvironment(environment);
    script.setWorkingDirectory(work.path());
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
        QStringList { sourceDir() + QStringLiteral("/scripts/run.sh") }
            + (askForTrial ? QStringList { QStringLiteral("--trial") } : QStringList()) + options);
    QVERIFY(script.waitForStarted(5000));
    const auto finish = qScopeGuard([&] {
        QFile(release).open(QIODevice::WriteOnly);
        if (!script.waitForFinished(15000)) {
            script.kill();
            script.waitForFinished(3000);
        }
    });

    const int expectedStarts = expectTrial ? 2 : 1;
    QList<Start> starts;
    const bool started = waitUntil(
        [&] {
            starts = startsIn(recordDir);
            return starts.size() >= expectedStarts || script.state() == QProcess::NotRunning;
        },
        30000);
    const QString output = QString::fromLocal8Bit(script.readAll());
    QVERIFY2(started && starts.size() == expectedStarts, qPrintable(output));
    settle(300);
    QCOMPARE(startsIn(recordDir).size(), expectedStarts);

    const bool notice = output.contains(
        QStringLiteral("run.sh: no I2P router answers SAM on 127.0.0.1:%1").arg(configuredPort));
    QCOMPARE(notice, expectTrial && !askForTrial);
    QCOMPARE(output.contains(QStringLiteral("sudo systemctl enable --now i2pd")), notice);

    if (!expectTrial) {
        QCOMPARE(hellos, 1);
        const Start& start = starts.first();
        // The script becomes the program: nothing of it stays behind the user's window.
        QCOMPARE(start.pid, script.processId());
        QCOMPARE(start.program, program);
        QCOMPARE(start.workingDir, work.path());
        QCOMPARE(start.arguments, options);
        QVERIFY(!QFileInfo::exists(trialDir));
        QFile(release).open(QIODevice::WriteOnly);
        QVERIFY(script.waitForFinished(10000));
        QCOMPARE(script.exitCode(), 0);
        return;
    }

    if (askForTrial)
        QCOMPARE(hellos, 0);
    // The trial: one router, two program folders, each instance started from its own.
    QFile pidFile(trialDir + QStringLiteral("/router/i2pd.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const qint64 routerPid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(processExists(routerPid));
    struct Folder
    {
        QString name;
        QString other;
        QString privateKey;
    };
    QList<Folder> folders { { QStringLiteral("first"), QStringLiteral("second"), {} },
        { QStringLiteral("second"), QStringLiteral("first"), {} } };
    quint16 routerPort = 0;
    for (Folder& folder : folders) {
        const QString dir = trialDir + QLatin1Char('/') + folder.name;
        const QSettings ini(dir + QStringLiteral("/application.ini"), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("Network/SamHost")).toString(), QStringLiteral("127.0.0.1"));
        const quint16 port = quint16(ini.value(QStringLiteral("Network/SamPort")).toUInt());
        QVERIFY(port != 0 && port != configuredPort);
        QVERIFY(routerPort == 0 || routerPort == port);
        routerPort = port;
        const QString options = ini.value(QStringLiteral("Network/SessionOptionString")).toString();
        for (const char* option : { "inbound.length=0", "outbound.length=0", "i2cp.leaseSetType=1" })
            QVERIFY2(options.split(QLatin1Char(' ')).contains(QLatin1String(option)), qPrintable(options));
        folder.privateKey = ini.value(QStringLiteral("Network/SamPrivKey")).toString();
        QVERIFY2(folder.privateKey.size() > 516, qPrintable(folder.privateKey));
        QCOMPARE(QFile::permissions(dir + QStringLiteral("/application.ini")) & 0x0077, QFile::Permissions());
        QCOMPARE(QFile::permissions(dir + QStringLiteral("/users.config")) & 0x0077, QFile::Permissions());
        QFile binary(dir + QStringLiteral("/wispline"));
        QVERIFY(binary.open(QIODevice::ReadOnly));
        QCOMPARE(binary.readAll(), standInProgram);
    }
    QVERIFY(folders.at(0).privateKey != folders.at(1).privateKey);
    QVERIFY2(helloAnswered(routerPort), "the trial's router does not answer on the port the folders name");
    for (const Folder& folder : folders) {
        const Folder& other = folder.name == folders.at(0).name ? folders.at(1) : folders.at(0);
        QFile users(trialDir + QLatin1Char('/') + folder.name + QStringLiteral("/users.config"));
        QVERIFY(users.open(QIODevice::ReadOnly));
        // The other's public destination is the first 516 characters of its private key.
        QCOMPARE(users.readAll(), ProgramRig::usersConfig({ { folder.other, other.privateKey.left(516) } }));
    }
    QStringList workingDirs;
    for (const Start& start : starts) {
        workingDirs << start.workingDir;
        QCOMPARE(QDir(start.workingDir).absoluteFilePath(start.program),
            start.workingDir + QStringLiteral("/wispline"));
        QCOMPARE(start.arguments, options);
    }
    workingDirs.sort();
    QCOMPARE(workingDirs,
        QStringList({ trialDir + QStringLiteral("/first"), trialDir + QStringLiteral("/second") }));

    // Both instances end: the router goes, and so does the script.
    QFile(release).open(QIODevice::WriteOnly);
    QVERIFY(script.waitForFinished(15000));
    QCOMPARE(script.exitCode(), 0);
    QVERIFY(!processExists(routerPid));
    QVERIFY(!helloAnswered(routerPort));
}

QTEST_GUILESS_MAIN(tst_RunScript)
#include "tst_runscript.moc"
