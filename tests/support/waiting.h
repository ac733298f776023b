// The one way the suites wait: for a condition, or for a while to see that nothing more happens.
#pragma once

#include <functional>

// Runs the event loop, deferred deletions included, until done() holds or timeoutMs has passed; done() is
// asked first, so a condition that already holds costs no turn of the loop.
[[nodiscard]] bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the event loop for ms: whatever the code under test would still do in that time is done by then.
void settle(int ms = 60);
