// The contact list and users.config: format, loading rules, rewrites, atomic writes, infos, deleted contacts.
#include "CCore.h"
#include "CProtocol.h"
#include "CUser.h"
#include "historyline.h"
#include "testprogramdir.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {
// Destinations by label, so that table rows stay readable: "d<n>" is testDestination(n).
QString dest(const QString& label)
{
    // A well-formed destination of 516 characters, from which the malformed labels are cut. 90
    // lies outside the 0 to 60 that labelOf() searches, so it is not mistaken for a "d<n>"
    // contact.
    const QString base = testDestination(90);
    // Dropping the first character leaves 515 and keeps the ending intact, so only the length is
    // wrong; "long" does the same with 517.
    if (label == "short")
        return base.mid(1);
    if (label == "long")
        return "A" + base;
    // The first 512 characters and four new ones keep the length at 516, so that only the ending
    // is judged.
    if (label == "AAAB")
        return base.left(512) + "AAAB";
    if (label == "aaaa")
        return base.left(512) + "aaaa";
    // Built on another base than "aaaa", so that the two differ in more than the case of their
    // endings when one list holds both.
    if (label == "AaAa")
        return testDestination(91).left(512) + "AaAa";
    // Replaces the character at index 100 and keeps length and ending. I2P's Base64 alphabet has
    // "-" and "~" in place of "+" and "/", so a plus cannot occur in a destination.
    if (label == "plus")
        return base.left(100) + "+" + base.mid(101);
    if (label == "blank")
        return base.left(100) + " " + base.mid(101);
    // Differs from d1 only in the case of its first character, which has to be a letter for the
    // two to differ at all.
    if (label == "case of d1") {
        QString d = testDestination(1);
        d[0] = d[0].isUpper() ? d[0].toLower() : d[0].toUpper();
        return d;
    }
    return testDestination(label.mid(1).toInt());
}

// The reverse of dest(), for labels of contacts a list can hold. Numbers up to 60 cover the
// largest list here, of 40 contacts. An unexpected destination becomes "?", which shows up in a
// failed comparison without 516 characters of noise.
QString labelOf(const QString& destination)
{
    for (const char* label : { "aaaa", "AaAa", "case of d1" })
        if (dest(QString::fromLatin1(label)) == destination)
            return QString::fromLatin1(label);
    for (int n = 0; n <= 60; ++n)
        if (testDestination(n) == destination)
            return QStringLiteral("d%1").arg(n);
    return QStringLiteral("?");
}

// One contact as the file stores it. The line end is a parameter so that loading can be tried with
// LF alone, and the label goes through dest(), so malformed entries are built the same way.
QByteArray entry(const QString& name, const QString& label, bool invisible, const char* eol = "\r\n")
{
    return "Nick:\t" + name.toUtf8() + eol + "I2PDest:\t" + dest(label).toUtf8() + eol + "Invisible:\t"
        + (invisible ? "true" : "false") + eol;
}

// "name|label|invisible" for every contact in list order.
QStringList describe(const QList<CUser*>& users)
{
    // Reads each contact through its getters, so the result shows the list in memory; the file is
    // compared separately.
    QStringList list;
    for (const CUser* user : users)
        list << user->getName() + '|' + labelOf(user->getI2PDestination()) + '|'
                + (user->getInvisible() ? "true" : "false");
    return list;
}

// The file the described contacts are written as.
QByteArray fileOf(const QStringList& described)
{
    QByteArray file;
    for (const QString& contact : described) {
        // Undoes describe(). A name with a bar in it would shift the parts, so names used with
        // these two helpers must have none.
        const QStringList parts = contact.split('|');
        file += entry(parts.at(0), parts.at(1), parts.at(2) == "true");
    }
    return file;
}

// QFile reports the rights of the running user as well as those of the owner. A file with mode
// 0600, asked about by its owner, therefore has these four flags and none for group or others.
QFile::Permissions ownerOnly()
{
    return QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
}
} // namespace

// Tests that make a CCore declare the TestProgramDir first. Locals are destroyed in reverse order,
// so the folder outlives the core, which may still write users.config at its end.
class tst_Contacts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileHoldsThreeCrLfLinesPerContact();
    void loadingAppliesEveryRule_data();
    void loadingAppliesEveryRule();
    void refusedDestinationsAreReported_data();
    void refusedDestinationsAreReported();
    void fortyContactsLoadAndComeBackWhole();
    void namesAndMarksSurviveARestart();
    void changesRewriteTheFile_data();
    void changesRewriteTheFile();
    void deletedContactStaysUsableButOffline();
    void failedWriteKeepsThePreviousFile_data();
    void failedWriteKeepsThePreviousFile();
    void writtenFileIsPrivate_data();
    void writtenFileIsPrivate();
    void loadedFileIsMadePrivateEvenWhenNothingChanges();
    void startRemovesWhatAnInterruptedSaveLeft();
    void theEndRewritesOnlyAFileThatDiffers_data();
    void theEndRewritesOnlyAFileThatDiffers();
    void infoTextOfAnUnknownDestination();
    void infoTextOfAnOldPeerHasFiveLines();
    void infoTextOfANewPeerListsWhatItSent();
};

