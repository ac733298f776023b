// Chat HTML read into one line of runs: what it shows against Qt's own import, and what hostile markup keeps;
// the links made in history lines.
#include "chathtml.h"
#include "hostilehtml.h"
#include "shownformat.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

namespace {

constexpr QChar lineSeparator = QChar::LineSeparator;

// Qt's import of the HTML against the reader's runs in one block: the same rows and the same looks.
ShownFormat::Shown shownByQt(const QString& html)
{
    // The expected side of the comparison: a fresh document with default settings, so that nothing
    // but the HTML decides its rows and looks.
    QTextDocument document;
    document.setHtml(html);
    return ShownFormat::shownIn(document);
}

ShownFormat::Shown shownByReader(const QString& html)
{
    // The tested side starts from the same kind of empty document as shownByQt(), so a difference
    // can come only from the runs read() returned or from how insert() placed them.
    QTextDocument document;
    QTextCursor cursor(&document);
    ChatHtml::insert(cursor, ChatHtml::read(html));
    return ShownFormat::shownIn(document);
}

// Takes its text by value, since replace() changes it in place. The bar makes rows readable in
// tables, as in "one|two"; test texts must hold no bar of their own, or it would pass for a row
// break.
QString visible(QString text)
{
    return text.replace(lineSeparator, QLatin1Char('|'));
}

// A message as the chat window's input writes it: typed text with the formats of `apply`.
QString typed(const std::function<void(QTextEdit&)>& apply)
{
    QTextEdit edit;
    // toHtml() writes the edit's font into the body's style, so a fixed font keeps the markup the
    // same whatever the desktop's default is.
    edit.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    apply(edit);
    return edit.toHtml();
}

// Appends at the end whatever the cursor position was. The default argument is an empty format,
// given explicitly to insertText(), so plain text typed after a bold piece does not take over the
// bold.
void type(QTextEdit& edit, const QString& text, const QTextCharFormat& format = QTextCharFormat())
{
    QTextCursor cursor = edit.textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
    edit.setTextCursor(cursor);
}

using HostileHtml::repeated;

// 100 characters: whatever follows starts at the first index that is searched.
QString head()
{
    return QString(99, QLatin1Char('-')) + QLatin1Char(' ');
}

// Puts the address into the attribute and the text unchanged. It fits addresses already escaped as
// HTML, such as one with "&amp;"; one holding a quote needs its expected markup written out by
// hand, because only the attribute has it as "&quot;".
QString link(const QString& address)
{
    return QStringLiteral("<a href=\"") + address + QStringLiteral("\">") + address + QStringLiteral("</a>");
}

// What the chat input's toHtml() gives for a short message, with the document head the peer sends too.
QString inputDocument(const QString& text)
{
    return QStringLiteral(
               "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
               "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
               "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style "
               "type=\"text/css\">\np, li { white-space: pre-wrap; }\nhr { height: 1px; border-width: 0; }\n"
               "li.unchecked::marker { content: \"\\2610\"; }\nli.checked::marker { content: \"\\2612\"; }\n"
               "</style></head><body style=\" font-family:'Comic Sans MS'; font-size:10pt; font-weight:400; "
               "font-style:normal;\">\n<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
               "margin-right:0px; -qt-block-indent:0; text-indent:0px;\">")
        + text + QStringLiteral("</p></body></html>");
}

} // namespace

// Qt Test runs each slot named with "_data" before the slot of the same name and then calls that
// slot once per row. The first three tables exercise read(), the last one makeLinks(), which works
// on the HTML string alone.
class tst_ChatHtml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ordinaryFormattingAsQtShowsIt_data();
    void ordinaryFormattingAsQtShowsIt();
    void historyLinesInRows_data();
    void historyLinesInRows();
    void costlyMarkupShowsAsText_data();
    void costlyMarkupShowsAsText();
    void sizesAndFamiliesAreBounded();
    void charactersThatWouldSplitTheLine();
    void runsGoIntoOneBlock();
    void makeLinks_data();
    void makeLinks();
};

