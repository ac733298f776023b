// File transfers between two cores in two processes, against bare SAM streams moving the same bytes.
//
// The parent starts a private router and two copies of itself ("--peer sender", "--peer receiver"), each with
// one core and one bare SAM session, and drives them over their standard input and output, one line a
// command.
#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "appconfig.h"
#include "benchsupport.h"
#include "form_DebugMessages.h"
#include "i2pdrouter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

using namespace Bench;

namespace {
// The unit of the bare "0.2" stream and the divisor of the ms/block columns. The table's heading
// spells out 1024 as plain text, so a change here has to be repeated there.
constexpr qint64 blockSize = 1024;
constexpr qint64 MiB = 1024 * 1024;
// Limit for a peer's UP line. Each limit here applies to a single wait, so a set-up with several
// waits can take their sum.
constexpr int sessionTimeoutMs = 90000;
constexpr int linkTimeoutMs = 60000;
// Limit for the short answers, and also the fixed part of transferTimeoutMs().
constexpr int stepTimeoutMs = 30000;
// Figures of one transfer are worthless past this; the slowest expected rate is far above it.
constexpr qint64 slowestBytesPerSecond = 64 * 1024;
// The bare push keeps the bridge as busy as the send engine does, in bigger writes.
constexpr qint64 rawPushChunk = 64 * 1024;
// The fill level is tested before a write, so the socket can hold up to one chunk more than this,
// just under 320 KiB.
constexpr qint64 rawPushWindow = 256 * 1024;

// Standard output is a pipe to the parent, where stdio buffers whole blocks. Without the flush a
// line would sit in the buffer while the parent runs into its timeout. The text must hold no line
// break, since the parent takes one line as one message.
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The parent subtracts a stamp of one process from a stamp of the other, so nowNs() has to read a
// clock that both processes share.
QByteArray stamp()
{
    return QByteArray::number(nowNs());
}

// Accepts a null user, so it can be polled before the contact exists.
bool contactReady(const CUser* user)
{
    // The handshake's last answer is the file-transfer version: after it the chat stream is quiet.
    return user && user->getConnectionStatus() == CONNECTION_ONLINE
        && user->getOnlineState() == ONLINESTATE_ONLINE
        && user->getProtocolVersionFiletransfer() == QLatin1String("0.2");
}

// ---------------------------------------------------------------------------------------------------------------
// A peer process: one core, one bare session, commands on standard input.

class PeerProgram : public QObject
{
public:
    // The bare session gets the bridge's port directly, while the core is meant to find its own in
    // the settings that Pair::start() wrote into dir. That is why the program folder is set before
    // the core is built. Going online comes last, after the signals are connected, so that no
    // early change is missed.
    PeerProgram(bool sending, const QString& dir, quint16 samPort)
        : raw(QStringLiteral("127.0.0.1"), samPort,
            sending ? QStringLiteral("benchrawsend") : QStringLiteral("benchrawrecv"), bridgeSessionOptions())
        , input(STDIN_FILENO, QSocketNotifier::Read)
    {
        AppConfig::setProgramDir(dir);
        core = std::make_unique<CCore>();
        core->setSoundMute(true); // sounds are not what is measured
        connect(core.get(), &CCore::signUserStatusChanged, this, &PeerProgram::coreChanged);
        connect(&input, &QSocketNotifier::activated, this, &PeerProgram::readInput);
        connect(&poll, &QTimer::timeout, this, &PeerProgram::checkProgress);
        // Only for the announcements: the memory is sampled by the parent, from outside.
        poll.start(100);
        core->setOnlineStatus(ONLINESTATE_ONLINE);
        raw.start();
    }

    // The order matters: the window was built on the core and goes before it, and the bare stream
    // was built on the raw session, which as a member outlives this body.
    ~PeerProgram() override
    {
        delete debugWindow.data();
        rawStream.reset();
        core->setOnlineStatus(ONLINESTATE_OFFLINE);
        // The core's last signals come from inside its destructor, when it can no longer be asked.
        core->disconnect(this);
        core.reset();
    }

private:
    // One read can bring half a command or several of them. Whole lines are carried out and the
    // rest waits in pending: after "MEM\nQU" the command MEM runs and "QU" stays for the next
    // read. Input beyond 4096 bytes makes the notifier fire again.
    void readInput()
    {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) { // the parent is gone
            QCoreApplication::exit(0);
            return;
        }
        pending.append(chunk, qsizetype(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            command(line);
        }
    }

    void command(const QByteArray& line)
    {
        // Splitting at blanks is good enough for verbs, modes and numbers but would tear a path
        // apart, so the path is cut from the untouched line. For "SEND 0.2 /tmp/a b.bin" the
        // offset is 4 + 3 + 2 = 9, which leaves "/tmp/a b.bin". With a single word the offset lies
        // past the end and the path is empty.
        const QList<QByteArray> words = line.split(' ');
        const QByteArray verb = words.value(0);
        // A path is the rest of the line, blanks and all.
        const QString path = QString::fromUtf8(line.mid(verb.size() + words.value(1).size() + 2));
        // The first destination is the other core's, the second the other bare session's, in the
        // same order as in the UP line. The answer LINKED does not come from here but from
        // checkProgressNow(), once the contact is ready.
        if (verb == "PEER" && words.size() == 3) {
            peerRawDestination = QString::fromLatin1(words[2]);
            const QString destination = QString::fromLatin1(words[1]);
            core->addNewUser(QStringLiteral("peer"), destination, 0, true);
            contact = core->getUserByI2PDestination(destination);
            linking = true;
        } else if (verb == "MEMRESET") {
            // The own sample starts again at the present size before the kernel's peak is cleared.
            // Success is answered with the same MEM line as the plain query, so probe() waits for
            // one word in both cases.
            sampledPeakKiB = rssKiB();
            if (!resetPeak())
                say("FAIL cannot reset the peak resident set through /proc/self/clear_refs");
            else
                say(memoryLine());
        } else if (verb == "MEM") {
            say(memoryLine());
        } else if (verb == "SEND" && words.size() >= 3) {
            // Three words or more, because blanks in the path add to the count. RAWSEND below is
            // tested the same way.
            sendFile(QString::fromLatin1(words[1]), path);
        } else if (verb == "RAWLISTEN" && words.size() == 3) {
            rawListen(words[1] == "0.2", words[2].toLongLong());
        } else if (verb == "RAWSEND" && words.size() >= 3) {
            rawSend(words[1] == "0.2", path);
        } else if (verb == "DEBUGWINDOW" && words.size() == 2) {
            // The debug log window as a user opens it, showing every dump of the transfer's blocks.
            if (words[1] == "1" && !debugWindow) {
                // The QPointer goes null when the window is deleted, whoever deletes it, so a new
                // window is made only when none exists.
                debugWindow = new form_DebugMessages(core.get());
                debugWindow->show();
            } else if (words[1] == "0" && debugWindow) {
                debugWindow->close();
            }
            // Said even when nothing had to be opened or closed, because the parent waits for one
            // answer to each command.
            say("DEBUGWINDOW");
        } else if (verb == "QUIT") {
            QCoreApplication::exit(0);
        } else {
            // Also reached by a known verb with the wrong number of words. The parent's next
            // expect() then fails at once instead of waiting for its timeout.
            say("FAIL unknown command: " + line);
        }
    }