void tst_Contacts::fileHoldsThreeCrLfLinesPerContact()
{
    const TestProgramDir dir;
    // Held by pointer so that the core can be ended in mid-test and the file read after its last
    // write.
    auto core = std::make_unique<CCore>();
    QVERIFY(core->addNewUser("Ann", dest("d1"), 0, true));
    QVERIFY(core->addNewUser(QString::fromUtf8("Zoë"), dest("d2"), 0, true));
    // The mark alone does not rewrite the file; ending the core below does.
    core->getUserByI2PDestination(dest("d2"))->setInvisible(true);
    core.reset();
    // Spelled out by hand and not with entry(), so that a mistake in that helper cannot hide a
    // change of the format. The two bytes C3 AB are the UTF-8 form of "ë".
    const QByteArray expected = "Nick:\tAnn\r\nI2PDest:\t" + dest("d1").toLatin1()
        + "\r\nInvisible:\tfalse\r\n" + "Nick:\tZo\xc3\xab\r\nI2PDest:\t" + dest("d2").toLatin1()
        + "\r\nInvisible:\ttrue\r\n";
    QCOMPARE(dir.readFile("users.config"), expected);

    // A second core loads the file the first one left, which proves that it reads back what it
    // writes.
    core = std::make_unique<CCore>();
    QVERIFY(core->deleteUserByI2PDestination(dest("d1")));
    QVERIFY(core->deleteUserByI2PDestination(dest("d2")));
    QCOMPARE(dir.readFile("users.config"), QByteArray());
    // An emptied list is stored as a file without content; the file itself is not removed.
    QVERIFY(QFile::exists(dir.filePath("users.config")));
}

