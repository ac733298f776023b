// Two instances of the built program, each in a program folder of its own holding the other as a contact,
// chat through one private i2pd under Xvfb: both go online, each opens its chat window, and a message with
// non-ASCII text goes over and the answer comes back, all by keys and clicks.
#include "i2pdrouter.h"
#include "programrig.h"

#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

class tst_ChatXvfb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void twoPeopleChatThroughTheirWindows();

private:
    struct Person
    {
        QString name;
        QString contactName;
        SamKeys keys;
        std::unique_ptr<ProgramRig> program;
        QString main;
        QString chat;
        QPoint chatAt; // where its chat window is put on the screen
    };

    bool xdotool(const QStringList& arguments);
    // A click in a window. Not the rig's: its pointer move waits for a motion, which never comes when the
    // pointer already is there.
    bool click(const QString& window, const QPoint& at, int count = 1);
    // The chat window's history as text: selected and copied by keys, read from the X clipboard.
    QString history(Person& person);
    bool waitForHistory(Person& person, const QString& text, int timeoutMs);
    bool startOffline(Person& person, const Person& other);
    bool goOnline(Person& person);
    bool openChat(Person& person);
    bool say(Person& person, const QString& text);
    bool quit(Person& person);
    QString picture(const QString& name);

    XvfbDisplay display;
    I2pdRouter router;
};

void tst_ChatXvfb::initTestCase()
{
    WISPLINE_REQUIRE_XVFB_TOOLS();
    WISPLINE_REQUIRE_I2PD();
    QVERIFY2(QFileInfo(ProgramRig::builtProgram()).isExecutable(), qPrintable(ProgramRig::builtProgram()));
    QVERIFY2(QFileInfo(QStringLiteral(CLIPTEXT)).isExecutable(), CLIPTEXT);
    // Two main windows and two chat windows side by side; there is no window manager to place them.
    QVERIFY2(display.start(QSize(1400, 900)), qPrintable(display.errorString()));
    QVERIFY2(router.start(), qPrintable(router.errorString()));
}

bool tst_ChatXvfb::xdotool(const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

bool tst_ChatXvfb::click(const QString& window, const QPoint& at, int count)
{
    return xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1") });
}

QString tst_ChatXvfb::picture(const QString& name)
{
    return programRunsFolder() + QStringLiteral("/chat-") + name + QStringLiteral(".png");
}

bool tst_ChatXvfb::startOffline(Person& person, const Person& other)
{
    person.program = std::make_unique<ProgramRig>(display);
    ProgramRig& program = *person.program;
    if (!program.prepare())
        return false;
    program.useRouter(router);
    program.setValue(QStringLiteral("Network/SamPrivKey"), person.keys.privateKey);
    // A dial that finds the other's session not up yet is tried again soon.
    program.setValue(QStringLiteral("General/Waittime_between_rechecking_offline_users"), 2000);
    program.writeUsersConfig({ { person.contactName, other.keys.destination, false } });
    if (!program.start())
        return false;
    person.main = program.waitForWindow(QStringLiteral("Wispline"));
    return !person.main.isEmpty();
}

bool tst_ChatXvfb::goOnline(Person& person)
{
    // "Online" is the first entry of the own-state selector under the list.
    ProgramRig& program = *person.program;
    const QRect frame = program.geometry(person.main);
    if (!click(person.main, QPoint(frame.width() / 2, frame.height() - 44)))
        return false;
    QTest::qWait(300);
    return program.key(QStringLiteral("Home Return"));
}

bool tst_ChatXvfb::openChat(Person& person)
{
    // The contact is the list's first entry; a double click opens its chat window where the main window is.
    ProgramRig& program = *person.program;
    if (!click(person.main, QPoint(46, 57), 2))
        return false;
    const QString title = QStringLiteral("Chat with: ") + person.contactName;
    if (!QTest::qWaitFor(
            [&] {
                for (const QString& id : program.windows())
                    if (program.windowTitle(id).startsWith(title))
                        person.chat = id;
                return !person.chat.isEmpty();
            },
            10000))
        return false;
    return xdotool({ QStringLiteral("windowmove"), QStringLiteral("--sync"), person.chat,
        QString::number(person.chatAt.x()), QString::number(person.chatAt.y()) });
}

bool tst_ChatXvfb::say(Person& person, const QString& text)
{
    ProgramRig& program = *person.program;
    // A character the keyboard map lacks is typed through a key that xdotool maps to it just before: slowly,
    // so that the program has read the new map before the key comes.
    return click(person.chat, QPoint(225, 300))
        && xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("150"), text })
        && program.key(QStringLiteral("Return"));
}

