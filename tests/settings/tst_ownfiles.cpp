// application.ini and users.config as a user may leave them: saves cut short, copies of the user's own,
// modes set by hand, another user's rights, and things in their place that are no settings file.
#include "CCore.h"
#include "appconfig.h"
#include "childprocess.h"
#include "testprogramdir.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace AppConfig;

namespace {
const QString childProgram = QStringLiteral(OWNFILESCHILD);

mode_t modeOf(const QString& path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

void setMode(const QString& path, mode_t mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Names of what a save left in a folder.
QStringList leftovers(const QString& dir)
{
    return QDir(dir)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QLatin1String(saveMarker));
}

QString contact(const char* name, int n)
{
    return QStringLiteral("Nick:\t%1\r\nI2PDest:\t%2\r\nInvisible:\tfalse\r\n")
        .arg(QLatin1String(name), testDestination(n));
}

// Who the child runs as: this user where it is not root; "nobody" where the suite runs as root.
struct OtherUser
{
    bool available = false;
    uid_t uid = 0;
    gid_t gid = 0;

    static OtherUser find()
    {
        if (::geteuid() != 0)
            return { true, ::geteuid(), ::getegid() };
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || nobody->pw_uid == 0)
            return {};
        return { true, nobody->pw_uid, nobody->pw_gid };
    }
    // A folder that user owns, for a program directory of its own.
    bool give(const QString& path) const
    {
        return ::geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }
};

ChildRun runProgram(
    const QString& dir, const QStringList& command, const OtherUser* as = nullptr, qint64 fileLimit = 0)
{
    ChildOptions options;
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (fileLimit > 0)
        options.environment.insert(QStringLiteral("WISPLINE_FILE_LIMIT"), QString::number(fileLimit));
    if (as && ::geteuid() == 0) {
        // Root's runtime folder is no other user's.
        options.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const uid_t uid = as->uid;
        const gid_t gid = as->gid;
        options.beforeExec = [uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        };
    }
    return runChild(childProgram, QStringList { dir } + command, options);
}

QByteArray describe(const ChildRun& run)
{
    return (QStringLiteral("finished %1, crashed %2, exit %3\n")
                .arg(int(run.finished))
                .arg(int(run.crashed))
                .arg(run.exitCode)
        + run.out + run.err)
        .toUtf8();
}
} // namespace

class tst_OwnFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void interruptedSaveLeavesNothingAfterTheNextStart_data();
    void interruptedSaveLeavesNothingAfterTheNextStart();
    void savesTakeOnlyTheGroupsAndOthersRights_data();
    void savesTakeOnlyTheGroupsAndOthersRights();
    void asAnotherUserAFileItMayNotWriteStaysAsItIs_data();
    void asAnotherUserAFileItMayNotWriteStaysAsItIs();
    void folderInTheFilesPlaceIsLeftAlone();
    void startReadsOnlyASaneRegularFile_data();
    void startReadsOnlyASaneRegularFile();
};

void tst_OwnFiles::interruptedSaveLeavesNothingAfterTheNextStart_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<qint64>("limit"); // a write past it kills the saving child
    QTest::newRow("settings") << QStringList { "save", "User-Infos/Interests", QString(3000, 'x') }
                              << "application.ini" << QByteArray("[Network]\nSamPrivKey=KEY\n")
                              << qint64(1000);
    QTest::newRow("contact list") << QStringList { "contact" } << "users.config" << contact("Bob", 2).toUtf8()
                                  << qint64(900);
}

