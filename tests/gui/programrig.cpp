// Xvfb, the program folder, the program's process and its windows, for the black-box suites.
#include "programrig.h"

#include "i2pdrouter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <X11/Xlib.h>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {
// The environment variable wins when it is set and not empty; otherwise the folder compiled in is
// used.
QString buildDir()
{
    const QString dir = qEnvironmentVariable("WISPLINE_BUILD_DIR");
    return dir.isEmpty() ? QStringLiteral(WISPLINE_DEFAULT_BUILD_DIR) : dir;
}

// The inode numbers of the sockets a process holds open, read from its descriptor links in /proc.
// connectionsTo() matches them against the kernel's connection tables, which name inodes but no
// processes. The set is empty when the folder cannot be read.
QSet<QString> socketInodes(qint64 pid)
{
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed because a link such as "socket:[48213]" points to no existing file,
    // and QDir lists broken links only with that flag.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[128] = {};
        // readlink() adds no terminating zero and returns -1 on failure, so the length it gives
        // decides how much of the buffer counts.
        const ssize_t length
            = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof(target) - 1);
        const QByteArray link(target, length > 0 ? int(length) : 0);
        // "socket:[" has 8 characters: from "socket:[48213]" the cut leaves "48213".
        if (link.startsWith("socket:[") && link.endsWith(']'))
            inodes.insert(QString::fromLatin1(link.mid(8).chopped(1)));
    }
    return inodes;
}

bool isZombieOrGone(const QString& procEntry)
{
    QFile stat(procEntry + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or a ")", so the last ")"
    // is the one that closes it. The state letter follows after one space, as in "812 (my) prog)
    // Z".
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}
} // namespace

// ---- XvfbDisplay

XvfbDisplay::~XvfbDisplay()
{
    stop();
}

bool XvfbDisplay::start(const QSize& screen)
{
    // A display number of its own, not the lowest free one: a server that ends unlinks its socket after it
    // gives up its lock, so a server taking the number just freed can lose its socket to the one leaving.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int n = 100 + int(QRandomGenerator::global()->bounded(900));
        // The lock file check merely spares a useless start. Should another server take the number
        // between this check and the start, startOn() fails and the next attempt draws a new
        // number from 100 to 999.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        if (startOn(n, screen))
            return true;
    }
    return false;
}

bool XvfbDisplay::startOn(int n, const QSize& screen)
{
    stop();
    server = std::make_unique<QProcess>();
    server->setProcessChannelMode(QProcess::SeparateChannels);
    server->setStandardErrorFile(QProcess::nullDevice());
    // The server writes its number once it takes clients; it ends at once if the number is taken. Without
    // -noreset it resets whenever its last client leaves, and a program that connects during that reset (the
    // next one started right after the last one ended) is refused.
    server->start(QStringLiteral("Xvfb"),
        { QStringLiteral(":%1").arg(n), QStringLiteral("-noreset"), QStringLiteral("-displayfd"),
            QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
            QStringLiteral("tcp") });
    if (!server->waitForStarted(5000)) {
        error = QStringLiteral("Xvfb did not start: ") + server->errorString();
        server.reset();
        return false;
    }
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    // Waits in slices of 200 ms, so that the end of the server or the limit of 10 seconds is
    // noticed soon. The number may arrive in pieces; the line break marks it complete.
    while (!number.contains('\n') && waited.elapsed() < 10000 && server->state() == QProcess::Running) {
        server->waitForReadyRead(200);
        number += server->readAllStandardOutput();
    }
    bool ok = false;
    const int given = number.trimmed().toInt(&ok);
    // The number reported has to be the one asked for, and the server must still run. `display` is
    // set only after that, which is why a name that is not empty tells ProgramRig::start() that
    // there is a display.
    if (!ok || given != n || server->state() != QProcess::Running) {
        error
            = QStringLiteral("Xvfb gave no display number (output: \"%1\")").arg(QString::fromLatin1(number));
        stop();
        return false;
    }
    display = QStringLiteral(":%1").arg(n);
    return true;
}

