// What both file-transfer engines share: the contact's notices, the file, and the one way a transfer ends.
#pragma once

#include "samtypes.h"

#include <QFile>
#include <QObject>
#include <QString>

class CCore;

class CFileTransferEngine : public QObject
{
    Q_OBJECT
public:
    qint32 getStreamID() const { return StreamID; }
    QString getDestination() const { return Destination; }
    // Refused, aborted or finished: from then on the engine does nothing more, whatever it is asked.
    bool hasEnded() const { return ended; }

    // The session is going and takes the stream with it: the transfer is aborted, and the contact is told
    // that the bridge was lost (or that the user went offline), not that the peer ended it.
    void endWithTheSession();

    // How long the verdict on a closed stream waits for the session's end; tests shorten it.
    static int streamEndGrace();
    static void setStreamEndGrace(int milliseconds);

protected:
    CFileTransferEngine(CCore* Core, QString Destination, qint32 StreamID);

    // A line from the system in the contact's chat, when the destination is a contact.
    void notice(const QString& text);
    // Ended, the file closed, the stream and the core's entry let go.
    void ending();
    // Tells the progress window, drops what was written of the file, tells the contact, and ends.
    void abortWithNotice(const QString& text);
    // For I2P_ERROR, INVALID_ID and INVALID_KEY: aborts with head, the error and the bridge's message, and
    // says so.
    bool abortOnStreamError(SAM_Message_Types::RESULT result, const QString& head, const QString& message);
    // A closed stream is the first sign of a bridge that went as much as of a peer that ended, and the
    // session's end follows at once: the verdict waits for the grace, then is the peer's where the session
    // stayed. Meanwhile the transfer takes no answer and no data.
    void judgeClosedStreamLater();
    bool isStreamEndPending() const { return streamEndPending; }
    // Every end passes here. An ended engine that no window holds is freed once control is back in the
    // event loop; one a window holds, when that window lets go of it.
    void markEnded();
    // A progress window attaches (true) or lets go (false).
    void setWindowHeld(bool held);
    bool isWindowHeld() const { return windowHeld; }

    CCore* Core;
    QString Destination;
    qint32 StreamID;
    QFile File;
    bool ended = false;

private:
    void freeIfUnheld();
    // The end of a stream that the peer closed, or that could not reach it.
    virtual void streamEndedByPeer() = 0;
    // The notice of a transfer that the session's end aborted, for the reason given.
    virtual QString sessionEndNotice(const QString& reason) const = 0;
    virtual void emitAborted() = 0;
    virtual void discardFile() { }
    // Destroys the stream and takes the engine off the core's list.
    virtual void releaseStream() = 0;

    bool windowHeld = false;
    bool streamEndPending = false;
};
