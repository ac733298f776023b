// The keys of application.ini: defaults, conversions, where QSettings puts each key, and file modes.
#include "appconfig.h"
#include "serializedvalues.h"
#include "testprogramdir.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtTest>

using namespace AppConfig;

namespace {
// Lets a data row name its key by the path in the file. The comparison minds case, and an unknown
// path gives null.
const Key* keyAt(const QString& path)
{
    for (const Key* key : Keys::all)
        if (path == QLatin1String(key->path))
            return key;
    return nullptr;
}

// Mode 0600 as QFile::permissions() reports it to the owner: the Owner bits, and the User bits for
// what the current user may do. Compared as a whole, it also fails on any group or other bit.
QFile::Permissions ownerOnly()
{
    return QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
}
} // namespace

// Each test function works in a TestProgramDir of its own and so starts without the settings of
// another. Where a test looks at the file after a write, the writing Settings stands in an inner
// block or is a temporary: the save happens when the object ends, not in setValue().
class tst_AppConfig : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyKeyHasItsDefaultWithoutAFile_data();
    void everyKeyHasItsDefaultWithoutAFile();
    void incomingFolderDefaultFollowsTheProgramDirectory();
    void integersConvert_data();
    void integersConvert();
    void samPortIsHeldToTheSettingsRange_data();
    void samPortIsHeldToTheSettingsRange();
    void booleansConvert_data();
    void booleansConvert();
    void fontsConvert_data();
    void fontsConvert();
    void coloursConvert_data();
    void coloursConvert();
    void groupsAreFoundWhereQSettingsStoresThem_data();
    void groupsAreFoundWhereQSettingsStoresThem();
    void writtenKeysLandInTheirSections();
    void textsComeBackUnchanged();
    void writersMergeTheirKeys();
    void fileWithLinesQSettingsCannotParseIsStillSaved();
    void writtenFileIsPrivate_data();
    void writtenFileIsPrivate();
    void leftoversOfInterruptedSavesAreRemoved_data();
    void leftoversOfInterruptedSavesAreRemoved();
    void readingWritesNothing_data();
    void readingWritesNothing();
    void savingWritesTheSafeForm();
    void serializedValuesReadAsText_data();
    void serializedValuesReadAsText();
    void typedWritersStoreWhatTheirReadersTakeBack_data();
    void typedWritersStoreWhatTheirReadersTakeBack();
};

void tst_AppConfig::everyKeyHasItsDefaultWithoutAFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The path serves as the row's name too, so a failure names the key.
    const auto row = [](const char* path, const char* expected) { QTest::newRow(path) << path << expected; };
    // Defaults are compared as text for every kind of key, so numbers and booleans stand here in
    // the form the file would hold.
    row("General/Debug_Max_Message_count", "20");
    row("General/Waittime_between_rechecking_offline_users", "30000");
    row("General/current_Style", "");
    row("General/current_Style_sheet", "Default");
    row("General/AutoAcceptFileRecive", "false");
    row("Network/SamHost", "127.0.0.1");
    row("Network/SamPort", "7656");
    row("Network/TunnelName", "Wispline");
    row("Network/inbound.quantity", "1");
    row("Network/inbound.backupQuantity", "1");
    row("Network/inbound.length", "1");
    row("Network/outbound.quantity", "1");
    row("Network/outbound.backupQuantity", "1");
    row("Network/outbound.length", "1");
    // Has to agree with the rows above: the tunnel name as nickname, then the inbound and outbound
    // values in the same order.
    row("Network/SessionOptionString",
        "inbound.nickname=Wispline inbound.quantity=1 inbound.backupQuantity=1 inbound.length=1 "
        "outbound.quantity=1 outbound.backupQuantity=1 outbound.length=1");
    row("Network/SamPrivKey", "");
    row("Sound/Enable/User_go_Online", "true");
    row("Sound/Enable/User_go_Offline", "false");
    row("Sound/Enable/FileSend_Finished", "false");
    row("Sound/Enable/FileRecive_Incoming", "true");
    row("Sound/Enable/FileRecive_Finished", "false");
    row("Sound/Enable/NewChatMessage", "true");
    row("Sound/SoundFilePath/User_go_Online", "./sounds/Startup.wav");
    row("Sound/SoundFilePath/User_go_Offline", "");
    row("Sound/SoundFilePath/FileSend_Finished", "");
    row("Sound/SoundFilePath/FileRecive_Incoming", "./sounds/File.wav");
    row("Sound/SoundFilePath/FileRecive_Finished", "");
    row("Sound/SoundFilePath/NewChatMessage", "./sounds/Notify.wav");
    row("User-Infos/Nickname", "");
    row("User-Infos/Age", "0");
    row("User-Infos/Gender", "");
    row("User-Infos/Interests", "");
    row("Chat/DefaultFont", "Comic Sans MS,10");
    row("Chat/DefaultColor", "#000000");
    row("Chat/DoOverride", "false");
    row("Chat/FontForOverwrite", "Comic Sans MS,10");
    row("Chat/ColorForOverwrite", "#000000");
}

