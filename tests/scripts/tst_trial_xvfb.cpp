// scripts/run.sh --trial with the built program under Xvfb: both instances go online by clicks and keys, a
// message from the first reaches the second, and once both windows are closed no router and no instance is
// left.
#include "i2pdrouter.h"
#include "programrig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
// Takes the state letter from /proc/<pid>/stat. A zombie (Z) counts as ended, although its entry
// stays until its parent reaps it, so waiting for an exit does not depend on when the parent does
// that. A pid of 0, which an Instance holds until its process is found, gives false.
bool processExists(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name stands in brackets and may hold blanks and brackets of its own, so the
    // search runs from the end. In "42 (a) b) S 1" the last bracket is the one before " S", and
    // close + 2 steps over it and the blank to the letter. A process that ends between open and
    // read leaves an empty text, so close is -1 and the result false.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

// The processes that run this program file.
QList<qint64> processesOf(const QString& programFile)
{
    QList<qint64> found;
    // /proc/<pid>/exe names the resolved file, so the path has to be resolved as well before the
    // two can match.
    const QString program = QFileInfo(programFile).canonicalFilePath();
    // A path that does not exist resolves to an empty string. symLinkTarget() gives the same for a
    // process whose link cannot be read, so without this return such processes would be counted.
    if (program.isEmpty())
        return found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        // The number test drops entries such as "self" and "sys".
        if (isNumber && QFile::symLinkTarget(proc.filePath(entry) + QStringLiteral("/exe")) == program
            && processExists(pid))
            found << pid;
    }
    return found;
}
} // namespace

// The helpers build on each other through Instance: its pid leads to its windows, their titles
// pick out the main and the chat window, and those ids then direct clicks, keys and moves.
class tst_TrialXvfb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void trialInstancesChatAndLeaveNothingRunning();

private:
    // The names and chatAt are set at the start. The start loop of the test fills in pid and main,
    // and openChat() fills in chat, so a helper that uses one of them has to run after that step.
    struct Instance
    {
        QString name; // its folder, and the name the other holds it under
        QString other;
        // Where openChat() puts the chat window, clear of the main window of the same instance.
        QPoint chatAt;
        qint64 pid = 0;
        // Window ids in the text form that xdotool takes; empty until the window is found.
        QString main;
        QString chat;
    };

    bool xdotool(const QStringList& arguments, QByteArray* out = nullptr);
    QStringList windows(const Instance& instance);
    QString title(const QString& window);
    bool click(const QString& window, const QPoint& at, int count = 1);
    bool key(const QString& keys);
    bool move(const QString& window, const QPoint& to);
    bool goOnline(Instance& instance);
    bool openChat(Instance& instance);
    QString history(const Instance& instance);
    bool closeAndConfirm(const Instance& instance);
    QString picture(const QString& name) const;

    XvfbDisplay display;
    QString runs;
};

void tst_TrialXvfb::initTestCase()
{
    WISPLINE_REQUIRE_XVFB_TOOLS();
    WISPLINE_REQUIRE_I2PD();
    QVERIFY2(QFileInfo(ProgramRig::builtProgram()).isExecutable(), qPrintable(ProgramRig::builtProgram()));
    QVERIFY2(QFileInfo(QStringLiteral(CLIPTEXT)).isExecutable(), CLIPTEXT);
    // Two main windows and two chat windows side by side; there is no window manager to place them.
    QVERIFY2(display.start(QSize(1400, 900)), qPrintable(display.errorString()));
    runs = programRunsFolder();
}

bool tst_TrialXvfb::xdotool(const QStringList& arguments, QByteArray* out)
{
    return runXdotool(display, arguments, out);
}

QStringList tst_TrialXvfb::windows(const Instance& instance)
{
    return visibleWindowsOf(display, instance.pid);
}

QString tst_TrialXvfb::title(const QString& window)
{
    QByteArray out;
    // A failed call gives an empty title, which matches none of the titles looked for, so a window
    // that closes between listing and asking does no harm to the polling loops.
    return xdotool({ QStringLiteral("getwindowname"), window }, &out) ? QString::fromUtf8(out).trimmed()
                                                                      : QString();
}

bool tst_TrialXvfb::click(const QString& window, const QPoint& at, int count)
{
    // One xdotool run does the move and the clicks, with the point counted from the window's
    // corner. With a count of 2, the 80 ms between the presses make them a double click.
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1") });
}

