// The receiving side of a file transfer: the caller's header, then the file's bytes in arbitrary reads, while
// the user accepts, refuses or aborts.
#include "CFileTransferRecive.h"
#include "appconfig.h"
#include "fuzzcore.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Fuzz::fail;

FuzzCore& rig()
{
    static FuzzCore* instance = new FuzzCore({ testDestination(1) });
    return *instance;
}

QString incoming()
{
    return rig().dir.filePath(QStringLiteral("Incoming"));
}

enum Action { AutoAccept, UserAccepts, UserRefuses, AutoAcceptThenAbort };

// The receiver's engines in creation order; an engine outlives its entry in the list.
QList<CFileTransferRecive*> engines(const FuzzCore& r)
{
    return r.core->findChildren<CFileTransferRecive*>(Qt::FindDirectChildrenOnly);
}

void setAutoAccept(bool on)
{
    static int current = -1;
    if (current == int(on))
        return;
    AppConfig::Settings(rig().dir.path())
        .setValue(
            AppConfig::Keys::AutoAcceptFileRecive, on ? QStringLiteral("true") : QStringLiteral("false"));
    current = int(on);
}

// The bridge forgets an end once the core closes it; what the core wrote is kept as it arrives.
struct Answers
{
    ~Answers() { QObject::disconnect(connection); }
    void watch(FuzzCore& r, QTcpSocket* end)
    {
        connection = QObject::connect(
            end, &QTcpSocket::readyRead, end, [this, &r, end] { bytes = r.bridge.streamData(end); });
    }
    QByteArray bytes;
    QMetaObject::Connection connection;
};

// Ended engines free themselves, so what the checks need is noted while the engine lives: when it is first
// seen, and at each of its signals.
struct Watched
{
    QPointer<CFileTransferRecive> engine;
    QString path;
    quint64 size = 0;
    bool finishedOK = false;

    void note()
    {
        if (!engine)
            return;
        path = engine->getFilePath();
        size = engine->getFileSize();
        finishedOK = engine->hasFinishedOK();
    }
};

struct Watcher
{
    explicit Watcher(const FuzzCore& r)
        : r(r)
        , before(engines(r))
    {
    }
    // Notes every engine made since the input began.
    void look()
    {
        for (CFileTransferRecive* engine : engines(r)) {
            if (before.contains(engine))
                continue;
            bool known = false;
            for (const auto& w : watched)
                known = known || w->engine == engine;
            if (known)
                continue;
            auto w = std::make_shared<Watched>();
            w->engine = engine;
            w->note();
            QObject::connect(
                engine, &CFileTransferRecive::signFileRecivedFinishedOK, engine, [w] { w->note(); });
            QObject::connect(engine, &CFileTransferRecive::signFileNameChanged, engine, [w] { w->note(); });
            watched.append(w);
        }
        for (const auto& w : watched)
            w->note();
    }
    const FuzzCore& r;
    const QList<CFileTransferRecive*> before;
    QList<std::shared_ptr<Watched>> watched;
};
} // namespace