// "refused" is the number of entries that loading reports as rejected. An entry that is merely not
// recognised, such as one with keys in the wrong case, counts as none.
void tst_Contacts::loadingAppliesEveryRule_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("refused");
    const QString pair[] = { "Ann|d1|false", "Bob|d2|true" };

    QTest::newRow("CR LF") << entry("Ann", "d1", false) + entry("Bob", "d2", true)
                           << QStringList(pair, pair + 2) << 0;
    QTest::newRow("LF alone") << entry("Ann", "d1", false, "\n") + entry("Bob", "d2", true, "\n")
                              << QStringList(pair, pair + 2) << 0;
    // Without its last two bytes the file ends right after "true", and the mark must still count.
    QTest::newRow("no line end at the end") << entry("Ann", "d1", false) + entry("Bob", "d2", true).chopped(2)
                                            << QStringList(pair, pair + 2) << 0;
    QTest::newRow("white space before the first entry")
        << "\r\n  \n\t\r\n" + entry("Ann", "d1", false) + entry("Bob", "d2", true)
        << QStringList(pair, pair + 2) << 0;
    // Lines that match no key are skipped and do not disturb the entry after them.
    QTest::newRow("blank lines and unknown keys between entries")
        << entry("Ann", "d1", false) + "\r\n\r\nTorDest:\tXYZ\r\njust text\r\n" + entry("Bob", "d2", true)
        << QStringList(pair, pair + 2) << 0;
    // Neither key is recognised, so there is no destination to add and nothing to report.
    QTest::newRow("keys count case") << "nick:\tAnn\r\ni2pdest:\t" + dest("d1").toLatin1() + "\r\n"
                                     << QStringList() << 0;
    QTest::newRow("empty file") << QByteArray() << QStringList() << 0;

    // The name read last stays in force until another Nick line replaces it. It is the I2PDest
    // line that adds the contact.
    QTest::newRow("entry without a name takes the previous one")
        << entry("Ann", "d1", false) + "I2PDest:\t" + dest("d2").toLatin1() + "\r\nInvisible:\tfalse\r\n"
        << QStringList { "Ann|d1|false", "Ann|d2|false" } << 0;
    QTest::newRow("first entry without a name has none") << "I2PDest:\t" + dest("d1").toLatin1() + "\r\n"
                                                         << QStringList { "|d1|false" } << 0;
    QTest::newRow("empty name") << entry("", "d1", false) << QStringList { "|d1|false" } << 0;
    // The value ends at the second tab, so "Lee" and "more" are dropped.
    QTest::newRow("a name stops at a tab")
        << "Nick:\tAnn\tLee\tmore\r\nI2PDest:\t" + dest("d1").toLatin1() + "\r\n"
        << QStringList { "Ann|d1|false" } << 0;
    // "Nick:Bob" has no tab after the key and sets no name, so the second contact is still called
    // Ann.
    QTest::newRow("a key without a tab is ignored")
        << entry("Ann", "d1", false) + "Nick:Bob\r\nI2PDest:\t" + dest("d2").toLatin1() + "\r\n"
        << QStringList { "Ann|d1|false", "Ann|d2|false" } << 0;
    // The literal is split after \x01 because a hexadecimal escape takes in all the hex digits
    // after it, and "B" is one. \x01, the lone carriage return and \x7f become a blank each, the
    // last of which stays at the end of the name.
    QTest::newRow("control characters in a name become blanks") << "Nick:\tA\x01"
                                                                   "B\rC\x7f\r\nI2PDest:\t"
            + dest("d1").toLatin1()
            + "\r\n" << QStringList { "A B C |d1|false" } << 0;
    QTest::newRow("UTF-8 name") << entry(QString::fromUtf8("Zoë 日本 😀"), "d1", false)
                                << QStringList { QString::fromUtf8("Zoë 日本 😀|d1|false") } << 0;
    // The file is read as its decoded text: its own byte-order mark goes, one inside it stays, bytes that are
    // not UTF-8 become replacement characters, and white space beyond ASCII counts before the first entry.
    QTest::newRow("byte-order mark of the file")
        << "\xEF\xBB\xBF" + entry("Ann", "d1", false) + entry("Bob", "d2", true)
        << QStringList(pair, pair + 2) << 0;
    // The first mark is dropped in decoding. The second stays in front of "Nick:", so that line is
    // no longer a key and the first contact has no name; the next entry is not affected.
    QTest::newRow("a second byte-order mark is text")
        << "\xEF\xBB\xBF\xEF\xBB\xBF" + entry("Ann", "d1", false) + entry("Bob", "d2", true)
        << QStringList { "|d1|false", "Bob|d2|true" } << 0;
    QTest::newRow("byte-order mark in a name")
        << entry(QString(QChar(0xFEFF)) + "Ann", "d1", false) + entry("Bob\xEF\xBB\xBF", "d2", true)
        << QStringList { QChar(0xFEFF) + QString("Ann|d1|false"),
               "Bob" + QString(QChar(0xFEFF)) + "|d2|true" }
        << 0;
    // These bytes are U+00A0, U+3000 and U+0085, which count as white space once they are decoded.
    QTest::newRow("white space beyond ASCII before the first entry")
        << "\xC2\xA0\r\n\xE3\x80\x80\xC2\x85" + entry("Ann", "d1", false) + entry("Bob", "d2", true)
        << QStringList(pair, pair + 2) << 0;
    // A lone A0 byte is not valid UTF-8 and decodes to a replacement character. That is not white
    // space, so it spoils the key and the name stays empty.
    QTest::newRow("no white space: a no-break space that is not UTF-8")
        << "\xA0" + entry("Ann", "d1", false) << QStringList { "|d1|false" } << 0;
    // The cut sequence E2 82 gives two replacement characters, and the tab after it still ends the
    // name. In the second entry the stray C3 adds a character to the destination, making it 517
    // long, so that one entry is refused.
    QTest::newRow("bytes that are not UTF-8 around tabs")
        << "Nick:\tA\xE2\x82\tB\r\nI2PDest:\t" + dest("d1").toLatin1()
            + "\r\nNick:\t\xF0\x9F\x98\r\nI2PDest:\t" + dest("d2").toLatin1() + "\xC3\r\n"
        << QStringList { QString::fromUtf8("A\uFFFD\uFFFD|d1|false") } << 1;

    // "True", "1" and "true" with a blank behind it all leave the contact visible; the value is
    // compared exactly.
    QTest::newRow("only exactly true marks")
        << entry("A", "d1", true) + entry("B", "d2", false).replace("false", "True")
            + entry("C", "d3", false).replace("false", "1")
            + entry("D", "d4", false).replace("false", "true ")
        << QStringList { "A|d1|true", "B|d2|false", "C|d3|false", "D|d4|false" } << 0;
    // A mark applies to a contact already read, so one that comes before the destination has
    // nothing to act on.
    QTest::newRow("a mark before any destination is ignored")
        << "Nick:\tAnn\r\nInvisible:\ttrue\r\nI2PDest:\t" + dest("d1").toLatin1() + "\r\n"
        << QStringList { "Ann|d1|false" } << 0;

    // Each of the five bad entries carries a true mark. Ann staying at false shows that the mark
    // of a refused entry does not fall to the contact accepted before it.
    QTest::newRow("bad destinations are dropped with their marks")
        << entry("Ann", "d1", false) + entry("S", "short", true) + entry("L", "long", true)
            + entry("B", "AAAB", true) + entry("P", "plus", true) + entry("W", "blank", true)
            + entry("Bob", "d2", false)
        << QStringList { "Ann|d1|false", "Bob|d2|false" } << 5;
    QTest::newRow("the ending ignores case") << entry("Low", "aaaa", false) + entry("Mix", "AaAa", false)
                                             << QStringList { "Low|aaaa|false", "Mix|AaAa|false" } << 0;
    // Unlike the bad destinations, this one names a contact that exists. The entry is refused, yet
    // its mark reaches Ann, and her name stays.
    QTest::newRow("a repeated destination marks the first contact")
        << entry("Ann", "d1", false) + entry("Again", "d1", true) << QStringList { "Ann|d1|true" } << 1;
    // Destinations are compared with case, since in Base64 another case is another value.
    QTest::newRow("the same destination in another case is another contact")
        << entry("Ann", "d1", false) + entry("Other", "case of d1", false)
        << QStringList { "Ann|d1|false", "Other|case of d1|false" } << 0;
}

