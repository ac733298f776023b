// Versions, names, greetings and the placeholder page that every unit of the peer protocol shares.
#pragma once

#include <QByteArray>
#include <QString>

inline const QString PROTOCOL_VERSION = QStringLiteral("0.3");
inline const QString FILETRANSFER_PROTOCOL_VERSION = QStringLiteral("0.2");
inline const QString CLIENT_VERSION = QStringLiteral("0.2.14 Beta");
inline const QString CLIENT_NAME = QStringLiteral("Wispline (QT)");
inline const QString CHAT_GREETING = QStringLiteral("CHATSYSTEM\t") + PROTOCOL_VERSION + QLatin1Char('\n');
inline const QString FILETRANSFER_GREETING
    = QStringLiteral("CHATSYSTEMFILETRANSFER\t") + FILETRANSFER_PROTOCOL_VERSION + QLatin1Char('\n');
inline const QString PLACEHOLDER_PAGE
    = QStringLiteral("<html><header></header><body>This is not a eepsite,this is a Wispline "
                     "Destination<br><br></body></html>\n\n\n");

// The markers a stream's first read is classified by.
inline const QByteArray CHAT_GREETING_MARKER("CHATSYSTEM\t");
inline const QByteArray FILETRANSFER_GREETING_MARKER("CHATSYSTEMFILETRANSFER\t");

// The four hexadecimal digits of a packet's length count tag and payload, so a payload holds at most this.
inline constexpr int MAX_PACKET_PAYLOAD = 0xffff - 4;

// A file-transfer header whose size line is not complete within this many bytes is refused.
inline constexpr int MAX_FILETRANSFER_HEADER = 4096;
