// Runs a helper program and kills it once its watchdog runs out.
#include "childprocess.h"

#include <QProcess>
#include <QRegularExpression>

// Fills the result in stages, so callers read finished first. A failed start returns the defaults,
// as does a kill: finished false, exitCode -1, no output. Only a child that ended by itself has
// its streams and exit code read.
ChildRun runChild(const QString& program, const QStringList& arguments, const ChildOptions& options)
{
    ChildRun result;
    QProcess child;
    if (!options.workingDirectory.isEmpty())
        child.setWorkingDirectory(options.workingDirectory);
    child.setProcessEnvironment(options.environment);
    if (options.beforeExec)
        child.setChildProcessModifier(options.beforeExec);
    child.start(program, arguments);
    if (!child.waitForStarted())
        return result;
    result.finished = child.waitForFinished(options.watchdogMs);
    if (!result.finished) {
        child.kill();
        // kill() does not wait, so this second wait lets the process end before child is
        // destroyed.
        child.waitForFinished();
        return result;
    }
    result.crashed = child.exitStatus() != QProcess::NormalExit;
    result.exitCode = child.exitCode();
    result.out = QString::fromUtf8(child.readAllStandardOutput());
    result.err = QString::fromUtf8(child.readAllStandardError());
    // "maxrss-kib=2048" gives 2048; no match leaves -1.
    const QRegularExpressionMatch rss
        = QRegularExpression(QStringLiteral("maxrss-kib=(\\d+)")).match(result.err);
    if (rss.hasMatch())
        result.maxRssKib = rss.captured(1).toLongLong();
    return result;
}
