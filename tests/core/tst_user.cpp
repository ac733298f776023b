// One contact: history lines, the unsent queue and its notices, unread lines, signals and their order, infos.
#include "CCore.h"
#include "CUser.h"
#include "historyline.h"
#include "testprogramdir.h"

#include <QtTest>

// Drives single contacts through their public calls and compares the history lines, the unsent
// queue, the signals and the stored infos that result. Most tests build a Fixture, bring the
// contact into a starting state, and only then attach a SignalLog, so the log holds just the
// signals of the step under test. Data-driven tests name the state before, the change and the
// expected signals in their rows. The two enums are declared as metatypes because those rows carry
// them through QVariant.
Q_DECLARE_METATYPE(ONLINESTATE)
Q_DECLARE_METATYPE(CONNECTIONSTATUS)

namespace {
// Both texts start after the time stamp, since the tests pass the part before it, such as
// "[SYSTEM] (", separately. They are compared in full, so a changed word or line break in the
// contact's notice has to be changed here as well.
const QString queuedNotice = QStringLiteral("): Sending the message when the user comes online.<br>If you "
                                            "close the client, the message will be lost.<br><br>");
const QString queueSentNotice = QStringLiteral("): All unsent messages were sent<br><br>");

// The five signals of a contact as they come, with the presence the contact holds at each.
class SignalLog
{
public:
    explicit SignalLog(CUser* user)
    {
        // Makes one slot per signal. The presence is read while the signal is being emitted, which
        // shows whether the contact had already stored the new one. The slots keep a pointer to
        // this log and stay connected as long as the contact lives, so the contact must not signal
        // once the log is gone.
        const auto record = [this, user](const char* name) {
            return [this, user, name] {
                names << QString::fromLatin1(name);
                states << user->getOnlineState();
            };
        };
        QObject::connect(user, &CUser::signOnlineStateChanged, user, record("state"));
        QObject::connect(user, &CUser::signNewMessageRecived, user, record("message"));
        QObject::connect(user, &CUser::signNewIncomingMessageRecived, user, record("incoming"));
        QObject::connect(user, &CUser::signConnectionOnline, user, record("online"));
        QObject::connect(user, &CUser::signConnectionOffline, user, record("offline"));
    }
    QStringList names;
    QList<ONLINESTATE> states;
};

// Both show the same text with the same formats.
bool sameLine(const ChatHtml::Line& a, const ChatHtml::Line& b)
{
    // The sizes are compared first because the loop indexes both span lists by the same i. Spans
    // must also match in order.
    if (a.text() != b.text() || a.spans.size() != b.spans.size())
        return false;
    for (qsizetype i = 0; i < a.spans.size(); ++i)
        if (a.spans[i].from != b.spans[i].from || a.spans[i].length != b.spans[i].length
            || a.spans[i].format != b.spans[i].format)
            return false;
    return true;
}

// The first index at which the shown lines are not these lines as a chat window shows them; -1 when none.
qsizetype firstUnlike(const QList<ChatHtml::Line>& shown, const QStringList& lines)
{
    // With different lengths the result is the shorter length, and no line is compared: 3 shown
    // lines against 5 give 3. An equal pair of empty lists gives -1.
    if (shown.size() != lines.size())
        return qMin(shown.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!sameLine(shown[i], ChatHtml::shownLine(lines[i])))
            return i;
    return -1;
}

// A contact of a core that has no session: whatever the contact sends is written nowhere.
struct Fixture
{
    TestProgramDir dir;
    CCore core;
    std::unique_ptr<CUser> user;
    explicit Fixture(const QString& name = QStringLiteral("Ann"), qint32 streamID = 5)
        : user(std::make_unique<CUser>(core.getProtocol(), name, testDestination(1), streamID))
    {
    }
};
} // namespace

class tst_User : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newContactTakesTheChatDefaultsOfItsMoment();
    void presenceChangesSignalInOrder_data();
    void presenceChangesSignalInOrder();
    void signalsAndQueueSeeThePreviousPresence();
    void connectionStatusChanges_data();
    void connectionStatusChanges();
    void messageIsSentOrQueued_data();
    void messageIsSentOrQueued();
    void queuedMessagesGoOutWithTheNextOnlineReport();
    void peerMessageLineEscapesTheName_data();
    void peerMessageLineEscapesTheName();
    void noticeLineCountsAsIncoming();
    void unreadLinesAreTakenOnce();
    void historyAndUnreadKeepTheLatestLinesBehindOneNotice();
    void shownLinesFollowTheHistoryPastItsCap();
    void tooLongMessageIsRefusedWithANotice_data();
    void tooLongMessageIsRefusedWithANotice();
    void invisibleMarkIsAnnouncedWhateverTheConnection();
    void listingCoreHearsOfWhatItsListShows_data();
    void listingCoreHearsOfWhatItsListShows();
    void armedContactTakesTheFirstNicknameOnly_data();
    void armedContactTakesTheFirstNicknameOnly();
    void namesBecomeOneLine_data();
    void namesBecomeOneLine();
    void receivedUserInfosAreStored();
    void versionsReadAsNumbersWhateverTheLocale_data();
    void versionsReadAsNumbersWhateverTheLocale();
};

