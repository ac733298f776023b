// The built program as a user meets it, for QtTest suites: a private Xvfb, a program folder of its own, the
// program started there, its windows found, keys and clicks sent, pictures taken, and its end checked.
//
// Typical use (see tst_program_xvfb.cpp):
//
//     XvfbDisplay display;                     // one per suite: QVERIFY2(display.start(), ...)
//     I2pdRouter router;                       // when the program is to reach a real bridge
//     ProgramRig program(display);
//     QVERIFY2(program.prepare(), qPrintable(program.errorString()));
//     program.useRouter(router);               // SamHost, SamPort, zero-hop session options
//     program.writeUsersConfig({ { "Alice", testDestination(1) } });
//     QVERIFY2(program.start(), qPrintable(program.errorString()));
//     const QString main = program.waitForWindow("Wispline");
//     program.click(main, { 116, program.geometry(main).height() - 44 });
//     program.key("Home Return");
//     ...
//     QVERIFY(program.waitForExit(15000));
//     QCOMPARE(program.exitCode(), 0);
//     QVERIFY(program.noProcessLeft());
//
// Every call that fails says why in errorString(). Needs Xvfb, xdotool and imagemagick's import
// (scripts/setup.sh installs them); requireTools() tells which is missing.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <memory>

class I2pdRouter;

// An X server of its own: Xvfb on a display number it picks itself, stopped with the object.
class XvfbDisplay
{
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server and returns once it takes clients.
    bool start(const QSize& screen = QSize(1280, 800));
    void stop();
    bool isRunning() const;
    // ":N", the value of DISPLAY.
    QString name() const { return display; }
    QString errorString() const { return error; }

private:
    bool startOn(int n, const QSize& screen);

    std::unique_ptr<QProcess> server;
    QString display;
    QString error;
};

// The tools the rig runs; empty when all are there, else a text naming what is missing.
QString missingProgramRigTools();

// A destination of a router's own making, asked for before a program starts so that another can hold it.
struct SamKeys
{
    QString destination; // public: what another program holds as its contact
    QString privateKey;
};
bool generateSamKeys(const I2pdRouter& router, SamKeys* keys, QString* error = nullptr);

// WM_DELETE_WINDOW, as the frame's close button of a window manager sends it; there is no manager here.
bool requestWindowClose(const XvfbDisplay& display, const QString& window, QString* error = nullptr);

// Where the black-box suites leave their pictures and program folders for a look afterwards.
QString programRunsFolder();

// Runs xdotool on the display; `out` takes what it printed. A failure is said in `error`.
bool runXdotool(const XvfbDisplay& display, const QStringList& arguments, QByteArray* out = nullptr,
    QString* error = nullptr);
// The visible windows of one process (never the root window xdotool counts among them).
QStringList visibleWindowsOf(const XvfbDisplay& display, qint64 pid);

// Without the tools a suite skips, except on CI where it must not pass unnoticed.
#define WISPLINE_REQUIRE_XVFB_TOOLS()                                                                        \
    do {                                                                                                     \
        const QString missing = missingProgramRigTools();                                                    \
        if (!missing.isEmpty()) {                                                                            \
            if (qEnvironmentVariableIsSet("CI"))                                                             \
                QFAIL(qPrintable(missing));                                                                  \
            QSKIP(qPrintable(missing));                                                                      \
        }                                                                                                    \
    } while (false)

class ProgramRig
{
public:
    struct Contact
    {
        QString name;
        QString destination;
        bool invisible = false;
    };

    explicit ProgramRig(const XvfbDisplay& display);
    // Kills the program if it still runs; the folder goes with the object.
    ~ProgramRig();
    ProgramRig(const ProgramRig&) = delete;
    ProgramRig& operator=(const ProgramRig&) = delete;

    // The program the build made: $WISPLINE_BUILD_DIR/gui/wispline.
    static QString builtProgram();

    // ---- The program folder (the program's own directory holds application.ini and users.config)

    // A new folder with a hard link to the program (a copy where linking fails).
    bool prepare(const QString& program = builtProgram());
    QString folder() const;
    QString filePath(const QString& name) const;
    // application.ini through QSettings, as the program reads it ("General/Key" lands in [%General]).
    void setValue(const QString& key, const QVariant& value);
    QVariant value(const QString& key) const;
    // SamHost, SamPort and the session options the program sends.
    void useBridge(const QString& host, quint16 port, const QString& sessionOptions);
    // A private i2pd: its port and the zero-hop options its sessions need.
    void useRouter(const I2pdRouter& router);
    // users.config as the program writes it: three CR LF lines per contact.
    void writeUsersConfig(const QList<Contact>& contacts);
    static QByteArray usersConfig(const QList<Contact>& contacts);
    void writeFile(const QString& name, const QByteArray& content);
    QByteArray readFile(const QString& name) const;
    QFile::Permissions permissions(const QString& name) const;

    // ---- The program

    // Starts it from its folder on the rig's display (working directory the folder, no desktop named).
    bool start(const QStringList& arguments = {});
    bool isRunning() const;
    qint64 pid() const { return processId; }
    void sendSignal(int signalNumber);
    bool waitForExit(int timeoutMs);
    int exitCode() const;
    bool crashed() const;
    // What it wrote to stdout and stderr so far.
    QByteArray output() const;
    // TCP connections of the program to this port on loopback (the SAM bridge, say), established or being
    // opened.
    int connectionsTo(quint16 port) const;
    // No process of the program's file runs any more, the started one included.
    bool noProcessLeft() const;

    // ---- Its windows (X11 window ids as decimal text)

    // The program's visible windows, optionally only those with exactly this title.
    QStringList windows(const QString& title = QString()) const;
    // The first visible window with this title, once there; empty after the timeout.
    QString waitForWindow(const QString& title, int timeoutMs = 15000) const;
    bool waitForNoWindow(const QString& title, int timeoutMs = 15000) const;
    QString windowTitle(const QString& window) const;
    QRect geometry(const QString& window) const;
    // Pointer to a point of the window (window coordinates) and a click there.
    bool click(const QString& window, const QPoint& at, int button = 1);
    // Keys by xdotool name, separated by blanks ("Home Return", "ctrl+a"), to the window with the focus.
    bool key(const QString& keys);
    // The same, after giving the window the focus.
    bool key(const QString& window, const QString& keys);
    bool type(const QString& text);
    // WM_DELETE_WINDOW, as a window manager sends when the frame's close button is pressed.
    bool requestClose(const QString& window);
    // A picture of the window, or of the whole screen for an empty id; saved to `file` when given.
    QImage grab(const QString& window = QString(), const QString& file = QString());

    QString errorString() const { return error; }

private:
    bool xdotool(const QStringList& arguments, QByteArray* out = nullptr) const;

    const XvfbDisplay& display;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTemporaryDir> runtimeDir;
    std::unique_ptr<QProcess> process;
    qint64 processId = 0;
    QString programFile;
    mutable QString error;
};

// The commonest hue (degrees) of the vivid pixels of an image file, a state icon say; -1 when it has none.
int iconHue(const QString& file);
// How many vivid pixels of the region have a hue within `tolerance` degrees of `hue`.
int pixelsWithHue(const QImage& image, const QRect& region, int hue, int tolerance = 15);
