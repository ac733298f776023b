// _NET_WM_PING to a program's windows and the maps of its windows, read straight from the X server.
#include "windowping.h"

#include "benchsupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstring>
#include <sys/select.h>

namespace Bench {

namespace {
// A window that went (the program ended) is no reason to end this process.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The same message serves WmPinger and WindowWatch. The window goes in twice: as the addressee,
// which the answer replaces by the root, and as the third item, which still names the pinged
// window in the answer.
XEvent pingEvent(Window window, Atom protocols, Atom ping)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = long(window);
    return event;
}

// A window's property of this type and format, as the client library hands it over (32-bit items in longs);
// empty when it has none such.
QByteArray windowProperty(Display* x, Window window, Atom name, Atom type, int format, long length)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QByteArray value;
    // With format 32 each item takes a whole long, so one item is 8 bytes where long has 64 bits;
    // with format 8, five items are 5 bytes.
    if (XGetWindowProperty(
            x, window, name, 0, length, False, type, &actualType, &actualFormat, &items, &after, &data)
            == Success
        && data && actualFormat == format)
        value = QByteArray(reinterpret_cast<const char*>(data),
            qsizetype(items * (format == 32 ? sizeof(long) : size_t(format / 8))));
    // Xlib may hand over memory even when the format did not match, so it is freed outside that
    // check.
    if (data)
        XFree(data);
    return value;
}

// The program answers on the root window, with the pinged window in the message.
bool isPingAnswer(const XEvent& event, Window root, Atom protocols, Atom ping)
{
    return event.type == ClientMessage && event.xclient.message_type == protocols
        && Atom(event.xclient.data.l[0]) == ping && event.xclient.window == root;
}
} // namespace

// ---- WmPinger

WmPinger::WmPinger(const QString& display, const QString& window, int everyMs)
    : displayName(display.toLatin1())
    , window(window.toULongLong())
    , everyMs(everyMs)
{
    // Set before the thread starts, or run() could find it false and end at once. The thread is
    // started in the body because the mutex and the queue are declared after it and must exist
    // first.
    running = true;
    thread = std::thread([this] { run(); });
}

WmPinger::~WmPinger()
{
    // run() looks at the flag once per turn and sleeps at most 50 ms in between, so the join is
    // short once the display is open.
    running = false;
    thread.join();
}

double WmPinger::worstMs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    double worst = worst_;
    // The front is the oldest unanswered ping. With a worst answer of 12 ms and a ping sent 300 ms
    // ago the result is 300, so a hung program shows while it hangs.
    if (!sent.empty())
        worst = qMax(worst, (nowNs() - sent.front()) / 1e6);
    return worst;
}

int WmPinger::answered() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return answered_;
}

void WmPinger::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Pings under way stay in the queue: without them their late answers would be matched to later
    // pings. Their full delay therefore counts after the reset.
    worst_ = 0;
    answered_ = 0;
}

void WmPinger::run()
{
    XSetErrorHandler(ignoreErrors);
    // This connection is opened, used and closed in this thread alone; only the figures and the
    // queue are shared, under the mutex.
    Display* x = XOpenDisplay(displayName.constData());
    if (!x) {
        failure = true;
        return;
    }
    const Window root = DefaultRootWindow(x);
    // The answers go to those who listen to the root window's structure.
    XSelectInput(x, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(x, "_NET_WM_PING", False);
    qint64 nextPing = nowNs();
    while (running) {
        const qint64 now = nowNs();
        if (now >= nextPing) {
            XEvent event = pingEvent(Window(window), protocols, ping);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The lock covers only the queue, so that worstMs() never waits for the X server.
                sent.push_back(nowNs());
            }
            // With an empty event mask the server delivers the event to the client that created
            // the window.
            XSendEvent(x, Window(window), False, NoEventMask, &event);
            XFlush(x);
            // The beat is kept, but missed pings are not made up in a burst. At 100 ms, a ping due
            // at 1000 and sent at 1003 puts the next at 1100; sent at 1350, it puts the next at
            // 1350, and the beat goes on from there.
            nextPing = qMax(nextPing + qint64(everyMs) * 1000000, now);
        }
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (!isPingAnswer(event, root, protocols, ping))
                continue;
            // Answers come in the order of the pings.
            std::lock_guard<std::mutex> lock(mutex);
            if (sent.empty())
                continue;
            worst_ = qMax(worst_, (nowNs() - sent.front()) / 1e6);
            sent.pop_front();
            ++answered_;
        }
        fd_set read;
        FD_ZERO(&read);
        FD_SET(ConnectionNumber(x), &read);
        // The wait ends at the next ping, and after 50 ms at the latest to look at running again.
        // A ping already overdue would give a negative time, which select() refuses, hence the
        // zero.
        const qint64 waitNs = qBound(qint64(0), nextPing - nowNs(), qint64(50000000));
        timeval timeout { 0, long(waitNs / 1000) };
        select(ConnectionNumber(x) + 1, &read, nullptr, nullptr, &timeout);
    }
    XCloseDisplay(x);
}