void XvfbDisplay::stop()
{
    if (!server)
        return;
    if (server->state() != QProcess::NotRunning) {
        // Asks first, so that the server can remove its lock file and socket, and kills it only
        // when it has not ended after 3 seconds.
        server->terminate();
        if (!server->waitForFinished(3000)) {
            server->kill();
            server->waitForFinished(3000);
        }
    }
    server.reset();
    display.clear();
}

bool XvfbDisplay::isRunning() const
{
    return server && server->state() == QProcess::Running;
}

// Names the missing tools in one message, or returns a null string when all are found, so a suite
// can check this before it starts anything.
QString missingProgramRigTools()
{
    QStringList missing;
    for (const char* tool : { "Xvfb", "xdotool", "import" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    if (missing.isEmpty())
        return QString();
    return missing.join(QStringLiteral(", "))
        + QStringLiteral(
            " missing: the black-box suites need Xvfb, xdotool and imagemagick (scripts/setup.sh "
            "installs them)");
}

// Sends the window the message a window manager sends when its close button is pressed, so the
// program can handle or refuse it as usual and no window manager has to run. `window` is a decimal
// ID, as xdotool prints it.
bool requestWindowClose(const XvfbDisplay& display, const QString& window, QString* error)
{
    Display* x = XOpenDisplay(display.name().toLatin1().constData());
    if (!x) {
        if (error)
            *error = QStringLiteral("cannot open display ") + display.name();
        return false;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window.toULongLong());
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. The status
    // says that the request could be sent, not that the window closed; waitForNoWindow() can tell
    // that.
    const Status sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    // Xlib buffers requests, so the event is pushed out before the connection goes.
    XFlush(x);
    XCloseDisplay(x);
    if (!sent && error)
        *error = QStringLiteral("the close request to window %1 was not sent").arg(window);
    return sent != 0;
}

bool generateSamKeys(const I2pdRouter& router, SamKeys* keys, QString* error)
{
    QTcpSocket socket;
    socket.connectToHost(router.samHost(), router.samPort());
    // Sends one command and waits for its full line, up to 10 seconds for each piece of it. A
    // timeout gives an empty reply, which the checks below turn into a failure.
    const auto reply = [&](const QByteArray& command) -> QByteArray {
        socket.write(command);
        while (!socket.canReadLine())
            if (!socket.waitForReadyRead(10000))
                return QByteArray();
        return socket.readLine().trimmed();
    };
    const auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!socket.waitForConnected(5000))
        return failed(QStringLiteral("no SAM bridge: ") + socket.errorString());
    const QByteArray hello = reply("HELLO VERSION MIN=3.0 MAX=3.1\n");
    const QByteArray dest = reply("DEST GENERATE\n");
    const qsizetype pub = dest.indexOf(" PUB=");
    const qsizetype priv = dest.indexOf(" PRIV=");
    // `priv < pub` also catches a reply without a private key, as the index is then -1.
    if (!hello.contains("RESULT=OK") || pub < 0 || priv < pub)
        return failed(
            QStringLiteral("no keys from the bridge: ") + QString::fromLatin1(hello + " / " + dest));
    // " PUB=" is 5 characters long: with `pub` at 10 and `priv` at 531, the destination starts at
    // 15 and has 531 - 10 - 5 = 516 characters. " PRIV=" has 6, and the private key runs to the
    // next space or the end of the line.
    keys->destination = QString::fromLatin1(dest.mid(pub + 5, priv - pub - 5));
    keys->privateKey = QString::fromLatin1(dest.mid(priv + 6).split(' ').value(0));
    // `keys` is already filled at this point, so callers have to go by the return value and not by
    // whether the strings are empty.
    if (keys->destination.size() != 516)
        return failed(QStringLiteral("a destination of %1 characters").arg(keys->destination.size()));
    return true;
}

QString programRunsFolder()
{
    const QString dir = qEnvironmentVariable("WISPLINE_BUILD_DIR", QStringLiteral(WISPLINE_DEFAULT_BUILD_DIR))
        + QStringLiteral("/program-runs");
    QDir().mkpath(dir);
    return dir;
}

// Runs xdotool against the given display, whatever DISPLAY this process has, and blocks for up to
// 10 seconds. Both `out` and `error` may be null.
bool runXdotool(const XvfbDisplay& display, const QStringList& arguments, QByteArray* out, QString* error)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(1000);
        if (error)
            *error = QStringLiteral("xdotool %1 did not finish").arg(arguments.join(QLatin1Char(' ')));
        return false;
    }
    // Filled before the exit status is checked, so a caller gets what was printed even when the
    // run counts as failed.
    if (out)
        *out = tool.readAllStandardOutput();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("xdotool %1 failed: %2")
                         .arg(arguments.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(tool.readAllStandardError()));
        return false;
    }
    return true;
}

