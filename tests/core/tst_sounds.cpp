// Which WAV file each event would play: defaults, settings, mute, missing files, and the contacts' wiring.
#include "CCore.h"
#include "CSoundManager.h"
#include "CUser.h"
#include "testprogramdir.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// The index is the event number that the tests pass to trigger(), and eventKeys below must keep
// the same order: 5 is slotNewChatMessage here and NewChatMessage there. Loops up to
// CSoundManager::EventCount index both arrays, so a new event needs an entry in each.
const char* const eventSlots[] = { "slotUserGoOnline", "slotUserGoOffline", "slotFileSendFinished",
    "slotFileReciveIncoming", "slotFileReciveFinished", "slotNewChatMessage" };
const char* const eventKeys[] = { "User_go_Online", "User_go_Offline", "FileSend_Finished",
    "FileRecive_Incoming", "FileRecive_Finished", "NewChatMessage" };

// 10 ms of silence, 8 kHz mono 16-bit PCM.
QByteArray shortWav()
{
    // 160 bytes are 80 samples of two bytes, which at 8000 samples a second last 10 ms.
    const QByteArray samples(160, '\0');
    // WAV numbers are stored with the lowest byte first: 196 becomes C4 00 00 00. The length is
    // passed on return because the bytes hold zeros, at which a QByteArray made from the bare
    // pointer would end.
    const auto le32 = [](quint32 v) {
        const char bytes[] = { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
        return QByteArray(bytes, 4);
    };
    const auto le16 = [](quint16 v) {
        const char bytes[] = { char(v), char(v >> 8) };
        return QByteArray(bytes, 2);
    };
    // The RIFF size counts what follows it, 36 header bytes and the samples, here 196. The byte
    // rate 16000 is 8000 samples times the 2 bytes of a frame, so these fields must change
    // together.
    return "RIFF" + le32(quint32(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1)
        + le32(8000) + le32(16000) + le16(2) + le16(16) + "data" + le32(quint32(samples.size())) + samples;
}

// Brings relative, absolute and symlinked spellings of one file to the same text, so that a played
// path can be compared with a created one. canonicalFilePath() is empty for a file that does not
// exist; the path then stays as given and still shows up in a failed comparison.
QString canonical(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}
} // namespace

// Each test runs in a temporary working directory with a player that writes down paths instead of
// making sound. A test writes settings and files, builds a manager or a core on them, raises
// events and compares the list of played paths. init() and cleanup() swap the process-wide
// directory and player in and out, so one test leaves nothing behind for the next.
class tst_Sounds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void defaultsPlayFromTheWorkingDirectory_data();
    void defaultsPlayFromTheWorkingDirectory();
    void everyEventPlaysItsConfiguredFile();
    void disabledEventsPlayNothing();
    void muteSilencesOnlyWhileSet();
    void unplayableFilesPlayNothing_data();
    void unplayableFilesPlayNothing();
    void defaultsAreNotLookedForInTheProgramDirectory();
    void contactsPlayTheirEvents();
    void soundsAreFreedWhetherTheyPlayOrNot_data();
    void soundsAreFreedWhetherTheyPlayOrNot();

private:
    QString makeFile(const QString& relativePath);
    void trigger(CSoundManager& sounds, int event) const;

    std::unique_ptr<QTemporaryDir> workDir;
    QString previousDir;
    QStringList played;
    CSoundManager::Player previousPlayer;
};

void tst_Sounds::init()
{
    previousDir = QDir::currentPath();
    workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(workDir->path()));
    played.clear();
    // The recorder captures this test object, so cleanup() has to put the former player back.
    previousPlayer = CSoundManager::setPlayer([this](const QString& file) { played << canonical(file); });
}

void tst_Sounds::cleanup()
{
    CSoundManager::setPlayer(previousPlayer);
    // The process leaves the temporary directory before reset() deletes it; otherwise its working
    // directory would no longer exist.
    QDir::setCurrent(previousDir);
    workDir.reset();
}

QString tst_Sounds::makeFile(const QString& relativePath)
{
    const QString path = workDir->filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("RIFF");
    return canonical(path);
}

