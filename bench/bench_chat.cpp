// Chat round trips between two cores, against a bare SAM echo of the same size on the same private router.
#include "CCore.h"
#include "CUser.h"
#include "benchsupport.h"
#include "i2pdrouter.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>

using namespace Bench;

namespace {
constexpr int sessionTimeoutMs = 90000;
constexpr int contactTimeoutMs = 60000;
constexpr int batchTimeoutMs = 60000;
// Length field and tag in front of every chat payload.
constexpr int packetHead = 8;

// main() overwrites rounds, batch and payloads from the command line, whose defaults repeat the
// values here. warmup has no option and stays at 50.
struct Options
{
    int rounds = 2000;
    int batch = 50;
    int warmup = 50;
    QList<int> payloads { 64, 400 };
};

// Round trips one at a time: the next request leaves as soon as the previous answer is in.
struct RoundTrips
{
    // Must be set before run(): it is called there and again from arrived() for each further
    // request.
    std::function<void()> send;
    // Null during a warm-up: the round trips then run as usual but leave no samples.
    std::vector<double>* sink = nullptr;
    int remaining = 0;
    qint64 sentAt = 0;

    // Sends the first request and returns. The others are sent from arrived() as the answers come
    // in, so the caller has to keep the event loop turning until done().
    void run(int count, std::vector<double>* samples)
    {
        sink = samples;
        remaining = count;
        // Taken before send(), here and in arrived(), so that the time spent handing over the
        // request counts as part of the round trip.
        sentAt = nowNs();
        send();
    }
    void arrived()
    {
        // An answer that comes when no request is open is dropped, so it can neither add a sample
        // nor start a new request.
        if (remaining <= 0)
            return;
        if (sink)
            sink->push_back(double(nowNs() - sentAt) / 1e6);
        // With a count of 50, run() sends the first request and the first 49 answers send one more
        // each. The 50th brings remaining to 0, and done() turns true.
        if (--remaining > 0) {
            sentAt = nowNs();
            send();
        }
    }
    bool done() const { return remaining <= 0; }
};

// Once interrupted, neither the reason nor the router's report is printed, only the interruption.
void fail(const QString& what, const I2pdRouter& router)
{
    if (interrupted())
        std::fprintf(stderr, "bench_chat: interrupted\n");
    else
        std::fprintf(stderr, "bench_chat: %s\n  router: %s\n", qPrintable(what), qPrintable(router.report()));
}

// Has to run before the core of that directory is built. The session options are the ones the bare
// sessions get too, so that both sides of the comparison use the same kind of tunnel.
void configure(const TestProgramDir& dir, const I2pdRouter& router)
{
    dir.setValue(QStringLiteral("Network/SamHost"), router.samHost());
    dir.setValue(QStringLiteral("Network/SamPort"), router.samPort());
    dir.setValue(QStringLiteral("Network/SessionOptionString"), bridgeSessionOptions());
}

// Takes null for a contact that was not found and answers false: the wait in run() then ends in
// its timeout, and past that wait both contacts are known to exist.
bool contactReady(const CUser* user)
{
    // The handshake's last answer is the file-transfer version: after it the stream is quiet.
    return user && user->getConnectionStatus() == CONNECTION_ONLINE
        && user->getOnlineState() == ONLINESTATE_ONLINE
        && user->getProtocolVersionFiletransfer() == QLatin1String("0.2");
}

void printSummary(const char* label, const Summary& s)
{
    std::printf("  %-16s median %7.3f ms   p90 %7.3f ms   min %7.3f ms   max %8.3f ms   (n=%zu)\n", label,
        s.median, s.p90, s.min, s.max, s.count);
}

int run(const Options& options, I2pdRouter& router)
{
    QElapsedTimer clock;
    clock.start();

    // A core takes its program directory when it is built: each one gets its own, made current in turn.
    auto dirA = std::make_unique<TestProgramDir>();
    // The debug log reads its bound from the working directory: not from wherever the benchmark was started.
    struct WorkingDir
    {
        // Declared after dirA, so it is destroyed before it: on every return the old working
        // directory is back before the program directory goes.
        const QString previous = QDir::currentPath();
        ~WorkingDir() { QDir::setCurrent(previous); }
    } workingDir;
    QDir::setCurrent(dirA->path());
    configure(*dirA, router);
    auto coreA = std::make_unique<CCore>();
    auto dirB = std::make_unique<TestProgramDir>();
    configure(*dirB, router);
    auto coreB = std::make_unique<CCore>();
    // Sounds are not what is measured.
    coreA->setSoundMute(true);
    coreB->setSoundMute(true);

    RawSamSession rawA(
        router.samHost(), router.samPort(), QStringLiteral("benchrawA"), bridgeSessionOptions());
    RawSamSession rawB(
        router.samHost(), router.samPort(), QStringLiteral("benchrawB"), bridgeSessionOptions());
    // Every SESSION CREATE takes about 20 s on this router: all four at once.
    coreA->setOnlineStatus(ONLINESTATE_ONLINE);
    coreB->setOnlineStatus(ONLINESTATE_ONLINE);
    rawA.start();
    rawB.start();
    // Online alone is not enough: the core's own destination is handed to the other core below.
    const auto coreUp = [](const CCore& core) {
        return core.getOnlineStatus() == ONLINESTATE_ONLINE && !core.getMyDestination().isEmpty();
    };
    // A failed bare session ends the wait at once instead of using up the 90 s. A true result
    // therefore does not yet mean that all is up, and the failures are asked again below.
    const bool up = waitUntil(
        [&] {
            return (coreUp(*coreA) && coreUp(*coreB) && rawA.isUp() && rawB.isUp()) || rawA.hasFailed()
                || rawB.hasFailed();
        },
        sessionTimeoutMs);
    if (!up || rawA.hasFailed() || rawB.hasFailed()) {
        fail(QStringLiteral("sessions not up within %1 s (core A %2, core B %3, raw A %4, raw B %5) %6 %7")
                 .arg(sessionTimeoutMs / 1000)
                 .arg(coreUp(*coreA))
                 .arg(coreUp(*coreB))
                 .arg(rawA.isUp())
                 .arg(rawB.isUp())
                 .arg(rawA.failure, rawB.failure),
            router);
        return 1;
    }
    std::printf("sessions up after %.1f s\n", double(clock.elapsed()) / 1000);

    const QString destA = coreA->getMyDestination();
    const QString destB = coreB->getMyDestination();
    // Each core gets the other as a contact. The names matter later: received lines are picked out
    // by the prefix "A (" or "B (".
    coreA->addNewUser(QStringLiteral("B"), destB, 0, true);
    coreB->addNewUser(QStringLiteral("A"), destA, 0, true);
    CUser* userB = coreA->getUserByI2PDestination(destB); // B as A's contact
    CUser* userA = coreB->getUserByI2PDestination(destA);
    // Restarted, so that the time printed for the contacts leaves out the wait for the sessions.
    clock.restart();
    if (!waitUntil([&] { return contactReady(userA) && contactReady(userB); }, contactTimeoutMs)) {
        fail(QStringLiteral("the two cores did not see each other online within %1 s")
                 .arg(contactTimeoutMs / 1000),
            router);
        return 1;
    }
    std::printf("contacts online after %lld ms\n", qint64(clock.elapsed()));

    RawSamStream echoer(rawB);
    RawSamStream caller(rawA);
    // The accepting side has to listen before the caller connects, hence the wait between the two.
    echoer.accept();
    // The wait ends on success and on failure alike, so isListening() is asked once more to tell
    // them apart.
    if (!waitUntil([&] { return echoer.isListening() || !echoer.failure.isEmpty(); }, 10000)
        || !echoer.isListening()) {
        fail(QStringLiteral("raw STREAM ACCEPT: ") + echoer.failure, router);
        return 1;
    }
    caller.connectTo(rawB.destination);
    if (!waitUntil([&] { return (echoer.isReady() && caller.isReady()) || !caller.failure.isEmpty(); }, 15000)
        || !caller.isReady()) {
        fail(QStringLiteral("raw stream not up: ") + caller.failure + QLatin1Char(' ') + echoer.failure,
            router);
        return 1;
    }
    settle(500);

    // Shared by reference with both onData handlers and set anew for each payload. It must be
    // above zero before the first bytes arrive: at 0 their loops would remove nothing and never
    // end.
    int packetSize = 0;
    QByteArray atEchoer;
    QByteArray atCaller;
    RoundTrips raw;
    QByteArray rawMessage;
    raw.send = [&] {
        caller.socket.write(rawMessage);
        // Writes out now what would otherwise stay in the socket's buffer until control is back in
        // the event loop.
        caller.socket.flush();
    };
    // TCP keeps no message borders, so bytes are gathered until a whole packet is there. With
    // packets of 72 bytes, pieces of 50 and 22 bytes give one echo, after the second piece.
    echoer.onData = [&](const QByteArray& bytes) {
        atEchoer += bytes;
        while (atEchoer.size() >= packetSize) {
            echoer.socket.write(atEchoer.left(packetSize));
            echoer.socket.flush();
            atEchoer.remove(0, packetSize);
        }
    };
    // The same gathering on the way back: each whole packet counts as one answer. Its size
    // decides, its content is not compared.
    caller.onData = [&](const QByteArray& bytes) {
        atCaller += bytes;
        while (atCaller.size() >= packetSize) {
            atCaller.remove(0, packetSize);
            raw.arrived();
        }
    };

    RoundTrips chat;
    QString chatText;
    // userB is core A's contact, so this sends from A to B.
    chat.send = [&] { userB->slotSendChatMessage(chatText); };
    // B answers each message of A the moment it has it, as the window would show it.
    QObject::connect(userA, &CUser::signNewMessageRecived, userA, [&] {
        // One signal may stand for several new lines, so the whole list is gone through. Lines
        // without the contact's prefix are not answered.
        const QStringList lines = userA->getNewMessages();
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("A (")))
                userA->slotSendChatMessage(chatText);
    });
    // The way back, in core A: each line from B closes the open round trip, and arrived() sends
    // the next message from within this handler.
    QObject::connect(userB, &CUser::signNewMessageRecived, userB, [&] {
        const QStringList lines = userB->getNewMessages();
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("B (")))
                chat.arrived();
    });

    int status = 0;
    for (const int payload : options.payloads) {
        // A payload of 64 makes packets of 72 bytes, one of 400 makes 408. The bare echo moves
        // that full size, while the chat text below has the bare payload's length, since the core
        // adds the head itself.
        packetSize = payload + packetHead;
        rawMessage = QByteArray(packetSize, 'x');
        chatText = QString(payload, QLatin1Char('x'));
        std::vector<double> rawSamples;
        std::vector<double> chatSamples;
        qint64 rawCpu = 0;
        qint64 chatCpu = 0;
        // Runs one batch to its end and adds the CPU time it took to the counter of its kind.
        // Without samples the time is not added either, so a warm-up leaves no trace in the
        // figures.
        const auto batch = [&](RoundTrips& trips, int count, std::vector<double>* samples, const char* what) {
            const qint64 cpuBefore = cpuNs();
            trips.run(count, samples);
            const bool done = waitUntil([&] { return trips.done(); }, batchTimeoutMs);
            if (samples)
                (&trips == &raw ? rawCpu : chatCpu) += cpuNs() - cpuBefore;
            if (done)
                return true;
            fail(QStringLiteral("%1 round trips stalled (%2 of %3 left)")
                     .arg(QLatin1String(what))
                     .arg(trips.remaining)
                     .arg(count),
                router);
            return false;
        };
        // Repeated for each payload size, as the first round trips after a change of size are not
        // to be measured.
        if (!batch(raw, options.warmup, nullptr, "raw") || !batch(chat, options.warmup, nullptr, "chat"))
            return 1;
        // Batches take turns, and which goes first alternates, so that drift of the router hits both alike.
        for (int done = 0, turn = 0; done < options.rounds; done += options.batch, ++turn) {
            // The last batch takes what is left: 120 rounds in batches of 50 run as 50, 50 and 20.
            const int count = qMin(options.batch, options.rounds - done);
            const bool rawFirst = turn % 2 == 0;
            // Both kinds run the same count in each turn, so they end with equally many samples.
            if (!batch(rawFirst ? raw : chat, count, rawFirst ? &rawSamples : &chatSamples,
                    rawFirst ? "raw" : "chat")
                || !batch(rawFirst ? chat : raw, count, rawFirst ? &chatSamples : &rawSamples,
                    rawFirst ? "chat" : "raw"))
                return 1;
        }
        const Summary r = summarize(rawSamples);
        const Summary c = summarize(chatSamples);
        std::printf("\nchat round trip, payload %d B (packet %d B), %d round trips each, batches of %d "
                    "taking turns\n",
            payload, packetSize, options.rounds, options.batch);
        printSummary("bare SAM echo", r);
        printSummary("Wispline chat", c);
        // Times are divided here, so a value above 1 means that chat is slower than the bare echo.
        std::printf("  ratio chat/bare  median %.2f   p90 %.2f\n", c.median / r.median, c.p90 / r.p90);
        // Both ends live in this process: its CPU time is what the client adds on top of the bridge.
        std::printf("  CPU of this process per round trip (both ends): bare %.1f us, chat %.1f us\n",
            double(rawCpu) / 1e3 / double(rawSamples.size()),
            double(chatCpu) / 1e3 / double(chatSamples.size()));
        // Shows the figures of this size before the next one starts, even when the output goes to
        // a pipe or a file.
        std::fflush(stdout);
    }

    // The handlers refer to local variables of this function, so they are cut off before the cores
    // are taken down.
    QObject::disconnect(userA, nullptr, userA, nullptr);
    QObject::disconnect(userB, nullptr, userB, nullptr);
    caller.socket.abort();
    echoer.socket.abort();
    coreA->setOnlineStatus(ONLINESTATE_OFFLINE);
    coreB->setOnlineStatus(ONLINESTATE_OFFLINE);
    // Lets the cores work off the change to offline before they are destroyed. Their program
    // directories are still there at that point.
    settle(100);
    coreB.reset();
    coreA.reset();
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform when it is built.
    useOffscreenPlatform();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_chat"));
    catchInterrupts();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Chat round trips between two cores over a private i2pd, "
                                                    "against a bare SAM echo of the same size."));
    parser.addHelpOption();
    const QCommandLineOption rounds(QStringLiteral("rounds"),
        QStringLiteral("Measured round trips per size."), QStringLiteral("n"), QStringLiteral("2000"));
    const QCommandLineOption batch(QStringLiteral("batch"), QStringLiteral("Round trips per batch."),
        QStringLiteral("n"), QStringLiteral("50"));
    const QCommandLineOption payloads(QStringLiteral("payload"),
        QStringLiteral("Chat payload sizes in bytes, comma-separated."), QStringLiteral("list"),
        QStringLiteral("64,400"));
    parser.addOptions({ rounds, batch, payloads });
    parser.process(app);

    Options options;
    // Text that is not a number converts to 0 and is raised to 1, so a batch is never empty and
    // the loop over the rounds moves on.
    options.rounds = qMax(1, parser.value(rounds).toInt());
    options.batch = qMax(1, parser.value(batch).toInt());
    // The option has a default value, so the list is always rebuilt from it. Unusable entries are
    // skipped: "64,abc,400" leaves 64 and 400.
    options.payloads.clear();
    for (const QString& size : parser.value(payloads).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (const int n = size.toInt(); n > 0 && n <= 65531)
            options.payloads << n;
    if (options.payloads.isEmpty()) {
        std::fprintf(
            stderr, "bench_chat: no usable payload size in \"%s\"\n", qPrintable(parser.value(payloads)));
        // Exit codes: 2 for unusable arguments or a router that is not installed, 1 for a run that
        // failed, 130 for an interruption.
        return 2;
    }

    if (!I2pdRouter::isInstalled()) {
        std::fprintf(stderr, "bench_chat: %s\n", qPrintable(I2pdRouter::missingText()));
        return 2;
    }
    I2pdRouter router;
    if (!router.start()) {
        std::fprintf(stderr, "bench_chat: no private router: %s\n", qPrintable(router.errorString()));
        return 1;
    }
    std::printf("private i2pd on 127.0.0.1:%u\n", unsigned(router.samPort()));
    const int status = run(options, router);
    // The cores and the bare sessions are local to run(), so they are gone by the time the router
    // stops.
    router.stop();
    // An interruption takes precedence over the status of the run; 130 is the shell's usual code
    // for an end by Ctrl+C, 128 plus signal 2.
    return interrupted() ? 130 : status;
}
