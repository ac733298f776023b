// The about dialog: its form and palette, the page with its placeholders, links, closing; the shipped page.
#include "aboutpage.h"
#include "eventloopend.h"
#include "form_HelpDialog.h"
#include "guiresources.h"
#include "protocolconstants.h"
#include "testprogramdir.h"

#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

namespace {

// Passed to the form by the Dialog helper and to AboutPage::filled. The expected texts in the
// tables below spell the value out instead of using this constant, so a change here needs the same
// change in rows such as "v0.2.14 Beta p0.3".
const QString version = QStringLiteral("0.2.14 Beta");
// Differs from the version above, so two swapped arguments would show in the filled text.
const QString protocolVersion = QStringLiteral("0.3");

// Takes every URL that QDesktopServices hands to the desktop.
class Desktop : public QObject
{
    Q_OBJECT
public:
    // Handlers are registered for the whole process, so while this object lives a click is
    // recorded here instead of starting a real browser.
    Desktop()
    {
        // Both loops take their schemes from schemes(), so what is registered is also what gets
        // unregistered.
        for (const QString& scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Gives the schemes back at the end of each data row. The next row makes a new Desktop with an
    // empty list.
    ~Desktop() override
    {
        for (const QString& scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }
    // URLs in the order they arrived, duplicates kept, so a link handed over twice would show as
    // size 2.
    QList<QUrl> opened;

public Q_SLOTS:
    // setUrlHandler finds this slot by its name and needs it to take exactly one QUrl, so renaming
    // it means changing the string in the constructor too.
    void open(const QUrl& url) { opened << url; }

private:
    // Also lists schemes the dialog must refuse. Without them a wrongly forwarded link would go to
    // the real desktop and the test would see an empty list and pass.
    static QStringList schemes() { return { "http", "https", "file", "ftp", "mailto", "javascript", "qrc" }; }
};

// One dialog on a page written into the program folder (no page when `page` is null).
class Dialog
{
public:
    // The page has to be on disk before the form is made, because the form has loaded it by the
    // time its constructor returns; the shipped-page test reads the text without ever showing the
    // dialog.
    explicit Dialog(const QByteArray& page)
    {
        // Null and empty differ here: QByteArray {} writes no file at all, while QByteArray("")
        // writes an empty one. The "missing" and "empty file" rows depend on that.
        if (!page.isNull())
            dir.writeFile(QStringLiteral("about.html"), page);
        // No parent, so the form is a window of its own and this helper has to delete it.
        dialog = new form_HelpDialog(version, protocolVersion, nullptr);
        dialog->show();
    }
    // If the form has already deleted itself on closing, the QPointer is null and delete does
    // nothing, so there is no double deletion.
    ~Dialog() { delete dialog; }

    // Looked up by object name on each call; gives null if the form has no text browser called
    // "about".
    QTextBrowser* browser() const { return dialog->findChild<QTextBrowser*>(QStringLiteral("about")); }

    // Constructed before the constructor body writes the page and destroyed after the destructor
    // body, so the folder outlasts the form.
    TestProgramDir dir;
    // Turns null when the form is destroyed, which is how the closing test tells a deleted dialog
    // from a hidden one.
    QPointer<form_HelpDialog> dialog;
};

// Where in the view the first link of the page can be clicked.
QPoint firstLink(QTextBrowser* browser)
{
    const QTextDocument* document = browser->document();
    // Blocks are paragraphs, and each fragment in a block is a run of text with one character
    // format, so a link starts a fragment of its own.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // isAnchor() is also true for a named anchor without a target. The page used for
            // clicking keeps its named anchor after the link, so the link is met first.
            if (it.fragment().charFormat().isAnchor()) {
                QTextCursor cursor(browser->document());
                // One character into the link, because a cursor at its very start would give a
                // rectangle on the edge between the link and what precedes it.
                cursor.setPosition(it.fragment().position() + 1);
                // cursorRect() answers in viewport coordinates, the ones that anchorAt() and a
                // mouse click on the viewport expect.
                return browser->cursorRect(cursor).center();
            }
        }
    }
    // A point outside the viewport stands for "no link".
    return QPoint(-1, -1);
}

// Collects targets in document order with duplicates kept. A link whose text changes format midway
// gives one entry per fragment.
QStringList linksOf(const QTextDocument* document)
{
    QStringList links;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                links << it.fragment().charFormat().anchorHref();
    return links;
}

// The parser keeps an image as a character with an image format, so walking the fragments finds
// it. Stops at the first one.
bool hasImage(const QTextDocument* document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return true;
    return false;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers must check
// for emptiness before they compare two results.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Travels through the test data table as a column value, one per way of closing.
enum class CloseBy { Close, Escape, Reject };

} // namespace

// Lets QVariant carry the enum, which addColumn and QFETCH need. The macro has to stand at global
// scope, hence outside the unnamed namespace.
Q_DECLARE_METATYPE(CloseBy)

class tst_HelpDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the test functions, so that the icon paths they compare against can be
    // resolved.
    void initTestCase() { initGuiResources(); }

