// scripts/run.sh's choice: the program on the configured bridge when it answers, else the trial on a private
// router, one trial at a time, with a stand-in program that records how and where it was started.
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

#include <memory>
#include <vector>

namespace {
// The environment variable wins over the folder compiled in, even when it is set to an empty
// string.
QString sourceDir()
{
    return qEnvironmentVariable("WISPLINE_SOURCE_DIR", QStringLiteral(WISPLINE_DEFAULT_SOURCE_DIR));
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

// The files are named by PID and sorted as text, so the order says nothing about which program
// started first.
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
        // Only the piece after the final newline goes. An empty last argument has a line of its
        // own before it and stays, as the options "-style", "two words" and "" need.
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
    // routerPid() gives 0 when there is no PID file, which counts as no process.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may hold spaces or a ')' itself, so the state
    // letter is found from the last one: in "812 (a) b) S 1" it is the S.
    const qsizetype close = text.lastIndexOf(')');
    // A process that has ended but has not been reaped still has its stat file, with the state Z.
    // It counts as gone.
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

bool helloAnswered(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write("HELLO VERSION MIN=3.0 MAX=3.1\n");
    // The reply may come in pieces, so this waits for a whole line. Each wait has its own three
    // seconds, and a closed connection ends the loop with false.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(3000))
            return false;
    return socket.readLine().startsWith("HELLO REPLY RESULT=OK");
}

// A program folder with the stand-in program and an application.ini naming the configured bridge, a record
// folder, a trial folder, and the file whose creation lets every stand-in end.
struct ScriptRig
{
    // Every early return leaves ready false, so a test has to check ready before it starts a
    // script.
    explicit ScriptRig(quint16 configuredPort)
        : work(programRunsFolder() + QStringLiteral("/runscript-XXXXXX"))
    {
        programDir = work.filePath(QStringLiteral("program"));
        recordDir = work.filePath(QStringLiteral("record"));
        trialDir = work.filePath(QStringLiteral("trial"));
        release = work.filePath(QStringLiteral("release"));
        program = programDir + QStringLiteral("/wispline");
        if (!work.isValid() || !QDir().mkpath(programDir) || !QDir().mkpath(recordDir))
            return;
        QFile file(program);
        if (!file.open(QIODevice::WriteOnly) || file.write(standInProgram) != standInProgram.size())
            return;
        // The file is flushed and closed when the constructor returns, before a script can be
        // started. Linux refuses to execute a file that is still open for writing.
        file.setPermissions(file.permissions() | QFile::ExeOwner);
        // As the program's settings dialog stores them.
        QSettings ini(programDir + QStringLiteral("/application.ini"), QSettings::IniFormat);
        // QSettings writes this group as [%General], since it keeps the plain [General] for keys
        // without a group.
        ini.setValue(QStringLiteral("General/Waittime_between_rechecking_offline_users"), 30000);
        ini.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Network/SamPort"), configuredPort);
        // Writes the file now, so that status() below also reports a failed write and the script
        // finds the settings on disk.
        ini.sync();
        ready = ini.status() == QSettings::NoError;
    }

    // Starts run.sh from the work folder; it is ended, with every stand-in, when the rig goes.
    QProcess* start(const QStringList& arguments)
    {
        auto* script = new QProcess;
        // The rig owns the process from here on, even if it fails to start; callers only borrow
        // the pointer that is returned.
        scripts.emplace_back(script);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WISPLINE_PROGRAM"), program);
        environment.insert(QStringLiteral("WISPLINE_TRIAL_DIR"), trialDir);
        environment.insert(QStringLiteral("WISPLINE_TEST_RECORD"), recordDir);
        environment.insert(QStringLiteral("WISPLINE_TEST_RELEASE"), release);
        script->setProcessEnvironment(environment);
        // Deliberately not the program's folder: a start recorded there then shows that the script
        // changed into it.
        script->setWorkingDirectory(work.path());
        // Notices are found in one readAll(), whichever of the two channels the script prints them
        // on.
        script->setProcessChannelMode(QProcess::MergedChannels);
        script->start(QStringLiteral("bash"),
            QStringList { sourceDir() + QStringLiteral("/scripts/run.sh") } + arguments);
        return script->waitForStarted(5000) ? script : nullptr;
    }

    void releaseStandIns() { QFile(release).open(QIODevice::WriteOnly); }

    ~ScriptRig()
    {
        releaseStandIns();
        for (const auto& script : scripts) {
            // Returns false for a script that had already ended as well; kill() and the second
            // wait then have nothing to do.
            if (!script->waitForFinished(15000)) {
                script->kill();
                script->waitForFinished(3000);
            }
        }
    }

    // The stand-ins started so far, once `count` of them are or `script` ended first.
    QList<Start> waitForStarts(QProcess* script, int count)
    {
        // Counts every record in the folder, including those of earlier scripts. The list can be
        // shorter than count after a timeout or an early end, so callers check its size.
        QList<Start> starts;
        (void)waitUntil(
            [&] {
                starts = startsIn(recordDir);
                return starts.size() >= count || script->state() == QProcess::NotRunning;
            },
            30000);
        return starts;
    }

    // Gives 0 when the file is missing or does not hold a number.
    qint64 routerPid() const
    {
        QFile pidFile(trialDir + QStringLiteral("/router/i2pd.pid"));
        return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    }

    // Declared before scripts and so destroyed after it: the processes are gone before the folder
    // is deleted.
    QTemporaryDir work;
    QString programDir;
    QString recordDir;
    QString trialDir;
    QString release;
    QString program;
    bool ready = false;
    std::vector<std::unique_ptr<QProcess>> scripts;
};
} // namespace

class tst_RunScript : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsTheProgramOnAnAnsweringBridgeElseTheTrial_data();
    void startsTheProgramOnAnAnsweringBridgeElseTheTrial();
    void aSecondTrialLeavesTheRunningOneAlone();
};