    // The kernel's peak is kept up to date only at some events; the parent's samples catch what it misses.
    QByteArray memoryLine()
    {
        // The line has five words: MEM, resident set in KiB, peak in KiB, CPU time in ns and the
        // polling's share of it in ns. probe() checks the count and reads them by position, so
        // both have to change together.
        const qint64 rss = rssKiB();
        sampledPeakKiB = qMax(sampledPeakKiB, rss);
        return "MEM " + QByteArray::number(rss) + ' ' + QByteArray::number(qMax(peakRssKiB(), sampledPeakKiB))
            + ' ' + QByteArray::number(cpuNs()) + ' ' + QByteArray::number(pollCpuNs);
    }

    void checkProgress()
    {
        // Wrapped around the real check so that its early returns are counted too. The sum goes
        // out with each MEM line.
        const qint64 cpu0 = cpuNs();
        checkProgressNow();
        pollCpuNs += cpuNs() - cpu0;
    }

    void checkProgressNow()
    {
        if (interrupted()) {
            QCoreApplication::exit(1);
            return;
        }
        // One announcement per process, either UP or FAIL. UP waits for the bare session, the
        // online status and the core's own destination together, because the parent hands both
        // destinations to the other peer at once.
        if (!announced) {
            if (raw.hasFailed()) {
                say("FAIL " + raw.failure.toUtf8());
                announced = true;
            } else if (raw.isUp() && core->getOnlineStatus() == ONLINESTATE_ONLINE
                && !core->getMyDestination().isEmpty()) {
                say("UP " + core->getMyDestination().toLatin1() + ' ' + raw.destination.toLatin1());
                announced = true;
            }
        }
        // The flag is cleared first, so the line is said once for each PEER command and not at
        // every tick while the contact stays online.
        if (linking && contactReady(contact)) {
            linking = false;
            say("LINKED");
        }
    }

    // --- the program's own transfer

    void sendFile(const QString& mode, const QString& path)
    {
        if (!contact) {
            say("FAIL no contact yet");
            return;
        }
        // The mode follows the version the contact told; a peer of version 0.1 gets everything at once.
        contact->setProtocolVersionFiletransfer(mode);
        // Whether a transfer came into being is read off the length of the core's list: no growth
        // means it did not start. The new engine is then taken from the end of the list.
        const qsizetype before = core->getFileTransferSendsList().size();
        core->addNewFileTransfer(path, contact->getI2PDestination());
        const QList<CFileTransferSend*> sends = core->getFileTransferSendsList();
        if (sends.size() <= before) {
            say("FAIL the transfer did not start");
            return;
        }
        CFileTransferSend* engine = sends.last();
        // The QPointer lets coreChanged() ask the engine without touching one that has freed
        // itself. The end can show up there or in the destroyed handler below. Whichever comes
        // first says ENDED, and the flag keeps the other quiet.
        sender = engine;
        senderEndSaid = false;
        // An engine that has ended frees itself: its going is its end, if nothing said so before.
        connect(engine, &QObject::destroyed, this, [this] {
            if (!senderEndSaid) {
                senderEndSaid = true;
                say("ENDED " + stamp());
            }
        });
        // ACCEPTED carries the start of the measured time, so it is said only while no byte has
        // been sent. The same signal later in a transfer adds no second line.
        connect(engine, &CFileTransferSend::signFileTransferAccepted, this, [engine](bool accepted) {
            if (!accepted)
                say("FAIL the receiver refused the transfer");
            else if (engine->getAllreadySendedSize() == 0)
                say("ACCEPTED " + stamp());
        });
        connect(engine, &CFileTransferSend::signFileTransferAborted, this,
            [] { say("FAIL the send engine reports an abort"); });
    }

    // Runs at every status change of the core, which is also how new receive engines are noticed:
    // each one not seen before gets its handlers here.
    void coreChanged()
    {
        if (sender && sender->hasEnded() && !senderEndSaid) {
            senderEndSaid = true;
            say("ENDED " + stamp());
        }
        for (CFileTransferRecive* engine : core->getFileTransferReciveList()) {
            // Without this test each further status change would connect the same engine again,
            // and one finished file would be reported several times.
            if (hooked.contains(engine))
                continue;
            hooked.insert(engine);
            // A later engine may get the address of one that has freed itself.
            connect(engine, &QObject::destroyed, this, [this, engine] { hooked.remove(engine); });
            connect(engine, &CFileTransferRecive::signFileRecivedFinishedOK, this, [engine] {
                // The path comes last because it may hold blanks. coreTransfer() joins everything
                // from the fourth word on.
                say("RECEIVED " + stamp() + ' ' + QByteArray::number(engine->getAllreadyRecivedSize()) + ' '
                    + engine->getFilePath().toUtf8());
            });
            connect(engine, &CFileTransferRecive::signFileReciveAborted, this,
                [] { say("FAIL the receive engine reports an abort"); });
        }
    }

