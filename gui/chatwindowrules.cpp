// Links in history lines, link targets, and the chat window's title and icon per presence.
#include "chatwindowrules.h"

#include <QCoreApplication>

namespace ChatWindowRules {
namespace {

// Whether "http" or "www." stands in the text. Both are four characters long, so one pass looks at every
// fourth character as a rule: one that is in neither word, or only last in one, lets the words start no
// earlier than after it.
bool mayHoldAddress(QStringView text)
{
    for (qsizetype i = 3; i < text.size();) {
        switch (text[i].unicode()) {
        case 'p':
            if (text.mid(i - 3, 4) == u"http")
                return true;
            i += 4;
            break;
        case '.':
            if (text.mid(i - 3, 4) == u"www.")
                return true;
            i += 4;
            break;
        case 'h':
            i += 3;
            break;
        case 't':
        case 'w':
            ++i;
            break;
        default:
            i += 4;
            break;
        }
    }
    return false;
}

// Where the tag that begins with "<" at `at` ends (one past its ">"), quotes honoured; -1 when it runs to
// the end of the line. A quote is honoured anywhere in a tag: misreading one only leaves text unlinked.
qsizetype tagEnd(QStringView line, qsizetype at)
{
    QChar quote;
    for (qsizetype i = at + 1; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return i + 1;
        }
    }
    return -1;
}

// The tag's name (letters and digits after "<" or "</") is this lower-case ASCII word, in any case. Of the
// other characters only the Kelvin sign lower-cases to an ASCII letter, which no word asked for holds.
bool tagNameIs(QStringView tag, QLatin1String word)
{
    qsizetype i = 1;
    if (i < tag.size() && tag.at(i) == QLatin1Char('/'))
        ++i;
    qsizetype end = i;
    while (end < tag.size() && tag.at(end).isLetterOrNumber())
        ++end;
    if (end - i != word.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k) {
        const char16_t c = tag.at(i + k).unicode();
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != char16_t(word.at(k).unicode()))
            return false;
    }
    return true;
}

bool beginsTag(QStringView line, qsizetype at)
{
    if (at + 1 >= line.size())
        return false;
    const QChar next = line.at(at + 1);
    return next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')
        || next == QLatin1Char('?');
}