void tst_RunScript::startsTheProgramOnAnAnsweringBridgeElseTheTrial_data()
{
    QTest::addColumn<bool>("listening"); // anything on the configured port at all
    QTest::addColumn<QByteArray>("bridgeReply"); // its answer to HELLO; empty: none
    QTest::addColumn<bool>("askForTrial");
    QTest::addColumn<bool>("expectTrial");
    QTest::addColumn<QString>("notice"); // what the script says of the configured port, %1 its number

    const QByteArray ok("HELLO REPLY RESULT=OK VERSION=3.1\n");
    const QString nobody
        = QStringLiteral("run.sh: no I2P router answers SAM on 127.0.0.1:%1, so this is a trial");
    const QString taken
        = QStringLiteral("run.sh: 127.0.0.1:%1 is taken by something that is not a SAM v3 bridge: ");
    QTest::newRow("bridge answers") << true << ok << false << false << QString();
    QTest::newRow("nothing listens") << false << QByteArray() << false << true << nobody;
    QTest::newRow("bridge refuses the version")
        << true << QByteArray("HELLO REPLY RESULT=NOVERSION\n") << false << true
        << taken + QStringLiteral("to a HELLO it answered \"HELLO REPLY RESULT=NOVERSION\".");
    // Only the first line of the answer is quoted, without its carriage return.
    QTest::newRow("a web server holds the port")
        << true << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n") << false << true
        << taken + QStringLiteral("to a HELLO it answered \"HTTP/1.1 400 Bad Request\".");
    // Writing the empty reply sends nothing, so the connection stays open and silent.
    QTest::newRow("a listener that says nothing")
        << true << QByteArray() << false << true
        << taken + QStringLiteral("it took the connection and answered no HELLO.");
    // Each control byte becomes one question mark: two escapes and a bell make three. Raw, they
    // could clear the user's terminal or change its title.
    QTest::newRow("control characters in the answer")
        << true << QByteArray("\x1b[2J\x1b]0;owned\x07hi\n") << false << true
        << taken + QStringLiteral("to a HELLO it answered \"?[2J?]0;owned?hi\".");
    // Here the trial is the user's choice, so there is no notice about the port to look for.
    QTest::newRow("--trial although the bridge answers") << true << ok << true << true << QString();
}

