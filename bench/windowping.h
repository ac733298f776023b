// A program's windows measured from outside: _NET_WM_PING, which Qt answers from its GUI thread, so that the
// delay of an answer is how long the program's event loop was busy; and the moment a window is mapped.
#pragma once

#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// Xlib's display, without its header's macros in every file that includes this one.
struct _XDisplay;

namespace Bench {

// A ping every interval to one window, from a thread of its own; the worst delay of the answers.
class WmPinger
{
public:
    WmPinger(const QString& display, const QString& window, int everyMs);
    ~WmPinger();
    WmPinger(const WmPinger&) = delete;
    WmPinger& operator=(const WmPinger&) = delete;

    // The worst delay since the last reset, counting a ping still unanswered by its age.
    double worstMs() const;
    int answered() const;
    void reset();
    bool failed() const { return failure; }

private:
    void run();

    const QByteArray displayName;
    const quint64 window;
    const int everyMs;
    std::atomic<bool> running { false };
    std::atomic<bool> failure { false };
    std::thread thread;
    mutable std::mutex mutex;
    std::deque<qint64> sent;
    double worst_ = 0;
    int answered_ = 0;
};

// One connection to the display that sees top-level windows mapped, from the moment it opens, and pings
// them. Its calls wait in the calling thread.
class WindowWatch
{
public:
    explicit WindowWatch(const QString& display);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool isOpen() const { return x != nullptr; }

    struct Mapped
    {
        quint64 window = 0;
        qint64 atNs = 0; // when this process read the map from the server (nowNs)
    };
    // The next window mapped on the screen whose _NET_WM_PID is `pid` and whose title is `title`; none
    // (window 0) by the deadline (nowNs).
    Mapped waitForMapped(qint64 pid, const QString& title, qint64 deadlineNs);
    // One ping to the window and the moment its answer was read (nowNs), or 0 when none came by the deadline.
    qint64 ping(quint64 window, qint64 deadlineNs);

private:
    // Waits for the server's next event or the deadline; false at the deadline.
    bool waitForEvent(qint64 deadlineNs);
    QString titleOf(quint64 window);
    qint64 pidOf(quint64 window);

    _XDisplay* x = nullptr;
    unsigned long protocolsAtom = 0;
    unsigned long pingAtom = 0;
    unsigned long pidAtom = 0;
    unsigned long nameAtom = 0;
    unsigned long utf8Atom = 0;
};

} // namespace Bench
