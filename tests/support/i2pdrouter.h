// A private i2pd on loopback, started through scripts/i2pd-bridge.sh, for suites that need a real SAM bridge.
#pragma once

#include <QString>
#include <QtGlobal>
#include <QtTest>

class I2pdRouter
{
public:
    I2pdRouter() = default;
    // Stops the router; its folder goes too, unless the router died on its own and its log may tell why.
    ~I2pdRouter();
    I2pdRouter(const I2pdRouter&) = delete;
    I2pdRouter& operator=(const I2pdRouter&) = delete;

    static bool isInstalled();
    static QString missingText();

    // A fresh router: a free SAM port and a new folder under $WISPLINE_BUILD_DIR/bridge-runs.
    bool start();
    // The same folder and port again after a stop, a kill or a crash; no session survives it.
    bool restart();
    // SIGTERM, then SIGKILL after about 3 s (this i2pd hangs on SIGTERM while sessions exist).
    void stop();
    // SIGKILL at once, for tests in which the bridge vanishes; every client socket sees EOF.
    void kill();

    // The SAM port answers HELLO with OK.
    bool isAlive() const;

    QString samHost() const { return QStringLiteral("127.0.0.1"); }
    quint16 samPort() const { return port; }
    QString samPortText() const { return QString::number(port); }
    QString dataDir() const { return dir; }
    // Why the last start or restart failed.
    QString errorString() const { return error; }
    // For a failure message: whether the process still exists, and the end of its log.
    QString report() const;

private:
    void release();
    bool launch(quint16 samPort);
    qint64 routerPid() const;
    QString scriptPath() const;

    QString dir;
    QString error;
    quint16 port = 0;
    int lastStatus = 0;
    bool running = false;
};

// The session options tests use, where a user has [Network] SessionOptionString in application.ini: this
// router has no peers, so only zero-hop tunnels come up, and a local session can only be called when its
// lease set is of type 1.
QString bridgeSessionOptions();

// Without i2pd a bridge suite skips, except on CI where it must not pass unnoticed.
#define WISPLINE_REQUIRE_I2PD()                                                                              \
    do {                                                                                                     \
        if (!I2pdRouter::isInstalled()) {                                                                    \
            if (qEnvironmentVariableIsSet("CI"))                                                             \
                QFAIL(qPrintable(I2pdRouter::missingText()));                                                \
            QSKIP(qPrintable(I2pdRouter::missingText()));                                                    \
        }                                                                                                    \
    } while (false)

// For init(): a router that died during an earlier test fails the next one with its story, not a timeout.
#define WISPLINE_VERIFY_ROUTER_ALIVE(router)                                                                 \
    QVERIFY2((router).isAlive(),                                                                             \
        qPrintable(QStringLiteral("the private i2pd no longer answers HELLO; ") + (router).report()))
