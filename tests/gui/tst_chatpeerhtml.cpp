// Peer HTML that names devices, FIFOs or files, shown in a chat window, must not make it read them.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class tst_ChatPeerHtml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void namedResourcesAreNeverRead_data();
    void namedResourcesAreNeverRead();

private:
    QTemporaryDir workDir;
    QString fifo;
};

void tst_ChatPeerHtml::initTestCase()
{
    QVERIFY(workDir.isValid());
    // Opening a FIFO nobody writes to blocks: any read of it shows up as a hang of the child.
    fifo = workDir.filePath("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
}

void tst_ChatPeerHtml::namedResourcesAreNeverRead_data()
{
    QTest::addColumn<QString>("html"); // %1 is the FIFO's absolute path
    QTest::newRow("image from /dev/zero") << "<img src=\"/dev/zero\"> words";
    QTest::newRow("image from /dev/zero by file URL") << "<img src=\"file:///dev/zero\"> words";
    QTest::newRow("image from a FIFO") << "<p>words <img src=\"%1\"></p>";
    QTest::newRow("image from a FIFO by relative path") << "<img src=\"pipe\"> words";
    QTest::newRow("image from a FIFO by file URL") << "<img src=\"file://%1\"> words";
    QTest::newRow("image from a FIFO past the resources") << "<img src=\":/../../..%1\"> words";
    QTest::newRow("huge image from a FIFO") << "<img src=\"%1\" width=\"100000\" height=\"100000\"> words";
    QTest::newRow("style sheet from a FIFO") << "<p>words</p><link rel=\"stylesheet\" href=\"%1\">";
    QTest::newRow("background image from a FIFO") << "<p style=\"background-image: url(%1)\">words</p>";
    QTest::newRow("table background from a FIFO")
        << "<table background=\"%1\"><tr><td background=\"%1\">words</td></tr></table>";
    // Past index 100 of the history line, where the link maker works, with an address beside the image.
    QTest::newRow("image from a FIFO after a long text")
        << QString(120, QLatin1Char('.')) + " www.example.com <img src=\"file://%1\"> words";
}

void tst_ChatPeerHtml::namedResourcesAreNeverRead()
{
    QFETCH(QString, html);
    QProcess child;
    child.setWorkingDirectory(workDir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(CHATPEERHTMLCHILD), { html.contains("%1") ? html.arg(fifo) : html });
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(10000)) {
        child.kill();
        child.waitForFinished();
        QFAIL("the child still runs after 10 s: the window reads what the HTML names");
    }
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, qPrintable(errors));
    const QString shown = QString::fromUtf8(child.readAllStandardOutput());
    // Twice in the history, and both copied into the input.
    QVERIFY2(shown.count(QStringLiteral("words")) == 4, qPrintable(shown));

    const QRegularExpressionMatch rss = QRegularExpression("maxrss-kib=(\\d+)").match(errors);
    QVERIFY2(rss.hasMatch(), qPrintable(errors));
    QVERIFY2(rss.captured(1).toLongLong() < 512 * 1024, qPrintable("peak memory KiB " + rss.captured(1)));
}

QTEST_MAIN(tst_ChatPeerHtml)
#include "tst_chatpeerhtml.moc"
