// One pass over chat HTML: tags, entities and inline styles into runs of formatted text, bounded in depth.
#include "chathtml.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string_view>

namespace ChatHtml {
namespace {

// The separator breaks a row inside one text block, so a chat line stays a single paragraph
// however many rows it has. It is a named object because flushBreak() and lineBreak() take its
// address to make a one-character view.
constexpr QChar lineSeparator = QChar::LineSeparator;

// H1 to H5 must stay next to each other and in this order, since applyDefaults() works out a
// heading's size from the distance to H1. Other stands for a name that is not in the table, and it
// is also the tag of the element at the bottom of the reader's stack.
enum class Tag : quint8 {
    Other,
    A,
    Address,
    Area,
    B,
    Base,
    Big,
    Blockquote,
    Body,
    Br,
    Caption,
    Center,
    Cite,
    Code,
    Col,
    Dd,
    Dfn,
    Div,
    Dl,
    Dt,
    Em,
    Embed,
    Font,
    H1,
    H2,
    H3,
    H4,
    H5,
    H6,
    Head,
    Hr,
    Html,
    I,
    Img,
    Input,
    Kbd,
    Li,
    Link,
    Meta,
    Ol,
    P,
    Param,
    Pre,
    S,
    Samp,
    Script,
    Small,
    Source,
    Span,
    Strong,
    Style,
    Sub,
    Sup,
    Table,
    Tbody,
    Td,
    Tfoot,
    Th,
    Thead,
    Title,
    Tr,
    Track,
    Tt,
    U,
    Ul,
    Var,
    Wbr,
};

struct TagName
{
    // The name is lower-case ASCII and starts with a letter from a to z. tagOf() lower-cases the
    // key and not the table, and uses the first letter as an index.
    QLatin1String name;
    Tag tag;
};

// Sorted by name, for a binary search without a lower-cased copy of each tag.
constexpr TagName tagNames[] = {
    { QLatin1String("a"), Tag::A },
    { QLatin1String("address"), Tag::Address },
    { QLatin1String("area"), Tag::Area },
    { QLatin1String("b"), Tag::B },
    { QLatin1String("base"), Tag::Base },
    { QLatin1String("big"), Tag::Big },
    { QLatin1String("blockquote"), Tag::Blockquote },
    { QLatin1String("body"), Tag::Body },
    { QLatin1String("br"), Tag::Br },
    { QLatin1String("caption"), Tag::Caption },
    { QLatin1String("center"), Tag::Center },
    { QLatin1String("cite"), Tag::Cite },
    { QLatin1String("code"), Tag::Code },
    { QLatin1String("col"), Tag::Col },
    { QLatin1String("dd"), Tag::Dd },
    { QLatin1String("dfn"), Tag::Dfn },
    { QLatin1String("div"), Tag::Div },
    { QLatin1String("dl"), Tag::Dl },
    { QLatin1String("dt"), Tag::Dt },
    { QLatin1String("em"), Tag::Em },
    { QLatin1String("embed"), Tag::Embed },
    { QLatin1String("font"), Tag::Font },
    { QLatin1String("h1"), Tag::H1 },
    { QLatin1String("h2"), Tag::H2 },
    { QLatin1String("h3"), Tag::H3 },
    { QLatin1String("h4"), Tag::H4 },
    { QLatin1String("h5"), Tag::H5 },
    { QLatin1String("h6"), Tag::H6 },
    { QLatin1String("head"), Tag::Head },
    { QLatin1String("hr"), Tag::Hr },
    { QLatin1String("html"), Tag::Html },
    { QLatin1String("i"), Tag::I },
    { QLatin1String("img"), Tag::Img },
    { QLatin1String("input"), Tag::Input },
    { QLatin1String("kbd"), Tag::Kbd },
    { QLatin1String("li"), Tag::Li },
    { QLatin1String("link"), Tag::Link },
    { QLatin1String("meta"), Tag::Meta },
    { QLatin1String("ol"), Tag::Ol },
    { QLatin1String("p"), Tag::P },
    { QLatin1String("param"), Tag::Param },
    { QLatin1String("pre"), Tag::Pre },
    { QLatin1String("s"), Tag::S },
    { QLatin1String("samp"), Tag::Samp },
    { QLatin1String("script"), Tag::Script },
    { QLatin1String("small"), Tag::Small },
    { QLatin1String("source"), Tag::Source },
    { QLatin1String("span"), Tag::Span },
    { QLatin1String("strong"), Tag::Strong },
    { QLatin1String("style"), Tag::Style },
    { QLatin1String("sub"), Tag::Sub },
    { QLatin1String("sup"), Tag::Sup },
    { QLatin1String("table"), Tag::Table },
    { QLatin1String("tbody"), Tag::Tbody },
    { QLatin1String("td"), Tag::Td },
    { QLatin1String("tfoot"), Tag::Tfoot },
    { QLatin1String("th"), Tag::Th },
    { QLatin1String("thead"), Tag::Thead },
    { QLatin1String("title"), Tag::Title },
    { QLatin1String("tr"), Tag::Tr },
    { QLatin1String("track"), Tag::Track },
    { QLatin1String("tt"), Tag::Tt },
    { QLatin1String("u"), Tag::U },
    { QLatin1String("ul"), Tag::Ul },
    { QLatin1String("var"), Tag::Var },
    { QLatin1String("wbr"), Tag::Wbr },
};

// Upper and lower case lie 32 apart in ASCII, so 'A' (65) becomes 'a' (97). Anything outside A to
// Z, including letters beyond ASCII, comes back unchanged, and callers that care must test for
// those themselves.
constexpr char16_t asciiLower(char16_t c)
{
    return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
}

// Equal to an ASCII word without regard to case, exactly as QString's comparison finds it. Ordinary markup is
// ASCII and is compared here without Unicode case folding; any other character takes Qt's own comparison.
bool equalsWord(QStringView text, QLatin1String word)
{
    // Only BMP characters fold to ASCII ones, so a text equal to the word has as many units.
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A character beyond ASCII can still fold to an ASCII letter, as the Kelvin sign does to
        // "k". The first one met hands the whole text to Qt, whatever was compared before it.
        if (c >= 128)
            return text.compare(word, Qt::CaseInsensitive) == 0;
        if (asciiLower(c) != asciiLower(char16_t(uchar(word.data()[i]))))
            return false;
    }
    return true;
}

// An ASCII name is lower-cased into a small buffer on the stack and sought among the names with
// the same first letter. A name with any other character goes through a binary search with Qt's
// case folding instead. Both ways answer Tag::Other for what the table does not hold.
Tag tagOf(QStringView name)
{
    const auto* end = std::end(tagNames);
    constexpr qsizetype longest = 10; // "blockquote"
    // This test also keeps the loop below inside its buffer of ten characters. If a longer name is
    // added to the table, the constant has to grow with it, or the new name is never found.
    if (name.size() > longest)
        return Tag::Other;
    char lower[longest];
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 128) {
            // lower_bound wants to know whether an entry lies before the key, which is the same as
            // the key comparing greater than the entry. The search relies on the table being
            // sorted, and it needs the equality test afterwards because it also stops at the next
            // larger name.
            const auto* found = std::lower_bound(
                std::begin(tagNames), end, name, [](const TagName& entry, QStringView key) {
                    return key.compare(entry.name, Qt::CaseInsensitive) > 0;
                });
            return found != end && name.compare(found->name, Qt::CaseInsensitive) == 0 ? found->tag
                                                                                       : Tag::Other;
        }
        lower[i] = char(asciiLower(c));
    }
    // The empty test has to come first, because an empty name leaves the buffer unset. The letter
    // test keeps the index below within the 26 ranges, so a name that begins with a digit ends
    // here.
    if (name.isEmpty() || lower[0] < 'a' || lower[0] > 'z')
        return Tag::Other;
    // The names that begin with each letter, which the sorted table holds side by side.
    static const auto byLetter = [] {
        // Built once, at the first call. Each pair is a half-open range of table indices: "a",
        // "address" and "area" give {0, 3} for the letter a, and the six names with b give {3, 9}.
        // A letter without names stays {0, 0}, and the search over it ends at once.
        std::array<std::pair<size_t, size_t>, 26> ranges {};
        for (size_t i = 0; i < std::size(tagNames); ++i) {
            auto& range = ranges[size_t(tagNames[i].name.data()[0] - 'a')];
            // A second of 0 means that the letter has not been met yet, as the line below makes it
            // at least 1. So first is set by the first name of a letter, and second moves on with
            // each further one.
            if (range.second == 0)
                range.first = i;
            range.second = i + 1;
        }
        return ranges;
    }();
    // The buffer has no terminating zero, so the key carries its length. Comparing views of equal
    // length also keeps "b" from matching "base".
    const std::string_view key(lower, size_t(name.size()));
    const auto [from, to] = byLetter[size_t(lower[0] - 'a')];
    for (size_t i = from; i < to; ++i)
        if (std::string_view(tagNames[i].name.data(), size_t(tagNames[i].name.size())) == key)
            return tagNames[i].tag;
    return Tag::Other;
}

