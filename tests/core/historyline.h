// Compares chat history lines whose time stamp is only known to lie in a window of time.
#pragma once

#include <QString>
#include <QTime>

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
        const QString stamp = line.mid(prefix.size(), 8);
        const QTime time = QTime::fromString(stamp, QStringLiteral("hh:mm:ss"));
        const QTime first = QTime(from.hour(), from.minute(), from.second());
        const QTime now = QTime::currentTime();
        const bool inWindow
            = time.isValid() && (now < first /* midnight passed */ || (time >= first && time <= now));
        return prefix + (inWindow ? stamp : QStringLiteral("<hh:mm:ss made during the call>")) + suffix;
    }

private:
    QTime from;
};