    void formHasItsWidgetsAndTexts();
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two names must change together.
    void paletteIsTheFixedLightOne_data();
    void paletteIsTheFixedLightOne();
    void placeholdersAreFilled_data();
    void placeholdersAreFilled();
    void showsThePageOfTheProgramFolder_data();
    void showsThePageOfTheProgramFolder();
    void onlyWebLinksGoToTheBrowser_data();
    void onlyWebLinksGoToTheBrowser();
    void everyWayOfClosingDeletes_data();
    void everyWayOfClosingDeletes();
    void shippedPageIsCompleteAndSafe();
};

void tst_HelpDialog::formHasItsWidgetsAndTexts()
{
    // A null page, so the checks of the form depend on no page content.
    const Dialog about(QByteArray {});
    form_HelpDialog* dialog = about.dialog;

    QCOMPARE(dialog->objectName(), QStringLiteral("form_HelpDialog"));
    QVERIFY(dialog->isWindow());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->size(), QSize(501, 328));
    QCOMPARE(dialog->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(dialog->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("About Wispline"));
    // QIcon has no equality, so both icons are rendered at the same size and compared as images.
    // The null check comes first because two icons that failed to load would compare equal.
    const QImage icon = QIcon(QStringLiteral(":/icons/about.png")).pixmap(32).toImage();
    QVERIFY(!icon.isNull());
    QCOMPARE(dialog->windowIcon().pixmap(32).toImage(), icon);
    QCOMPARE(dialog->contextMenuPolicy(), Qt::NoContextMenu);
    const QFont font = dialog->font();
    QCOMPARE(font.family(), QStringLiteral("Arial"));
    QCOMPARE(font.pointSize(), 8);
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());