// The table has no expected column: Qt's own import of the same HTML is the expected value. Rows
// made by typed() are what the input widget writes, the later ones are markup written by hand.
void tst_ChatHtml::ordinaryFormattingAsQtShowsIt_data()
{
    QTest::addColumn<QString>("html");
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    QTextCharFormat italicUnderlined;
    italicUnderlined.setFontItalic(true);
    italicUnderlined.setFontUnderline(true);
    QTextCharFormat red;
    red.setForeground(QColor(Qt::red));
    QTextCharFormat serif;
    serif.setFontFamilies({ QStringLiteral("DejaVu Serif") });
    serif.setFontPointSize(16);
    QTextCharFormat struck;
    struck.setFontStrikeOut(true);
    struck.setBackground(QColor(Qt::yellow));

    // Covers letters beyond ASCII, a character that takes two UTF-16 units and right-to-left text.
    QTest::newRow("typed text") << typed(
        [](QTextEdit& e) { type(e, QStringLiteral("Grüße, привет 🌍 שלום")); });
    QTest::newRow("bold, italic, underline") << typed([&](QTextEdit& e) {
        type(e, QStringLiteral("plain "));
        type(e, QStringLiteral("bold"), bold);
        type(e, QStringLiteral(" and "), italicUnderlined);
    });
    QTest::newRow("colour, font and size") << typed([&](QTextEdit& e) {
        type(e, QStringLiteral("red"), red);
        type(e, QStringLiteral(" serif"), serif);
        type(e, QStringLiteral(" struck"), struck);
    });
    // The style sheet toHtml() puts in the head sets pre-wrap for paragraphs, as inputDocument()
    // shows. Blanks are not escaped, so a reader that collapsed them here would lose "a   b" and
    // the trailing two.
    QTest::newRow("blanks and tabs kept")
        << typed([](QTextEdit& e) { type(e, QStringLiteral("a   b\t\tc  ")); });
    QTest::newRow("line breaks") << typed([](QTextEdit& e) {
        // A line separator stays inside the paragraph and comes out of toHtml() as a break tag,
        // unlike the line feeds of the next row, which make new paragraphs.
        type(e, QStringLiteral("one") + QChar(QChar::LineSeparator) + QStringLiteral("  two"));
    });
    // Four paragraphs, the third of them empty: it has to keep its row although it has no text.
    QTest::newRow("paragraphs") << typed(
        [](QTextEdit& e) { e.setPlainText(QStringLiteral("first\nsecond\n\nfourth")); });
    // The anchor passes through setHtml() and toHtml(), so the reader gets Qt's rewritten form of
    // it, with the "&amp;" in the address.
    QTest::newRow("link in a document") << typed([](QTextEdit& e) {
        e.setHtml(QStringLiteral("see <a href=\"http://example.com/?a=1&amp;b=2\">the page</a> now"));
    });
    QTest::newRow("markup by hand")
        << "<b>bold <i>both</i></b> plain <font color=\"#00aa00\" face=\"DejaVu Serif, serif\" "
           "size=\"5\">font</font>"
           "<font size=\"+1\">up</font><u>under</u><s>struck</s><sub>sub</sub><sup>sup</sup><big>big</big>"
           "<small>small</small><code>code</code><em>em</em><strong>strong</strong>";
    // The last pieces set a style against its tag: no decoration inside <u> and weight 400 on <b>.
    // Both sides must settle the conflict alike.
    QTest::newRow("inline styles")
        << "<span style=\"font-family:'DejaVu Sans Mono', monospace; font-size:14pt; font-weight:600; "
           "font-style:italic; text-decoration:underline line-through; color:#123456; "
           "background-color:rgb(200, 210, 220)\">css</span><span style=\"font-size:20px\">px</span>"
           "<span style=\"font-size:x-large\">xl</span><u><span "
           "style=\"text-decoration:none\">none</span></u>"
           "<span style=\"vertical-align:super\">up</span><b style=\"font-weight:400\">light</b>";
    // Tries both nestings, a colour inside the anchor and an anchor inside the colour, because the
    // order decides whether the link's colour or the given one wins.
    QTest::newRow("a link's own colour")
        << "<a href=\"h\"><span style=\"color:#ff0000\">red link</span></a> "
           "<span style=\"color:#00ff00\"><a href=\"h2\">link colour</a></span>";
    // Named, decimal and hexadecimal references, then two that are none: an unknown name and a
    // lone ampersand.
    QTest::newRow("entities")
        << "a &amp; b &lt;c&gt; &quot;d&quot; &copy;&nbsp;&#x263A; &#9731; &euro; &bogus; &";
    // Line feed, carriage return, blank and tab written as references, first where white space
    // collapses and then inside <pre>, where it is kept.
    QTest::newRow("white space written as references")
        << "a&#10;b&#13;&#32;&#32;c&#9;d<pre>e&#10;f&#x0D;g</pre>";
    // Blanks at the edges of a paragraph, around a line feed and on both sides of a <br>, each of
    // which collapses by its own rule.
    QTest::newRow("white space of plain HTML") << "<p>  lead  and \n  trail  </p><p>a<br>  b</p> x <br> y";
    QTest::newRow("pre") << "<pre>keep  this\n  and this</pre>after";
    QTest::newRow("white-space styles")
        << "<p style=\"white-space:pre-line\">f  g\nh</p><span style=\"white-space:pre-wrap\">c  d</span>";
    QTest::newRow("headings")
        << "<h1>one</h1><h2>two</h2><h3>three</h3><h4>four</h4><h5>five</h5><h6>six</h6>";
    QTest::newRow("blocks of all kinds")
        << "<div>div</div><blockquote>quote</blockquote><center>centre</center>"
           "<address>address</address>";
    QTest::newRow("upper-case tags") << "<B>B</B><I>I</I><FONT COLOR=\"#0000ff\">F</FONT><BR>next";
}