void tst_AppConfig::everyKeyHasItsDefaultWithoutAFile()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const TestProgramDir dir;
    const Key* key = keyAt(path);
    // A path in the table that is not in Keys::all fails here by name, before the pointer is used.
    QVERIFY2(key, qPrintable(path));
    QCOMPARE(Settings(dir.path()).text(*key), expected);
}

// This default depends on the directory and so has no row in the table above. Two directories in
// one process show that it is worked out for each Settings and not kept from the first.
void tst_AppConfig::incomingFolderDefaultFollowsTheProgramDirectory()
{
    const TestProgramDir first;
    const TestProgramDir second;
    QCOMPARE(Settings(first.path()).text(Keys::IncomingFileFolder), first.path() + "/Incoming");
    QCOMPARE(Settings(second.path()).text(Keys::IncomingFileFolder), second.path() + "/Incoming");

    // A stored value wins over the directory's default.
    second.setValue("General/IncomingFileFolder", "/srv/inbox");
    QCOMPARE(Settings(second.path()).text(Keys::IncomingFileFolder), QString("/srv/inbox"));
}

// The whole text has to be a decimal number, or the result is 0: "12abc" does not give 12, nor
// "0x10" 16. A stored text that fails gives 0 and not the key's default of 20, which is for a
// missing key.
void tst_AppConfig::integersConvert_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "42" << 42;
    QTest::newRow("negative") << "-7" << -7;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("word") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("trailing letters") << "12abc" << 0;
    QTest::newRow("fraction") << "1.5" << 0;
    QTest::newRow("hexadecimal") << "0x10" << 0;
}

void tst_AppConfig::integersConvert()
{
    QFETCH(QString, stored);
    QFETCH(int, expected);
    const TestProgramDir dir;
    dir.setValue("General/Debug_Max_Message_count", stored);
    QCOMPARE(Settings(dir.path()).integer(Keys::DebugMaxMessageCount), expected);
}

// Values are held to 0 to 65000, and a text that is no number gives 0. The default 7656 is used
// only when the key is missing.
void tst_AppConfig::samPortIsHeldToTheSettingsRange_data()
{
    // A QVariant can say "no key" apart from an empty text, which a QString column would blur.
    QTest::addColumn<QVariant>("stored"); // invalid: no key
    QTest::addColumn<int>("port");
    QTest::newRow("no key") << QVariant() << 7656;
    QTest::newRow("in range") << QVariant("4447") << 4447;
    QTest::newRow("the top") << QVariant("65000") << 65000;
    QTest::newRow("past the top") << QVariant("65001") << 65000;
    // Cut to 16 bits this would be 98913 - 65536 = 33377, a port that looks valid. The row shows
    // that the number is held at the top and does not wrap.
    QTest::newRow("past 16 bits") << QVariant("98913") << 65000;
    QTest::newRow("negative") << QVariant("-1") << 0;
    QTest::newRow("not a number") << QVariant("port") << 0;
}

void tst_AppConfig::samPortIsHeldToTheSettingsRange()
{
    QFETCH(QVariant, stored);
    QFETCH(int, port);
    const TestProgramDir dir;
    // Without this call the key stays out of the file, and the default is what gets read.
    if (stored.isValid())
        dir.setValue("Network/SamPort", stored);
    QCOMPARE(Settings(dir.path()).samPort(), port);
}

// Follows QVariant's rule for strings: empty, "0" and "false" in any case are false, and
// everything else is true. That includes "no" and "00", so a file edited by hand can switch an
// option on with a word meant to switch it off.
void tst_AppConfig::booleansConvert_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("expected");
    QTest::newRow("true") << "true" << true;
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("False") << "False" << false;
    QTest::newRow("FALSE") << "FALSE" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("no is not false") << "no" << true;
    QTest::newRow("00 is not 0") << "00" << true;
}

void tst_AppConfig::booleansConvert()
{
    QFETCH(QString, stored);
    QFETCH(bool, expected);
    const TestProgramDir dir;
    dir.setValue("General/AutoAcceptFileRecive", stored);
    QCOMPARE(Settings(dir.path()).boolean(Keys::AutoAcceptFileRecive), expected);
}