QStringList visibleWindowsOf(const XvfbDisplay& display, qint64 pid)
{
    // No error string is passed on below, because a search without a match also ends as a failed
    // run.
    QByteArray out;
    // No match is an exit status of 1: an empty list.
    // --all: without it xdotool takes any window whose name matches, whatever its process.
    runXdotool(display,
        { QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"), QStringLiteral(".*") },
        &out);
    // xdotool counts the root window among any client's windows.
    QString root;
    // The root ID is written in decimal to compare equal to xdotool's lines. If the display cannot
    // be opened, `root` stays empty and nothing is filtered out.
    if (Display* x = XOpenDisplay(display.name().toLatin1().constData())) {
        root = QString::number(quint64(DefaultRootWindow(x)));
        XCloseDisplay(x);
    }
    QStringList found;
    for (const QByteArray& line : out.split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (!id.isEmpty() && id != root)
            found << id;
    }
    return found;
}

// ---- ProgramRig: the folder

ProgramRig::ProgramRig(const XvfbDisplay& display)
    : display(display)
{
}

ProgramRig::~ProgramRig()
{
    // The program is killed and waited for here, in the destructor's body, because the members,
    // the temporary folders among them, are destroyed only after it.
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(3000);
    }
}

QString ProgramRig::builtProgram()
{
    return buildDir() + QStringLiteral("/gui/wispline");
}

// Makes the folder the other methods work in, so it has to come before start() and before any
// setting or file is written. On failure `error` says which step went wrong.
bool ProgramRig::prepare(const QString& program)
{
    if (!QFileInfo(program).isExecutable()) {
        error = program + QStringLiteral(" is not there: build the target wispline first");
        return false;
    }
    // Under the build tree, so that a hard link stays on one file system.
    const QString runs = buildDir() + QStringLiteral("/program-runs");
    QDir().mkpath(runs);
    dir = std::make_unique<QTemporaryDir>(runs + QStringLiteral("/run-XXXXXX"));
    runtimeDir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid() || !runtimeDir->isValid()) {
        error = QStringLiteral("cannot make a folder under ") + runs;
        return false;
    }
    // start() passes this folder as XDG_RUNTIME_DIR, which must be open to its owner alone.
    QFile::setPermissions(runtimeDir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The program's directory is its binary's: each run needs the binary in a folder of its own.
    programFile = dir->filePath(QStringLiteral("wispline"));
    // A hard link gives the binary a path of its own without copying it. A symbolic link would not
    // do: the running program's path would resolve to the shared binary, and noProcessLeft() could
    // not tell the runs apart. Where linking fails, a real copy takes its place.
    if (::link(QFile::encodeName(program).constData(), QFile::encodeName(programFile).constData()) != 0) {
        if (!QFile::copy(program, programFile)) {
            error = QStringLiteral("cannot link or copy ") + program;
            return false;
        }
        QFile::setPermissions(programFile, QFile::permissions(program) | QFile::ExeOwner);
    }
    return true;
}

QString ProgramRig::folder() const
{
    return dir ? dir->path() : QString();
}

QString ProgramRig::filePath(const QString& name) const
{
    // Call prepare() first: until then folder() is empty and the path would start at the root.
    return folder() + QLatin1Char('/') + name;
}

void ProgramRig::setValue(const QString& key, const QVariant& value)
{
    // The settings object lives for this one call, and its destructor writes the file, so the
    // value is on disk before the program is started. The part of the key before the slash becomes
    // the section: "Network/SamHost" is SamHost under [Network].
    QSettings settings(filePath(QStringLiteral("application.ini")), QSettings::IniFormat);
    settings.setValue(key, value);
}

QVariant ProgramRig::value(const QString& key) const
{
    const QSettings settings(filePath(QStringLiteral("application.ini")), QSettings::IniFormat);
    return settings.value(key);
}

