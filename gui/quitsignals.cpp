// The self-pipe behind QuitSignals.
#include "quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// File scope because a signal handler is passed only the signal number. The value -1 means no pipe
// exists, which the constructor also reads as no other instance being active.
int pipeEnds[2] = { -1, -1 };
struct sigaction previousTerm;
struct sigaction previousInt;

void onSignal(int number)
{
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Async-signal-safe; a full pipe means a quit is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    // Returning here leaves notifier null, so isInstalled() is false and the destructor touches
    // nothing. O_NONBLOCK keeps the handler from hanging on a full pipe and ends readPipe()'s loop
    // once the pipe is empty.
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &previousTerm);
    sigaction(SIGINT, &action, &previousInt);
}

QuitSignals::~QuitSignals()
{
    if (!notifier)
        return;
    // Old handlers return before the pipe closes, or a late signal would write to a closed
    // descriptor.
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
    delete notifier;
    notifier = nullptr;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        Q_EMIT quitRequested(byte);
}