void tst_OwnFiles::interruptedSaveLeavesNothingAfterTheNextStart()
{
    QFETCH(QStringList, command);
    QFETCH(QString, file);
    QFETCH(QByteArray, before);
    QFETCH(qint64, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTo(dir.filePath(file), before);
    // Copies a person keeps beside the files, under names such a copy would have.
    const QMap<QString, QByteArray> own {
        { "users.config.backup", contact("Cid", 3).toUtf8() },
        { "users.config.QWERTZ", contact("Dan", 4).toUtf8() },
        { "application.ini.before", "[Network]\nSamPrivKey=OLD\n" },
        { "application.ini.2024ab", "[Network]\nSamHost=10.0.0.1\n" },
    };
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        writeTo(dir.filePath(it.key()), it.value());

    const ChildRun cut = runProgram(dir.path(), command, nullptr, limit);
    QVERIFY2(cut.finished && cut.crashed, describe(cut).constData());
    // The merge of settings works in a folder beside the file; the contact list's copy has no name until it
    // is complete, where the file system allows that.
    if (file == QLatin1String("application.ini"))
        QVERIFY2(!leftovers(dir.path()).isEmpty(), "the save was not cut short in the middle");
    QCOMPARE(contentOf(dir.filePath(file)), before);

    const ChildRun start = runProgram(dir.path(), { "start" });
    QVERIFY2(start.finished && !start.crashed && start.exitCode == 0, describe(start).constData());
    QCOMPARE(leftovers(dir.path()), QStringList());
    QVERIFY(!QFileInfo::exists(dir.filePath("application.ini.lock")));
    QCOMPARE(contentOf(dir.filePath(file)), before);
    for (auto it = own.cbegin(); it != own.cend(); ++it)
        QCOMPARE(contentOf(dir.filePath(it.key())), it.value());
}

void tst_OwnFiles::savesTakeOnlyTheGroupsAndOthersRights_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<uint>("before");
    QTest::addColumn<uint>("after"); // once saved
    const bool root = ::geteuid() == 0;
    for (const char* file : { "application.ini", "users.config" }) {
        const auto row = [file](const char* name, uint before, uint after) {
            QTest::addRow("%s, %s", file, name) << QString::fromLatin1(file) << before << after;
        };
        row("shared", 0644, 0600);
        row("group's", 0660, 0600);
        row("others'", 0606, 0600);
        row("private", 0600, 0600);
        row("owner may run it", 0744, 0700);
        // The owner's own mark holds: root may write it, and it stays read-only; anybody else may not.
        row("read-only", 0444, root ? 0400 : 0444);
        row("no rights", 0000, 0000);
    }
}

void tst_OwnFiles::savesTakeOnlyTheGroupsAndOthersRights()
{
    QFETCH(QString, file);
    QFETCH(uint, before);
    QFETCH(uint, after);
    const TestProgramDir dir;
    const bool settings = file == QLatin1String("application.ini");
    const QByteArray stored
        = settings ? QByteArray("[Network]\nSamHost=10.0.0.1\n") : contact("Bob", 2).toUtf8();
    writeTo(dir.filePath(file), stored);
    setMode(dir.filePath(file), before);
    const bool writable = ::access(QFile::encodeName(dir.filePath(file)).constData(), W_OK) == 0;

    if (settings) {
        Settings(dir.path()).setValue(Keys::SamPrivKey, QStringLiteral("PRIVATE"));
    } else {
        CCore core;
        if (!writable)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^CCore::saveUserList can't write"));
        QVERIFY(core.addNewUser("Ann", testDestination(1), 0, true));
    }
    QCOMPARE(modeOf(dir.filePath(file)), mode_t(after));
    setMode(dir.filePath(file), 0600);
    if (writable)
        QVERIFY(contentOf(dir.filePath(file)).contains(settings ? "PRIVATE" : "Ann"));
    else
        QCOMPARE(contentOf(dir.filePath(file)), stored);
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void tst_OwnFiles::asAnotherUserAFileItMayNotWriteStaysAsItIs_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<uint>("before");
    QTest::addColumn<bool>("written");
    QTest::addColumn<uint>("after");
    const QStringList start { "start" };
    const QStringList save { "save", "Network/SamHost", "10.9.9.9" };
    QTest::newRow("start, read-only") << start << 0444u << false << 0444u;
    QTest::newRow("start, no rights") << start << 0000u << false << 0000u;
    QTest::newRow("start, shared") << start << 0644u << true << 0600u;
    QTest::newRow("save, read-only") << save << 0444u << false << 0444u;
    QTest::newRow("save, no rights") << save << 0000u << false << 0000u;
    QTest::newRow("save, owner may only read it") << save << 0400u << false << 0400u;
    QTest::newRow("save, shared") << save << 0644u << true << 0600u;
}