void ProgramRig::useBridge(const QString& host, quint16 port, const QString& sessionOptions)
{
    setValue(QStringLiteral("Network/SamHost"), host);
    setValue(QStringLiteral("Network/SamPort"), port);
    setValue(QStringLiteral("Network/SessionOptionString"), sessionOptions);
}

void ProgramRig::useRouter(const I2pdRouter& router)
{
    useBridge(router.samHost(), router.samPort(), bridgeSessionOptions());
}

QByteArray ProgramRig::usersConfig(const QList<Contact>& contacts)
{
    QByteArray file;
    for (const Contact& contact : contacts) {
        // Three lines for each contact, with a tab after the label: a visible contact Ann at abc
        // gives "Nick:", "I2PDest:" and "Invisible:" with the values Ann, abc and false.
        file += "Nick:\t" + contact.name.toUtf8() + "\r\nI2PDest:\t" + contact.destination.toUtf8()
            + "\r\nInvisible:\t" + (contact.invisible ? "true" : "false") + "\r\n";
    }
    return file;
}

void ProgramRig::writeUsersConfig(const QList<Contact>& contacts)
{
    writeFile(QStringLiteral("users.config"), usersConfig(contacts));
}

void ProgramRig::writeFile(const QString& name, const QByteArray& content)
{
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray ProgramRig::readFile(const QString& name) const
{
    QFile file(filePath(name));
    // A file that is missing and one that is empty both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QFile::Permissions ProgramRig::permissions(const QString& name) const
{
    return QFile::permissions(filePath(name));
}

// ---- ProgramRig: the process

bool ProgramRig::start(const QStringList& arguments)
{
    if (!dir) {
        error = QStringLiteral("prepare() the folder first");
        return false;
    }
    // Without this check the program would be started with an empty DISPLAY and fail in a way that
    // is harder to read.
    if (display.name().isEmpty()) {
        error = QStringLiteral("the display is not running");
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No desktop: no portal or desktop file dialogs, no platform theme of a session.
    for (const char* name : { "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY",
             "QT_QPA_PLATFORMTHEME", "DBUS_SESSION_BUS_ADDRESS" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    // Qt must draw through X11, or the windows would not appear on the Xvfb display where xdotool
    // and import look for them.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir->path());
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(folder());
    // Error output is merged in, so output() also holds Qt's warnings and whatever the program
    // says before it fails.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(programFile, arguments);
    if (!process->waitForStarted(5000)) {
        error = QStringLiteral("the program did not start: ") + process->errorString();
        return false;
    }
    // Kept in a member because QProcess gives 0 as the ID once the program has ended.
    processId = process->processId();
    return true;
}

bool ProgramRig::isRunning() const
{
    // QProcess learns of the program's end while events are processed or in one of its wait
    // functions. Until then a program that has just ended still counts as running, so a loop that
    // polls this has to let events run.
    return process && process->state() != QProcess::NotRunning;
}

void ProgramRig::sendSignal(int signalNumber)
{
    // The ID must be positive, as kill() takes 0 and negative numbers for process groups. The
    // running check keeps the signal from a process that was given the number later.
    if (isRunning() && processId > 0)
        ::kill(pid_t(processId), signalNumber);
}

// True as well when no program was started. Exit code and crash state mean something only after
// this has returned true.
bool ProgramRig::waitForExit(int timeoutMs)
{
    if (!process)
        return true;
    if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeoutMs)) {
        error = QStringLiteral("the program still runs after %1 ms").arg(timeoutMs);
        return false;
    }
    return true;
}

int ProgramRig::exitCode() const
{
    return process ? process->exitCode() : -1;
}

bool ProgramRig::crashed() const
{
    return process && process->exitStatus() == QProcess::CrashExit;
}

QByteArray ProgramRig::output() const
{
    // Reading takes the text out of the process's buffer: each call returns what came since the
    // last one. waitForWindow() uses it up too when the program ended early.
    return process ? process->readAll() : QByteArray();
}

// Counts the program's own connections to a remote port by matching the kernel's TCP tables, IPv4
// and IPv6, with the socket inodes of the process. Connections of other programs to the same port
// are left out.
int ProgramRig::connectionsTo(quint16 port) const
{
    if (!isRunning())
        return 0;
    const QSet<QString> inodes = socketInodes(processId);
    // The tables write ports as four upper-case hex digits: 7656 becomes "1DE8".
    const QString hexPort = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    int count = 0;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the header
        while (!file.atEnd()) {
            const QStringList fields
                = QString::fromLatin1(file.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() < 10)
                continue;
            // Split at spaces, field 2 is the remote address, 3 the state and 9 the inode. The
            // port follows the last colon, as in "0100007F:1DE8".
            const bool toPort = fields.at(2).section(QLatin1Char(':'), -1) == hexPort;
            // SYN_SENT too: a bridge too busy to take the connection yet has still been dialled.
            const bool opened = fields.at(3) == QLatin1String("01") || fields.at(3) == QLatin1String("02");
            if (toPort && opened && inodes.contains(fields.at(9)))
                ++count;
        }
    }
    return count;
}

bool ProgramRig::noProcessLeft() const
{
    if (isRunning())
        return false;
    // Each run has its binary at a path of its own, so comparing full paths finds processes this
    // run left behind, children included, and passes over those of other runs.
    const QString program = QFileInfo(programFile).canonicalFilePath();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        entry.toLongLong(&isNumber);
        if (!isNumber)
            continue;
        // The link cannot be read for another user's processes or for one that has just ended; the
        // empty result is skipped.
        const QString exe = QFile::symLinkTarget(proc.filePath(entry) + QStringLiteral("/exe"));
        if (!exe.isEmpty() && exe == program && !isZombieOrGone(proc.filePath(entry)))
            return false;
    }
    return true;
}

// ---- ProgramRig: the windows

bool ProgramRig::xdotool(const QStringList& arguments, QByteArray* out) const
{
    return runXdotool(display, arguments, out, &error);
}

QStringList ProgramRig::windows(const QString& title) const
{
    if (!isRunning())
        return {};
    QStringList found = visibleWindowsOf(display, processId);
    // A null title means any window, whereas an empty one that is not null asks for windows
    // without a name. windowTitle() trims what it reads, so `title` has to come without spaces
    // around it. Each window costs one more run of xdotool.
    if (!title.isNull())
        found.removeIf([&](const QString& id) { return windowTitle(id) != title; });
    return found;
}

QString ProgramRig::waitForWindow(const QString& title, int timeoutMs) const
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            found = windows(title).value(0);
            // Also stops when the program has ended, rather than waiting out the time for a window
            // that cannot come. qWaitFor() processes events between its checks, which keeps
            // isRunning() up to date.
            return !found.isEmpty() || !isRunning();
        },
        timeoutMs);
    if (found.isEmpty() && !isRunning())
        error = QStringLiteral("the program ended before a window \"%1\" showed; its output:\n%2")
                    .arg(title, QString::fromLocal8Bit(output()));
    else if (found.isEmpty())
        error = QStringLiteral("no window \"%1\" within %2 ms").arg(title).arg(timeoutMs);
    return found;
}