// Where "</" and the name begin at or after `from`, the name in any case; -1 when nowhere.
qsizetype closingTag(QStringView line, QLatin1String name, qsizetype from)
{
    for (qsizetype at = line.indexOf(QLatin1Char('<'), from); at >= 0;
         at = line.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView after = line.mid(at + 1);
        if (after.size() > name.size() && after.front() == QLatin1Char('/')
            && after.mid(1, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return at;
    }
    return -1;
}

// The length of the address that begins at `at`, or 0: what "(https?://[^ <>]*)|(www\.[^ <>]*)" matches
// there.
qsizetype addressAt(QStringView line, qsizetype at)
{
    const QStringView rest = line.mid(at);
    qsizetype end = 0;
    if (rest.startsWith(QLatin1String("http://")))
        end = 7;
    else if (rest.startsWith(QLatin1String("https://")))
        end = 8;
    else if (rest.startsWith(QLatin1String("www.")))
        end = 4;
    else
        return 0;
    while (end < rest.size() && rest.at(end) != QLatin1Char(' ') && rest.at(end) != QLatin1Char('<')
        && rest.at(end) != QLatin1Char('>'))
        ++end;
    return end;
}

} // namespace

QString makeLinks(const QString& line)
{
    // Every address begins with one of these, at or after the start of the search; most lines hold neither.
    if (!mayHoldAddress(QStringView(line).mid(qMin(line.size(), qsizetype(linkSearchStart)))))
        return line;
    // An address right after one of these already is a link's target, or the host part of an address.
    static const QLatin1String leftAlone[]
        = { QLatin1String("href=\""), QLatin1String("href='"), QLatin1String("ttp://") };

    const QStringView view(line);
    QString out;
    out.reserve(line.size() + 64);
    qsizetype nextSearch = linkSearchStart;
    int anchorDepth = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('<') && view.mid(i).startsWith(QLatin1String("<!--"))) {
            const qsizetype close = line.indexOf(QLatin1String("-->"), i + 4);
            const qsizetype end = close < 0 ? line.size() : close + 3;
            out += view.mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('<') && beginsTag(view, i)) {
            qsizetype end = tagEnd(view, i);
            if (end < 0)
                end = line.size();
            const QStringView tag = view.mid(i, end - i);
            const bool closing = tag.startsWith(QLatin1String("</"));
            if (tagNameIs(tag, QLatin1String("a"))) {
                if (closing)
                    anchorDepth = qMax(0, anchorDepth - 1);
                else if (!tag.endsWith(QLatin1String("/>")))
                    ++anchorDepth;
            }
            // A style sheet or a script is not text: an address in it stays as it is.
            if (!closing) {
                for (const QLatin1String name : { QLatin1String("style"), QLatin1String("script") }) {
                    if (!tagNameIs(tag, name))
                        continue;
                    const qsizetype close = closingTag(view, name, end);
                    end = close < 0 ? line.size() : close;
                }
            }
            out += view.mid(i, end - i);
            i = end;
            continue;
        }
        const qsizetype length = i >= nextSearch && anchorDepth == 0 ? addressAt(view, i) : 0;
        if (length > 0) {
            const QStringView found = view.mid(i, length);
            const QStringView before = QStringView(out).right(6);
            bool linked = true;
            for (const QLatin1String& text : leftAlone)
                linked = linked && before != text;
            if (linked) {
                // A quote in the text must not end the target early and add attributes of its own.
                QString target = found.toString();
                target.replace(QLatin1Char('"'), QLatin1String("&quot;"));
                out += QLatin1String("<a href=\"");
                out += target;
                out += QLatin1String("\">");
                out += found;
                out += QLatin1String("</a>");
                nextSearch = i + length;
            } else {
                out += found;
                nextSearch = i + length + 15;
            }
            i += length;
            continue;
        }
        // Up to where a tag or an address may begin, the text is copied as it is.
        qsizetype next = i + 1;
        while (next < line.size()) {
            const QChar d = line.at(next);
            if (d == QLatin1Char('<')
                || (next >= nextSearch && anchorDepth == 0
                    && (d == QLatin1Char('h') || d == QLatin1Char('w'))))
                break;
            ++next;
        }
        out += view.mid(i, next - i);
        i = next;
    }
    return out;
}

QUrl linkTarget(const QUrl& clicked)
{
    const QString scheme = clicked.scheme();
    const QString text = clicked.toString();
    QUrl target;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        target = clicked;
    // "www.host:8080" reads as the scheme "www.host": it is an address without a scheme all the same.
    else if (scheme.isEmpty() || text.startsWith(QLatin1String("www.")))
        target = QUrl(QStringLiteral("http://") + text);
    if (!target.isValid() || target.host().isEmpty())
        return QUrl();
    return target;
}

QString stateWord(ONLINESTATE state)
{
    switch (state) {
    case ONLINESTATE_ONLINE:
        return QStringLiteral("Online");
    case ONLINESTATE_WANTTOCHAT:
        return QStringLiteral("Want to chat");
    case ONLINESTATE_AWAY:
        return QStringLiteral("Away");
    case ONLINESTATE_DONT_DISTURB:
        return QStringLiteral("Don't disturb");
    case ONLINESTATE_OFFLINE:
    case ONLINESTATE_INVISIBLE:
    case ONLINESTATE_TRYTOCONNECT:
        break;
    }
    return QStringLiteral("Offline");
}

QString stateIcon(ONLINESTATE state)
{
    switch (state) {
    case ONLINESTATE_ONLINE:
        return QStringLiteral(":/icons/green.png");
    case ONLINESTATE_WANTTOCHAT:
        return QStringLiteral(":/icons/chatty.png");
    case ONLINESTATE_AWAY:
        return QStringLiteral(":/icons/xa.png");
    case ONLINESTATE_DONT_DISTURB:
        return QStringLiteral(":/icons/dnd.png");
    case ONLINESTATE_OFFLINE:
    case ONLINESTATE_INVISIBLE:
    case ONLINESTATE_TRYTOCONNECT:
        break;
    }
    return QStringLiteral(":/icons/red.png");
}

QString windowTitle(const QString& name, ONLINESTATE state)
{
    return QCoreApplication::translate("form_ChatWidget", "Chat with: ") + name + QStringLiteral("       (")
        + stateWord(state) + QLatin1Char(')');
}

} // namespace ChatWindowRules
