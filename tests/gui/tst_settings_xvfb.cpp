// The built program under Xvfb: the settings dialog opened from the tool bar, and Return there writing every
// key the dialog shows with the value a fresh start shows.
#include "programrig.h"
#include "settingsfile.h"

#include <QtTest>

namespace {
// Where a picture of a failure is left for a look.
QString picturePath(const QString& name)
{
    const QString dir = qEnvironmentVariable("WISPLINE_BUILD_DIR", QStringLiteral(WISPLINE_DEFAULT_BUILD_DIR))
        + QStringLiteral("/program-runs");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The tool bar's buttons in the main window, left to right from "Add User".
QPoint toolBarButton(int index)
{
    return QPoint(19 + 33 * index, 18);
}
} // namespace

class tst_SettingsXvfb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void returnInTheSettingsWritesTheShownDefaults();

private:
    XvfbDisplay display;
};

void tst_SettingsXvfb::initTestCase()
{
    WISPLINE_REQUIRE_XVFB_TOOLS();
    QVERIFY2(QFileInfo(ProgramRig::builtProgram()).isExecutable(), qPrintable(ProgramRig::builtProgram()));
    QVERIFY2(display.start(), qPrintable(display.errorString()));
}

void tst_SettingsXvfb::returnInTheSettingsWritesTheShownDefaults()
{
    ProgramRig program(display);
    QVERIFY2(program.prepare(), qPrintable(program.errorString()));
    // The default sheet is there (and empty), so that it stays the chosen one; no application.ini at all.
    QVERIFY(QDir(program.folder()).mkpath(QStringLiteral("qss")));
    program.writeFile(QStringLiteral("qss/Default.qss"), QByteArray());
    QVERIFY2(program.start(), qPrintable(program.errorString()));
    const QString main = program.waitForWindow(QStringLiteral("Wispline"));
    QVERIFY2(!main.isEmpty(), qPrintable(program.errorString() + "; output: " + program.output()));
    QVERIFY(!QFile::exists(program.filePath(QStringLiteral("application.ini"))));

    QVERIFY2(program.click(main, toolBarButton(1)), qPrintable(program.errorString()));
    const QString settings = program.waitForWindow(QStringLiteral("Settings"));
    if (settings.isEmpty())
        program.grab(QString(), picturePath("no-settings"));
    QVERIFY2(!settings.isEmpty(), qPrintable("Settings did not open; see " + picturePath("no-settings")));
    QCOMPARE(program.geometry(settings).size(), QSize(600, 500));
    QVERIFY2(program.key(settings, QStringLiteral("Return")), qPrintable(program.errorString()));
    QVERIFY2(program.waitForNoWindow(QStringLiteral("Settings")), "Return did not close the settings");

    const QString ini = program.filePath(QStringLiteral("application.ini"));
    QVERIFY(QFile::exists(ini));
    QCOMPARE(program.permissions(QStringLiteral("application.ini")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Without a desktop the program runs the Fusion style, which the dialog shows for the empty default.
    QCOMPARE(differencesFromShownDefaults(settingsFileValues(ini), program.folder(), QStringLiteral("Fusion"),
                 QStringLiteral("Default")),
        QStringList());

    // The program goes on as before: Close, and Yes to its question, end it cleanly.
    QVERIFY(program.isRunning());
    QVERIFY2(program.click(main, toolBarButton(4)), qPrintable(program.errorString()));
    QString question;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString& id : program.windows())
                if (id != main)
                    question = id;
            return !question.isEmpty();
        },
        10000);
    QVERIFY2(!question.isEmpty(), "no question after Close was clicked");
    QVERIFY2(program.key(question, QStringLiteral("Return")), qPrintable(program.errorString()));
    QVERIFY2(program.waitForExit(20000), qPrintable(program.errorString()));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.noProcessLeft());
}

QTEST_GUILESS_MAIN(tst_SettingsXvfb)
#include "tst_settings_xvfb.moc"