    // --- bare SAM streams between the two bare sessions

    void rawListen(bool perBlock, qint64 size)
    {
        // Replaces and thereby destroys the stream of the transfer before. The handlers are stored
        // in the stream itself, so they hold a plain pointer to it: a shared one would keep the
        // stream alive for ever.
        rawStream = std::make_unique<RawSamStream>(raw);
        RawSamStream* stream = rawStream.get();
        // The counters are shared pointers because the lambda is not mutable and could not change
        // plain copies. They live as long as the handler does.
        auto received = std::make_shared<qint64>(0);
        auto answeredAt = std::make_shared<qint64>(0);
        stream->onListening = [] { say("LISTENING"); };
        stream->onData = [stream, received, answeredAt, perBlock, size](const QByteArray& bytes) {
            *received += bytes.size();
            if (*received >= size) {
                // The stamp is taken when the last byte arrives, before anything is closed, and
                // ends the measured time. The listener closes the stream, and that close is what
                // brings out the sender's RAWENDED.
                say("RAWRECEIVED " + stamp() + ' ' + QByteArray::number(*received));
                stream->socket.disconnectFromHost();
                return;
            }
            // One byte back for each whole block, as the receive engine asks for the next one.
            if (perBlock && *received - *answeredAt >= blockSize) {
                *answeredAt = *received - *received % blockSize;
                // rawSend() counts the answer bytes and does not look at their value. The flush
                // matters because the sender stands still until the byte arrives.
                stream->socket.write("2", 1);
                stream->socket.flush();
            }
        };
        // A close without a failure text says nothing, since a complete transfer has already been
        // reported as RAWRECEIVED.
        stream->onClosed = [stream] {
            if (!stream->failure.isEmpty())
                say("FAIL raw listener: " + stream->failure.toUtf8());
        };
        // Called last, when all handlers are in place, so that neither the LISTENING line nor
        // early data can be missed.
        stream->accept();
    }

    void rawSend(bool perBlock, const QString& path)
    {
        // Read as it goes, like the send engine, so that this process's memory stays as it was for the next
        // one.
        auto file = std::make_shared<QFile>(path);
        // Opened before a stream is made, so that an unreadable file leaves no half-started
        // connection behind.
        if (!file->open(QIODevice::ReadOnly)) {
            say("FAIL cannot read " + path.toUtf8());
            return;
        }
        rawStream = std::make_unique<RawSamStream>(raw);
        RawSamStream* stream = rawStream.get();
        // Sends one block and then waits for an answer to call it again. The last block may be
        // shorter, and past the end of the file the read is empty and nothing is written.
        const auto nextBlock = [stream, file] {
            const QByteArray block = file->read(blockSize);
            if (block.isEmpty())
                return;
            stream->socket.write(block);
            stream->socket.flush();
        };
        const auto push = [stream, file] {
            // bytesWritten also follows the HELLO and STREAM CONNECT lines: peer bytes only once the stream
            // is up.
            while (stream->isReady() && !file->atEnd() && stream->socket.bytesToWrite() < rawPushWindow)
                stream->socket.write(file->read(rawPushChunk));
        };
        // The first push, from onReady, queues four chunks of 64 KiB and stops at the 256 KiB
        // window. From then on each bytesWritten signal refills what the socket has drained, until
        // the file ends.
        if (!perBlock)
            connect(&stream->socket, &QTcpSocket::bytesWritten, stream, push);
        // RAWSTART is stamped before the first byte is written, so connecting the stream is not
        // part of the measured time.
        stream->onReady = [perBlock, nextBlock, push] {
            say("RAWSTART " + stamp());
            if (perBlock)
                nextBlock();
            else
                push();
        };
        // Each byte received stands for one request, and several may arrive in one read, hence a
        // block per byte. In "0.1" mode the push feeds itself and incoming data is ignored.
        stream->onData = [perBlock, nextBlock](const QByteArray& answers) {
            if (perBlock)
                for (qsizetype i = 0; i < answers.size(); ++i)
                    nextBlock();
        };
        // The sender does not close the stream when its file is through. It waits for the listener
        // to close, so RAWENDED means that the other side has had its bytes.
        stream->onClosed = [stream] {
            say(stream->failure.isEmpty() ? "RAWENDED " + stamp()
                                          : "FAIL raw sender: " + stream->failure.toUtf8());
        };
        // The destination comes from the PEER command, which therefore has to precede any RAWSEND.
        stream->connectTo(peerRawDestination);
    }

