// The settings dialog: what it shows from application.ini, what OK writes, what every other way out leaves,
// and its pickers, chat-style buttons, style and sheet choosers and the destination-key reset.
#include "answeringdialogs.h"
#include "appconfig.h"
#include "appstyle.h"
#include "form_settingsgui.h"
#include "guiresources.h"
#include "settingsfile.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>
#include <QtTest>

namespace {
using namespace AppConfig;

// Tests compare this map with the text they expect, keyed "Group/Key", for example
// "Network/SamPort" with "7777". It is read anew from the path at the call, so it must be called
// after the step whose writing is being checked.
QMap<QString, QString> fileValues(const QString& iniPath)
{
    return settingsFileValues(iniPath);
}

// Works from the class name of the style object the application holds at that moment, so the
// answer changes as soon as a test sets another style. While an application sheet is set, the
// running style is a sheet style, and the result is then no name that the style list offers.
QString runningStyleName()
{
    return AppStyle::styleNameForClass(QString::fromLatin1(QApplication::style()->metaObject()->className()));
}

// Fonts as the chat uses them, compared attribute by attribute rather than by their text form.
struct FontAttributes
{
    QString family;
    // QFont gives -1 here when its size was set in pixels, so fonts compared through this struct
    // need a size in points.
    int pointSize;
    bool bold;
    bool italic;
    bool underline;
    bool strikeOut;
    // QCOMPARE calls this to compare two values. An attribute added to the struct must be added
    // here too, and in toString() below, or a difference in it would go unseen or unexplained.
    bool operator==(const FontAttributes& o) const
    {
        return family == o.family && pointSize == o.pointSize && bold == o.bold && italic == o.italic
            && underline == o.underline && strikeOut == o.strikeOut;
    }
};
FontAttributes attributes(const QFont& f)
{
    return { f.family(), f.pointSize(), f.bold(), f.italic(), f.underline(), f.strikeOut() };
}
// Lets a stored font be compared with an expected one whatever the length of their texts. "DejaVu
// Serif,15" gives family and size, and the attributes it leaves out keep the values of a newly
// made QFont. The text must be one that QFont can parse, since the result of fromString() is not
// looked at.
FontAttributes attributes(const QString& text)
{
    QFont f;
    f.fromString(text);
    return attributes(f);
}
// QCOMPARE finds this overload by the argument's type and prints its text when two fonts differ,
// for example "DejaVu Serif 13pt italic". QTest::toString() allocates the returned string, and
// QtTest frees it after printing.
char* toString(const FontAttributes& f)
{
    return QTest::toString(QStringLiteral("%1 %2pt%3%4%5%6")
                               .arg(f.family)
                               .arg(f.pointSize)
                               .arg(f.bold ? " bold" : "")
                               .arg(f.italic ? " italic" : "")
                               .arg(f.underline ? " underline" : "")
                               .arg(f.strikeOut ? " strike-out" : ""));
}

// A widget's value by "objectName.property"; the previews answer for their text's font and colour, and
// "dialog.shows:TEXT" tells whether any widget shows TEXT.
QString probe(form_settingsgui* dialog, const QString& what)
{
    // The cut is at the first dot only, so whatever follows it stays together as the property.
    // "spinBox_3.value" gives the name "spinBox_3" and the property "value".
    const QString name = what.section(QLatin1Char('.'), 0, 0);
    const QString property = what.section(QLatin1Char('.'), 1);
    // This is asked of the dialog as a whole, so it comes before the lookup by object name. The
    // text to search for begins after the six characters of "shows:".
    if (name == QLatin1String("dialog") && property.startsWith(QLatin1String("shows:"))) {
        const QString text = property.mid(6);
        bool shown = false;
        // findChildren() goes through the whole tree below the dialog, so widgets on pages that
        // are not on top are searched as well. The result is gathered with |=, so one hit in any
        // of the four kinds of widget is enough.
        for (const QLineEdit* e : dialog->findChildren<QLineEdit*>())
            shown |= e->text().contains(text);
        for (const QPlainTextEdit* e : dialog->findChildren<QPlainTextEdit*>())
            shown |= e->toPlainText().contains(text);
        for (const QTextEdit* e : dialog->findChildren<QTextEdit*>())
            shown |= e->toPlainText().contains(text);
        for (const QLabel* e : dialog->findChildren<QLabel*>())
            shown |= e->text().contains(text);
        return shown ? QStringLiteral("true") : QStringLiteral("false");
    }
    // A misspelt or renamed widget gives "<no NAME>" as its value. The comparison in the test then
    // fails with the name in its message, where using the null pointer would end the whole run.
    QObject* object = dialog->findChild<QObject*>(name);
    if (!object)
        return QStringLiteral("<no ") + name + QLatin1Char('>');
    // Only "font" and "textColor" are answered here. Other properties of a text edit, such as
    // "plainText", fall through to the general lookup at the end.
    if (auto* edit = qobject_cast<QTextEdit*>(object)) {
        // The answer is family, point size and, for a bold font, ",bold": a 12 point bold DejaVu
        // Sans reads "DejaVu Sans,12,bold". Italic and underline are left out, so a row of the
        // table cannot check them this way.
        if (property == QLatin1String("font"))
            return edit->currentFont().family() + QLatin1Char(',')
                + QString::number(edit->currentFont().pointSize())
                + (edit->currentFont().bold() ? QStringLiteral(",bold") : QString());
        if (property == QLatin1String("textColor"))
            return edit->textColor().name();
    }
    // The property is read by name through Qt's meta-object system and turned into text: a ticked
    // box gives "true", a spin box its number in decimal. A property the widget does not have
    // gives an empty string.
    return object->property(property.toLatin1().constData()).toString();
}

// Has nothing but the signal that closingWithoutOkWritesNothing() connects to the dialog's
// close(), so that the dialog can be closed from outside without a main window being built.
class MainWindowStandIn : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void closeAllWindows();
};
} // namespace

// The tests share a pattern: a TestProgramDir first, then the seeds, then the dialog, whose
// constructor is given no path and loads what the directory holds by then. A dialog made before
// the seeds would show the defaults. Most dialogs are made with new and watched through a
// QPointer, because they delete themselves once closed.
class tst_SettingsGui : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // QtTest runs this after each test function and after each row of a table, also when the test
    // failed half way, so a test may leave its style or sheet set.
    void cleanup();

    void formOpensOnTheChatPageAndRowsChoosePages();
    void autoAcceptClicksDriveTheFolderButton();
    void loadShowsTheStoredValues_data();
    void loadShowsTheStoredValues();
    void okWritesEveryKeyInItsForm_data();
    void okWritesEveryKeyInItsForm();
    void okOnAMissingFileCreatesItPrivateWithTheDefaults();
    void okKeepsAKeyStoredMeanwhile();
    void closingWithoutOkWritesNothing_data();
    void closingWithoutOkWritesNothing();
    void returnPressesOkOutsideTheInterests_data();
    void returnPressesOkOutsideTheInterests();
    void generateEmptiesTheKeyAtOnce_data();
    void generateEmptiesTheKeyAtOnce();
    void refusedTunnelNamesKeepTheDialogOpen_data();
    void refusedTunnelNamesKeepTheDialogOpen();
    void sheetsAreListedAndAppliedWhenPicked();
    void stylesAreAppliedWhenPicked();
    void colourButtons_data();
    void colourButtons();
    void styleButtonsRestyleTheWholePreview();
    void pickersFillTheirFields_data();
    void pickersFillTheirFields();
    void genderBoxesExcludeEachOther();