void tst_AppConfig::fontsConvert_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("unparsable");
    QFont boldItalic(QStringLiteral("Serif"), 13);
    boldItalic.setBold(true);
    boldItalic.setItalic(true);
    // What font() gives back when the text cannot be parsed. Its family and size depend on the
    // platform, so the rows below take them from this object rather than from fixed values.
    const QFont unparsed;

    // A family and a size are enough for QFont::fromString(); bold and italic then stay off.
    QTest::newRow("default text") << "Comic Sans MS,10"
                                  << "Comic Sans MS" << 10 << false << false << false;
    QTest::newRow("QFont::toString text") << boldItalic.toString() << "Serif" << 13 << true << true << false;
    // Three fields are refused as a whole: the family and size in front of the bad field are not
    // taken over either.
    QTest::newRow("three fields leave the font as built")
        << "Serif,13,x" << unparsed.family() << unparsed.pointSize() << unparsed.bold() << unparsed.italic()
        << true;
    QTest::newRow("empty leaves the font as built")
        << "" << unparsed.family() << unparsed.pointSize() << unparsed.bold() << unparsed.italic() << true;
}

void tst_AppConfig::fontsConvert()
{
    QFETCH(QString, stored);
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, unparsable);
    const TestProgramDir dir;
    dir.setValue("Chat/DefaultFont", stored);
    // QFont warns about such a text. The expectation has to be set before the read, and it also
    // fails the test if the warning does not come.
    if (unparsable)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QFont::fromString: Invalid description"));
    const QFont font = Settings(dir.path()).font(Keys::ChatDefaultFont);
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pointSize(), pointSize);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), italic);
}

// A text that names no colour gives an invalid QColor, not the default black, so a caller can tell
// the two apart.
void tst_AppConfig::coloursConvert_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::newRow("default") << "#000000" << true << "#000000";
    QTest::newRow("lower case") << "#336699" << true << "#336699";
    // QColor::name() answers in lower case whatever the case of the stored text.
    QTest::newRow("upper case") << "#ABCDEF" << true << "#abcdef";
    QTest::newRow("colour name") << "red" << true << "#ff0000";
    QTest::newRow("nonsense is invalid") << "nonsense" << false << QString();
    QTest::newRow("empty is invalid") << "" << false << QString();
}

void tst_AppConfig::coloursConvert()
{
    QFETCH(QString, stored);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    const TestProgramDir dir;
    dir.setValue("Chat/DefaultColor", stored);
    const QColor colour = Settings(dir.path()).color(Keys::ChatDefaultColor);
    QCOMPARE(colour.isValid(), valid);
    // An invalid QColor also calls itself #000000, so its name would say nothing here.
    if (valid)
        QCOMPARE(colour.name(), name);
}

void tst_AppConfig::groupsAreFoundWhereQSettingsStoresThem_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("debugCount");
    QTest::addColumn<bool>("onlineSound");
    QTest::addColumn<QString>("onlineFile");

    // QSettings keeps [General] for keys without a group and therefore writes a group that is
    // really called General as [%General].
    QTest::newRow("General as [%General]")
        << QByteArray("[%General]\r\nDebug_Max_Message_count=5\r\n") << 5 << true << "./sounds/Startup.wav";
    // The 5 belongs to a key without a group here, so General/Debug_Max_Message_count is missing
    // and its default 20 is read.
    QTest::newRow("[General] holds keys outside any group")
        << QByteArray("[General]\nDebug_Max_Message_count=5\n") << 20 << true << "./sounds/Startup.wav";
    // Only the first part of a path becomes a section. Further parts stay in the key's name,
    // joined by a backslash: Sound/Enable/User_go_Online is the line Enable\User_go_Online under
    // [Sound].
    QTest::newRow("sound sub-groups under [Sound]")
        << QByteArray("[Sound]\nEnable\\User_go_Online=false\nSoundFilePath\\User_go_Online=/x/online.wav\n")
        << 20 << false << "/x/online.wav";
}

void tst_AppConfig::groupsAreFoundWhereQSettingsStoresThem()
{
    QFETCH(QByteArray, file);
    QFETCH(int, debugCount);
    QFETCH(bool, onlineSound);
    QFETCH(QString, onlineFile);
    const TestProgramDir dir;
    dir.writeFile("application.ini", file);
    const Settings settings(dir.path());
    // Each row states all three values, so keys its file does not hold are checked to keep their
    // defaults.
    QCOMPARE(settings.integer(Keys::DebugMaxMessageCount), debugCount);
    QCOMPARE(settings.boolean(Keys::SoundEnableUserGoOnline), onlineSound);
    QCOMPARE(settings.text(Keys::SoundFileUserGoOnline), onlineFile);
}