    std::unique_ptr<CCore> core;
    // Declared before rawStream, which is built on it and must be gone first.
    RawSamSession raw;
    QSocketNotifier input;
    QTimer poll;
    // Input after the last line break, an unfinished command.
    QByteArray pending;
    QString peerRawDestination;
    // Looked up in the core and not deleted here. Null until PEER has been handled.
    CUser* contact = nullptr;
    bool announced = false;
    bool linking = false;
    QPointer<CFileTransferSend> sender;
    bool senderEndSaid = false;
    QPointer<form_DebugMessages> debugWindow;
    // Receive engines that already have their handlers. The set uses the pointers as keys and does
    // not follow them.
    QSet<CFileTransferRecive*> hooked;
    std::unique_ptr<RawSamStream> rawStream;
    qint64 sampledPeakKiB = 0;
    // What the polling costs this process: the benchmark's own share of what it measures.
    qint64 pollCpuNs = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// The parent: routers, peer processes, the measurements and the table.

class PeerProcess
{
public:
    // The handlers only collect output; expect() does the reading. Both run from the event loop,
    // so lines arrive only while the parent is waiting in it.
    explicit PeerProcess(QString name)
        : name(std::move(name))
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            // Whole lines only: a line that has arrived in part stays in the process's buffer
            // until the rest is there.
            while (process.canReadLine()) {
                lines << process.readLine().trimmed();
                if (verbose)
                    std::fprintf(
                        stderr, "[%s] %s\n", qPrintable(this->name), lines.last().left(120).constData());
            }
        });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
            const QList<QByteArray> more = process.readAllStandardError().split('\n');
            for (const QByteArray& line : more)
                if (!line.trimmed().isEmpty()) {
                    errorTail << QString::fromLocal8Bit(line);
                    if (verbose)
                        std::fprintf(stderr, "[%s stderr] %s\n", qPrintable(this->name), line.constData());
                }
            // Twelve lines are enough for the message expect() builds when the process has ended,
            // and a chatty peer cannot fill the parent's memory.
            while (errorTail.size() > 12)
                errorTail.removeFirst();
        });
    }
    ~PeerProcess() { finish(); }

    // Sampled from outside every 10 ms between resets: the kernel's own peak misses short bursts.
    void resetSampledPeak()
    {
        // Starts from the present size, since a value of zero or of an earlier transfer would say
        // nothing about the coming one. The timer is connected and started at the first reset and
        // then keeps running.
        sampledPeakKiB = rssKiBOf(process.processId());
        if (!sampler.isActive()) {
            QObject::connect(&sampler, &QTimer::timeout, [this] {
                if (process.state() == QProcess::Running)
                    sampledPeakKiB = qMax(sampledPeakKiB, rssKiBOf(process.processId()));
            });
            sampler.start(10);
        }
    }
    qint64 sampledPeakKiB = 0;
    QTimer sampler;

    // Runs the same executable again, and --peer makes main() take the peer's branch. True means
    // that the process exists, not that it is ready: that is what its UP line tells.
    bool start(const QString& dir, quint16 samPort)
    {
        process.setWorkingDirectory(dir);
        process.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--peer"), name, QStringLiteral("--dir"), dir, QStringLiteral("--sam-port"),
                QString::number(samPort) });
        return process.waitForStarted(5000);
    }

    void send(const QByteArray& line) { process.write(line + '\n'); }

    // The next line of that word, split in words; empty when the peer reported a failure, ended or was
    // silent.
    QList<QByteArray> expect(const QByteArray& word, int timeoutMs, QString* why)
    {
        QList<QByteArray> found;
        bool decided = false; // waitUntil asks once more after the end: the line is taken by then
        // Lines are looked through from the oldest, so a FAIL said before the wanted word wins and
        // one said after it stays for the next call. Lines with other words also stay in the list
        // for a later expect(). The state of the process is checked last, so the final lines of an
        // ended peer still count.
        const auto look = [&] {
            if (decided)
                return true;
            decided = true;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (lines[i].startsWith("FAIL")) {
                    *why = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(lines.takeAt(i)));
                    return true;
                }
                // The blank keeps a longer word with the same beginning from matching, and the
                // equality covers answers without arguments, such as LINKED.
                if (lines[i] == word || lines[i].startsWith(word + ' ')) {
                    found = lines.takeAt(i).split(' ');
                    return true;
                }
            }
            if (process.state() == QProcess::NotRunning) {
                *why = QStringLiteral("%1 process ended (exit %2); its last words: %3")
                           .arg(name)
                           .arg(process.exitCode())
                           .arg(errorTail.join(QStringLiteral(" | ")));
                return true;
            }
            decided = false;
            return false;
        };
        // The text is written only when something went wrong. Callers start with an empty one and
        // may test it instead of the result, as Pair::start() does.
        if (!waitUntil(look, timeoutMs))
            *why = QStringLiteral("%1 said no %2 within %3 s")
                       .arg(name, QString::fromLatin1(word))
                       .arg(timeoutMs / 1000);
        return found;
    }

    // Asks first and kills after 5 s without an end, so dropping a stuck peer can block for about
    // 7 s. A process that never started or has already ended returns at once, so a second call
    // does no harm.
    void finish()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        send("QUIT");
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    static inline bool verbose = false;
    // Serves as the value of --peer, as the name of the peer's folder and as the prefix of
    // messages, so main()'s comparison with "sender" depends on it.
    const QString name;
    QProcess process;
    QList<QByteArray> lines;
    QStringList errorTail;
};