// What Qt lays out as a block of its own; here each only ends the row before it.
bool isBlock(Tag tag)
{
    // Cells are not listed: start() parts them with a blank, so the cells of a table row share one
    // row of text, while Tr in this list puts each table row on its own.
    switch (tag) {
    case Tag::Address:
    case Tag::Blockquote:
    case Tag::Body:
    case Tag::Caption:
    case Tag::Center:
    case Tag::Dd:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Dt:
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
    case Tag::Hr:
    case Tag::Html:
    case Tag::Li:
    case Tag::Ol:
    case Tag::P:
    case Tag::Pre:
    case Tag::Table:
    case Tag::Tbody:
    case Tag::Tfoot:
    case Tag::Thead:
    case Tag::Tr:
    case Tag::Ul:
        return true;
    default:
        return false;
    }
}

bool isCell(Tag tag)
{
    return tag == Tag::Td || tag == Tag::Th;
}

// These elements have no content and no end tag. start() must not put them on the stack, or an
// <img> would stay open around the text that follows it. Hr is a block as well, so it still ends
// the row before it.
bool isVoid(Tag tag)
{
    switch (tag) {
    case Tag::Area:
    case Tag::Base:
    case Tag::Br:
    case Tag::Col:
    case Tag::Embed:
    case Tag::Hr:
    case Tag::Img:
    case Tag::Input:
    case Tag::Link:
    case Tag::Meta:
    case Tag::Param:
    case Tag::Source:
    case Tag::Track:
    case Tag::Wbr:
        return true;
    default:
        return false;
    }
}

// Content that is not markup: read to its end tag and not shown.
bool isRawText(Tag tag)
{
    return tag == Tag::Script || tag == Tag::Style || tag == Tag::Title;
}

// Collapse turns a run of white space into one blank, Keep leaves blanks and tabs as written, and
// KeepNewlines collapses blanks but lets a line feed end the row. In the last two a carriage
// return is dropped.
enum class Space : quint8 { Collapse, Keep, KeepNewlines };

// Zero and negative numbers are real size adjustments (medium is 0, small is -1), so "not set"
// needs a value that no markup can produce.
constexpr int unset = INT_MIN;

// A character format as the markup builds it up; unset members leave the view's own.
struct Style
{
    // The list counts only while hasFamilies is true, and operator== and format() both look at the
    // flag first.
    QStringList families;
    bool hasFamilies = false;
    // Zero means unset for both sizes. At most one of the two is in force: applyFontSize() gives
    // one a value and sets the other to 0, so a size in pixels replaces an inherited one in
    // points.
    qreal pointSize = 0;
    int pixelSize = 0;
    int sizeAdjustment = unset;
    int weight = 0;
    // Three states: -1 leaves the view's own setting, 0 turns it off and 1 turns it on. The
    // explicit 0 is what lets "font-style: normal" undo the italics of an <i> around it.
    qint8 italic = -1;
    qint8 underline = -1;
    qint8 overline = -1;
    qint8 strikeOut = -1;
    // Holds -1 or a value of Qt's VerticalAlignment. The normal alignment is 0 there, so 0 could
    // not serve as "unset".
    qint8 verticalAlignment = -1;
    bool anchor = false;
    QColor foreground;
    QColor background;
    QString href;

    // startRun() joins neighbouring text whose styles compare equal, and formatOf() finds its
    // stored formats the same way. A member added to Style has to be compared here too, or text
    // with two different looks would end up in one run.
    bool operator==(const Style& o) const
    {
        return hasFamilies == o.hasFamilies && (!hasFamilies || families == o.families)
            && pointSize == o.pointSize && pixelSize == o.pixelSize && sizeAdjustment == o.sizeAdjustment
            && weight == o.weight && italic == o.italic && underline == o.underline && overline == o.overline
            && strikeOut == o.strikeOut && verticalAlignment == o.verticalAlignment && anchor == o.anchor
            && foreground == o.foreground && background == o.background && href == o.href;
    }
    bool operator!=(const Style& o) const { return !(*this == o); }

    // Writes just the members that are set. A Style with nothing set therefore gives a format
    // equal to QTextCharFormat(), which lineOf() recognises as plain text and stores without a
    // span.
    QTextCharFormat format() const
    {
        QTextCharFormat f;
        if (hasFamilies)
            f.setFontFamilies(families);
        if (pointSize > 0)
            f.setFontPointSize(pointSize);
        if (pixelSize > 0)
            f.setProperty(QTextFormat::FontPixelSize, pixelSize);
        if (sizeAdjustment != unset)
            f.setProperty(QTextFormat::FontSizeAdjustment, sizeAdjustment);
        if (weight > 0)
            f.setFontWeight(weight);
        if (italic >= 0)
            f.setFontItalic(italic);
        if (underline >= 0)
            f.setFontUnderline(underline);
        if (overline >= 0)
            f.setFontOverline(overline);
        if (strikeOut >= 0)
            f.setFontStrikeOut(strikeOut);
        if (verticalAlignment >= 0)
            f.setVerticalAlignment(QTextCharFormat::VerticalAlignment(verticalAlignment));
        if (foreground.isValid())
            f.setForeground(foreground);
        if (background.isValid())
            f.setBackground(background);
        // The target is written together with the anchor flag, even when it is empty, so a link
        // with an empty href remains an anchor.
        if (anchor) {
            f.setAnchor(true);
            f.setAnchorHref(href);
        }
        return f;
    }
};

// The palette belongs to the GUI application. Where there is none, as in a program that runs with
// a plain QCoreApplication, asking for it is avoided and a fixed blue is used.
QColor linkColor()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().link().color();
    return QColor(Qt::blue);
}

// These are the blanks that collapse. The no-break space is not one of them, so "&nbsp;&nbsp;"
// shows two blanks. All five lie below 128, and text() relies on that when it tests a decoded
// reference.
bool isHtmlSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

// Cuts by Qt's idea of white space, which is wider than isHtmlSpace() and includes the no-break
// space. The result is a view into the same characters, so it lives no longer than they do.
QStringView trimmed(QStringView text)
{
    return text.trimmed();
}

// ---- Entities

struct Entity
{
    // Names are case-sensitive, as "Dagger" and "dagger" are two signs. entityAt() searches the
    // table in halves, so entries must stay sorted by character code, with capitals before small
    // letters, and a name may have at most eight characters.
    QLatin1String name;
    char16_t code;
};