// Rows are compared before looks, so a wrong break is reported as such and not as a shifted
// format.
void tst_ChatHtml::ordinaryFormattingAsQtShowsIt()
{
    QFETCH(QString, html);
    const ShownFormat::Shown qt = shownByQt(html);
    const ShownFormat::Shown reader = shownByReader(html);
    QCOMPARE(reader.rows, qt.rows);
    QCOMPARE(reader.looks, qt.looks);
}

void tst_ChatHtml::historyLinesInRows_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("rows");
    // A whole document from the input widget, used as a history line has it: behind a name and
    // time, and before a <br>.
    const QString document = typed([](QTextEdit& e) { type(e, QStringLiteral("hello")); });
    // The paragraph starts a new row after the name. The <br> after the closed paragraph stands on
    // a row of its own, hence the bar at the end; in the next row the <br> merely ends a row that
    // has text and leaves none.
    QTest::newRow("own message") << "Me (12:00:00): " + document + "<br>"
                                 << "Me (12:00:00): |hello|";
    QTest::newRow("peer's plain text") << "alice (12:00:00): plain words<br>"
                                       << "alice (12:00:00): plain words";
    // The line feed collapses to a blank. Of the two <br> the first ends the text's row and the
    // second makes an empty one, which gives a single bar.
    QTest::newRow("notice") << "[System] (12:00:00): The Connection is broken: x\nConnection closed<br><br>"
                            << "[System] (12:00:00): The Connection is broken: x Connection closed|";
    QTest::newRow("queued notice") << "[SYSTEM] (12:00:00): Sending the message when the user comes "
                                      "online.<br>If you close the client, the "
                                      "message will be lost.<br><br>"
                                   << "[SYSTEM] (12:00:00): Sending the message when the user comes "
                                      "online.|If you close the client, the "
                                      "message will be lost.|";
    QTest::newRow("paragraphs") << "alice (12:00:00): <p>one</p><p>two</p><br>"
                                << "alice (12:00:00): |one|two|";
    // Qt marks an empty paragraph by this style and puts a <br /> in it. Together they make one
    // empty row, not two, so exactly two bars stand between "one" and "three".
    QTest::newRow("empty paragraph")
        << "alice (12:00:00): <p>one</p><p style=\"-qt-paragraph-type:empty\"><br /></p>"
           "<p>three</p><br>"
        << "alice (12:00:00): |one||three|";
    // Cells of a row are joined by a blank and table rows are split like paragraphs; "d" after the
    // table gets its own row.
    QTest::newRow("table rows and cells")
        << "alice (12:00:00): <table><tr><td>a</td><td>b</td></tr><tr><td>c</td>"
           "</tr></table>d<br>"
        << "alice (12:00:00): |a b|c|d";
    // The title's text must stay hidden, while an unclosed <head> must not hide the body after it.
    QTest::newRow("head left open") << "alice (12:00:00): <html><head><title>t</title><body>shown<br>"
                                    << "alice (12:00:00): |shown";
    // Items without an end tag still start a row each, and no bullet gets into the text.
    QTest::newRow("list items") << "alice (12:00:00): <ul><li>one<li>two</ul>after<br>"
                                << "alice (12:00:00): |one|two|after";
}

// Checks only the text of the runs, without a document: the separators come from read() itself,
// not from insert().
void tst_ChatHtml::historyLinesInRows()
{
    QFETCH(QString, line);
    QFETCH(QString, rows);
    QCOMPARE(visible(ChatHtml::text(ChatHtml::read(line))), rows);
}

