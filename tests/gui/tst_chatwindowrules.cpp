// The chat window's plain rules: links in history lines, where a clicked link leads, title and icon.
#include "chatwindowrules.h"

#include <QtTest>

class tst_ChatWindowRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void makeLinks_data();
    void makeLinks();
    void linkTarget_data();
    void linkTarget();
    void titleAndIcon_data();
    void titleAndIcon();
};

namespace {
// 100 characters: whatever follows starts at the first index that is searched.
QString head()
{
    return QString(99, QLatin1Char('-')) + QLatin1Char(' ');
}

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

void tst_ChatWindowRules::makeLinks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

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
    QTest::newRow("a quote in the address adds no attribute") << head() + "http://a.example/\"onmouseover=\"x"
                                                              << head()
            + "<a href=\"http://a.example/&quot;onmouseover=&quot;x\">http://a.example/\"onmouseover=\"x</a>";
    QTest::newRow("capitals are no address")
        << head() + "HTTP://A.EXAMPLE WWW.A.EXAMPLE" << head() + "HTTP://A.EXAMPLE WWW.A.EXAMPLE";
    QTest::newRow("a lone < is text")
        << head() + "a < b http://a.example" << head() + "a < b " + link("http://a.example");

    const QString anchor = head() + "<a href=\"http://a.example/\">http://a.example/</a> x";
    QTest::newRow("existing anchor") << anchor << anchor;
    const QString longAnchor = head() + "<a href=\"http://a.example/\">http://a.example/a/long/path/text</a>";
    QTest::newRow("existing anchor with a long text") << longAnchor << longAnchor;
    const QString singleQuoted = head() + "<a href='www.a.example'>www.a.example</a>";
    QTest::newRow("existing anchor in single quotes") << singleQuoted << singleQuoted;
    QTest::newRow("image source, then an address")
        << head() + "<img src=\"http://a.example/i.png\"> http://b.example"
        << head() + "<img src=\"http://a.example/i.png\"> " + link("http://b.example");
    const QString unquoted = head() + "<img src=http://a.example/i.png>www.a.example";
    QTest::newRow("unquoted image source")
        << unquoted << head() + "<img src=http://a.example/i.png>" + link("www.a.example");
    const QString styleAttribute = head() + "<p style=\"background: url(http://a.example/b.png)\">text</p>";
    QTest::newRow("url() in a style attribute") << styleAttribute << styleAttribute;
    const QString styleElement = head() + "<style>p { background: url(http://a.example/b.png) }</style>x";
    QTest::newRow("style element") << styleElement << styleElement;
    const QString comment = head() + "<!-- http://a.example --> x";
    QTest::newRow("comment") << comment << comment;
    const QString quotedGreater = head() + "<img alt=\"a > b http://a.example\" src=\"x\">";
    QTest::newRow("> inside a quoted attribute") << quotedGreater << quotedGreater;
    const QString unclosed = head() + "<img src=\"http://a.example";
    QTest::newRow("unclosed tag") << unclosed << unclosed;

    // "name (hh:mm:ss): " is 53 characters: the document's DOCTYPE address lies past index 100.
    const QString longName = QString(40, QLatin1Char('n')) + QStringLiteral(" (10:00:00): ");
    QTest::newRow("40-character name, DOCTYPE untouched")
        << longName + inputDocument("hello") + "<br>" << longName + inputDocument("hello") + "<br>";
    QTest::newRow("40-character name, address in the text")
        << longName + inputDocument("see www.example.com now") + "<br>"
        << longName + inputDocument("see " + link("www.example.com") + " now") + "<br>";
}

void tst_ChatWindowRules::makeLinks()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(ChatWindowRules::makeLinks(line), expected);
}

void tst_ChatWindowRules::linkTarget_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("expected"); // empty: nothing opens

    QTest::newRow("http") << "http://example.com/a"
                          << "http://example.com/a";
    QTest::newRow("https with query") << "https://example.com/?q=1"
                                      << "https://example.com/?q=1";
    QTest::newRow("scheme in capitals") << "HTTPS://example.com/"
                                        << "https://example.com/";
    QTest::newRow("www") << "www.example.com"
                         << "http://www.example.com";
    QTest::newRow("www with path and query") << "www.example.com/p?x=1"
                                             << "http://www.example.com/p?x=1";
    QTest::newRow("www with port") << "www.host.example:8080"
                                   << "http://www.host.example:8080";
    QTest::newRow("www with port and path") << "www.host.example:8080/a"
                                            << "http://www.host.example:8080/a";
    QTest::newRow("relative, no scheme") << "relative/page.html"
                                         << "http://relative/page.html";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("ftp") << "ftp://example.com/"
                         << "";
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "";
    QTest::newRow("mailto") << "mailto:a@example.com"
                            << "";
    QTest::newRow("data") << "data:text/html,x"
                          << "";
    QTest::newRow("scheme-relative") << "//example.com/x"
                                     << "";
    QTest::newRow("fragment only") << "#top"
                                   << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("http without host") << "http://"
                                       << "";
    QTest::newRow("www with a port that is none") << "www.host.example:port"
                                                  << "";
}

void tst_ChatWindowRules::linkTarget()
{
    QFETCH(QString, href);
    QFETCH(QString, expected);
    const QUrl target = ChatWindowRules::linkTarget(QUrl(href));
    QCOMPARE(target.toString(), expected);
    if (!expected.isEmpty())
        QVERIFY(target.scheme() == "http" || target.scheme() == "https");
}

void tst_ChatWindowRules::titleAndIcon_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("icon");
    QTest::newRow("online") << int(ONLINESTATE_ONLINE) << "Online"
                            << ":/icons/green.png";
    QTest::newRow("want to chat") << int(ONLINESTATE_WANTTOCHAT) << "Want to chat"
                                  << ":/icons/chatty.png";
    QTest::newRow("away") << int(ONLINESTATE_AWAY) << "Away"
                          << ":/icons/xa.png";
    QTest::newRow("don't disturb") << int(ONLINESTATE_DONT_DISTURB) << "Don't disturb"
                                   << ":/icons/dnd.png";
    QTest::newRow("offline") << int(ONLINESTATE_OFFLINE) << "Offline"
                             << ":/icons/red.png";
    QTest::newRow("invisible") << int(ONLINESTATE_INVISIBLE) << "Offline"
                               << ":/icons/red.png";
    QTest::newRow("trying to connect") << int(ONLINESTATE_TRYTOCONNECT) << "Offline"
                                       << ":/icons/red.png";
}

void tst_ChatWindowRules::titleAndIcon()
{
    QFETCH(int, state);
    QFETCH(QString, word);
    QFETCH(QString, icon);
    const auto s = ONLINESTATE(state);
    QCOMPARE(ChatWindowRules::stateWord(s), word);
    QCOMPARE(ChatWindowRules::stateIcon(s), icon);
    QCOMPARE(ChatWindowRules::windowTitle(QStringLiteral("alice"), s),
        QStringLiteral("Chat with: alice       (") + word + QStringLiteral(")"));
}

QTEST_APPLESS_MAIN(tst_ChatWindowRules)
#include "tst_chatwindowrules.moc"
