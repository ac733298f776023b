// Peer HTML that names devices, FIFOs or files must not make the style override read them, nor may markup
// that Qt lays out at a cost far beyond its size stall it.
#include "hostilehtml.h"

#include <QtTest>

class tst_PeerHtml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(folder.prepare()); }
    void namedResourcesAreNeverRead_data() { HostileHtml::addRows(); }
    void namedResourcesAreNeverRead();
    void costlyMarkupIsBounded_data() { HostileHtml::addCostlyRows(); }
    void costlyMarkupIsBounded();

private:
    HostileHtml::Folder folder;
};

void tst_PeerHtml::namedResourcesAreNeverRead()
{
    QFETCH(QString, html);
    const HostileHtml::ChildRun child = HostileHtml::run(QStringLiteral(PEERHTMLCHILD), html, folder);
    QVERIFY2(child.finished, "the child still runs after 10 s: it reads what the HTML names");
    QVERIFY(!child.crashed);
    QVERIFY2(child.exitCode == 0, qPrintable(child.err));
    QVERIFY(child.out.contains(QLatin1String("words")));
    QVERIFY2(child.maxRssKib >= 0 && child.maxRssKib < 512 * 1024, qPrintable(child.err));
}

void tst_PeerHtml::costlyMarkupIsBounded()
{
    QFETCH(QString, html);
    QFETCH(int, copies);
    const HostileHtml::ChildRun child = HostileHtml::run(QStringLiteral(PEERHTMLCHILD), html, folder, copies);
    QVERIFY2(child.finished, "the child still runs after 10 s: the override lays the markup out as Qt would");
    QVERIFY(!child.crashed);
    QVERIFY2(child.exitCode == 0, qPrintable(child.err));
    QVERIFY(child.out.contains(QLatin1String("words")));
    QVERIFY2(child.maxRssKib >= 0 && child.maxRssKib < 512 * 1024, qPrintable(child.err));
}

QTEST_MAIN(tst_PeerHtml)
#include "tst_peerhtml.moc"