// Calls the slot by its name, and invokeMethod() returns false when no such slot exists. Within
// one thread the call is direct, so what it plays is recorded on return. A failing QVERIFY leaves
// this helper, not the test that called it.
void tst_Sounds::trigger(CSoundManager& sounds, int event) const
{
    QVERIFY(QMetaObject::invokeMethod(&sounds, eventSlots[event]));
}

void tst_Sounds::defaultsPlayFromTheWorkingDirectory_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("file"); // relative to the working directory; empty: nothing plays
    QTest::newRow("contact online") << 0 << "sounds/Startup.wav";
    QTest::newRow("contact offline") << 1 << "";
    QTest::newRow("file sent") << 2 << "";
    QTest::newRow("file offered") << 3 << "sounds/File.wav";
    QTest::newRow("file received") << 4 << "";
    QTest::newRow("chat message") << 5 << "sounds/Notify.wav";
}

void tst_Sounds::defaultsPlayFromTheWorkingDirectory()
{
    QFETCH(int, event);
    QFETCH(QString, file);
    // All three files exist in each row, so a silent row is not silent for want of one of them.
    for (const char* name : { "sounds/Startup.wav", "sounds/File.wav", "sounds/Notify.wav" })
        makeFile(QString::fromLatin1(name));
    const TestProgramDir dir;
    CSoundManager sounds(dir.path());
    trigger(sounds, event);
    QCOMPARE(played, file.isEmpty() ? QStringList() : QStringList { canonical(workDir->filePath(file)) });
}

void tst_Sounds::everyEventPlaysItsConfiguredFile()
{
    const TestProgramDir dir;
    QStringList files;
    for (int event = 0; event < CSoundManager::EventCount; ++event) {
        const QString key = QString::fromLatin1(eventKeys[event]);
        // One file per event: a mixed-up key or slot would show as a wrong path or order in the
        // final comparison.
        files << makeFile("own/" + key + ".wav");
        dir.setValue("Sound/Enable/" + key, true);
        dir.setValue("Sound/SoundFilePath/" + key, workDir->filePath("own/" + key + ".wav"));
    }
    CSoundManager sounds(dir.path());
    for (int event = 0; event < CSoundManager::EventCount; ++event)
        trigger(sounds, event);
    QCOMPARE(played, files);
}

void tst_Sounds::disabledEventsPlayNothing()
{
    const TestProgramDir dir;
    for (int event = 0; event < CSoundManager::EventCount; ++event) {
        const QString key = QString::fromLatin1(eventKeys[event]);
        // The file exists and its path is set, which leaves the disabled switch as the reason for
        // the silence.
        makeFile(key + ".wav");
        dir.setValue("Sound/Enable/" + key, false);
        dir.setValue("Sound/SoundFilePath/" + key, "./" + key + ".wav");
    }
    CSoundManager sounds(dir.path());
    for (int event = 0; event < CSoundManager::EventCount; ++event)
        trigger(sounds, event);
    QCOMPARE(played, QStringList());
}

void tst_Sounds::muteSilencesOnlyWhileSet()
{
    const QString notify = makeFile("sounds/Notify.wav");
    const TestProgramDir dir;
    CSoundManager sounds(dir.path());
    sounds.setMute(true);
    sounds.slotNewChatMessage();
    QCOMPARE(played, QStringList());
    sounds.setMute(false);
    sounds.slotNewChatMessage();
    // Exactly one entry: the message that came during the mute is not played afterwards.
    QCOMPARE(played, QStringList { notify });
}

void tst_Sounds::unplayableFilesPlayNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("empty path") << "";
    QTest::newRow("missing file") << "./sounds/none.wav";
    QTest::newRow("a folder") << "./sounds";
    QTest::newRow("a FIFO") << "./sounds/fifo.wav";
    QTest::newRow("unreadable file") << "./sounds/locked.wav";
}