// One router with a sending and a receiving peer that are each other's contacts.
class Pair
{
public:
    bool start()
    {
        if (!root.isValid())
            return failed(QStringLiteral("no temporary folder"));
        if (!router.start())
            return failed(QStringLiteral("no private router: ") + router.errorString());
        for (PeerProcess* peer : { &sender, &receiver }) {
            // Each core gets its own folder with its own settings. They have to be written and
            // synced before the process starts, because that process reads the folder on its own.
            const QString dir = root.filePath(peer->name);
            QDir().mkpath(dir + QStringLiteral("/in"));
            QSettings ini(AppConfig::iniPath(dir), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Network/SamHost"), router.samHost());
            ini.setValue(QStringLiteral("Network/SamPort"), router.samPort());
            ini.setValue(QStringLiteral("Network/SessionOptionString"), bridgeSessionOptions());
            // Nobody sits at the receiving peer to accept a file, so it has to accept by itself.
            ini.setValue(QStringLiteral("General/AutoAcceptFileRecive"), true);
            ini.setValue(QStringLiteral("General/IncomingFileFolder"), dir + QStringLiteral("/in"));
            ini.sync();
            if (!peer->start(dir, router.samPort()))
                return failed(QStringLiteral("cannot start the %1 process").arg(peer->name));
        }
        QString why;
        // The sessions come up at the same time, so waiting for one after the other costs little.
        // The second wait is skipped after a failure, which keeps the first reason in the message.
        const QList<QByteArray> up1 = sender.expect("UP", sessionTimeoutMs, &why);
        const QList<QByteArray> up2
            = why.isEmpty() ? receiver.expect("UP", sessionTimeoutMs, &why) : QList<QByteArray>();
        if (!why.isEmpty() || up1.size() != 3 || up2.size() != 3)
            return failed(QStringLiteral("sessions not up: ") + why);
        // Crosswise: each peer is told the core's and the bare session's destination of the other.
        sender.send("PEER " + up2[1] + ' ' + up2[2]);
        receiver.send("PEER " + up1[1] + ' ' + up1[2]);
        // Both sides have to report the link. One core can see its contact online while the other
        // has not finished the handshake.
        sender.expect("LINKED", linkTimeoutMs, &why);
        if (why.isEmpty())
            receiver.expect("LINKED", linkTimeoutMs, &why);
        if (!why.isEmpty())
            return failed(QStringLiteral("the cores did not become each other's online contacts: ") + why);
        return true;
    }

    // Returns false so that start() can store the reason and leave in one statement.
    bool failed(const QString& why)
    {
        problem = why;
        return false;
    }

    QString inFolder() const { return root.filePath(QStringLiteral("receiver/in")); }

    // Members are destroyed in reverse order: first the peers end, then their folder is removed,
    // and the router goes last, while nobody uses it any more.
    I2pdRouter router;
    QTemporaryDir root;
    PeerProcess sender { QStringLiteral("sender") };
    PeerProcess receiver { QStringLiteral("receiver") };
    QString problem;
};

// The figures of one transfer, filled by Probes::fill() except for the seconds, which
// rawTransfer() and coreTransfer() work out from the peers' stamps.
struct Sample
{
    double seconds = 0;
    double senderCpuMs = 0;
    double receiverCpuMs = 0;
    // The peers' own polling during the transfer, both together.
    double pollCpuMs = 0;
    // Highest resident set seen during the transfer minus the one at its start. The base values
    // below are those starts.
    qint64 senderGrowthKiB = 0;
    qint64 receiverGrowthKiB = 0;
    qint64 senderBaseKiB = 0;
    qint64 receiverBaseKiB = 0;
};

struct Figures
{
    // Both lists grow together, one entry each for a completed step, so the two medians rest on
    // the same number of runs.
    std::vector<Sample> raw;
    std::vector<Sample> core;
    // The program's transfers with the debug log window open on both sides.
    std::vector<Sample> debugWindow;
};

// What a peer reports of itself: resident set, its peak, CPU time.
struct Probe
{
    // probe() fills this by position, so the order of the fields has to stay that of its
    // initialiser.
    qint64 rssKiB = 0;
    qint64 peakKiB = 0;
    qint64 cpuNs = 0;
    qint64 pollCpuNs = 0;
};

// For 2 MiB this gives 30000 + 2097152 * 1000 / 65536 = 62000 ms. Callers narrow it to int, which
// holds because main() takes no size above 1024 MiB: that one comes to about 16.4 million ms.
qint64 transferTimeoutMs(qint64 bytes)
{
    return stepTimeoutMs + bytes * 1000 / slowestBytesPerSecond;
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result();
}

// Asks the peer for its figures and raises the peak it reports to the parent's own samples where
// those are higher. False leaves the reason in why, if the peer gave one.
bool probe(PeerProcess& peer, bool resetPeak, Probe* out, QString* why)
{
    peer.send(resetPeak ? "MEMRESET" : "MEM");
    const QList<QByteArray> mem = peer.expect("MEM", stepTimeoutMs, why);
    if (mem.size() != 5)
        return false;
    // Done after the answer, when the peer has already reset its own peak, so both peaks cover
    // about the same stretch of time.
    if (resetPeak)
        peer.resetSampledPeak();
    *out = { mem[1].toLongLong(), qMax(mem[2].toLongLong(), peer.sampledPeakKiB), mem[3].toLongLong(),
        mem[4].toLongLong() };
    return true;
}

// Both ends' probes around one transfer; the peaks are reset before it when the memory counts.
struct Probes
{
    Probe sender0, receiver0, sender1, receiver1;