void tst_OwnFiles::asAnotherUserAFileItMayNotWriteStaysAsItIs()
{
    QFETCH(QStringList, command);
    QFETCH(uint, before);
    QFETCH(bool, written);
    QFETCH(uint, after);
    const OtherUser user = OtherUser::find();
    if (!user.available)
        QSKIP("no user other than root to run the program as");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(user.give(dir.path()));
    // The obsolete key, which the start removes, and a host the save replaces.
    const QByteArray stored("[Network]\nDestination=OLD\nSamHost=10.0.0.1\n");
    const QString ini = dir.filePath("application.ini");
    writeTo(ini, stored);
    QVERIFY(user.give(ini));
    setMode(ini, before);

    const ChildRun run = runProgram(dir.path(), command, &user);
    QVERIFY2(run.finished && !run.crashed && run.exitCode == 0, describe(run).constData());
    QCOMPARE(modeOf(ini), mode_t(after));
    setMode(ini, 0600);
    const QByteArray now = contentOf(ini);
    if (!written) {
        QCOMPARE(now, stored);
    } else if (command.first() == QLatin1String("start")) {
        QVERIFY2(!now.contains("Destination") && now.contains("SamHost=10.0.0.1"), now.constData());
    } else {
        QVERIFY2(now.contains("Destination=OLD") && now.contains("SamHost=10.9.9.9"), now.constData());
    }
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void tst_OwnFiles::folderInTheFilesPlaceIsLeftAlone()
{
    const TestProgramDir dir;
    for (const char* name : { "application.ini", "users.config" }) {
        QVERIFY(QDir(dir.path()).mkdir(QLatin1String(name)));
        setMode(dir.filePath(QLatin1String(name)), 0755);
    }
    {
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression("^CCore::loadUserList .* is not a regular file"));
        CCore core;
        const QStringList log = core.getDebugMessageHandler()->getAllMessages();
        QVERIFY2(!log.filter("application.ini is not a regular file: the defaults apply").isEmpty(),
            qPrintable(log.join('\n')));
        Settings(dir.path()).setValue(Keys::SamHost, QStringLiteral("10.9.9.9"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^CCore::saveUserList can't write"));
        QVERIFY(core.addNewUser("Ann", testDestination(1), 0, true));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^CCore::saveUserList can't write"));
    }
    for (const char* name : { "application.ini", "users.config" }) {
        QVERIFY(QFileInfo(dir.filePath(QLatin1String(name))).isDir());
        QCOMPARE(modeOf(dir.filePath(QLatin1String(name))), mode_t(0755));
    }
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void tst_OwnFiles::startReadsOnlyASaneRegularFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("kind"); // "fifo", "zero" (a link to /dev/zero) or a size in bytes
    QTest::addColumn<QString>("host"); // what the start reads
    QTest::addColumn<QString>("problem"); // what the debug log says; empty: nothing
    QTest::newRow("a FIFO") << "application.ini"
                            << "fifo"
                            << "127.0.0.1"
                            << "is not a regular file";
    QTest::newRow("a link to /dev/zero") << "application.ini"
                                         << "zero"
                                         << "127.0.0.1"
                                         << "is not a regular file";
    QTest::newRow("a file past 16 MiB")
        << "application.ini" << QString::number(maxIniBytes + 1) << "127.0.0.1"
        << "is larger than 16 MiB";
    QTest::newRow("a file of 16 MiB") << "application.ini" << QString::number(maxIniBytes) << "10.1.2.3"
                                      << "";
    QTest::newRow("a FIFO for the contact list") << "users.config"
                                                 << "fifo"
                                                 << "127.0.0.1"
                                                 << "";
    QTest::newRow("the contact list a link to /dev/zero") << "users.config"
                                                          << "zero"
                                                          << "127.0.0.1"
                                                          << "";
}

void tst_OwnFiles::startReadsOnlyASaneRegularFile()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(file);
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else {
        // A host the start reads if it reads the file, then a comment up to the size.
        QByteArray bytes("[Network]\nSamHost=10.1.2.3\n;");
        bytes.append(QByteArray(kind.toLongLong() - bytes.size() - 1, 'x')).append('\n');
        writeTo(path, bytes);
    }

    const ChildRun run = runProgram(dir.path(), { "start" });
    QVERIFY2(run.finished && !run.crashed && run.exitCode == 0, describe(run).constData());
    QVERIFY2(run.out.contains("SamHost=" + host + "\n"), qPrintable(run.out));
    const QString logLine
        = "log: <-- " + dir.filePath("application.ini") + " " + problem + ": the defaults apply -->";
    if (problem.isEmpty())
        QVERIFY2(!run.out.contains("the defaults apply"), qPrintable(run.out));
    else
        QVERIFY2(run.out.contains(logLine), qPrintable(run.out));
    // Left as it was.
    QCOMPARE(QFileInfo(path).isSymLink(), kind == QLatin1String("zero"));
    if (kind == QLatin1String("fifo"))
        QVERIFY(QFileInfo(path).isFile() == false && QFileInfo::exists(path));
    QCOMPARE(leftovers(dir.path()), QStringList());
}

QTEST_MAIN(tst_OwnFiles)
#include "tst_ownfiles.moc"