// ---- WindowWatch

WindowWatch::WindowWatch(const QString& display)
{
    XSetErrorHandler(ignoreErrors);
    x = XOpenDisplay(display.toLatin1().constData());
    if (!x)
        return;
    // Maps of the root's children, and the answers to pings, which go to the root's listeners.
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask | StructureNotifyMask);
    protocolsAtom = XInternAtom(x, "WM_PROTOCOLS", False);
    pingAtom = XInternAtom(x, "_NET_WM_PING", False);
    pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    nameAtom = XInternAtom(x, "_NET_WM_NAME", False);
    utf8Atom = XInternAtom(x, "UTF8_STRING", False);
    // The selection holds before anything this process starts next can map a window.
    XSync(x, False);
}

WindowWatch::~WindowWatch()
{
    if (x)
        XCloseDisplay(x);
}

bool WindowWatch::waitForEvent(qint64 deadlineNs)
{
    // XPending comes before the sleep because events may already lie in Xlib's own queue, where
    // select() on the socket would not see them. A queued event gives true even past the deadline.
    while (!XPending(x)) {
        const qint64 left = deadlineNs - nowNs();
        if (left <= 0)
            return false;
        fd_set read;
        FD_ZERO(&read);
        FD_SET(ConnectionNumber(x), &read);
        // 2.5 s left become 2 s and 500000 microseconds.
        timeval timeout { long(left / 1000000000), long(left % 1000000000 / 1000) };
        select(ConnectionNumber(x) + 1, &read, nullptr, nullptr, &timeout);
    }
    return true;
}

WindowWatch::Mapped WindowWatch::waitForMapped(qint64 pid, const QString& title, qint64 deadlineNs)
{
    while (x && waitForEvent(deadlineNs)) {
        XEvent event;
        XNextEvent(x, &event);
        // Windows that bypass the window manager, such as menus and tooltips, are passed over.
        if (event.type != MapNotify || event.xmap.override_redirect)
            continue;
        // The time is taken before the pid and title are fetched, as each of these asks the server
        // and would add its round trip.
        const qint64 at = nowNs();
        const quint64 window = event.xmap.window;
        if (pidOf(window) == pid && titleOf(window) == title)
            return { window, at };
    }
    return {};
}

qint64 WindowWatch::ping(quint64 window, qint64 deadlineNs)
{
    if (!x)
        return 0;
    const Window root = DefaultRootWindow(x);
    XEvent event = pingEvent(Window(window), protocolsAtom, pingAtom);
    XSendEvent(x, Window(window), False, NoEventMask, &event);
    XFlush(x);
    // Other events read here are dropped, so a window mapped during a ping is not seen by a later
    // waitForMapped().
    while (waitForEvent(deadlineNs)) {
        XNextEvent(x, &event);
        if (isPingAnswer(event, root, protocolsAtom, pingAtom) && quint64(event.xclient.data.l[2]) == window)
            return nowNs();
    }
    return 0;
}

qint64 WindowWatch::pidOf(quint64 window)
{
    const QByteArray value = windowProperty(x, Window(window), pidAtom, XA_CARDINAL, 32, 1);
    unsigned long pid = 0;
    // A window without the property gives an empty value and so -1, which matches no real process.
    if (value.size() != qsizetype(sizeof pid))
        return -1;
    memcpy(&pid, value.constData(), sizeof pid);
    return qint64(pid);
}

QString WindowWatch::titleOf(quint64 window)
{
    // The length counts 32-bit units, so 1024 allows titles of up to 4096 bytes.
    QString title = QString::fromUtf8(windowProperty(x, Window(window), nameAtom, utf8Atom, 8, 1024));
    // Windows that set only the older WM_NAME are still found by their title.
    if (title.isEmpty()) {
        char* name = nullptr;
        if (XFetchName(x, Window(window), &name) && name)
            title = QString::fromLocal8Bit(name);
        if (name)
            XFree(name);
    }
    return title;
}

} // namespace Bench