void tst_RunScript::startsTheProgramOnAnAnsweringBridgeElseTheTrial()
{
    QFETCH(bool, listening);
    QFETCH(QByteArray, bridgeReply);
    QFETCH(bool, askForTrial);
    QFETCH(bool, expectTrial);
    QFETCH(QString, notice);
    if (expectTrial)
        WISPLINE_REQUIRE_I2PD();

    // The configured bridge: a listener that answers HELLO as the row says, or a port nobody holds.
    QTcpServer bridge;
    int hellos = 0;
    QVERIFY(bridge.listen(QHostAddress::LocalHost, 0));
    // Port 0 above lets the system pick a free one. It is read before close(), after which
    // serverPort() would give 0.
    const quint16 configuredPort = bridge.serverPort();
    if (!listening) {
        bridge.close();
    } else {
        connect(&bridge, &QTcpServer::newConnection, &bridge, [&] {
            QTcpSocket* socket = bridge.nextPendingConnection();
            // The pointer is captured by value because it is a local of the outer lambda, which
            // has returned by the time data arrives.
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                if (!socket->canReadLine())
                    return;
                // Counts greetings only, so the checks below can tell a bridge asked once from one
                // not asked at all.
                if (socket->readLine().startsWith("HELLO VERSION"))
                    ++hellos;
                socket->write(bridgeReply);
            });
        });
    }

    ScriptRig rig(configuredPort);
    QVERIFY(rig.ready);
    // An argument with a space and an empty one would be split or lost if the script passed its
    // arguments on unquoted.
    const QStringList options { QStringLiteral("-style"), QStringLiteral("two words"), QStringLiteral("") };
    // --trial is for the script itself: the arguments recorded below must equal the options
    // without it.
    QProcess* script
        = rig.start((askForTrial ? QStringList { QStringLiteral("--trial") } : QStringList()) + options);
    QVERIFY(script);

    const int expectedStarts = expectTrial ? 2 : 1;
    const QList<Start> starts = rig.waitForStarts(script, expectedStarts);
    const QString output = QString::fromLocal8Bit(script->readAll());
    QVERIFY2(starts.size() == expectedStarts, qPrintable(output));
    // The wait above ends as soon as the expected number is reached, so a surplus start would only
    // show in this second count.
    settle(300);
    QCOMPARE(startsIn(rig.recordDir).size(), expectedStarts);

    const QString program = rig.program;
    const QString trialDir = rig.trialDir;
    if (!notice.isEmpty())
        QVERIFY2(output.contains(notice.arg(configuredPort)), qPrintable(output));
    // Debian's router is advised only where it could take the port.
    QCOMPARE(output.contains(QStringLiteral("sudo systemctl enable --now i2pd")), !listening);
    QVERIFY2(!output.contains(QLatin1Char('\x1b')), qPrintable(output));

    if (!expectTrial) {
        // The script asks the bridge once and starts the program on that answer.
        QCOMPARE(hellos, 1);
        const Start& start = starts.first();
        // The script becomes the program: nothing of it stays behind the user's window.
        QCOMPARE(start.pid, script->processId());
        QCOMPARE(start.program, program);
        // Its own folder, where it looks for the debug log's bound and the default sounds.
        QCOMPARE(start.workingDir, rig.programDir);
        QCOMPARE(start.arguments, options);
        QVERIFY(!QFileInfo::exists(trialDir));
        rig.releaseStandIns();
        QVERIFY(script->waitForFinished(10000));
        QCOMPARE(script->exitCode(), 0);
        return;
    }

    // An explicit --trial does not even ask the configured bridge.
    if (askForTrial)
        QCOMPARE(hellos, 0);
    // What the private router cannot build is said as the trial starts.
    QVERIFY2(output.contains(QStringLiteral("writes tunnels of at least one hop")), qPrintable(output));
    // The trial: one router, two program folders, each instance started from its own.
    const qint64 routerPid = rig.routerPid();
    QVERIFY(processExists(routerPid));
    // One trial folder and its peer. The private key is filled in by the first loop below, and the
    // second loop needs both keys to check each contact list.
    struct Folder
    {
        QString name;
        QString other;
        QString privateKey;
    };
    QList<Folder> folders { { QStringLiteral("first"), QStringLiteral("second"), {} },
        { QStringLiteral("second"), QStringLiteral("first"), {} } };
    // Stays 0 until the first folder is read; the second must then name the same port, as both
    // share one router.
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
        // Split at spaces and compared as whole words, so "inbound.length=0" is not satisfied by a
        // longer value that begins the same way.
        for (const char* option : { "inbound.length=0", "outbound.length=0", "i2cp.leaseSetType=1" })
            QVERIFY2(options.split(QLatin1Char(' ')).contains(QLatin1String(option)), qPrintable(options));
        folder.privateKey = ini.value(QStringLiteral("Network/SamPrivKey")).toString();
        // The first 516 characters are the public part, so a key no longer than that would hold
        // nothing private.
        QVERIFY2(folder.privateKey.size() > 516, qPrintable(folder.privateKey));
        // In Qt's permission bits 0x0077 is read, write and execute for group and others. None may
        // be set, since this file holds the private key.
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
    // Sorted before the comparison, because the starts come in the order of their PIDs as text.
    QStringList workingDirs;
    for (const Start& start : starts) {
        workingDirs << start.workingDir;
        // A relative $0 is resolved against the folder the program was started in; an absolute one
        // stays as it is.
        QCOMPARE(QDir(start.workingDir).absoluteFilePath(start.program),
            start.workingDir + QStringLiteral("/wispline"));
        QCOMPARE(start.arguments, options);
    }
    workingDirs.sort();
    QCOMPARE(workingDirs,
        QStringList({ trialDir + QStringLiteral("/first"), trialDir + QStringLiteral("/second") }));

    // Both instances end: the router goes, and so does the script.
    rig.releaseStandIns();
    QVERIFY(script->waitForFinished(15000));
    QCOMPARE(script->exitCode(), 0);
    // The PID was read while the trial ran, so this asks after that very router.
    QVERIFY(!processExists(routerPid));
    QVERIFY(!helloAnswered(routerPort));
}

