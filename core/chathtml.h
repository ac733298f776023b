// Chat HTML read into formatted runs of one line, at a cost that grows with the text alone; history lines
// with their links made, in the form the chat window shows them.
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

// Where the search for addresses begins in a history line: the line's prefix and the head of the HTML
// document are never linked.
inline constexpr int linkSearchStart = 100;

// The history line with every web address ("http://", "https://" or "www." up to a blank, "<" or ">") that
// stands in the text at or after linkSearchStart turned into a link whose target and text are the address.
// Addresses inside tags, comments, style or script elements and existing links stay as they are.
QString makeLinks(const QString& line);

// A line as a document shows it: the runs' text in one, and the format of each part that has one of its own
// (the rest has none). A history keeps its lines in this form too, so that a window opened on it shows them
// without reading them again.
struct Line
{
    struct Span
    {
        int from;
        int length;
        QTextCharFormat format;
    };
    // The text is the start of the source, which may be longer.
    QString source;
    int length = 0;
    QList<Span> spans;

    QStringView text() const { return QStringView(source).first(length); }
};

// A chat history line as the chat window shows it: read, with its links made. A text that is the start of the
// line (a peer's plain text) shares the line's characters instead of a copy.
Line shownLine(const QString& historyLine);

// Inserts the line at the cursor, within its block, as insert() of its runs would.
void insert(QTextCursor& cursor, const Line& line);

inline constexpr int MaxDepth = 64;
inline constexpr int MaxFamilies = 16;
inline constexpr qreal MaxPointSize = 96;
inline constexpr int MaxPixelSize = 128;
// A packet of ordinary lines (of 32 characters or more) never has this many.
inline constexpr int MaxBreaks = 2000;

} // namespace ChatHtml