bool tst_TrialXvfb::key(const QString& keys)
{
    // Each part between blanks becomes an argument of its own and is pressed in turn: "ctrl+a
    // ctrl+c" is two chords. No window is named, so the keys go to whatever has the focus, and
    // callers click or focus first.
    return xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50") }
        + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

bool tst_TrialXvfb::move(const QString& window, const QPoint& to)
{
    // With --sync the call returns once the window has moved, so a click that follows is not aimed
    // at the old place.
    return xdotool({ QStringLiteral("windowmove"), QStringLiteral("--sync"), window, QString::number(to.x()),
        QString::number(to.y()) });
}

// True means that the click and the keys were sent, not that the session is up; the test waits for
// that by the chat titles.
bool tst_TrialXvfb::goOnline(Instance& instance)
{
    // "Online" is the first entry of the own-state selector under the list.
    QByteArray out;
    if (!xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), instance.main }, &out))
        return false;
    QSize size;
    // The --shell form prints one NAME=value per line. WIDTH=300 and HEIGHT=600 lead to a click at
    // (150, 556), so the selector is found from the bottom edge at any window height.
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    // A QSize starts as -1 by -1, so a missing line leaves it empty and ends the attempt here.
    if (size.isEmpty() || !click(instance.main, QPoint(size.width() / 2, size.height() - 44)))
        return false;
    // The list of the selector has to be open before the keys arrive.
    QTest::qWait(300);
    // Home goes to the first entry whatever state was current; Return accepts it.
    return key(QStringLiteral("Home Return"));
}

bool tst_TrialXvfb::openChat(Instance& instance)
{
    // The other instance is the list's only entry; a double click opens its chat window.
    if (!click(instance.main, QPoint(46, 57), 2))
        return false;
    // The title goes on with the contact's state, so the window is matched by its beginning and
    // found whether the other is online yet or not.
    const QString prefix = QStringLiteral("Chat with: ") + instance.other;
    const bool opened = QTest::qWaitFor(
        [&] {
            for (const QString& id : windows(instance))
                if (title(id).startsWith(prefix))
                    instance.chat = id;
            return !instance.chat.isEmpty();
        },
        10000);
    return opened && move(instance.chat, instance.chatAt);
}

// An empty result stands for any failed step. The caller polls, so a failed attempt is followed by
// another until its time is up.
QString tst_TrialXvfb::history(const Instance& instance)
{
    // Selected and copied by keys, read from the X clipboard.
    if (!click(instance.chat, QPoint(225, 100)) || !key(QStringLiteral("ctrl+a ctrl+c")))
        return QString();
    // Gives the program time to take over the clipboard before it is read.
    QTest::qWait(300);
    // The clipboard is read by a separate program on the same display, as this test runs without a
    // GUI application and has no clipboard of its own.
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    reader.setProcessEnvironment(environment);
    reader.start(QStringLiteral(CLIPTEXT));
    if (!reader.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(reader.readAllStandardOutput());
}

bool tst_TrialXvfb::closeAndConfirm(const Instance& instance)
{
    // Without a tray, closing the main window asks before it quits; the question's default is Yes.
    if (!requestWindowClose(display, instance.main))
        return false;
    // The question is recognised as the window of this process that is neither the main nor the
    // chat window.
    QString question;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString& id : windows(instance))
                if (id != instance.main && id != instance.chat)
                    question = id;
            return !question.isEmpty();
        },
        10000);
    // No window manager hands the focus to the new window, so it is set before Return is sent.
    // Success means that the process has ended, not just that its windows are gone.
    return !question.isEmpty() && xdotool({ QStringLiteral("windowfocus"), question })
        && key(QStringLiteral("Return"))
        && QTest::qWaitFor([&] { return !processExists(instance.pid); }, 20000);
}

QString tst_TrialXvfb::picture(const QString& name) const
{
    return runs + QStringLiteral("/trial-") + name + QStringLiteral(".png");
}

