// Waiting on the event loop: it wakes at once for socket activity and a timer, and asks after every pass;
// and counting its turns.
#include "waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QTimer>

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    // Blocking in the event dispatcher instead of sleeping between passes (as QTest::qWaitFor does) keeps a
    // round trip from costing a pause; the tick wakes it for the deadline and for a condition that no event
    // announces.
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(5);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
    } while (!deadline.hasExpired());
    return done();
}

void settle(int ms)
{
    (void)waitUntil([] { return false; }, ms);
}

TurnCounter::TurnCounter()
{
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++count; });
    ticker.start(0);
}

int TurnCounter::mostInOneTurn(const QList<int>& stamps)
{
    QHash<int, int> perTurn;
    int most = 0;
    for (int turn : stamps)
        most = qMax(most, ++perTurn[turn]);
    return most;
}
