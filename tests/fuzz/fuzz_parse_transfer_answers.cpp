// The receiver's one-byte answers in process, straight into the send engine: whatever the bytes and however
// the reads fall, blocks go out only as answers allow, never past the file, and nothing follows a refusal.
#include "CFileTransferSend.h"
#include "CI2PStream.h"
#include "fuzzsupport.h"
#include "inprocesscore.h"

#include <QFile>
#include <QPointer>

#include <cstddef>
#include <cstdint>

using namespace SAM_Message_Types;

namespace {
using Fuzz::fail;

InProcessCore& rig()
{
    static InProcessCore* instance = new InProcessCore;
    return *instance;
}

constexpr qint64 sizes[] = { 0, 1, 1023, 1024, 1025, 2048, 3000, 5000 };

QString fileOfSize(qint64 size)
{
    const QString path = rig().dir.filePath(QStringLiteral("out-%1.bin").arg(size));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
            fail("cannot write the file to send", path);
    }
    return path;
}

struct Seen
{
    QList<bool> accepted;
    QList<quint64> sizes;
    int finished = 0;
    int aborted = 0;
    int errors = 0;
    qsizetype total() const { return accepted.size() + sizes.size() + finished + aborted + errors; }
};
} // namespace

// Byte 0: bits 0-1 the receiver's version ("0.1", "0.2", "0.3" which the engine cannot send, "0.2"), bits
// 2-4 the file's size, bit 5 a first read before the stream is up. Byte 1 cuts the rest, the answers, into
// reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size < 2)
        return 0;
    InProcessCore& r = rig();
    static const char* const versions[] = { "0.1", "0.2", "0.3", "0.2" };
    const QString version = QString::fromLatin1(versions[data[0] & 3]);
    const qint64 fileSize = sizes[(data[0] >> 2) & 7];
    const bool readBeforeUp = data[0] & 32;

    auto* engine = new CFileTransferSend(r.core.get(), r.core->getConnectionManager(), fileOfSize(fileSize),
        testDestination(1), version, version.toDouble());
    QPointer<CI2PStream> stream(r.core->getStreamObjectByID(engine->getStreamID()));
    if (!stream)
        fail("the engine has no stream");
    const qint32 id = engine->getStreamID();
    Seen seen;
    QObject::connect(
        engine, &CFileTransferSend::signFileTransferAccepted, [&seen](bool t) { seen.accepted << t; });
    QObject::connect(
        engine, &CFileTransferSend::signAllreadySendedSizeChanged, [&seen](quint64 s) { seen.sizes << s; });
    QObject::connect(engine, &CFileTransferSend::signFileTransferFinishedOK, [&seen] { ++seen.finished; });
    QObject::connect(engine, &CFileTransferSend::signFileTransferAborted, [&seen] { ++seen.aborted; });
    QObject::connect(engine, &CFileTransferSend::signFileTransferError, [&seen] { ++seen.errors; });

    QList<QByteArray> reads = Fuzz::reads(data + 1, size - 1);
    if (readBeforeUp && !reads.isEmpty()) {
        // Until the header is out nothing has been offered: bytes answer nothing.
        Q_EMIT stream->signDataRecived(id, reads.takeFirst());
        if (seen.total() != 0)
            fail("answers were taken before the offer");
    }
    if (!QMetaObject::invokeMethod(engine, "slotStreamStatus", Qt::DirectConnection,
            Q_ARG(SAM_Message_Types::RESULT, OK), Q_ARG(qint32, id), Q_ARG(QString, QString())))
        fail("the engine takes no stream status");

    // The blocks the answers allow: the first with the acceptance, one more for each "2" after it.
    bool accepted = false;
    int blocksAllowed = 0;
    for (const QByteArray& read : std::as_const(reads)) {
        if (!stream)
            break;
        const bool endedBefore = engine->hasEnded();
        const qsizetype before = seen.total();
        Q_EMIT stream->signDataRecived(id, read);
        if (endedBefore && seen.total() != before)
            fail("an ended transfer went on");
        for (const char answer : read) {
            if (answer == '0' && !accepted)
                accepted = true, blocksAllowed = 1;
            else if (answer == '2' && accepted)
                ++blocksAllowed;
        }
    }

    if (seen.accepted.count(true) > 1 || seen.accepted.count(false) > 1
        || (seen.accepted.size() == 2 && seen.accepted.first() == false))
        fail("acceptance signalled more than once, or after a refusal");
    if (!seen.sizes.isEmpty() && !seen.accepted.contains(true))
        fail("blocks went out without an acceptance");
    quint64 last = 0;
    for (qsizetype i = 0; i < seen.sizes.size(); ++i) {
        const quint64 s = seen.sizes.at(i);
        // An answer after the last block reports the whole file again, with nothing sent.
        const bool again = s == quint64(fileSize) && (i == 0 ? s == 0 : last == s);
        if (s > quint64(fileSize)
            || (!again && (s <= last || s - last > quint64(CFileTransferSend::BlockSize))))
            fail("a block past the file, out of order, or larger than a block", QString::number(s));
        last = s;
    }
    if (version == QLatin1String("0.2") && seen.sizes.size() > blocksAllowed)
        fail("more blocks than answers asked for",
            QStringLiteral("%1 > %2").arg(seen.sizes.size()).arg(blocksAllowed));
    if (version == QLatin1String("0.3") && !seen.sizes.isEmpty())
        fail("blocks for a version the engine cannot send");
    if (seen.finished > 1 || (seen.finished && last != quint64(fileSize)))
        fail("finished more than once, or before the whole file went out");
    if (engine->getAllreadySendedSize() != qint64(last))
        fail("the engine's count differs from what it reported");

    if (!engine->hasEnded())
        engine->slotAbbortFileSend();
    delete engine;
    InProcessCore::settle();
    if (stream)
        fail("the stream outlived its transfer");
    return 0;
}