    auto* grid = dialog->findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    auto* top = dialog->findChild<QGridLayout*>(QStringLiteral("gridLayout1"));
    auto* heading = dialog->findChild<QGridLayout*>(QStringLiteral("gridLayout2"));
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    // Everything below dereferences these four, so a renamed object stops the test here instead of
    // crashing it.
    QVERIFY(grid && top && heading && tabs);
    QCOMPARE(grid->spacing(), 0);
    QCOMPARE(grid->contentsMargins(), QMargins());
    // The nesting runs from the outer grid to the top grid in row 0, from there to the heading
    // grid in column 0, and on to the picture and title. The tabs fill row 1 of the outer grid.
    QCOMPARE(grid->itemAtPosition(0, 0)->layout(), top);
    QCOMPARE(grid->itemAtPosition(1, 0)->widget(), tabs);
    QCOMPARE(top->spacing(), 0);
    QCOMPARE(top->contentsMargins(), QMargins());
    QCOMPARE(top->itemAtPosition(0, 0)->layout(), heading);
    // An expanding spacer in the column beside the heading takes up the spare width, which keeps
    // the heading at the left.
    QSpacerItem* spacer = top->itemAtPosition(0, 1)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(40, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(heading->spacing(), 6);
    QCOMPARE(heading->contentsMargins(), QMargins());

    auto* picture = qobject_cast<QLabel*>(heading->itemAtPosition(0, 0)->widget());
    auto* title = qobject_cast<QLabel*>(heading->itemAtPosition(0, 1)->widget());
    QVERIFY(picture && title);
    QCOMPARE(picture->objectName(), QStringLiteral("label"));
    QVERIFY(picture->text().isEmpty());
    QCOMPARE(picture->pixmap().toImage(), QPixmap(QStringLiteral(":/icons/about.png")).toImage());
    QCOMPARE(title->objectName(), QStringLiteral("label_2"));
    QCOMPARE(title->minimumWidth(), 20);
    // The title is rich text. Parsing it checks the words and format a user sees, without tying
    // the test to the exact markup.
    QTextDocument titleText;
    titleText.setHtml(title->text());
    QCOMPARE(titleText.toPlainText(), QStringLiteral("About Wispline"));
    // First run of the first paragraph; formats further on in the title are not looked at.
    const QTextCharFormat titleFormat = titleText.begin().begin().fragment().charFormat();
    // fontWeight() returns an int and QCOMPARE wants equal types on both sides, hence the cast.
    QCOMPARE(titleFormat.fontWeight(), int(QFont::Bold));
    QCOMPARE(titleFormat.fontPointSize(), 9.0);

    QCOMPARE(tabs->count(), 1);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("tab"));
    QCOMPARE(tabs->tabText(0), QStringLiteral("About"));
    auto* inTab = tabs->widget(0)->findChild<QGridLayout*>(QStringLiteral("gridLayout3"));
    QVERIFY(inTab);
    QCOMPARE(inTab->spacing(), 6);
    QCOMPARE(inTab->contentsMargins(), QMargins(9, 9, 9, 9));
    QCOMPARE(inTab->itemAtPosition(0, 0)->widget(), about.browser());
    // With openLinks off the view does not follow a link by itself but still emits anchorClicked,
    // which the link test counts.
    QVERIFY(!about.browser()->openLinks());
}

// One row per colour role, one column per colour group. The test builds a new dialog for each row.
void tst_HelpDialog::paletteIsTheFixedLightOne_data()
{
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("inactive");
    QTest::addColumn<QColor>("disabled");
    const QColor black(0, 0, 0), white(255, 255, 255), grey(104, 104, 104);
    // Foreground roles stay black in an inactive window and turn grey when disabled.
    QTest::newRow("window text") << QPalette::WindowText << black << black << grey;
    QTest::newRow("text") << QPalette::Text << black << black << grey;
    QTest::newRow("button text") << QPalette::ButtonText << black << black << grey;
    QTest::newRow("button") << QPalette::Button << QColor(208, 208, 208) << QColor(208, 208, 208)
                            << QColor(208, 208, 208);
    QTest::newRow("light") << QPalette::Light << white << white << white;
    QTest::newRow("bright text") << QPalette::BrightText << white << white << white;
    QTest::newRow("midlight") << QPalette::Midlight << QColor(247, 247, 247) << QColor(247, 247, 247)
                              << QColor(247, 247, 247);
    QTest::newRow("dark") << QPalette::Dark << grey << grey << grey;
    QTest::newRow("mid") << QPalette::Mid << QColor(139, 139, 139) << QColor(139, 139, 139)
                         << QColor(139, 139, 139);
    // A disabled view takes the same grey as the window role, 240, instead of white.
    QTest::newRow("base") << QPalette::Base << white << white << QColor(240, 240, 240);
    QTest::newRow("window") << QPalette::Window << QColor(240, 240, 240) << QColor(240, 240, 240)
                            << QColor(240, 240, 240);
    QTest::newRow("shadow") << QPalette::Shadow << black << black << black;
    // Read together with the highlighted text row: an inactive selection is black on light grey,
    // while a disabled one looks like the active one.
    QTest::newRow("highlight") << QPalette::Highlight << QColor(0, 0, 128) << QColor(192, 192, 192)
                               << QColor(0, 0, 128);
    QTest::newRow("highlighted text") << QPalette::HighlightedText << white << black << white;
    QTest::newRow("link") << QPalette::Link << QColor(0, 0, 255) << QColor(0, 0, 255) << QColor(0, 0, 255);
    QTest::newRow("visited link") << QPalette::LinkVisited << QColor(255, 0, 255) << QColor(255, 0, 255)
                                  << QColor(255, 0, 255);
    QTest::newRow("alternate base") << QPalette::AlternateBase << QColor(231, 231, 231)
                                    << QColor(231, 231, 231) << QColor(231, 231, 231);
}

