// The core without a bridge: construction with and without application.ini, own infos, dumps, quitting.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CSoundManager.h"
#include "CUser.h"
#include "appconfig.h"
#include "recordingnotices.h"
#include "testprogramdir.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

namespace {
// A dump closes its header and its stream list with this same rule: 47 dashes, a line end and an
// empty line.
const QString separator = QString(47, '-') + "\n\n";

// Reads an ini file into a map sorted by key, so two states of the file compare by content,
// whatever the order of keys or the layout on disk.
QMap<QString, QVariant> everything(const QString& iniPath)
{
    QSettings settings(iniPath, QSettings::IniFormat);
    QMap<QString, QVariant> all;
    for (const QString& key : settings.allKeys())
        all.insert(key, settings.value(key));
    return all;
}
} // namespace

// Each test declares a TestProgramDir before its CCore. The core takes no path, yet reads and
// writes in that directory, so the directory has to exist first. Locals die in reverse order,
// which also keeps it there while the core's destructor writes the contact list. A function ending
// in _data supplies rows, and Qt Test runs the function of the same name once for each row.
class tst_Core : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void builtWithoutAFileUsesDefaultsAndWritesNoSettings();
    void obsoleteDestinationIsRemovedAndNothingElse();
    void settingsWithoutTheObsoleteKeyAreNotRewritten();
    void storedPortIsDialledAsTheSettingsShowIt_data();
    void storedPortIsDialledAsTheSettingsShowIt();
    void generatedKeyIsStoredForTheOwnerAlone_data();
    void generatedKeyIsStoredForTheOwnerAlone();
    void ownInfosFollowTheGenderAndAgeRules_data();
    void ownInfosFollowTheGenderAndAgeRules();
    void dumpBeforeAnySessionShowsAnEmptyController();
    void dumpOfAStoppedManagerSaysSo();
    void quittingTakesConnectedContactsOffline();
};

void tst_Core::builtWithoutAFileUsesDefaultsAndWritesNoSettings()
{
    const TestProgramDir dir;
    {
        // The inner block ends the core's life early, so the checks after it also see what the
        // destructor wrote or left alone.
        CCore core;
        QCOMPARE(core.getProgramDirectory(), dir.path());
        QCOMPARE(core.getOnlineStatus(), ONLINESTATE_OFFLINE);
        QCOMPARE(core.getMyDestination(), QString());
        QCOMPARE(core.getUserList(), QList<CUser*>());
        const RecivedInfos infos = core.getUserInfos();
        QCOMPARE(infos.Nickname, QString());
        QCOMPARE(infos.Gender, QString());
        QCOMPARE(infos.Age, 0);
        QCOMPARE(infos.Interests, QString());
        QVERIFY(!core.isAFileTransferActive());
        QVERIFY(!QFile::exists(dir.filePath("users.config")));
    }
    QVERIFY(!QFile::exists(dir.iniPath()));
    // The list is written at the latest when the core goes, even empty.
    QCOMPARE(dir.readFile("users.config"), QByteArray());
    // QCOMPARE treats a null and an empty QByteArray as equal, so the existence of the file needs
    // a check of its own.
    QVERIFY(QFile::exists(dir.filePath("users.config")));
}

