// Chat HTML read into formatted runs of one line, at a cost that grows with the text alone.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QTextCharFormat>

class QTextCursor;

namespace ChatHtml {

// Text in one character format. Line breaks, and the ends of paragraphs, list items and table rows, are
// QChar::LineSeparator in the text, so that a whole line of the chat stays one block of a document.
struct Run
{
    QString text;
    QTextCharFormat format;
};
using Runs = QList<Run>;

// Peer HTML never reaches Qt's HTML import: its table layout doubles in cost with each level of nesting, huge
// spans and line heights stall it, and its parser grows with the square of the nesting depth. This reader
// keeps the text, with entities decoded and white space treated as the markup asks, and the character formats
// Qt's import gives (bold, italic, underline, strike-out, sub- and superscript, fonts, sizes, colours,
// links); everything else (tables, lists, images, block layout, style sheets but their white-space rules)
// shows as text. A break that ends the line adds no row of its own. Elements nested deeper than MaxDepth add
// no formatting, sizes are clamped, at most MaxFamilies font families are named, each costing a look-up, and
// past MaxBreaks breaks a break shows as a blank: each row keeps a laid-out line in memory once shown.
Runs read(QStringView html);

// Inserts the runs at the cursor, within its block.
void insert(QTextCursor& cursor, const Runs& runs);

// The runs' text, breaks as line separators.
QString text(const Runs& runs);

inline constexpr int MaxDepth = 64;
inline constexpr int MaxFamilies = 16;
inline constexpr qreal MaxPointSize = 96;
inline constexpr int MaxPixelSize = 128;
// A packet of ordinary lines (of 32 characters or more) never has this many.
inline constexpr int MaxBreaks = 2000;

} // namespace ChatHtml