void tst_HelpDialog::paletteIsTheFixedLightOne()
{
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, active);
    QFETCH(QColor, inactive);
    QFETCH(QColor, disabled);
    const Dialog about(QByteArray {});
    const QPalette palette = about.dialog->palette();
    QCOMPARE(palette.color(QPalette::Active, role), active);
    QCOMPARE(palette.color(QPalette::Inactive, role), inactive);
    QCOMPARE(palette.color(QPalette::Disabled, role), disabled);
    // The page's view inherits it.
    QCOMPARE(about.browser()->palette().color(QPalette::Active, role), active);
}

void tst_HelpDialog::placeholdersAreFilled_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("filled");
    // Both markers occur twice, which catches a replacement that stops after the first hit.
    QTest::newRow("each twice") << QStringLiteral(
        "<p>[APPVERSIONSTRING] [PROTOCOLVERSIONSTRING]</p><p>[APPVERSIONSTRING]/[PROTOCOLVERSIONSTRING]</p>")
                                << QStringLiteral("<p>0.2.14 Beta 0.3</p><p>0.2.14 Beta/0.3</p>");
    // A marker the program does not know stays in the text as it is.
    QTest::newRow("none") << QStringLiteral("<p>nothing to fill [VERSION]</p>")
                          << QStringLiteral("<p>nothing to fill [VERSION]</p>");
    QTest::newRow("lower case") << QStringLiteral("[appversionstring] [protocolversionstring]")
                                << QStringLiteral("[appversionstring] [protocolversionstring]");
    // Matching is case-sensitive for each marker by itself: the first is left alone while the
    // second still becomes 0.3.
    QTest::newRow("mixed case") << QStringLiteral("[AppVersionString] [PROTOCOLVERSIONSTRING]")
                                << QStringLiteral("[AppVersionString] 0.3");
    QTest::newRow("back to back") << QStringLiteral(
        "[APPVERSIONSTRING][APPVERSIONSTRING][PROTOCOLVERSIONSTRING]")
                                  << QStringLiteral("0.2.14 Beta0.2.14 Beta0.3");
    // One marker lacks its closing bracket and the other has a blank inside, so neither may be
    // filled.
    QTest::newRow("broken marker") << QStringLiteral("[APPVERSIONSTRING [PROTOCOLVERSION STRING]")
                                   << QStringLiteral("[APPVERSIONSTRING [PROTOCOLVERSION STRING]");
    QTest::newRow("empty page") << QString() << QString();
}

void tst_HelpDialog::placeholdersAreFilled()
{
    QFETCH(QString, page);
    QFETCH(QString, filled);
    // Tests the replacement on plain strings with no dialog, so a failure here is not about
    // loading or display.
    QCOMPARE(AboutPage::filled(page, version, protocolVersion), filled);
}