bool ProgramRig::waitForNoWindow(const QString& title, int timeoutMs) const
{
    // A program that has ended has no windows, so this is true then as well; a test that needs it
    // alive has to ask isRunning() too.
    return QTest::qWaitFor([&] { return windows(title).isEmpty(); }, timeoutMs);
}

QString ProgramRig::windowTitle(const QString& window) const
{
    QByteArray out;
    if (!xdotool({ QStringLiteral("getwindowname"), window }, &out))
        return QString();
    return QString::fromUtf8(out).trimmed();
}

QRect ProgramRig::geometry(const QString& window) const
{
    QByteArray out;
    if (!xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window }, &out))
        return QRect();
    QHash<QString, int> values;
    // With --shell each line is a name and a value: X=10, Y=20, WIDTH=300 and HEIGHT=200 give
    // QRect(10, 20, 300, 200). Other names are read but not used, and a missing one counts as 0.
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> pair = line.trimmed().split('=');
        if (pair.size() == 2)
            values.insert(QString::fromLatin1(pair.at(0)), pair.at(1).toInt());
    }
    return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
        values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
}

// `at` is relative to the window's top left corner. For (10, 5) the pointer goes to (11, 5), then
// to (10, 5), and clicks there, all in one run of xdotool.
bool ProgramRig::click(const QString& window, const QPoint& at, int button)
{
    // "mousemove --sync" waits for the pointer to move, for good when it is there already (a window placed
    // where the last one was, the same point clicked): a step beside the point first makes it always move.
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window,
        QString::number(at.x() + 1), QString::number(at.y()), QStringLiteral("mousemove"),
        QStringLiteral("--sync"), QStringLiteral("--window"), window, QString::number(at.x()),
        QString::number(at.y()), QStringLiteral("click"), QString::number(button) });
}