// Byte 0 is the user's part: bits 0-1 the action (auto-accept, accept, refuse, auto-accept and abort), bits
// 2-4 after how many reads of the listed offer the user acts. Bytes 1 and 2 cut the header's and the data's
// reads, bytes 3-4 (little endian) are the header's length; the header follows and is read apart from the
// data, as a sender writes the data only after the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size < 5)
        return 0;
    FuzzCore& r = rig();
    r.startInput();

    const Action action = Action(data[0] & 3);
    const int delay = (data[0] >> 2) & 7;
    const size_t headerSize = qMin<size_t>(size_t(data[3]) | size_t(data[4]) << 8, size - 5);
    const char* const bytes = reinterpret_cast<const char*>(data);
    QList<QByteArray> reads
        = Fuzz::reads(QByteArray(1, bytes[1]) + QByteArray(bytes + 5, qsizetype(headerSize)));
    reads += Fuzz::reads(
        QByteArray(1, bytes[2]) + QByteArray(bytes + 5 + headerSize, qsizetype(size - 5 - headerSize)));
    if (reads.isEmpty())
        return 0;

    setAutoAccept(action == AutoAccept || action == AutoAcceptThenAbort);
    Watcher watcher(r);
    Answers answers;
    QPointer<QTcpSocket> end = r.call(testDestination(1), QByteArray());
    if (!end)
        fail("no listener took the call");
    answers.watch(r, end);

    // Data counts from the read after the one that completed the header.
    qsizetype offeredAt = -1;
    bool userActed = false;
    QByteArray dataAfterHeader;
    for (qsizetype i = 0; i < reads.size(); ++i) {
        if (!end || end->state() != QAbstractSocket::ConnectedState)
            break;
        r.deliver(end, reads.at(i));
        watcher.look();
        if (offeredAt >= 0)
            dataAfterHeader += reads.at(i);
        else if (!watcher.watched.isEmpty())
            offeredAt = i;
        if (offeredAt < 0 || userActed || i - offeredAt < delay)
            continue;
        const QList<CFileTransferRecive*> listed = r.core->getFileTransferReciveList();
        if (listed.isEmpty())
            continue;
        CFileTransferRecive* engine = listed.first();
        userActed = true;
        if (action == UserAccepts || action == UserRefuses) {
            QDir().mkpath(incoming());
            engine->acceptOrRejectFileRecive(
                incoming() + QStringLiteral("/chosen.bin"), action == UserAccepts);
        } else if (action == AutoAcceptThenAbort) {
            engine->slotAbbortFileRecive();
        }
        watcher.look();
        Fuzz::pump(1);
        watcher.look();
    }

    if (end)
        r.hangUp(end);
    Fuzz::pumpUntil([&] { return r.core->getFileTransferReciveList().isEmpty(); }, 300);
    r.settle();

    if (!r.core->getFileTransferReciveList().isEmpty())
        fail("a transfer is still listed after its stream ended");
    watcher.look();
    if (watcher.watched.size() > 1)
        fail("one stream made more than one engine", QString::number(watcher.watched.size()));
    QStringList kept;
    if (!watcher.watched.isEmpty()) {
        static const QRegularExpression answerPattern(QStringLiteral("\\A(1|02*)?\\z"));
        if (!answerPattern.match(QString::fromLatin1(answers.bytes)).hasMatch())
            fail("the receiver's answers make no sense",
                QString::fromLatin1(answers.bytes.toPercentEncoding()));
        const Watched& seen = *watcher.watched.first();
        if (seen.engine && !seen.engine->hasEnded())
            fail("the engine has not ended with its stream");
        if (seen.finishedOK) {
            QFile file(seen.path);
            if (!file.open(QIODevice::ReadOnly))
                fail("the finished file is not there", seen.path);
            const QByteArray content = file.readAll();
            if (quint64(content.size()) != seen.size || content != dataAfterHeader.left(qsizetype(seen.size)))
                fail("the finished file does not hold the bytes sent",
                    QStringLiteral("%1 bytes, %2 announced").arg(content.size()).arg(seen.size));
            if (!answers.bytes.startsWith('0'))
                fail("a file was written without the acceptance being sent");
            kept << QFileInfo(seen.path).fileName();
        } else if (!seen.path.isEmpty() && QFileInfo::exists(seen.path)) {
            fail("a transfer that did not finish left its file", seen.path);
        }
    } else if (answers.bytes == "0") {
        // An engine that ended inside its constructor was never seen: an empty file accepted automatically is
        // complete at once.
        const QFileInfoList files = QDir(incoming()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        if (files.size() == 1 && files.first().size() == 0)
            kept << files.first().fileName();
    }
    QDir folder(incoming());
    const QStringList left
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (left != kept)
        fail("the incoming folder holds files of no finished transfer", left.join(QLatin1Char('|')));
    // Nothing carries over to the next input.
    folder.removeRecursively();
    return 0;
}
