// Chat HTML in process, straight into its reader: one line of runs whose text and formats stay within bounds,
// and the form a history keeps of it as a line.
#include "chathtml.h"
#include "fuzzsupport.h"

#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

namespace {
using Fuzz::fail;

// What a document would take for structure rather than text.
bool isStructure(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1
        || u == QChar::ObjectReplacementCharacter;
}
} // namespace

// The bytes are the payload of a chat packet: UTF-8, as the protocol decodes them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ChatHtml::Runs runs = ChatHtml::read(html);
    const QString text = ChatHtml::text(runs);
    // Every character shown stands for at least one of the input's; markup adds none of its own.
    if (text.size() > html.size())
        fail("the line's text is longer than its HTML", html);
    QSet<QString> families;
    for (const ChatHtml::Run& run : runs) {
        if (run.text.isEmpty())
            fail("an empty run", html);
        const QTextCharFormat& f = run.format;
        if (f.fontPointSize() > ChatHtml::MaxPointSize
            || f.intProperty(QTextFormat::FontPixelSize) > ChatHtml::MaxPixelSize)
            fail("a size past the bound", html);
        const int adjustment = f.intProperty(QTextFormat::FontSizeAdjustment);
        if (adjustment < -2 || adjustment > 4)
            fail("a size adjustment past the bound", html);
        if (f.hasProperty(QTextFormat::FontFamilies))
            families.insert(f.fontFamilies().toStringList().join(QLatin1Char(',')));
    }
    if (families.size() > ChatHtml::MaxFamilies)
        fail("more font families than the bound", html);
    if (text.count(QChar(QChar::LineSeparator)) > ChatHtml::MaxBreaks)
        fail("more breaks than the bound", html);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (isStructure(c))
            fail("a character that would change the document's structure", html);
        if (c.isHighSurrogate() ? !(i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                                : c.isLowSurrogate() && !(i > 0 && text.at(i - 1).isHighSurrogate()))
            fail("a lone surrogate", html);
    }
    // A whole line stays one block of a document, with exactly its text.
    QTextDocument document;
    QTextCursor cursor(&document);
    ChatHtml::insert(cursor, runs);
    if (document.blockCount() != 1 || document.firstBlock().text() != text)
        fail("the runs are not one block of their text", html);
    // As a history line the bytes are read once more, with their links made, into the form the history keeps.
    const ChatHtml::Line shown = ChatHtml::shownLine(html);
    if (shown.text() != ChatHtml::text(ChatHtml::read(ChatHtml::makeLinks(html))))
        fail("a history line keeps another text than it shows", html);
    QTextDocument kept;
    QTextCursor keptCursor(&kept);
    ChatHtml::insert(keptCursor, shown);
    if (kept.blockCount() != 1 || kept.firstBlock().text() != shown.text())
        fail("a history line is not one block of its text", html);
    return 0;
}