private:
    // The style's name as it was before any test ran. cleanup() goes back to it, so it must be
    // taken before a test picks another style.
    QString originalStyle;
};

void tst_SettingsGui::initTestCase()
{
    // Called before the first dialog is built, since resources in a library have to be registered
    // before widgets can load them.
    initGuiResources();
    originalStyle = runningStyleName();
}

void tst_SettingsGui::cleanup()
{
    // Style and sheet are applied to the whole application; the next test starts from the same look.
    qApp->setStyleSheet(QString());
    // The sheet is cleared before this. While one is set, Qt wraps the running style in its own
    // sheet style, and the next test's runningStyleName() would not name the plain style.
    QApplication::setStyle(originalStyle);
}

void tst_SettingsGui::formOpensOnTheChatPageAndRowsChoosePages()
{
    const TestProgramDir dir;
    // The QPointer turns null when the dialog is destroyed. That is how the tests tell a dialog
    // that has closed from one that stayed open.
    QPointer<form_settingsgui> dialog = new form_settingsgui(nullptr, {});
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(dialog->windowTitle(), QString("Settings"));
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->size(), QSize(600, 500));
    // An equal minimum and maximum mean that the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    // Index 6 is the Chat page, yet no row of the list is current: the page shown at opening comes
    // from the stack itself and not from a chosen row.
    QCOMPARE(dialog->stackedWidget->currentIndex(), 6);
    QCOMPARE(dialog->itemListWidget->currentRow(), -1);

    // Disabled as the form builds them; loading enables only sound boxes with a path (three by default).
    QVERIFY(!dialog->help_Button->isEnabled());
    QVERIFY(!dialog->requestauthcheckBox->isEnabled());
    QVERIFY(!dialog->blockallcheckBox->isEnabled());
    QVERIFY(!dialog->txt_IncomingFileFolder->isEnabled());
    QVERIFY(!dialog->cmd_IncomingFileFolder->isEnabled());
    for (const QLineEdit* path : { dialog->txt_SoundFile, dialog->txt_SoundFile2, dialog->txt_SoundFile3,
             dialog->txt_SoundFile4, dialog->txt_SoundFile5, dialog->txt_SoundFile6 })
        QVERIFY(!path->isEnabled());
    // A QDialog passes Return to its default button. returnPressesOkOutsideTheInterests() depends
    // on this.
    QVERIFY(dialog->ok_Button->isDefault());

    // The two lists run in parallel: the row at an index must open the page at the same index. A
    // new page needs an entry in both, at the place it has in the dialog.
    const QStringList rows { "General", "Network", "User Details", "Style", "Security", "Sound", "Chat" };
    const QList<QWidget*> pages { dialog->basic_page, dialog->network_Page, dialog->share_Page,
        dialog->style_Page, dialog->security_Page, dialog->sound_Page, dialog->Chat_Page };
    QCOMPARE(dialog->itemListWidget->count(), rows.size());
    // Starts with 6, the page already on top, visits each row in order, and jumps back to 2 at the
    // end. The arrow key below relies on that last row: Down moves from 2 to 3, the Style page.
    for (int row : { 6, 0, 1, 2, 3, 4, 5, 6, 2 }) {
        QCOMPARE(dialog->itemListWidget->item(row)->text(), rows[row]);
        dialog->itemListWidget->setCurrentRow(row);
        QCOMPARE(dialog->stackedWidget->currentWidget(), pages[row]);
    }
    // The arrow keys move the row, and the page with it.
    dialog->itemListWidget->setFocus();
    QTest::keyClick(dialog->itemListWidget, Qt::Key_Down);
    QCOMPARE(dialog->stackedWidget->currentIndex(), 3);
    dialog->close();
    // A dialog that deletes itself on closing does so through a deferred event, so the pointer is
    // not yet null when close() returns. QTRY_VERIFY runs the event loop until it is.
    QTRY_VERIFY(dialog.isNull());
}

void tst_SettingsGui::autoAcceptClicksDriveTheFolderButton()
{
    const TestProgramDir dir;
    form_settingsgui dialog(nullptr, {});
    // This dialog is a local variable. Without the line, closing it would make Qt delete an object
    // that lives on the stack.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QVERIFY(!dialog.cmd_IncomingFileFolder->isEnabled());
    // click() emits clicked() as a user's press does, while setChecked() further down emits
    // toggled() but not clicked(). The test uses both to pin down that the button follows the
    // user's clicks and not the box's state.
    dialog.checkBox_AutoAcceptFileRecive->click();
    QVERIFY(dialog.cmd_IncomingFileFolder->isEnabled());
    dialog.checkBox_AutoAcceptFileRecive->click();
    QVERIFY(!dialog.cmd_IncomingFileFolder->isEnabled());
    // Set from code, the box leaves the button alone; the folder field stays disabled throughout.
    dialog.checkBox_AutoAcceptFileRecive->setChecked(true);
    QVERIFY(!dialog.cmd_IncomingFileFolder->isEnabled());
    QVERIFY(!dialog.txt_IncomingFileFolder->isEnabled());
}

