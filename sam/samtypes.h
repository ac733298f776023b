// Kinds and outcomes of SAM reply lines, and the modes of a data stream.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace SAM_Message_Types {
Q_NAMESPACE

enum TYPE {
    HELLO_REPLY = 0,
    SESSION_STATUS = 1,
    STREAM_STATUS = 2,
    NAMING_REPLY = 3,
    DEST_REPLY = 4,
    ERROR = 5
};
Q_ENUM_NS(TYPE)

enum RESULT {
    OK = 0,
    DUPLICATED_DEST = 1,
    DUPLICATED_ID = 2,
    I2P_ERROR = 3,
    INVALID_ID = 4,
    INVALID_KEY = 5,
    CANT_REACH_PEER = 6,
    TIMEOUT = 7,
    NOVERSION = 9,
    KEY_NOT_FOUND = 10,
    ALREADY_ACCEPTING = 12,
    CLOSED = 13, // never parsed: a data stream's connection to the bridge ended
    NO_RESULT = 14 // never parsed: the line carried no outcome we know, so it must never read as OK
};
Q_ENUM_NS(RESULT)
} // namespace SAM_Message_Types

struct SAM_MESSAGE
{
    QString Message;
    QString Name;
    QString Value;
    QString PUB;
    QString PRIV;
    SAM_Message_Types::TYPE type = SAM_Message_Types::ERROR;
    SAM_Message_Types::RESULT result = SAM_Message_Types::NO_RESULT;
};

enum StreamMode { ACCEPT = 0, CONNECT = 1 };
enum ConnectionType { UNKNOWN = 0, KNOWN = 1 };

// Bytes from the bridge or a peer as text for a debug line or a field: UTF-8 up to the first zero byte.
QString textUpToNul(const QByteArray& bytes);

// The characters of an I2P Base64 text (A-Z, a-z, 0-9, "-", "~"); an empty text is not one.
bool isI2PBase64(const QString& text);