void tst_User::newContactTakesTheChatDefaultsOfItsMoment()
{
    Fixture f;
    QCOMPARE(f.user->getTextFont().family(), QString("Comic Sans MS"));
    QCOMPARE(f.user->getTextFont().pointSize(), 10);
    QCOMPARE(f.user->getTextColor(), QColor("#000000"));
    QCOMPARE(f.user->getConnectionStatus(), CONNECTION_OFFLINE);
    QCOMPARE(f.user->getOnlineState(), ONLINESTATE_OFFLINE);
    QCOMPARE(f.user->getI2PStreamID(), 5);
    QCOMPARE(f.user->getProtocolVersion(), QString("0.2"));
    QCOMPARE(f.user->getProtocolVersionFiletransfer(), QString("0.1"));

    // Changing the defaults must leave the existing contact alone and reach the next one made. So
    // the first contact is asked again before the second is built.
    f.dir.setValue("Chat/DefaultFont", QFont("Serif", 13).toString());
    f.dir.setValue("Chat/DefaultColor", "#336699");
    QCOMPARE(f.user->getTextFont().family(), QString("Comic Sans MS"));
    const CUser later(f.core.getProtocol(), "Bob", testDestination(2), 0);
    QCOMPARE(later.getTextFont().family(), QString("Serif"));
    QCOMPARE(later.getTextFont().pointSize(), 13);
    QCOMPARE(later.getTextColor(), QColor("#336699"));
}

// Offline and invisible both count as not reachable. Coming from either to another state gives
// "online" first, entering either gives "offline" first, and "state" comes last in each row, even
// when nothing changed. A queue that goes out puts "message" before "state".
void tst_User::presenceChangesSignalInOrder_data()
{
    QTest::addColumn<ONLINESTATE>("from");
    QTest::addColumn<ONLINESTATE>("to");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QStringList>("expected");
    const QStringList state { "state" };

    QTest::newRow("offline stays offline") << ONLINESTATE_OFFLINE << ONLINESTATE_OFFLINE << false << state;
    QTest::newRow("offline to away") << ONLINESTATE_OFFLINE << ONLINESTATE_AWAY << false
                                     << QStringList { "online", "state" };
    QTest::newRow("offline to away sends the queue")
        << ONLINESTATE_OFFLINE << ONLINESTATE_AWAY << true << QStringList { "online", "message", "state" };
    QTest::newRow("away to online is no new online")
        << ONLINESTATE_AWAY << ONLINESTATE_ONLINE << false << state;
    QTest::newRow("away to online sends the queue")
        << ONLINESTATE_AWAY << ONLINESTATE_ONLINE << true << QStringList { "message", "state" };
    QTest::newRow("online to want to chat") << ONLINESTATE_ONLINE << ONLINESTATE_WANTTOCHAT << false << state;
    QTest::newRow("online to offline")
        << ONLINESTATE_ONLINE << ONLINESTATE_OFFLINE << false << QStringList { "offline", "state" };
    QTest::newRow("do not disturb to invisible")
        << ONLINESTATE_DONT_DISTURB << ONLINESTATE_INVISIBLE << false << QStringList { "offline", "state" };
    // Both states are unreachable, yet "offline" is signalled again. Only offline to offline is
    // without it.
    QTest::newRow("invisible to offline differs")
        << ONLINESTATE_INVISIBLE << ONLINESTATE_OFFLINE << false << QStringList { "offline", "state" };
    QTest::newRow("invisible to online")
        << ONLINESTATE_INVISIBLE << ONLINESTATE_ONLINE << false << QStringList { "online", "state" };
    QTest::newRow("offline stays offline keeps the queue")
        << ONLINESTATE_OFFLINE << ONLINESTATE_OFFLINE << true << state;
}

void tst_User::presenceChangesSignalInOrder()
{
    QFETCH(ONLINESTATE, from);
    QFETCH(ONLINESTATE, to);
    QFETCH(bool, queued);
    QFETCH(QStringList, expected);
    Fixture f;
    f.user->setOnlineState(from);
    if (queued)
        f.user->slotSendChatMessage("waiting"); // not connected: queued whatever the presence
    // A queued message has already added its notice, so this is 1 in the queued rows and 0 in the
    // others. Sending the queue adds one summary line: 1 becomes 2 for offline to away with a
    // waiting message.
    const int linesBefore = int(f.user->getAllChatMessages().size());

    SignalLog log(f.user.get());
    f.user->setOnlineState(to);
    QCOMPARE(log.names, expected);
    QCOMPARE(f.user->getOnlineState(), to);
    const bool queueSent = expected.contains("message");
    // The queue is empty afterwards if nothing was put in or if it was sent. Only the row that
    // stays offline with a waiting message expects it to be kept.
    QCOMPARE(f.user->getUnsentMessages().isEmpty(), !queued || queueSent);
    QCOMPARE(int(f.user->getAllChatMessages().size()), linesBefore + (queueSent ? 1 : 0));
}

