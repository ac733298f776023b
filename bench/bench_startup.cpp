// Whole-process start-up of the program's main window with long contact lists: start, list filled, quit.
#include "appconfig.h"
#include "benchsupport.h"
#include "form_MainWindow.h"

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

#include <cstdio>

using namespace Bench;

namespace {
constexpr int childTimeoutMs = 120000;

QByteArray destination(QRandomGenerator& random)
{
    static const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-~");
    QByteArray text(516, 'A');
    for (int i = 0; i < 512; ++i)
        text[i] = alphabet.at(int(random.bounded(alphabet.size())));
    return text;
}

// A program folder with `contacts` contacts, every tenth one invisible, and a bridge port nobody listens on.
bool prepare(const QString& dir, int contacts, quint16 closedPort)
{
    QDir().mkpath(dir);
    QSettings ini(AppConfig::iniPath(dir), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Network/SamHost"), QStringLiteral("127.0.0.1"));
    ini.setValue(QStringLiteral("Network/SamPort"), closedPort);
    ini.sync();
    QRandomGenerator random(quint32(contacts) + 1);
    QByteArray text;
    for (int i = 0; i < contacts; ++i) {
        text += "Nick:\tcontact " + QByteArray::number(i) + "\r\n";
        text += "I2PDest:\t" + destination(random) + "\r\n";
        text += QByteArray("Invisible:\t") + (i % 10 == 9 ? "true" : "false") + "\r\n";
    }
    QFile file(AppConfig::usersConfigPath(dir));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The child: the main window as the program builds it, until its list shows every contact.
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
        // Every contact is a visible row and two hidden ones.
        waitUntil([&] { return list && list->count() >= 3 * contacts; }, childTimeoutMs);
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
} // namespace

int main(int argc, char** argv)
{
    useOffscreenPlatform();
    if (argc >= 5 && qstrcmp(argv[1], "--child") == 0)
        return child(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[4]).toInt());

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Whole-process start-up of the main window with 0, 1000 and 10000 contacts: start to list filled, "
        "then quit."));
    parser.addHelpOption();
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Starts per list size."),
        QStringLiteral("n"), QStringLiteral("9"));
    parser.addOption(runs);
    parser.process(app);
    const int count = qMax(1, parser.value(runs).toInt());

    QTemporaryDir root;
    // A port that refuses: going online is not what is measured.
    QTcpServer holder;
    holder.listen(QHostAddress::LocalHost);
    const quint16 closedPort = holder.serverPort();
    holder.close();

    const QList<int> sizes { 0, 1000, 10000 };
    QList<double> medians;
    for (const int contacts : sizes) {
        const QString dir = root.filePath(QString::number(contacts));
        if (!prepare(dir, contacts, closedPort)) {
            std::fprintf(stderr, "bench_startup: cannot write the contact list in %s\n", qPrintable(dir));
            return 1;
        }
        std::vector<double> times;
        bool ok = true;
        runOnce(dir, contacts, &ok); // the first start warms the file cache
        for (int i = 0; i < count && ok; ++i)
            times.push_back(runOnce(dir, contacts, &ok));
        if (!ok)
            return 1;
        const Summary s = summarize(times);
        medians << s.median;
        std::printf("  %5d contacts: median %7.1f ms   min %7.1f ms   max %7.1f ms   (n=%zu)\n", contacts,
            s.median, s.min, s.max, s.count);
        std::fflush(stdout);
    }
    std::printf("  ratio 1000/0 contacts      %.2f (at most 1.2)\n", medians[1] / medians[0]);
    std::printf("  ratio 10000/1000 contacts  %.2f (at most 11)\n", medians[2] / medians[1]);
    return 0;
}
