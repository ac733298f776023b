// Links in history lines, link targets, and the chat window's title and icon per presence.
#include "chatwindowrules.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringMatcher>

namespace ChatWindowRules {
namespace {

bool startsWithAt(const QString& text, qsizetype at, QLatin1String what)
{
    return QStringView(text).mid(at).startsWith(what, Qt::CaseInsensitive);
}

// Where the tag that begins with "<" at `at` ends (one past its ">"), quotes honoured; -1 when it runs to
// the end of the line. A quote is honoured anywhere in a tag: misreading one only leaves text unlinked.
qsizetype tagEnd(const QString& line, qsizetype at)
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

QString tagName(const QString& tag)
{
    qsizetype i = 1;
    if (i < tag.size() && tag.at(i) == QLatin1Char('/'))
        ++i;
    const qsizetype from = i;
    while (i < tag.size() && tag.at(i).isLetterOrNumber())
        ++i;
    return tag.mid(from, i - from).toLower();
}

bool beginsTag(const QString& line, qsizetype at)
{
    if (at + 1 >= line.size())
        return false;
    const QChar next = line.at(at + 1);
    return next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')
        || next == QLatin1Char('?');
}

} // namespace

QString makeLinks(const QString& line)
{
    // Every address begins with one of these, at or after the start of the search; most lines hold neither.
    const QStringView searched = QStringView(line).mid(qMin(line.size(), qsizetype(linkSearchStart)));
    static const QStringMatcher http(u"http");
    static const QStringMatcher www(u"www.");
    if (http.indexIn(searched) < 0 && www.indexIn(searched) < 0)
        return line;
    static const QRegularExpression address(QStringLiteral("(https?://[^ <>]*)|(www\\.[^ <>]*)"));
    // An address right after one of these already is a link's target, or the host part of an address.
    static const QLatin1String leftAlone[]
        = { QLatin1String("href=\""), QLatin1String("href='"), QLatin1String("ttp://") };

    QString out;
    out.reserve(line.size() + 64);
    qsizetype nextSearch = linkSearchStart;
    int anchorDepth = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('<') && startsWithAt(line, i, QLatin1String("<!--"))) {
            const qsizetype close = line.indexOf(QLatin1String("-->"), i + 4);
            const qsizetype end = close < 0 ? line.size() : close + 3;
            out += QStringView(line).mid(i, end - i);
            i = end;
            continue;
        }
        if (c == QLatin1Char('<') && beginsTag(line, i)) {
            qsizetype end = tagEnd(line, i);
            if (end < 0)
                end = line.size();
            const QString tag = line.mid(i, end - i);
            const QString name = tagName(tag);
            const bool closing = tag.startsWith(QLatin1String("</"));
            if (name == QLatin1String("a")) {
                if (closing)
                    anchorDepth = qMax(0, anchorDepth - 1);
                else if (!tag.endsWith(QLatin1String("/>")))
                    ++anchorDepth;
            }
            // A style sheet or a script is not text: an address in it stays as it is.
            if (!closing && (name == QLatin1String("style") || name == QLatin1String("script"))) {
                const qsizetype close = line.indexOf(QLatin1String("</") + name, end, Qt::CaseInsensitive);
                end = close < 0 ? line.size() : close;
            }
            out += QStringView(line).mid(i, end - i);
            i = end;
            continue;
        }
        if (i >= nextSearch && anchorDepth == 0 && (c == QLatin1Char('h') || c == QLatin1Char('w'))) {
            const QRegularExpressionMatch match = address.match(
                line, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            if (match.hasMatch()) {
                const QString found = match.captured(0);
                const QStringView before = QStringView(out).right(6);
                bool linked = true;
                for (const QLatin1String& text : leftAlone)
                    linked = linked && before != text;
                if (linked) {
                    // A quote in the text must not end the target early and add attributes of its own.
                    QString target = found;
                    target.replace(QLatin1Char('"'), QLatin1String("&quot;"));
                    out += QLatin1String("<a href=\"") + target + QLatin1String("\">") + found
                        + QLatin1String("</a>");
                    nextSearch = i + found.size();
                } else {
                    out += found;
                    nextSearch = i + found.size() + 15;
                }
                i += found.size();
                continue;
            }
        }
        out += c;
        ++i;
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