// Compares the whole file before and after a core's lifetime. Dropping the one obsolete key
// rewrites the file, so the other values must survive a full round trip.
void tst_Core::obsoleteDestinationIsRemovedAndNothingElse()
{
    const TestProgramDir dir;
    dir.setValue("Network/SamHost", "10.0.0.2");
    dir.setValue("Network/SamPort", 7000);
    dir.setValue("Network/Destination", "OLD-DESTINATION");
    dir.setValue("Network/SamPrivKey", "KEY~-");
    dir.setValue("General/Debug_Max_Message_count", 9);
    dir.setValue("Sound/Enable/User_go_Online", false);
    // Umlauts and a line break have to be escaped in an ini file, which makes this value a good
    // probe for damage during the rewrite.
    dir.setValue("User-Infos/Interests", QString::fromUtf8("Grüße\nline two"));
    // A font string contains commas. Unquoted, QSettings would read it back as a list instead of
    // one string.
    dir.setValue("Chat/DefaultFont", QFont("Serif", 13).toString());
    // Taken from the file rather than from the values set above: ini values come back as strings,
    // so 7000 and false would not compare in their original types.
    QMap<QString, QVariant> expected = everything(dir.iniPath());
    expected.remove("Network/Destination");

    {
        CCore core;
    }
    QCOMPARE(everything(dir.iniPath()), expected);
    // Qt reports the file's owner and the current user separately, so mode 0600 shows up as both
    // pairs of flags when the test owns the file.
    QCOMPARE(QFile::permissions(dir.iniPath()),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

void tst_Core::settingsWithoutTheObsoleteKeyAreNotRewritten()
{
    const TestProgramDir dir;
    // The comment line and the spaces around the equals sign are there because QSettings keeps
    // neither when it writes. Any rewrite would therefore show in the byte comparison below, even
    // with all values unchanged.
    const QByteArray file("; kept as written\n[Network]\nSamHost = 10.0.0.3\n\n[User-Infos]\nNickname=Ann\n");
    dir.writeFile("application.ini", file);
    QFile::setPermissions(
        dir.iniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    {
        CCore core;
        // Proves that the core did read this file, so the unchanged bytes are not just the result
        // of looking elsewhere.
        QCOMPARE(core.getUserInfos().Nickname, QString("Ann"));
    }
    QCOMPARE(dir.readFile("application.ini"), file);
}

// Out-of-range ports are clamped to 0 to 65000, not wrapped to 16 bits. Wrapping would turn 98913
// into 33377, 65537 into 1 and -5 into 65531, so each row tells the two apart.
void tst_Core::storedPortIsDialledAsTheSettingsShowIt_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("dialled"); // as the settings dialog shows it too
    QTest::newRow("above the range") << "98913"
                                     << "65000";
    QTest::newRow("past 16 bits") << "65537"
                                  << "65000";
    QTest::newRow("below the range") << "-5"
                                     << "0";
}

void tst_Core::storedPortIsDialledAsTheSettingsShowIt()
{
    QFETCH(QString, stored);
    QFETCH(QString, dialled);
    const TestProgramDir dir;
    dir.setValue("Network/SamHost", "127.0.0.1");
    dir.setValue("Network/SamPort", stored);
    // The settings class and the real dial are held to the same number, so that the two cannot
    // drift apart.
    QCOMPARE(AppConfig::Settings(dir.path()).samPort(), dialled.toInt());
    RecordingNotices notices;
    CCore core;
    core.setOnlineStatus(ONLINESTATE_ONLINE);
    // Nothing listens there: the failed dial names the port it tried.
    const QString line = QStringLiteral("SamHost:\t127.0.0.1\nSamPort:\t") + dialled + QLatin1Char('\n');
    // The failure arrives through the event loop, so the check is repeated until the line appears
    // or the time runs out. The line end that closes the searched text makes the port match as a
    // whole number: 6500 would not be accepted for 65000.
    QTRY_VERIFY2(!core.getDebugMessageHandler()->getAllMessages().filter(line).isEmpty(),
        qPrintable(core.getDebugMessageHandler()->getAllMessages().join('\n')));
    core.setOnlineStatus(ONLINESTATE_OFFLINE);
}

void tst_Core::generatedKeyIsStoredForTheOwnerAlone_data()
{
    QTest::addColumn<bool>("existsBefore");
    QTest::newRow("no file yet") << false;
    QTest::newRow("a 0644 file") << true;
}

// Covers both ways to the same end: a file created for the key must start out private, and an
// existing 0644 file must be tightened when the key goes in.
void tst_Core::generatedKeyIsStoredForTheOwnerAlone()
{
    QFETCH(bool, existsBefore);
    const TestProgramDir dir;
    if (existsBefore) {
        // Besides creating the file, this gives it a value that storing the key must not lose.
        dir.setValue("Network/SamHost", "10.0.0.4");
        QFile::setPermissions(
            dir.iniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    CCore core;
    // The bridge hands the new key over through this slot once it has generated one.
    QVERIFY(
        QMetaObject::invokeMethod(&core, "slotNewSamPrivKeyGenerated", Q_ARG(QString, "PRIVATE~KEY-AAAA")));
    // The core is still alive here, so the key has to be stored by the time the slot returns, not
    // at shutdown.
    QCOMPARE(dir.value("Network/SamPrivKey").toString(), QString("PRIVATE~KEY-AAAA"));
    QCOMPARE(dir.value("Network/SamHost").toString(), existsBefore ? QString("10.0.0.4") : QString());
    QCOMPARE(QFile::permissions(dir.iniPath()),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

// Gender is matched exactly: "Male" and "Female" pass, while other case, a short form or a leading
// space gives an empty string. Age is kept if it is a whole number and becomes 0 otherwise.
void tst_Core::ownInfosFollowTheGenderAndAgeRules_data()
{
    QTest::addColumn<QString>("gender");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QString>("expectedGender");
    QTest::addColumn<int>("expectedAge");

    QTest::newRow("Male") << "Male"
                          << "30"
                          << "Male" << 30;
    QTest::newRow("Female") << "Female"
                            << "99"
                            << "Female" << 99;
    QTest::newRow("lower case female") << "female"
                                       << "0"
                                       << "" << 0;
    QTest::newRow("lower case male") << "male"
                                     << "1"
                                     << "" << 1;
    QTest::newRow("F") << "F"
                       << "1"
                       << "" << 1;
    QTest::newRow("padded Male") << " Male"
                                 << "1"
                                 << "" << 1;
    QTest::newRow("empty") << ""
                           << "1"
                           << "" << 1;
    QTest::newRow("age abc") << "Male"
                             << "abc"
                             << "Male" << 0;
    // The text is not cut to 2: a number with a fraction fails as a whole, just like "abc".
    QTest::newRow("age with a fraction") << "Male"
                                         << "2.5"
                                         << "Male" << 0;
}

// Nickname and interests are checked with each row too, since a rejected gender or age must leave
// the other fields untouched.
void tst_Core::ownInfosFollowTheGenderAndAgeRules()
{
    QFETCH(QString, gender);
    QFETCH(QString, age);
    QFETCH(QString, expectedGender);
    QFETCH(int, expectedAge);
    const TestProgramDir dir;
    dir.setValue("User-Infos/Nickname", QString::fromUtf8("Zoë"));
    dir.setValue("User-Infos/Gender", gender);
    dir.setValue("User-Infos/Age", age);
    dir.setValue("User-Infos/Interests", "chess\nclimbing");
    CCore core;
    const RecivedInfos infos = core.getUserInfos();
    QCOMPARE(infos.Nickname, QString::fromUtf8("Zoë"));
    QCOMPARE(infos.Gender, expectedGender);
    QCOMPARE(infos.Age, expectedAge);
    QCOMPARE(infos.Interests, QString("chess\nclimbing"));
}

void tst_Core::dumpBeforeAnySessionShowsAnEmptyController()
{
    const TestProgramDir dir;
    CCore core;
    // The contact has no stream, so it must leave no trace in the dump.
    QVERIFY(core.addNewUser("Ann", testDestination(1), 0, true));
    QCOMPARE(core.getConnectionDump(),
        "< Stream Controller >\n\tNetwork:\tI2P\n\tStreamControllerBridgeName:\t\n" + separator
            + "< Streams >\n" + separator);
}

void tst_Core::dumpOfAStoppedManagerSaysSo()
{
    const TestProgramDir dir;
    CCore core;
    // Stopping the manager replaces the whole dump with one fixed sentence, and a restart brings
    // the normal layout back without going online.
    core.getConnectionManager()->stop();
    QCOMPARE(core.getConnectionDump(), QString("The Core is stopped !"));
    core.getConnectionManager()->restart();
    QVERIFY(core.getConnectionDump().startsWith("< Stream Controller >\n"));
}

void tst_Core::quittingTakesConnectedContactsOffline()
{
    QTemporaryDir soundDir;
    const QString offlineSound = soundDir.filePath("offline.wav");
    QFile sound(offlineSound);
    QVERIFY(sound.open(QIODevice::WriteOnly));
    sound.close();
    QStringList played;
    // The player is shared by the whole class and the lambda refers to a local list, so the
    // previous player is put back before this function ends.
    const CSoundManager::Player previous
        = CSoundManager::setPlayer([&played](const QString& file) { played << QFileInfo(file).fileName(); });

    const TestProgramDir dir;
    dir.setValue("Sound/Enable/User_go_Offline", true);
    dir.setValue("Sound/SoundFilePath/User_go_Offline", offlineSound);
    // Held by pointer so that the test can destroy the core at a chosen moment and look at the
    // results afterwards.
    auto core = std::make_unique<CCore>();
    QVERIFY(core->addNewUser("Online", testDestination(1), 3, true));
    QVERIFY(core->addNewUser("Reconnecting", testDestination(2), 4, true));
    QVERIFY(core->addNewUser("Offline", testDestination(3), 0, true));
    QVERIFY(core->addNewUser("Error", testDestination(4), 0, true));
    CUser* online = core->getUserByI2PDestination(testDestination(1));
    // Of the four contacts this is the connected one, away or not, and so the one whose leaving
    // must be heard. Those reconnecting, offline or in error must stay silent.
    online->setConnectionStatus(CONNECTION_ONLINE);
    online->setOnlineState(ONLINESTATE_AWAY);
    core->getUserByI2PDestination(testDestination(2))->setConnectionStatus(CONNECTION_TRYTOCONNECT);
    core->getUserByI2PDestination(testDestination(4))->setConnectionStatus(CONNECTION_ERROR);
    core->getUserByI2PDestination(testDestination(3))->setInvisible(true);
    // Emptied so that whatever the file holds at the end was written while the core shut down.
    dir.writeFile("users.config", QByteArray());
    // Drops any sound caused by the status changes of the setup.
    played.clear();

    // The main window still rebuilds its list while the core goes: the contacts must still be there.
    QList<int> contactsSeen;
    // reset() clears the unique_ptr before it deletes the core, so the lambda would find a null
    // pointer in core while the destructor runs. The raw pointer still reaches the object.
    CCore* raw = core.get();
    connect(raw, &CCore::signUserStatusChanged, raw,
        [raw, &contactsSeen] { contactsSeen << int(raw->getUserList().size()); });
    core.reset();
    CSoundManager::setPlayer(previous);

    QCOMPARE(played, QStringList { "offline.wav" });
    // Without at least one signal the loop below would pass without checking anything.
    QVERIFY(!contactsSeen.isEmpty());
    for (int seen : std::as_const(contactsSeen))
        QCOMPARE(seen, 4);
    const QByteArray file = dir.readFile("users.config");
    QCOMPARE(file.count("Nick:\t"), 4);
    // The invisible flag was set after the contact was added, so finding it here shows that the
    // shutdown saves the current state. Records use CRLF line ends.
    QVERIFY(file.contains(
        "Nick:\tOffline\r\nI2PDest:\t" + testDestination(3).toLatin1() + "\r\nInvisible:\ttrue\r\n"));
}

QTEST_MAIN(tst_Core)
#include "tst_core.moc"