void tst_AppConfig::writtenKeysLandInTheirSections()
{
    const TestProgramDir dir;
    {
        Settings settings(dir.path());
        settings.setValue(Keys::DebugMaxMessageCount, "7");
        settings.setValue(Keys::SoundEnableNewChatMessage, "false");
        settings.setValue(Keys::SoundFileNewChatMessage, "/x/chat.wav");
    }
    const QString text = QString::fromLatin1(dir.readFile("application.ini"));
    // The blanks in the pattern span the line end, whichever form it has, and tie the key to the
    // header right above it.
    QVERIFY2(
        text.contains(QRegularExpression("\\[%General\\]\\s+Debug_Max_Message_count=7")), qPrintable(text));
    // Four backslashes in the source are two in the pattern and match one in the file. The pattern
    // also expects the Enable key before the SoundFilePath key.
    QVERIFY2(text.contains(QRegularExpression("\\[Sound\\]\\s+Enable\\\\NewChatMessage=false\\s+"
                                              "SoundFilePath\\\\NewChatMessage=/x/chat.wav")),
        qPrintable(text));
}

void tst_AppConfig::textsComeBackUnchanged()
{
    const TestProgramDir dir;
    // Holds what an INI line could trip over: letters outside Latin-1, a line break, a tab,
    // quotes, and the comma, semicolon and equals sign, which have a meaning of their own in the
    // format.
    const QString interests = QStringLiteral("Grüße, 日本語\nsecond line; = and \"quotes\"\ttab");
    // The temporary object ends with this statement, which saves the file, so the next line reads
    // what was stored and not what an open object remembers.
    Settings(dir.path()).setValue(Keys::UserInterests, interests);
    QCOMPARE(Settings(dir.path()).text(Keys::UserInterests), interests);

    // Escapes keep a line break inside the one line of the key.
    const QByteArray file = dir.readFile("application.ini");
    // One line end after the section header and one after the key; a raw line break in the value
    // would make it three.
    QCOMPARE(file.count('\n'), 2);
    QVERIFY2(file.contains("Interests=\""), file.constData());
}

void tst_AppConfig::writersMergeTheirKeys()
{
    // The settings dialog keeps one object open while the core stores a key through another.
    const TestProgramDir dir;
    dir.setValue("Network/SamHost", "10.0.0.1");
    {
        // Opened before the core writes, so it has not seen SamPrivKey when it starts, and it
        // saves last. Were it to write back its own view of the whole file, the core's key would
        // be lost.
        Settings dialog(dir.path());
        {
            Settings core(dir.path());
            core.setValue(Keys::SamPrivKey, "KEY");
        }
        dialog.setValue(Keys::TunnelName, "Tunnel");
    }
    const Settings after(dir.path());
    QCOMPARE(after.text(Keys::SamPrivKey), QString("KEY"));
    QCOMPARE(after.text(Keys::TunnelName), QString("Tunnel"));
    // A key that neither of them touched has to survive both saves.
    QCOMPARE(after.text(Keys::SamHost), QString("10.0.0.1"));
}

void tst_AppConfig::fileWithLinesQSettingsCannotParseIsStillSaved()
{
    // Headers without their bracket, a key without a value: QSettings drops such lines when it saves, as it
    // always did with the file itself.
    const TestProgramDir dir;
    dir.writeFile("application.ini", "[\n[%General\nkey\n=value\n[User-Infos]\nAge=3\n");
    // A leading "@" starts QSettings' special forms and has to be escaped in the file, so this
    // name also checks that the escape is undone on reading.
    Settings(dir.path()).setValue(Keys::UserNickname, QStringLiteral("@Ann"));
    const Settings after(dir.path());
    QCOMPARE(after.text(Keys::UserNickname), QString("@Ann"));
    // The section after the broken lines is still read and kept.
    QCOMPARE(after.integer(Keys::UserAge), 3);
}

void tst_AppConfig::writtenFileIsPrivate_data()
{
    // The content of a 0644 file that exists before the write; null for none.
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("new file") << QByteArray();
    QTest::newRow("rewritten 0644 file") << QByteArray("[Network]\nSamHost=127.0.0.1\n");
    // The serialized value makes the save change the old text as well as add the key, so the file
    // mode is checked on that way too.
    QTest::newRow("0644 file first rewritten in its safe form") << QByteArray(
        "[Network]\nSamPrivKey=OLD\n[Chat]\nDefaultColor=@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)\n");
}

