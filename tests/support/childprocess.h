// A helper program run under a watchdog: a child that hangs is killed and reported, never waited for.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

struct ChildRun
{
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QString out;
    QString err;
    qint64 maxRssKib = -1; // the child's "maxrss-kib=N" on stderr, where it reports one
};

struct ChildOptions
{
    QString workingDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Runs in the child between fork and exec (another user's rights, limits); async-signal-safe calls only.
    std::function<void()> beforeExec;
    int watchdogMs = 10000;
};

ChildRun runChild(const QString& program, const QStringList& arguments, const ChildOptions& options = {});
