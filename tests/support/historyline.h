// Chat history lines in the suites: their "(hh:mm:ss)" stamp read, checked or replaced in one place.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>

namespace HistoryLine {
// The time of the stamp whose "hh:mm:ss" starts at `at`, if a ")" closes it; invalid otherwise.
inline QTime stampAt(const QString& line, qsizetype at)
{
    if (at < 1 || line.mid(at - 1, 1) != QLatin1String("(") || line.mid(at + 8, 1) != QLatin1String(")"))
        return QTime();
    return QTime::fromString(line.mid(at, 8), QStringLiteral("hh:mm:ss"));
}

// The line with its stamp, the first "(", replaced by "(time)" when it is one; unchanged otherwise.
inline QString withoutStamp(const QString& line)
{
    const qsizetype open = line.indexOf(QLatin1Char('('));
    if (open < 0 || !stampAt(line, open + 1).isValid())
        return line;
    return line.left(open) + QStringLiteral("(time)") + line.mid(open + 10);
}

// A system notice as withoutStamp() shows it.
inline QString systemNotice(const QString& text)
{
    return QStringLiteral("[System] (time): ") + text + QStringLiteral("<br><br>");
}

// The texts of the system notices among these lines, in order, without stamp and line ends.
inline QStringList systemNoticeTexts(const QStringList& lines)
{
    static const QString head = QStringLiteral("[System] (time): ");
    QStringList texts;
    for (const QString& line : lines) {
        QString text = withoutStamp(line);
        if (!text.startsWith(head))
            continue;
        text.remove(0, head.size());
        if (text.endsWith(QLatin1String("<br><br>")))
            text.chop(8);
        texts << text;
    }
    return texts;
}
} // namespace HistoryLine

// Compares history lines whose stamp is only known to lie in a window of time.
class StampWindow
{
public:
    StampWindow()
        : from(QTime::currentTime())
    {
    }

    // prefix + the line's own "hh:mm:ss" + suffix when that stamp was made since this window opened (and is
    // not in the future); otherwise a text no line equals, so that QCOMPARE shows where the line differs.
    QString expected(const QString& line, const QString& prefix, const QString& suffix) const
    {
        const QTime time = HistoryLine::stampAt(line, prefix.size());
        const QTime first = QTime(from.hour(), from.minute(), from.second());
        const QTime now = QTime::currentTime();
        const bool inWindow
            = time.isValid() && (now < first /* midnight passed */ || (time >= first && time <= now));
        return prefix
            + (inWindow ? line.mid(prefix.size(), 8) : QStringLiteral("<hh:mm:ss made during the call>"))
            + suffix;
    }

private:
    QTime from;
};
