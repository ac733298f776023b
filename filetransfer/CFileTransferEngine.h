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
    // Refused, aborted or finished.
    bool hasEnded() const { return ended; }

protected:
    CFileTransferEngine(CCore* Core, QString Destination, qint32 StreamID);

    // A line from the system in the contact's chat, when the destination is a contact.
    void notice(const QString& text);
    // Marks the transfer ended, closes the file and lets go of the stream and of the core's entry.
    void ending();
    // Tells the progress window, drops what was written of the file, tells the contact, and ends.
    void abortWithNotice(const QString& text);
    // For I2P_ERROR, INVALID_ID and INVALID_KEY: aborts with head, the error and the bridge's message, and
    // says so.
    bool abortOnStreamError(SAM_Message_Types::RESULT result, const QString& head, const QString& message);

    CCore* Core;
    QString Destination;
    qint32 StreamID;
    QFile File;
    bool ended = false;

private:
    virtual void emitAborted() = 0;
    virtual void discardFile() { }
    // Destroys the stream and takes the engine off the core's list.
    virtual void releaseStream() = 0;
};
