// A core on the scripted bridge with one contact, the bridge playing that contact's end of each transfer
// stream.
#pragma once

#include "CCore.h"
#include "CSoundManager.h"
#include "fakesambridge.h"
#include "recordingnotices.h"
#include "testprogramdir.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class CFileTransferRecive;
class CFileTransferSend;
class CI2PStream;
class CUser;

class TransferRig
{
public:
    // application.ini points at the bridge; the three transfer sounds are on and recorded.
    TransferRig();
    ~TransferRig();
    TransferRig(const TransferRig&) = delete;
    TransferRig& operator=(const TransferRig&) = delete;

    TestProgramDir dir;
    FakeSamBridge bridge;
    RecordingNotices boxes;
    QStringList sounds; // "incoming", "recived", "sent", as played
    std::unique_ptr<CCore> core;
    CUser* contact = nullptr;

    // Builds the core from application.ini as set so far, with peer() as its one contact; with `online`
    // also brings the session up and waits for the listener and for the greeting on the contact's chat dial.
    bool start(bool online = true);
    static QString peer() { return testDestination(1); }
    static QString stranger() { return testDestination(2); }

    // The texts of the system notices in the contact's chat, in order, without stamp and line ends.
    QStringList notices() const;
    int statusSignals() const { return userStatusSignals; }

    // Bytes of a file: a pattern that shows a shifted, repeated or dropped block.
    static QByteArray content(qint64 size);
    // A file in a folder of its own ("out"), returned as its full path.
    QString makeFile(const QString& name, const QByteArray& bytes) const;

    // The file stream's bridge end once its STREAM CONNECT has arrived; null when no dial came.
    FakeSamConnection* send(const QString& path, const QString& destination = peer());
    // The newest send engine, listed or not (an engine outlives its entry).
    CFileTransferSend* sender() const;
    CFileTransferRecive* receiver() const;

    // `from` calls the own destination; `firstBytes` follow its destination line in the same write.
    FakeSamConnection* call(const QByteArray& firstBytes, const QString& from = peer());
    // The file-transfer header as a peer writes it.
    static QByteArray header(
        const QByteArray& size, const QByteArray& name, const QByteArray& version = "0.2");

    // What this side wrote to the peer: the bytes after the stream command.
    static QByteArray written(const FakeSamConnection* connection);
    bool waitForWritten(const FakeSamConnection* connection, qsizetype size, int timeoutMs = 5000) const;
    // The core's stream behind a transfer engine, or null once destroyed.
    CI2PStream* streamOf(qint32 id) const;

private:
    FakeSamConnection* waitForListener();

    CSoundManager::Player previousPlayer;
    QList<FakeSamConnection*> listeners;
    QList<FakeSamConnection*> called;
    QList<FakeSamConnection*> dials;
    int userStatusSignals = 0;
};

// Waits a little for anything the code under test might still write; a check that nothing more happens.
void settle(int ms = 60);
