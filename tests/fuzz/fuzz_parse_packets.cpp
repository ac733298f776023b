// A chat stream's packet reassembly in process: the packets cut from the bytes do not depend on the reads.
#include "CConnectionManager.h"
#include "CPacketManager.h"
#include "fuzzsupport.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {
using Fuzz::fail;

constexpr qint32 streamID = 7;

// The packets one packet manager cuts from these reads; a read for another stream in between is ignored.
QList<QByteArray> packetsOf(CConnectionManager* manager, const QList<QByteArray>& reads, bool foreignReads)
{
    QList<QByteArray> packets;
    CPacketManager packetManager(manager, streamID);
    QObject::connect(&packetManager, &CPacketManager::signAPacketIsCompleate,
        [&packets](qint32 ID, const QByteArray& packet) {
            if (ID != streamID)
                fail("a packet for another stream");
            packets.append(packet);
        });
    for (const QByteArray& read : reads) {
        packetManager.slotDataInput(streamID, read);
        if (foreignReads)
            packetManager.slotDataInput(streamID + 1, QByteArrayLiteral("0008100312345678"));
    }
    // What one turn of the event loop does not hand on comes in the next turns.
    for (int idle = 0; idle < 3;) {
        const qsizetype before = packets.size();
        QCoreApplication::processEvents();
        idle = packets.size() == before ? idle + 1 : 0;
    }
    return packets;
}
} // namespace

// Byte 0 cuts the rest into reads; its top bit interleaves reads of another stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size == 0)
        return 0;
    // No stream behind it: an unreadable length finds nothing to close.
    static CConnectionManager* manager
        = new CConnectionManager(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    const QByteArray all(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    const QList<QByteArray> whole = packetsOf(manager, { all }, false);
    const QList<QByteArray> cut = packetsOf(manager, Fuzz::reads(data, size), data[0] & 0x80);
    if (cut != whole)
        fail("the packets depend on how the reads were cut",
            QStringLiteral("%1 packets, %2 in one read").arg(cut.size()).arg(whole.size()));

    // Each packet is the bytes its length field counts, in stream order, and carries at most what four
    // hexadecimal digits can count.
    qsizetype at = 0;
    for (const QByteArray& packet : whole) {
        if (packet.size() > 0xffff)
            fail("a packet longer than its length field can say");
        const QByteArray field = all.mid(at, 4);
        const qsizetype nul = field.indexOf('\0');
        bool ok = false;
        const int length = QString::fromLatin1(nul < 0 ? field : field.left(nul)).toInt(&ok, 16);
        if (!ok || length != packet.size() || all.mid(at + 4, packet.size()) != packet)
            fail("a packet is not what its length field counts",
                QString::fromLatin1(field.toPercentEncoding()));
        at += 4 + packet.size();
    }
    if (at > all.size())
        fail("packets past the end of the bytes");
    return 0;
}