void tst_SettingsGui::loadShowsTheStoredValues_data()
{
    QTest::addColumn<QStringList>("seeds"); // "Group/Key=value"
    QTest::addColumn<QStringList>("files"); // files made in the program directory
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("shown"); // "$DIR" is the program directory, "$RUNNING" the running style
    // Most rows need no files, so that argument comes last and has a default. The other four stand
    // in the order seeds, probe, shown, files, while the columns have the files second.
    const auto row = [](const char* name, QStringList seeds, const char* probe, const char* shown,
                         QStringList files = {}) {
        QTest::newRow(name) << seeds << files << QString(probe) << QString(shown);
    };
    row("log size default", {}, "spinBox.value", "20");
    row("log size held to 99", { "General/Debug_Max_Message_count=150" }, "spinBox.value", "99");
    row("wait default in seconds", {}, "spinBox_3.value", "30");
    // The file holds milliseconds and the box shows whole seconds: 45500 / 1000 gives 45, and the
    // 500 ms left over are dropped. Below, 10000 ms would be 10 s and is lifted to 30, and
    // 200000000 ms would be 200000 s and is held to 99999. Text that is no number gives the
    // default of 30.
    row("wait remainder dropped", { "General/Waittime_between_rechecking_offline_users=45500" },
        "spinBox_3.value", "45");
    row("wait below 30 s", { "General/Waittime_between_rechecking_offline_users=10000" }, "spinBox_3.value",
        "30");
    row("wait above its range", { "General/Waittime_between_rechecking_offline_users=200000000" },
        "spinBox_3.value", "99999");
    row("wait not a number", { "General/Waittime_between_rechecking_offline_users=soon" }, "spinBox_3.value",
        "30");
    row("port default", {}, "spinBox_10.value", "7656");
    // A port above the range is held to the top of the box. The numbers are chosen so that a cut
    // to 16 bits would show: 70000 would become 4464 and the 98913 of the next row 33377, both
    // inside the range and so displayed as they are.
    row("port held", { "Network/SamPort=70000" }, "spinBox_10.value", "65000");
    // As the core dials it, not cut to 16 bits.
    row("port past 16 bits", { "Network/SamPort=98913" }, "spinBox_10.value", "65000");
    row("port below the range", { "Network/SamPort=-5" }, "spinBox_10.value", "0");
    row("host", { "Network/SamHost=10.0.0.2" }, "lineEdit_3.text", "10.0.0.2");
    row("tunnel name", { "Network/TunnelName=Mine" }, "lineEdit.text", "Mine");
    // Lengths run from 1 to 3, quantities and backup quantities from 0 to 3. A stored value
    // outside is moved to the nearer end: length 0 becomes 1, quantity -1 becomes 0, length 9
    // becomes 3.
    row("inbound length 0 held to 1", { "Network/inbound.length=0" }, "spinBox_4.value", "1");
    row("inbound quantity below 0", { "Network/inbound.quantity=-1" }, "spinBox_5.value", "0");
    row("inbound backup in range", { "Network/inbound.backupQuantity=2" }, "spinBox_6.value", "2");
    row("outbound backup at the top", { "Network/outbound.backupQuantity=3" }, "spinBox_7.value", "3");
    row("outbound length 9 held to 3", { "Network/outbound.length=9" }, "spinBox_8.value", "3");
    row("outbound quantity 7 held to 3", { "Network/outbound.quantity=7" }, "spinBox_9.value", "3");
    // These three rows ask for the limits of the boxes and not for their values, so they hold
    // without a seed.
    row("tunnel range narrowed, top", {}, "spinBox_9.maximum", "3");
    row("length range narrowed, bottom", {}, "spinBox_8.minimum", "1");
    row("quantity range narrowed, bottom", {}, "spinBox_6.minimum", "0");
    row("auto-accept off keeps the folder button off", {}, "cmd_IncomingFileFolder.enabled", "false");
    row("auto-accept on", { "General/AutoAcceptFileRecive=true" }, "checkBox_AutoAcceptFileRecive.checked",
        "true");
    // The button is enabled here by loading the stored value, with no click. It is a separate path
    // from the one that autoAcceptClicksDriveTheFolderButton() checks.
    row("auto-accept on enables the folder button", { "General/AutoAcceptFileRecive=true" },
        "cmd_IncomingFileFolder.enabled", "true");
    row("incoming folder default", {}, "txt_IncomingFileFolder.text", "$DIR/Incoming");
    row("incoming folder", { "General/IncomingFileFolder=/data/in" }, "txt_IncomingFileFolder.text",
        "/data/in");
    row("running style when none stored", {}, "styleCombo.currentText", "$RUNNING");
    row("stored style", { "General/current_Style=Windows" }, "styleCombo.currentText", "Windows");
    // A stored name selects an item only if it matches exactly, upper and lower case included. An
    // unknown name leaves the list without a current item (-1) and does not fall back to the
    // running style, which appears only when nothing is stored.
    row("stored style not in the list", { "General/current_Style=Plastique" }, "styleCombo.currentIndex",
        "-1");
    row("stored style in another case", { "General/current_Style=windows" }, "styleCombo.currentIndex", "-1");
    // The list is built from the files in qss, so even the default name selects nothing when its
    // file is not there.
    row("default sheet without its file", {}, "styleSheetCombo.currentIndex", "-1");
    row("default sheet", {}, "styleSheetCombo.currentText", "Default", { "qss/Default.qss", "qss/blue.qss" });
    row("stored sheet", { "General/current_Style_sheet=blue" }, "styleSheetCombo.currentText", "blue",
        { "qss/Default.qss", "qss/blue.qss" });
    row("stored sheet in another case", { "General/current_Style_sheet=default" },
        "styleSheetCombo.currentIndex", "-1", { "qss/Default.qss" });
    row("sound with a path is enabled", {}, "checkBoxSound.enabled", "true");
    row("sound with a path ticked as stored", {}, "checkBoxSound.checked", "true");
    row("sound path", {}, "txt_SoundFile6.text", "./sounds/Notify.wav");
    // Two things are independent here: the path decides whether the box is enabled, the stored
    // flag decides whether it is ticked. This row has the flag without a path, so the box is
    // ticked but disabled. The row for FileSend_Finished has the path without the flag and gets
    // the opposite.
    row("enabled sound without a path is disabled", { "Sound/Enable/User_go_Offline=true" },
        "checkBoxSound_2.enabled", "false");
    row("enabled sound without a path stays ticked", { "Sound/Enable/User_go_Offline=true" },
        "checkBoxSound_2.checked", "true");
    row("path without enable", { "Sound/SoundFilePath/FileSend_Finished=/s/done.wav" },
        "checkBoxSound_3.enabled", "true");
    row("path without enable stays unticked", { "Sound/SoundFilePath/FileSend_Finished=/s/done.wav" },
        "checkBoxSound_3.checked", "false");
    row("fifth sound path", { "Sound/SoundFilePath/FileRecive_Finished=/s/got.wav" }, "txt_SoundFile5.text",
        "/s/got.wav");
    row("nickname", { "User-Infos/Nickname=Ann" }, "txt_Nickname.text", "Ann");
    row("age held to 99", { "User-Infos/Age=120" }, "spinAge.value", "99");
    // The stored word is compared exactly. "Male" and "Female" tick their own box, while "male" in
    // lower case ticks neither, which takes a row for each box to show.
    row("Male ticks male", { "User-Infos/Gender=Male" }, "checkGender_Male.checked", "true");
    row("Male leaves female", { "User-Infos/Gender=Male" }, "checkGender_Female.checked", "false");
    row("Female ticks female", { "User-Infos/Gender=Female" }, "checkGender_Female.checked", "true");
    row("Female leaves male", { "User-Infos/Gender=Female" }, "checkGender_Male.checked", "false");
    row("male in lower case ticks no male", { "User-Infos/Gender=male" }, "checkGender_Male.checked",
        "false");
    row("male in lower case ticks no female", { "User-Infos/Gender=male" }, "checkGender_Female.checked",
        "false");
    row("interests keep their lines", { "User-Infos/Interests=tea\ncoffee" }, "txt_Interests.plainText",
        "tea\ncoffee");
    row("default preview text", {}, "txtShowCurrentChatStyle.plainText", "Current-Settings-Preview");
    // In the stored text 12 is the size in points and 700 the weight, which Qt counts as bold,
    // hence the ",bold" that probe() adds. The next row shows that the bold button does not take
    // over this state from the font.
    row("default preview font", { "Chat/DefaultFont=DejaVu Sans,12,-1,5,700,1,0,0,0,0" },
        "txtShowCurrentChatStyle.font", "DejaVu Sans,12,bold");
    row("default font leaves bold unticked", { "Chat/DefaultFont=DejaVu Sans,12,-1,5,700,1,0,0,0,0" },
        "cmdBoldChat.checked", "false");
    row("default preview colour", { "Chat/DefaultColor=#00ff00" }, "txtShowCurrentChatStyle.textColor",
        "#00ff00");
    row("default preview colour default", {}, "txtShowCurrentChatStyle.textColor", "#000000");
    row("override off", {}, "chatOverrideBox.checked", "false");
    row("override on", { "Chat/DoOverride=true" }, "chatOverrideBox.checked", "true");
    // The preview of the override is filled from its own keys even while the override is off, so
    // that switching it on shows what was stored before.
    row("override preview text when off", { "Chat/DoOverride=false" },
        "txtShowCurrentChatStyleOverride.plainText", "Current-Overwrite-Settings-Preview");
    row("override font when off", { "Chat/DoOverride=false", "Chat/FontForOverwrite=DejaVu Serif,14" },
        "txtShowCurrentChatStyleOverride.font", "DejaVu Serif,14");
    row("override colour when off", { "Chat/DoOverride=false", "Chat/ColorForOverwrite=#ff0000" },
        "txtShowCurrentChatStyleOverride.textColor", "#ff0000");
    // The key and the old destination are seeded with words that occur nowhere else, so a hit in
    // any line edit, text edit or label can only come from the stored value.
    row("no widget shows the private key", { "Network/SamPrivKey=SECRETKEY" }, "dialog.shows:SECRETKEY",
        "false");
    row("no widget shows the old destination", { "Network/Destination=OLDDEST" }, "dialog.shows:OLDDEST",
        "false");
}