    // The peers are asked one after the other, and a failure of the first ends it there.
    bool before(Pair& pair, bool resetPeak, QString* why)
    {
        return probe(pair.sender, resetPeak, &sender0, why)
            && probe(pair.receiver, resetPeak, &receiver0, why);
    }
    bool after(Pair& pair, QString* why)
    {
        return probe(pair.sender, false, &sender1, why) && probe(pair.receiver, false, &receiver1, why);
    }
    void fill(Sample* sample) const
    {
        // Nanoseconds to milliseconds. The span reaches from one probe to the other, so the CPU
        // time includes setting up and ending the transfer, unlike the seconds.
        sample->senderCpuMs = double(sender1.cpuNs - sender0.cpuNs) / 1e6;
        sample->receiverCpuMs = double(receiver1.cpuNs - receiver0.cpuNs) / 1e6;
        sample->pollCpuMs
            = double(sender1.pollCpuNs - sender0.pollCpuNs + receiver1.pollCpuNs - receiver0.pollCpuNs) / 1e6;
        sample->senderBaseKiB = sender0.rssKiB;
        sample->receiverBaseKiB = receiver0.rssKiB;
        // The counters move by a few pages on their own: a peak below the start is no growth.
        sample->senderGrowthKiB = qMax<qint64>(0, sender1.peakKiB - sender0.rssKiB);
        sample->receiverGrowthKiB = qMax<qint64>(0, receiver1.peakKiB - receiver0.rssKiB);
    }
};

// The peaks are not reset here, so the growth figures of a bare sample have no defined start;
// printMode() shows memory for the program's transfers only.
bool rawTransfer(Pair& pair, bool perBlock, const QString& path, qint64 bytes, Sample* sample, QString* why)
{
    Probes probes;
    if (!probes.before(pair, false, why))
        return false;
    const QByteArray mode = perBlock ? "0.2" : "0.1";
    pair.receiver.send("RAWLISTEN " + mode + ' ' + QByteArray::number(bytes));
    // The sender may connect only once the other side is listening, so this answer has to come
    // before RAWSEND goes out.
    if (pair.receiver.expect("LISTENING", stepTimeoutMs, why).isEmpty())
        return false;
    pair.sender.send("RAWSEND " + mode + ' ' + path.toUtf8());
    const QList<QByteArray> start = pair.sender.expect("RAWSTART", stepTimeoutMs, why);
    if (start.isEmpty())
        return false;
    const QList<QByteArray> done = pair.receiver.expect("RAWRECEIVED", int(transferTimeoutMs(bytes)), why);
    if (done.isEmpty())
        return false;
    // Waiting for the sender's end keeps its RAWENDED from staying in the list, where the next
    // transfer would take it for its own. It also puts the second probes after all the work is
    // done.
    if (pair.sender.expect("RAWENDED", stepTimeoutMs, why).isEmpty() || !probes.after(pair, why))
        return false;
    probes.fill(sample);
    // End by the receiver's stamp, start by the sender's.
    sample->seconds = double(done[1].toLongLong() - start[1].toLongLong()) / 1e9;
    return true;
}

bool coreTransfer(Pair& pair, bool perBlock, const QString& path, qint64 bytes, Sample* sample, QString* why)
{
    Probes probes;
    // Resets the peaks, because the memory of these transfers is reported.
    if (!probes.before(pair, true, why))
        return false;
    pair.sender.send(QByteArray("SEND ") + (perBlock ? "0.2 " : "0.1 ") + path.toUtf8());
    const QList<QByteArray> accepted = pair.sender.expect("ACCEPTED", stepTimeoutMs, why);
    if (accepted.isEmpty())
        return false;
    const QList<QByteArray> received = pair.receiver.expect("RECEIVED", int(transferTimeoutMs(bytes)), why);
    // RECEIVED, stamp, size and at least one word of path make four.
    if (received.size() < 4)
        return false;
    if (pair.sender.expect("ENDED", stepTimeoutMs, why).isEmpty() || !probes.after(pair, why))
        return false;
    probes.fill(sample);
    sample->seconds = double(received[1].toLongLong() - accepted[1].toLongLong()) / 1e9;
    // "RECEIVED 5 2097152 /x/a b" splits into five words, and joining from index 3 on gives "/x/a
    // b" again.
    const QString target = QString::fromUtf8(received.mid(3).join(' '));
    // A difference is only printed. The sample is kept and the run goes on.
    if (received[2].toLongLong() != bytes || fileHash(target) != fileHash(path))
        std::printf("  WARNING: the received file %s differs from the one sent\n", qPrintable(target));
    // The same file is sent in every run, so the copy is removed to keep the incoming folder from
    // filling up.
    QFile::remove(target);
    return true;
}

// The name is made from the size alone, and runMode() builds the same name again to find the file.
// Both patterns have to agree. An empty result means that the file could not be opened.
QString makeFile(const QString& folder, qint64 bytes, bool text)
{
    const QString path = folder + QStringLiteral("/file-%1.bin").arg(bytes);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Random bytes: nothing on the way can make them smaller. Letters instead hold no zero byte, so that the
    // debug log's text of each read and write runs over all of it.
    QByteArray chunk(int(MiB), Qt::Uninitialized);
    // Each round fills a new chunk, so the content does not repeat every MiB. The 256 KiB warm-up
    // file takes one round: a quarter of the chunk is written and left drops below zero, which
    // ends the loop.
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
        // fillRange() counts 32-bit numbers, hence the size divided by 4.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (text)
            for (char& c : chunk)
                c = char('a' + uchar(c) % 26);
        file.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    }
    return path;
}

struct Options
{
    QList<qint64> sizes { 2 * MiB, 8 * MiB };
    int runs = 5;
    bool text = false;
    bool debugWindow = false;
    QList<bool> perBlockModes { true, false }; // "0.2", then "0.1"
};

// One mode on fresh routers: a warm-up, then each size in turn, bare stream and program taking turns.
bool runMode(
    bool perBlock, const Options& options, const QString& fileFolder, std::map<qint64, Figures>& figures)
{
    const char* label = perBlock ? "0.2" : "0.1";
    struct Step
    {
        qint64 bytes;
        bool rawFirst;
    };
    // The whole plan is laid down first, so that a failed step can be repeated with the same size
    // and order. With two sizes and five runs it has ten steps. Runs 0, 2 and 4 begin with the
    // bare stream, 1 and 3 with the program, so neither gets the first turn throughout.
    std::vector<Step> steps;
    for (int run = 0; run < options.runs; ++run)
        for (const qint64 bytes : options.sizes)
            steps.push_back({ bytes, run % 2 == 0 });

    // Null means that fresh processes are needed. The loop builds them when it next comes round,
    // both at the start and after a failure.
    std::unique_ptr<Pair> pair;
    // Shared by set-up failures and failed transfers of this mode: the first two are tried again,
    // the third gives up.
    int restarts = 0;
    const QString warmFile = makeFile(fileFolder, 256 * 1024, options.text);
    // The index moves on only at the end of a complete step, so each continue repeats the present
    // one.
    for (size_t i = 0; i < steps.size();) {
        if (interrupted())
            return false;
        QString why;
        if (!pair) {
            pair = std::make_unique<Pair>();
            QElapsedTimer setUp;
            setUp.start();
            bool ok = pair->start();
            Sample warm;
            // The first transfer of a process makes its one-time allocations; they must not count as growth.
            ok = ok && rawTransfer(*pair, perBlock, warmFile, 256 * 1024, &warm, &why)
                && coreTransfer(*pair, perBlock, warmFile, 256 * 1024, &warm, &why);
            // Tested before the failure is reported, because peers also leave on an interrupt, and
            // that would otherwise read like a fault of the set-up.
            if (!ok && interrupted())
                return false;
            if (!ok) {
                // Trouble in Pair::start() is kept in the pair, trouble in the warm-up transfers
                // in why.
                std::printf("  mode %s: set-up failed: %s\n    router: %s\n", label,
                    qPrintable(pair->problem.isEmpty() ? why : pair->problem),
                    qPrintable(pair->router.report()));
                pair.reset();
                if (++restarts > 2)
                    return false;
                continue;
            }
            std::printf(
                "  mode %s: router and peers ready after %.1f s\n", label, double(setUp.elapsed()) / 1000);
            std::fflush(stdout);
        }
        const Step& step = steps[i];
        const QString path = fileFolder + QStringLiteral("/file-%1.bin").arg(step.bytes);
        Sample bare;
        Sample sample;
        Sample withWindow;
        bool ok = true;
        for (int turn = 0; turn < 2 && ok; ++turn) {
            // With rawFirst, turn 0 is the bare stream and turn 1 the program; without it the
            // comparison is false in turn 0 and true in turn 1, which swaps them.
            if ((turn == 0) == step.rawFirst)
                ok = rawTransfer(*pair, perBlock, path, step.bytes, &bare, &why);
            else
                ok = coreTransfer(*pair, perBlock, path, step.bytes, &sample, &why);
        }
        if (ok && options.debugWindow) {
            // Both commands go out before either answer is awaited. The list of the other steps is
            // left alone, because expect() takes only lines beginning with its word.
            const auto windows = [&](const QByteArray& open) {
                pair->sender.send("DEBUGWINDOW " + open);
                pair->receiver.send("DEBUGWINDOW " + open);
                return !pair->sender.expect("DEBUGWINDOW", stepTimeoutMs, &why).isEmpty()
                    && !pair->receiver.expect("DEBUGWINDOW", stepTimeoutMs, &why).isEmpty();
            };
            // The windows are closed again so that the next step runs without them. After a
            // failure that is not needed, since the pair is then thrown away.
            ok = windows("1") && coreTransfer(*pair, perBlock, path, step.bytes, &withWindow, &why)
                && windows("0");
        }
        if (!ok && interrupted())
            return false;
        if (!ok) {
            std::printf("  mode %s, %lld MiB: %s\n    router: %s\n", label, step.bytes / MiB, qPrintable(why),
                qPrintable(pair->router.isAlive() ? QStringLiteral("alive") : pair->router.report()));
            std::printf("  starting a fresh router and fresh peers\n");
            // Ends the old peers and their router before new ones are made. What the failed step
            // measured is dropped.
            pair.reset();
            if (++restarts > 2)
                return false;
            continue;
        }
        // The entry is created only here, after a success, so each size in the map has at least
        // one sample. printMode() relies on that when it takes the last one.
        Figures& f = figures[step.bytes];
        f.raw.push_back(bare);
        f.core.push_back(sample);
        if (options.debugWindow)
            f.debugWindow.push_back(withWindow);
        std::printf("  mode %s, %lld MiB: bare %.2f s, Wispline %.2f s; peak growth sender %lld KiB, "
                    "receiver %lld KiB\n",
            label, step.bytes / MiB, bare.seconds, sample.seconds, sample.senderGrowthKiB,
            sample.receiverGrowthKiB);
        std::fflush(stdout);
        ++i;
    }
    return true;
}