void tst_ChatHtml::costlyMarkupShowsAsText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text"); // what must show, rows apart by "|"

    // Thirty tables open before the first word, yet no empty row may appear: opening a block
    // breaks only where text came before it.
    QTest::newRow("tables nested 30 deep")
        << repeated("<table><tr><td>", 30) + "words" + repeated("</td></tr></table>", 30) << "words";
    // The spans add neither cells nor rows. Each of the 40 tables gives "a b", with 39 breaks
    // between them.
    QTest::newRow("huge column and row spans")
        << repeated("<table><tr><td colspan=\"65535\" rowspan=\"65535\">a</td><td>b</td></tr></table>", 40)
        << repeated("a b|", 39) + "a b";
    // Depth without any visible effect: a reader that recursed once per tag would need 20000
    // nested calls.
    QTest::newRow("bold nested 20000 deep") << repeated("<b>", 20000) + "words"
                                            << "words";
    QTest::newRow("lists nested 10000 deep") << repeated("<ul><li>", 10000) + "words"
                                             << "words";
    // Past the breaks a line may make, its items run on in one row.
    QTest::newRow("an ordered list of 8000 items")
        << "<ol>" + repeated("<li>x</li>", 8000) + "</ol>"
        << repeated("x|", ChatHtml::MaxBreaks) + repeated("x ", 7999 - ChatHtml::MaxBreaks) + "x";
    // The last <br> ends a row with text, so 1500 of them give 1499 bars. This expectation needs
    // ChatHtml::MaxBreaks to be at least 1499.
    QTest::newRow("huge line height") << "<p style=\"line-height:100000%\">" + repeated("a<br>", 1500)
            + "</p>" << repeated("a|", 1499) + "a";
    // Only MaxBreaks of the 3000 leading breaks show, and the rest vanish before "a". The ten
    // between "a" and "b" come after the bound and shrink to one blank, so the words do not run
    // together.
    QTest::newRow("breaks past the bound") << repeated("<br>", 3000) + "a" + repeated("<br>", 10) + "b"
                                           << repeated("|", ChatHtml::MaxBreaks) + "a b";
    // The selector asks for a class that no element has. Trying each of the 2000 rules on each of
    // the 500 <b> elements would take 1,000,000 attempts for nothing.
    QTest::newRow("style sheet of many rules") << "<style>" + repeated("p span b.c{color:red} ", 2000)
            + "</style>" + repeated("<p><span><b>x</b></span></p>", 500)
                                               << repeated("x|", 499) + "x";
    // A comment that never ends takes the rest of the text with it, and the tag inside it has no
    // effect.
    QTest::newRow("unclosed comment") << "words<!-- <b>never"
                                      << "words";
    QTest::newRow("unclosed tag") << "words<b style=\"color:red"
                                  << "words";
    // The "<" inside the script must not be taken for the start of a tag, or the search for the
    // script's end would go astray.
    QTest::newRow("script and title") << "<title>t</title><script>if (a < b) x();</script>words"
                                      << "words";
    // The image leaves no character at all, not even a replacement one, whereas the text inside
    // <object> shows and joins the words before it.
    QTest::newRow("images and objects") << "<img src=\"/dev/zero\" width=\"100000\" height=\"100000\">words"
                                           "<object data=\"x\">inside</object>"
                                        << "wordsinside";
}

void tst_ChatHtml::costlyMarkupShowsAsText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    // Read once, so that text and run count describe the same result. For "words" the bound below
    // is 2 * 5 + 2 = 12 runs, even where the markup opens 20000 tags.
    const ChatHtml::Runs runs = ChatHtml::read(html);
    QCOMPARE(visible(ChatHtml::text(runs)), text);
    // However deep the markup, the formats differ in no more ways than the depth the reader follows.
    QVERIFY(runs.size() <= 2 * text.size() + 2);
}

