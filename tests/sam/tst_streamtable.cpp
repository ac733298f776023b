// The stream table's free IDs after sequences of streams listed and taken out, against their definition.
#include "streamtable.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
// Each ID gets its own non-null address, so comparing pointers shows which stream take() handed
// back. With 64-bit pointers 1 gives 0x1008; -1 goes through quint32 and gives 0x800000FF8.
CI2PStream* fakeStream(qint32 ID)
{
    // Never dereferenced: the table only keeps it.
    return reinterpret_cast<CI2PStream*>(quintptr(0x1000) + quintptr(quint32(ID)) * 8);
}

// What the IDs must be: the first integer from 1 upwards (or from -1 downwards) that no stream has.
qint32 definedNextFree(const StreamTable& table, StreamMode mode)
{
    const qint32 step = mode == CONNECT ? 1 : -1;
    qint32 ID = step;
    // Rests on contains() alone: with 1, 2 and 4 listed it stops at 3. The ID 0 is never tried in
    // either direction.
    while (table.contains(ID))
        ID += step;
    return ID;
}
} // namespace

class tst_StreamTable : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nextFreeIdAfterChanges_data();
    void nextFreeIdAfterChanges();
    void nextFreeIdFollowsLongMixedSequences();
};

void tst_StreamTable::nextFreeIdAfterChanges_data()
{
    // "+n" lists a stream under the ID n, "-n" takes it out ("+-1", "--1" for -1).
    QTest::addColumn<QString>("changes");
    QTest::addColumn<qint32>("nextConnect");
    QTest::addColumn<qint32>("nextAccept");
    QTest::newRow("empty") << QString() << 1 << -1;
    QTest::newRow("1 2 4 listed") << QStringLiteral("+1 +2 +4") << 3 << -1;
    QTest::newRow("a gap filled") << QStringLiteral("+1 +2 +4 +3") << 5 << -1;
    // 5 goes while 4 is already free, so the answer must fall back past both to 4, not stop at 5.
    QTest::newRow("the highest taken out over a hole") << QStringLiteral("+1 +2 +3 +4 +5 -4 -5") << 4 << -1;
    QTest::newRow("all taken out, highest last") << QStringLiteral("+1 +2 +3 -1 -2 -3") << 1 << -1;
    QTest::newRow("all taken out, highest first") << QStringLiteral("+1 +2 +3 -3 -2 -1") << 1 << -1;
    QTest::newRow("the lowest taken out") << QStringLiteral("+1 +2 +3 -1") << 1 << -1;
    QTest::newRow("a far ID listed") << QStringLiteral("+1 +7") << 2 << -1;
    QTest::newRow("a far ID taken out again") << QStringLiteral("+1 +7 -7") << 2 << -1;
    QTest::newRow("accepted streams") << QStringLiteral("+-1 +-2 +-4 +1") << 2 << -3;
    QTest::newRow("an accepted stream taken out") << QStringLiteral("+-1 +-2 --1") << 1 << -1;
    QTest::newRow("an absent ID taken out") << QStringLiteral("+1 +2 -5 --3") << 3 << -1;
    // Listing an ID again does not count it twice: one "-1" is enough to free 1.
    QTest::newRow("an ID listed twice") << QStringLiteral("+1 +1 +2 -1") << 1 << -1;
}

void tst_StreamTable::nextFreeIdAfterChanges()
{
    QFETCH(QString, changes);
    QFETCH(qint32, nextConnect);
    QFETCH(qint32, nextAccept);
    StreamTable table;
    // Skipping empty parts gives the "empty" row no changes at all; otherwise its one empty part
    // would run as a take of ID 0.
    for (const QString& change : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Only the first sign is the operation, so "+-1" lists -1 and "--3" takes out -3.
        const qint32 ID = change.mid(1).toInt();
        const bool listed = table.contains(ID);
        if (change.startsWith(QLatin1Char('+')))
            table.insert(ID, fakeStream(ID));
        else
            QCOMPARE(table.take(ID), listed ? fakeStream(ID) : nullptr);
    }
    QCOMPARE(table.nextFreeID(CONNECT), nextConnect);
    QCOMPARE(table.nextFreeID(ACCEPT), nextAccept);
}

void tst_StreamTable::nextFreeIdFollowsLongMixedSequences()
{
    // Streams handed out under the free ID, some under IDs of their own, and taken out in any order.
    QRandomGenerator random(23);
    StreamTable table;
    QList<qint32> listed;
    for (int step = 0; step < 20000; ++step) {
        const StreamMode mode = random.bounded(3) == 0 ? ACCEPT : CONNECT;
        // 0 lists an ID of its own choice, 1 to 4 the free one, 5 to 8 take a listed stream out,
        // and 9 takes an absent one.
        const int pick = random.bounded(10);
        if (pick < 5 || listed.isEmpty()) {
            const qint32 ID
                = pick == 0 ? (mode == CONNECT ? 1 : -1) * random.bounded(1, 300) : table.nextFreeID(mode);
            // An ID of its own choice may be listed already. Appending it again would make a later
            // take() of the second entry find nothing and fail the comparison.
            if (!table.contains(ID))
                listed.append(ID);
            table.insert(ID, fakeStream(ID));
        } else if (pick < 9) {
            const qint32 ID = listed.takeAt(random.bounded(int(listed.size())));
            QCOMPARE(table.take(ID), fakeStream(ID));
        } else {
            // By definition no stream has this ID, so take() must return nullptr and leave both
            // free IDs as they were.
            const qint32 absent = definedNextFree(table, mode);
            QCOMPARE(table.take(absent), nullptr);
        }
        QCOMPARE(table.nextFreeID(CONNECT), definedNextFree(table, CONNECT));
        QCOMPARE(table.nextFreeID(ACCEPT), definedNextFree(table, ACCEPT));
    }
    QCOMPARE(table.keys().size(), listed.size());
}

QTEST_APPLESS_MAIN(tst_StreamTable)
#include "tst_streamtable.moc"