void tst_User::signalsAndQueueSeeThePreviousPresence()
{
    Fixture f;
    f.user->slotSendChatMessage("waiting");
    SignalLog log(f.user.get());
    f.user->setOnlineState(ONLINESTATE_AWAY);
    QCOMPARE(log.names, (QStringList { "online", "message", "state" }));
    // "online" and "message" are emitted before the new presence is stored, "state" after it. A
    // slot on the first two that asks the contact for its presence therefore gets the old value.
    QCOMPARE(log.states, (QList<ONLINESTATE> { ONLINESTATE_OFFLINE, ONLINESTATE_OFFLINE, ONLINESTATE_AWAY }));

    log.names.clear();
    log.states.clear();
    f.user->setOnlineState(ONLINESTATE_OFFLINE);
    // The same order holds on the way down: "offline" still sees away, and "state" sees offline.
    QCOMPARE(log.states, (QList<ONLINESTATE> { ONLINESTATE_AWAY, ONLINESTATE_OFFLINE }));
}

// Stream ID 5 is the one the contact starts with, and 0 means it was dropped. Trying to connect
// and being connected leave ID and presence alone and signal nothing; error and offline clear
// both.
void tst_User::connectionStatusChanges_data()
{
    QTest::addColumn<ONLINESTATE>("presence");
    QTest::addColumn<CONNECTIONSTATUS>("status");
    QTest::addColumn<qint32>("streamID");
    QTest::addColumn<ONLINESTATE>("presenceAfter");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("try to connect keeps id and presence")
        << ONLINESTATE_AWAY << CONNECTION_TRYTOCONNECT << 5 << ONLINESTATE_AWAY << QStringList();
    QTest::newRow("online keeps id and presence")
        << ONLINESTATE_OFFLINE << CONNECTION_ONLINE << 5 << ONLINESTATE_OFFLINE << QStringList();
    QTest::newRow("error drops the id and goes offline")
        << ONLINESTATE_AWAY << CONNECTION_ERROR << 0 << ONLINESTATE_OFFLINE
        << QStringList { "offline", "state" };
    // The contact is offline already, but the presence is set again, and that alone gives "state".
    QTest::newRow("error on an offline contact")
        << ONLINESTATE_OFFLINE << CONNECTION_ERROR << 0 << ONLINESTATE_OFFLINE << QStringList { "state" };
    // A new contact has this connection status from the start, so the row also shows that setting
    // the same status again still drops the ID and the presence.
    QTest::newRow("offline drops the id and goes offline")
        << ONLINESTATE_ONLINE << CONNECTION_OFFLINE << 0 << ONLINESTATE_OFFLINE
        << QStringList { "offline", "state" };
}

void tst_User::connectionStatusChanges()
{
    QFETCH(ONLINESTATE, presence);
    QFETCH(CONNECTIONSTATUS, status);
    QFETCH(qint32, streamID);
    QFETCH(ONLINESTATE, presenceAfter);
    QFETCH(QStringList, expected);
    Fixture f("Ann", 5);
    f.user->setOnlineState(presence);
    SignalLog log(f.user.get());
    f.user->setConnectionStatus(status);
    QCOMPARE(f.user->getConnectionStatus(), status);
    QCOMPARE(f.user->getI2PStreamID(), streamID);
    QCOMPARE(f.user->getOnlineState(), presenceAfter);
    QCOMPARE(log.names, expected);
}

// A message is sent when the connection is online and the presence is neither offline nor
// invisible; in the other rows it is queued. The invisible mark is a setting on the contact,
// separate from the invisible presence, and does not hold a message back.
void tst_User::messageIsSentOrQueued_data()
{
    QTest::addColumn<CONNECTIONSTATUS>("status");
    QTest::addColumn<ONLINESTATE>("presence");
    QTest::addColumn<bool>("invisibleMark");
    QTest::addColumn<bool>("sent");

    QTest::newRow("connected and online") << CONNECTION_ONLINE << ONLINESTATE_ONLINE << false << true;
    QTest::newRow("connected and away") << CONNECTION_ONLINE << ONLINESTATE_AWAY << false << true;
    QTest::newRow("connected and do not disturb")
        << CONNECTION_ONLINE << ONLINESTATE_DONT_DISTURB << false << true;
    QTest::newRow("invisible mark plays no part") << CONNECTION_ONLINE << ONLINESTATE_ONLINE << true << true;
    QTest::newRow("connected but reports offline")
        << CONNECTION_ONLINE << ONLINESTATE_OFFLINE << false << false;
    QTest::newRow("connected but invisible") << CONNECTION_ONLINE << ONLINESTATE_INVISIBLE << false << false;
    QTest::newRow("reconnecting") << CONNECTION_TRYTOCONNECT << ONLINESTATE_ONLINE << false << false;
    QTest::newRow("not connected") << CONNECTION_OFFLINE << ONLINESTATE_OFFLINE << false << false;
}

