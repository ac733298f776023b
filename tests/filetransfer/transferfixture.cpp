// The transfer suites' layer over the core rig: the contact, its chat notices, files and file streams.
#include "transferfixture.h"

#include "CFileTransferEngine.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CI2PStream.h"
#include "CUser.h"
#include "historyline.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {
// The pairs live in a function-local static, so the reference handed to the CoreRig constructor
// stays valid however early or late a rig is built.
const QList<RecordedSound>& transferSounds()
{
    static const QList<RecordedSound> sounds { { "FileRecive_Incoming", "incoming" },
        { "FileRecive_Finished", "recived" }, { "FileSend_Finished", "sent" } };
    return sounds;
}
} // namespace

// The old grace is read in the initialiser list, before the body overwrites it. The setting is
// static and so shared by the whole process; the destructor has to put it back for whatever runs
// next.
TransferRig::TransferRig()
    : CoreRig(600000, transferSounds())
    , previousStreamEndGrace(CFileTransferEngine::streamEndGrace())
{
    // This bridge closes a stream and the session only when a test says so, each at once.
    CFileTransferEngine::setStreamEndGrace(200);
}

TransferRig::~TransferRig()
{
    CFileTransferEngine::setStreamEndGrace(previousStreamEndGrace);
}

// Settings under test must be written before this call, because build() creates the core from
// them. The status counter is connected before the contact is added, so it may already have
// counted setup signals; tests compare against a value taken after start().
bool TransferRig::start(bool online)
{
    build();
    QObject::connect(core.get(), &CCore::signUserStatusChanged, core.get(), [this] { ++userStatusSignals; });
    contact = addContact(peer());
    if (!contact || !online)
        return contact != nullptr;
    // The tab matters: a file stream starts with "CHATSYSTEMFILETRANSFER\t" and would not match.
    // Waiting for the chat dial here also keeps send() from taking it for the dial of a file.
    return goOnline() && waitUntil([&] {
        const QList<FakeSamConnection*> dials = dialConnections();
        return dials.size() == 1 && streamBytes(dials.first()).startsWith("CHATSYSTEM\t");
    });
}

QStringList TransferRig::chatNotices() const
{
    return contact ? HistoryLine::systemNoticeTexts(contact->getAllChatMessages()) : QStringList();
}

QByteArray TransferRig::content(qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // The block number in every block, so that a block out of place is seen; a line feed now and then keeps
    // the bridge's line splitting cheap on large files.
    for (qint64 i = 0; i < size; ++i) {
        // Each block shifts the alphabet by 11 letters: byte 0 is 'A', byte 1024 is 'A' + 1025 %
        // 26 = 'L'. Without the block number it would be 'K'.
        const qint64 block = i / 1024;
        bytes.append(i % 100 == 99 ? '\n' : char('A' + (block + i) % 26));
    }
    return bytes;
}

QString TransferRig::makeFile(const QString& name, const QByteArray& bytes) const
{
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    const QString path = dir.filePath(QStringLiteral("out/") + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("TransferRig: cannot write %s", qPrintable(path));
    return path;
}

FakeSamConnection* TransferRig::send(const QString& path, const QString& destination)
{
    // Counted before the request, so that a dial made during the call itself still counts as new.
    const qsizetype before = dialConnections().size();
    core->addNewFileTransfer(path, destination);
    if (!waitUntil([&] { return dialConnections().size() > before; }))
        return nullptr;
    return dialConnections().last();
}

QPointer<CFileTransferSend> TransferRig::sender() const
{
    // Searches the core's children instead of its transfer list, which is how an engine no longer
    // listed is still found. Children come in creation order, so the last is the newest.
    const auto all = core->findChildren<CFileTransferSend*>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}

QPointer<CFileTransferRecive> TransferRig::receiver() const
{
    const auto all = core->findChildren<CFileTransferRecive*>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}

FakeSamConnection* TransferRig::call(const QByteArray& firstBytes, const QString& from)
{
    // The arguments change places here: the base takes the caller first, then the bytes.
    return CoreRig::call(from, firstBytes).bridgeConnection();
}

QByteArray TransferRig::header(const QByteArray& size, const QByteArray& name, const QByteArray& version)
{
    // Nothing ends the name, and no value is checked, so tests can pass broken ones.
    return "CHATSYSTEMFILETRANSFER\t" + version + '\n' + size + '\n' + name;
}

bool TransferRig::waitForWritten(const FakeSamConnection* connection, qsizetype size, int timeoutMs) const
{
    return waitUntil([&] { return streamBytes(connection).size() >= size; }, timeoutMs);
}

CI2PStream* TransferRig::streamOf(qint32 id) const
{
    return core->getStreamObjectByID(id);
}

QString TransferRig::sessionEndName(SessionEnd end)
{
    switch (end) {
    case SessionEnd::Offline:
        return QStringLiteral("going offline");
    case SessionEnd::BridgeLostSessionFirst:
        return QStringLiteral("bridge lost, session first");
    case SessionEnd::BridgeLostStreamFirst:
        return QStringLiteral("bridge lost, stream first");
    }
    return QString();
}

bool TransferRig::endSession(SessionEnd end, FakeSamConnection* stream, qint32 id)
{
    if (end == SessionEnd::Offline) {
        core->setOnlineStatus(ONLINESTATE_OFFLINE);
        return true;
    }
    FakeSamConnection* session = control();
    if (!session || !stream)
        return false;
    // Waiting between the two aborts fixes the order; two sockets dropped together could be
    // noticed either way round.
    if (end == SessionEnd::BridgeLostSessionFirst) {
        session->abort();
        if (!waitUntil([&] { return !core->isSessionUp(); }))
            return false;
        stream->abort();
        return true;
    }
    // The stream's end is seen first, the session's right after, as when a bridge dies.
    CI2PStream* ours = streamOf(id);
    if (!ours)
        return false;
    // The spy has to exist before the abort, or the signal could be missed. The stream is looked
    // up beforehand too, while its ID still leads to it.
    QSignalSpy closed(ours, &CI2PStream::signStreamStatusRecived);
    stream->abort();
    if (!waitUntil([&] { return !closed.isEmpty(); }))
        return false;
    session->abort();
    return waitUntil([&] { return !core->isSessionUp(); });
}