void tst_SettingsGui::loadShowsTheStoredValues()
{
    QFETCH(QStringList, seeds);
    QFETCH(QStringList, files);
    QFETCH(QString, probe);
    QFETCH(QString, shown);
    const TestProgramDir dir;
    // The key ends at the first "=", and everything after it is the value, so a value may hold
    // further "=" signs.
    for (const QString& seed : seeds)
        dir.setValue(seed.section(QLatin1Char('='), 0, 0), seed.section(QLatin1Char('='), 1));
    for (const QString& file : files) {
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(file)).path());
        // The sheet is not empty on purpose: if loading applied it, the application's sheet would
        // no longer be the empty string that the test expects further down.
        dir.writeFile(file, "QWidget {}");
    }
    // Taken after the seeds are written, so that the comparison at the end shows what opening and
    // closing the dialog did to the file, byte for byte.
    const QByteArray before = dir.readFile("application.ini");
    // The placeholders are replaced only now, because the directory and the running style are not
    // known when the table is built. It must happen before the comparison but does not depend on
    // the dialog.
    shown.replace(QLatin1String("$DIR"), dir.path()).replace(QLatin1String("$RUNNING"), runningStyleName());

    QPointer<form_settingsgui> dialog = new form_settingsgui(nullptr, {});
    // The "::" is needed: the fetched variable named probe hides the function of that name.
    QCOMPARE(::probe(dialog, probe), shown);
    // Loading applies no sheet.
    QCOMPARE(qApp->styleSheet(), QString());
    dialog->close();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(dir.readFile("application.ini"), before);
}

void tst_SettingsGui::okWritesEveryKeyInItsForm_data()
{
    // The six tunnel boxes: inbound length, quantity, backup; outbound quantity, backup, length. Two rows
    // whose equal pairs differ, so that any two swapped boxes show in one of them.
    QTest::addColumn<QList<int>>("tunnels");
    // The expected option string has another order than the boxes: quantity, backup and length for
    // each direction. In the first set the values 2, 3, 0 for the inbound side therefore read
    // quantity=3, backupQuantity=0, length=2.
    QTest::addColumn<QString>("options");
    QTest::newRow("first set")
        << QList<int> { 2, 3, 0, 1, 2, 3 }
        << "inbound.nickname=My_Tunnel-2.0 inbound.quantity=3 inbound.backupQuantity=0 "
           "inbound.length=2 outbound.quantity=1 outbound.backupQuantity=2 "
           "outbound.length=3";
    // Here the first and fourth values are equal, and the third and sixth. In the set above it was
    // the first and fifth, and the second and sixth.
    QTest::newRow("second set")
        << QList<int> { 3, 0, 2, 3, 1, 2 }
        << "inbound.nickname=My_Tunnel-2.0 inbound.quantity=0 inbound.backupQuantity=2 "
           "inbound.length=3 outbound.quantity=3 outbound.backupQuantity=1 "
           "outbound.length=2";
}

void tst_SettingsGui::okWritesEveryKeyInItsForm()
{
    QFETCH(QList<int>, tunnels);
    QFETCH(QString, options);
    const TestProgramDir dir;
    QDir(dir.path()).mkpath("qss");
    dir.writeFile("qss/Default.qss", "");
    dir.writeFile("qss/blue.qss", "");
    // Stands in for the font, colour and file dialogs and message boxes. The answer has to be set
    // before the click that opens a dialog, since the click returns only after the dialog has been
    // answered.
    AnsweringDialogs dialogs;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});

    d->spinBox->setValue(42);
    d->spinBox_3->setValue(45);
    d->styleCombo->setCurrentIndex(d->styleCombo->findText("Windows"));
    d->styleSheetCombo->setCurrentIndex(d->styleSheetCombo->findText("blue"));
    d->checkBox_AutoAcceptFileRecive->setChecked(true);
    d->txt_IncomingFileFolder->setText("/data/in");
    d->lineEdit_3->setText("10.1.2.3");
    d->lineEdit->setText("My_Tunnel-2.0");
    d->spinBox_10->setValue(7777);
    // The numbers in the widget names do not follow the table's order. 4, 5 and 6 are inbound
    // length, quantity and backup quantity; 9, 7 and 8 are outbound quantity, backup quantity and
    // length.
    d->spinBox_4->setValue(tunnels[0]);
    d->spinBox_5->setValue(tunnels[1]);
    d->spinBox_6->setValue(tunnels[2]);
    d->spinBox_9->setValue(tunnels[3]);
    d->spinBox_7->setValue(tunnels[4]);
    d->spinBox_8->setValue(tunnels[5]);
    const QList<QLineEdit*> paths { d->txt_SoundFile, d->txt_SoundFile2, d->txt_SoundFile3, d->txt_SoundFile4,
        d->txt_SoundFile5, d->txt_SoundFile6 };
    const QList<QCheckBox*> boxes { d->checkBoxSound, d->checkBoxSound_2, d->checkBoxSound_3,
        d->checkBoxSound_4, d->checkBoxSound_5, d->checkBoxSound_6 };
    // Mixed values, so that a flag stored under another event's key is likely to show. The paths
    // carry their row's number for the same reason: the second one must come back as "/s/2.wav"
    // under User_go_Offline.
    const QList<bool> enabled { false, true, true, false, true, false };
    for (int i = 0; i < 6; ++i) {
        paths[i]->setText(QStringLiteral("/s/%1.wav").arg(i + 1));
        boxes[i]->setChecked(enabled[i]);
    }
    d->txt_Nickname->setText("Ann");
    d->spinAge->setValue(33);
    d->checkGender_Female->click();
    // A line break, a semicolon, an equals sign and quotes all mean something in an INI file. The
    // text must come back unchanged after being escaped on writing.
    d->txt_Interests->setPlainText("tea\ncoffee; = \"x\"");
    // The font is picked before the italic button is clicked. The other way round, the accepted
    // font would replace the slant, and the italic expected below would be gone.
    dialogs.answerFont(QFont("DejaVu Serif", 13));
    d->cmdFontChat->click();
    d->cmdItalicChat->click();
    dialogs.answerColor(QColor(0x12, 0xab, 0x34));
    d->cmdColorChat->click();
    d->chatOverrideBox->setChecked(true);
    d->cmdOverwriteBoldChat->click();
    d->cmdOverwriteUnderChat->click();
    dialogs.answerColor(QColor("#ABCDEF"));
    d->cmdOverwriteColorChat->click();

    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());

    QMap<QString, QString> written = fileValues(dir.iniPath());
    // take() removes the two fonts from the map. They are compared by their attributes, because
    // the text form of a font has more fields than matter here, and the rest can then be compared
    // as a whole.
    const FontAttributes defaultFont = attributes(written.take("Chat/DefaultFont"));
    const FontAttributes overrideFont = attributes(written.take("Chat/FontForOverwrite"));
    QCOMPARE(defaultFont, (FontAttributes { "DejaVu Serif", 13, false, true, false, false }));
    // The override's font was not picked, so family and size are the defaults. Bold and underline
    // come from the two button clicks.
    QCOMPARE(overrideFont, (FontAttributes { "Comic Sans MS", 10, true, false, true, false }));
    const QMap<QString, QString> expected {
        { "General/Debug_Max_Message_count", "42" },
        { "General/Waittime_between_rechecking_offline_users", "45000" },
        { "General/current_Style", "Windows" },
        { "General/current_Style_sheet", "blue" },
        { "General/AutoAcceptFileRecive", "true" },
        { "General/IncomingFileFolder", "/data/in" },
        { "Network/SamHost", "10.1.2.3" },
        { "Network/TunnelName", "My_Tunnel-2.0" },
        { "Network/SamPort", "7777" },
        { "Network/inbound.length", QString::number(tunnels[0]) },
        { "Network/inbound.quantity", QString::number(tunnels[1]) },
        { "Network/inbound.backupQuantity", QString::number(tunnels[2]) },
        { "Network/outbound.quantity", QString::number(tunnels[3]) },
        { "Network/outbound.backupQuantity", QString::number(tunnels[4]) },
        { "Network/outbound.length", QString::number(tunnels[5]) },
        { "Network/SessionOptionString", options },
        { "Sound/Enable/User_go_Online", "false" },
        { "Sound/Enable/User_go_Offline", "true" },
        { "Sound/Enable/FileSend_Finished", "true" },
        { "Sound/Enable/FileRecive_Incoming", "false" },
        { "Sound/Enable/FileRecive_Finished", "true" },
        { "Sound/Enable/NewChatMessage", "false" },
        { "Sound/SoundFilePath/User_go_Online", "/s/1.wav" },
        { "Sound/SoundFilePath/User_go_Offline", "/s/2.wav" },
        { "Sound/SoundFilePath/FileSend_Finished", "/s/3.wav" },
        { "Sound/SoundFilePath/FileRecive_Incoming", "/s/4.wav" },
        { "Sound/SoundFilePath/FileRecive_Finished", "/s/5.wav" },
        { "Sound/SoundFilePath/NewChatMessage", "/s/6.wav" },
        { "User-Infos/Nickname", "Ann" },
        { "User-Infos/Age", "33" },
        { "User-Infos/Gender", "Female" },
        { "User-Infos/Interests", "tea\ncoffee; = \"x\"" },
        { "Chat/DefaultColor", "#12ab34" },
        { "Chat/DoOverride", "true" },
        { "Chat/ColorForOverwrite", "#abcdef" },
    };
    // Comparing whole maps also fails on a key that is not expected. So this checks that OK adds
    // no Network/SamPrivKey and no Network/Destination where the file had none.
    QCOMPARE(written, expected);

    // Numbers, booleans and colours stand in the file as plain text; nothing is a serialized variant.
    const QByteArray file = dir.readFile("application.ini");
    // The lines are compared as raw bytes, since reading through settings would hide how a value
    // was stored. QSettings writes a "/" inside a key as a backslash, so Enable/User_go_Offline in
    // the group Sound stands as "Enable\User_go_Offline".
    for (const char* line : { "Age=33", "SamPort=7777", "AutoAcceptFileRecive=true", "DefaultColor=#12ab34",
             "Enable\\User_go_Offline=true" })
        QVERIFY2(file.split('\n').contains(QByteArray(line)), line);
    QVERIFY(!file.contains("@Variant"));
    // The mask keeps the bits for user, group and others and drops the separate owner bits that Qt
    // also reports. What is left must be reading and writing for the user, with nothing for group
    // and others.
    QCOMPARE(QFile::permissions(dir.iniPath()) & 0x0777, QFile::ReadUser | QFile::WriteUser);
}

