// The core on the scripted bridge for the transfer suites: contact, dials, calls and the peer's view of a
// stream.
#include "transferfixture.h"

#include "CConnectionManager.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {
// Runs a real CCore against a scripted SAM bridge, so that a test can play the remote peer and
// read the raw bytes of each stream. The constructor writes the settings and sorts bridge
// connections into listeners and dials by their first STREAM command; start() then builds the core
// and waits until its session is up. After that, send() hands back the dial a new file causes,
// call() uses up a waiting listener to act as an incoming caller, and written() shows what the
// core answered. Settings must be in place before start(), and the transfer helpers need the core
// it creates.
const QString stampedPrefix = QStringLiteral("[System] (");
// "[System] (hh:mm:ss): "
constexpr qsizetype stampedPrefixSize = 10 + 8 + 3;
} // namespace

void settle(int ms)
{
    // qWait keeps the event loop running, so sockets and timers still work meanwhile; a plain
    // sleep would hold back the very events a test wants to rule out.
    QTest::qWait(ms);
}

TransferRig::TransferRig()
{
    bridge.behaveWell();
    QObject::connect(&bridge, &FakeSamBridge::newConnection, &bridge, [this](FakeSamConnection* connection) {
        QObject::connect(connection, &FakeSamConnection::lineReceived, connection,
            [this, connection](const QByteArray& line) {
                // A connection is sorted once. Later lines are stream payload, and one that
                // happened to begin with "STREAM CONNECT" must not count as a new dial.
                if (listeners.contains(connection) || dials.contains(connection))
                    return; // the peer's bytes from here on
                if (line.startsWith("STREAM ACCEPT"))
                    listeners.append(connection);
                else if (line.startsWith("STREAM CONNECT"))
                    dials.append(connection);
            });
    });
    dir.setValue("Network/SamHost", bridge.host());
    dir.setValue("Network/SamPort", bridge.port());
    // start() insists on exactly one dial and send() takes the next new dial for the file's, so
    // repeated dials to the contact would mislead both.
    dir.setValue("General/Waittime_between_rechecking_offline_users", 600000);
    const char* const events[][2] = { { "FileRecive_Incoming", "incoming" },
        { "FileRecive_Finished", "recived" }, { "FileSend_Finished", "sent" } };
    // The files only have to exist: the player set below records the base name instead of playing,
    // so "recived.wav" shows up in sounds as "recived".
    for (const auto& event : events) {
        const QString file = QString::fromLatin1(event[1]) + QStringLiteral(".wav");
        dir.writeFile(file, "RIFF");
        dir.setValue(QStringLiteral("Sound/Enable/") + QLatin1String(event[0]), true);
        dir.setValue(QStringLiteral("Sound/SoundFilePath/") + QLatin1String(event[0]), dir.filePath(file));
    }
    previousPlayer
        = CSoundManager::setPlayer([this](const QString& file) { sounds << QFileInfo(file).baseName(); });
}

TransferRig::~TransferRig()
{
    // The core goes first, while the recording player and the bridge still exist. The player is
    // shared by the process and its lambda holds this rig, so it must be put back before the rig
    // is gone.
    core.reset();
    CSoundManager::setPlayer(previousPlayer);
}

bool TransferRig::start(bool online)
{
    core = std::make_unique<CCore>();
    // Counting starts before the contact is added, so a test takes statusSignals() after start()
    // as its baseline.
    QObject::connect(core.get(), &CCore::signUserStatusChanged, core.get(), [this] { ++userStatusSignals; });
    if (!core->addNewUser(QStringLiteral("Peer"), peer(), 0, false))
        return false;
    contact = core->getUserByI2PDestination(peer());
    if (!online)
        return contact != nullptr;
    core->setOnlineStatus(ONLINESTATE_ONLINE);
    // Waiting for the greeting as well makes sure the chat dial is over; otherwise send() could
    // mistake it for the file's stream.
    return QTest::qWaitFor([&] {
        return core->getOnlineStatus() == ONLINESTATE_ONLINE && !core->getMyDestination().isEmpty()
            && !core->getConnectionManager()->getListenerIDs().isEmpty() && !listeners.isEmpty()
            && dials.size() == 1 && written(dials.first()).startsWith("CHATSYSTEM\t");
    });
}

