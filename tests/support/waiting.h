// The one way the suites wait: for a condition, or for a while to see that nothing more happens; and the
// count of the event loop's turns meanwhile.
#pragma once

#include <QList>
#include <QTimer>

#include <functional>

// Runs the event loop, deferred deletions included, until done() holds or timeoutMs has passed; done() is
// asked first, so a condition that already holds costs no turn of the loop.
[[nodiscard]] bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for ms: whatever the code under test would still do in that time is done by then.
void settle(int ms = 60);

// A timer that fires at every turn of the event loop: what happened at one count happened in one turn.
class TurnCounter
{
public:
    TurnCounter();
    int turns() const { return count; }
    void stop() { ticker.stop(); }
    // The most that happened in one turn, of events stamped with their turn.
    static int mostInOneTurn(const QList<int>& stamps);

private:
    int count = 0;
    QTimer ticker;
};