void tst_User::messageIsSentOrQueued()
{
    QFETCH(CONNECTIONSTATUS, status);
    QFETCH(ONLINESTATE, presence);
    QFETCH(bool, invisibleMark);
    QFETCH(bool, sent);
    Fixture f;
    // The status goes first because setting it to offline or error resets the presence, which
    // would undo a presence set earlier.
    f.user->setConnectionStatus(status);
    f.user->setOnlineState(presence);
    f.user->setInvisible(invisibleMark);
    f.user->getAllChatMessages();

    const QString message = QStringLiteral("<html><body><p>Hi &amp; <b>bye</b></p></body></html>");
    SignalLog log(f.user.get());
    // Opened before the message is sent, so that the time stamp of the line falls inside the
    // window.
    const StampWindow window;
    f.user->slotSendChatMessage(message);

    const QStringList lines = f.user->getNewMessages();
    QCOMPARE(lines.size(), 1);
    if (sent) {
        // The message stands in the line with its markup unchanged. When it is queued instead, the
        // line holds the notice, and the text itself is found in the unsent list alone.
        QCOMPARE(lines.at(0), window.expected(lines.at(0), "Me (", "): " + message + "<br>"));
        QCOMPARE(f.user->getUnsentMessages(), QStringList());
    } else {
        QCOMPARE(lines.at(0), window.expected(lines.at(0), "[SYSTEM] (", queuedNotice));
        QCOMPARE(f.user->getUnsentMessages(), QStringList { message });
    }
    QCOMPARE(f.user->getAllChatMessages(), lines);
    // Both outcomes give "message" without "incoming", as the line comes from the user's own
    // action.
    QCOMPARE(log.names, QStringList { "message" });
}

// The connection stays online throughout; the change of presence alone releases the queue. Each
// queued message gets its own notice, but the whole queue gets one line when it goes out, so two
// messages leave three lines.
void tst_User::queuedMessagesGoOutWithTheNextOnlineReport()
{
    Fixture f;
    f.user->setConnectionStatus(CONNECTION_ONLINE);
    f.user->setOnlineState(ONLINESTATE_OFFLINE); // the peer reported "0005"
    const StampWindow window;
    f.user->slotSendChatMessage("first");
    f.user->slotSendChatMessage("second");
    QCOMPARE(f.user->getUnsentMessages(), (QStringList { "first", "second" }));

    f.user->setOnlineState(ONLINESTATE_WANTTOCHAT);
    QCOMPARE(f.user->getUnsentMessages(), QStringList());
    const QStringList lines = f.user->getAllChatMessages();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), window.expected(lines.at(0), "[SYSTEM] (", queuedNotice));
    QCOMPARE(lines.at(1), window.expected(lines.at(1), "[SYSTEM] (", queuedNotice));
    QCOMPARE(lines.at(2), window.expected(lines.at(2), "[SYSTEM] (", queueSentNotice));

    // The queue is empty by now, so a further change of presence must not repeat the summary line.
    f.user->setOnlineState(ONLINESTATE_ONLINE);
    QCOMPARE(f.user->getAllChatMessages().size(), 3);
}

// The name is plain text placed into an HTML line, so its markup characters must arrive as
// entities. An empty name is kept empty, and the line then begins with " (".
void tst_User::peerMessageLineEscapesTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Ann"
                           << "Ann";
    QTest::newRow("markup") << "<b>Eve</b> & Co"
                            << "&lt;b&gt;Eve&lt;/b&gt; &amp; Co";
    QTest::newRow("quotes") << "\"Q\""
                            << "&quot;Q&quot;";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_User::peerMessageLineEscapesTheName()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    Fixture f(name);
    const QString message
        = QStringLiteral("<html><body><i>hello</i> <img src=\":/smile.png\"></body></html>");
    SignalLog log(f.user.get());
    const StampWindow window;
    f.user->incomingNewChatMessage(message);
    const QStringList lines = f.user->getAllChatMessages();
    QCOMPARE(lines.size(), 1);
    // The body is HTML already and is expected as it came, tags and image included; escaping it
    // like the name would show the tags as text.
    QCOMPARE(lines.at(0), window.expected(lines.at(0), shown + " (", "): " + message + "<br>"));
    QCOMPARE(log.names, (QStringList { "message", "incoming" }));
}

// The notice's own closing break stays and two more follow it, which makes three at the end. This
// kind is headed "[System]", while the notices of the unsent queue are headed "[SYSTEM]" and do
// not give "incoming".
void tst_User::noticeLineCountsAsIncoming()
{
    Fixture f;
    SignalLog log(f.user.get());
    const StampWindow window;
    f.user->incomingMessageFromSystem("Filetransfer finished (OK)<br>FileName: a.txt<br>");
    const QStringList lines = f.user->getNewMessages();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0),
        window.expected(
            lines.at(0), "[System] (", "): Filetransfer finished (OK)<br>FileName: a.txt<br><br><br>"));
    QCOMPARE(log.names, (QStringList { "message", "incoming" }));
}