// The ones Qt's import knows that peers write: markup characters, Latin-1 and common punctuation.
constexpr Entity entities[] = {
    { QLatin1String("AElig"), 0xC6 },
    { QLatin1String("Aacute"), 0xC1 },
    { QLatin1String("Acirc"), 0xC2 },
    { QLatin1String("Agrave"), 0xC0 },
    { QLatin1String("Aring"), 0xC5 },
    { QLatin1String("Atilde"), 0xC3 },
    { QLatin1String("Auml"), 0xC4 },
    { QLatin1String("Ccedil"), 0xC7 },
    { QLatin1String("Dagger"), 0x2021 },
    { QLatin1String("ETH"), 0xD0 },
    { QLatin1String("Eacute"), 0xC9 },
    { QLatin1String("Ecirc"), 0xCA },
    { QLatin1String("Egrave"), 0xC8 },
    { QLatin1String("Euml"), 0xCB },
    { QLatin1String("Iacute"), 0xCD },
    { QLatin1String("Icirc"), 0xCE },
    { QLatin1String("Igrave"), 0xCC },
    { QLatin1String("Iuml"), 0xCF },
    { QLatin1String("Ntilde"), 0xD1 },
    { QLatin1String("OElig"), 0x152 },
    { QLatin1String("Oacute"), 0xD3 },
    { QLatin1String("Ocirc"), 0xD4 },
    { QLatin1String("Ograve"), 0xD2 },
    { QLatin1String("Oslash"), 0xD8 },
    { QLatin1String("Otilde"), 0xD5 },
    { QLatin1String("Ouml"), 0xD6 },
    { QLatin1String("Scaron"), 0x160 },
    { QLatin1String("THORN"), 0xDE },
    { QLatin1String("Uacute"), 0xDA },
    { QLatin1String("Ucirc"), 0xDB },
    { QLatin1String("Ugrave"), 0xD9 },
    { QLatin1String("Uuml"), 0xDC },
    { QLatin1String("Yacute"), 0xDD },
    { QLatin1String("Yuml"), 0x178 },
    { QLatin1String("aacute"), 0xE1 },
    { QLatin1String("acirc"), 0xE2 },
    { QLatin1String("acute"), 0xB4 },
    { QLatin1String("aelig"), 0xE6 },
    { QLatin1String("agrave"), 0xE0 },
    { QLatin1String("amp"), 0x26 },
    { QLatin1String("apos"), 0x27 },
    { QLatin1String("aring"), 0xE5 },
    { QLatin1String("atilde"), 0xE3 },
    { QLatin1String("auml"), 0xE4 },
    { QLatin1String("bdquo"), 0x201E },
    { QLatin1String("brvbar"), 0xA6 },
    { QLatin1String("bull"), 0x2022 },
    { QLatin1String("ccedil"), 0xE7 },
    { QLatin1String("cedil"), 0xB8 },
    { QLatin1String("cent"), 0xA2 },
    { QLatin1String("circ"), 0x2C6 },
    { QLatin1String("copy"), 0xA9 },
    { QLatin1String("curren"), 0xA4 },
    { QLatin1String("dagger"), 0x2020 },
    { QLatin1String("darr"), 0x2193 },
    { QLatin1String("deg"), 0xB0 },
    { QLatin1String("divide"), 0xF7 },
    { QLatin1String("eacute"), 0xE9 },
    { QLatin1String("ecirc"), 0xEA },
    { QLatin1String("egrave"), 0xE8 },
    { QLatin1String("emsp"), 0x2003 },
    { QLatin1String("ensp"), 0x2002 },
    { QLatin1String("eth"), 0xF0 },
    { QLatin1String("euml"), 0xEB },
    { QLatin1String("euro"), 0x20AC },
    { QLatin1String("fnof"), 0x192 },
    { QLatin1String("frac12"), 0xBD },
    { QLatin1String("frac14"), 0xBC },
    { QLatin1String("frac34"), 0xBE },
    { QLatin1String("gt"), 0x3E },
    { QLatin1String("hearts"), 0x2665 },
    { QLatin1String("hellip"), 0x2026 },
    { QLatin1String("iacute"), 0xED },
    { QLatin1String("icirc"), 0xEE },
    { QLatin1String("iexcl"), 0xA1 },
    { QLatin1String("igrave"), 0xEC },
    { QLatin1String("iquest"), 0xBF },
    { QLatin1String("iuml"), 0xEF },
    { QLatin1String("laquo"), 0xAB },
    { QLatin1String("larr"), 0x2190 },
    { QLatin1String("ldquo"), 0x201C },
    { QLatin1String("lrm"), 0x200E },
    { QLatin1String("lsquo"), 0x2018 },
    { QLatin1String("lt"), 0x3C },
    { QLatin1String("macr"), 0xAF },
    { QLatin1String("mdash"), 0x2014 },
    { QLatin1String("micro"), 0xB5 },
    { QLatin1String("middot"), 0xB7 },
    { QLatin1String("minus"), 0x2212 },
    { QLatin1String("nbsp"), 0xA0 },
    { QLatin1String("ndash"), 0x2013 },
    { QLatin1String("not"), 0xAC },
    { QLatin1String("ntilde"), 0xF1 },
    { QLatin1String("oacute"), 0xF3 },
    { QLatin1String("ocirc"), 0xF4 },
    { QLatin1String("oelig"), 0x153 },
    { QLatin1String("ograve"), 0xF2 },
    { QLatin1String("ordf"), 0xAA },
    { QLatin1String("ordm"), 0xBA },
    { QLatin1String("oslash"), 0xF8 },
    { QLatin1String("otilde"), 0xF5 },
    { QLatin1String("ouml"), 0xF6 },
    { QLatin1String("para"), 0xB6 },
    { QLatin1String("permil"), 0x2030 },
    { QLatin1String("plusmn"), 0xB1 },
    { QLatin1String("pound"), 0xA3 },
    { QLatin1String("prime"), 0x2032 },
    { QLatin1String("quot"), 0x22 },
    { QLatin1String("raquo"), 0xBB },
    { QLatin1String("rarr"), 0x2192 },
    { QLatin1String("rdquo"), 0x201D },
    { QLatin1String("reg"), 0xAE },
    { QLatin1String("rlm"), 0x200F },
    { QLatin1String("rsquo"), 0x2019 },
    { QLatin1String("sbquo"), 0x201A },
    { QLatin1String("scaron"), 0x161 },
    { QLatin1String("sect"), 0xA7 },
    { QLatin1String("shy"), 0xAD },
    { QLatin1String("sup1"), 0xB9 },
    { QLatin1String("sup2"), 0xB2 },
    { QLatin1String("sup3"), 0xB3 },
    { QLatin1String("szlig"), 0xDF },
    { QLatin1String("thinsp"), 0x2009 },
    { QLatin1String("thorn"), 0xFE },
    { QLatin1String("tilde"), 0x2DC },
    { QLatin1String("times"), 0xD7 },
    { QLatin1String("trade"), 0x2122 },
    { QLatin1String("uacute"), 0xFA },
    { QLatin1String("uarr"), 0x2191 },
    { QLatin1String("ucirc"), 0xFB },
    { QLatin1String("ugrave"), 0xF9 },
    { QLatin1String("uml"), 0xA8 },
    { QLatin1String("uuml"), 0xFC },
    { QLatin1String("yacute"), 0xFD },
    { QLatin1String("yen"), 0xA5 },
    { QLatin1String("yuml"), 0xFF },
    { QLatin1String("zwj"), 0x200D },
    { QLatin1String("zwnj"), 0x200C },
};

// A character that would change the document's structure, not its text, is shown as the replacement sign.
char32_t safeCode(char32_t code)
{
    // Zero, half of a surrogate pair and numbers beyond Unicode's last code point are no
    // characters. "&#xD800;" and "&#0;" both show the replacement sign.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0xFFFD;
    // A paragraph separator would start a new text block when the run is inserted. As a line
    // separator it still breaks the row but leaves the chat line in one block.
    if (code == QChar::ParagraphSeparator)
        return QChar::LineSeparator;
    if (code == 0xFDD0 || code == 0xFDD1 || code == QChar::ObjectReplacementCharacter)
        return 0xFFFD;
    return code;
}

// Tells text() where to stop copying in bulk. What gets a "no" here is copied unread, so a further
// character that safeCode() is to replace in plain text must be listed here as well. A "<" needs
// no look: run() passes one on where it begins no tag, and there it is text.
bool needsLook(QChar c)
{
    const char16_t u = c.unicode();
    // Printable ASCII, the bulk of any text, in one test.
    if (u > ' ' && u < 0x7F)
        return u == '&';
    return isHtmlSpace(c) || (u >= 0xD800 && u <= 0xDFFF) || u == QChar::ParagraphSeparator || u == 0xFDD0
        || u == 0xFDD1 || u == QChar::ObjectReplacementCharacter;
}

// The entity at text[at] ("&..."): its character and length, or a length of 0 when it is none.
struct Decoded
{
    char32_t code = 0;
    // Counts from the "&" through the ";" if there is one, so a caller can add it to its position.
    // Zero tells the caller to take the "&" as an ordinary character.
    qsizetype length = 0;
};

// Gives -1 for what is no digit in the chosen base. In "&#12a" the number therefore ends before
// the "a", while in "&#x12a" the letter belongs to it.
int digitValue(char16_t u, bool hex)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (hex && u >= 'a' && u <= 'f')
        return 10 + u - 'a';
    if (hex && u >= 'A' && u <= 'F')
        return 10 + u - 'A';
    return -1;
}