void tst_Contacts::loadingAppliesEveryRule()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QFETCH(int, refused);
    const TestProgramDir dir;
    dir.writeFile("users.config", file);
    // Each call expects one message, and Qt Test fails the test when an expected message does not
    // come. They are registered before the core is made, because loading happens in its
    // constructor.
    for (int i = 0; i < refused; ++i)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("action add new User ignored$"));
    CCore core;
    QCOMPARE(describe(core.getUserList()), expected);
    // Loading rewrites the file with only what was accepted.
    QCOMPARE(dir.readFile("users.config"), fileOf(expected));
}

void tst_Contacts::refusedDestinationsAreReported_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("diagnostic"); // empty: accepted
    // The tail shared by the refusals. Given as a plain string, an expected message has to match
    // in full, down to tabs and the double blank before the length.
    const QString ignored = QStringLiteral(" \n\taction add new User ignored");

    QTest::newRow("515 characters")
        << "short"
        << "CCore::addNewUser \n\tDestination must be 516 length \n\tlength :  515" + ignored;
    QTest::newRow("517 characters")
        << "long"
        << "CCore::addNewUser \n\tDestination must be 516 length \n\tlength :  517" + ignored;
    QTest::newRow("ends in AAAB")
        << "AAAB"
        << "\nCCore::addNewUser \n\tthe last 4 char must be AAAA \n\tDestination:\n \"" + dest("AAAB") + "\""
            + ignored;
    QTest::newRow("already a contact")
        << "d1"
        << "\nCCore::addNewUser \n\tthere is allready a user with this destination" + ignored;
    // An empty diagnostic stands for acceptance and drives all the expectations of the test.
    QTest::newRow("ends in aaaa") << "aaaa" << QString();
    QTest::newRow("ends in AaAa") << "AaAa" << QString();
    QTest::newRow("another case of a contact") << "case of d1" << QString();
}

void tst_Contacts::refusedDestinationsAreReported()
{
    QFETCH(QString, label);
    QFETCH(QString, diagnostic);
    const TestProgramDir dir;
    CCore core;
    QVERIFY(core.addNewUser("Ann", dest("d1"), 0, true));
    // Set up after Ann was added, so that it counts only what the second call emits.
    QSignalSpy changed(&core, &CCore::signUserStatusChanged);
    if (!diagnostic.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(diagnostic));
    QCOMPARE(core.addNewUser("New", dest(label), 0, true), diagnostic.isEmpty());
    QCOMPARE(core.getUserList().size(), diagnostic.isEmpty() ? 2 : 1);
    // An accepted contact is announced exactly once, and a refused one not at all.
    QCOMPARE(changed.count(), diagnostic.isEmpty() ? 1 : 0);
}

void tst_Contacts::fortyContactsLoadAndComeBackWhole()
{
    const TestProgramDir dir;
    QStringList described;
    // Every third contact is invisible, so marks that slip to a neighbour would be noticed.
    for (int n = 1; n <= 40; ++n)
        described << QStringLiteral("Contact %1|d%1|%2").arg(n).arg(n % 3 == 0 ? "true" : "false");
    const QByteArray file = fileOf(described);
    // The destinations alone take 40 * 516 = 20640 bytes, more than the 16384 asked for here. The
    // check keeps the list large enough that a reader stopping after a 16 KiB piece would fail.
    QVERIFY(file.size() > 16 * 1024);
    dir.writeFile("users.config", file);
    {
        // The inner block ends the core, so the file is checked twice: after loading and after the
        // write at the end.
        CCore core;
        QCOMPARE(describe(core.getUserList()), described);
        QCOMPARE(dir.readFile("users.config"), file);
    }
    QCOMPARE(dir.readFile("users.config"), file);
}

