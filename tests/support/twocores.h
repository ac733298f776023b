// Two cores in one process, each in a program directory of its own, online together on one private i2pd.
#pragma once

#include "CCore.h"
#include "testprogramdir.h"

#include <QString>
#include <QStringList>

#include <memory>

class CConnectionManager;
class CUser;
class I2pdRouter;

// One user of the pair: its program directory (application.ini, users.config, Incoming) and the core on it.
struct CoreSide
{
    QString nickname;
    // Learnt at the first session; a test compares later sessions' destinations with it.
    QString destination;
    std::unique_ptr<TestProgramDir> dir;
    std::unique_ptr<CCore> core;

    CConnectionManager* manager() const;
    QString storedKey() const;
    // Own state online, session up, "ME" answered.
    bool isOnline() const;
    // The IDs of the data streams its connection manager holds (listeners not counted).
    QList<qint32> streamIDs() const;
    QString report() const;
};

class TwoCores
{
public:
    // Every SESSION CREATE on this router takes 20 s; two sessions asked for together come up together.
    static constexpr int sessionTimeoutMs = 60000;
    // Dial, greeting and handshake between two live sessions take well under a second here.
    static constexpr int peerTimeoutMs = 20000;
    // How often a core re-dials a contact it lost; short, so that a lost chat comes back within a test.
    static constexpr int reconnectMs = 2000;

    // Writes both application.ini files for the router and builds both cores; nothing is online yet.
    explicit TwoCores(const I2pdRouter& router);
    ~TwoCores();
    TwoCores(const TwoCores&) = delete;
    TwoCores& operator=(const TwoCores&) = delete;

    CoreSide a;
    CoreSide b;

    CoreSide& other(const CoreSide& side) { return &side == &a ? b : a; }
    // side's contact for the other side, found by the other side's destination.
    CUser* contactAt(const CoreSide& side) const;

    // Both asked in the same turn of the event loop, so that their sessions come up side by side.
    void setBothOnline();
    bool waitBothOnline();
    // Each adds the other in the same turn: both dial at once and the two dials cross.
    bool addEachOther();
    // Each sees the other connected and online, with every answer of the handshake in.
    bool chatting() const;
    bool waitChatting();
    // Exactly one chat stream between the two: each registry holds just its contact's stream, one dialled
    // and one accepted; it must stay so for a while, since a crossing dial is resolved some reads later.
    bool waitOneChatStream();

    QString report() const;

    // History lines with their "(hh:mm:ss)" stamp replaced by "(time)", for exact comparison.
    static QStringList historyOf(CUser* contact);
    // The history lines added since the first `from` lines, without stamps.
    static QStringList historySince(CUser* contact, qsizetype from);
};