// The first four elements have different formats and so become runs 0 to 3 in order; the checks by
// index rely on that.
void tst_ChatHtml::sizesAndFamiliesAreBounded()
{
    QString html = QStringLiteral("<span style=\"font-size:100000pt\">huge</span>"
                                  "<span style=\"font-size:100000px\">wide</span>"
                                  "<font size=\"1000\">big</font><font size=\"-1000\">small</font>");
    // Each name is new, "Family 0" to "Family 1999", so the number of families kept must stop at
    // the reader's bound.
    for (int i = 0; i < 2000; ++i)
        html += QStringLiteral("<font face=\"Family %1\">f</font>").arg(i);
    const ChatHtml::Runs runs = ChatHtml::read(html);
    QCOMPARE(runs.at(0).format.fontPointSize(), ChatHtml::MaxPointSize);
    QCOMPARE(runs.at(1).format.property(QTextFormat::FontPixelSize).toInt(), ChatHtml::MaxPixelSize);
    // HTML font sizes go from 1 to 7 with 3 as the normal one, and the adjustment counts from
    // there: 1000 is held to 7 - 3 = 4, and -1000 to 1 - 3 = -2.
    QCOMPARE(runs.at(2).format.property(QTextFormat::FontSizeAdjustment).toInt(), 4);
    QCOMPARE(runs.at(3).format.property(QTextFormat::FontSizeAdjustment).toInt(), -2);
    QSet<QString> families;
    for (const ChatHtml::Run& run : runs)
        families.insert(run.format.fontFamilies().toStringList().join(QLatin1Char('|')));
    // Runs without a family, such as the sized ones and those past the bound, join to an empty
    // string, which is no family.
    families.remove(QString());
    QCOMPARE(families.size(), ChatHtml::MaxFamilies);
    // Text past the family bound is kept and loses only its font: 16 letters from the first four
    // pieces and 2000 times "f".
    QCOMPARE(ChatHtml::text(runs).size(), 4 + 4 + 3 + 5 + 2000);
}

void tst_ChatHtml::charactersThatWouldSplitTheLine()
{
    // A document takes these as the ends of blocks or frames, not as text.
    const QString html = QStringLiteral("a") + QChar(QChar::ParagraphSeparator) + QStringLiteral("b")
        + QChar(0xFDD0) + QChar(0xFDD1) + QChar(QChar::ObjectReplacementCharacter)
        + QStringLiteral("&#8233;&#0;&#xD800;&#x110000;") + QChar(0xD800) + QStringLiteral("c 🌍");
    const QString text = ChatHtml::text(ChatHtml::read(html));
    const QChar bad(0xFFFD);
    // Traced: the raw U+2029 becomes a line separator, and the two noncharacters and the object
    // character give three replacements. Then "&#8233;", which is U+2029 again, gives the second
    // separator. Zero, a lone surrogate, a number above U+10FFFF and the raw surrogate give four
    // more. The valid pair of the globe stays whole.
    QCOMPARE(text,
        QStringLiteral("a") + lineSeparator + QStringLiteral("b") + QString(3, bad) + lineSeparator
            + QString(4, bad) + QStringLiteral("c 🌍"));
}

void tst_ChatHtml::runsGoIntoOneBlock()
{
    QTextDocument document;
    QTextCursor cursor(&document);
    ChatHtml::insert(cursor,
        ChatHtml::read(QStringLiteral("one<p>two</p>three<br>four") + QChar(QChar::ParagraphSeparator)
            + QStringLiteral("five")));
    // An empty document already has one block, so insert() may add none, whichever of paragraph,
    // <br> or separator caused the break.
    QCOMPARE(document.blockCount(), 1);
    QCOMPARE(visible(document.firstBlock().text()), QStringLiteral("one|two|three|four|five"));
}