void tst_Contacts::namesAndMarksSurviveARestart()
{
    const TestProgramDir dir;
    // Names that could be mistaken for file syntax or markup. The last one contains line ends and
    // complete I2PDest and Invisible lines, which would forge an entry if they were written as
    // they are.
    const QStringList names { "Ann", "", "  spaced  ", QString::fromUtf8("Zoë 日本 😀"), "<b>&amp;</b> \"q\"",
        "Eve\r\nI2PDest:\t" + dest("d9") + "\r\nInvisible:\ttrue" };
    QStringList described;
    {
        CCore core;
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(core.addNewUser(names.at(i), dest(QStringLiteral("d%1").arg(i + 1)), 0, true));
            // last() is the contact just added; every second one gets the mark, beginning with the
            // empty name.
            core.getUserList().last()->setInvisible(i % 2 == 1);
        }
        // Taken while the core still runs, so it holds the names as the list keeps them, not as a
        // later load reads them.
        described = describe(core.getUserList());
    }
    // The carriage return, the line feed and the tab became a blank each, hence two blanks before
    // "I2PDest:" and one after it. The contact is the sixth, d6, and its mark is its own: index 5
    // is odd.
    QCOMPARE(described.last(), "Eve  I2PDest: " + dest("d9") + "  Invisible: true|d6|true");
    CCore core;
    QCOMPARE(describe(core.getUserList()), described);
}

// "done" is the call's result or, for a change that returns none, whether it took effect.
// "signalled" asks for at least one signal, not for an exact number.
void tst_Contacts::changesRewriteTheFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<QStringList>("rewritten"); // empty: the file is left as it was

    const QString ann = "Ann|d1|false", bob = "Bob|d2|false";
    QTest::newRow("add") << "add" << true << true << QStringList { ann, bob, "Cid|d3|false" };
    // The last argument of addNewUser() decides about saving: the contact joins the list and is
    // announced, but the file stays as it was.
    QTest::newRow("add without saving") << "add unsaved" << true << true << QStringList();
    QTest::newRow("delete") << "delete" << true << true << QStringList { bob };
    QTest::newRow("delete unknown") << "delete unknown" << false << false << QStringList();
    QTest::newRow("rename") << "rename" << true << true << QStringList { "Ann Lee|d1|false", bob };
    QTest::newRow("rename to nothing") << "rename empty" << true << true << QStringList { "|d1|false", bob };
    QTest::newRow("rename unknown") << "rename unknown" << false << false << QStringList();
    // Swapping is symmetric, so both orders of the positions give the same list.
    QTest::newRow("swap 0 and 1") << "move 0 1" << true << true << QStringList { bob, ann };
    QTest::newRow("swap 1 and 0") << "move 1 0" << true << true << QStringList { bob, ann };
    QTest::newRow("move to -1") << "move 0 -1" << false << false << QStringList();
    // With two contacts the positions are 0 and 1; -1 and 2 are out of range and change nothing.
    QTest::newRow("move past the end") << "move 1 2" << false << false << QStringList();
    QTest::newRow("invisible mark waits for the next rewrite") << "mark" << true << true << QStringList();
    QTest::newRow("peer nickname waits for the next rewrite") << "nickname" << true << true << QStringList();
    // The mark and the nickname, which the two rows above leave unsaved, reach the file together
    // when the core ends.
    QTest::newRow("quitting writes what waited")
        << "quit" << true << false << QStringList { "Nick Name|d1|true", bob };
}

void tst_Contacts::changesRewriteTheFile()
{
    QFETCH(QString, change);
    QFETCH(bool, done);
    QFETCH(bool, signalled);
    QFETCH(QStringList, rewritten);
    const TestProgramDir dir;
    auto core = std::make_unique<CCore>();
    QVERIFY(core->addNewUser("Ann", dest("d1"), 0, true));
    QVERIFY(core->addNewUser("Bob", dest("d2"), 0, true));
    CUser* ann = core->getUserByI2PDestination(dest("d1"));
    // Prepares Ann so that a nickname she sends becomes her name in the list, as the "quit" row
    // expects.
    ann->setProtocolVersion("0.3");
    ann->setRecivedNicknameToUserNickname();
    // Content no save would produce. If it is still there, nothing was written, and any rewrite
    // replaces it, even one with an unchanged list.
    const QByteArray sentinel("left as it was\r\n");
    dir.writeFile("users.config", sentinel);
    QSignalSpy changed(core.get(), &CCore::signUserStatusChanged);

    // Stays true for the mark, nickname and quit changes, which give no result to check.
    bool result = true;
    if (change == "add")
        result = core->addNewUser("Cid", dest("d3"), 0, true);
    else if (change == "add unsaved")
        result = core->addNewUser("Cid", dest("d3"), 0, false);
    else if (change == "delete")
        result = core->deleteUserByI2PDestination(dest("d1"));
    else if (change == "delete unknown")
        result = core->deleteUserByI2PDestination(dest("d7"));
    else if (change == "rename")
        result = core->renameUserByI2PDestination(dest("d1"), "Ann Lee");
    else if (change == "rename empty")
        result = core->renameUserByI2PDestination(dest("d1"), "");
    else if (change == "rename unknown")
        result = core->renameUserByI2PDestination(dest("d7"), "Nobody");
    else if (change.startsWith("move")) {
        // "move 0 -1" splits into the word and two positions. The call's success is judged by
        // comparing the order before and after it.
        const QStringList positions = change.split(' ');
        const QStringList before = describe(core->getUserList());
        core->changeUserPositionInUserList(positions.at(1).toInt(), positions.at(2).toInt());
        result = describe(core->getUserList()) != before;
    } else if (change == "mark")
        ann->setInvisible(true);
    else if (change == "nickname")
        ann->setRecivedUserInfos(USERINFO_NICKNAME, "Nick Name");
    else if (change == "quit") {
        ann->setInvisible(true);
        ann->setRecivedUserInfos(USERINFO_NICKNAME, "Nick Name");
        // Proves that the file was still untouched just before the end, so the content found
        // afterwards comes from ending the core.
        QCOMPARE(dir.readFile("users.config"), sentinel);
        changed.clear();
        core.reset();
    }
    QCOMPARE(result, done);
    // After "quit" there is no core left, and the signal count is not looked at.
    if (core)
        QCOMPARE(changed.count() > 0, signalled);
    QCOMPARE(dir.readFile("users.config"), rewritten.isEmpty() ? sentinel : fileOf(rewritten));
}

