// The chat window's plain rules: where a clicked link leads, title and icon.
#include "chatwindowrules.h"

#include <QtTest>

// Checks the rules one table row at a time, without opening a window. Each method ending in _data
// fills a table, and Qt Test then runs the method of the same name once per row, where QFETCH
// reads the columns by name. Link rows go in as text and come out as the address to open; state
// rows go through three calls, for word, icon and title. No row depends on another, so rows can be
// added or moved freely.
class tst_ChatWindowRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void linkTarget_data();
    void linkTarget();
    void titleAndIcon_data();
    void titleAndIcon();
};

void tst_ChatWindowRules::linkTarget_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("expected"); // empty: nothing opens

    QTest::newRow("http") << "http://example.com/a"
                          << "http://example.com/a";
    QTest::newRow("https with query") << "https://example.com/?q=1"
                                      << "https://example.com/?q=1";
    // QUrl lowers the scheme while parsing, so the expected text differs from the link here
    // although the address is the same.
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
    // Without a scheme the first path segment becomes the host, here "relative".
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
    // This link has a host but no scheme, and unlike the "www" rows it must not be completed with
    // one.
    QTest::newRow("scheme-relative") << "//example.com/x"
                                     << "";
    QTest::newRow("fragment only") << "#top"
                                   << "";
    QTest::newRow("empty") << ""
                           << "";
    // An allowed scheme is not enough; without a host nothing opens.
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
    // An empty or invalid QUrl gives an empty string, so this one comparison also covers the rows
    // where nothing may open.
    QCOMPARE(target.toString(), expected);
    if (!expected.isEmpty())
        QVERIFY(target.scheme() == "http" || target.scheme() == "https");
}

void tst_ChatWindowRules::titleAndIcon_data()
{
    // The state travels as an int and is cast back in titleAndIcon(), so the enum needs no
    // metatype declaration.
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
    // Invisible and trying to connect must look exactly like offline, in word and icon alike.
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
    // The run of spaces before the bracket is part of the expected title, as the comparison is
    // exact. Online gives the name, the spaces, then "(Online)".
    QCOMPARE(ChatWindowRules::windowTitle(QStringLiteral("alice"), s),
        QStringLiteral("Chat with: alice       (") + word + QStringLiteral(")"));
}

QTEST_APPLESS_MAIN(tst_ChatWindowRules)
#include "tst_chatwindowrules.moc"
