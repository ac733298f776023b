// A core on the scripted bridge, with the bridge playing every peer; and the peer's end of one stream.
#pragma once

#include "CCore.h"
#include "CSoundManager.h"
#include "fakesambridge.h"
#include "recordingnotices.h"
#include "testprogramdir.h"
#include "waiting.h"
#include "wellbehavedbridge.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

class CUser;

// What the core wrote on a stream of the bridge: the bytes after its stream command.
QByteArray streamBytes(const FakeSamConnection* connection);

// The peer's end of one stream: the bytes the core wrote after its stream command, and what the peer writes.
class PeerStream
{
public:
    PeerStream() = default;
    explicit PeerStream(FakeSamConnection* connection);

    bool isValid() const { return !connection.isNull(); }
    FakeSamConnection* bridgeConnection() const { return connection; }

    // Everything the core wrote to the peer; unread() only what came since the last take().
    QByteArray written() const;
    QByteArray unread() const;
    QByteArray take();
    bool waitForUnread(const QByteArray& bytes, int timeoutMs = 5000) const;
    // Pings the core and takes what it wrote before the echo. The core answers inside the read, so every
    // write it made before the ping arrived is in the result and nothing after it. Needs a chat stream.
    QByteArray takeUntilEcho();

    void send(const QByteArray& bytes);
    void sendInPieces(const QList<QByteArray>& pieces);
    // The peer reads nothing more of what the core writes.
    void stopReading();
    void close();
    bool isOpen() const;
    bool waitForClosed(int timeoutMs = 5000) const;

private:
    QPointer<FakeSamConnection> connection;
    qsizetype taken = 0;
};

// A sound event of application.ini the rig turns on and records under a short name.
struct RecordedSound
{
    const char* event; // the key's last part, "User_go_Online"
    const char* name; // what `sounds` records, "online"
};

// The core suites use it as it is; the transfer suites through a thin layer of their own (TransferRig).
class CoreRig
{
public:
    // "online", "offline" and "message".
    static const QList<RecordedSound>& contactSounds();

    // application.ini points at the bridge; these sounds are on and recorded. The reconnect interval is
    // long unless a test asks for a short one.
    explicit CoreRig(int reconnectMs = 60000, const QList<RecordedSound>& recorded = contactSounds());
    ~CoreRig();
    CoreRig(const CoreRig&) = delete;
    CoreRig& operator=(const CoreRig&) = delete;

    TestProgramDir dir;
    FakeSamBridge bridge;
    RecordingNotices notices;
    QStringList sounds; // the short names of the recorded sounds, as played
    QList<qint32> incomingIDs; // accepted streams, as the manager handed them to the core
    std::unique_ptr<CCore> core;

    CCore* build();
    CUser* addContact(const QString& destination, const QString& name = QStringLiteral("Peer"));
    // Asks for the state, then waits until it holds, the own destination is known and a listener waits.
    bool goOnline(ONLINESTATE state = ONLINESTATE_ONLINE);

    // How the bridge answers dials of this destination: these bytes ("" leaves the dial unanswered), then
    // the connection is closed if asked. Other dials are the bridge's rules' to answer: STREAM STATUS OK,
    // unless a test adds a STREAM CONNECT rule of its own.
    void answerDials(const QString& destination, const QByteArray& reply, bool closeAfter = false);
    int dialCount(const QString& destination) const;
    // The nth dial of this destination (0 the first), once its STREAM CONNECT has arrived.
    PeerStream waitForDial(const QString& destination, int nth = 0, int timeoutMs = 5000);
    // The newest control connection; every connection with a stream command, and every dial, in arrival
    // order.
    FakeSamConnection* control() const;
    QList<FakeSamConnection*> streamConnections() const;
    QList<FakeSamConnection*> dialConnections() const { return allDials; }

    // A peer calls the own destination from `from`; its first bytes come in the read of its destination line.
    // Returns once the core has taken the stream, or the stream has closed.
    PeerStream call(const QString& from, const QByteArray& firstBytes = QByteArray(), qint32* id = nullptr);

    // The contact's dial answered, greetings exchanged, the handshake taken: it is CONNECTION_ONLINE.
    PeerStream connectByDial(CUser* user, const QByteArray& peerVersion = "0.3");
    // The same over a call of the peer.
    PeerStream connectByCall(CUser* user, const QByteArray& peerVersion = "0.3", qint32* id = nullptr);

    static QByteArray greeting(const QByteArray& version = "0.3");
    // What the bridge answers for ME.
    static QString ownDestination();

private:
    struct DialAnswer
    {
        QByteArray reply;
        bool closeAfter = false;
    };
    void watch(FakeSamConnection* connection);
    void onLine(FakeSamConnection* connection, const QByteArray& line);
    FakeSamConnection* waitForListener();

    CSoundManager::Player previousPlayer;
    int previousReuseGap = 0;
    int previousRequestGap = 0;
    QHash<QString, DialAnswer> dialAnswers;
    QHash<QString, QList<FakeSamConnection*>> dials;
    QList<FakeSamConnection*> allDials;
    QList<FakeSamConnection*> controls;
    QList<FakeSamConnection*> listeners;
    QList<FakeSamConnection*> streams;
    QSet<FakeSamConnection*> called;
};