void tst_Contacts::deletedContactStaysUsableButOffline()
{
    const TestProgramDir dir;
    CCore core;
    QVERIFY(core.addNewUser("Ann", dest("d1"), 0, true));
    QVERIFY(core.addNewUser("Bob", dest("d2"), 0, true));
    CUser* ann = core.getUserByI2PDestination(dest("d1"));
    CUser* bob = core.getUserByI2PDestination(dest("d2"));
    // Ann is online on stream 3, while Bob has only a stream ID and no online status. Deletion has
    // to reset both.
    ann->setI2PStreamID(3);
    ann->setConnectionStatus(CONNECTION_ONLINE);
    ann->setOnlineState(ONLINESTATE_ONLINE);
    bob->setI2PStreamID(4); // a first dial still under way

    QVERIFY(core.deleteUserByI2PDestination(dest("d1")));
    QVERIFY(core.deleteUserByI2PDestination(dest("d2")));
    QCOMPARE(core.getUserList(), QList<CUser*>());
    QCOMPARE(core.getUserByI2PDestination(dest("d1")), nullptr);
    QCOMPARE(core.getUserByI2PStreamID(3), nullptr);
    // The pointers are used after the deletion: the contacts have left the list, but the objects
    // must still exist, because an open chat window may hold one.
    for (CUser* user : { ann, bob }) {
        QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
        QCOMPARE(user->getI2PStreamID(), 0);
        QCOMPARE(user->getOnlineState(), ONLINESTATE_OFFLINE);
    }
    // A chat window still open for it neither writes to a stream ID someone else may get nor queues for good.
    ann->getAllChatMessages();
    // With no stream and no place in the list, the message is neither sent nor kept as unsent. The
    // user gets a notice in the chat instead.
    ann->slotSendChatMessage("late");
    QVERIFY(ann->getUnsentMessages().isEmpty());
    QCOMPARE(HistoryLine::systemNoticeTexts(ann->getNewMessages()),
        QStringList { "The contact was deleted: the message was not sent." });

    // The destination is free again, and a look-up finds the new contact, not the deleted one.
    QVERIFY(core.addNewUser("Ann again", dest("d1"), 0, true));
    CUser* again = core.getUserByI2PDestination(dest("d1"));
    // The old object still has this destination, so the look-up has to go by the list and return
    // the new contact.
    QVERIFY(again && again != ann);
    QCOMPARE(again->getName(), QString("Ann again"));
    // Once the new contact holds the destination, the rule against duplicates applies to it again.
    QVERIFY(!core.addNewUser("Ann twice", dest("d1"), 0, true));
}

// Two ways for a save to fail: it cannot create a file in the folder, or it runs out of room while
// writing.
void tst_Contacts::failedWriteKeepsThePreviousFile_data()
{
    QTest::addColumn<bool>("fileSizeLimit");
    QTest::newRow("folder not writable") << false;
    QTest::newRow("write fails half way") << true;
}

