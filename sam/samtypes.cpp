// Helpers shared by the SAM layer's readers and writers.
#include "samtypes.h"

// Turns received bytes into text and checks text character by character, keeping no state between
// calls; the bytes "ab", zero, "cd" give "ab".
QString textUpToNul(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

bool isI2PBase64(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-'
            || u == '~';
        if (!ok)
            return false;
    }
    return true;
}
