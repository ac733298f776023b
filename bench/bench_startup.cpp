// Start-up with long contact lists. The whole program: the built program started under a private Xvfb until
// its main window is mapped and answers a _NET_WM_PING. The main window alone: built in a process of its own
// until its list holds every contact and is laid out.
#include "appconfig.h"
#include "benchsupport.h"
#include "form_MainWindow.h"
#include "programrig.h"
#include "windowping.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

using namespace Bench;

namespace {
constexpr int childTimeoutMs = 120000;
const QList<int> sizes { 0, 1000, 10000 };

QByteArray destination(QRandomGenerator& random)
{
    static const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-~");
    QByteArray text(516, 'A');
    for (int i = 0; i < 512; ++i)
        text[i] = alphabet.at(int(random.bounded(alphabet.size())));
    return text;
}

// users.config with `contacts` contacts, every tenth one invisible, as the program writes it.
QByteArray usersConfig(int contacts)
{
    QRandomGenerator random(quint32(contacts) + 1);
    QByteArray text;
    for (int i = 0; i < contacts; ++i) {
        text += "Nick:\tcontact " + QByteArray::number(i) + "\r\n";
        text += "I2PDest:\t" + destination(random) + "\r\n";
        text += QByteArray("Invisible:\t") + (i % 10 == 9 ? "true" : "false") + "\r\n";
    }
    return text;
}

// A port that refuses: going online is not what is measured, and nothing is dialled at start anyway.
quint16 closedPort()
{
    QTcpServer holder;
    holder.listen(QHostAddress::LocalHost);
    return holder.serverPort();
}

// ---- The whole program

struct ProgramStart
{
    bool ok = false;
    double mappedMs = 0;
    double answeringMs = 0;
};

int failed(const QString& why, int status = 1)
{
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(why));
    return status;
}

// The contact list's part of the window, between the tool bar and the own-state selector (whose "Offline" is
// red as well), shows every listed contact offline: red state icons.
bool listShown(ProgramRig& program, const QString& window, int red, const QString& file)
{
    return waitUntil(
        [&] {
            const QImage picture = program.grab(window, file);
            const QRect list(0, 40, picture.width(), picture.height() - 100);
            return !picture.isNull() && pixelsWithHue(picture, list, red) > 0;
        },
        10000);
}

// One start: exec, the main window mapped, its first answer to a ping; then the quit the program takes on
// SIGTERM. With `picture`, the list is looked at after the measure.
ProgramStart startOnce(const XvfbDisplay& display, const QByteArray& users, quint16 port, int red,
    const QString& picture = QString())
{
    ProgramStart start;
    ProgramRig program(display);
    if (!program.prepare()) {
        failed(program.errorString());
        return start;
    }
    program.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
    program.setValue(QStringLiteral("Network/SamPort"), port);
    program.writeFile(QStringLiteral("users.config"), users);
    // Open before the start, so that no map goes unseen.
    WindowWatch watch(display.name());
    if (!watch.isOpen()) {
        failed(QStringLiteral("cannot open display ") + display.name());
        return start;
    }
    const qint64 started = nowNs();
    if (!program.start()) {
        failed(program.errorString());
        return start;
    }
    const qint64 deadline = started + qint64(childTimeoutMs) * 1000000;
    const WindowWatch::Mapped mapped
        = watch.waitForMapped(program.pid(), QStringLiteral("Wispline"), deadline);
    const qint64 answered = mapped.window ? watch.ping(mapped.window, deadline) : 0;
    if (!answered) {
        failed(QStringLiteral("no main window mapped and answering within %1 ms; the program's output:\n%2")
                   .arg(childTimeoutMs)
                   .arg(QString::fromLocal8Bit(program.output())));
        return start;
    }
    start.mappedMs = double(mapped.atNs - started) / 1e6;
    start.answeringMs = double(answered - started) / 1e6;
    const QString window = QString::number(mapped.window);
    const bool shown = picture.isEmpty() || users.isEmpty() || listShown(program, window, red, picture);
    if (!shown)
        failed(QStringLiteral("the list shows no contact: ") + picture);
    program.sendSignal(SIGTERM);
    const bool ended = program.waitForExit(60000) && !program.crashed() && program.exitCode() == 0;
    if (!ended)
        failed(QStringLiteral("the program did not end well after SIGTERM: ") + program.errorString());
    start.ok = shown && ended;
    return start;
}