void tst_TrialXvfb::trialInstancesChatAndLeaveNothingRunning()
{
    QTemporaryDir trial(runs + QStringLiteral("/trial-XXXXXX"));
    QTemporaryDir runtime;
    QVERIFY(trial.isValid() && runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No desktop: no portal or desktop file dialogs, no platform theme of a session.
    for (const char* name : { "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY",
             "QT_QPA_PLATFORMTHEME", "DBUS_SESSION_BUS_ADDRESS" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("WISPLINE_PROGRAM"), ProgramRig::builtProgram());
    environment.insert(QStringLiteral("WISPLINE_TRIAL_DIR"), trial.path());
    script.setProcessEnvironment(environment);
    // Errors of the script join its output, so that the message of a failed start below can show
    // both.
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
        { qEnvironmentVariable("WISPLINE_SOURCE_DIR", QStringLiteral(WISPLINE_DEFAULT_SOURCE_DIR))
                + QStringLiteral("/scripts/run.sh"),
            QStringLiteral("--trial") });
    QVERIFY(script.waitForStarted(5000));
    // A failing check must not leave the instances or the router behind: the script ends both on SIGTERM.
    const auto cleanUp = qScopeGuard([&] {
        // Runs on every way out of the function, a failed check included, and before the temporary
        // folders declared above are removed, so the programs do not lose their files while they
        // run.
        if (script.state() != QProcess::NotRunning) {
            script.terminate();
            if (!script.waitForFinished(20000)) {
                script.kill();
                script.waitForFinished(3000);
            }
        }
    });

    Instance first { QStringLiteral("first"), QStringLiteral("second"), QPoint(240, 0), 0, {}, {} };
    Instance second { QStringLiteral("second"), QStringLiteral("first"), QPoint(940, 0), 0, {}, {} };
    for (Instance* instance : { &first, &second }) {
        const QString program = trial.filePath(instance->name + QStringLiteral("/wispline"));
        const bool up = QTest::qWaitFor(
            [&] {
                const QList<qint64> pids = processesOf(program);
                // None or several processes give 0, and then no windows are asked for in this
                // round.
                instance->pid = pids.size() == 1 ? pids.first() : 0;
                for (const QString& id : instance->pid ? windows(*instance) : QStringList())
                    if (title(id) == QStringLiteral("Wispline"))
                        instance->main = id;
                // An ended script also stops the wait, rather than letting the 30 seconds run out.
                // The check below therefore tests main again and does not rely on up alone.
                return !instance->main.isEmpty() || script.state() == QProcess::NotRunning;
            },
            30000);
        QVERIFY2(up && !instance->main.isEmpty(),
            qPrintable(instance->name + QStringLiteral(" did not open its window; the script says: ")
                + QString::fromLocal8Bit(script.readAll())));
    }
    QFile pidFile(trial.filePath(QStringLiteral("router/i2pd.pid")));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    // A text that is no number becomes 0, which processExists() refuses, so a bad PID file fails
    // the next check.
    const qint64 routerPid = pidFile.readAll().trimmed().toLongLong();
    QVERIFY(processExists(routerPid));
    // Both main windows open at the screen's corner: the second's goes to the right.
    QVERIFY(move(second.main, QPoint(700, 0)));

    // Both sessions come up side by side (about 20 s on this router).
    QVERIFY(goOnline(first));
    QVERIFY(goOnline(second));
    QVERIFY2(openChat(first), "the first's chat window did not open");
    QVERIFY2(openChat(second), "the second's chat window did not open");
    const bool online = QTest::qWaitFor(
        [&] {
            // Both titles have to show the state, as each side learns of the other by itself.
            return title(first.chat) == QStringLiteral("Chat with: second       (Online)")
                && title(second.chat) == QStringLiteral("Chat with: first       (Online)");
        },
        120000);
    // Taken before the check, because a failed QVERIFY2 leaves the function and the windows are
    // then closed.
    if (!online)
        ProgramRig(display).grab(QString(), picture("not-online"));
    QVERIFY2(online,
        qPrintable(QStringLiteral("titles \"%1\" and \"%2\"; see %3")
                       .arg(title(first.chat), title(second.chat), picture("not-online"))));

    const QString hello = QStringLiteral("Hello from the first window");
    QVERIFY(click(first.chat, QPoint(225, 300)));
    QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), hello }));
    QVERIFY(key(QStringLiteral("Return")));
    QString shown;
    const bool arrived = QTest::qWaitFor(
        [&] {
            // Each round copies the whole history anew. It is kept outside the lambda so that a
            // failure can show the last text seen.
            shown = history(second);
            return shown.contains(QStringLiteral("first (")) && shown.contains(hello);
        },
        30000);
    QVERIFY2(arrived, qPrintable(QStringLiteral("the second's window shows: ") + shown));

    // Closing both windows ends the trial: the instances, then the router, by its PID, and the script.
    QVERIFY2(processExists(routerPid), "the router ended before the windows were closed");
    QVERIFY2(closeAndConfirm(first), "the first did not end after its window was closed");
    // Leaves a moment for a router that wrongly ends with the first instance to be gone by the
    // next check.
    QTest::qWait(500);
    QVERIFY2(processExists(routerPid), "the router ended while the second still ran");
    QVERIFY2(closeAndConfirm(second), "the second did not end after its window was closed");
    QVERIFY2(script.waitForFinished(20000), "the script still runs after both windows were closed");
    // The exit code means something only after a normal exit, so the status is compared first.
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    QVERIFY(!processExists(routerPid));
    QVERIFY(!QFile::exists(pidFile.fileName()));
    // Searched by program file and not by the pids noted above, so a process started later from
    // the same file would be found too.
    for (const Instance* instance : { &first, &second })
        QVERIFY(processesOf(trial.filePath(instance->name + QStringLiteral("/wispline"))).isEmpty());
}

QTEST_GUILESS_MAIN(tst_TrialXvfb)
#include "tst_trial_xvfb.moc"
