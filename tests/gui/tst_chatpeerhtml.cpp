// Peer HTML that names devices, FIFOs or files, shown in a chat window, must not make it read them, nor may
// markup that Qt lays out at a cost far beyond its size stall it.
#include "hostilehtml.h"

#include <QtTest>

class tst_ChatPeerHtml : public QObject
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

void tst_ChatPeerHtml::namedResourcesAreNeverRead()
{
    QFETCH(QString, html);
    const HostileHtml::ChildRun child = HostileHtml::run(QStringLiteral(CHATPEERHTMLCHILD), html, folder);
    QVERIFY2(child.finished, "the child still runs after 10 s: the window reads what the HTML names");
    QVERIFY(!child.crashed);
    QVERIFY2(child.exitCode == 0, qPrintable(child.err));
    // Twice in the history, and both copied into the input.
    QVERIFY2(child.out.count(QStringLiteral("words")) == 4, qPrintable(child.out));
    QVERIFY2(child.maxRssKib >= 0 && child.maxRssKib < 512 * 1024, qPrintable(child.err));
}

void tst_ChatPeerHtml::costlyMarkupIsBounded()
{
    QFETCH(QString, html);
    QFETCH(int, copies);
    const HostileHtml::ChildRun child
        = HostileHtml::run(QStringLiteral(CHATPEERHTMLCHILD), html, folder, copies);
    QVERIFY2(child.finished, "the child still runs after 10 s: the window lays the markup out as Qt would");
    QVERIFY(!child.crashed);
    QVERIFY2(child.exitCode == 0, qPrintable(child.err));
    // Each copy in the history before and after the window opened, and all of them copied into the input.
    QVERIFY2(child.out.count(QStringLiteral("words")) == 4 * copies, qPrintable(child.out.right(300)));
    QVERIFY2(child.maxRssKib >= 0 && child.maxRssKib < 512 * 1024, qPrintable(child.err));
}

QTEST_MAIN(tst_ChatPeerHtml)
#include "tst_chatpeerhtml.moc"