// Megabytes of 10^6 bytes, while sizes are given in MiB: 2 MiB in 2 s is 1.049 MB/s. No time
// measured gives 0 instead of a division by zero.
double megabytesPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
}

// The member pointer picks the figure, so one function serves seconds and CPU times alike.
double median(const std::vector<Sample>& samples, double Sample::*field)
{
    std::vector<double> values;
    for (const Sample& sample : samples)
        values.push_back(sample.*field);
    return summarize(values).median;
}

void printMode(bool perBlock, const std::map<qint64, Figures>& figures)
{
    if (perBlock)
        std::printf("\nmode \"0.2\": one 1024-byte block per request; bare: 1 KiB one way, one byte back, "
                    "per round trip\n");
    else
        std::printf("\nmode \"0.1\": everything at once; bare: the same bytes pushed one way\n");
    std::printf("  %-8s %11s %14s %7s", "size", "bare MB/s", "Wispline MB/s", "ratio");
    if (perBlock)
        std::printf(" %15s %19s", "bare ms/block", "Wispline ms/block");
    std::printf("\n");
    for (const auto& [bytes, f] : figures) {
        // The ratio is bare time over program time, which equals program speed over bare speed: 1
        // s against 2 s prints 0.50.
        const double raw = median(f.raw, &Sample::seconds);
        const double core = median(f.core, &Sample::seconds);
        std::printf("  %4lld MiB %11.3f %14.3f %7.2f", bytes / MiB, megabytesPerSecond(bytes, raw),
            megabytesPerSecond(bytes, core), raw / core);
        if (perBlock) {
            // Rounded up, so that a last partial block counts as one. 2 MiB are 2048 blocks, and 4
            // s for them print as 1.953 ms per block.
            const double blocks = double((bytes + blockSize - 1) / blockSize);
            std::printf(" %15.3f %19.3f", raw * 1000 / blocks, core * 1000 / blocks);
        }
        std::printf("   (medians of %zu)\n", f.core.size());
    }
    for (const auto& [bytes, f] : figures) {
        if (f.debugWindow.empty())
            continue;
        // Times again, so closed over open is the relative speed: 2 s closed and 2.5 s open print
        // 0.80x. The 0.9 is only part of the text and does not change the exit status.
        const double closed = median(f.core, &Sample::seconds);
        const double open = median(f.debugWindow, &Sample::seconds);
        std::printf(
            "  %4lld MiB with the debug log window open on both sides: %.3f MB/s, %.2fx the speed with "
            "it closed (at least 0.9)\n",
            bytes / MiB, megabytesPerSecond(bytes, open), open > 0 ? closed / open : 0.0);
    }
    std::printf("  CPU time per MiB moved, ms (sender / receiver)\n");
    for (const auto& [bytes, f] : figures) {
        const double mib = double(bytes) / double(MiB);
        std::printf("  %4lld MiB   bare %6.1f / %6.1f   Wispline %6.1f / %6.1f\n", bytes / MiB,
            median(f.raw, &Sample::senderCpuMs) / mib, median(f.raw, &Sample::receiverCpuMs) / mib,
            median(f.core, &Sample::senderCpuMs) / mib, median(f.core, &Sample::receiverCpuMs) / mib);
    }
    // Summed over all sizes and runs of the program's transfers, both peers together, rather than
    // a median.
    double pollMs = 0;
    double peerMs = 0;
    for (const auto& [bytes, f] : figures)
        for (const Sample& sample : f.core) {
            pollMs += sample.pollCpuMs;
            peerMs += sample.senderCpuMs + sample.receiverCpuMs;
        }
    std::printf(
        "  the peers' own polling: %.2f ms of their %.0f ms CPU in Wispline transfers, ratio %.4f (under "
        "0.01; memory is sampled from outside)\n",
        pollMs, peerMs, peerMs > 0 ? pollMs / peerMs : 0.0);
    std::printf(
        "  peak memory of one transfer: VmHWM at its end minus VmRSS at its start, largest of the runs\n");
    std::printf("  %-8s %16s %16s %16s %16s\n", "size", "sender growth", "receiver growth", "sender VmRSS",
        "receiver VmRSS");
    for (const auto& [bytes, f] : figures) {
        qint64 sender = 0;
        qint64 receiver = 0;
        // The largest growth and not the median, since a peak is a worst case that averaging would
        // hide. The VmRSS columns come from the last run.
        for (const Sample& sample : f.core) {
            sender = qMax(sender, sample.senderGrowthKiB);
            receiver = qMax(receiver, sample.receiverGrowthKiB);
        }
        std::printf("  %4lld MiB %12lld KiB %12lld KiB %12lld KiB %12lld KiB\n", bytes / MiB, sender,
            receiver, f.core.back().senderBaseKiB, f.core.back().receiverBaseKiB);
    }
}

