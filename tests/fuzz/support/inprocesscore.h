// A core whose connection manager hands out streams with no bridge behind them, for targets that call its
// parsers directly: what the core writes to a stream is dropped, and no socket event is ever handled.
#pragma once

#include "CCore.h"
#include "samtypes.h"
#include "testprogramdir.h"

#include <QTcpServer>
#include <memory>

class CI2PStream;

class InProcessCore
{
public:
    InProcessCore();
    ~InProcessCore();
    InProcessCore(const InProcessCore&) = delete;
    InProcessCore& operator=(const InProcessCore&) = delete;

    TestProgramDir dir;
    // The bridge the session dials: it never answers, and the session is declared up without it.
    QTcpServer silentBridge;
    std::unique_ptr<CCore> core;

    // A stream of the core's manager, as the core's own dial or a caller's accepted stream would be.
    CI2PStream* newStream(StreamMode mode);
    // Posted events, deferred deletions among them; socket events stay unhandled, so the session and its
    // streams stay as they are.
    static void settle();
};
