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

    // The session is going and takes the stream with it: the transfer ends as an end of its stream would
    // end it, except that the own side's close never counts as the peer's confirmation.
    virtual void endWithTheSession() = 0;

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
    virtual void emitAborted() = 0;
    virtual void discardFile() { }
    // Destroys the stream and takes the engine off the core's list.
    virtual void releaseStream() = 0;

    bool windowHeld = false;
};
