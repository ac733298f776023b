// The debug log: its bound from the working directory's application.ini, its order, clearing, and its feed.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CDebugMessageManager.h"
#include "testprogramdir.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The log puts this entry in itself when it is constructed. It takes up a place and is dropped
// like any other line.
const QString created = QStringLiteral("<-- DebugMessageManager created -->");

QStringList numbered(int from, int to) // newest first
{
    QStringList list;
    for (int i = to; i >= from; --i)
        list << QStringLiteral("line %1").arg(i);
    return list;
}
} // namespace

// The log takes its bound from application.ini in the current directory, so each test runs in a
// fresh, empty one. Without a file of its own a test gets the default bound of 20, whatever
// directory the program was started from.
class tst_DebugLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void logKeepsTheNewestUpToItsBound_data();
    void logKeepsTheNewestUpToItsBound();
    void boundIsReadFromTheWorkingDirectoryOnly();
    void clearedLogTakesNewLines();
    void everyLineIsAnnouncedAndCopiesStayAsTheyWere();
    void coreFeedsTheLogWithTheConnectionManagersLines();
    void dumpsBecomeTextOnlyWhenReadAndKeepTheirPlace();
    void dumpsAreAnnouncedAsTextToListeners();

private:
    void writeWorkingIni(const QByteArray& content);

    std::unique_ptr<QTemporaryDir> workDir;
    QString previousDir;
};

// Qt Test calls this before each test function and before each data row, so no ini file carries
// over from one row to the next.
void tst_DebugLog::init()
{
    previousDir = QDir::currentPath();
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(workDir->path()));
}

void tst_DebugLog::cleanup()
{
    // Leaves the directory before deleting it: some platforms refuse to remove the current
    // directory, and on others the process would be left in one that no longer exists.
    QDir::setCurrent(previousDir);
    workDir.reset();
}

// Has to run before the log under test is constructed. The file is closed, and so flushed, when
// the QFile goes out of scope.
void tst_DebugLog::writeWorkingIni(const QByteArray& content)
{
    QFile file(workDir->filePath("application.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void tst_DebugLog::logKeepsTheNewestUpToItsBound_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("default 20 drops the creation line") << QByteArray() << 24 << numbered(5, 24);
    QTest::newRow("default 20 not yet full") << QByteArray() << 3 << numbered(1, 3) + QStringList { created };
    // QSettings writes a group really named General as %General, because a plain [General] section
    // holds the keys without a group.
    QTest::newRow("bound 5") << QByteArray("[%General]\nDebug_Max_Message_count=5\n") << 7 << numbered(3, 7);
    QTest::newRow("bound 1 replaces")
        << QByteArray("[%General]\nDebug_Max_Message_count=1\n") << 3 << numbered(3, 3);
    // Zero and negative bounds act like 1: the line just added stays and pushes out the one before
    // it.
    QTest::newRow("bound 0 keeps the newest")
        << QByteArray("[%General]\nDebug_Max_Message_count=0\n") << 3 << numbered(3, 3);
    QTest::newRow("negative bound keeps the newest")
        << QByteArray("[%General]\nDebug_Max_Message_count=-4\n") << 3 << numbered(3, 3);
    QTest::newRow("not a number is bound 0")
        << QByteArray("[%General]\nDebug_Max_Message_count=many\n") << 3 << numbered(3, 3);
    // With nothing added, the creation line stays even under a bound of 0.
    QTest::newRow("bound 0 before any line")
        << QByteArray("[%General]\nDebug_Max_Message_count=0\n") << 0 << QStringList { created };
}

void tst_DebugLog::logKeepsTheNewestUpToItsBound()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, added);
    QFETCH(QStringList, expected);
    // The default rows leave the directory without any file, rather than with an empty one.
    if (!ini.isEmpty())
        writeWorkingIni(ini);
    CDebugMessageManager log;
    for (int i = 1; i <= added; ++i)
        log.slotNewIncomingDebugMessage(QStringLiteral("line %1").arg(i));
    QCOMPARE(log.getAllMessages(), expected);
}

void tst_DebugLog::boundIsReadFromTheWorkingDirectoryOnly()
{
    const TestProgramDir programDir;
    // A bound of 2 in the program directory must have no effect: all five lines and the creation
    // line remain.
    programDir.setValue("General/Debug_Max_Message_count", 2);
    {
        CDebugMessageManager log;
        for (int i = 1; i <= 5; ++i)
            log.slotNewIncomingDebugMessage(QStringLiteral("line %1").arg(i));
        QCOMPARE(log.getAllMessages(), numbered(1, 5) + QStringList { created });
    }
    writeWorkingIni("[%General]\nDebug_Max_Message_count=3\n");
    CDebugMessageManager log;
    for (int i = 1; i <= 5; ++i)
        log.slotNewIncomingDebugMessage(QStringLiteral("line %1").arg(i));
    QCOMPARE(log.getAllMessages(), numbered(3, 5));
}