void tst_AppConfig::writtenFileIsPrivate()
{
    QFETCH(QByteArray, before);
    const TestProgramDir dir;
    // Null means that no file is written at all, which an empty QByteArray would not say.
    if (!before.isNull()) {
        dir.writeFile("application.ini", before);
        QFile::setPermissions(
            dir.iniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    {
        // setValue() leaves the file on disk as it was; the closing brace of this block does the
        // save.
        Settings settings(dir.path());
        settings.setValue(Keys::SamPrivKey, "PRIVATE");
        // Nothing reaches the file others may read before the private copy replaces it whole.
        QCOMPARE(dir.readFile("application.ini"), before.isNull() ? QByteArray() : before);
    }
    // The 0644 of the old file must not pass to the new one, which now holds the private key.
    QCOMPARE(QFile::permissions(dir.iniPath()), ownerOnly());
    QCOMPARE(Settings(dir.path()).text(Keys::SamPrivKey), QString("PRIVATE"));
    {
        Settings settings(dir.path());
        // Removing a key rewrites the file too and has to keep the mode.
        settings.remove(Keys::SamPrivKey);
    }
    QCOMPARE(QFile::permissions(dir.iniPath()), ownerOnly());
    // Neither a working copy nor a lock file may stay beside the settings.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "application.ini" });
}

// A leftover is the name of one of the two files, then the save mark, then exactly six letters or
// digits. The rows change one part at a time, so that loosening the match, and with it deleting a
// user's file, fails a row. The "/" and "@" at the end of a name are marks for the test and not
// part of the name.
void tst_AppConfig::leftoversOfInterruptedSavesAreRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");
    QTest::newRow("contact list's copy") << "users.config.wispline-save-AbCdEf" << true;
    QTest::newRow("settings' copy") << "application.ini.wispline-save-x9Y8z7" << true;
    QTest::newRow("capitals") << "users.config.wispline-save-QWERTZ" << true;
    QTest::newRow("folder of a merge") << "application.ini.wispline-save-Mq3xZa/" << true;
    // Names a person gives a copy of their own.
    QTest::newRow("a backup") << "users.config.backup" << false;
    QTest::newRow("a settings file kept aside") << "application.ini.before" << false;
    // Six fitting characters after the file's name are not enough without the save mark.
    QTest::newRow("letters and digits") << "application.ini.2024ab" << false;
    QTest::newRow("six capitals") << "users.config.QWERTZ" << false;
    QTest::newRow("the contact list itself") << "users.config" << false;
    QTest::newRow("QSettings' lock") << "application.ini.lock" << false;
    QTest::newRow("five letters") << "users.config.wispline-save-ABCDE" << false;
    QTest::newRow("seven letters") << "users.config.wispline-save-ABCDEFG" << false;
    QTest::newRow("not a letter") << "application.ini.wispline-save-AB-DEF" << false;
    QTest::newRow("another file's copy") << "other.ini.wispline-save-ABCDEF" << false;
    QTest::newRow("hidden") << ".users.config.wispline-save-ABCDEF" << false;
    // The name fits in full, yet a link is left alone: a save makes files and folders.
    QTest::newRow("a link in the copy's name") << "users.config.wispline-save-LinkAB@" << false;
}

void tst_AppConfig::leftoversOfInterruptedSavesAreRemoved()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);
    const TestProgramDir dir;
    dir.writeFile("application.ini", "[Network]\nSamPrivKey=KEY\n");
    dir.writeFile("users.config", "Nick:\tAnn\r\n");
    // "/" at the end: a folder holding what QSettings leaves; "@": a link to a file of the user's.
    QString entry = name;
    if (entry.endsWith('/')) {
        entry.chop(1);
        QVERIFY(QDir(dir.path()).mkdir(entry));
        dir.writeFile(entry + "/application.ini", "[Network]\nSamPrivKey=KEY\n");
        dir.writeFile(entry + "/application.ini.lock", "");
    } else if (entry.endsWith('@')) {
        entry.chop(1);
        dir.writeFile("mine.txt", "keep me");
        QVERIFY(QFile::link(dir.filePath("mine.txt"), dir.filePath(entry)));
    } else if (!QFile::exists(dir.filePath(entry))) {
        dir.writeFile(entry, "[Network]\nSamPrivKey=KEY\n");
    }
    // A folder of the user's is no save's copy, whatever its name.
    QVERIFY(QDir(dir.path()).mkdir("application.ini.FOLDER"));

    removeInterruptedSaves(dir.path());
    // exists() follows a link and would say no for one whose target is gone, so the link itself is
    // asked about as well.
    QCOMPARE(QFileInfo(dir.filePath(entry)).exists() || QFileInfo(dir.filePath(entry)).isSymLink(), !removed);
    // The real files stand beside the leftovers and share the start of their names; they have to
    // come through byte for byte.
    QCOMPARE(dir.readFile("application.ini"), QByteArray("[Network]\nSamPrivKey=KEY\n"));
    QCOMPARE(dir.readFile("users.config"), QByteArray("Nick:\tAnn\r\n"));
    QVERIFY(QFileInfo(dir.filePath("application.ini.FOLDER")).isDir());
    // Not only the link but the file it points to has to be untouched.
    if (name.endsWith('@'))
        QCOMPARE(dir.readFile("mine.txt"), QByteArray("keep me"));
}

