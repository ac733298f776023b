// A core online on the fast bridge, for targets that feed a peer's bytes into it.
#pragma once

#include "CCore.h"
#include "fastbridge.h"
#include "testprogramdir.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class QTcpSocket;

class FuzzCore
{
public:
    // Each contact is written to users.config under the name "Peer<n>". Dials are refused, so a contact is
    // reached only when it calls; the reconnect interval is long enough never to fire within an input.
    explicit FuzzCore(const QList<QString>& contacts = {});
    ~FuzzCore();
    FuzzCore(const FuzzCore&) = delete;
    FuzzCore& operator=(const FuzzCore&) = delete;

    TestProgramDir dir;
    FastBridge bridge;
    std::unique_ptr<CCore> core;

    // A fresh core from the same folder, online (what one input left behind is gone).
    bool rebuild();
    // Called at the start of each input: a fresh core every so many inputs, so that what the core keeps
    // (chat history, ended transfers, added strangers) stays bounded, and at once when it went offline.
    void startInput(int inputsPerCore = 500);
    bool isOnline() const;

    // The sockets of every stream the core's manager holds, listeners included.
    QList<QTcpSocket*> coreSockets() const;
    // `from` calls the own destination: its destination line arrives, then `firstRead` as a read of its own
    // (none when empty). Waits for a listener the core has not yet given to a caller; the bridge end is
    // returned, null when none came.
    QTcpSocket* call(const QString& from, const QByteArray& firstRead);
    // The peer writes these bytes as one read of the core's stream.
    void deliver(QTcpSocket* bridgeEnd, const QByteArray& bytes);
    // The peer's end goes away; the core sees the stream close and settles.
    void hangUp(QTcpSocket* bridgeEnd);
    // Fails the input unless the contacts from users.config are all there, at most `maxContacts` in all, the
    // own destination is none of them, and a stream ID a contact names is live and named by it alone.
    void checkContacts(const char* when, int maxContacts) const;
    // Ends every stream but the session's, so that the next input starts from the same place.
    void settle();

private:
    QList<QString> contacts;
    int inputs = 0;
};