void tst_User::unreadLinesAreTakenOnce()
{
    Fixture f;
    QVERIFY(!f.user->getHaveNewMessages());
    f.user->incomingNewChatMessage("one");
    f.user->incomingMessageFromSystem("two");
    QVERIFY(f.user->getHaveNewMessages());
    // Taking the unread lines empties them and clears the flag, so a second call returns nothing.
    // The caller has to keep the list it got.
    const QStringList unread = f.user->getNewMessages();
    QCOMPARE(unread.size(), 2);
    QVERIFY(unread.at(0).endsWith("): one<br>"));
    QVERIFY(unread.at(1).endsWith("): two<br><br>"));
    QCOMPARE(f.user->getNewMessages(), QStringList());
    QVERIFY(!f.user->getHaveNewMessages());

    f.user->incomingNewChatMessage("three");
    // Reading the whole history counts as reading the unread lines too. A test that needs both
    // must therefore take the unread lines first.
    QCOMPARE(f.user->getAllChatMessages().size(), 3);
    QVERIFY(!f.user->getHaveNewMessages());
    QCOMPARE(f.user->getNewMessages(), QStringList());
}

void tst_User::historyAndUnreadKeepTheLatestLinesBehindOneNotice()
{
    const qsizetype cap = CUser::MaxHistoryLines;
    const QString dropped
        = QStringLiteral("Older lines were dropped: the chat keeps the latest %1 lines.").arg(cap);
    // The text of each line is its running number, so a line tells which call added it. Stamps are
    // cut off before comparing, since the lines were added at different times.
    const auto line = [](qsizetype i) { return HistoryLine::systemNotice(QString::number(i)); };
    // The list holds the notice, then the latest `cap` lines up to `last`, in order.
    const auto check = [&](const QStringList& lines, qsizetype last, const StampWindow& window) {
        QCOMPARE(lines.size(), cap + 1);
        QCOMPARE(lines.at(0), window.expected(lines.at(0), "[System] (", "): " + dropped + "<br><br>"));
        // Index 0 is the notice, so index i holds the number last - cap + i. With a cap of 10 and
        // last = 19, index 1 holds 10 and index 10 holds 19.
        QCOMPARE(HistoryLine::withoutStamp(lines.at(1)), line(last - cap + 1));
        QCOMPARE(HistoryLine::withoutStamp(lines.at(cap / 2)), line(last - cap + cap / 2));
        QCOMPARE(HistoryLine::withoutStamp(lines.last()), line(last));
        QCOMPARE(HistoryLine::systemNoticeTexts(lines).count(dropped), 1);
    };
    Fixture f;
    qsizetype added = 0;
    for (; added < cap; ++added)
        f.user->incomingMessageFromSystem(QString::number(added));
    // Exactly at the cap nothing is dropped and no notice appears. This call also empties the
    // unread lines, which gives them a later overflow than the history.
    QCOMPARE(f.user->getNewMessages().size(), cap);
    QCOMPARE(HistoryLine::withoutStamp(f.user->getAllChatMessages().first()), line(0));

    // The history overflows, the unread lines (taken at the cap) do not yet.
    const StampWindow firstDrop;
    for (; added < 2 * cap; ++added)
        f.user->incomingMessageFromSystem(QString::number(added));
    QCOMPARE(f.user->getNewMessages().size(), cap);
    check(f.user->getAllChatMessages(), added - 1, firstDrop);
    // A failed check inside the lambda leaves only the lambda, so the test has to stop itself
    // here.
    if (QTest::currentTestFailed())
        return;

    // Both overflow, the history again: still its one notice, the unread lines their own.
    const StampWindow later;
    // This adds cap + 7 lines since the unread ones were last taken, enough to push them over the
    // cap for the first time.
    for (; added < 3 * cap + 7; ++added)
        f.user->incomingMessageFromSystem(QString::number(added));
    const QStringList unread = f.user->getNewMessages();
    // The unread lines come before the history, as reading the history would empty them. Their
    // notice belongs to this later window, while the history's is checked against the window of
    // its first drop: further drops do not write a new one.
    check(unread, added - 1, later);
    if (QTest::currentTestFailed())
        return;
    check(f.user->getAllChatMessages(), added - 1, firstDrop);
    if (QTest::currentTestFailed())
        return;

    // Taken unread lines start afresh.
    f.user->incomingNewChatMessage("after");
    // With the list taken, its notice is gone as well, and the next message stands alone.
    const QStringList next = f.user->getNewMessages();
    QCOMPARE(next.size(), 1);
    QVERIFY(next.at(0).endsWith("): after<br>"));
}

