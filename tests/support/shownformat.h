// What a reader sees of a text document: its rows and each character's look, to compare two ways of showing.
#pragma once

#include <QBrush>
#include <QColor>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

namespace ShownFormat {

// Font, size, weight, slant, lines, alignment, colours and link of one character's format.
inline QString lookOf(const QTextCharFormat& f)
{
    const auto brush = [&](int property) {
        return f.hasProperty(property) ? f.brushProperty(property).color().name(QColor::HexArgb) : QString();
    };
    return QStringList { f.fontFamilies().toStringList().join(QLatin1Char('|')),
        QString::number(f.fontPointSize()), f.property(QTextFormat::FontPixelSize).toString(),
        f.property(QTextFormat::FontSizeAdjustment).toString(), QString::number(f.fontWeight()),
        QString::number(f.fontItalic()), QString::number(f.fontUnderline()),
        QString::number(f.fontOverline()), QString::number(f.fontStrikeOut()),
        QString::number(f.verticalAlignment()), brush(QTextFormat::ForegroundBrush),
        brush(QTextFormat::BackgroundBrush), QString::number(f.isAnchor()), f.anchorHref() }
        .join(QLatin1Char(','));
}

struct Shown
{
    QStringList rows; // every block and every line break inside one starts a row
    QStringList looks; // "c look" for each character but the line separators, in order
};

// Trailing empty rows are left out: where the last break goes differs from one way of showing to another.
inline Shown shownIn(const QTextDocument& document)
{
    Shown shown;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString row;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString look = lookOf(fragment.charFormat());
            for (const QChar c : fragment.text()) {
                if (c == QChar::LineSeparator) {
                    shown.rows << row;
                    row.clear();
                    continue;
                }
                row += c;
                shown.looks << QString(c) + QLatin1Char(' ') + look;
            }
        }
        shown.rows << row;
    }
    while (!shown.rows.isEmpty() && shown.rows.last().isEmpty())
        shown.rows.removeLast();
    return shown;
}

} // namespace ShownFormat