void tst_SettingsGui::okOnAMissingFileCreatesItPrivateWithTheDefaults()
{
    const TestProgramDir dir;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());

    QVERIFY(QFile::exists(dir.iniPath()));
    // No mask here, so both of Qt's names for the owner's rights have to be listed: on Unix it
    // sets the Owner bits and, for the user running the process, the User bits as well.
    QCOMPARE(QFile::permissions(dir.iniPath()),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // No sheet Default here, so no sheet item was current.
    QCOMPARE(
        differencesFromShownDefaults(fileValues(dir.iniPath()), dir.path(), runningStyleName(), QString()),
        QStringList());
}

void tst_SettingsGui::okKeepsAKeyStoredMeanwhile()
{
    const TestProgramDir dir;
    // Stored before the dialog opens, while the new key below is stored after. Together they show
    // that OK leaves keys it has no field for alone, whether or not they were there at loading.
    dir.setValue("Network/Destination", "OLDDEST");
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    // The core stores a newly generated key while the dialog is open.
    Settings(dir.path()).setValue(Keys::SamPrivKey, "NEWKEY");
    d->txt_Nickname->setText("Ann");
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    const QMap<QString, QString> written = fileValues(dir.iniPath());
    // A dialog that kept a copy of the whole file from its opening and wrote it back would lose
    // this key.
    QCOMPARE(written.value("Network/SamPrivKey"), QString("NEWKEY"));
    QCOMPARE(written.value("Network/Destination"), QString("OLDDEST"));
    QCOMPARE(written.value("User-Infos/Nickname"), QString("Ann"));
}

void tst_SettingsGui::closingWithoutOkWritesNothing_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("fileBefore");
    QTest::newRow("cancel") << "cancel" << true;
    QTest::newRow("cancel, no file") << "cancel" << false;
    QTest::newRow("escape") << "escape" << true;
    QTest::newRow("escape, no file") << "escape" << false;
    QTest::newRow("frame's close button") << "frame" << true;
    QTest::newRow("main window quits") << "closeAllWindows" << true;
}

void tst_SettingsGui::closingWithoutOkWritesNothing()
{
    QFETCH(QString, way);
    QFETCH(bool, fileBefore);
    const TestProgramDir dir;
    if (fileBefore)
        dir.writeFile("application.ini", "[Network]\nSamHost=10.9.9.9\nSamPrivKey=KEY\n");
    MainWindowStandIn mainWindow;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    // The dialog is the receiver, so Qt drops the connection when the dialog is destroyed.
    connect(&mainWindow, &MainWindowStandIn::closeAllWindows, d, &QWidget::close);
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // Three fields are changed first. Without a change, a way out that did save could write the
    // same values and be harder to notice.
    d->lineEdit_3->setText("10.0.0.1");
    d->spinAge->setValue(50);
    d->checkGender_Male->click();

    if (way == "cancel") {
        d->cancel_Button->click();
    } else if (way == "escape") {
        // The key goes to a field inside the dialog, as for a user who is typing. A line edit does
        // not use Escape, so the key travels up to the dialog, which rejects.
        d->lineEdit_3->setFocus();
        QTest::keyClick(d->lineEdit_3, Qt::Key_Escape);
    } else if (way == "frame") {
        // Closes the native window and not the widget, the way a press on the frame's button
        // arrives. windowHandle() is null until the window has been created, so the dialog must be
        // shown first.
        d->windowHandle()->close();
    } else {
        emit mainWindow.closeAllWindows();
    }
    QTRY_VERIFY(d.isNull());
    // With a file, its bytes must be the same, including the order of its keys. Without one, none
    // may appear: merely opening the dialog must not create it.
    if (fileBefore)
        QCOMPARE(
            dir.readFile("application.ini"), QByteArray("[Network]\nSamHost=10.9.9.9\nSamPrivKey=KEY\n"));
    else
        QVERIFY(!QFile::exists(dir.iniPath()));
}

void tst_SettingsGui::returnPressesOkOutsideTheInterests_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("saves");
    QTest::newRow("host line edit") << "lineEdit_3" << true;
    QTest::newRow("port spin box") << "spinBox_10" << true;
    QTest::newRow("interests") << "txt_Interests" << false;
}