void tst_ChatHtml::makeLinks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    // Both addresses lie before index 100, the first at 19, so the line comes back unchanged.
    const QString short_ = QStringLiteral("Me (10:00:00): see http://example.com/a and www.example.com<br>");
    QTest::newRow("short line") << short_ << short_;
    const QString at99 = QString(99, QLatin1Char('-')) + QStringLiteral("http://www.example.com");
    QTest::newRow("address at index 99, nor its www part") << at99 << at99;
    QTest::newRow("address at index 100")
        << head() + "http://example.com/a" << head() + link("http://example.com/a");
    QTest::newRow("two addresses") << head() + "http://a.example/x and www.b.example/y<br>"
                                   << head() + link("http://a.example/x") + " and " + link("www.b.example/y")
            + "<br>";
    QTest::newRow("https with www, one link")
        << head() + "https://www.example.com/p x" << head() + link("https://www.example.com/p") + " x";
    QTest::newRow("http with www, one link")
        << head() + "http://www.example.com" << head() + link("http://www.example.com");
    QTest::newRow("address ends at < and >")
        << head() + "http://a.example/x<br>www.b.example>"
        << head() + link("http://a.example/x") + "<br>" + link("www.b.example") + ">";
    QTest::newRow("host and port") << head() + "www.host.example:8080/x"
                                   << head() + link("www.host.example:8080/x");
    QTest::newRow("entity in the address")
        << head() + "http://a.example/?a=1&amp;b=2 " << head() + link("http://a.example/?a=1&amp;b=2") + " ";
    // Quotes are escaped in the attribute, where they would end it, and stay as typed in the
    // visible text.
    QTest::newRow("a quote in the address adds no attribute") << head() + "http://a.example/\"onmouseover=\"x"
                                                              << head()
            + "<a href=\"http://a.example/&quot;onmouseover=&quot;x\">http://a.example/\"onmouseover=\"x</a>";
    QTest::newRow("capitals are no address")
        << head() + "HTTP://A.EXAMPLE WWW.A.EXAMPLE" << head() + "HTTP://A.EXAMPLE WWW.A.EXAMPLE";
    // A "<" followed by a blank opens no tag. Were it taken for one, the address after it would
    // count as part of a tag and stay unlinked.
    QTest::newRow("a lone < is text")
        << head() + "a < b http://a.example" << head() + "a < b " + link("http://a.example");

    // From here on most rows expect the line unchanged: addresses in anchors, attributes, style
    // sheets and comments are not text.
    const QString anchor = head() + "<a href=\"http://a.example/\">http://a.example/</a> x";
    QTest::newRow("existing anchor") << anchor << anchor;
    const QString longAnchor = head() + "<a href=\"http://a.example/\">http://a.example/a/long/path/text</a>";
    QTest::newRow("existing anchor with a long text") << longAnchor << longAnchor;
    const QString singleQuoted = head() + "<a href='www.a.example'>www.a.example</a>";
    QTest::newRow("existing anchor in single quotes") << singleQuoted << singleQuoted;
    QTest::newRow("image source, then an address")
        << head() + "<img src=\"http://a.example/i.png\"> http://b.example"
        << head() + "<img src=\"http://a.example/i.png\"> " + link("http://b.example");
    // Without quotes the attribute ends at ">", so the address right behind the tag is text again
    // and gets its link.
    const QString unquoted = head() + "<img src=http://a.example/i.png>www.a.example";
    QTest::newRow("unquoted image source")
        << unquoted << head() + "<img src=http://a.example/i.png>" + link("www.a.example");
    const QString styleAttribute = head() + "<p style=\"background: url(http://a.example/b.png)\">text</p>";
    QTest::newRow("url() in a style attribute") << styleAttribute << styleAttribute;
    const QString styleElement = head() + "<style>p { background: url(http://a.example/b.png) }</style>x";
    QTest::newRow("style element") << styleElement << styleElement;
    const QString comment = head() + "<!-- http://a.example --> x";
    QTest::newRow("comment") << comment << comment;
    // The ">" in the quoted value does not end the tag; ending it there would turn the address
    // after it into text.
    const QString quotedGreater = head() + "<img alt=\"a > b http://a.example\" src=\"x\">";
    QTest::newRow("> inside a quoted attribute") << quotedGreater << quotedGreater;
    // A tag still open at the end of the line covers everything up to there.
    const QString unclosed = head() + "<img src=\"http://a.example";
    QTest::newRow("unclosed tag") << unclosed << unclosed;

    // "name (hh:mm:ss): " is 53 characters: the document's DOCTYPE address lies past index 100.
    const QString longName = QString(40, QLatin1Char('n')) + QStringLiteral(" (10:00:00): ");
    QTest::newRow("40-character name, DOCTYPE untouched")
        << longName + inputDocument("hello") + "<br>" << longName + inputDocument("hello") + "<br>";
    // One line with both kinds: the DOCTYPE's address stays as it is and the one in the paragraph
    // gets a link.
    QTest::newRow("40-character name, address in the text")
        << longName + inputDocument("see www.example.com now") + "<br>"
        << longName + inputDocument("see " + link("www.example.com") + " now") + "<br>";
}

void tst_ChatHtml::makeLinks()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // Compares the whole string, so changes to markup outside the links are caught too.
    QCOMPARE(ChatHtml::makeLinks(line), expected);
}

// typed() makes a QTextEdit, which needs a QApplication; this macro creates one when the test is
// built with Qt Widgets.
QTEST_MAIN(tst_ChatHtml)
#include "tst_chathtml.moc"
