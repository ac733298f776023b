// Start, stop and probing of the tests' private i2pd.
#include "i2pdrouter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
// Runs one private i2pd through a shell script and talks to its SAM port to see whether it lives.
// start() chooses a folder and a port and passes them to launch(), which records the port and the
// running flag only on success; restart() launches again with the same two. stop() goes through
// the script, while kill() signals the process named by the PID file in the folder. The folder
// path ties these together: while it is empty there is nothing to stop, restart or report, and
// release() empties it.
const QString i2pdPath = QStringLiteral("/usr/sbin/i2pd");
// The script's status for a SAM port that another program took first.
constexpr int portTakenStatus = 3;

QString envOr(const char* name, const QString& fallback)
{
    // A variable that is set but empty counts as unset, so the fallback applies to both.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// The kernel's choice; the script refuses it should another program bind it before the router does.
quint16 freeLoopbackPort()
{
    // The probe's destructor closes the listener on return, which frees the port for the router. 0
    // means that listening failed.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

struct ScriptRun
{
    // Stays -1 for a script that timed out, crashed or could not be started, so none of these
    // looks like success or like a taken port.
    int status = -1;
    QString output;
};

ScriptRun runScript(const QString& script, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    // Error output is merged in, so the messages of a failing script end up in run.output too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"), QStringList { script } + arguments);
    ScriptRun run;
    if (!process.waitForFinished(timeoutMs)) {
        // This ends bash itself, not the processes it started. The short wait afterwards lets
        // QProcess collect it before its destructor runs.
        process.kill();
        process.waitForFinished(1000);
        run.output = QStringLiteral("%1 %2 did not finish within %3 ms; output: %4")
                         .arg(script, arguments.join(QLatin1Char(' ')))
                         .arg(timeoutMs)
                         .arg(QString::fromLocal8Bit(process.readAll()));
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return run;
}

bool processExists(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself contain spaces or parentheses, hence the search from the
    // end. In "812 (i2pd) S 1" the last ")" is at index 9 and the state letter at 11.
    const qsizetype close = text.lastIndexOf(')');
    // A zombie is gone for our purposes: nothing may reap an orphaned router.
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

QString tailOf(const QString& path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList all
        = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Of 20 non-empty lines with lines = 8, mid(12) keeps the last 8; of 5 lines, the negative
    // start is raised to 0 and all 5 stay.
    return all.mid(qMax(0, int(all.size()) - lines)).join(QLatin1Char('\n'));
}
} // namespace

QString bridgeSessionOptions()
{
    return QStringLiteral(
        "inbound.length=0 outbound.length=0 inbound.quantity=1 outbound.quantity=1 i2cp.leaseSetType=1");
}

bool I2pdRouter::isInstalled()
{
    return QFileInfo(i2pdPath).isExecutable();
}

QString I2pdRouter::missingText()
{
    return QStringLiteral("%1 is missing: the tests against a real SAM bridge need Debian's package i2pd "
                          "(scripts/setup.sh installs it)")
        .arg(i2pdPath);
}

I2pdRouter::~I2pdRouter()
{
    release();
}

void I2pdRouter::release()
{
    if (dir.isEmpty())
        return;
    const qint64 pid = routerPid();
    // stop() and kill() both clear the flag, so a set flag without a live process means that the
    // router ended by neither of them.
    if (running && !(pid > 0 && processExists(pid))) {
        qWarning("The private i2pd died on its own; its folder stays for a look: %s", qPrintable(dir));
    } else {
        stop();
        QDir(dir).removeRecursively();
    }
    dir.clear();
    running = false;
}

QString I2pdRouter::scriptPath() const
{
    return envOr("WISPLINE_SOURCE_DIR", QStringLiteral(WISPLINE_DEFAULT_SOURCE_DIR))
        + QStringLiteral("/scripts/i2pd-bridge.sh");
}

bool I2pdRouter::start()
{
    // An earlier router is stopped first, so one object never runs two.
    release();
    if (!isInstalled()) {
        error = missingText();
        return false;
    }
    const QString root = envOr("WISPLINE_BUILD_DIR", QStringLiteral(WISPLINE_DEFAULT_BUILD_DIR))
        + QStringLiteral("/bridge-runs");
    const QString name = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("router")
                                                                       : QCoreApplication::applicationName();
    // Program name, PID and a time in milliseconds keep parallel suites and repeated starts in
    // separate folders.
    dir = QStringLiteral("%1/%2-%3-%4")
              .arg(root, name)
              .arg(QCoreApplication::applicationPid())
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")));
    if (!QDir().mkpath(dir)) {
        error = QStringLiteral("cannot create the router's folder %1").arg(dir);
        return false;
    }
    // A port can be taken between the kernel's choice and the router's bind; another one then does.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 candidate = freeLoopbackPort();
        if (candidate == 0) {
            error = QStringLiteral("found no free port on 127.0.0.1");
            return false;
        }
        if (launch(candidate))
            return true;
        // Only a taken port is worth another try. Any other failure ends the loop, and the error
        // set by launch() remains for errorString().
        if (lastStatus != portTakenStatus)
            return false;
    }
    return false;
}

bool I2pdRouter::restart()
{
    // The port is set only by a successful launch, so a first start that failed does not count as
    // a start here.
    if (dir.isEmpty() || port == 0) {
        error = QStringLiteral("restart before any start");
        return false;
    }
    // After kill() the flag is already false and the script's stop is skipped; after a crash it is
    // still true and stop() runs before the relaunch.
    if (running)
        stop();
    return launch(port);
}

bool I2pdRouter::launch(quint16 samPort)
{
    const QStringList arguments { QStringLiteral("start"), QStringLiteral("--port"), QString::number(samPort),
        QStringLiteral("--dir"), dir, QStringLiteral("--owner"),
        QString::number(QCoreApplication::applicationPid()), QStringLiteral("--timeout"),
        QStringLiteral("20") };
    const ScriptRun run = runScript(scriptPath(), arguments, 30000);
    // Kept apart from the error text because start() decides by it whether to try another port.
    lastStatus = run.status;
    if (run.status != 0) {
        error = QStringLiteral("i2pd-bridge.sh start failed (status %1): %2").arg(run.status).arg(run.output);
        return false;
    }
    port = samPort;
    running = true;
    error.clear();
    return true;
}

void I2pdRouter::stop()
{
    if (dir.isEmpty())
        return;
    const ScriptRun run
        = runScript(scriptPath(), { QStringLiteral("stop"), QStringLiteral("--dir"), dir }, 15000);
    if (run.status != 0)
        qWarning("i2pd-bridge.sh stop failed (status %d): %s", run.status, qPrintable(run.output));
    // Cleared even if the script failed, which is only logged. The folder and port stay, since
    // restart() needs them.
    running = false;
}

void I2pdRouter::kill()
{
    const qint64 pid = routerPid();
    // Cleared before the signal, so release() treats this death as intended and removes the
    // folder.
    running = false;
    if (pid <= 0 || !processExists(pid))
        return;
    ::kill(pid_t(pid), SIGKILL);
    // SIGKILL takes effect asynchronously. Waiting up to 5 s for the process to vanish keeps a
    // following restart() from competing with it for the port.
    QElapsedTimer waited;
    waited.start();
    while (processExists(pid) && waited.elapsed() < 5000)
        QThread::msleep(10);
}

qint64 I2pdRouter::routerPid() const
{
    QFile file(dir + QStringLiteral("/i2pd.pid"));
    // The empty check comes before open(), so a path built from an empty folder name, "/i2pd.pid",
    // is not opened.
    if (dir.isEmpty() || !file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 pid = file.readAll().trimmed().toLongLong();
    // A recycled PID must not be killed: the router's command line names its folder.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // If the command line cannot be read, the PID is returned unchecked; callers still ask
    // processExists() about it.
    if (pid <= 0 || !cmdline.open(QIODevice::ReadOnly))
        return pid > 0 ? pid : -1;
    // Arguments are separated by NUL bytes and compared whole, so a folder whose name merely
    // begins like this one does not match.
    return cmdline.readAll().split('\0').contains(QStringLiteral("--datadir=%1").arg(dir).toLocal8Bit()) ? pid
                                                                                                         : -1;
}

bool I2pdRouter::isAlive() const
{
    if (port == 0)
        return false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("HELLO VERSION MIN=3.0 MAX=3.0\n");
    QElapsedTimer waited;
    waited.start();
    // The reply may arrive in several reads. All waits share one budget of 3 s: after 1200 ms the
    // next may last 1800.
    while (!socket.canReadLine() && waited.elapsed() < 3000)
        if (!socket.waitForReadyRead(int(3000 - waited.elapsed())))
            break;
    return socket.canReadLine() && socket.readLine().startsWith("HELLO REPLY RESULT=OK");
}

QString I2pdRouter::report() const
{
    if (dir.isEmpty())
        return QStringLiteral("no router was started");
    const qint64 pid = routerPid();
    QString text = pid > 0 && processExists(pid)
        ? QStringLiteral("router process %1 still exists").arg(pid)
        : QStringLiteral("the router process is gone (crashed or killed)");
    text += QStringLiteral(", SAM port %1, folder %2").arg(port).arg(dir);
    // A log that cannot be opened yields an empty text; if both do, the log part is left out.
    const QString log = tailOf(dir + QStringLiteral("/i2pd.log"), 8) + QLatin1Char('\n')
        + tailOf(dir + QStringLiteral("/i2pd.out"), 8);
    if (!log.trimmed().isEmpty())
        text += QStringLiteral("; end of its log:\n") + log.trimmed();
    return text;
}