QStringList TransferRig::notices() const
{
    QStringList texts;
    if (!contact)
        return texts;
    for (const QString& line : contact->getAllChatMessages()) {
        if (!line.startsWith(stampedPrefix))
            continue;
        // Cuts by length, not by searching: "[System] (12:34:56): Hello<br><br>" loses 10 + 8 + 3
        // = 21 characters in front and 8 behind, leaving "Hello".
        QString text = line.mid(stampedPrefixSize);
        if (text.endsWith(QLatin1String("<br><br>")))
            text.chop(8);
        texts << text;
    }
    return texts;
}

QByteArray TransferRig::content(qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // The block number in every block, so that a block out of place is seen; a line feed now and then keeps
    // the bridge's line splitting cheap on large files.
    for (qint64 i = 0; i < size; ++i) {
        const qint64 block = i / 1024;
        // Block 0 starts with 'A'; block 1 starts at i = 1024, where (1 + 1024) % 26 = 11 gives
        // 'L'. Neighbouring blocks therefore differ.
        bytes.append(i % 100 == 99 ? '\n' : char('A' + (block + i) % 26));
    }
    return bytes;
}

QString TransferRig::makeFile(const QString& name, const QByteArray& bytes) const
{
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    const QString path = dir.filePath(QStringLiteral("out/") + name);
    QFile file(path);
    // A short write counts as failure too. qFatal ends the test program, so callers need not check
    // the path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("TransferRig: cannot write %s", qPrintable(path));
    return path;
}

FakeSamConnection* TransferRig::send(const QString& path, const QString& destination)
{
    // Taken before the transfer is added, so that only a dial made after this point satisfies the
    // wait.
    const qsizetype before = dials.size();
    core->addNewFileTransfer(path, destination);
    if (!QTest::qWaitFor([&] { return dials.size() > before; }))
        return nullptr;
    return dials.last();
}

CFileTransferSend* TransferRig::sender() const
{
    // Searches the core's child objects, not its transfer list. Children are kept in the order
    // they were added, so the last one is the newest.
    const auto all = core->findChildren<CFileTransferSend*>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}

CFileTransferRecive* TransferRig::receiver() const
{
    const auto all = core->findChildren<CFileTransferRecive*>(QString(), Qt::FindDirectChildrenOnly);
    return all.isEmpty() ? nullptr : all.last();
}

FakeSamConnection* TransferRig::waitForListener()
{
    // There is no break in the loop, so the newest open listener that has not been called wins.
    FakeSamConnection* found = nullptr;
    const bool ok = QTest::qWaitFor([&] {
        for (FakeSamConnection* listener : std::as_const(listeners))
            if (!called.contains(listener) && listener->isOpen())
                found = listener;
        return found != nullptr;
    });
    return ok ? found : nullptr;
}

FakeSamConnection* TransferRig::call(const QByteArray& firstBytes, const QString& from)
{
    FakeSamConnection* listener = waitForListener();
    if (!listener)
        return nullptr;
    // Marked before the bytes go out: each accepted stream serves one caller, and the next call()
    // must wait for another listener.
    called.append(listener);
    listener->send(from.toLatin1() + '\n' + firstBytes);
    return listener;
}

QByteArray TransferRig::header(const QByteArray& size, const QByteArray& name, const QByteArray& version)
{
    return "CHATSYSTEMFILETRANSFER\t" + version + '\n' + size + '\n' + name;
}

QByteArray TransferRig::written(const FakeSamConnection* connection)
{
    if (!connection)
        return QByteArray();
    const QByteArray all = connection->received();
    // Skips the handshake lines and the STREAM command itself. Without a complete command line the
    // result is empty, the same as when nothing was written.
    const qsizetype command = all.indexOf("STREAM ");
    const qsizetype end = command < 0 ? -1 : all.indexOf('\n', command);
    return end < 0 ? QByteArray() : all.mid(end + 1);
}

bool TransferRig::waitForWritten(const FakeSamConnection* connection, qsizetype size, int timeoutMs) const
{
    // Returns true on more bytes than asked for as well, so a test that needs an exact amount has
    // to compare it afterwards.
    return QTest::qWaitFor([&] { return written(connection).size() >= size; }, timeoutMs);
}

CI2PStream* TransferRig::streamOf(qint32 id) const
{
    return core->getStreamObjectByID(id);
}
