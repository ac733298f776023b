// The chat window's history view on its own: what it shows of history lines, at once or as they come.
#include "chathtml.h"
#include "chattextwidgets.h"
#include "shownformat.h"

#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

namespace {
// A message as the chat window's input writes it.
QString inputDocument(const QString& text, const QTextCharFormat& format = QTextCharFormat())
{
    // The font set here becomes the document's default, which toHtml() writes into the body style.
    // A fixed family and size keep the markup independent of the desktop's own font.
    QTextEdit edit;
    edit.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    edit.textCursor().insertText(text, format);
    return edit.toHtml();
}

// Runs raw history lines through the same ChatHtml::shownLine() that the one-by-one case calls
// itself, so both ways of filling a view start from equal input and a difference can come only
// from the view.
QList<ChatHtml::Line> shownLines(const QStringList& lines)
{
    QList<ChatHtml::Line> all;
    for (const QString& line : lines)
        all << ChatHtml::shownLine(line);
    return all;
}
} // namespace

class tst_ChatHistoryView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void historyShowsWhatEachLineAsHtmlShowed_data();
    void historyShowsWhatEachLineAsHtmlShowed();
};

void tst_ChatHistoryView::historyShowsWhatEachLineAsHtmlShowed_data()
{
    // One row is a whole history. Each line is made of a name, the fixed time, a body and a
    // closing "<br>"; a body is either a full document from inputDocument() or a bare fragment as
    // a peer may send it.
    QTest::addColumn<QStringList>("lines");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(QStringLiteral("#224488")));
    QTextCharFormat serif;
    serif.setFontFamilies({ QStringLiteral("DejaVu Serif") });
    serif.setFontItalic(true);
    serif.setFontPointSize(14);
    const QString at = QStringLiteral(" (12:00:00): ");
    // A hundred dots push the addresses beyond the hundredth character of the body, so finding
    // links must not depend on their being near the line's start.
    const QString filler = QString(100, QLatin1Char('.'));

    QTest::newRow("a chat of documents") << QStringList { "Me" + at + inputDocument("Hi Bob! Grüße") + "<br>",
        "Bob" + at + inputDocument("Привет, bold and blue", bold) + "<br>",
        "Me" + at + inputDocument("The manual is at https://example.org/docs and www.example.org") + "<br>" };
    QTest::newRow("plain lines of a peer")
        << QStringList { "alice" + at + "one<br>", "alice" + at + "two <b>bold</b><br>",
               "Me" + at + inputDocument("answer", serif) + "<br>", "alice" + at + "three<br>" };
    QTest::newRow("notices among lines") << QStringList { "[System]" + at
            + "The Connection is broken: x\nConnection closed<br><br>",
        "[SYSTEM]" + at
            + "Sending the message when the user comes online.<br>If you close the client, the message "
              "will be lost.<br><br>",
        "[SYSTEM]" + at + "All unsent messages were sent<br><br>",
        "alice" + at + inputDocument("back") + "<br>",
        "[System]" + at + "Filetransfer finished (OK)<br>FileName: a&amp;b.txt<br><br>" };
    QTest::newRow("addresses past the start of a line")
        << QStringList { "alice" + at + filler + " see www.example.com and http://example.com/a?b=1<br>",
               "alice" + at + filler + " <a href=\"http://example.net/\">named</a> http://example.net/<br>" };
    // A line separator is a break inside one paragraph, unlike the separate paragraphs of the
    // first line, so both kinds of break are compared.
    QTest::newRow("paragraphs and breaks") << QStringList {
        "alice" + at + "<p>one</p><p>two<br>three</p><br>",
        "Me" + at + inputDocument(QStringLiteral("first") + QChar(QChar::LineSeparator) + "second") + "<br>",
    };
}

void tst_ChatHistoryView::historyShowsWhatEachLineAsHtmlShowed()
{
    QFETCH(QStringList, lines);
    // Each line with its links, inserted as HTML at the end of a text browser.
    QTextBrowser browser;
    // This browser is the yardstick. insertHtml() writes at the text cursor, so the cursor goes to
    // the end before each line; otherwise the lines could run into each other in the wrong order.
    for (const QString& line : std::as_const(lines)) {
        browser.moveCursor(QTextCursor::End);
        browser.insertHtml(ChatHtml::makeLinks(line));
    }
    const ShownFormat::Shown expected = ShownFormat::shownIn(*browser.document());

    ChatHistoryView opened;
    opened.showLines(shownLines(lines), false);
    const ShownFormat::Shown shown = ShownFormat::shownIn(*opened.document());
    // Rows are compared before looks, so that a difference in the text is reported as such and not
    // as a difference in formatting.
    QCOMPARE(shown.rows, expected.rows);
    QCOMPARE(shown.looks, expected.looks);

    // Lines that arrive one by one show as the same lines shown at once.
    ChatHistoryView arriving;
    // The first line goes in through showLines() and the rest through one appendLines() call each:
    // a row of three lines makes one show and two appends. Each row has at least two lines, so
    // appending is exercised in all of them.
    arriving.showLines(shownLines(lines.mid(0, 1)), false);
    for (const QString& line : lines.mid(1))
        arriving.appendLines({ ChatHtml::shownLine(line) });
    QCOMPARE(ShownFormat::shownIn(*arriving.document()).rows, expected.rows);
    QCOMPARE(ShownFormat::shownIn(*arriving.document()).looks, expected.looks);
}

QTEST_MAIN(tst_ChatHistoryView)
#include "tst_chathistoryview.moc"