void tst_Contacts::failedWriteKeepsThePreviousFile()
{
    QFETCH(bool, fileSizeLimit);
    const TestProgramDir dir;
    CCore core;
    QVERIFY(core.addNewUser("Ann", dest("d1"), 0, true));
    QVERIFY(core.addNewUser("Bob", dest("d2"), 0, true));
    const QByteArray before = dir.readFile("users.config");
    // Hidden files are listed too, so a temporary file left by the failed save would be noticed
    // under any name.
    const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    rlimit previousLimit {};
    void (*previousHandler)(int) = SIG_DFL;
    const QFile::Permissions folderPermissions = QFile::permissions(dir.path());
    if (fileSizeLimit) {
        // Less than the new list needs: the write fails part of the way through, as on a full disk.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
        rlimit limit = previousLimit;
        // The new name has 600 characters instead of 3, so the list grows by 597 bytes, while the
        // limit allows only 16 more than the old file.
        limit.rlim_cur = rlim_t(before.size() + 16);
        // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write return an error that the program can handle.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    } else {
        // Without the write right on the folder no file can be created in it or renamed there,
        // though existing ones can still be read.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
        // Root is not bound by these rights, so a trial file shows whether the obstacle works. The
        // rights are restored before QSKIP, which returns from the function.
        QFile probe(dir.filePath("probe"));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(dir.path(), folderPermissions);
            QSKIP("this user may write into any folder");
        }
    }
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^CCore::saveUserList can't write"));
    const bool renamed = core.renameUserByI2PDestination(dest("d1"), QString(600, 'x'));
    // Limit, signal handler and rights are put back before the checks. A failing check returns at
    // once and would otherwise leave them in force for the tests that follow.
    if (fileSizeLimit) {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        std::signal(SIGXFSZ, previousHandler);
    } else {
        QFile::setPermissions(dir.path(), folderPermissions);
    }
    // The rename holds in memory even though it could not be saved; the failure is reported only
    // by the message.
    QVERIFY(renamed);
    QCOMPARE(dir.readFile("users.config"), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), entriesBefore);
}

void tst_Contacts::writtenFileIsPrivate_data()
{
    QTest::addColumn<bool>("existsBefore");
    QTest::newRow("new file") << false;
    QTest::newRow("rewritten 0644 file") << true;
}