void tst_AppConfig::readingWritesNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::newRow("plain values") << QByteArray("[Network]\nSamHost=10.1.1.1\n") << "10.1.1.1";
    // Another program's file: QSettings would deserialize these; they are read as text, the file kept.
    QTest::newRow("serialized values") << QByteArray(
        "[Network]\nSamHost=10.1.1.1\nTunnelName=@Variant(\\0\\0\\0"
        "\\v\\xff\\xff\\xff\\xff)\n[Chat]\nDefaultColor=@DateTime("
        "\\0\\0\\0\\x10\\0)\n") << "10.1.1.1";
    // The length is given because the text holds NUL characters, which would end a plain C string:
    // 9 characters up to the bracket, 5 inside and the closing one make 15.
    QTest::newRow("a serialized host") << QByteArray("[Network]\nSamHost=@Variant(\\0\\0\\0\\n\\0)\n")
                                       << QString::fromLatin1("@Variant(\0\0\0\n\0)", 15);
}

void tst_AppConfig::readingWritesNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    const TestProgramDir dir;
    {
        // Reading every key gives its default without creating the file.
        const Settings settings(dir.path());
        for (const Key* key : Keys::all)
            settings.text(*key);
    }
    QVERIFY(!QFile::exists(dir.iniPath()));

    // Mode 0644 with the User bits included, so that the same value can be set here and compared
    // with what permissions() reports later.
    const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;
    dir.writeFile("application.ini", file);
    QFile::setPermissions(dir.iniPath(), shared);
    // A second copy in another folder puts atPath(), which takes a file and not a program
    // directory, under the same rule.
    const QString elsewhere = dir.filePath("work/application.ini");
    QVERIFY(QDir().mkpath(dir.filePath("work")));
    QVERIFY(QFile::copy(dir.iniPath(), elsewhere));
    QFile::setPermissions(elsewhere, shared);
    {
        const Settings settings(dir.path());
        QCOMPARE(settings.text(Keys::SamHost), host);
        QVERIFY(settings.contains(Keys::SamHost));
        // contains() asks for a stored key; this one is not in the file.
        QVERIFY(!settings.contains(Keys::ObsoleteDestination));
        for (const Key* key : Keys::all)
            settings.text(*key);
        QCOMPARE(Settings::atPath(elsewhere).text(Keys::SamHost), host);
    }
    // Compared after the Settings objects have ended, since that is the moment when a save would
    // happen. Both the bytes and the mode have to be as they were.
    QCOMPARE(dir.readFile("application.ini"), file);
    QCOMPARE(QFile::permissions(dir.iniPath()), shared);
    QCOMPARE(dir.readFile("work/application.ini"), file);
    QCOMPARE(QFile::permissions(elsewhere), shared);
}

