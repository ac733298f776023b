// Memory of the program while one peer makes offer after offer that end without a file: refused by the user,
// or withdrawn by the peer while they wait. Ended transfers must not pile up.
//
// The parent plays the bridge and the peer (the scripted bridge of the suites); a copy of itself
// ("--program <folder>") runs one core with automatic acceptance off and answers for its user. The parent
// asks it for its memory now and then; the program's process holds nothing of the bridge's.
#include "CCore.h"
#include "CFileTransferEngine.h"
#include "CFileTransferRecive.h"
#include "CSoundManager.h"
#include "appconfig.h"
#include "benchsupport.h"
#include "fakesambridge.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

using namespace Bench;

namespace {
const QByteArray refused = "refused.bin";
const QByteArray withdrawn = "withdrawn.bin";

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- The program's side

int runProgram(const QString& folder)
{
    AppConfig::setProgramDir(folder);
    // Event sounds are not what is measured here, nor the wait that tells a peer's end from a bridge's: this
    // bridge never goes.
    CSoundManager::setPlayer([](const QString&) {});
    CFileTransferEngine::setStreamEndGrace(0);
    CCore core;
    // The user says No to every offer of one name and leaves the others waiting.
    QObject::connect(&core, &CCore::signUserStatusChanged, &core, [&core] {
        QTimer::singleShot(0, &core, [&core] {
            for (CFileTransferRecive* offer : core.getFileTransferReciveList())
                if (!offer->isFileReciveAccepted() && offer->getFileName() == QLatin1String(refused))
                    offer->acceptOrRejectFileRecive(QString(), false);
        });
    });
    core.setOnlineStatus(ONLINESTATE_ONLINE);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &core, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, int(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 1);
            if (command == "LISTED") {
                say("LISTED " + QByteArray::number(core.getFileTransferReciveList().size()));
            } else if (command == "MEM") {
                // Freed engines go at the next turn of the loop; the figures come after it.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                const struct mallinfo2 heap = mallinfo2();
                say("MEM " + QByteArray::number(rssKiB()) + ' '
                    + QByteArray::number(qulonglong(heap.uordblks)) + ' '
                    + QByteArray::number(core.findChildren<CFileTransferEngine*>().size()));
            } else if (command == "QUIT") {
                QCoreApplication::quit();
            }
        }
    });
    return QCoreApplication::exec();
}

// ---- The bridge, the peer and the figures

class Parent
{
public:
    bool start(const QString& self)
    {
        bridge.behaveWell();
        dir.setValue("Network/SamHost", bridge.host());
        dir.setValue("Network/SamPort", bridge.port());
        dir.setValue("General/AutoAcceptFileRecive", false);
        QObject::connect(&bridge, &FakeSamBridge::newConnection, &bridge, [this](FakeSamConnection* c) {
            QObject::connect(c, &FakeSamConnection::lineReceived, c, [this, c](const QByteArray& line) {
                if (line.startsWith("STREAM ACCEPT"))
                    listeners.append(c);
            });
        });
        program.setProgram(self);
        program.setArguments({ QStringLiteral("--program"), dir.path() });
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start();
        return program.waitForStarted(10000) && nextListener();
    }

    // The next offer on a fresh listener; false when the program never took it.
    bool offer(const QByteArray& name)
    {
        FakeSamConnection* stream = listener;
        listener = nullptr;
        stream->send(peer + '\n' + "CHATSYSTEMFILETRANSFER\t0.2\n4096\n" + name);
        if (name == refused) {
            if (!Bench::waitUntil([&] { return !stream->isOpen(); }, 5000))
                return false;
        } else {
            if (!Bench::waitUntil([&] { return ask("LISTED") == "LISTED 1"; }, 5000))
                return false;
            stream->close();
            if (!Bench::waitUntil([&] { return ask("LISTED") == "LISTED 0"; }, 5000))
                return false;
        }
        return nextListener();
    }

    QByteArray ask(const QByteArray& command)
    {
        program.write(command + '\n');
        while (!program.canReadLine())
            if (!program.waitForReadyRead(5000))
                return QByteArray();
        return program.readLine().trimmed();
    }

    void stop()
    {
        program.write("QUIT\n");
        if (!program.waitForFinished(5000))
            program.kill();
    }

private:
    bool nextListener()
    {
        return Bench::waitUntil(
            [&] {
                if (!listeners.isEmpty() && listeners.last()->isOpen())
                    listener = listeners.takeLast();
                return listener != nullptr;
            },
            10000);
    }

    TestProgramDir dir;
    FakeSamBridge bridge;
    QProcess program;
    QList<FakeSamConnection*> listeners;
    FakeSamConnection* listener = nullptr;
    const QByteArray peer = testDestination(7).toLatin1();
};

int runParent(int offers)
{
    Parent parent;
    if (!parent.start(QCoreApplication::applicationFilePath())) {
        say("FAIL the program did not go online on the scripted bridge");
        return 1;
    }
    say("offers  rss-KiB  heap-in-use-KiB  live-engines   (each second offer refused by the user, the others "
        "withdrawn by the peer while they wait)");
    QList<QByteArray> base;
    const QList<int> marks { 100, 1000, 2000, 5000, offers };
    qint64 started = nowNs();
    for (int i = 1; i <= offers && !interrupted(); ++i) {
        if (!parent.offer(i % 2 ? refused : withdrawn)) {
            say("FAIL offer " + QByteArray::number(i) + " did not end");
            parent.stop();
            return 1;
        }
        if (!marks.contains(i))
            continue;
        const QList<QByteArray> mem = parent.ask("MEM").split(' ');
        if (mem.size() != 4) {
            say("FAIL no memory figures");
            parent.stop();
            return 1;
        }
        if (base.isEmpty())
            base = mem;
        char line[200];
        std::snprintf(line, sizeof line,
            "%6d  %7s  %15lld  %12s   (%+lld KiB RSS, %+lld KiB heap since offer 100)", i,
            mem.at(1).constData(), mem.at(2).toLongLong() / 1024, mem.at(3).constData(),
            mem.at(1).toLongLong() - base.at(1).toLongLong(),
            (mem.at(2).toLongLong() - base.at(2).toLongLong()) / 1024);
        say(line);
    }
    const double seconds = double(nowNs() - started) / 1e9;
    say("offers per second: " + QByteArray::number(offers / seconds, 'f', 0)
        + " (paced by the scripted bridge)");
    parent.stop();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    useOffscreenPlatform();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--program"))
        return runProgram(args.value(2));
    catchInterrupts();
    const int offers = args.value(1) == QLatin1String("--offers") ? args.value(2).toInt() : 10000;
    return runParent(qMax(100, offers));
}
