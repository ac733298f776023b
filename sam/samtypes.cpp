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
    // Every character is looked at, with no early way out and in 16 bits throughout: the loop then takes
    // eight characters at a time, which counts for a list of thousands of destinations read at start.
    char16_t outside = 0;
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t u = chars[i];
        // OR 0x20 folds A-Z onto a-z and sends nothing else there.
        const char16_t letter = char16_t(char16_t(u | 0x20) - u'a') < 26;
        const char16_t digit = char16_t(u - u'0') < 10;
        outside |= char16_t((letter | digit | (u == u'-') | (u == u'~')) ^ 1);
    }
    return outside == 0;
}
