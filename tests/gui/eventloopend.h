// Whether an action lets the program's event loop end, as closing its last window should.
#pragma once

#include <functional>

// Runs the application's event loop, does `action` from inside it and tells whether the loop ended by itself
// (the last visible window closed) within the time; Qt reports the last window only while exec() runs.
bool endsTheEventLoop(const std::function<void()>& action, int timeoutMs = 5000);
