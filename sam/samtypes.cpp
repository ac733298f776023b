// Helpers shared by the SAM layer's readers and writers.
#include "samtypes.h"

QString textUpToNul(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

bool isI2PBase64(const QString& text)
{
    if (text.isEmpty())
        return false;
    // Every character is looked at, with no early way out: the loop then runs many characters at a time,
    // which counts for a list of thousands of destinations read at start.
    unsigned outside = 0;
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const unsigned u = chars[i];
        // OR 0x20 folds A-Z onto a-z and sends nothing else there.
        const unsigned letter = ((u | 0x20u) - u'a') < 26u;
        const unsigned digit = (u - u'0') < 10u;
        outside |= (letter | digit | (u == u'-') | (u == u'~')) ^ 1u;
    }
    return outside == 0;
}