QString tst_ChatXvfb::history(Person& person)
{
    ProgramRig& program = *person.program;
    if (!click(person.chat, QPoint(225, 100)) || !program.key(QStringLiteral("ctrl+a ctrl+c")))
        return QString();
    QTest::qWait(300); // the program takes the keys and the clipboard in its own time
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    reader.setProcessEnvironment(environment);
    reader.start(QStringLiteral(CLIPTEXT));
    if (!reader.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(reader.readAllStandardOutput());
}

bool tst_ChatXvfb::waitForHistory(Person& person, const QString& text, int timeoutMs)
{
    QString seen;
    const bool found = QTest::qWaitFor(
        [&] {
            seen = history(person);
            return seen.contains(text);
        },
        timeoutMs);
    if (!found)
        qWarning().noquote() << person.name << "shows:" << seen;
    return found;
}

bool tst_ChatXvfb::quit(Person& person)
{
    // The tool bar's "Close" is its fifth button; the question's default is Yes.
    ProgramRig& program = *person.program;
    if (!click(person.main, QPoint(152, 18)))
        return false;
    QString question;
    (void)QTest::qWaitFor(
        [&] {
            for (const QString& id : program.windows())
                if (id != person.main && id != person.chat)
                    question = id;
            return !question.isEmpty();
        },
        10000);
    return !question.isEmpty() && program.key(question, QStringLiteral("Return"))
        && program.waitForExit(20000);
}

void tst_ChatXvfb::twoPeopleChatThroughTheirWindows()
{
    WISPLINE_VERIFY_ROUTER_ALIVE(router);
    Person alice { QStringLiteral("Alice"), QStringLiteral("Bob"), {}, {}, {}, {}, QPoint(240, 0) };
    Person bob { QStringLiteral("Bob"), QStringLiteral("Alice"), {}, {}, {}, {}, QPoint(940, 0) };
    QString error;
    QVERIFY2(generateSamKeys(router, &alice.keys, &error), qPrintable(error));
    QVERIFY2(generateSamKeys(router, &bob.keys, &error), qPrintable(error));
    QVERIFY(alice.keys.destination != bob.keys.destination);

    QVERIFY2(startOffline(alice, bob), qPrintable(alice.program->errorString()));
    QVERIFY2(startOffline(bob, alice), qPrintable(bob.program->errorString()));
    // Both main windows open at the screen's corner: Bob's goes to the right.
    QVERIFY(xdotool({ QStringLiteral("windowmove"), QStringLiteral("--sync"), bob.main, QStringLiteral("700"),
        QStringLiteral("0") }));

    // Both sessions come up side by side (about 20 s on this router).
    QVERIFY2(goOnline(alice), qPrintable(alice.program->errorString()));
    QVERIFY2(goOnline(bob), qPrintable(bob.program->errorString()));
    QVERIFY2(openChat(alice), "Alice's chat window did not open");
    QVERIFY2(openChat(bob), "Bob's chat window did not open");
    const QString aliceSeesBob = QStringLiteral("Chat with: Bob       (Online)");
    const QString bobSeesAlice = QStringLiteral("Chat with: Alice       (Online)");
    const bool online = QTest::qWaitFor(
        [&] {
            return alice.program->windowTitle(alice.chat) == aliceSeesBob
                && bob.program->windowTitle(bob.chat) == bobSeesAlice;
        },
        120000);
    if (!online)
        alice.program->grab(QString(), picture("not-online"));
    QVERIFY2(online,
        qPrintable(QStringLiteral("titles \"%1\" and \"%2\"; see %3")
                       .arg(alice.program->windowTitle(alice.chat), bob.program->windowTitle(bob.chat),
                           picture("not-online"))));

    const QString hello = QStringLiteral("Grüße, Bob: привет ✓");
    QVERIFY2(say(alice, hello), qPrintable(alice.program->errorString()));
    const bool arrived
        = waitForHistory(bob, QStringLiteral("Alice ("), 30000) && waitForHistory(bob, hello, 5000);
    if (!arrived)
        alice.program->grab(QString(), picture("not-arrived"));
    QVERIFY2(arrived, qPrintable("Bob's window does not show the message; see " + picture("not-arrived")));

    const QString answer = QStringLiteral("Danke, Alice — ответ ✓");
    QVERIFY2(say(bob, answer), qPrintable(bob.program->errorString()));
    const bool back = waitForHistory(alice, answer, 30000);
    if (!back)
        alice.program->grab(QString(), picture("no-answer"));
    QVERIFY2(back, qPrintable("Alice's window does not show the answer; see " + picture("no-answer")));
    const QString aliceShows = history(alice);
    QVERIFY2(aliceShows.contains(QStringLiteral("Me ("))
            && aliceShows.indexOf(hello) < aliceShows.indexOf(answer)
            && aliceShows.contains(QStringLiteral("Bob (")),
        qPrintable(aliceShows));
    alice.program->grab(QString(), picture("chatting"));
    WISPLINE_VERIFY_ROUTER_ALIVE(router);

    // An open chat window does not keep a program alive after a confirmed quit.
    for (Person* person : { &alice, &bob }) {
        QVERIFY2(quit(*person), qPrintable(person->name + ": " + person->program->errorString()));
        QVERIFY(!person->program->crashed());
        QCOMPARE(person->program->exitCode(), 0);
        QVERIFY(person->program->noProcessLeft());
    }
}

QTEST_GUILESS_MAIN(tst_ChatXvfb)
#include "tst_chat_xvfb.moc"
