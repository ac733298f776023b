// What a SAM bridge on which everything succeeds answers, for the scripted bridge and the fuzzers' one.
#pragma once

#include <QByteArray>
#include <QList>

namespace WellBehavedBridge {
// The keys the bridge hands out.
struct Keys
{
    QByteArray publicKey;
    QByteArray privateKey;
};

// The commands it answers, as the starts of their lines.
const QList<QByteArray>& commands();
// HELLO OK; DEST REPLY with the keys; SESSION STATUS OK echoing the key, as real bridges do; NAMING REPLY
// with the public key for ME and not found for any other name; STREAM STATUS OK for STREAM CONNECT and
// STREAM ACCEPT. Empty for any other line.
QByteArray answer(const QByteArray& line, const Keys& keys);
} // namespace WellBehavedBridge

// The text after "KEY=" in a command line, up to the next blank or the line's end.
QByteArray commandValue(const QByteArray& line, const QByteArray& key);