void tst_DebugLog::clearedLogTakesNewLines()
{
    CDebugMessageManager log;
    log.slotNewIncomingDebugMessage("before");
    QSignalSpy announced(&log, &CDebugMessageManager::signNewDebugMessage);
    // Clearing takes the creation line away too and announces nothing, so listeners do not learn
    // of it through this signal.
    log.doClearAllMessages();
    QCOMPARE(log.getAllMessages(), QStringList());
    QCOMPARE(announced.count(), 0);
    log.slotNewIncomingDebugMessage("after");
    QCOMPARE(log.getAllMessages(), QStringList { "after" });
}

void tst_DebugLog::everyLineIsAnnouncedAndCopiesStayAsTheyWere()
{
    CDebugMessageManager log;
    QSignalSpy announced(&log, &CDebugMessageManager::signNewDebugMessage);
    // Text with line breaks stays one entry and is announced unchanged, in a single signal.
    const QString multiLine = QStringLiteral("<INCOMING FROM Stream ID: 1>\nHELLO REPLY RESULT=OK\n");
    log.slotNewIncomingDebugMessage(multiLine);
    // The list is a copy by value: the next line goes to the front of the log but must not appear
    // here.
    const QStringList copy = log.getAllMessages();
    log.slotNewIncomingDebugMessage("later");

    QCOMPARE(announced.count(), 2);
    QCOMPARE(announced.at(0).at(0).toString(), multiLine);
    QCOMPARE(announced.at(1).at(0).toString(), QString("later"));
    QCOMPARE(copy, (QStringList { multiLine, created }));
    QCOMPARE(log.getAllMessages(), (QStringList { "later", multiLine, created }));
}

void tst_DebugLog::coreFeedsTheLogWithTheConnectionManagersLines()
{
    const TestProgramDir programDir;
    CCore core;
    CDebugMessageManager* log = core.getDebugMessageHandler();
    QCOMPARE(log->getAllMessages(), QStringList { created });
    core.getConnectionManager()->stop();
    // The newest line is at index 0. value() returns an empty string for an empty list, where at()
    // would assert.
    QCOMPARE(log->getAllMessages().value(0), QString("<-- ConnectionManager stopped -->"));
}

void tst_DebugLog::dumpsBecomeTextOnlyWhenReadAndKeepTheirPlace()
{
    // With the creation line six entries go in and four remain, so the creation line and the dump
    // of stream 7 drop out.
    writeWorkingIni("[%General]\nDebug_Max_Message_count=4\n");
    CDebugMessageManager log;
    // The counter is shared by all entries in the process, so the checks use the difference from
    // this starting value.
    const quint64 before = DebugEntry::dumpTextsMade();
    log.slotNewIncomingDebugDump(DebugEntry::incoming(7, "dropped by the bound"));
    // The length is given because a plain literal would end at the zero byte. The dump's text does
    // end there, so only "ab" is shown.
    log.slotNewIncomingDebugDump(DebugEntry::incoming(3, QByteArray("ab\0cd", 5)));
    log.slotNewIncomingDebugMessage("a line");
    log.slotNewIncomingDebugDump(DebugEntry::outgoing(-1, "gr\xc3\xbc\xc3\x9f"));
    // A zero byte at the very start leaves the header with an empty body.
    log.slotNewIncomingDebugDump(DebugEntry::incoming(12, QByteArray("\0all of it binary", 17)));
    // Nobody listens to this log's signal, so taking in the four dumps must not make any text.
    QCOMPARE(DebugEntry::dumpTextsMade(), before);

    const QStringList expected { QStringLiteral("<INCOMING FROM Stream ID: 12>\n\n"),
        QStringLiteral("<OUTGOING TO Stream ID: -1>\ngr\u00fc\u00df\n"), QStringLiteral("a line"),
        QStringLiteral("<INCOMING FROM Stream ID: 3>\nab\n") };
    QCOMPARE(log.getAllMessages(), expected);
    // The three dumps still held were made into text once, and are text from then on.
    QCOMPARE(DebugEntry::dumpTextsMade(), before + 3);
    QCOMPARE(log.getAllMessages(), expected);
    QCOMPARE(DebugEntry::dumpTextsMade(), before + 3);

    log.doClearAllMessages();
    log.slotNewIncomingDebugDump(DebugEntry::incoming(1, "after"));
    QCOMPARE(log.getAllMessages(), QStringList { QStringLiteral("<INCOMING FROM Stream ID: 1>\nafter\n") });
}

void tst_DebugLog::dumpsAreAnnouncedAsTextToListeners()
{
    CDebugMessageManager log;
    // With a listener attached the text is needed at once, so it is made on arrival. It must be
    // the same text that the log later returns, cut at the first zero byte.
    QSignalSpy announced(&log, &CDebugMessageManager::signNewDebugMessage);
    log.slotNewIncomingDebugDump(DebugEntry::outgoing(5, "0004\0\0\0\0"));
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("<OUTGOING TO Stream ID: 5>\n0004\n"));
    QCOMPARE(log.getAllMessages().value(0), QStringLiteral("<OUTGOING TO Stream ID: 5>\n0004\n"));
}

QTEST_MAIN(tst_DebugLog)
#include "tst_debuglog.moc"