// The stored list is already exactly what a save would write, so the content gives no reason to
// touch the file. Its rights, 0644, must be narrowed all the same.
void tst_Contacts::loadedFileIsMadePrivateEvenWhenNothingChanges()
{
    const TestProgramDir dir;
    const QByteArray stored = entry("Ann", "d1", false) + entry("Bob", "d2", true);
    dir.writeFile("users.config", stored);
    QFile::setPermissions(dir.filePath("users.config"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    CCore core;
    QCOMPARE(core.getUserList().size(), 2);
    QVERIFY(core.getUserByI2PDestination(dest("d2"))->getInvisible());
    QCOMPARE(QFile::permissions(dir.filePath("users.config")), ownerOnly());
    QCOMPARE(dir.readFile("users.config"), stored);
}

// "list" is what the core loads and must leave behind; "onDisk" is what takes the file's place
// while the core runs.
void tst_Contacts::theEndRewritesOnlyAFileThatDiffers_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("onDisk"); // empty: the file is gone by the end
    const QByteArray list = entry("Ann", "d1", false) + entry("Bob", "d2", true);
    const QByteArray named = entry(QString::fromUtf8("Zoë"), "d1", false) + entry("Bob", "d2", true);
    QTest::newRow("holds the list") << list << list;
    // Same length and different letters, so comparing sizes would not reveal the change.
    QTest::newRow("as long, another name") << list << entry("Amy", "d1", false) + entry("Bob", "d2", true);
    QTest::newRow("as long, another destination")
        << list << entry("Ann", "d3", false) + entry("Bob", "d2", true);
    QTest::newRow("another mark") << list << entry("Ann", "d1", true) + entry("Bob", "d2", true);
    QTest::newRow("LF alone") << list << entry("Ann", "d1", false, "\n") + entry("Bob", "d2", true, "\n");
    // Cuts the "e" and the line end, which leaves "tru" as the last mark.
    QTest::newRow("cut inside the last entry") << list << list.chopped(3);
    QTest::newRow("more after the list") << list << list + "\r\n";
    QTest::newRow("shorter") << list << entry("Ann", "d1", false);
    QTest::newRow("gone") << list << QByteArray();
    QTest::newRow("a name beyond ASCII, held") << named << named;
    // "ë" and "é" take two bytes each and differ only in the second, AB against A9, so the lengths
    // are equal here too.
    QTest::newRow("a name beyond ASCII, another")
        << named << entry(QString::fromUtf8("Zoé"), "d1", false) + entry("Bob", "d2", true);
}

void tst_Contacts::theEndRewritesOnlyAFileThatDiffers()
{
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, onDisk);
    const TestProgramDir dir;
    dir.writeFile("users.config", list);
    auto core = std::make_unique<CCore>();
    // The list is loaded before the file is changed, so the core works from memory and must not
    // take over what is found on disk.
    QCOMPARE(core->getUserList().size(), 2);
    const QString path = dir.filePath("users.config");
    if (onDisk.isEmpty()) {
        QVERIFY(QFile::remove(path));
    } else {
        dir.writeFile("users.config", onDisk);
        // Opened to group and others, so the check of the rights below means something even in the
        // row where the content already matches.
        QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // Ending the core is the only step between the changed file and the checks.
    core.reset();
    QCOMPARE(dir.readFile("users.config"), list);
    QCOMPARE(QFile::permissions(path), ownerOnly());
}

// Covers a file created by the first save and one that had wider rights before; the new rights
// must not be copied from the old file.
void tst_Contacts::writtenFileIsPrivate()
{
    QFETCH(bool, existsBefore);
    const TestProgramDir dir;
    if (existsBefore) {
        dir.writeFile("users.config", entry("Ann", "d1", false));
        QFile::setPermissions(dir.filePath("users.config"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    CCore core;
    QVERIFY(core.addNewUser("Bob", dest("d2"), 0, true));
    QCOMPARE(QFile::permissions(dir.filePath("users.config")), ownerOnly());
}

void tst_Contacts::startRemovesWhatAnInterruptedSaveLeft()
{
    // A kill between a save's copy and its rename leaves the copy under "<name>.wispline-save-XXXXXX".
    const TestProgramDir dir;
    dir.writeFile("users.config", entry("Ann", "d1", false));
    // Holds Bob as well, so a core that took up the leftover copy would show two contacts.
    dir.writeFile("users.config.wispline-save-kQzTrW", entry("Ann", "d1", false) + entry("Bob", "d2", true));
    // Both configuration files can leave such copies, and starting the core has to clear both
    // kinds.
    dir.writeFile("application.ini.wispline-save-PmXwaB", "[Network]\nSamPrivKey=SECRET\n");
    // The user's own copies are no leftovers, whatever their names.
    dir.writeFile("users.config.backup", entry("Cid", "d3", false));
    // The names begin like the configuration files but lack the ".wispline-save-" part, which is
    // what marks a leftover.
    dir.writeFile("application.ini.before", "[Network]\nSamPrivKey=OLD\n");
    const auto core = std::make_unique<CCore>();
    QCOMPARE(describe(core->getUserList()), QStringList { "Ann|d1|false" });
    QVERIFY(!QFile::exists(dir.filePath("users.config.wispline-save-kQzTrW")));
    QVERIFY(!QFile::exists(dir.filePath("application.ini.wispline-save-PmXwaB")));
    QCOMPARE(dir.readFile("users.config.backup"), entry("Cid", "d3", false));
    QCOMPARE(dir.readFile("application.ini.before"), QByteArray("[Network]\nSamPrivKey=OLD\n"));
}

void tst_Contacts::infoTextOfAnUnknownDestination()
{
    const TestProgramDir dir;
    CCore core;
    // An unknown destination gives a fixed sentence, not an empty text.
    QCOMPARE(core.getUserInfosByI2PDestination(dest("d1")), QString("No Informations recived"));
}

void tst_Contacts::infoTextOfAnOldPeerHasFiveLines()
{
    const TestProgramDir dir;
    CCore core;
    QVERIFY(core.addNewUser("Ann", dest("d1"), 0, true));
    CUser* ann = core.getUserByI2PDestination(dest("d1"));
    // The contact has sent no version and counts as 0.2, so this nickname must not appear in the
    // text.
    ann->setRecivedUserInfos(USERINFO_NICKNAME, "not shown below 0.3");
    // Fields that were never received keep their label with nothing behind it, while the two
    // protocol versions show defaults.
    QCOMPARE(core.getUserInfosByI2PDestination(dest("d1")),
        QString("Nickname:\t\tAnn\nClientname:\t\t\nClientversion:\t\t\nProtocolversion:\t0.2\n"
                "Protocolversion (Filetransfer):0.1\n"));
}

void tst_Contacts::infoTextOfANewPeerListsWhatItSent()
{
    const TestProgramDir dir;
    CCore core;
    // The third argument is the stream ID. The packets below are handed in with the same 7, and
    // that is how they find Ann.
    QVERIFY(core.addNewUser("Ann", dest("d1"), 7, true));
    // The first four characters name the kind of packet and the rest is its value: "001333" is
    // kind 0013 with the value 33, shown as the age. The last value has a line feed in it, which
    // has to survive.
    for (const char* packet : { "0002Other Client", "00010.9 Beta", "00090.3", "00100.2", "0011Nick Name",
             "0012Female", "001333", "0014chess\nclimbing" })
        core.getProtocol()->slotInputKnown(7, QByteArray(packet));
    // The name at the top stays "Ann", since nothing here told the contact to adopt the received
    // nickname; that one is listed in the section below the blank line. Peers at 0.3 get this
    // section, unlike the contact in the test before.
    QCOMPARE(core.getUserInfosByI2PDestination(dest("d1")),
        QString("Nickname:\t\tAnn\nClientname:\t\tOther Client\nClientversion:\t\t0.9 "
                "Beta\nProtocolversion:\t0.3\n"
                "Protocolversion (Filetransfer):0.2\n\nRecived Userinfos:\nNickname:\t\tNick Name\n"
                "Gender:\t\tFemale\nAge:\t\t33\nInterests:\t\tchess\nclimbing"));
}

QTEST_MAIN(tst_Contacts)
#include "tst_contacts.moc"
