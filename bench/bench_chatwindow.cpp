// The chat window with long histories: opening it, and keeping it open while lines arrive.
#include "CCore.h"
#include "CUser.h"
#include "benchsupport.h"
#include "form_ChatWidget.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>

#include <cstdio>
#include <memory>

using namespace Bench;

namespace {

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

void closeWindow(form_ChatWidget* window)
{
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool lastLineShown(form_ChatWidget* window)
{
    auto* view = window->findChild<QPlainTextEdit*>(QStringLiteral("chat"));
    const QPoint bottom(5, view->viewport()->height() - 8);
    return view->cursorForPosition(bottom).block() == view->document()->lastBlock();
}

// From the constructor to the window painted, its history at the end; in milliseconds.
double openOnce(CUser* user, CCore* core, bool* shownAtEnd)
{
    const qint64 started = nowNs();
    auto* window = new form_ChatWidget(user, core, nullptr);
    window->show();
    QCoreApplication::processEvents();
    window->repaint();
    const qint64 ended = nowNs();
    *shownAtEnd = lastLineShown(window);
    closeWindow(window);
    return double(ended - started) / 1e6;
}

Summary openTimes(CUser* user, CCore* core, int repeat, bool* shownAtEnd)
{
    bool ignored = false;
    openOnce(user, core, &ignored); // fonts, the form, the icons
    std::vector<double> times;
    *shownAtEnd = true;
    for (int i = 0; i < repeat && !interrupted(); ++i) {
        bool atEnd = false;
        times.push_back(openOnce(user, core, &atEnd));
        *shownAtEnd = *shownAtEnd && atEnd;
    }
    return summarize(times);
}

} // namespace

int main(int argc, char** argv)
{
    useOffscreenPlatform();
    QApplication app(argc, argv);
    catchInterrupts();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The chat window on long histories."));
    parser.addHelpOption();
    const QCommandLineOption linesOption(QStringLiteral("lines"),
        QStringLiteral("History lines to open on (default 10000)."), QStringLiteral("n"),
        QStringLiteral("10000"));
    const QCommandLineOption smallOption(QStringLiteral("small"),
        QStringLiteral("History lines of the small case (default 10)."), QStringLiteral("n"),
        QStringLiteral("10"));
    const QCommandLineOption repeatOption(QStringLiteral("repeat"),
        QStringLiteral("Openings measured per case (default 7)."), QStringLiteral("n"), QStringLiteral("7"));
    const QCommandLineOption floodOption(QStringLiteral("flood"),
        QStringLiteral("Lines received with the window open (default 20000)."), QStringLiteral("n"),
        QStringLiteral("20000"));
    parser.addOptions({ linesOption, smallOption, repeatOption, floodOption });
    parser.process(app);
    const int lines = parser.value(linesOption).toInt();
    const int small = parser.value(smallOption).toInt();
    const int repeat = parser.value(repeatOption).toInt();
    const int flood = parser.value(floodOption).toInt();

    messageDocuments();
    TestProgramDir dir;
    CCore core;
    CUser* few = reachableContact(core, 1, QStringLiteral("few"));
    CUser* many = reachableContact(core, 2, QStringLiteral("many"));
    fill(few, small);
    fill(many, lines);

    bool smallAtEnd = false;
    bool largeAtEnd = false;
    const Summary smallOpen = openTimes(few, &core, repeat, &smallAtEnd);
    const Summary largeOpen = openTimes(many, &core, repeat, &largeAtEnd);
    std::printf("opening the window, median of %d (min, max):\n", repeat);
    std::printf("  %6d lines: %8.2f ms (%.2f, %.2f)%s\n", small, smallOpen.median, smallOpen.min,
        smallOpen.max, smallAtEnd ? "" : "  the last line was not shown");
    std::printf("  %6d lines: %8.2f ms (%.2f, %.2f)%s\n", lines, largeOpen.median, largeOpen.min,
        largeOpen.max, largeAtEnd ? "" : "  the last line was not shown");
    std::printf("  %d/%d lines: %.1fx\n", lines, small, largeOpen.median / smallOpen.median);

    // Lines arriving with the window open, a turn of the event loop every 50 lines as peers' reads come.
    CUser* flooded = reachableContact(core, 3, QStringLiteral("flooded"));
    auto* window = new form_ChatWidget(flooded, &core, nullptr);
    window->show();
    QCoreApplication::processEvents();
    constexpr int step = 1000;
    std::vector<double> perLineUs;
    qint64 rssAtCap = 0;
    qint64 rssAtEnd = 0;
    qint64 started = nowNs();
    for (int i = 0; i < flood && !interrupted(); ++i) {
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
    closeWindow(window);
    if (perLineUs.size() < 2 || rssAtCap == 0) {
        std::printf("receiving: too few lines for figures (--flood of at least %lld)\n",
            static_cast<long long>(CUser::MaxHistoryLines));
        return interrupted() ? 130 : 1;
    }
    const double first = perLineUs.front();
    const double last = perLineUs.back();
    const size_t atCap = size_t(CUser::MaxHistoryLines / step);
    std::printf("receiving %d lines with the window open (µs per line, each %d lines):\n", flood, step);
    for (size_t i = 0; i < perLineUs.size(); ++i)
        if (i == 0 || i + 1 == atCap || i == atCap || i + 1 == perLineUs.size())
            std::printf("  lines %6zu-%6zu: %8.1f µs\n", i * step + 1, (i + 1) * step, perLineUs[i]);
    std::printf("  last/first: %.2fx%s\n", last / first, floodAtEnd ? "" : "  the last line was not shown");
    if (perLineUs.size() > atCap)
        std::printf("  last/first past the cap (lines %zu-%zu): %.2fx\n", atCap * step + 1,
            (atCap + 1) * step, last / perLineUs[atCap]);
    std::printf("  resident set: %lld KiB at %lld lines, %lld KiB at %d: %.2fx\n",
        static_cast<long long>(rssAtCap), static_cast<long long>(CUser::MaxHistoryLines),
        static_cast<long long>(rssAtEnd), flood, double(rssAtEnd) / double(rssAtCap));
    return interrupted() ? 130 : 0;
}