// The contact offers its lines as text and as lines ready to show. This test takes the second form
// and compares it with what shownLine() makes of the first, while lines are being dropped at the
// front.
void tst_User::shownLinesFollowTheHistoryPastItsCap()
{
    const qsizetype cap = CUser::MaxHistoryLines;
    Fixture f;
    // Connected and online, so that the contact's own messages become "Me" lines. Otherwise each
    // would be queued and leave a notice in its place.
    f.user->setConnectionStatus(CONNECTION_ONLINE);
    f.user->setOnlineState(ONLINESTATE_ONLINE);
    // Lines of every form: own and peer messages with markup and an address, notices.
    qsizetype added = 0;
    const auto add = [&](qsizetype until) {
        // The remainder picks the kind: 0, 3, 6 are own messages, 1, 4, 7 come from the peer, and
        // 2, 5, 8 are notices. The count runs on from one call to the next, so until is a total
        // and not a number of lines to add.
        for (; added < until; ++added) {
            const QString text = QStringLiteral("<b>line</b> %1 of www.example.org/%1 &amp; more").arg(added);
            if (added % 3 == 0)
                f.user->slotSendChatMessage(QString(100, QLatin1Char('.')) + text);
            else if (added % 3 == 1)
                f.user->incomingNewChatMessage(QString(100, QLatin1Char('.')) + text);
            else
                f.user->incomingMessageFromSystem(QString::number(added));
        }
    };
    const QString dropped = QStringLiteral("Older lines were dropped");

    // Below the cap; then past it for the history, whose unread lines were taken; then past it for both,
    // the history's notice kept at its head.
    for (const qsizetype until : { cap, 2 * cap, 3 * cap + 7 }) {
        add(until);
        // Taken before the history is read, because that would leave no unread lines.
        const QList<ChatHtml::Line> unread = f.user->getNewShownMessages();
        const QStringList& all = f.user->getAllChatMessages();
        QCOMPARE(firstUnlike(f.user->getAllShownChatMessages(), all), -1);
        QVERIFY(f.user->getNewShownMessages().isEmpty());
        // The unread lines are the history's last ones, behind a notice of their own once they overflowed.
        const bool overflowed = unread.size() > cap;
        QCOMPARE(unread.size(), cap + (overflowed ? 1 : 0));
        // The three rounds add cap, cap and cap + 7 lines, and the unread ones are taken in each.
        // So only the last round goes over the cap.
        QCOMPARE(overflowed, until > 2 * cap);
        if (overflowed)
            QVERIFY(unread.first().text().contains(dropped));
        // Without the notices, the unread lines must equal the last cap lines of the history. The
        // history is cut from its end, since it has a notice at its head from the second round on.
        QCOMPARE(firstUnlike(unread.mid(overflowed ? 1 : 0), all.mid(all.size() - cap)), -1);
        QCOMPARE(all.first().contains(dropped), until > cap);
    }
}

void tst_User::tooLongMessageIsRefusedWithANotice_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("refused");
    const QString euro(1, QChar(0x20AC)); // three bytes in UTF-8

    // 65531 bytes is the largest message that passes, whether it is sent or queued, and 65532 is
    // refused in both cases.
    QTest::newRow("largest ASCII payload queued") << QString(65531, 'a') << false << false;
    QTest::newRow("largest ASCII payload sent") << QString(65531, 'a') << true << false;
    QTest::newRow("one byte more is refused, not queued") << QString(65532, 'a') << false << true;
    QTest::newRow("one byte more is refused, not sent") << QString(65532, 'a') << true << true;
    // 21844 characters of three bytes make 65532 bytes, one too many, though the character count
    // is far below the limit. One character fewer makes 65529 bytes, which fits.
    QTest::newRow("bytes count, not characters") << euro.repeated(21844) << false << true;
    QTest::newRow("three-byte characters that fit") << euro.repeated(21843) << false << false;
}

void tst_User::tooLongMessageIsRefusedWithANotice()
{
    QFETCH(QString, message);
    QFETCH(bool, reachable);
    QFETCH(bool, refused);
    Fixture f;
    if (reachable) {
        f.user->setConnectionStatus(CONNECTION_ONLINE);
        f.user->setOnlineState(ONLINESTATE_ONLINE);
    }
    SignalLog log(f.user.get());
    f.user->slotSendChatMessage(message);
    const QStringList lines = f.user->getAllChatMessages();
    QCOMPARE(lines.size(), 1);
    if (refused) {
        QVERIFY2(lines.at(0).startsWith("[System] (") && lines.at(0).contains("too long"),
            qPrintable(lines.at(0)));
        // The notice must not repeat the refused text; its first 100 characters are enough to
        // tell.
        QVERIFY(!lines.at(0).contains(message.left(100)));
        QCOMPARE(f.user->getUnsentMessages(), QStringList());
        // A refusal arrives like any other system notice, with "incoming", whereas a sent or
        // queued message gives "message" alone.
        QCOMPARE(log.names, (QStringList { "message", "incoming" }));
    } else {
        QVERIFY(lines.at(0).startsWith(reachable ? "Me (" : "[SYSTEM] ("));
        QCOMPARE(f.user->getUnsentMessages().size(), reachable ? 0 : 1);
        QCOMPARE(log.names, QStringList { "message" });
    }
}

void tst_User::invisibleMarkIsAnnouncedWhateverTheConnection()
{
    Fixture f;
    SignalLog log(f.user.get());
    f.user->setInvisible(true);
    QVERIFY(f.user->getInvisible());
    // The mark is announced through the same signal as a change of presence, here while the
    // contact is not connected.
    QCOMPARE(log.names, QStringList { "state" });

    f.user->setConnectionStatus(CONNECTION_ONLINE);
    f.user->setInvisible(false);
    QVERIFY(!f.user->getInvisible());
    // Two entries in all: the mark was announced once more, and the change of connection status in
    // between added nothing.
    QCOMPARE(log.names, (QStringList { "state", "state" }));
    QCOMPARE(f.user->getAllChatMessages(), QStringList());
}

