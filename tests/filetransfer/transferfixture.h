// The core rig for the transfer suites: one contact, the transfer sounds, the file streams and test files.
#pragma once

#include "corefixture.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

class CFileTransferRecive;
class CFileTransferSend;
class CI2PStream;
class CUser;

class TransferRig : public CoreRig
{
public:
    // application.ini points at the bridge; the three transfer sounds are on and recorded as "incoming",
    // "recived" and "sent".
    TransferRig();
    ~TransferRig();

    CUser* contact = nullptr;

    // Builds the core from application.ini as set so far, with peer() as its one contact; with `online`
    // also brings the session up and waits for the listener and for the greeting on the contact's chat dial.
    bool start(bool online = true);
    static QString peer() { return testDestination(1); }
    static QString stranger() { return testDestination(2); }

    // The texts of the system notices in the contact's chat, in order, without stamp and line ends.
    QStringList chatNotices() const;
    int statusSignals() const { return userStatusSignals; }

    // Bytes of a file: a pattern that shows a shifted, repeated or dropped block.
    static QByteArray content(qint64 size);
    // A file in a folder of its own ("out"), returned as its full path.
    QString makeFile(const QString& name, const QByteArray& bytes) const;

    // The file stream's bridge end once its STREAM CONNECT has arrived; null when no dial came.
    FakeSamConnection* send(const QString& path, const QString& destination = peer());
    // The newest send engine still alive, listed or not (an ended engine lives until nothing holds it).
    QPointer<CFileTransferSend> sender() const;
    QPointer<CFileTransferRecive> receiver() const;

    // `from` calls the own destination; `firstBytes` follow its destination line in the same write.
    FakeSamConnection* call(const QByteArray& firstBytes, const QString& from = peer());
    // The file-transfer header as a peer writes it.
    static QByteArray header(
        const QByteArray& size, const QByteArray& name, const QByteArray& version = "0.2");

    // Waits until the core has written at least `size` bytes after the stream command.
    bool waitForWritten(const FakeSamConnection* connection, qsizetype size, int timeoutMs = 5000) const;
    // The core's stream behind a transfer engine, or null once destroyed.
    CI2PStream* streamOf(qint32 id) const;

    // How a transfer's session may end under it: the user goes offline, or the bridge goes, its control
    // connection's end reaching the core before the transfer's stream's, or after it.
    enum class SessionEnd { Offline, BridgeLostSessionFirst, BridgeLostStreamFirst };
    static QString sessionEndName(SessionEnd end);
    // Ends the session so, `stream` being the bridge's end of the transfer with the engine's stream ID `id`.
    // True once the core has seen both ends where the bridge goes.
    bool endSession(SessionEnd end, FakeSamConnection* stream, qint32 id);

private:
    int userStatusSignals = 0;
    int previousStreamEndGrace;
};