void tst_AppConfig::serializedValuesReadAsText_data()
{
    // The value of Interests as written, its safe form, and the text read.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("text");
    // A QStringList of 0xffffffff entries: QSettings would reserve them all.
    const QByteArray list("Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)");
    // The same bytes after QSettings' escapes are resolved: 9 characters, 8 bytes and the closing
    // bracket make the length of 18.
    const QString listText = QString::fromLatin1("@Variant(\0\0\0\x0b\xff\xff\xff\xff)", 18);

    // A second "@" in front is QSettings' own escape for a text that begins with one. The value
    // then reads as plain text, and nothing is deserialized.
    QTest::newRow("serialized list") << "@" + list << "@@" + list << listText;
    QTest::newRow("date and time form") << QByteArray("@DateTime(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xff)")
                                        << QByteArray("@@DateTime(\\0\\0\\0\\v\\0\\xff\\xff\\xff\\xff)")
                                        << QString::fromLatin1("@DateTime(\0\0\0\x0b\0\xff\xff\xff\xff)", 20);
    // QSettings resolves escapes before it looks at the first character, so \x40 is an "@" like
    // any other. The added one goes in front of the escape, which stays as written.
    QTest::newRow("at sign as an escape") << "\\x40" + list << "@\\x40" + list << listText;
    QTest::newRow("at sign as an octal escape") << "\\100" + list << "@\\100" + list << listText;
    // The value begins inside the quotes, so the added "@" goes there and not before the blanks or
    // the quote.
    QTest::newRow("in quotes after blanks") << "  \"@" + list + '"' << "  \"@@" + list + '"' << listText;
    // QSettings drops an escape it does not know, which leaves the "@" as the first character of
    // the value.
    QTest::newRow("after a skipped escape") << "\\q@" + list << "\\q@@" + list << listText;
    // A backslash at the line end joins the next line to the value, so an "@" that looks like the
    // start of a new line is still the value's beginning.
    QTest::newRow("after a joined line end") << "\\\r\n@" + list << "\\\r\n@@" + list << listText;
    // The comma makes this a list, whose elements QSettings decodes one by one. A list of two has
    // no single text, so text() is empty.
    QTest::newRow("one element of a list") << "@" + list + ", tea"
                                           << "@@" + list + ", tea" << QString();

    // The conversion has to leave its own result alone; otherwise each save would add one more
    // "@".
    QTest::newRow("doubled at sign stays") << "@@" + list << "@@" + list << listText;
    QTest::newRow("no closing bracket stays")
        << QByteArray("@Variant(x") << QByteArray("@Variant(x") << "@Variant(x";
    // Only an "@" at the beginning of a value starts a special form.
    QTest::newRow("inside a text stays") << "tea @" + list << "tea @" + list << "tea " + listText;
    // This form holds plain bytes and no serialized object, so it may stay, and it reads as the
    // text inside.
    QTest::newRow("byte array form stays")
        << QByteArray("@ByteArray(tea)") << QByteArray("@ByteArray(tea)") << "tea";
    // The line starts with a semicolon and is no key, although it has the look of one.
    QTest::newRow("comment line stays") << "tea\n;Age=@" + list << "tea\n;Age=@" + list << "tea";
    // What follows the bracket on a section line is no key either, so it is left as it is.
    QTest::newRow("section line stays")
        << "tea\n[Chat]DefaultColor=@" + list << "tea\n[Chat]DefaultColor=@" + list << "tea";
}

void tst_AppConfig::serializedValuesReadAsText()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);
    const TestProgramDir dir;
    const QByteArray head("[User-Infos]\nNickname=Ann\nInterests=");
    const QByteArray file = head + value + "\n";
    // The result is set and equal to the input in the rows where nothing has to change. The rest
    // of the file, here the section and the nickname, passes through unchanged.
    QCOMPARE(withoutSerializedValues(file), std::optional<QByteArray>(head + stored + "\n"));
    dir.writeFile("application.ini", file);
    {
        const Settings settings(dir.path());
        QCOMPARE(settings.text(Keys::UserInterests), text);
        QCOMPARE(settings.text(Keys::UserNickname), QString("Ann"));
    }
    // Reading worked on a converted text, and the file itself still holds the original form; the
    // next line reads it a second time from there.
    QCOMPARE(dir.readFile("application.ini"), file);
    QCOMPARE(Settings(dir.path()).text(Keys::UserInterests), text);
}