void tst_SettingsGui::returnPressesOkOutsideTheInterests()
{
    QFETCH(QString, widget);
    QFETCH(bool, saves);
    const TestProgramDir dir;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    // A widget on a hidden page cannot take the focus, so its page is opened first: row 2 is "User
    // Details" with the interests, row 1 is "Network" with the host and the port.
    d->itemListWidget->setCurrentRow(widget == "txt_Interests" ? 2 : 1);
    QWidget* target = d->findChild<QWidget*>(widget);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    if (saves) {
        QTRY_VERIFY(d.isNull());
        // The port was not touched, so its default being in the file shows that Return ran the
        // whole save and did not just close the dialog.
        QCOMPARE(fileValues(dir.iniPath()).value("Network/SamPort"), QString("7656"));
    } else {
        QCoreApplication::processEvents();
        QVERIFY(!d.isNull());
        // In a text edit of several lines Return belongs to the text. The field was empty, so one
        // line break is its whole content now.
        QCOMPARE(d->txt_Interests->toPlainText(), QString("\n"));
        QVERIFY(!QFile::exists(dir.iniPath()));
        d->close();
        QTRY_VERIFY(d.isNull());
    }
}

void tst_SettingsGui::generateEmptiesTheKeyAtOnce_data()
{
    QTest::addColumn<bool>("thenOk");
    QTest::newRow("then OK") << true;
    QTest::newRow("then Cancel") << false;
}

void tst_SettingsGui::generateEmptiesTheKeyAtOnce()
{
    QFETCH(bool, thenOk);
    const TestProgramDir dir;
    // Both keys are stored beforehand: the private key to see it emptied, the host to see that the
    // reset leaves its neighbour alone, with OK as well as with Cancel.
    dir.setValue("Network/SamPrivKey", "OLDKEY");
    dir.setValue("Network/SamHost", "10.9.9.9");
    AnsweringDialogs dialogs;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    d->cmd_DestinationGenerate->click();

    QCOMPARE(dialogs.boxes.size(), 1);
    const AnsweringDialogs::Box box = dialogs.boxes[0];
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.text, QString("Wispline"));
    QCOMPARE(box.informativeText, QString("Please restart the Wispline !"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.defaultButton, QMessageBox::Ok);
    // Written before the box, whatever follows.
    QCOMPARE(fileValues(dir.iniPath()).value("Network/SamPrivKey", "missing"), QString());

    (thenOk ? d->ok_Button : d->cancel_Button)->click();
    QTRY_VERIFY(d.isNull());
    const QMap<QString, QString> written = fileValues(dir.iniPath());
    // An emptied key stays in the file with an empty value and is not removed. value() alone gives
    // an empty string in both cases, so contains() has to tell them apart.
    QVERIFY(written.contains("Network/SamPrivKey"));
    QCOMPARE(written.value("Network/SamPrivKey"), QString());
    QCOMPARE(written.value("Network/SamHost"), QString("10.9.9.9"));
    QCOMPARE(QFile::permissions(dir.iniPath()) & 0x0777, QFile::ReadUser | QFile::WriteUser);
}

void tst_SettingsGui::refusedTunnelNamesKeepTheDialogOpen_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("blank") << "my tunnel";
    // Options are separated by blanks. Put into the option string, this name would read
    // "inbound.nickname=x inbound.length=0" and so set a length the user's box does not show.
    QTest::newRow("smuggled option") << "x inbound.length=0";
    QTest::newRow("equals") << "a=b";
    QTest::newRow("line break") << "a\nSTREAM";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("non-ascii") << QString::fromUtf8("Wïsp");
}

