// An identified chat stream: packets cut from arbitrary reads, commands answered, messages applied to the
// contact.
#include "CConnectionManager.h"
#include "CUser.h"
#include "fuzzcore.h"
#include "fuzzsupport.h"

#include <QPointer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

namespace {

using Fuzz::fail;

FuzzCore& rig()
{
    static FuzzCore* instance = new FuzzCore({ testDestination(1), testDestination(2) });
    return *instance;
}

QByteArray greeting(unsigned mode)
{
    return (mode & 1) ? QByteArrayLiteral("CHATSYSTEM\t0.2\n") : QByteArrayLiteral("CHATSYSTEM\t0.3\n");
}
} // namespace

// The first byte is the rig's: bit 0 picks the greeting's version (0.3 or 0.2), bit 1 glues the first read to
// the greeting (what follows its LF goes to the packets at once), bit 2 picks the contact, bit 3 has the
// other contact call as well and the reads alternate between both streams. The rest is cut into reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size < 1)
        return 0;
    FuzzCore& r = rig();
    r.startInput();

    const unsigned mode = data[0];
    QList<QByteArray> reads = Fuzz::reads(data + 1, size - 1);
    const int first = (mode & 4) ? 2 : 1;
    QByteArray opening = greeting(mode);
    if ((mode & 2) && !reads.isEmpty())
        opening += reads.takeFirst();

    // The bridge forgets (and deletes) an end the core closed.
    QList<QPointer<QTcpSocket>> ends;
    if (QTcpSocket* end = r.call(testDestination(first), opening))
        ends.append(end);
    if (mode & 8) {
        if (QTcpSocket* end = r.call(testDestination(3 - first), greeting(mode >> 4)))
            ends.append(end);
        if (ends.size() != 2)
            fail("no listener for the second call");
    }
    r.checkContacts("after the greeting", 2);
    // Nothing but the greeting has arrived: it must have made the stream the contact's chat.
    if (!(mode & 2)) {
        const CUser* user = r.core->getUserByI2PDestination(testDestination(first));
        if (ends.isEmpty() || user->getConnectionStatus() != CONNECTION_ONLINE || user->getI2PStreamID() >= 0)
            fail("the greeting did not identify the stream");
    }

    for (qsizetype i = 0; i < reads.size() && !ends.isEmpty(); ++i) {
        QTcpSocket* end = ends.at(i % ends.size());
        if (!end || end->state() != QAbstractSocket::ConnectedState)
            continue; // the core closed this stream (an unreadable length)
        r.deliver(end, reads.at(i));
    }
    r.checkContacts("after the reads", 2);

    r.settle();
    r.checkContacts("after the hang-up", 2);
    if (r.bridge.connectionCount() > 16)
        fail("bridge connections pile up", QString::number(r.bridge.connectionCount()));
    return 0;
}