void tst_AppConfig::savingWritesTheSafeForm()
{
    // The first save of the program puts the doubled "@" into the file; QSettings then reads the file itself
    // as text, and the program's own writes stay so.
    const TestProgramDir dir;
    const QByteArray list("@Variant(\\0\\0\\0\\v\\xff\\xff\\xff\\xff)");
    const QString listText = QString::fromLatin1("@Variant(\0\0\0\x0b\xff\xff\xff\xff)", 18);
    dir.writeFile("application.ini",
        "[User-Infos]\nNickname=Ann\nInterests=" + list + "\n[Chat]\nDefaultColor=" + list + ", tea\n");
    QFile::setPermissions(
        dir.iniPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    {
        Settings settings(dir.path());
        QCOMPARE(settings.text(Keys::UserInterests), listText);
        // Any changed key brings about the save; the serialized values themselves are not touched
        // by the program.
        settings.setValue(Keys::UserAge, "7");
        // The pending change must not alter how the other values read in the same object.
        QCOMPARE(settings.text(Keys::UserInterests), listText);
    }
    QCOMPARE(QFile::permissions(dir.iniPath()), ownerOnly());
    // Plain QSettings, without the conversion that Settings does on reading, shows that the file
    // is now harmless by its own content.
    const QSettings raw(dir.iniPath(), QSettings::IniFormat);
    // Compared as a QVariant, so it has to be a string and not a list that happens to convert.
    QCOMPARE(raw.value("User-Infos/Interests"), QVariant(listText));
    // As a process that did not write the file reads it: an element with a NUL is stored in QSettings' string
    // form.
    QCOMPARE(raw.value("Chat/DefaultColor").toStringList(), (QStringList { listText, "tea" }));
    QVERIFY(!raw.value("Chat/DefaultColor").canConvert<QColor>());
    const Settings after(dir.path());
    QCOMPARE(after.text(Keys::UserInterests), listText);
    QCOMPARE(after.text(Keys::UserNickname), QString("Ann"));
    QCOMPARE(after.integer(Keys::UserAge), 7);
}

void tst_AppConfig::typedWritersStoreWhatTheirReadersTakeBack_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("line"); // as it stands in the file
    // The family has a blank and toString() puts commas between its fields, which would make a
    // list of the value, so the expected line has it in quotes.
    QFont font(QStringLiteral("DejaVu Serif"), 13);
    font.setBold(true);
    font.setItalic(true);
    QTest::newRow("integer") << "General/Waittime_between_rechecking_offline_users" << QVariant(99999000)
                             << QByteArray("Waittime_between_rechecking_offline_users=99999000");
    QTest::newRow("negative integer") << "User-Infos/Age" << QVariant(-5) << QByteArray("Age=-5");
    QTest::newRow("true") << "Chat/DoOverride" << QVariant(true) << QByteArray("DoOverride=true");
    // The path has three parts, so the line carries the sub-group before a backslash, as in the
    // section tests above.
    QTest::newRow("false") << "Sound/Enable/User_go_Online" << QVariant(false)
                           << QByteArray("Enable\\User_go_Online=false");
    QTest::newRow("font") << "Chat/DefaultFont" << QVariant(font)
                          << "DefaultFont=\"" + font.toString().toLatin1() + '"';
    // 255, 0 and 128 are ff, 00 and 80 in hexadecimal.
    QTest::newRow("colour") << "Chat/ColorForOverwrite" << QVariant(QColor(255, 0, 128))
                            << QByteArray("ColorForOverwrite=#ff0080");
}

void tst_AppConfig::typedWritersStoreWhatTheirReadersTakeBack()
{
    QFETCH(QString, path);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, line);
    const TestProgramDir dir;
    // The path in a row has to be one of Keys::all, as the result is used at once.
    const Key& key = *keyAt(path);
    {
        Settings settings(dir.path());
        // The kind noted in the key picks the writer here and the matching reader below, so a new
        // kind needs a case in both.
        switch (key.kind) {
        case Kind::Integer:
            settings.setInteger(key, value.toInt());
            break;
        case Kind::Boolean:
            settings.setBoolean(key, value.toBool());
            break;
        case Kind::Font:
            settings.setFont(key, value.value<QFont>());
            break;
        case Kind::Color:
            settings.setColor(key, value.value<QColor>());
            break;
        case Kind::Text:
            // Text keys have no typed writer to test, so such a row is a mistake in the table.
            // QFAIL also leaves the function.
            QFAIL("a text key");
        }
    }
    const QByteArray file = dir.readFile("application.ini");
    // Whole lines are compared, so extra characters around the value fail, a carriage return at
    // the end among them.
    QVERIFY2(file.split('\n').contains(line), file.constData());
    // A new object, so the value comes from the file and not from the one that wrote it.
    const Settings settings(dir.path());
    switch (key.kind) {
    case Kind::Integer:
        QCOMPARE(settings.integer(key), value.toInt());
        break;
    case Kind::Boolean:
        QCOMPARE(settings.boolean(key), value.toBool());
        break;
    case Kind::Font:
        QCOMPARE(settings.font(key), value.value<QFont>());
        break;
    case Kind::Color:
        QCOMPARE(settings.color(key), value.value<QColor>());
        break;
    case Kind::Text:
        // Not reached with a text key, as the first switch has already returned.
        break;
    }
}

// The font rows need a GUI application object, so the guiless form of this macro would not do.
QTEST_MAIN(tst_AppConfig)
#include "tst_appconfig.moc"