// Exit status: 2 without an installed router, 1 when files cannot be written or a mode was given
// up, 130 after an interrupt, otherwise 0.
int runParent(const Options& options)
{
    if (!I2pdRouter::isInstalled()) {
        std::fprintf(stderr, "bench_filetransfer: %s\n", qPrintable(I2pdRouter::missingText()));
        return 2;
    }
    // Removed with everything in it on return. The files are written once and serve both modes, so
    // these move the same bytes.
    QTemporaryDir files;
    for (const qint64 bytes : options.sizes) {
        if (makeFile(files.path(), bytes, options.text).isEmpty()) {
            std::fprintf(
                stderr, "bench_filetransfer: cannot write the test files in %s\n", qPrintable(files.path()));
            return 1;
        }
    }
    std::printf("file transfer of %s, %d runs per size; time from the sender's first block to the receiver's "
                "last byte\n",
        options.text ? "letters" : "random bytes", options.runs);
    std::fflush(stdout);
    int status = 0;
    for (const bool perBlock : options.perBlockModes) {
        std::map<qint64, Figures> figures;
        if (!runMode(perBlock, options, files.path(), figures)) {
            if (interrupted()) {
                std::printf("interrupted\n");
                return 130;
            }
            std::printf("  mode %s: given up after repeated failures\n", perBlock ? "0.2" : "0.1");
            status = 1;
        }
        // A mode that was given up still shows the steps it completed.
        if (!figures.empty())
            printMode(perBlock, figures);
        std::fflush(stdout);
    }
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, whose constructor chooses the platform plugin.
    useOffscreenPlatform();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_filetransfer"));
    catchInterrupts();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("File transfers between two cores in two processes over a "
                       "private i2pd, against bare SAM streams."));
    parser.addHelpOption();
    const QCommandLineOption sizes(QStringLiteral("sizes"),
        QStringLiteral("File sizes in MiB, comma-separated."), QStringLiteral("list"), QStringLiteral("2,8"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Transfers per size and mode."),
        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption peer(
        QStringLiteral("peer"), QStringLiteral("Internal: run as a peer process."), QStringLiteral("role"));
    const QCommandLineOption dir(QStringLiteral("dir"),
        QStringLiteral("Internal: the peer's program folder."), QStringLiteral("path"));
    const QCommandLineOption port(
        QStringLiteral("sam-port"), QStringLiteral("Internal: the bridge's port."), QStringLiteral("port"));
    const QCommandLineOption modes(QStringLiteral("modes"),
        QStringLiteral("Transfer modes, comma-separated."), QStringLiteral("list"),
        QStringLiteral("0.2,0.1"));
    const QCommandLineOption text(QStringLiteral("text"),
        QStringLiteral("Files of letters, with no zero byte, instead of random bytes."));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
        QStringLiteral("Show what the peer processes say and write to their error output."));
    const QCommandLineOption debugWindow(QStringLiteral("debug-window"),
        QStringLiteral(
            "Each transfer of the program once more with the debug log window open on both sides."));
    parser.addOptions({ sizes, runs, modes, text, verbose, debugWindow, peer, dir, port });
    parser.process(app);

    // Decided before the parent's options are looked at, since a peer is started with none of
    // them.
    if (parser.isSet(peer)) {
        // A debug log window closed is no reason for a peer to end.
        QApplication::setQuitOnLastWindowClosed(false);
        // Lives on the stack inside the lifetime of the application object, so the core is taken
        // down after exec() returns and while Qt is still there.
        PeerProgram program(parser.value(peer) == QLatin1String("sender"), parser.value(dir),
            quint16(parser.value(port).toUInt()));
        return QCoreApplication::exec();
    }

    // Static, and set before any peer process is made.
    PeerProcess::verbose = parser.isSet(verbose);
    Options options;
    // Text that is no number reads as 0 and becomes one run.
    options.runs = qMax(1, parser.value(runs).toInt());
    options.text = parser.isSet(text);
    options.debugWindow = parser.isSet(debugWindow);
    // The defaults give way to the option, which has its own default. Unusable entries are
    // dropped: "2,0,x,2000" leaves 2 MiB. A size named twice is measured twice as often in the
    // same row.
    options.sizes.clear();
    for (const QString& size : parser.value(sizes).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const qint64 n = size.toLongLong(); n > 0 && n <= 1024)
            options.sizes << n * MiB;
    // The given order is kept, and a mode named twice runs twice. Other words are passed over as
    // long as one known mode remains.
    options.perBlockModes.clear();
    for (const QString& mode : parser.value(modes).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (mode == QLatin1String("0.2") || mode == QLatin1String("0.1"))
            options.perBlockModes << (mode == QLatin1String("0.2"));
    if (options.perBlockModes.isEmpty()) {
        std::fprintf(
            stderr, "bench_filetransfer: no mode among \"%s\" (0.2, 0.1)\n", qPrintable(parser.value(modes)));
        return 2;
    }
    if (options.sizes.isEmpty()) {
        std::fprintf(
            stderr, "bench_filetransfer: no usable size in \"%s\"\n", qPrintable(parser.value(sizes)));
        return 2;
    }
    return runParent(options);
}
