// Values QSettings would turn into QVariants of any type, found the way QSettings itself reads the file.
#include "serializedvalues.h"

#include <QList>
#include <QStringDecoder>

namespace AppConfig {
namespace {
// QSettings reads a value "@Variant(...)" or "@DateTime(...)" as a serialized QVariant of any type, container
// size and depth: a few bytes of a hand-edited or damaged file ask for gigabytes or overflow the stack. The
// program stores text only, and QSettings writes text starting with "@" as "@@", so such a value never came
// from here; doubling its "@" makes QSettings read it as the text it is. The scan below follows
// QSettings' own reading (lines, comments, quotes, escapes, lists, UTF-8) so that it finds every such value
// and no other.
bool isIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One logical line, as QSettings cuts them: quotes span line ends, a backslash joins lines, ';' starts a
// comment.
bool nextIniLine(
    const QByteArray& data, qsizetype& pos, qsizetype& lineStart, qsizetype& lineLen, qsizetype& equalsPos)
{
    const qsizetype size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isIniSpace(data.at(lineStart)))
        ++lineStart;
    qsizetype i = lineStart;
    while (i < size) {
        const char ch = data.at(i++);
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (ch == '\\') {
            if (i < size) {
                const char next = data.at(i++);
                if (i < size
                    && ((next == '\n' && data.at(i) == '\r') || (next == '\r' && data.at(i) == '\n')))
                    ++i;
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (ch == ';') {
            if (i == lineStart + 1) {
                while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < size && isIniSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    lineLen = i - lineStart;
    return lineLen > 0;
}

bool isSerializedVariant(const QString& text)
{
    return (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime(")))
        && text.endsWith(QLatin1Char(')'));
}

// The value in data[begin, end) unescaped element by element as QSettings does; for each element that would
// be deserialized, the offset of the token its first character came from goes to `at`.
void findSerializedVariants(const QByteArray& data, qsizetype begin, qsizetype end, QList<qsizetype>& at)
{
    static const char codes[][2]
        = { { 'a', '\a' }, { 'b', '\b' }, { 'f', '\f' }, { 'n', '\n' }, { 'r', '\r' }, { 't', '\t' },
              { 'v', '\v' }, { '"', '"' }, { '?', '?' }, { '\'', '\'' }, { '\\', '\\' } };
    QStringDecoder fromUtf8(QStringDecoder::Utf8); // one per value: a sequence cut by an escape joins up
    QString element;
    qsizetype firstAt = -1;
    qsizetype chopLimit = 0;
    bool inQuotes = false;
    bool quoted = false;
    bool chopAtEnd = true;
    const auto append = [&](qsizetype token, const QString& text) {
        if (element.isEmpty() && !text.isEmpty())
            firstAt = token;
        element += text;
    };
    const auto chop = [&] {
        while (element.size() > chopLimit
            && (element.endsWith(QLatin1Char(' ')) || element.endsWith(QLatin1Char('\t'))))
            element.chop(1);
    };
    const auto finish = [&] {
        if (!element.isEmpty() && isSerializedVariant(element))
            at.append(firstAt);
        element.clear();
        firstAt = -1;
    };
    const auto skipSpaces = [&](qsizetype& i) {
        while (i < end && (data.at(i) == ' ' || data.at(i) == '\t'))
            ++i;
        chopLimit = element.size();
    };
    qsizetype i = begin;
    skipSpaces(i);
    while (i < end) {
        const qsizetype token = i;
        const char ch = data.at(i);
        if (ch == '\\') {
            if (++i >= end) {
                chopAtEnd = false;
                break;
            }
            const char code = data.at(i++);
            bool known = false;
            for (const auto& c : codes)
                if (code == c[0]) {
                    append(token, QString(QLatin1Char(c[1])));
                    known = true;
                }
            if (!known && (code == 'x' || (code >= '0' && code <= '7'))) {
                const bool hex = code == 'x';
                const auto digit = [hex](char d) -> int {
                    if (d >= '0' && d <= (hex ? '9' : '7'))
                        return d - '0';
                    if (hex && d >= 'a' && d <= 'f')
                        return d - 'a' + 10;
                    if (hex && d >= 'A' && d <= 'F')
                        return d - 'A' + 10;
                    return -1;
                };
                if (hex && (i >= end || digit(data.at(i)) < 0)) {
                    if (i >= end) {
                        chopAtEnd = false;
                        break;
                    }
                } else {
                    char32_t value = hex ? 0 : char32_t(code - '0');
                    while (i < end && digit(data.at(i)) >= 0)
                        value = (value << (hex ? 4 : 3)) + char32_t(digit(data.at(i++)));
                    append(token, QString(QChar(char16_t(value))));
                    if (i >= end) {
                        chopAtEnd = false;
                        break;
                    }
                }
            } else if (!known && (code == '\n' || code == '\r') && i < end) {
                const char next = data.at(i);
                if ((next == '\n' || next == '\r') && next != code)
                    ++i;
            }
            chopLimit = element.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces(i);
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chop();
            finish();
            quoted = false;
            ++i;
            skipSpaces(i);
        } else {
            qsizetype j = i + 1;
            while (j < end && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                ++j;
            append(token, fromUtf8(QByteArrayView(data).sliced(i, j - i)));
            i = j;
        }
    }
    if (chopAtEnd && !quoted)
        chop();
    finish();
}

// Where "@" must be doubled so that QSettings deserializes nothing of this file.
QList<qsizetype> serializedVariantsIn(const QByteArray& data)
{
    QList<qsizetype> at;
    qsizetype pos = data.startsWith("\xef\xbb\xbf") ? 3 : 0;
    qsizetype lineStart = 0;
    qsizetype lineLen = 0;
    qsizetype equalsPos = -1;
    while (nextIniLine(data, pos, lineStart, lineLen, equalsPos))
        if (data.at(lineStart) != '[' && equalsPos >= 0)
            findSerializedVariants(data, equalsPos + 1, lineStart + lineLen, at);
    return at;
}

} // namespace

std::optional<QByteArray> withoutSerializedValues(const QByteArray& ini)
{
    QByteArray data = ini;
    // Doubling an "@" can flush a cut UTF-8 sequence into the element before, exposing a later element's "@".
    for (int round = 0; round < 8; ++round) {
        const QList<qsizetype> at = serializedVariantsIn(data);
        if (at.isEmpty())
            return data;
        for (qsizetype k = at.size() - 1; k >= 0; --k)
            data.insert(at.at(k), '@');
    }
    return std::nullopt;
}
} // namespace AppConfig