void tst_SettingsGui::refusedTunnelNamesKeepTheDialogOpen()
{
    QFETCH(QString, name);
    const TestProgramDir dir;
    dir.setValue("Network/TunnelName", "Before");
    const QByteArray before = dir.readFile("application.ini");
    AnsweringDialogs dialogs;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    d->show();
    d->lineEdit->setText(name);
    // Makes sure that the field holds the name exactly as given. If it changed a line break or a
    // tab on the way in, the refusal below would be tested with another name than the row says.
    QCOMPARE(d->lineEdit->text(), name);
    d->ok_Button->click();

    QCOMPARE(dialogs.boxes.size(), 1);
    QCOMPARE(dialogs.boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(dialogs.boxes[0].text.contains(
                 "letters A to Z and a to z, the digits 0 to 9, \".\", \"_\" and \"-\""),
        qPrintable(dialogs.boxes[0].text));
    QCoreApplication::processEvents();
    QVERIFY(!d.isNull());
    QVERIFY(d->isVisible());
    // The dialog opened on the Chat page, so the refusal itself has brought up the page with the
    // field to be mended.
    QCOMPARE(d->stackedWidget->currentWidget(), d->network_Page);
    // The name is checked before anything is written; a refused name does not leave half of the
    // other settings saved.
    QCOMPARE(dir.readFile("application.ini"), before);

    // Mended, the same dialog saves.
    d->lineEdit->setText("After");
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    QCOMPARE(fileValues(dir.iniPath()).value("Network/TunnelName"), QString("After"));
    QVERIFY(
        fileValues(dir.iniPath()).value("Network/SessionOptionString").startsWith("inbound.nickname=After "));
}

void tst_SettingsGui::sheetsAreListedAndAppliedWhenPicked()
{
    const TestProgramDir dir;
    // A directory whose name ends like a sheet's. It must not appear in the list.
    QVERIFY(QDir(dir.path()).mkpath("qss/sub.qss"));
    // The length is given because the text holds a zero byte: 26 characters of sheet, the zero
    // byte, and 7 for "ignored" make 34. What is applied below ends before the zero byte.
    dir.writeFile("qss/Default.qss", QByteArray("QLabel { color: #010203; }\0ignored", 34));
    dir.writeFile("qss/blue.qss", "QLabel { color: blue; }");
    dir.writeFile("qss/readme.txt", "not a sheet");
    dir.writeFile("qss/.hidden.qss", "");
    dir.writeFile("qss/Dark.QSS", "");
    dir.setValue("General/current_Style_sheet", "blue");
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    QStringList items;
    for (int i = 0; i < d->styleSheetCombo->count(); ++i)
        items.append(d->styleSheetCombo->itemText(i));
    // Names are sorted without regard to case. Only a lower-case ".qss" is taken off, so
    // "Dark.QSS" and "readme.txt" keep their endings, while the hidden file and the directory are
    // left out.
    QCOMPARE(items, QStringList({ "blue", "Dark.QSS", "Default", "readme.txt" }));
    QCOMPARE(d->styleSheetCombo->currentText(), QString("blue"));
    QCOMPARE(qApp->styleSheet(), QString());

    // Picked with the keyboard: the choice reaches the by-name slot.
    d->show();
    d->styleSheetCombo->setFocus();
    // End goes to the last of the four items. Applying adds ".qss" to the item's name again, so
    // this one leads to a file that is not there, and the application's sheet stays empty.
    QTest::keyClick(d->styleSheetCombo, Qt::Key_End);
    QCOMPARE(d->styleSheetCombo->currentText(), QString("readme.txt"));
    QCOMPARE(qApp->styleSheet(), QString()); // readme.txt.qss does not exist
    QTest::keyClick(d->styleSheetCombo, Qt::Key_Up);
    QCOMPARE(qApp->styleSheet(), QString("QLabel { color: #010203; }"));
    QTest::keyClick(d->styleSheetCombo, Qt::Key_Home);
    QCOMPARE(qApp->styleSheet(), QString("QLabel { color: blue; }"));

    // Cancel keeps the sheet for the running program; the file keeps the old name.
    QTest::keyClick(d->styleSheetCombo, Qt::Key_Down);
    // From "blue" the first Down reaches "Dark.QSS" and the second "Default".
    QTest::keyClick(d->styleSheetCombo, Qt::Key_Down);
    QCOMPARE(qApp->styleSheet(), QString("QLabel { color: #010203; }"));
    d->cancel_Button->click();
    QTRY_VERIFY(d.isNull());
    QCOMPARE(qApp->styleSheet(), QString("QLabel { color: #010203; }"));
    // A picked sheet takes effect at once, but its name is stored only by OK. After Cancel the
    // running program and the file therefore differ.
    QCOMPARE(fileValues(dir.iniPath()).value("General/current_Style_sheet"), QString("blue"));
}

void tst_SettingsGui::stylesAreAppliedWhenPicked()
{
    const TestProgramDir dir;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    QCOMPARE(d->styleCombo->count(), QStyleFactory::keys().size());
    QVERIFY(d->styleCombo->findText("Windows") >= 0);
    QVERIFY(d->styleCombo->findText("Fusion") >= 0);
    d->show();
    d->styleCombo->setFocus();
    d->styleCombo->setCurrentIndex(d->styleCombo->findText("Fusion"));
    // Choosing an item from code does not count as a user's pick, so the application's style is
    // set to match by hand. The key press below then has a real change to make.
    QApplication::setStyle("Fusion");
    const int windows = d->styleCombo->findText("Windows");
    // The order of the styles is the factory's, so the direction is worked out first. A single
    // press is sent, which means that "Windows" and "Fusion" must be neighbours in the list.
    QTest::keyClick(d->styleCombo, windows > d->styleCombo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(d->styleCombo->currentText(), QString("Windows"));
    // QStyle::name() is in lower case, unlike the factory's key that the list shows and the file
    // stores.
    QCOMPARE(QApplication::style()->name(), QString("windows"));
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    QCOMPARE(fileValues(dir.iniPath()).value("General/current_Style"), QString("Windows"));

    // Under an application sheet the running style is a sheet style: no item is current, and OK writes
    // an empty name.
    QFile::remove(dir.iniPath());
    qApp->setStyleSheet("QLabel {}");
    d = new form_settingsgui(nullptr, {});
    QCOMPARE(d->styleCombo->currentIndex(), -1);
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    // "missing" would be returned if the key were absent, so this tells an empty name that was
    // written from no name at all.
    QCOMPARE(fileValues(dir.iniPath()).value("General/current_Style", "missing"), QString());
}

void tst_SettingsGui::colourButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QColor>("answer");
    QTest::addColumn<QString>("saved");
    // A QColor made without arguments is invalid, which is what a cancelled colour dialog returns.
    const QColor cancelled;
    QTest::newRow("default cancelled") << "cmdColorChat" << cancelled << "#123456";
    QTest::newRow("default picked") << "cmdColorChat" << QColor(255, 128, 0) << "#ff8000";
    // The stored colour is #123456, but the dialog opens on black. Accepting it without a change
    // therefore stores #000000 and not the old colour.
    QTest::newRow("default accepted as opened") << "cmdColorChat" << QColor(Qt::black) << "#000000";
    QTest::newRow("override cancelled") << "cmdOverwriteColorChat" << cancelled << "#123456";
    QTest::newRow("override picked") << "cmdOverwriteColorChat" << QColor(1, 2, 3) << "#010203";
}

void tst_SettingsGui::colourButtons()
{
    QFETCH(QString, button);
    QFETCH(QColor, answer);
    QFETCH(QString, saved);
    const TestProgramDir dir;
    dir.setValue("Chat/DefaultColor", "#123456");
    dir.setValue("Chat/ColorForOverwrite", "#123456");
    AnsweringDialogs dialogs;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    dialogs.answerColor(answer);
    d->findChild<QToolButton*>(button)->click();
    // One dialog was opened, and it started on black, whichever of the two buttons was clicked and
    // whatever colour was stored.
    QCOMPARE(dialogs.colorInitials, QList<QColor>({ QColor(Qt::black) }));
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    const QMap<QString, QString> written = fileValues(dir.iniPath());
    const bool isDefault = button == "cmdColorChat";
    // Both keys start with the same colour, so the one that belongs to the other button must still
    // be #123456.
    QCOMPARE(written.value("Chat/DefaultColor"), isDefault ? saved : QString("#123456"));
    QCOMPARE(written.value("Chat/ColorForOverwrite"), isDefault ? QString("#123456") : saved);
}

void tst_SettingsGui::styleButtonsRestyleTheWholePreview()
{
    const TestProgramDir dir;
    dir.setValue("Chat/DefaultFont", "DejaVu Sans,11,-1,5,700,0,0,0,0,0");
    dir.setValue("Chat/FontForOverwrite", "DejaVu Serif,15");
    AnsweringDialogs dialogs;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    // Points into the dialog and is valid only while that lives. It must not be used, nor the
    // function below called, once OK has been clicked.
    QTextEdit* preview = d->txtShowCurrentChatStyle;
    const auto wholeTextIs = [preview](bool bold, bool italic, bool underline) {
        // Every character, not just the one at the cursor, and no selection left behind.
        QTextCursor cursor(preview->document());
        while (!cursor.atEnd()) {
            // Moves on by one character with the anchor kept, so the selection is just that
            // character, whose format is then read. clearSelection() brings the anchor up before
            // the next step.
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
            const QFont f = cursor.charFormat().font();
            if (f.bold() != bold || f.italic() != italic || f.underline() != underline)
                return false;
            cursor.clearSelection();
        }
        return !preview->textCursor().hasSelection() && preview->textCursor().atEnd();
    };

    // A bold loaded font leaves the button unticked: its first click keeps bold, its second ends it.
    QVERIFY(!d->cmdBoldChat->isChecked());
    QVERIFY(wholeTextIs(true, false, false));
    d->cmdBoldChat->click();
    QVERIFY(d->cmdBoldChat->isChecked());
    QVERIFY(wholeTextIs(true, false, false));
    d->cmdBoldChat->click();
    QVERIFY(wholeTextIs(false, false, false));
    // These clicks also fix what the font dialog is opened with later: bold is off, italic stays
    // on, and underline is switched on and off again.
    d->cmdItalicChat->click();
    d->cmdUnderChat->click();
    QVERIFY(wholeTextIs(false, true, true));
    d->cmdUnderChat->click();
    QVERIFY(wholeTextIs(false, true, false));

    // The font dialog opens on its own preview's font; cancelled it changes nothing, accepted its font
    // replaces weight and slant whatever the buttons say.
    dialogs.answerFont(std::nullopt);
    d->cmdOverwriteFontChat->click();
    QCOMPARE(dialogs.fontInitials.size(), 1);
    // The list holds the fonts in the order the dialogs were opened. The first entry belongs to
    // the override, the second, read further down, to the default preview.
    QCOMPARE(attributes(dialogs.fontInitials[0]), attributes(QString("DejaVu Serif,15")));
    QCOMPARE(attributes(d->txtShowCurrentChatStyleOverride->currentFont()),
        attributes(QString("DejaVu Serif,15")));
    QFont picked("DejaVu Sans Mono", 9);
    picked.setBold(true);
    dialogs.answerFont(picked);
    d->cmdFontChat->click();
    QCOMPARE(attributes(dialogs.fontInitials[1]),
        (FontAttributes { "DejaVu Sans", 11, false, true, false, false }));
    // The italic button is still down from before, yet the text is no longer italic: the picked
    // font was bold and upright, and it replaced both attributes.
    QVERIFY(wholeTextIs(true, false, false));
    QCOMPARE(preview->currentFont().family(), QString("DejaVu Sans Mono"));

    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    const QMap<QString, QString> written = fileValues(dir.iniPath());
    QCOMPARE(attributes(written.value("Chat/DefaultFont")),
        (FontAttributes { "DejaVu Sans Mono", 9, true, false, false, false }));
    QCOMPARE(attributes(written.value("Chat/FontForOverwrite")), attributes(QString("DejaVu Serif,15")));
}

void tst_SettingsGui::pickersFillTheirFields_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("box"); // the check box the field drives
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("startDir"); // "$DIR" is the program directory
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("pathKey");
    QTest::addColumn<QString>("enableKey");
    // Four parallel lists: the same index names the event in the file, the button, the path field
    // and the check box of one sound. A wrong order in one of them would tie a button to another
    // sound's keys.
    const QStringList events { "User_go_Online", "User_go_Offline", "FileSend_Finished",
        "FileRecive_Incoming", "FileRecive_Finished", "NewChatMessage" };
    const QStringList buttons { "cmd_openFile", "cmd_openFile_2", "cmd_openFile_3", "cmd_openFile_4",
        "cmd_openFile_5", "cmd_openFile_6" };
    const QStringList fields { "txt_SoundFile", "txt_SoundFile2", "txt_SoundFile3", "txt_SoundFile4",
        "txt_SoundFile5", "txt_SoundFile6" };
    const QStringList boxes { "checkBoxSound", "checkBoxSound_2", "checkBoxSound_3", "checkBoxSound_4",
        "checkBoxSound_5", "checkBoxSound_6" };
    const auto row = [](const QString& name, const QString& button, const QString& field, const QString& box,
                         const QString& answer, const QString& event) {
        // An empty event marks the rows for the folder. They expect the directory dialog, its
        // caption and its start directory, and the two keys under General.
        const bool sound = !event.isEmpty();
        QTest::newRow(name.toLatin1().constData())
            << button << field << box << answer << QString(sound ? "open" : "directory")
            << QString(sound ? "Open File" : "Open Folder") << QString(sound ? "." : "$DIR/Incoming")
            << QString(sound ? "wav (*.wav)" : "")
            << (sound ? "Sound/SoundFilePath/" + event : QString("General/IncomingFileFolder"))
            << (sound ? "Sound/Enable/" + event : QString("General/AutoAcceptFileRecive"));
    };
    // Each sound gets two rows. An empty answer stands for a cancelled dialog, so six sounds and
    // the folder make fourteen rows.
    for (int i = 0; i < 6; ++i) {
        row(QStringLiteral("sound %1 picked").arg(i + 1), buttons[i], fields[i], boxes[i], "/s/new.wav",
            events[i]);
        row(QStringLiteral("sound %1 cancelled").arg(i + 1), buttons[i], fields[i], boxes[i], "", events[i]);
    }
    row("folder picked", "cmd_IncomingFileFolder", "txt_IncomingFileFolder", "checkBox_AutoAcceptFileRecive",
        "/data/in", "");
    row("folder cancelled", "cmd_IncomingFileFolder", "txt_IncomingFileFolder",
        "checkBox_AutoAcceptFileRecive", "", "");
}