bool ProgramRig::key(const QString& keys)
{
    // Spaces separate the keys, which are pressed one after the other: "ctrl+a Delete" is two
    // steps. They go to whichever window has the focus.
    return xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50") }
        + keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

bool ProgramRig::key(const QString& window, const QString& keys)
{
    // Sets the focus itself, since there may be no window manager to do so. If that fails, no key
    // is sent, as it would reach some other window.
    return xdotool({ QStringLiteral("windowfocus"), window }) && key(keys);
}

bool ProgramRig::type(const QString& text)
{
    return xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

bool ProgramRig::requestClose(const QString& window)
{
    return requestWindowClose(display, window, &error);
}

QImage ProgramRig::grab(const QString& window, const QString& file)
{
    // Without a file name, each picture overwrites the last one in the runtime folder; the
    // returned image is already loaded and does not depend on the file. An empty `window` takes
    // the whole screen. The "png:" prefix below sets the format whatever the file is called.
    const QString target = file.isEmpty() ? runtimeDir->filePath(QStringLiteral("grab.png")) : file;
    QProcess import;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    import.setProcessEnvironment(environment);
    import.start(QStringLiteral("import"),
        { QStringLiteral("-window"), window.isEmpty() ? QStringLiteral("root") : window,
            QStringLiteral("png:") + target });
    if (!import.waitForFinished(10000) || import.exitCode() != 0) {
        error = QStringLiteral("import failed: ") + QString::fromLocal8Bit(import.readAllStandardError());
        return QImage();
    }
    return QImage(target);
}

// ---- Pictures

namespace {
// Keeps clear colours and drops greys, dark pixels and see-through edges, whose hue says little.
// Qt gives greys a hue of -1, so whoever uses the hue after this check has one from 0 to 359.
bool vivid(const QColor& c)
{
    return c.alpha() > 200 && c.hsvSaturation() > 100 && c.value() > 80 && c.hsvHue() >= 0;
}

int hueDistance(int a, int b)
{
    // Hues form a circle: 350 and 10 differ by 340 one way but by 20 the other, and the shorter
    // way counts.
    const int d = qAbs(a - b) % 360;
    return qMin(d, 360 - d);
}
} // namespace

// Finds the most frequent clear hue of a picture, for use with pixelsWithHue(). Returns -1 when
// the file cannot be read or has no vivid pixel.
int iconHue(const QString& file)
{
    const QImage image = QImage(file).convertToFormat(QImage::Format_ARGB32);
    QHash<int, int> buckets; // hue in steps of 10 degrees
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (vivid(c))
                ++buckets[c.hsvHue() / 10];
        }
    }
    int best = -1;
    for (auto it = buckets.cbegin(); it != buckets.cend(); ++it) {
        // Only a larger count replaces the best so far, so between equal buckets the hash's own
        // order decides.
        if (best < 0 || it.value() > buckets.value(best))
            best = it.key();
    }
    // The middle of the bucket is returned: a hue of 213 falls into bucket 21 and gives 215. The
    // result can be 5 degrees off, which the tolerance given to pixelsWithHue() has to allow for.
    return best < 0 ? -1 : best * 10 + 5;
}

int pixelsWithHue(const QImage& image, const QRect& region, int hue, int tolerance)
{
    int count = 0;
    // Clipped to the picture, so that no pixel outside it is asked for; a region wholly outside
    // gives 0. QRect's bottom and right are the last row and column inside, hence `<=` in the
    // loops.
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (vivid(c) && hueDistance(c.hsvHue(), hue) <= tolerance)
                ++count;
        }
    }
    return count;
}