void tst_RunScript::aSecondTrialLeavesTheRunningOneAlone()
{
    WISPLINE_REQUIRE_I2PD();
    // The configured port plays no part here, as each start passes --trial.
    ScriptRig rig(1);
    QVERIFY(rig.ready);
    QProcess* first = rig.start({ QStringLiteral("--trial") });
    QVERIFY(first);
    QCOMPARE(rig.waitForStarts(first, 2).size(), 2);
    const qint64 routerPid = rig.routerPid();
    QVERIFY(processExists(routerPid));
    // Joins the contents of the files a second trial could overwrite, among them the settings with
    // the private keys. A file that cannot be opened adds "missing", so its loss changes the
    // result too.
    const auto folderFiles = [&] {
        QByteArray files;
        for (const char* name : { "first/application.ini", "first/users.config", "second/application.ini",
                 "second/users.config", "first/wispline" }) {
            QFile file(rig.trialDir + QLatin1Char('/') + QLatin1String(name));
            files += file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
        }
        return files;
    };
    const QByteArray before = folderFiles();
    const QSettings ini(rig.trialDir + QStringLiteral("/first/application.ini"), QSettings::IniFormat);
    const quint16 routerPort = quint16(ini.value(QStringLiteral("Network/SamPort")).toUInt());

    // The second run says that a trial runs and ends; the first keeps its router, folders and instances.
    QProcess* second = rig.start({ QStringLiteral("--trial") });
    QVERIFY(second);
    // The release file does not exist yet, so the second run has to end by itself and not because
    // its programs did.
    QVERIFY(second->waitForFinished(20000));
    QVERIFY(processExists(routerPid));
    QVERIFY2(helloAnswered(routerPort), "the first trial's router went with the second run");
    QCOMPARE(folderFiles(), before);
    QCOMPARE(startsIn(rig.recordDir).size(), 2);
    QCOMPARE(first->state(), QProcess::Running);
    const QString said = QString::fromLocal8Bit(second->readAll());
    QCOMPARE(second->exitCode(), 1);
    // The PID is that of the first script, which stays alive beside its two programs for as long
    // as the trial runs.
    QVERIFY2(said.contains(QStringLiteral("run.sh: a trial already runs in %1 (run.sh, PID %2)")
                               .arg(rig.trialDir)
                               .arg(first->processId())),
        qPrintable(said));

    // Once the first has ended, a trial starts again, with a router of its own.
    rig.releaseStandIns();
    QVERIFY(first->waitForFinished(15000));
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(!processExists(routerPid));
    QFile::remove(rig.release);
    QProcess* third = rig.start({ QStringLiteral("--trial") });
    QVERIFY(third);
    // Four, because the records of the first trial's two starts are still in the folder.
    QCOMPARE(rig.waitForStarts(third, 4).size(), 4);
    // Both trials use the same PID file, so a different, living PID shows that a new router was
    // started.
    QVERIFY(processExists(rig.routerPid()) && rig.routerPid() != routerPid);
}

// The listener's signals need an event loop, which a core application provides without a display.
QTEST_GUILESS_MAIN(tst_RunScript)
#include "tst_runscript.moc"
