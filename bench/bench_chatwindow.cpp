// The chat window with long histories: opening it as a user meets it, and keeping it open while lines arrive.
//
// The figures that count are taken under a private Xvfb: from the constructor to the window mapped, its
// history painted and a _NET_WM_PING to it answered, which Qt does from the GUI thread once its event loop is
// free. The same under the offscreen platform follows, where no window system takes part.
#include "CCore.h"
#include "CUser.h"
#include "benchsupport.h"
#include "form_ChatWidget.h"
#include "programrig.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <X11/Xlib.h>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Bench;

namespace {
constexpr int waitLimitMs = 30000;

// A message as the chat window's input writes it, with an address in every tenth one.
QString messageDocument(int n)
{
    QTextEdit edit;
    edit.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QString text = QStringLiteral("Message %1: how are you doing today? Fine, thanks.").arg(n);
    if (n % 10 == 0)
        text += QStringLiteral(" See https://example.org/page/%1").arg(n);
    edit.setPlainText(text);
    return edit.toHtml();
}

// Made before anything is measured: an input box per message would cost more than the window.
const QStringList& messageDocuments()
{
    static const QStringList documents = [] {
        QStringList all;
        for (int i = 0; i < 1000; ++i)
            all << messageDocument(i);
        return all;
    }();
    return documents;
}

// As a chat makes them: the user's lines and the contact's in turn.
void say(CUser* user, int n)
{
    const QString& document = messageDocuments().at(n % messageDocuments().size());
    if (n % 2 == 0)
        user->slotSendChatMessage(document);
    else
        user->incomingNewChatMessage(document);
}

void fill(CUser* user, int lines)
{
    for (int i = 0; i < lines; ++i)
        say(user, i);
}

CUser* reachableContact(CCore& core, int n, const QString& name)
{
    core.addNewUser(name, testDestination(n), 0, false);
    CUser* user = core.getUserByI2PDestination(testDestination(n));
    // Online with no stream behind it: an own line is written nowhere and enters the history as sent.
    user->setConnectionStatus(CONNECTION_ONLINE);
    user->setOnlineState(ONLINESTATE_ONLINE);
    return user;
}

QPlainTextEdit* historyView(form_ChatWidget* window)
{
    return window->findChild<QPlainTextEdit*>(QStringLiteral("chat"));
}

bool lastLineShown(form_ChatWidget* window)
{
    QPlainTextEdit* view = historyView(window);
    const QPoint bottom(5, view->viewport()->height() - 8);
    return view->cursorForPosition(bottom).block() == view->document()->lastBlock();
}

// Runs the event loop, waiting for events rather than polling, until done() holds; false after the limit.
bool runUntil(const std::function<bool()>& done)
{
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(waitLimitMs);
    while (!done()) {
        if (!limit.isActive() || interrupted())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// When a window answers: under X11 a _NET_WM_PING sent over a connection of our own comes back; elsewhere an
// event posted to the loop is delivered.
class Answers
{
public:
    Answers()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        x = XOpenDisplay(nullptr);
        if (!x)
            return;
        root = DefaultRootWindow(x);
        // Qt answers on the root window, to those who listen to its structure.
        XSelectInput(x, root, StructureNotifyMask);
        protocols = XInternAtom(x, "WM_PROTOCOLS", False);
        ping = XInternAtom(x, "_NET_WM_PING", False);
        XSync(x, False);
        notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(x), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    }
    ~Answers()
    {
        notifier.reset();
        if (x)
            XCloseDisplay(x);
    }
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    bool usable() const { return x || QGuiApplication::platformName() != QLatin1String("xcb"); }
    QString how() const
    {
        return x ? QStringLiteral("a _NET_WM_PING answered") : QStringLiteral("a posted event delivered");
    }

    // Asks the window and runs the event loop until it answered; the time of the answer, or 0.
    qint64 ask(QWidget* window)
    {
        answeredAt = 0;
        if (!x) {
            QTimer::singleShot(0, [this] { answeredAt = nowNs(); });
        } else {
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = Window(window->winId());
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(ping);
            event.xclient.data.l[1] = ++serial;
            event.xclient.data.l[2] = long(window->winId());
            XSendEvent(x, Window(window->winId()), False, NoEventMask, &event);
            XFlush(x);
        }
        return runUntil([this] {
            read();
            return answeredAt != 0;
        })
            ? answeredAt
            : 0;
    }

    // What the server still has queued for the window system has been done.
    void sync()
    {
        if (x)
            XSync(x, False);
    }

private:
    void read()
    {
        if (!x)
            return;
        while (XPending(x)) {
            XEvent event;
            XNextEvent(x, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols
                && Atom(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == serial)
                answeredAt = nowNs();
        }
    }

    Display* x = nullptr;
    Window root = 0;
    Atom protocols = 0;
    Atom ping = 0;
    long serial = 0;
    qint64 answeredAt = 0;
    std::unique_ptr<QSocketNotifier> notifier;
};

class PaintSeen : public QObject
{
public:
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen = seen || event->type() == QEvent::Paint;
        return false;
    }
};

void closeWindow(form_ChatWidget* window, Answers& answers)
{
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    answers.sync();
    QCoreApplication::processEvents();
}

struct Opening
{
    double ms = 0;
    bool ok = false;
    bool shownAtEnd = false;
};

// From the constructor to the window exposed with its history painted and the window answering.
Opening openOnce(CUser* user, CCore* core, Answers& answers)
{
    Opening opening;
    const qint64 started = nowNs();
    auto* window = new form_ChatWidget(user, core, nullptr);
    PaintSeen painted;
    historyView(window)->viewport()->installEventFilter(&painted);
    window->show();
    const bool shown = runUntil(
        [&] { return painted.seen && window->windowHandle() && window->windowHandle()->isExposed(); });
    const qint64 answered = shown ? answers.ask(window) : 0;
    historyView(window)->viewport()->removeEventFilter(&painted);
    opening.ok = answered != 0;
    opening.ms = double(answered - started) / 1e6;
    opening.shownAtEnd = lastLineShown(window);
    closeWindow(window, answers);
    return opening;
}

struct Openings
{
    Summary times;
    bool ok = true;
    bool shownAtEnd = true;
};

Openings openTimes(CUser* user, CCore* core, int repeat, Answers& answers)
{
    Openings all;
    openOnce(user, core, answers); // fonts, the form, the icons
    std::vector<double> times;
    for (int i = 0; i < repeat && !interrupted(); ++i) {
        const Opening opening = openOnce(user, core, answers);
        all.ok = all.ok && opening.ok;
        all.shownAtEnd = all.shownAtEnd && opening.shownAtEnd;
        times.push_back(opening.ms);
    }
    all.times = summarize(times);
    return all;
}

void printOpening(int lines, const Openings& openings)
{
    std::printf("  %6d lines: %8.2f ms (%.2f, %.2f)%s%s\n", lines, openings.times.median, openings.times.min,
        openings.times.max, openings.ok ? "" : "  NOT ALL OPENINGS ANSWERED",
        openings.shownAtEnd ? "" : "  the last line was not shown");
}

// Lines arriving with the window open, a turn of the event loop every 50 lines as peers' reads come.
int flood(CCore& core, int lines, Answers& answers)
{
    CUser* flooded = reachableContact(core, 3, QStringLiteral("flooded"));
    auto* window = new form_ChatWidget(flooded, &core, nullptr);
    window->show();
    QCoreApplication::processEvents();
    constexpr int step = 1000;
    std::vector<double> perLineUs;
    qint64 rssAtCap = 0;
    qint64 rssAtEnd = 0;
    qint64 started = nowNs();
    for (int i = 0; i < lines && !interrupted(); ++i) {
        say(flooded, i + 1);
        if (i % 50 == 49)
            QCoreApplication::processEvents();
        if ((i + 1) % step == 0) {
            const qint64 now = nowNs();
            perLineUs.push_back(double(now - started) / 1e3 / step);
            started = now;
            if (i + 1 == CUser::MaxHistoryLines)
                rssAtCap = rssKiB();
        }
    }
    rssAtEnd = rssKiB();
    const bool floodAtEnd = lastLineShown(window);
    closeWindow(window, answers);
    if (perLineUs.size() < 2 || rssAtCap == 0) {
        std::printf("receiving: too few lines for figures (--flood of at least %lld)\n",
            static_cast<long long>(CUser::MaxHistoryLines));
        return 1;
    }
    const double first = perLineUs.front();
    const double last = perLineUs.back();
    const size_t atCap = size_t(CUser::MaxHistoryLines / step);
    std::printf("receiving %d lines with the window open (µs per line, each %d lines):\n", lines, step);
    for (size_t i = 0; i < perLineUs.size(); ++i)
        if (i == 0 || i + 1 == atCap || i == atCap || i + 1 == perLineUs.size())
            std::printf("  lines %6zu-%6zu: %8.1f µs\n", i * step + 1, (i + 1) * step, perLineUs[i]);
    std::printf("  last/first: %.2fx%s\n", last / first, floodAtEnd ? "" : "  the last line was not shown");
    if (perLineUs.size() > atCap)
        std::printf("  last/first past the cap (lines %zu-%zu): %.2fx\n", atCap * step + 1,
            (atCap + 1) * step, last / perLineUs[atCap]);
    std::printf("  resident set: %lld KiB at %lld lines, %lld KiB at %d: %.2fx\n",
        static_cast<long long>(rssAtCap), static_cast<long long>(CUser::MaxHistoryLines),
        static_cast<long long>(rssAtEnd), lines, double(rssAtEnd) / double(rssAtCap));
    return 0;
}

struct Options
{
    int lines = 10000;
    int small = 10;
    int repeat = 7;
    int flood = 20000;
};

// The measuring process, on the platform its environment names.
int measure(int argc, char** argv, const Options& options)
{
    useOffscreenPlatform();
    QApplication app(argc, argv);
    catchInterrupts();
    Answers answers;
    if (!answers.usable()) {
        std::printf("no connection of our own to the X server\n");
        return 1;
    }
    messageDocuments();
    TestProgramDir dir;
    CCore core;
    CUser* few = reachableContact(core, 1, QStringLiteral("few"));
    CUser* many = reachableContact(core, 2, QStringLiteral("many"));
    fill(few, options.small);
    fill(many, options.lines);

    const Openings small = openTimes(few, &core, options.repeat, answers);
    const Openings large = openTimes(many, &core, options.repeat, answers);
    std::printf("opening the window on platform %s (created, filled, shown, painted, %s), median of %d "
                "(min, max):\n",
        qPrintable(QGuiApplication::platformName()), qPrintable(answers.how()), options.repeat);
    printOpening(options.small, small);
    printOpening(options.lines, large);
    std::printf(
        "  %d/%d lines: %.1fx\n", options.lines, options.small, large.times.median / small.times.median);
    std::fflush(stdout);
    int status = small.ok && large.ok ? 0 : 1;
    if (options.flood > 0 && !interrupted())
        status = qMax(status, flood(core, options.flood, answers));
    return interrupted() ? 130 : status;
}

// Runs the measuring process on one platform; its figures go to our output as they come.
int measureIn(const QProcessEnvironment& environment, const Options& options, int flood)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--measure"), QStringLiteral("--lines"), QString::number(options.lines),
            QStringLiteral("--small"), QString::number(options.small), QStringLiteral("--repeat"),
            QString::number(options.repeat), QStringLiteral("--flood"), QString::number(flood) });
    if (!child.waitForStarted()) {
        std::printf("the measuring process did not start: %s\n", qPrintable(child.errorString()));
        return 1;
    }
    while (!child.waitForFinished(200)) {
        if (interrupted()) {
            child.kill();
            child.waitForFinished();
            return 130;
        }
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool measuring = false;
    {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "The chat window on long histories: opened under a private Xvfb and offscreen, then left open "
            "under Xvfb while lines arrive."));
        parser.addHelpOption();
        const QCommandLineOption linesOption(QStringLiteral("lines"),
            QStringLiteral("History lines to open on (default 10000)."), QStringLiteral("n"),
            QStringLiteral("10000"));
        const QCommandLineOption smallOption(QStringLiteral("small"),
            QStringLiteral("History lines of the small case (default 10)."), QStringLiteral("n"),
            QStringLiteral("10"));
        const QCommandLineOption repeatOption(QStringLiteral("repeat"),
            QStringLiteral("Openings measured per case (default 7)."), QStringLiteral("n"),
            QStringLiteral("7"));
        const QCommandLineOption floodOption(QStringLiteral("flood"),
            QStringLiteral("Lines received with the window open (default 20000, 0 for none)."),
            QStringLiteral("n"), QStringLiteral("20000"));
        // The process that measures, on the platform of its environment.
        QCommandLineOption measureOption(QStringLiteral("measure"));
        measureOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOptions({ linesOption, smallOption, repeatOption, floodOption, measureOption });
        parser.process(app);
        options = { parser.value(linesOption).toInt(), parser.value(smallOption).toInt(),
            parser.value(repeatOption).toInt(), parser.value(floodOption).toInt() };
        measuring = parser.isSet(measureOption);
        if (!measuring) {
            catchInterrupts();
            XvfbDisplay display;
            int status = 0;
            if (!display.start(QSize(1280, 800))) {
                std::printf(
                    "no Xvfb, no figures under a window system: %s\n", qPrintable(display.errorString()));
                status = 1;
            } else {
                QProcessEnvironment xvfb = QProcessEnvironment::systemEnvironment();
                xvfb.insert(QStringLiteral("DISPLAY"), display.name());
                xvfb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                status = measureIn(xvfb, options, options.flood);
            }
            std::fflush(stdout);
            if (!interrupted()) {
                QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
                offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                status = qMax(status, measureIn(offscreen, options, 0));
            }
            return interrupted() ? 130 : status;
        }
    }
    return measure(argc, argv, options);
}
