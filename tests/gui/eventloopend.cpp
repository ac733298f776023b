// Runs the application's event loop around one action.
#include "eventloopend.h"

#include <QCoreApplication>
#include <QTimer>

bool endsTheEventLoop(const std::function<void()>& action, int timeoutMs)
{
    constexpr int timedOut = 97;
    QTimer act;
    act.setSingleShot(true);
    QObject::connect(&act, &QTimer::timeout, action);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(timedOut); });
    // The zero timer fires once exec() runs, so the action happens inside the loop. If the loop
    // outlives `timeoutMs`, the watchdog ends it with `timedOut`.
    act.start(0);
    watchdog.start(timeoutMs);
    return QCoreApplication::exec() != timedOut;
}
