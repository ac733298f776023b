// One application per fuzz process, shared by every input.
#include "fuzzsupport.h"

#include "CFileTransferEngine.h"
#include "CSoundManager.h"
#include "usernotice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTcpSocket>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Once init installs this, Qt's warnings disappear along with its debug text. A fatal message is
// still printed and aborts, so the failing input ends the process instead of passing unseen.
void dropMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg) {
        fprintf(stderr, "qFatal: %s\n", qPrintable(text));
        abort();
    }
}
} // namespace

namespace Fuzz {
void init()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's debug output per input would cost more than the code under test.
    qInstallMessageHandler(dropMessage);
    static int argc = 1;
    static char name[] = "wispline-fuzz";
    static char* argv[] = { name, nullptr };
    new QGuiApplication(argc, argv);
    UserNotices::setHandler([](const UserNotice&) {});
    CSoundManager::setPlayer([](const QString&) {});
    // The bridges here go away only when a target says so: a closed transfer stream is judged at once.
    CFileTransferEngine::setStreamEndGrace(0);
}

void fail(const char* why, const QString& detail)
{
    fprintf(stderr, "finding: %s\n%s\n", why, qPrintable(detail.left(600)));
    abort();
}

// The condition is tested before the clock, so one that already holds returns true without running
// an event. The loop spins rather than waits, and one slow round can overrun the limit.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents leaves deferred deletions queued, so they are sent by hand; otherwise
        // objects given to deleteLater would pile up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void pump(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QList<QByteArray> reads(const uint8_t* data, size_t size)
{
    QList<QByteArray> out;
    if (size == 0)
        return out;
    const unsigned cut = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype total = qsizetype(size - 1);
    if (cut == 0) {
        if (total > 0)
            out.append(QByteArray(bytes, total));
        return out;
    }
    // The low bits pick the largest read, the rest seed the lengths: single bytes up to whole packets.
    static const qsizetype largest[] = { 1, 2, 3, 7, 16, 64, 1100, 70000 };
    const qsizetype maxLen = largest[cut & 7];
    uint32_t state = 0x9E3779B9u ^ (cut * 0x85EBCA6Bu);
    qsizetype at = 0;
    // Each read costs a loopback round; past this many the rest arrives in one.
    constexpr int maxReads = 64;
    while (at < total) {
        if (out.size() == maxReads - 1) {
            out.append(QByteArray(bytes + at, total - at));
            break;
        }
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const qsizetype len = qMin<qsizetype>(total - at, 1 + qsizetype(state % uint32_t(maxLen)));
        out.append(QByteArray(bytes + at, len));
        at += len;
    }
    return out;
}

void resetOnClose(QTcpSocket* bridgeEnd)
{
    const linger hard { 1, 0 };
    setsockopt(int(bridgeEnd->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

QList<QByteArray> reads(const QByteArray& cutByteAndBytes)
{
    return reads(
        reinterpret_cast<const uint8_t*>(cutByteAndBytes.constData()), size_t(cutByteAndBytes.size()));
}
} // namespace Fuzz
