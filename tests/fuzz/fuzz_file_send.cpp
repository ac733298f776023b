// The sending side of a file transfer: the stream's status and the receiver's one-byte answers, in arbitrary
// reads, against what the sender writes.
#include "CFileTransferSend.h"
#include "CUser.h"
#include "fuzzcore.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int largestFile = 5000;
const QString fileName = QStringLiteral("report.bin");

using Fuzz::fail;

FuzzCore& rig()
{
    static FuzzCore* instance = new FuzzCore({ testDestination(1) });
    return *instance;
}

QByteArray content(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xff);
    return bytes;
}

// The file to send, rewritten only when the size changes.
QString fileOfSize(int size)
{
    static int current = -1;
    const QString path = rig().dir.filePath(QStringLiteral("out/") + fileName);
    if (current != size) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content(size)) != size)
            fail("cannot write the file to send", path);
        current = size;
    }
    return path;
}

QList<CFileTransferSend*> engines(const FuzzCore& r)
{
    return r.core->findChildren<CFileTransferSend*>(Qt::FindDirectChildrenOnly);
}

// The bridge forgets an end once the core closes it; what the core wrote is kept as it arrives.
struct Written
{
    ~Written() { QObject::disconnect(connection); }
    void watch(FuzzCore& r, QTcpSocket* end)
    {
        bytes = r.bridge.streamData(end);
        connection = QObject::connect(
            end, &QTcpSocket::readyRead, end, [this, &r, end] { bytes = r.bridge.streamData(end); });
    }
    QByteArray bytes;
    QMetaObject::Connection connection;
};

const char* const versions[] = { "0.2", "0.1", "0.3", "x" };
} // namespace

// Byte 0 is the rig's: bits 0-1 the contact's file-transfer version (0.2, 0.1, 0.3, unreadable), bit 2 has
// the bridge answer the dial with OK (else the first reads play the stream status), bit 3 has the user abort
// after as many reads as bits 4-6 say. Bytes 1-2 (little endian) give the file's size, up to 5000 bytes. The
// rest is cut into the reads of the receiver's end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size < 3)
        return 0;
    FuzzCore& r = rig();
    r.startInput();

    const unsigned mode = data[0];
    const bool bridgeSaysOK = mode & 4;
    const bool userAborts = mode & 8;
    const int delay = (mode >> 4) & 7;
    const int fileSize = int((unsigned(data[1]) | unsigned(data[2]) << 8) % (largestFile + 1));
    const QList<QByteArray> reads = Fuzz::reads(data + 3, size - 3);

    CUser* contact = r.core->getUserByI2PDestination(testDestination(1));
    if (!contact)
        fail("the contact is gone");
    contact->setProtocolVersionFiletransfer(QString::fromLatin1(versions[mode & 3]));
    const QString path = fileOfSize(fileSize);
    const QByteArray expected = "CHATSYSTEMFILETRANSFER\t0.2\n" + QByteArray::number(fileSize) + '\n'
        + fileName.toUtf8() + content(fileSize);

    const QList<QTcpSocket*> dialsBefore = r.bridge.dials();
    const QList<CFileTransferSend*> enginesBefore = engines(r);
    r.bridge.setDialReply(bridgeSaysOK ? QByteArrayLiteral("STREAM STATUS RESULT=OK\n") : QByteArray());
    r.core->addNewFileTransfer(path, testDestination(1));
    // An ended engine frees itself: it is watched through QPointer, and what the checks need is noted
    // meanwhile.
    QList<CFileTransferSend*> made;
    for (CFileTransferSend* e : engines(r))
        if (!enginesBefore.contains(e))
            made << e;
    if (made.size() != 1)
        fail("a transfer made no engine, or more than one", QString::number(made.size()));
    const QPointer<CFileTransferSend> engine = made.first();
    quint64 counted = engine->getAllreadySendedSize();
    QObject::connect(engine, &CFileTransferSend::signAllreadySendedSizeChanged, engine,
        [&counted](quint64 sent) { counted = sent; });
    QPointer<QTcpSocket> end;
    Fuzz::pumpUntil(
        [&] {
            for (QTcpSocket* dial : r.bridge.dials())
                if (!dialsBefore.contains(dial) && r.bridge.dialDestination(dial) == testDestination(1))
                    end = dial;
            return !end.isNull();
        },
        300);
    r.bridge.setDialReply(QByteArrayLiteral("STREAM STATUS RESULT=CANT_REACH_PEER\n"));
    if (!end)
        fail("the transfer did not dial the contact");
    Written written;
    written.watch(r, end);
    if (bridgeSaysOK)
        Fuzz::pump(2); // the header goes out on the status

    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (!end || end->state() != QAbstractSocket::ConnectedState)
            break;
        r.deliver(end, reads.at(i));
        if (userAborts && i == delay && engine)
            engine->slotAbbortFileSend();
        Fuzz::pump(1);
        if (!expected.startsWith(written.bytes))
            fail("the sender wrote what is not the header and the file",
                QStringLiteral("%1 bytes written, %2 expected")
                    .arg(written.bytes.size())
                    .arg(expected.size()));
    }

    if (end)
        r.hangUp(end);
    Fuzz::pumpUntil(
        [&] { return (!engine || engine->hasEnded()) && r.core->getFileTransferSendsList().isEmpty(); }, 300);
    r.settle();

    if (!expected.startsWith(written.bytes))
        fail("the sender wrote what is not the header and the file",
            QStringLiteral("%1 bytes written, %2 expected").arg(written.bytes.size()).arg(expected.size()));
    if (engine && !engine->hasEnded())
        fail("the engine has not ended with its stream");
    if (!r.core->getFileTransferSendsList().isEmpty())
        fail("a transfer is still listed after its stream ended");
    if (engine)
        counted = engine->getAllreadySendedSize();
    if (counted > quint64(fileSize))
        fail("the engine counts more than the file", QString::number(counted));
    return 0;
}