// Reads a numeric reference or a name. For "&#x41;" the digits 4 and 1 give 4 * 16 + 1 = 65, the
// letter A, with a length of 6. The result is one character that is not read again, so "&amp;lt;"
// becomes the text "&lt;" and not a "<".
Decoded entityAt(QStringView text, qsizetype at)
{
    const qsizetype n = text.size();
    qsizetype i = at + 1;
    if (i < n && text[i] == QLatin1Char('#')) {
        ++i;
        const bool hex = i < n && (text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'));
        if (hex)
            ++i;
        const qsizetype digitsFrom = i;
        char32_t value = 0;
        // Eight digits are the most that surely fit: eight hexadecimal ones reach 0xFFFFFFFF, the
        // limit of 32 bits, and a ninth would overflow. Any further digits are left in the text.
        for (; i < n && i - digitsFrom < 8; ++i) {
            const int v = digitValue(text[i].unicode(), hex);
            if (v < 0)
                break;
            value = value * (hex ? 16 : 10) + char32_t(v);
        }
        // With no digit after "&#" or "&#x" this is no reference, and the characters are shown as
        // typed.
        if (i == digitsFrom)
            return {};
        // The semicolon may be left out, here and after a name. It is taken when present so that
        // it does not show up in the text.
        if (i < n && text[i] == QLatin1Char(';'))
            ++i;
        return { safeCode(value), i - at };
    }
    const qsizetype nameFrom = i;
    while (i < n && i - nameFrom < 8 && text[i].isLetterOrNumber() && text[i].unicode() < 128)
        ++i;
    const QStringView name = text.mid(nameFrom, i - nameFrom);
    if (name.isEmpty())
        return {};
    const auto* end = std::end(entities);
    const auto* found = std::lower_bound(std::begin(entities), end, name,
        [](const Entity& entry, QStringView key) { return key.compare(entry.name) > 0; });
    if (found == end || name.compare(found->name) != 0)
        return {};
    if (i < n && text[i] == QLatin1Char(';'))
        ++i;
    return { found->code, i - at };
}

// A character above U+FFFF takes two units in a QString: U+1F600 is written as D83D DE00. The code
// must be one that safeCode() or the entity table gave, since the other branch simply narrows it
// to 16 bits.
void appendCode(QString& out, char32_t code)
{
    if (QChar::requiresSurrogates(code)) {
        out += QChar(QChar::highSurrogate(code));
        out += QChar(QChar::lowSurrogate(code));
    } else {
        out += QChar(char16_t(code));
    }
}

// Resolves the references of an attribute value, where blanks need no treatment: "?a=1&amp;b=2"
// becomes "?a=1&b=2". An "&" that begins no known reference is copied, which keeps addresses
// written without escaping intact.
QString decoded(QStringView text)
{
    if (!text.contains(QLatin1Char('&')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == QLatin1Char('&')) {
            const Decoded entity = entityAt(text, i);
            if (entity.length > 0) {
                appendCode(out, entity.code);
                i += entity.length;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

// ---- CSS values

QColor colorOf(QStringView value)
{
    value = trimmed(value);
    // The prefix also takes in "rgba(...)", whose fourth part is ignored. Channels are whole
    // numbers held within 0 to 255, so "rgb(300, -5, 10)" gives 255, 0, 10, while a percentage
    // does not parse and makes the colour invalid.
    if (value.startsWith(QLatin1String("rgb"), Qt::CaseInsensitive)) {
        const qsizetype open = value.indexOf(QLatin1Char('('));
        const qsizetype close = value.indexOf(QLatin1Char(')'));
        // A closing bracket that is not there is -1 and so lies before the opening one, which lets
        // one comparison cover both cases.
        if (open < 0 || close < open)
            return QColor();
        const QList<QStringView> parts = value.mid(open + 1, close - open - 1).split(QLatin1Char(','));
        if (parts.size() < 3)
            return QColor();
        int channels[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            channels[i] = qBound(0, trimmed(parts[i]).toInt(&ok), 255);
            if (!ok)
                return QColor();
        }
        return QColor(channels[0], channels[1], channels[2]);
    }
    // Takes "#rrggbb" and colour names. Anything else gives an invalid QColor, and the callers
    // test for that and keep the colour they had.
    return QColor::fromString(value);
}

// "'Comic Sans MS', Arial" into its names, quotes taken off.
QStringList familiesOf(QStringView value)
{
    QStringList names;
    for (QStringView part : value.split(QLatin1Char(','))) {
        part = trimmed(part);
        // The length is tested because a lone quote is the first and the last character at once,
        // and there would be no pair to take off.
        if (part.size() >= 2
            && ((part.front() == QLatin1Char('\'') && part.back() == QLatin1Char('\''))
                || (part.front() == QLatin1Char('"') && part.back() == QLatin1Char('"'))))
            part = part.mid(1, part.size() - 2);
        if (!part.isEmpty())
            names << part.toString();
    }
    return names;
}

// The declarations of a style attribute or rule body, split at ";" outside quotes.
template <typename Apply> void forEachDeclaration(QStringView css, Apply&& apply)
{
    qsizetype from = 0;
    QChar quote;
    // Goes one step past the end, where c stands for a ";" that is not in the text. That way a
    // last declaration without a semicolon is passed on like the others. In "color: red;
    // font-size: 12pt" the first ends at index 10 and the second at this added step.
    for (qsizetype i = 0; i <= css.size(); ++i) {
        const QChar c = i < css.size() ? css[i] : QLatin1Char(';');
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            // Inside quotes a ";" belongs to the value. At the added last step the code goes on
            // even though a quote is still open, so a declaration with an unclosed quote is still
            // read.
            if (i < css.size())
                continue;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            continue;
        }
        if (c != QLatin1Char(';'))
            continue;
        const QStringView declaration = css.mid(from, i - from);
        from = i + 1;
        const qsizetype colon = declaration.indexOf(QLatin1Char(':'));
        // Skips pieces with no colon, such as the empty one after a trailing ";", and those with
        // nothing before the colon. The first colon is the one that divides, so a value may
        // contain more.
        if (colon <= 0)
            continue;
        QStringView value = trimmed(declaration.mid(colon + 1));
        // Priorities are not weighed. The ten characters are cut off so that the value can be
        // recognised, and after that the usual order decides.
        if (value.endsWith(QLatin1String("!important"), Qt::CaseInsensitive))
            value = trimmed(value.chopped(10));
        apply(trimmed(declaration.left(colon)), value);
    }
}

// Writes to *space just for a value it knows, and otherwise returns false and leaves it alone, so
// an unknown value does not disturb an earlier one. Wrapping is not distinguished: "nowrap" counts
// as "normal" and "pre" as "pre-wrap".
bool spaceOf(QStringView value, Space* space)
{
    if (value.compare(QLatin1String("normal"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("nowrap"), Qt::CaseInsensitive) == 0)
        *space = Space::Collapse;
    else if (value.compare(QLatin1String("pre"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("pre-wrap"), Qt::CaseInsensitive) == 0)
        *space = Space::Keep;
    else if (value.compare(QLatin1String("pre-line"), Qt::CaseInsensitive) == 0)
        *space = Space::KeepNewlines;
    else
        return false;
    return true;
}

bool is(QStringView text, const char* word)
{
    return equalsWord(text, QLatin1String(word));
}

// Where "</" and the name begin in the text at or after `from`, the name in any case; -1 when nowhere.
template <typename Name> qsizetype closingTagAt(QStringView text, Name name, qsizetype from)
{
    // Each "<" is tried in turn. What follows the name is not looked at, so a caller that wants
    // the end of the tag must find the ">" itself. The name's type is a template parameter because
    // the reader passes a QStringView and makeLinks() a QLatin1String.
    for (qsizetype at = text.indexOf(QLatin1Char('<'), from); at >= 0;
         at = text.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView after = text.mid(at + 1);
        if (after.size() > name.size() && after.front() == QLatin1Char('/')
            && after.mid(1, name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return at;
    }
    return -1;
}

// ---- The reader

struct Element
{
    // One open tag. Its style, white-space mode and hidden flag already include what it inherited,
    // so text needs to look at the top of the stack alone, and removing an element brings back the
    // outer look by itself.
    Tag tag = Tag::Other;
    QString name; // only for tags the reader does not know
    Style style;
    Space space = Space::Collapse;
    bool hidden = false;
};

struct CssEffect
{
    // One bit for each member of values that a declaration has set. The bits are needed beside the
    // values because a set value can equal the default: a size in pixels sets pointSize to 0 on
    // purpose, to clear an inherited one.
    enum Field : quint16 {
        Foreground = 1 << 0,
        Background = 1 << 1,
        PointSize = 1 << 2,
        PixelSize = 1 << 3,
        SizeAdjustment = 1 << 4,
        Weight = 1 << 5,
        Italic = 1 << 6,
        Underline = 1 << 7,
        Overline = 1 << 8,
        StrikeOut = 1 << 9,
        VerticalAlignment = 1 << 10,
        WhiteSpace = 1 << 11,
    };
    quint16 fields = 0;
    Style values;
    Space space = Space::Collapse;
    // Kept as a list of lists, one for each font-family declaration, because whether a list is
    // accepted depends on the Reader (setFamilies) and not on the css text, and the effect is
    // shared between readers.
    QList<QStringList> families;
};

struct Attributes
{
    // Views into the HTML, not copies. A null view means that the attribute was not given, and if
    // one is given twice the later one counts.
    QStringView style;
    QStringView href;
    QStringView color;
    QStringView face;
    QStringView size;
    // True for an href that was written with "=", even if its value is empty. <a name="x"> and a
    // bare <a href> leave it false and get no link look.
    bool hasHref = false;
};

// Serves for one run() over one text. run() splits the HTML into tags and text; tag() leads to
// start() and end(), which change the stack of open elements, and text() writes with the look of
// the top one. Row ends are held back in pendingBreak until something follows. The HTML is viewed,
// not copied, and must outlive the reader.
class Reader
{
public:
    explicit Reader(QStringView html)
        : html(html)
    {
        stack.reserve(16);
        // A plain element at the bottom stands for text outside any tag. The loops that search the
        // stack stop above index 0, so it is not removed and top() has something to return.
        stack.append(Element());
    }

    Runs run()
    {
        const qsizetype n = html.size();
        qsizetype i = 0;
        while (i < n) {
            if (html[i] == QLatin1Char('<')) {
                const QChar next = i + 1 < n ? html[i + 1] : QChar();
                // A comment is skipped whole, with any ">" inside it, so it has to be recognised
                // before the general "<!" case. One that is not closed hides the rest of the line.
                if (next == QLatin1Char('!') && html.mid(i).startsWith(QLatin1String("<!--"))) {
                    const qsizetype close = html.indexOf(QLatin1String("-->"), i + 4);
                    i = close < 0 ? n : close + 3;
                    continue;
                }
                if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
                    const qsizetype close = html.indexOf(QLatin1Char('>'), i);
                    i = close < 0 ? n : close + 1;
                    continue;
                }
                // A "<" before anything else, as in "2 < 3", falls through and is shown as text.
                if (next == QLatin1Char('/') || next.isLetter()) {
                    i = tag(i);
                    continue;
                }
            }
            // Searches from i + 1 because html[i] may itself be a "<" that begins no tag. Starting
            // at i would give an empty piece and the loop would stand still.
            qsizetype end = html.indexOf(QLatin1Char('<'), i + 1);
            if (end < 0)
                end = n;
            text(html.mid(i, end - i));
            i = end;
        }
        finish();
        // The runs are moved out and nothing is reset, so a Reader cannot be run a second time.
        return std::move(runs);
    }

private:
    const Element& top() const { return stack.constLast(); }

    // ---- Output

    // The lines of a chat take their few looks again and again: each is made once while it keeps coming, and
    // the runs share it.
    static QTextCharFormat formatOf(const Style& style)
    {
        struct Known
        {
            Style style;
            QTextCharFormat format;
            bool made = false;
        };
        // Kept by thread, so readers on different threads need no lock, and it outlasts the single
        // reader, so the next chat line finds the formats of the last.
        thread_local std::array<Known, 16> known;
        thread_local size_t next = 0;
        for (const Known& entry : known)
            if (entry.made && entry.style == style)
                return entry.format;
        Known& entry = known[next];
        // The slots are refilled in turn. With more than sixteen looks in use, the one made
        // longest ago gives way, even if it was used a moment before.
        next = (next + 1) % known.size();
        entry = { style, style.format(), true };
        return entry.format;
    }

    // Opens a run only when the look differs from the last one written. Tags without text leave no
    // trace: "a<b></b>c" becomes one run, as the bold style was gone before any character used it.
    void startRun(const Style& style)
    {
        if (runs.isEmpty() || style != lastStyle) {
            runs.append({ QString(), formatOf(style) });
            lastStyle = style;
        }
    }

    void append(QStringView chars, const Style& style)
    {
        // Returning early keeps empty text from opening a run of its own.
        if (chars.isEmpty())
            return;
        startRun(style);
        runs.last().text += chars;
    }

    // Writes the row end that boundary() noted, now that content follows. In
    // "<div>a</div><div>b</div>" several boundaries lie between a and b, but they set the same
    // flag, so one separator is written. A block at the very end adds no empty row, because
    // nothing comes to flush it.
    void flushBreak(const Style& style)
    {
        if (!pendingBreak)
            return;
        pendingBreak = false;
        // The count is shared with lineBreak(), so a line cannot grow past MaxBreaks rows by
        // mixing blocks and <br>. The text itself is kept and merely runs on in the same row.
        if (breaks >= MaxBreaks) {
            blankForBreak(style);
            return;
        }
        ++breaks;
        append(QStringView(&lineSeparator, 1), style);
    }

    // Past MaxBreaks a break is white space, collapsed: one blank for a run, none at the start of a row.
    void blankForBreak(const Style& style)
    {
        if (rowHasContent && !lastWasSpace) {
            append(QStringView(u" "), style);
            lastWasSpace = true;
        }
    }

    void put(QStringView chars, const Style& style, bool collapsedSpace = false)
    {
        // The pending break belongs before the new characters and must be written first. The flags
        // set afterwards then describe the row that the characters stand in.
        flushBreak(style);
        append(chars, style);
        rowHasContent = true;
        lastWasSpace = collapsedSpace;
        endsWithBreak = false;
    }

    // Ends the row at once, unlike a block. A block end that is still pending is written first, so
    // "<p>a</p><br>b" gets two separators and shows an empty row between a and b.
    void lineBreak()
    {
        if (top().hidden)
            return;
        flushBreak(top().style);
        if (breaks >= MaxBreaks) {
            blankForBreak(top().style);
            return;
        }
        ++breaks;
        append(QStringView(&lineSeparator, 1), top().style);
        rowHasContent = false;
        lastWasSpace = false;
        // Lets finish() tell a break that nothing followed from one in the middle. Any text put
        // after it clears the flag.
        endsWithBreak = true;
    }

    // A block ends the row before it; rows are only ever ended before something that follows.
    void boundary()
    {
        // A row without content is not ended, so nested or empty blocks do not pile up blank rows.
        // Hidden elements do not affect the rows either.
        if (rowHasContent && !top().hidden)
            pendingBreak = true;
    }

    // Text of one style goes straight into its run while it lasts; what it does to the row is noted once it
    // ends, as a put() of the whole would.
    QString& openText(const Style& style)
    {
        // The pending break and the run are dealt with for the first piece only; later pieces of
        // the same text() call are simply added. The reference returned points into the last run
        // and is meant for use at once, as a further run may move the list.
        if (!textOpen) {
            flushBreak(style);
            startRun(style);
            textOpen = true;
        }
        return runs.last().text;
    }

    void closeText()
    {
        if (!textOpen)
            return;
        // Brings the row flags up to date. It has to be called before anything that reads them,
        // which is why whiteSpace() does so before it breaks a line or decides about a blank.
        textOpen = false;
        rowHasContent = true;
        lastWasSpace = false;
        endsWithBreak = false;
    }

    // One white-space character of text in the given mode.
    void whiteSpace(QChar c, Space space, const Style& style)
    {
        // Where line ends count, a carriage return does not: the line feed of CR LF ends the line.
        if (c == QLatin1Char('\r') && space != Space::Collapse)
            return;
        if (c == QLatin1Char('\n') && space != Space::Collapse) {
            closeText();
            lineBreak();
        } else if (space == Space::Keep) {
            // Kept blanks are treated as text, so a blank after them is not dropped and they do
            // count as content of the row. A form feed has no width to show and becomes a blank.
            openText(style) += c == QLatin1Char('\f') ? QLatin1Char(' ') : c;
        } else {
            // Collapsed: one blank for a run of them, none at the start of a row.
            closeText();
            // The test for pendingBreak is needed as well: after a block has ended, the blank
            // would be written behind the break and indent the next row. For "a \n b" the first
            // blank is put and sets lastWasSpace, and the other two are dropped.
            if (rowHasContent && !pendingBreak && !lastWasSpace)
                put(QStringView(u" "), style, true);
        }
    }

    void text(QStringView raw)
    {
        // The references to the element and its style stay good through the loop because nothing
        // called from it changes the stack.
        const Element& element = top();
        if (element.hidden)
            return;
        const Style& style = element.style;
        const Space space = element.space;
        const qsizetype n = raw.size();
        for (qsizetype i = 0; i < n;) {
            // Characters that need no look are taken as one piece.
            qsizetype plain = i;
            while (plain < n && !needsLook(raw[plain]))
                ++plain;
            if (plain > i) {
                // Copying a whole stretch at once matters here, since most text is made of such
                // stretches and each call to needsLook() is cheap.
                openText(style) += raw.mid(i, plain - i);
                i = plain;
                continue;
            }
            const QChar c = raw[i];
            if (isHtmlSpace(c)) {
                whiteSpace(c, space, style);
                ++i;
            } else if (c == QLatin1Char('&')) {
                // For a known reference there are two ways: one that stands for white space
                // follows the white-space mode, so "&#32;&#32;" collapses like two typed blanks,
                // and any other is added as text.
                const Decoded entity = entityAt(raw, i);
                if (entity.length > 0 && entity.code < 128 && isHtmlSpace(QChar(char16_t(entity.code)))) {
                    // Written as a reference or not, white space is white space; a line end is no block end.
                    whiteSpace(QChar(char16_t(entity.code)), space, style);
                    i += entity.length;
                } else if (entity.length > 0) {
                    appendCode(openText(style), entity.code);
                    i += entity.length;
                } else {
                    // No known reference starts here, as in "R&D". Just the "&" is taken, and the
                    // characters behind it are read in the usual way.
                    openText(style) += c;
                    ++i;
                }
            } else if (c.isHighSurrogate() && i + 1 < n && raw[i + 1].isLowSurrogate()) {
                // A pair is copied together. Taken one by one, each half would go through
                // safeCode() and come out as a replacement sign.
                openText(style) += raw.mid(i, 2);
                i += 2;
            } else {
                // What arrives here is half of a surrogate pair without its partner, or one of the
                // special characters that safeCode() exchanges.
                appendCode(openText(style), safeCode(c.unicode()));
                ++i;
            }
        }
        closeText();
    }

    void finish()
    {
        // A break that ends the line adds no row of its own, as a browser shows a block's last <br>.
        if (endsWithBreak && !runs.isEmpty() && runs.last().text.endsWith(lineSeparator)) {
            // Takes off one break, so "a<br><br>" keeps an empty row while "a<br>" does not. The
            // separator may stand alone in its run if the look changed before it, and that run is
            // then removed so that no empty one is left.
            runs.last().text.chop(1);
            if (runs.last().text.isEmpty())
                runs.removeLast();
        }
    }

    // ---- Tags

    // Reads the tag at html[at] and applies it; returns where the text after it begins.
    qsizetype tag(qsizetype at)
    {
        // run() has made sure that a "/" or a letter follows the "<", so html[at + 1] exists.
        const qsizetype n = html.size();
        const bool closing = html[at + 1] == QLatin1Char('/');
        qsizetype i = at + (closing ? 2 : 1);
        const qsizetype nameFrom = i;
        while (i < n && html[i].isLetterOrNumber())
            ++i;
        const QStringView name = html.mid(nameFrom, i - nameFrom);
        Attributes attributes;
        bool selfClosing = false;
        while (i < n && html[i] != QLatin1Char('>')) {
            const QChar c = html[i];
            if (c.isSpace() || c == QLatin1Char('/')) {
                // Set by a slash and cleared by whatever comes next, so it holds in the end just
                // for a slash directly before the ">", as in "<br/>".
                selfClosing = c == QLatin1Char('/');
                ++i;
                continue;
            }
            selfClosing = false;
            const qsizetype keyFrom = i;
            while (i < n && !html[i].isSpace() && html[i] != QLatin1Char('=') && html[i] != QLatin1Char('>')
                && html[i] != QLatin1Char('/'))
                ++i;
            const QStringView key = html.mid(keyFrom, i - keyFrom);
            while (i < n && html[i].isSpace())
                ++i;
            QStringView value;
            bool hasValue = false;
            // The value is optional, with blanks allowed on both sides of the "=". A key without
            // one, such as "checked", leaves value null.
            if (i < n && html[i] == QLatin1Char('=')) {
                ++i;
                while (i < n && html[i].isSpace())
                    ++i;
                hasValue = true;
                if (i < n && (html[i] == QLatin1Char('"') || html[i] == QLatin1Char('\''))) {
                    const QChar quote = html[i];
                    // A ">" inside the quotes belongs to the value and does not end the tag. If
                    // the closing quote is not found, the value takes the rest of the text and
                    // nothing after the tag is shown.
                    const qsizetype close = html.indexOf(quote, i + 1);
                    const qsizetype end = close < 0 ? n : close;
                    value = html.mid(i + 1, end - i - 1);
                    i = close < 0 ? n : close + 1;
                } else {
                    const qsizetype valueFrom = i;
                    while (i < n && !html[i].isSpace() && html[i] != QLatin1Char('>'))
                        ++i;
                    value = html.mid(valueFrom, i - valueFrom);
                }
            }
            // A stray "=" gives an empty key. It has been stepped over together with its value by
            // now, so the loop moves forward and does not hang on it.
            if (key.isEmpty())
                continue;
            if (is(key, "style"))
                attributes.style = value;
            else if (is(key, "href")) {
                attributes.href = value;
                attributes.hasHref = hasValue;
            } else if (is(key, "color"))
                attributes.color = value;
            else if (is(key, "face"))
                attributes.face = value;
            else if (is(key, "size"))
                attributes.size = value;
        }
        const qsizetype after = i < n ? i + 1 : n;
        // "</>" and the like have no name. They are left out of the text and change nothing.
        if (name.isEmpty())
            return after;
        const Tag tag = tagOf(name);
        if (closing)
            end(tag, name);
        else
            return start(tag, name, attributes, selfClosing, after);
        return after;
    }

    // Handles an opening tag and returns where reading goes on, which is normally right behind the
    // tag, but behind the matching end tag for an element with raw text. Such elements never reach
    // the stack.
    qsizetype start(
        Tag tag, QStringView name, const Attributes& attributes, bool selfClosing, qsizetype after)
    {
        if (isRawText(tag)) {
            const qsizetype end = closingTagAt(html, name, after);
            const qsizetype contentEnd = end < 0 ? html.size() : end;
            // The sheet is read even if its end tag is not there. Its rules then find no element
            // to act on, as the rest of the line has been used up.
            if (tag == Tag::Style)
                readStyleSheet(html.mid(after, contentEnd - after));
            if (end < 0)
                return html.size();
            const qsizetype closeEnd = html.indexOf(QLatin1Char('>'), end);
            return closeEnd < 0 ? html.size() : closeEnd + 1;
        }
        // Dealt with before closeImplied(), since a <br> closes nothing: the paragraph around it
        // goes on.
        if (tag == Tag::Br) {
            lineBreak();
            return after;
        }
        // Must come before the boundary and before the style is inherited. Otherwise the second
        // paragraph in "<p style=...>a<p>b" would open inside the first and take over its look.
        closeImplied(tag);
        if (isBlock(tag))
            boundary();
        else if (isCell(tag) && rowHasContent && !pendingBreak && !lastWasSpace && !top().hidden)
            put(QStringView(u" "), top().style, true);
        // There will be no content to style and no end tag to wait for. The row end or blank above
        // has been noted already, so <hr> and <div/> still part the text around them.
        if (isVoid(tag) || selfClosing)
            return after;
        // Limits the stack for markup that is nested without end. The element is counted but not
        // stored, its text takes the look of the deepest stored one, and end() uses the count to
        // keep the pairs matched.
        if (stack.size() >= MaxDepth) {
            ++overflow;
            return after;
        }
        Element element;
        element.tag = tag;
        if (tag == Tag::Other)
            element.name = name.toString().toLower();
        element.style = top().style;
        element.space = top().space;
        // Hiding is inherited, so nothing inside a hidden element can show itself again. Head is
        // the tag that starts it.
        element.hidden = top().hidden || tag == Tag::Head;
        applyDefaults(element, attributes);
        stack.append(std::move(element));
        return after;
    }

    // Closes the nearest open element of that name and everything opened inside it. In
    // "<b><i>x</b>y" the </b> removes the <i> too, so y is plain, and the </i> that may still come
    // matches nothing and is ignored.
    void end(Tag tag, QStringView name)
    {
        if (tag == Tag::Br)
            return;
        if (overflow > 0) {
            // Deeper than the reader follows: taken to close what was not followed.
            --overflow;
            if (isBlock(tag))
                boundary();
            return;
        }
        for (qsizetype i = stack.size() - 1; i > 0; --i) {
            const Element& open = stack.at(i);
            // Unknown tags share Tag::Other and have to be told apart by name. The reference to
            // the open element must not be used after popTo(), which removes it.
            if (open.tag != tag || (tag == Tag::Other && open.name.compare(name, Qt::CaseInsensitive) != 0))
                continue;
            popTo(i);
            if (isBlock(tag))
                boundary();
            return;
        }
    }

    // Takes off the element at index and those above it; the callers pass 1 or more. If any of
    // them was a block the row ends, and this is noted after the removal because boundary() asks
    // whether the element then on top is hidden.
    void popTo(qsizetype index)
    {
        bool block = false;
        while (stack.size() > index) {
            block = block || isBlock(stack.constLast().tag);
            stack.removeLast();
        }
        if (block)
            boundary();
    }

    // What HTML closes without an end tag: the head at the body, a paragraph at the next block, an item at
    // the next item.
    void closeImplied(Tag tag)
    {
        // Walks from the innermost element outwards until one is to be closed or one forbids going
        // further. "closes" is asked first on purpose: a paragraph is itself a block, and with the
        // tests the other way round it would stop the search for it.
        const auto closeNearest = [&](auto closes, auto stops) {
            for (qsizetype i = stack.size() - 1; i > 0; --i) {
                const Tag open = stack.at(i).tag;
                if (closes(open)) {
                    popTo(i);
                    return;
                }
                if (stops(open))
                    return;
            }
        };
        const auto isBlockOrCell = [](Tag open) { return isBlock(open) || isCell(open); };
        if (tag == Tag::Body)
            closeNearest([](Tag open) { return open == Tag::Head; }, [](Tag) { return false; });
        // A paragraph beyond another open block or a cell is left open, so a block inside
        // <p><div>...</div> style nesting affects just the paragraph nearest to it. Inline
        // elements in between do not stop the search and are closed along with the paragraph.
        if (isBlock(tag))
            closeNearest([](Tag open) { return open == Tag::P; }, isBlockOrCell);
        // Stopping at the list keeps an item of an inner list from closing the outer item that
        // holds this list.
        if (tag == Tag::Li)
            closeNearest([](Tag open) { return open == Tag::Li; },
                [](Tag open) { return open == Tag::Ul || open == Tag::Ol; });
        if (tag == Tag::Dt || tag == Tag::Dd)
            closeNearest([](Tag open) { return open == Tag::Dt || open == Tag::Dd; },
                [](Tag open) { return open == Tag::Dl; });
        // A new cell closes an open cell, and a new row closes the nearest open cell or row. The
        // table is the limit, so a table inside a cell leaves that outer cell open.
        if (isCell(tag) || tag == Tag::Tr)
            closeNearest([&](Tag open) { return isCell(open) || (tag == Tag::Tr && open == Tag::Tr); },
                [](Tag open) { return open == Tag::Table; });
    }

    void setFamilies(Style& style, const QStringList& families)
    {
        if (families.isEmpty())
            return;
        // Each family is a look-up in the system's fonts, the slowest part of laying a run out.
        if (!seenFamilies.contains(families)) {
            // Counts distinct family lists within one line. After MaxFamilies of them a new list
            // is ignored and the text keeps the fonts it inherited, while the lists already seen
            // go on working.
            if (seenFamilies.size() >= MaxFamilies)
                return;
            seenFamilies.append(families);
        }
        style.families = families;
        style.hasFamilies = true;
    }

    // Builds the element's look on top of the inherited one in three steps: what the tag itself
    // means, then the style sheet's white-space rules, then the style attribute. The order is the
    // precedence, so a later step overrides an earlier one.
    void applyDefaults(Element& element, const Attributes& attributes)
    {
        Style& s = element.style;
        switch (element.tag) {
        case Tag::B:
        case Tag::Strong:
            s.weight = QFont::Bold;
            break;
        case Tag::I:
        case Tag::Em:
        case Tag::Cite:
        case Tag::Dfn:
        case Tag::Var:
        case Tag::Address:
            s.italic = 1;
            break;
        case Tag::U:
            s.underline = 1;
            break;
        case Tag::S:
            s.strikeOut = 1;
            break;
        case Tag::Sub:
            s.verticalAlignment = QTextCharFormat::AlignSubScript;
            break;
        case Tag::Sup:
            s.verticalAlignment = QTextCharFormat::AlignSuperScript;
            break;
        case Tag::Big:
            // A fixed step and not an addition, so a <big> inside a <big> is no larger. This keeps
            // nested tags from growing the text without limit.
            s.sizeAdjustment = 1;
            break;
        case Tag::Small:
            s.sizeAdjustment = -1;
            break;
        case Tag::Pre:
            element.space = Space::Keep;
            Q_FALLTHROUGH();
        case Tag::Code:
        case Tag::Tt:
        case Tag::Kbd:
        case Tag::Samp:
            setFamilies(s, { QStringLiteral("monospace") });
            break;
        case Tag::H1:
        case Tag::H2:
        case Tag::H3:
        case Tag::H4:
        case Tag::H5:
            // The distance from H1 gives 3, 2, 1, 0 and -1 for H1 to H5, which is where the order
            // of the Tag values matters.
            s.sizeAdjustment = 3 - (int(element.tag) - int(Tag::H1));
            s.weight = QFont::Bold;
            break;
        case Tag::A:
            // Set before the style attribute is read, so a "color" or "text-decoration" there can
            // still change the look of a link. The address is decoded because it is markup up to
            // here: the &quot; that makeLinks() writes becomes a quote again.
            if (attributes.hasHref) {
                s.anchor = true;
                s.href = decoded(attributes.href);
                s.underline = 1;
                s.foreground = linkColor();
            }
            break;
        case Tag::Font: {
            if (!attributes.color.isNull()) {
                const QColor color = colorOf(decoded(attributes.color));
                if (color.isValid())
                    s.foreground = color;
            }
            if (!attributes.face.isNull())
                setFamilies(s, familiesOf(decoded(attributes.face)));
            const QStringView size = trimmed(attributes.size);
            bool ok = false;
            const int n = size.toInt(&ok);
            if (ok && !size.isEmpty()) {
                // A size with a sign is a step from normal. One without is on the scale of the old
                // font sizes, where 3 is normal: "5" gives 2, "1" gives -2 and "+1" gives 1. Both
                // are held within -2 to 4.
                const bool relative = size.front() == QLatin1Char('+') || size.front() == QLatin1Char('-');
                s.sizeAdjustment = qBound(-2, relative ? n : n - 3, 4);
            }
            break;
        }
        default:
            break;
        }
        const QString name = element.tag == Tag::Other ? element.name : QString();
        // The loop runs on after a match, so the last rule for an element counts, as in CSS. Known
        // tags are compared by value, and names are needed just for the unknown ones.
        for (const auto& rule : std::as_const(sheetSpaces))
            if (rule.first == element.tag && (element.tag != Tag::Other || rule.second.name == name))
                element.space = rule.second.space;
        // The decoded text is a temporary that lasts until the call returns. This is enough, as
        // the stored effect keeps a copy of the text and no view of it.
        if (attributes.style.contains(QLatin1Char('&')))
            applyCss(element, decoded(attributes.style));
        else if (!attributes.style.isEmpty())
            applyCss(element, attributes.style);
    }

    void applyCss(Element& element, QStringView css)
    {
        // The reference points into a store whose slots are reused by later cssEffectOf() calls,
        // so it is good for this function and must not be kept.
        const CssEffect& effect = cssEffectOf(css);
        Style& s = element.style;
        // Copies a member if its bit is set and otherwise leaves the inherited value. The pointer
        // to member lets one lambda serve members of different types.
        const auto take = [&](CssEffect::Field field, auto member) {
            if (effect.fields & field)
                s.*member = effect.values.*member;
        };
        take(CssEffect::Foreground, &Style::foreground);
        take(CssEffect::Background, &Style::background);
        take(CssEffect::PointSize, &Style::pointSize);
        take(CssEffect::PixelSize, &Style::pixelSize);
        take(CssEffect::SizeAdjustment, &Style::sizeAdjustment);
        take(CssEffect::Weight, &Style::weight);
        take(CssEffect::Italic, &Style::italic);
        take(CssEffect::Underline, &Style::underline);
        take(CssEffect::Overline, &Style::overline);
        take(CssEffect::StrikeOut, &Style::strikeOut);
        take(CssEffect::VerticalAlignment, &Style::verticalAlignment);
        // Each list goes through setFamilies() in the order written, so the last one that is
        // accepted decides, and the limit for the line applies to styles from the store too.
        for (const QStringList& families : effect.families)
            setFamilies(s, families);
        if (effect.fields & CssEffect::WhiteSpace)
            element.space = effect.space;
    }

    // What a style attribute sets. Every line of a chat repeats the few its client writes, so each distinct
    // text is read once while it keeps coming.
    static const CssEffect& cssEffectOf(QStringView css)
    {
        struct Known
        {
            QString css;
            CssEffect effect;
        };
        thread_local std::array<Known, 16> known;
        thread_local size_t next = 0;
        // Comparing the lengths first settles most misses cheaply. An empty text is kept from
        // matching, since unused slots hold an empty one as well.
        for (const Known& entry : known)
            if (entry.css.size() == css.size() && !css.isEmpty() && QStringView(entry.css) == css)
                return entry.effect;
        Known& entry = known[next];
        next = (next + 1) % known.size();
        // The text is copied because the view ends with the line being read, while the slot stays
        // for later ones.
        entry.css = css.toString();
        entry.effect = readCss(css);
        return entry.effect;
    }

    // Each declaration sets fields to values of its own, so the last to set a field decides it; only the
    // families depend on the families named before (MaxFamilies), and are kept in order.
    static CssEffect readCss(QStringView css)
    {
        CssEffect e;
        Style& s = e.values;
        forEachDeclaration(css, [&](QStringView property, QStringView value) {
            if (is(property, "color")) {
                const QColor color = colorOf(value);
                // A colour that cannot be read sets nothing, so a valid one declared earlier, or
                // else the inherited one, stays in force.
                if (color.isValid()) {
                    s.foreground = color;
                    e.fields |= CssEffect::Foreground;
                }
            } else if (is(property, "background-color") || is(property, "background")) {
                const QColor color = colorOf(value);
                if (color.isValid()) {
                    s.background = color;
                    e.fields |= CssEffect::Background;
                }
            } else if (is(property, "font-family")) {
                const QStringList families = familiesOf(value);
                if (!families.isEmpty())
                    e.families.append(families);
            } else if (is(property, "font-size")) {
                applyFontSize(e, value);
            } else if (is(property, "font-weight")) {
                bool ok = false;
                const int weight = value.toInt(&ok);
                // The bit is set in advance and the old bits are put back if the value is not
                // understood. For "font-weight: bold; font-weight: heavy" the second changes
                // nothing, and the bit from the first is still there. Numbers are held within 1 to
                // 1000, the range of Qt's weights.
                const quint16 before = e.fields;
                e.fields |= CssEffect::Weight;
                if (ok)
                    s.weight = qBound(1, weight, 1000);
                else if (is(value, "bold"))
                    s.weight = QFont::Bold;
                else if (is(value, "normal"))
                    s.weight = QFont::Normal;
                else
                    e.fields = before;
            } else if (is(property, "font-style")) {
                if (is(value, "italic") || is(value, "oblique")) {
                    s.italic = 1;
                    e.fields |= CssEffect::Italic;
                } else if (is(value, "normal")) {
                    s.italic = 0;
                    e.fields |= CssEffect::Italic;
                }
            } else if (is(property, "text-decoration")) {
                for (QStringView word : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    if (is(word, "none")) {
                        // Writes 0 and not "unset", so the lines inherited from an outer element
                        // are taken away. The words act from left to right, and "none underline"
                        // ends up underlined.
                        s.underline = s.overline = s.strikeOut = 0;
                        e.fields |= CssEffect::Underline | CssEffect::Overline | CssEffect::StrikeOut;
                    } else if (is(word, "underline")) {
                        s.underline = 1;
                        e.fields |= CssEffect::Underline;
                    } else if (is(word, "overline")) {
                        s.overline = 1;
                        e.fields |= CssEffect::Overline;
                    } else if (is(word, "line-through")) {
                        s.strikeOut = 1;
                        e.fields |= CssEffect::StrikeOut;
                    }
                }
            } else if (is(property, "vertical-align")) {
                // Works like the weight above: the former bits return when the word is unknown.
                const quint16 before = e.fields;
                e.fields |= CssEffect::VerticalAlignment;
                if (is(value, "sub"))
                    s.verticalAlignment = QTextCharFormat::AlignSubScript;
                else if (is(value, "super"))
                    s.verticalAlignment = QTextCharFormat::AlignSuperScript;
                else if (is(value, "baseline"))
                    s.verticalAlignment = QTextCharFormat::AlignNormal;
                else if (is(value, "middle"))
                    s.verticalAlignment = QTextCharFormat::AlignMiddle;
                else
                    e.fields = before;
            } else if (is(property, "white-space")) {
                if (spaceOf(value, &e.space))
                    e.fields |= CssEffect::WhiteSpace;
            }
        });
        return e;
    }

    static void applyFontSize(CssEffect& e, QStringView value)
    {
        Style& s = e.values;
        static const struct
        {
            const char* word;
            int adjustment;
        } words[] = { { "small", -1 }, { "medium", 0 }, { "large", 1 }, { "x-large", 2 }, { "xx-large", 3 } };
        // The words set a step relative to the view's own font and not a size, so they follow the
        // font that the user chose.
        for (const auto& word : words)
            if (is(value, word.word)) {
                s.sizeAdjustment = word.adjustment;
                e.fields |= CssEffect::SizeAdjustment;
                return;
            }
        const bool points = value.endsWith(QLatin1String("pt"), Qt::CaseInsensitive);
        const bool pixels = value.endsWith(QLatin1String("px"), Qt::CaseInsensitive);
        // Other units, such as "em" and "%", would need the size of the parent and are ignored, as
        // is a bare number.
        if (!points && !pixels)
            return;
        bool ok = false;
        const double size = trimmed(value.chopped(2)).toDouble(&ok);
        // Written as !(size > 0) so that a result that is not a number is refused along with zero
        // and negative sizes.
        if (!ok || !(size > 0) || !std::isfinite(size))
            return;
        // A huge size costs its glyphs' area in memory and time; a tiny one shows nothing anyway.
        e.fields |= CssEffect::PointSize | CssEffect::PixelSize;
        // Both bits were set above, so applyCss() copies both members: "12px" inside a 10pt text
        // gives 12 pixels and clears the points. Sizes outside the limits are moved to the nearest
        // one, so "0.5pt" becomes 1.
        if (points) {
            s.pointSize = qBound(1.0, size, MaxPointSize);
            s.pixelSize = 0;
        } else {
            s.pixelSize = qBound(1, int(size), MaxPixelSize);
            s.pointSize = 0;
        }
    }

    // Of a style sheet only what it says about white space for whole elements ("p, li { white-space: ...
    // }"): Qt's own documents keep their blanks that way. Every other rule would style lines it was not in.
    void readStyleSheet(QStringView css)
    {
        // Every document Qt writes carries the same sheet: it is read once.
        thread_local QString lastSheet;
        thread_local SheetSpaces lastSpaces;
        // The store holds one sheet, and a different one replaces it. At first both the text and
        // the rules are empty, which is already right for an empty sheet.
        if (css != lastSheet) {
            lastSheet = css.toString();
            lastSpaces = spacesOf(css);
        }
        // The rules of several sheets in one line add up, as far as MaxDepth allows. They act on
        // elements opened afterwards, because applyDefaults() reads the list when a tag starts.
        for (const auto& rule : std::as_const(lastSpaces))
            if (sheetSpaces.size() < MaxDepth)
                sheetSpaces.append(rule);
    }

    struct SheetSpace
    {
        // Empty for a tag in the table; for an unknown one it is the lower-cased name, in the same
        // form as Element::name.
        QString name;
        Space space;
    };
    using SheetSpaces = QList<std::pair<Tag, SheetSpace>>;

    // Walks through the sheet from brace to brace. "p, li { white-space: pre-wrap; }" gives two
    // entries, P and Li, both with Space::Keep. A body that is not closed reaches to the end of
    // the sheet, and a rule that says nothing about white space is passed over.
    static SheetSpaces spacesOf(QStringView css)
    {
        SheetSpaces spaces;
        qsizetype i = 0;
        while (i < css.size()) {
            const qsizetype open = css.indexOf(QLatin1Char('{'), i);
            if (open < 0)
                break;
            const qsizetype close = css.indexOf(QLatin1Char('}'), open);
            const QStringView selectors = css.mid(i, open - i);
            const QStringView body = css.mid(open + 1, (close < 0 ? css.size() : close) - open - 1);
            i = close < 0 ? css.size() : close + 1;
            Space space = Space::Collapse;
            bool found = false;
            forEachDeclaration(body, [&](QStringView property, QStringView value) {
                // spaceOf() stands before "|| found" so that it is called for each such
                // declaration. The last value it understands then counts, even after one was
                // found.
                if (is(property, "white-space"))
                    found = spaceOf(value, &space) || found;
            });
            if (!found)
                continue;
            for (QStringView selector : selectors.split(QLatin1Char(','))) {
                selector = trimmed(selector);
                // Accepts a bare element name. Selectors with a class, an id, a "*" or a blank
                // between names contain another character and are skipped, as they would need more
                // than the tag to match.
                const bool plainName = !selector.isEmpty()
                    && std::all_of(
                        selector.begin(), selector.end(), [](QChar c) { return c.isLetterOrNumber(); });
                if (!plainName || spaces.size() >= MaxDepth)
                    continue;
                const Tag tag = tagOf(selector);
                spaces.append(
                    { tag, { tag == Tag::Other ? selector.toString().toLower() : QString(), space } });
            }
        }
        return spaces;
    }

    QStringView html;
    QList<Element> stack;
    // How many open tags lie beyond MaxDepth. While it is above zero, end tags reduce it and leave
    // the stack alone.
    int overflow = 0;
    Runs runs;
    // The style of the last run, to which new text is compared. It says nothing while runs is
    // empty, so startRun() tests that first.
    Style lastStyle;
    // These flags describe the row being written: whether it holds anything, whether a block has
    // ended it, whether its last character is a collapsed blank, and whether the last output was a
    // line break. They are behind while textOpen is true, until closeText() sets them.
    bool rowHasContent = false;
    bool pendingBreak = false;
    bool lastWasSpace = false;
    bool endsWithBreak = false;
    bool textOpen = false;
    int breaks = 0;
    QList<QStringList> seenFamilies;
    SheetSpaces sheetSpaces;
};

// ---- Links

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
    // Following quotes means that the ">" in <a title="x>y"> does not end the tag, and the text
    // after it is not taken for plain text.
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
    // The lengths must agree, so "<abbr" is not taken for "a". The loop below can then read as
    // many characters as the word has without leaving the tag.
    if (end - i != word.size())
        return false;
    for (qsizetype k = 0; k < word.size(); ++k) {
        const char16_t c = tag.at(i + k).unicode();
        if (asciiLower(c) != char16_t(word.at(k).unicode()))
            return false;
    }
    return true;
}

bool beginsTag(QStringView line, qsizetype at)
{
    // A "<" as the last character begins nothing. The test below accepts the same characters as
    // Reader::run(), so both agree on what is a tag and what is text.
    if (at + 1 >= line.size())
        return false;
    const QChar next = line.at(at + 1);
    return next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')
        || next == QLatin1Char('?');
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

// Joins the runs into one string and notes where the formatted pieces lie. Plain runs get no span,
// so they are the gaps between the spans, which come out in order and without overlap. A first
// pass adds up the sizes.
Line lineOf(const Runs& runs)
{
    Line line;
    qsizetype length = 0;
    qsizetype formatted = 0;
    for (const Run& run : runs) {
        length += run.text.size();
        formatted += run.format != QTextCharFormat() ? 1 : 0;
    }
    // Exactly as long as they need: a history holds thousands of lines.
    line.source.reserve(length);
    line.spans.reserve(formatted);
    for (const Run& run : runs) {
        // The span must be noted before the text is added, while the size of the source is still
        // the position where the run begins.
        if (run.format != QTextCharFormat())
            line.spans.append({ int(line.source.size()), int(run.text.size()), run.format });
        line.source += run.text;
    }
    // Stored apart from the source, because shownLine() may exchange the source for a longer
    // string.
    line.length = int(line.source.size());
    return line;
}

} // namespace

Runs read(QStringView html)
{
    return Reader(html).run();
}

// Every piece is given its own format, so none takes on the look of the text that the cursor
// happens to stand behind.
void insert(QTextCursor& cursor, const Runs& runs)
{
    for (const Run& run : runs)
        cursor.insertText(run.text, run.format);
}

Line shownLine(const QString& historyLine)
{
    Line shown = lineOf(read(makeLinks(historyLine)));
    // If the shown text is the beginning of the history line, that string is shared and a second
    // copy is saved. "hello<br>" is shown as "hello": the source then has 9 characters and length
    // stays 5. The spans remain right, as the characters up to there are the same.
    if (historyLine.startsWith(shown.text()))
        shown.source = historyLine;
    return shown;
}

// Inserts the gaps in the plain format and the spans in theirs. With the source "a b c" and one
// bold span at 2 of length 1, it inserts "a ", then a bold "b", then " c". This depends on the
// spans being in order, as lineOf() writes them.
void insert(QTextCursor& cursor, const Line& line)
{
    const QTextCharFormat plain;
    int at = 0;
    for (const Line::Span& span : line.spans) {
        if (span.from > at)
            cursor.insertText(line.source.mid(at, span.from - at), plain);
        cursor.insertText(line.source.mid(span.from, span.length), span.format);
        at = span.from + span.length;
    }
    // The end is line.length and not the size of the source, which may still hold markup behind
    // the shown text.
    if (at < line.length)
        cursor.insertText(line.source.mid(at, line.length - at), plain);
}

QString text(const Runs& runs)
{
    QString all;
    for (const Run& run : runs)
        all += run.text;
    return all;
}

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
    // Addresses before this position stay plain text, but tags there are still followed, so that
    // an <a> opened early is known when the search begins.
    qsizetype nextSearch = linkSearchStart;
    // How many <a> are open. While there is one, an address is text of that link already and must
    // not get a link inside it.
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
                // Does not fall below zero, or a stray </a> would cancel the next <a> and the
                // address inside it would be linked twice.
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
                    // Moves the end to the "<" of the closing tag, which is then handled as a tag
                    // in the next round. Without a closing tag the rest of the line is copied as
                    // it is.
                    const qsizetype close = closingTagAt(view, name, end);
                    end = close < 0 ? line.size() : close;
                }
            }
            out += view.mid(i, end - i);
            i = end;
            continue;
        }
        // addressAt() is tried only where a link may begin, which is outside a link and past the
        // part that has been searched.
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
                // Done in the target alone, as the visible text stands outside the attribute. The
                // reader turns the reference back into a quote when it decodes the href.
                target.replace(QLatin1Char('"'), QLatin1String("&quot;"));
                out += QLatin1String("<a href=\"");
                out += target;
                out += QLatin1String("\">");
                out += found;
                out += QLatin1String("</a>");
                nextSearch = i + length;
            } else {
                out += found;
                // After an address that is left alone, the search also passes over the fifteen
                // characters behind it.
                nextSearch = i + length + 15;
            }
            i += length;
            continue;
        }
        // Up to where a tag or an address may begin, the text is copied as it is.
        qsizetype next = i + 1;
        // Starts one behind i, so at least one character is copied and the loop moves on even at a
        // "<" that begins no tag or an "h" that begins no address. Stopping at "h" and "w" is
        // enough because an address begins with one of them.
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

} // namespace ChatHtml
