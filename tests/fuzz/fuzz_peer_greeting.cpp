// The first reads of a stream nobody has identified yet: chat greeting, file-transfer header or the
// placeholder page.
#include "CConnectionManager.h"
#include "CFileTransferRecive.h"
#include "CUser.h"
#include "fuzzcore.h"
#include "fuzzsupport.h"

#include <QPointer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int strangers = 4;

using Fuzz::fail;

FuzzCore& rig()
{
    static FuzzCore* instance = new FuzzCore({ testDestination(1), testDestination(2) });
    return *instance;
}

// The contacts as the rig checks them, strangers at most once each, and every file receive still has its
// stream.
void checkCore(FuzzCore& r, const char* when)
{
    r.checkContacts(when, 2 + strangers);
    for (const CFileTransferRecive* recive : r.core->getFileTransferReciveList())
        if (!r.core->getStreamObjectByID(recive->getStreamID()))
            fail(when, QStringLiteral("a file receive outlives its stream %1").arg(recive->getStreamID()));
}
} // namespace

// The first byte is the rig's: bits 0-1 pick the caller (contact, stranger, the own destination, or a contact
// that already has a chat stream, so that the input's stream is a second one), bits 2-3 which stranger. The
// rest is cut into reads, the first of which arrives right after the caller's destination line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size < 1)
        return 0;
    FuzzCore& r = rig();
    r.startInput();

    const unsigned mode = data[0];
    QList<QByteArray> reads = Fuzz::reads(data + 1, size - 1);

    QString caller;
    switch (mode & 3) {
    case 0:
        caller = testDestination(1);
        break;
    case 1:
        caller = testDestination(3 + int((mode >> 2) & 3));
        break;
    case 2:
        caller = FastBridge::ownDestination();
        break;
    default:
        caller = testDestination(2);
        if (!r.call(caller, QByteArrayLiteral("CHATSYSTEM\t0.3\n")))
            fail("no listener for the first call");
        break;
    }

    // The bridge forgets (and deletes) an end the core closed.
    QPointer<QTcpSocket> end = r.call(caller, reads.isEmpty() ? QByteArray() : reads.takeFirst());
    if (!end)
        fail("no listener for the call");
    checkCore(r, "after the first read");
    for (const QByteArray& read : std::as_const(reads)) {
        if (!end || end->state() != QAbstractSocket::ConnectedState)
            break;
        r.deliver(end, read);
    }
    checkCore(r, "after the reads");

    r.settle();
    checkCore(r, "after the hang-up");
    if (!r.core->getFileTransferReciveList().isEmpty())
        fail("a file receive is left after the hang-up");
    if (r.bridge.connectionCount() > 16)
        fail("bridge connections pile up", QString::number(r.bridge.connectionCount()));
    return 0;
}