// The rows tell changes that alter the entry in the list from those that do not. The unread mark
// is either there or not, so a second unread line changes nothing, nor does reading when nothing
// is unread.
void tst_User::listingCoreHearsOfWhatItsListShows_data()
{
    // What the contact list shows of a contact: its name, state, unread mark and invisible mark.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("told");
    QTest::newRow("a state") << "state" << true;
    QTest::newRow("a new name") << "rename" << true;
    QTest::newRow("the same name") << "same name" << false;
    QTest::newRow("the first unread line") << "first line" << true;
    QTest::newRow("one more unread line") << "second line" << false;
    QTest::newRow("unread lines read") << "read new" << true;
    QTest::newRow("the whole history read") << "read all" << true;
    QTest::newRow("nothing left to read") << "read nothing" << false;
    QTest::newRow("the invisible mark") << "invisible" << true;
    QTest::newRow("the peer's nickname taken") << "nickname" << true;
}

void tst_User::listingCoreHearsOfWhatItsListShows()
{
    QFETCH(QString, change);
    QFETCH(bool, told);
    Fixture f(QStringLiteral("Reciving"));
    // The contact is not in the core's own list, so it has to be told whom to report to.
    f.user->setListedBy(&f.core);
    f.user->setProtocolVersion(QStringLiteral("0.3"));
    // Armed in all rows, so that the nickname row changes the name. It happens before the
    // connection to the core's signal is made, as does the line added below, so the preparation is
    // not heard.
    f.user->setRecivedNicknameToUserNickname();
    if (change == "second line" || change.startsWith("read"))
        f.user->incomingMessageFromSystem(QStringLiteral("before"));
    if (change == "read nothing")
        f.user->getNewMessages();
    QList<CUser*> heard;
    connect(&f.core, &CCore::signContactChanged, this, [&](CUser* user) { heard << user; });

    // The row's text selects the action. A row whose text matches no branch would do nothing and
    // be counted as not told.
    if (change == "state")
        f.user->setOnlineState(ONLINESTATE_AWAY);
    else if (change == "rename")
        f.user->setName(QStringLiteral("Ann"));
    else if (change == "same name")
        f.user->setName(QStringLiteral("Reciving"));
    else if (change == "first line" || change == "second line")
        f.user->incomingMessageFromSystem(QStringLiteral("news"));
    else if (change == "read new" || change == "read nothing")
        f.user->getNewMessages();
    else if (change == "read all")
        f.user->getAllChatMessages();
    else if (change == "invisible")
        f.user->setInvisible(true);
    else if (change == "nickname")
        f.user->setRecivedUserInfos(USERINFO_NICKNAME, QStringLiteral("Bob"));
    // Checked is whether the core was told, not how often: one change may be reported more than
    // once.
    QCOMPARE(!heard.isEmpty(), told);
    QVERIFY(std::all_of(heard.cbegin(), heard.cend(), [&](CUser* user) { return user == f.user.get(); }));
}

// Arming lets the next received nickname replace the contact's name, and it needs protocol version
// 0.3 or later. A version that is no number reads as 0 and so falls below that.
void tst_User::armedContactTakesTheFirstNicknameOnly_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("arms");
    QTest::newRow("0.2 does not arm") << "0.2" << false;
    QTest::newRow("0.3 arms") << "0.3" << true;
    QTest::newRow("1.0 arms") << "1.0" << true;
    QTest::newRow("not a number does not arm") << "x" << false;
}

void tst_User::armedContactTakesTheFirstNicknameOnly()
{
    QFETCH(QString, version);
    QFETCH(bool, arms);
    Fixture f("Reciving");
    f.user->setProtocolVersion(version);
    // ignoreMessage() also makes the test fail if the message does not come. Version "x" has to
    // give two: the failed conversion, and then the refusal to arm that "0.2" gives as well.
    if (version == "x")
        QTest::ignoreMessage(QtCriticalMsg, "CUser::getProtocolVersion_D() Cant convert QString to double: ");
    if (!arms)
        QTest::ignoreMessage(
            QtDebugMsg, "CUser::setRecivedNicknameToUserNickname() Protocolversion <0.3, action ignored");
    f.user->setRecivedNicknameToUserNickname();

    SignalLog log(f.user.get());
    f.user->setRecivedUserInfos(USERINFO_NICKNAME, "");
    // An empty nickname counts as the first one: it sets the placeholder name and uses up the
    // arming.
    QCOMPARE(f.user->getName(), arms ? QString("No Nickname") : QString("Reciving"));
    QCOMPARE(log.names, arms ? QStringList { "state" } : QStringList());

    f.user->setRecivedUserInfos(USERINFO_NICKNAME, "Bob");
    // "Bob" is stored among the received infos but no longer becomes the name, and there is no
    // further signal.
    QCOMPARE(f.user->getName(), arms ? QString("No Nickname") : QString("Reciving"));
    QCOMPARE(f.user->getRecivedUserInfos().Nickname, QString("Bob"));
    QCOMPARE(log.names.size(), arms ? 1 : 0);
}

