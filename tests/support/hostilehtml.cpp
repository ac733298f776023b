// Peer HTML that names devices, FIFOs and files, and a child process that renders it under a watchdog.
#include "hostilehtml.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>

namespace HostileHtml {

bool Folder::prepare()
{
    if (!dir.isValid())
        return false;
    fifo = dir.filePath(QStringLiteral("pipe"));
    return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0;
}

void addRows()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("image from /dev/zero") << "<img src=\"/dev/zero\"> words";
    QTest::newRow("image from /dev/zero by file URL") << "<img src=\"file:///dev/zero\"> words";
    QTest::newRow("image from a FIFO") << "<p>words <img src=\"%1\"></p>";
    QTest::newRow("image from a FIFO by relative path") << "<img src=\"pipe\"> words";
    QTest::newRow("image from a FIFO by file URL") << "<img src=\"file://%1\"> words";
    QTest::newRow("image from a FIFO past the resources") << "<img src=\":/../../..%1\"> words";
    QTest::newRow("image from a FIFO past qrc") << "<img src=\"qrc:/../../..%1\"> words";
    QTest::newRow("huge image from a FIFO") << "<img src=\"%1\" width=\"100000\" height=\"100000\"> words";
    QTest::newRow("style sheet from a FIFO") << "<p>words</p><link rel=\"stylesheet\" href=\"%1\">";
    QTest::newRow("imported style sheet from a FIFO") << "<style>@import url(%1);</style><p>words</p>";
    QTest::newRow("background image from a FIFO") << "<p style=\"background-image: url(%1)\">words</p>";
    QTest::newRow("table background from a FIFO")
        << "<table background=\"%1\"><tr><td background=\"%1\">words</td></tr></table>";
    QTest::newRow("list image from a FIFO") << "<ul style=\"list-style-image: url(%1)\"><li>words</li></ul>";
    // Past index 100 of a history line, where the chat window's link maker works, with an address beside it.
    QTest::newRow("image from a FIFO after a long text")
        << QString(120, QLatin1Char('.')) + " www.example.com <img src=\"file://%1\"> words";
}

QString repeated(const QString& piece, int count)
{
    QString all;
    all.reserve(piece.size() * count);
    for (int i = 0; i < count; ++i)
        all += piece;
    return all;
}

void addCostlyRows()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("copies");
    // About 1 KB: the layout doubles in cost with each level.
    QTest::newRow("tables nested 30 deep")
        << repeated("<table><tr><td>", 30) + "words" + repeated("</td></tr></table>", 30) << 1;
    QTest::newRow("huge column and row spans")
        << repeated("<table><tr><td colspan=\"65535\" rowspan=\"65535\">a</td></tr></table>", 200) + "words"
        << 2;
    QTest::newRow("line height past any screen")
        << "<p style=\"line-height:100000%\">" + repeated("a<br>", 3000) + "words</p>" << 1;
    // The parser and the list numbering grow with the square of these.
    QTest::newRow("bold nested 20000 deep") << repeated("<b>", 20000) + "words" << 12;
    QTest::newRow("lists nested 8000 deep") << repeated("<ul><li>", 8000) + "words" << 12;
    QTest::newRow("an ordered list of 13000 items")
        << "<ol>" + repeated("<li>x", 13000) + "<li>words</ol>" << 2;
}

int copiesAsked(int argc, char** argv)
{
    return argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 1;
}

ChildRun run(const QString& program, const QString& html, const Folder& folder, int copies)
{
    ChildOptions options;
    options.workingDirectory = folder.dir.path();
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return runChild(program,
        { html.contains(QLatin1String("%1")) ? html.arg(folder.fifo) : html, QString::number(copies) },
        options);
}

void reportPeakMemory()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "maxrss-kib=%ld\n", usage.ru_maxrss);
}

void runEventsFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace HostileHtml