void tst_Sounds::unplayableFilesPlayNothing()
{
    QFETCH(QString, path);
    QDir().mkpath(workDir->filePath("sounds"));
    // Opening a FIFO for reading blocks until someone writes to it, so this row would hang if the
    // file were simply opened to try it.
    QCOMPARE(::mkfifo(QFile::encodeName(workDir->filePath("sounds/fifo.wav")).constData(), 0600), 0);
    const QString locked = makeFile("sounds/locked.wav");
    QFile::setPermissions(locked, QFile::Permissions());
    // A user such as root reads the file despite its cleared permissions, and then the row has
    // nothing to show.
    if (path.endsWith("locked.wav") && QFile(locked).open(QIODevice::ReadOnly))
        QSKIP("this user reads any file");
    const TestProgramDir dir;
    dir.setValue("Sound/Enable/NewChatMessage", true);
    dir.setValue("Sound/SoundFilePath/NewChatMessage", path);
    CSoundManager sounds(dir.path());
    sounds.slotNewChatMessage();
    QCOMPARE(played, QStringList());
}

void tst_Sounds::defaultsAreNotLookedForInTheProgramDirectory()
{
    const TestProgramDir dir;
    QDir().mkpath(dir.filePath("sounds"));
    // The working directory has no sounds folder here, so a played path could come from the
    // program directory alone.
    QFile file(dir.filePath("sounds/Notify.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    CSoundManager sounds(dir.path());
    sounds.slotNewChatMessage();
    QCOMPARE(played, QStringList());
}

void tst_Sounds::contactsPlayTheirEvents()
{
    const QString online = makeFile("sounds/Startup.wav");
    const QString notify = makeFile("sounds/Notify.wav");
    const QString offline = makeFile("sounds/Offline.wav");
    const TestProgramDir dir;
    dir.setValue("Sound/Enable/User_go_Offline", true);
    dir.setValue("Sound/SoundFilePath/User_go_Offline", "./sounds/Offline.wav");
    CCore core;
    QVERIFY(core.addNewUser("Ann", testDestination(1), 0, true));
    CUser* ann = core.getUserByI2PDestination(testDestination(1));

    ann->setOnlineState(ONLINESTATE_ONLINE);
    QCOMPARE(played, QStringList { online });
    // Online to away is no new arrival, so the list still holds the single online sound.
    ann->setOnlineState(ONLINESTATE_AWAY);
    QCOMPARE(played, QStringList { online });
    ann->incomingMessageFromSystem("notice");
    ann->incomingNewChatMessage("message");
    // A system notice and a chat message each play the notify sound; the contact's own outgoing
    // message below adds none.
    QCOMPARE(played, (QStringList { online, notify, notify }));
    ann->slotSendChatMessage("own message");
    QCOMPARE(played.size(), 3);
    ann->setOnlineState(ONLINESTATE_OFFLINE);
    QCOMPARE(played.last(), offline);

    played.clear();
    core.setSoundMute(true);
    ann->setOnlineState(ONLINESTATE_ONLINE);
    ann->incomingMessageFromSystem("notice");
    QCOMPARE(played, QStringList());
}

void tst_Sounds::soundsAreFreedWhetherTheyPlayOrNot_data()
{
    QTest::addColumn<QByteArray>("content");
    // Without an audio device (as here, in a test run) a good file cannot play either.
    QTest::newRow("a short WAV file") << shortWav();
    QTest::newRow("not a WAV file") << QByteArray("RIFF");
}

void tst_Sounds::soundsAreFreedWhetherTheyPlayOrNot()
{
    QFETCH(QByteArray, content);
    // This replaces the recorder that init() set; cleanup() still restores the player saved there.
    CSoundManager::setPlayer(nullptr); // the sound device, whatever this machine has
    const TestProgramDir dir;
    const QString path = workDir->filePath("sound.wav");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    dir.setValue("Sound/Enable/NewChatMessage", true);
    dir.setValue("Sound/SoundFilePath/NewChatMessage", path);
    CSoundManager sounds(dir.path());
    for (int i = 0; i < 20; ++i)
        trigger(sounds, 5);
    // The retries run the event loop, so deferred deletions are carried out while waiting. The
    // count takes in all descendants of the manager: a permanent child object added to it would
    // make this fail too.
    QTRY_COMPARE_WITH_TIMEOUT(sounds.findChildren<QObject*>().size(), 0, 5000);
}

QTEST_MAIN(tst_Sounds)
#include "tst_sounds.moc"