void tst_SettingsGui::pickersFillTheirFields()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, box);
    QFETCH(QString, answer);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QString, startDir);
    QFETCH(QString, filter);
    QFETCH(QString, pathKey);
    QFETCH(QString, enableKey);
    const TestProgramDir dir;
    // Every box ticked, every path set, the folder somewhere else than the picker starts.
    for (const char* event : { "User_go_Online", "User_go_Offline", "FileSend_Finished",
             "FileRecive_Incoming", "FileRecive_Finished", "NewChatMessage" }) {
        dir.setValue(QStringLiteral("Sound/Enable/") + event, "true");
        dir.setValue(QStringLiteral("Sound/SoundFilePath/") + event, "/s/old.wav");
    }
    dir.setValue("General/AutoAcceptFileRecive", "true");
    // Differs from the start directory that the rows expect, so the test shows that the folder
    // dialog opens in the program's own Incoming directory and not in the stored one.
    dir.setValue("General/IncomingFileFolder", "/elsewhere");
    AnsweringDialogs dialogs;
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    auto* checkBox = d->findChild<QCheckBox*>(box);
    auto* pathField = d->findChild<QLineEdit*>(field);
    auto* picker = d->findChild<QPushButton*>(button);
    // The starting point matters: from a box that is ticked and enabled, a cancelled picker has
    // something to take away.
    QVERIFY(checkBox->isChecked() && checkBox->isEnabled());

    dialogs.answerFile(answer);
    picker->click();
    QCOMPARE(dialogs.fileAsks.size(), 1);
    QCOMPARE(dialogs.fileAsks[0].kind, kind);
    QCOMPARE(dialogs.fileAsks[0].caption, caption);
    QCOMPARE(dialogs.fileAsks[0].dir, QString(startDir).replace("$DIR", dir.path()));
    QCOMPARE(dialogs.fileAsks[0].filter, filter);
    // Holds for a cancelled picker too: the old path is not kept, the field is emptied.
    QCOMPARE(pathField->text(), answer);
    // A picked path keeps the tick; a cancelled picker unticks (and for a sound disables) the box, while the
    // folder button stays usable.
    QCOMPARE(checkBox->isChecked(), !answer.isEmpty());
    QCOMPARE(checkBox->isEnabled(), !answer.isEmpty() || kind == "directory");
    QVERIFY(picker->isEnabled());
    // The other sound rows are untouched.
    for (QLineEdit* other : d->sound_Page->findChildren<QLineEdit*>())
        if (other != pathField)
            QCOMPARE(other->text(), QString("/s/old.wav"));

    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    // What OK stores for the row: the path as picked, and the tick as it now stands.
    const QMap<QString, QString> written = fileValues(dir.iniPath());
    QCOMPARE(written.value(pathKey), answer);
    // After a cancelled picker both halves of the row are stored: an empty path and "false",
    // although the file had "true" before.
    QCOMPARE(written.value(enableKey), answer.isEmpty() ? QString("false") : QString("true"));
}

void tst_SettingsGui::genderBoxesExcludeEachOther()
{
    const TestProgramDir dir;
    dir.setValue("User-Infos/Gender", "Male");
    QPointer<form_settingsgui> d = new form_settingsgui(nullptr, {});
    d->checkGender_Female->click();
    QVERIFY(d->checkGender_Female->isChecked());
    QVERIFY(!d->checkGender_Male->isChecked());
    // Clicked from the other side as well, because the exclusion has to work in both directions.
    d->checkGender_Male->click();
    QVERIFY(d->checkGender_Male->isChecked());
    QVERIFY(!d->checkGender_Female->isChecked());
    // Unticking leaves both unticked, and that is written as no gender.
    d->checkGender_Male->click();
    QVERIFY(!d->checkGender_Male->isChecked());
    QVERIFY(!d->checkGender_Female->isChecked());
    d->ok_Button->click();
    QTRY_VERIFY(d.isNull());
    // The key is there with an empty value. "missing" would come back if OK had left it out, and
    // "Male" if it had kept the old one.
    QCOMPARE(fileValues(dir.iniPath()).value("User-Infos/Gender", "missing"), QString());
}

// Makes a full QApplication, which the widgets, styles and sheets used here need. The moc output
// is included below it because the classes with Q_OBJECT are defined in this source file and not
// in a header.
QTEST_MAIN(tst_SettingsGui)
#include "tst_settingsgui.moc"
