// Helpers shared by the SAM layer's readers and writers.
#include "samtypes.h"

#include <array>

QString textUpToNul(const QByteArray& bytes)
{
    const qsizetype nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

namespace {
// The 64 characters of I2P's Base64, looked up instead of compared range by range.
constexpr std::array<bool, 128> base64Table()
{
    std::array<bool, 128> table {};
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        table[c] = true;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        table[c] = true;
    for (char16_t c = u'0'; c <= u'9'; ++c)
        table[c] = true;
    table[u'-'] = true;
    table[u'~'] = true;
    return table;
}
constexpr std::array<bool, 128> isBase64Char = base64Table();
} // namespace

bool isI2PBase64(const QString& text)
{
    if (text.isEmpty())
        return false;
    const auto* chars = reinterpret_cast<const char16_t*>(text.constData());
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t u = chars[i];
        if (u >= 128 || !isBase64Char[u])
            return false;
    }
    return true;
}
