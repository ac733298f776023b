// The rules behind the settings dialog and the main window's style: style names, the sheet folder, reading a
// sheet, the session options and the tunnel names they may carry.
#include "appstyle.h"
#include "sessionoptions.h"
#include "testprogramdir.h"

#include <QDir>
#include <QtTest>

class tst_SettingsRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void styleNameComesFromTheClassName_data();
    void styleNameComesFromTheClassName();
    void sheetsAreTheFolderRegularVisibleFiles();
    void sheetPathKeepsTheNameAsGiven();
    void sheetTextIsLatin1UpToTheFirstNul_data();
    void sheetTextIsLatin1UpToTheFirstNul();
    void sessionOptionsKeepEveryNumberInItsPlace_data();
    void sessionOptionsKeepEveryNumberInItsPlace();
    void tunnelNames_data();
    void tunnelNames();
};

void tst_SettingsRules::styleNameComesFromTheClassName_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("name");
    QTest::newRow("fusion") << "QFusionStyle"
                            << "Fusion";
    QTest::newRow("windows") << "QWindowsStyle"
                             << "Windows";
    QTest::newRow("two words") << "QWindowsXPStyle"
                               << "WindowsXP";
    QTest::newRow("mac") << "QMacStyle"
                         << "Macintosh (Aqua)";
    QTest::newRow("sheet style") << "QStyleSheetStyle"
                                 << "StyleSheet";
    // The match is anchored at both ends.
    QTest::newRow("prefix only") << "QFusionStyleProxy"
                                 << "QFusionStyleProxy";
    QTest::newRow("no Q") << "FusionStyle"
                          << "FusionStyle";
    QTest::newRow("lower case") << "qfusionstyle"
                                << "qfusionstyle";
    QTest::newRow("empty middle") << "QStyle"
                                  << "";
    QTest::newRow("proxy") << "QProxyStyle"
                           << "Proxy";
    QTest::newRow("other") << "MyTheme"
                           << "MyTheme";
}

void tst_SettingsRules::styleNameComesFromTheClassName()
{
    QFETCH(QString, className);
    QFETCH(QString, name);
    QCOMPARE(AppStyle::styleNameForClass(className), name);
}

void tst_SettingsRules::sheetsAreTheFolderRegularVisibleFiles()
{
    const TestProgramDir dir;
    QCOMPARE(AppStyle::styleSheetNames(dir.path()), QStringList()); // no folder

    QVERIFY(QDir(dir.path()).mkpath("qss/sub.qss"));
    QVERIFY(QDir(dir.path()).mkpath("qss/folder"));
    for (const char* name :
        { "Default.qss", "blue.qss", "readme.txt", ".hidden.qss", "Dark.QSS", "a.qss.qss", "mid.qssx" })
        dir.writeFile(QStringLiteral("qss/") + QLatin1String(name), "QWidget {}");
    QVERIFY(QFile::link(dir.filePath("qss/blue.qss"), dir.filePath("qss/linked.qss")));
    QVERIFY(QFile::link(dir.filePath("qss/folder"), dir.filePath("qss/dirlink")));

    // Sorted by file name with case ignored; every ".qss" taken out, case counting; no extension filter.
    QCOMPARE(AppStyle::styleSheetNames(dir.path()),
        QStringList({ "a", "blue", "Dark.QSS", "Default", "linked", "midx", "readme.txt" }));
}

void tst_SettingsRules::sheetPathKeepsTheNameAsGiven()
{
    QCOMPARE(AppStyle::styleSheetPath("/opt/w", "Dark"), QString("/opt/w/qss/Dark.qss"));
    QCOMPARE(AppStyle::styleSheetPath("/opt/w", "readme.txt"), QString("/opt/w/qss/readme.txt.qss"));
    QCOMPARE(AppStyle::styleSheetPath("/opt/w", ""), QString("/opt/w/qss/.qss"));
}

void tst_SettingsRules::sheetTextIsLatin1UpToTheFirstNul_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QByteArray("QWidget { color: red; }") << "QWidget { color: red; }";
    QTest::newRow("latin-1 bytes") << QByteArray("/* caf\xe9 \xff */") << QString::fromUtf8("/* café ÿ */");
    QTest::newRow("utf-8 read as latin-1") << QByteArray("\xc3\xa9") << QString::fromUtf8("Ã©");
    QTest::newRow("cut at nul") << QByteArray("a{}\0b{}", 7) << "a{}";
    QTest::newRow("nul first") << QByteArray("\0a{}", 4) << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_SettingsRules::sheetTextIsLatin1UpToTheFirstNul()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    const TestProgramDir dir;
    dir.writeFile("sheet.qss", content);
    QCOMPARE(AppStyle::readStyleSheet(dir.filePath("sheet.qss")), text);
    QCOMPARE(AppStyle::readStyleSheet(dir.filePath("missing.qss")), QString());
}

void tst_SettingsRules::sessionOptionsKeepEveryNumberInItsPlace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>(
        "numbers"); // inbound quantity, backup, length; outbound quantity, backup, length
    QTest::addColumn<QString>("options");
    QTest::newRow("defaults")
        << "Wispline" << QList<int> { 1, 1, 1, 1, 1, 1 }
        << "inbound.nickname=Wispline inbound.quantity=1 inbound.backupQuantity=1 "
           "inbound.length=1 outbound.quantity=1 outbound.backupQuantity=1 outbound.length=1";
    QTest::newRow("all different") << "t" << QList<int> { 2, 3, 4, 5, 6, 7 }
                                   << "inbound.nickname=t inbound.quantity=2 inbound.backupQuantity=3 "
                                      "inbound.length=4 outbound.quantity=5 outbound.backupQuantity=6 "
                                      "outbound.length=7";
    QTest::newRow("empty name") << "" << QList<int> { 0, 0, 1, 0, 0, 1 }
                                << "inbound.nickname= inbound.quantity=0 inbound.backupQuantity=0 "
                                   "inbound.length=1 outbound.quantity=0 outbound.backupQuantity=0 "
                                   "outbound.length=1";
}

void tst_SettingsRules::sessionOptionsKeepEveryNumberInItsPlace()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, numbers);
    QFETCH(QString, options);
    SessionOptions::Tunnels t;
    t.name = name;
    t.inboundQuantity = numbers[0];
    t.inboundBackupQuantity = numbers[1];
    t.inboundLength = numbers[2];
    t.outboundQuantity = numbers[3];
    t.outboundBackupQuantity = numbers[4];
    t.outboundLength = numbers[5];
    QCOMPARE(SessionOptions::sessionOptionString(t), options);
}

void tst_SettingsRules::tunnelNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("default") << "Wispline" << true;
    QTest::newRow("every allowed kind") << "AZaz09._-" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank") << "my tunnel" << false;
    QTest::newRow("option smuggled") << "x i2cp.leaseSetType=1" << false;
    QTest::newRow("equals") << "a=b" << false;
    QTest::newRow("line feed") << "a\nSESSION" << false;
    QTest::newRow("trailing line feed") << "a\n" << false;
    QTest::newRow("carriage return") << "a\r" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("quote") << "\"a\"" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("non-ascii letter") << QString::fromUtf8("Wïsp") << false;
    QTest::newRow("nul") << QString(QChar(0)) << false;
}

void tst_SettingsRules::tunnelNames()
{
    QFETCH(QString, name);
    QFETCH(bool, allowed);
    QCOMPARE(SessionOptions::isAllowedTunnelName(name), allowed);
}

QTEST_GUILESS_MAIN(tst_SettingsRules)
#include "tst_settingsrules.moc"
