// The open-files soft limit is raised to the hard one, and left alone when it is there already.
#include "openfileslimit.h"

#include <QtTest>

#include <sys/resource.h>

// Runs raiseOpenFilesLimit() from a soft limit of 64 and from one that already equals the hard
// limit, and expects soft equal to hard both times. The limits are read once, when the test object
// is built, so both rows compare with values taken before a row changed them.
class tst_OpenFilesLimit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void raisesTheSoftLimitToTheHardOne_data();
    void raisesTheSoftLimitToTheHardOne();

private:
    OpenFilesLimit atStart = openFilesLimit();
};

void tst_OpenFilesLimit::raisesTheSoftLimitToTheHardOne_data()
{
    QTest::addColumn<bool>("lowerFirst");
    QTest::newRow("below the hard limit") << true;
    QTest::newRow("at the hard limit") << false;
}

void tst_OpenFilesLimit::raisesTheSoftLimitToTheHardOne()
{
    QFETCH(bool, lowerFirst);
    QVERIFY(atStart.known);
    if (lowerFirst) {
        if (atStart.hard <= 64)
            QSKIP("the hard limit leaves no room below it");
        // The hard value is handed back as it was, since an unprivileged process cannot raise it
        // again once lowered.
        struct rlimit lowered
        {
            rlim_t(64), rlim_t(atStart.hard)
        };
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        QCOMPARE(openFilesLimit().soft, quint64(64));
    } else {
        // This first call brings the soft limit up, so the call under test has nothing left to
        // raise.
        raiseOpenFilesLimit();
    }
    const OpenFilesLimit after = raiseOpenFilesLimit();
    QVERIFY(after.known);
    QCOMPARE(after.soft, atStart.hard);
    QCOMPARE(after.hard, atStart.hard);
    QCOMPARE(openFilesLimit().soft, atStart.hard);
}

QTEST_GUILESS_MAIN(tst_OpenFilesLimit)
#include "tst_openfileslimit.moc"
