// The answers of a SAM bridge on which everything succeeds.
#include "wellbehavedbridge.h"

// Picks a reply purely by how the command line starts, and copies any value the reply must echo
// out of that line. No state is kept between calls, so STREAM CONNECT succeeds even without an
// earlier SESSION CREATE.
QByteArray commandValue(const QByteArray& line, const QByteArray& key)
{
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return QByteArray();
    QByteArray value = line.mid(at + key.size());
    const qsizetype end = value.indexOf(' ');
    if (end >= 0)
        value.truncate(end);
    // Trimming drops the newline when the value ends the line: "NAMING LOOKUP NAME=ME\n" yields
    // "ME", which the exact comparison in answer() needs.
    return value.trimmed();
}

namespace WellBehavedBridge {
const QList<QByteArray>& commands()
{
    // Keep in step with the prefixes tested in answer().
    static const QList<QByteArray> all { "HELLO VERSION", "DEST GENERATE", "SESSION CREATE", "NAMING LOOKUP",
        "STREAM CONNECT", "STREAM ACCEPT" };
    return all;
}

QByteArray answer(const QByteArray& line, const Keys& keys)
{
    if (line.startsWith("HELLO VERSION"))
        return "HELLO REPLY RESULT=OK VERSION=3.0\n";
    if (line.startsWith("DEST GENERATE"))
        return "DEST REPLY PUB=" + keys.publicKey + " PRIV=" + keys.privateKey + '\n';
    // Without a DESTINATION the echoed value is empty, and the result is still OK.
    if (line.startsWith("SESSION CREATE"))
        return "SESSION STATUS RESULT=OK DESTINATION=" + commandValue(line, "DESTINATION=") + '\n';
    if (line.startsWith("NAMING LOOKUP")) {
        const QByteArray name = commandValue(line, "NAME=");
        if (name == "ME")
            return "NAMING REPLY RESULT=OK NAME=ME VALUE=" + keys.publicKey + '\n';
        return "NAMING REPLY RESULT=KEY_NOT_FOUND NAME=" + name + '\n';
    }
    if (line.startsWith("STREAM CONNECT") || line.startsWith("STREAM ACCEPT"))
        return "STREAM STATUS RESULT=OK\n";
    return QByteArray();
}
} // namespace WellBehavedBridge