void tst_User::namesBecomeOneLine_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "Ann Lee"
                           << "Ann Lee";
    QTest::newRow("non-ASCII kept") << QString::fromUtf8("Zoë 日本 😀") << QString::fromUtf8("Zoë 日本 😀");
    QTest::newRow("tab") << "Ann\tLee"
                         << "Ann Lee";
    // Each control character becomes one space and runs are not merged, so CR LF gives two spaces.
    // A name thus cannot start a new line or field in text that is split at line breaks or tabs.
    QTest::newRow("CR LF") << "Ann\r\nI2PDest:\tX"
                           << "Ann  I2PDest: X";
    QTest::newRow("lone CR") << "Ann\rLee"
                             << "Ann Lee";
    // The literal is split after \x01 because a hex escape takes all hex digits that follow: in
    // one piece, the A of Ann would be read as part of the number. Spaces at the ends are kept,
    // not trimmed.
    QTest::newRow("other C0 and DEL") << QString("\x01"
                                                 "Ann\x1b\x7f")
                                      << " Ann  ";
    QTest::newRow("C1 next line") << QString("Ann") + QChar(0x85) + "Lee"
                                  << "Ann Lee";
    QTest::newRow("line and paragraph separators")
        << QString("A") + QChar(0x2028) + "B" + QChar(0x2029) << "A B ";
}

void tst_User::namesBecomeOneLine()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    Fixture f(given);
    QCOMPARE(f.user->getName(), stored);
    // A name that needs no change is kept, not copied: a long list read at start holds each name once.
    QCOMPARE(CUser::sanitizedName(given).isSharedWith(given), given == stored);
    // Another name in between makes the second setName() a real change. Otherwise the test could
    // pass on the name that the constructor stored.
    f.user->setName("other");
    f.user->setName(given);
    QCOMPARE(f.user->getName(), stored);

    // A nickname from the peer is the third way to a name, after the constructor and setName(),
    // and it has to be cleaned in the same way.
    Fixture peer("Reciving");
    peer.user->setProtocolVersion("0.3");
    peer.user->setRecivedNicknameToUserNickname();
    peer.user->setRecivedUserInfos(USERINFO_NICKNAME, given);
    QCOMPARE(peer.user->getName(), stored);
}

void tst_User::receivedUserInfosAreStored()
{
    Fixture f;
    f.user->setRecivedUserInfos(USERINFO_GENDER, "Female");
    f.user->setRecivedUserInfos(USERINFO_AGE, "42");
    f.user->setRecivedUserInfos(USERINFO_INTERESTS, "chess\nclimbing");
    RecivedInfos infos = f.user->getRecivedUserInfos();
    QCOMPARE(infos.Gender, QString("Female"));
    QCOMPARE(infos.Age, 42);
    QCOMPARE(infos.Interests, QString("chess\nclimbing"));
    QCOMPARE(infos.Nickname, QString());

    QTest::ignoreMessage(
        QtCriticalMsg, "CUser::setRecivedUserInfos() Can't convert QString to qint32 QString:  \"4x\"");
    f.user->setRecivedUserInfos(USERINFO_AGE, "4x");
    // An age that cannot be read replaces the earlier 42 with 0; the old value is not kept.
    QCOMPARE(f.user->getRecivedUserInfos().Age, 0);

    QTest::ignoreMessage(QtDebugMsg, "CUser::setRecivedUserInfos() unknown Tag");
    // A tag with no known meaning is logged and dropped, and the infos received before stay as
    // they were.
    f.user->setRecivedUserInfos(USERINFO(9), "ignored");
    infos = f.user->getRecivedUserInfos();
    QCOMPARE(infos.Gender, QString("Female"));
    QCOMPARE(infos.Interests, QString("chess\nclimbing"));
    QCOMPARE(f.user->getName(), QString("Ann"));
}

// Text that is not a number reads as 0.0. "0,3" is such a text even under a German locale, which
// writes its decimals that way, because versions use a point everywhere.
void tst_User::versionsReadAsNumbersWhateverTheLocale_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::newRow("0.2") << "0.2" << 0.2;
    QTest::newRow("0.3") << "0.3" << 0.3;
    QTest::newRow("whole number") << "1" << 1.0;
    QTest::newRow("comma is no decimal point") << "0,3" << 0.0;
    QTest::newRow("word") << "new" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
}

void tst_User::versionsReadAsNumbersWhateverTheLocale()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    // A default-constructed QLocale holds the current default, which is kept here to be put back
    // below.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Fixture f;
    f.user->setProtocolVersion(text);
    f.user->setProtocolVersionFiletransfer(text);
    // Here 0.0 stands for a failed conversion, which logs one message for each of the two
    // versions. A row with the valid text "0" would not fit, as it would log neither.
    if (number == 0.0) {
        QTest::ignoreMessage(QtCriticalMsg, "CUser::getProtocolVersion_D() Cant convert QString to double: ");
        QTest::ignoreMessage(
            QtCriticalMsg, "CUser::getProtocolVersionFiletransfer_D() Cant convert QString to double: ");
    }
    const double chat = f.user->getProtocolVersion_D();
    const double transfer = f.user->getProtocolVersionFiletransfer_D();
    // Put back before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the German locale set for whatever runs next.
    QLocale::setDefault(previous);
    QCOMPARE(chat, number);
    QCOMPARE(transfer, number);
}

QTEST_MAIN(tst_User)
#include "tst_user.moc"