void tst_HelpDialog::showsThePageOfTheProgramFolder_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("shown");
    QTest::newRow("placeholders twice")
        << QByteArray("<html><body><p>v[APPVERSIONSTRING] p[PROTOCOLVERSIONSTRING]</p>"
                      "<p>v[APPVERSIONSTRING] p[PROTOCOLVERSIONSTRING]</p></body></html>")
        << QStringLiteral("v0.2.14 Beta p0.3\nv0.2.14 Beta p0.3");
    // The letter after the sharp s is written as \x65 because a hex escape takes in every hex
    // digit that follows: a plain e would become part of \x9f.
    QTest::newRow("UTF-8") << QByteArray("<p>Gr\xc3\xbc\xc3\x9f\x65 \xe2\x80\x93 [APPVERSIONSTRING]</p>")
                           << QStringLiteral("Grüße – 0.2.14 Beta");
    // Text that is not HTML has to keep its angle bracket, and its CR LF must come out as a single
    // line break.
    QTest::newRow("plain text") << QByteArray("version [APPVERSIONSTRING]\r\n<not a tag")
                                << QStringLiteral("version 0.2.14 Beta\n<not a tag");
    QTest::newRow("empty file") << QByteArray("") << QString();
    // A null array writes no file. The view is expected to be just as empty as for the empty file.
    QTest::newRow("missing") << QByteArray() << QString();
}

void tst_HelpDialog::showsThePageOfTheProgramFolder()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, shown);
    const Dialog about(page);
    QCOMPARE(about.browser()->toPlainText(), shown);
    QCOMPARE(about.dialog->findChild<QLabel*>(QStringLiteral("label_2"))->minimumWidth(), 20);
}

void tst_HelpDialog::onlyWebLinksGoToTheBrowser_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << QStringLiteral("http://example.org/a?b=c") << true;
    QTest::newRow("https") << QStringLiteral("https://example.org/licence.html#top") << true;
    // QUrl lowers the case of the scheme when it parses, so this counts as https, and the
    // comparison with QUrl(href) holds.
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://EXAMPLE.ORG/") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("relative") << QStringLiteral("other.html") << false;
    QTest::newRow("relative path up") << QStringLiteral("../application.ini") << false;
    // Points at the named anchor at the end of the test page, so the target exists, yet the click
    // must lead nowhere.
    QTest::newRow("fragment") << QStringLiteral("#licence") << false;
    QTest::newRow("resource") << QStringLiteral("qrc:/icons/about.png") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://example.org/file") << false;
    QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    // Has the right scheme but an empty host, so checking the scheme alone would let it through.
    QTest::newRow("http without a host") << QStringLiteral("http:about.html") << false;
}

void tst_HelpDialog::onlyWebLinksGoToTheBrowser()
{
    QFETCH(QString, href);
    QFETCH(bool, opened);
    // The link stands in a paragraph of its own, ahead of the named anchor, so firstLink() finds
    // the link and not the anchor.
    const Dialog about(QStringLiteral("<html><body><p>Before</p><p><a href=\"%1\">the link</a></p>"
                                      "<p><a name=\"licence\"></a>After</p></body></html>")
                           .arg(href)
                           .toUtf8());
    QTextBrowser* browser = about.browser();
    QVERIFY(QTest::qWaitForWindowExposed(about.dialog));
    const QString before = browser->toHtml();
    QSignalSpy clicked(browser, &QTextBrowser::anchorClicked);
    Desktop desktop;

    const QPoint at = firstLink(browser);
    // Proves that the point really lies on the link. Without it, a click that missed would pass
    // all the rows that expect nothing to open.
    QCOMPARE(browser->anchorAt(at), href);
    // Sent to the viewport, the child widget that receives the mouse in a scrolling view.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Refused links emit the signal as well, so the choice is made by whoever handles it, not by
    // the view.
    QCOMPARE(clicked.count(), 1);

    if (opened) {
        QCOMPARE(desktop.opened.size(), 1);
        QCOMPARE(desktop.opened.first(), QUrl(href));
    } else {
        QVERIFY(desktop.opened.isEmpty());
    }
    // The page stays whatever was clicked.
    QVERIFY(browser->source().isEmpty());
    // Had the view followed the link, there would be a source or a step back in its history.
    QVERIFY(!browser->isBackwardAvailable());
    QCOMPARE(browser->toHtml(), before);
    QVERIFY(about.dialog->isVisible());
}