int measureProgram(int runs)
{
    const QString missing = missingProgramRigTools();
    if (!missing.isEmpty())
        return failed(missing, 2);
    XvfbDisplay display;
    if (!display.start(QSize(1024, 768)))
        return failed(display.errorString(), 2);
    const QString source = qEnvironmentVariable("WISPLINE_SOURCE_DIR", QStringLiteral("."));
    const int red = iconHue(source + QStringLiteral("/resources/icons/red.png"));
    const QString pictures = QDir(programRunsFolder()).filePath(QStringLiteral("bench-startup"));
    QDir(pictures).removeRecursively();
    QDir().mkpath(pictures);
    std::printf("  the whole program (%s): exec to the main window mapped and answering a _NET_WM_PING; "
                "pictures in %s\n",
        qPrintable(ProgramRig::builtProgram()), qPrintable(pictures));
    std::fflush(stdout);

    const quint16 port = closedPort();
    QList<QByteArray> lists;
    for (const int contacts : sizes)
        lists << usersConfig(contacts);
    // The first start of each size warms the file cache and shows the list is there.
    for (int i = 0; i < sizes.size(); ++i) {
        const QString picture = QDir(pictures).filePath(QStringLiteral("startup-%1.png").arg(sizes[i]));
        if (!startOnce(display, lists[i], port, red, picture).ok)
            return 1;
    }
    // The sizes take turns, so that the machine's load weighs on each alike.
    QList<std::vector<double>> mapped(sizes.size());
    QList<std::vector<double>> answering(sizes.size());
    for (int run = 0; run < runs && !interrupted(); ++run) {
        for (int i = 0; i < sizes.size(); ++i) {
            const ProgramStart start = startOnce(display, lists[i], port, red);
            if (!start.ok)
                return 1;
            mapped[i].push_back(start.mappedMs);
            answering[i].push_back(start.answeringMs);
        }
    }
    QList<double> medians;
    for (int i = 0; i < sizes.size(); ++i) {
        const Summary m = summarize(mapped[i]);
        const Summary a = summarize(answering[i]);
        medians << a.median;
        std::printf(
            "  %5d contacts: answering median %7.1f ms   min %7.1f ms   max %7.1f ms   (mapped median "
            "%7.1f ms; n=%zu)\n",
            sizes[i], a.median, a.min, a.max, m.median, a.count);
    }
    std::printf("  ratio 1000/0 contacts      %.2f (at most 1.2)\n", medians[1] / medians[0]);
    std::printf("  ratio 10000/1000 contacts  %.2f (at most 11)\n", medians[2] / medians[1]);
    std::fflush(stdout);
    return 0;
}

// ---- The main window alone

// A program folder for the child.
bool prepare(const QString& dir, int contacts, quint16 port)
{
    QDir().mkpath(dir);
    QSettings ini(AppConfig::iniPath(dir), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
    ini.setValue(QStringLiteral("Network/SamPort"), port);
    ini.sync();
    const QByteArray text = usersConfig(contacts);
    QFile file(AppConfig::usersConfigPath(dir));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The child: the main window as the program builds it, until its list holds every contact and is laid out.
int child(int argc, char** argv, const QString& dir, int contacts)
{
    QApplication app(argc, argv);
    AppConfig::setProgramDir(dir);
    QDir::setCurrent(dir);
    int rows = -1;
    {
        form_MainWindow window;
        window.show();
        auto* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
        // Every contact is a visible row and two hidden ones; the list is laid out once the last entry has
        // its place.
        waitUntil(
            [&] {
                return list && list->count() >= 3 * contacts
                    && (contacts == 0 || list->visualItemRect(list->item(list->count() - 3)).isValid());
            },
            childTimeoutMs);
        rows = list ? list->count() : -1;
    }
    std::printf("ROWS %d\n", rows);
    return rows >= 3 * contacts ? 0 : 1;
}

double runOnce(const QString& dir, int contacts, bool* ok)
{
    QProcess process;
    const qint64 started = nowNs();
    process.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--child"), dir, QStringLiteral("--contacts"), QString::number(contacts) });
    const bool finished = process.waitForFinished(childTimeoutMs);
    const qint64 ended = nowNs();
    *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok)
        std::fprintf(stderr, "bench_startup: the child with %d contacts failed: %s\n%s\n", contacts,
            process.readAllStandardOutput().constData(), process.readAllStandardError().constData());
    return double(ended - started) / 1e6;
}

int measureWindow(int runs)
{
    std::printf(
        "  the main window alone, offscreen: process start to the list filled and laid out, then quit\n");
    std::fflush(stdout);
    QTemporaryDir root;
    const quint16 port = closedPort();
    for (const int contacts : sizes) {
        const QString dir = root.filePath(QString::number(contacts));
        if (!prepare(dir, contacts, port))
            return failed(QStringLiteral("cannot write the contact list in ") + dir);
        bool ok = true;
        runOnce(dir, contacts, &ok); // the first start warms the file cache
        if (!ok)
            return 1;
    }
    QList<std::vector<double>> times(sizes.size());
    for (int run = 0; run < runs && !interrupted(); ++run) {
        for (int i = 0; i < sizes.size(); ++i) {
            bool ok = true;
            times[i].push_back(runOnce(root.filePath(QString::number(sizes[i])), sizes[i], &ok));
            if (!ok)
                return 1;
        }
    }
    QList<double> medians;
    for (int i = 0; i < sizes.size(); ++i) {
        const Summary s = summarize(times[i]);
        medians << s.median;
        std::printf("  %5d contacts: median %7.1f ms   min %7.1f ms   max %7.1f ms   (n=%zu)\n", sizes[i],
            s.median, s.min, s.max, s.count);
    }
    std::printf("  ratio 1000/0 contacts      %.2f\n", medians[1] / medians[0]);
    std::printf("  ratio 10000/1000 contacts  %.2f\n", medians[2] / medians[1]);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    useOffscreenPlatform();
    if (argc >= 5 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[4]).toInt());

    QCoreApplication app(argc, argv);
    catchInterrupts();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Start-up with 0, 1000 and 10000 contacts: the whole program under a private Xvfb, exec to the main "
        "window mapped and answering a _NET_WM_PING; and the main window alone, offscreen, start to list "
        "filled and laid out."));
    parser.addHelpOption();
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Starts per list size."),
        QStringLiteral("n"), QStringLiteral("11"));
    const QCommandLineOption only(
        QStringLiteral("only"), QStringLiteral("Only this part: program or window."), QStringLiteral("part"));
    parser.addOptions({ runs, only });
    parser.process(app);
    const int count = qMax(1, parser.value(runs).toInt());
    const QString part = parser.value(only);

    int status = 0;
    if (part.isEmpty() || part == QLatin1String("program"))
        status = measureProgram(count);
    if (status == 0 && (part.isEmpty() || part == QLatin1String("window")))
        status = measureWindow(count);
    return status;
}