void tst_HelpDialog::everyWayOfClosingDeletes_data()
{
    QTest::addColumn<CloseBy>("closeBy");
    QTest::newRow("close()") << CloseBy::Close;
    QTest::newRow("Escape") << CloseBy::Escape;
    QTest::newRow("reject()") << CloseBy::Reject;
}

void tst_HelpDialog::everyWayOfClosingDeletes()
{
    QFETCH(CloseBy, closeBy);
    const Dialog about(QByteArray("<p>[APPVERSIONSTRING]</p>"));
    QVERIFY(QTest::qWaitForWindowExposed(about.dialog));
    // Closed, it lets the program end, and is gone rather than hidden.
    QVERIFY(endsTheEventLoop([&] {
        switch (closeBy) {
        case CloseBy::Close:
            about.dialog->close();
            break;
        case CloseBy::Escape:
            // The key goes to the page's view, as it would for a user who has clicked into the
            // text, so it has to travel up to the dialog from there.
            QTest::keyClick(about.browser(), Qt::Key_Escape);
            break;
        case CloseBy::Reject:
            about.dialog->reject();
            break;
        }
    }));
    // deleteLater() only posts an event; this delivers such events now, so the check below does
    // not depend on when the loop would run them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(about.dialog.isNull());
}

void tst_HelpDialog::shippedPageIsCompleteAndSafe()
{
    // The page as the build put it beside the program, and as it is kept in the sources.
    const QByteArray built
        = readFile(qEnvironmentVariable("WISPLINE_BUILD_DIR") + QStringLiteral("/gui/about.html"));
    const QByteArray kept
        = readFile(qEnvironmentVariable("WISPLINE_SOURCE_DIR") + QStringLiteral("/resources/about.html"));
    // Has to come before the comparison: two unreadable files would both be empty and therefore
    // equal.
    QVERIFY2(!built.isEmpty(), "about.html is not beside the program in the build tree");
    QCOMPARE(built, kept);
    QVERIFY(built.contains(AboutPage::versionPlaceholder));
    QVERIFY(built.contains(AboutPage::protocolVersionPlaceholder));

    TestProgramDir dir;
    dir.writeFile(QStringLiteral("about.html"), built);
    // Uses the program's real version constants, unlike the other tests, and never shows the form.
    QPointer<form_HelpDialog> dialog = new form_HelpDialog(CLIENT_VERSION, PROTOCOL_VERSION, nullptr);
    const auto* browser = dialog->findChild<QTextBrowser*>(QStringLiteral("about"));
    const QString text = browser->toPlainText();
    // The browser belongs to the dialog, so its text is copied out first and the pointer is not
    // used after this.
    delete dialog;

    QVERIFY(text.contains(QStringLiteral("Wispline ") + CLIENT_VERSION));
    QVERIFY(text.contains(PROTOCOL_VERSION));
    // Any opening bracket left in the shown text means a marker was not filled, so the page itself
    // may not use one in its wording.
    QVERIFY(!text.contains(QLatin1Char('[')));
    QVERIFY(text.contains(QStringLiteral("GNU General Public License")));
    QVERIFY(text.contains(QStringLiteral("either version 3 of the License, or")));

    // Parses the unfilled page once more, apart from the dialog, to get at its links and images.
    QTextDocument page;
    page.setHtml(QString::fromUtf8(built));
    QVERIFY(!hasImage(&page));
    const QStringList links = linksOf(&page);
    // The loop below would pass on a page without links, so an empty list must fail first.
    QVERIFY(!links.isEmpty());
    for (const QString& link : links)
        QVERIFY2(AboutPage::opensInBrowser(QUrl(link)), qPrintable(link));
    // Searches the raw bytes too, since a reference in a style or an unknown element would leave
    // no image in the parsed document. The search is case-sensitive.
    QVERIFY(!built.contains("<img") && !built.contains("src=") && !built.contains("url("));
}

// Creates the application object and runs the slots. The moc file is included after it because
// classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(tst_HelpDialog)
#include "tst_helpdialog.moc"
