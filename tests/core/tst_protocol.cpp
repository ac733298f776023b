// The peer protocol on live streams: greetings, framing, reassembly, commands, messages and first reads.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CPacketManager.h"
#include "CProtocol.h"
#include "CUser.h"
#include "corefixture.h"
#include "waiting.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

// QTest::addColumn and QFETCH carry their values through Qt's metatype system, so enums used as
// column types are registered here before any _data function names them.
Q_DECLARE_METATYPE(MESSAGE_TAG)
Q_DECLARE_METATYPE(COMMAND_TAG)
Q_DECLARE_METATYPE(ONLINESTATE)

namespace {
enum class Flood { StateReports, ChatLines, Pings, UserInfoRequests };
}
// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// is closed before it and opened again below.
Q_DECLARE_METATYPE(Flood)

namespace {
// Where a test adds a contact by hand, it is this destination. strangerDest is on no contact list
// until its own greeting puts it there.
const QString peerDest = testDestination(1);
const QString strangerDest = testDestination(2);
const QByteArray chatGreeting("CHATSYSTEM\t0.3\n");
const QByteArray placeholderPage("<html><header></header><body>This is not a eepsite,this is a Wispline "
                                 "Destination<br><br></body></html>\n\n\n");
// The questions the core asks after a greeting, in the order they go out: client name, client
// version, online state. A peer that greets with version 0.3 or higher is also asked for its
// file-transfer version and its user infos. Each is a bare tag, so each length is 0004.
const QByteArray handshakeBelow03 = QByteArray("00041002") + "00041001" + "00041003";
const QByteArray handshakeFrom03 = handshakeBelow03 + "00041005" + "00041006";
// The ping's echo is what the peer waits for after each step; a step whose output is an echo itself
// waits for the protocol version instead.
const QByteArray askVersion("00041004");
// Length 7 is the four characters of the tag 0009 plus the three of "0.3".
const QByteArray versionAnswer("000700090.3");

// How a peer frames what it sends.
QByteArray fromPeer(const QByteArray& tag, const QByteArray& payload = QByteArray())
{
    // The length counts the tag and the payload but not its own four digits. A payload of 10 bytes
    // gives 14, hex "e", padded to "000e". Past 65531 bytes the number would need five digits, and
    // rightJustified does not shorten it, so payloads here stay below that.
    return QByteArray::number(payload.size() + 4, 16).rightJustified(4, '0') + tag + payload;
}

// Returns what the core wrote to the peer up to now, with the answer to the version question taken
// out. The core handles packets in the order sent, so once that answer is there, the packets sent
// before the question have been dealt with and an empty result means they drew no output.
QByteArray takeUntilVersion(PeerStream& peer)
{
    peer.send(askVersion);
    // A missing answer comes back as text with the bytes that did arrive, so the caller's QCOMPARE
    // fails and shows them.
    if (!peer.waitForUnread(versionAnswer))
        return "<no answer to 1004: " + peer.take() + '>';
    QByteArray bytes = peer.take();
    // The last occurrence is the answer to this question; an equal one earlier belongs to the
    // output under test. Bytes behind the answer stay in the result, so surplus output is not
    // hidden.
    bytes.remove(bytes.lastIndexOf(versionAnswer), versionAnswer.size());
    return bytes;
}

// These four values are what the answers to command 1006 are compared with, so changing one means
// changing the expected bytes too: "Zoë" is four bytes in UTF-8 and goes out as 0008 0011. Callers
// run this before rig.build().
void setOwnInfos(const TestProgramDir& dir)
{
    dir.setValue("User-Infos/Nickname", QString::fromUtf8("Zoë"));
    dir.setValue("User-Infos/Gender", "Female");
    dir.setValue("User-Infos/Age", 42);
    dir.setValue("User-Infos/Interests", "chess & go");
}

// One contact, connected over its own dial with the handshake taken.
struct Connected
{
    // Declared before the peer, so it is destroyed after it: the peer's end goes while the core
    // and the bridge still exist.
    CoreRig rig;
    CUser* user = nullptr;
    PeerStream peer;
    bool ready = false;

    // A QVERIFY in here would leave just the constructor and the test would run on, so the outcome
    // goes into ready, which each test checks first. The contact is marked invisible before the
    // core goes online, so the mark already holds when the peer connects.
    explicit Connected(ONLINESTATE own = ONLINESTATE_ONLINE, bool markedInvisible = false)
    {
        setOwnInfos(rig.dir);
        rig.build();
        user = rig.addContact(peerDest);
        if (user && markedInvisible)
            user->setInvisible(true);
        // The short circuit keeps a missing contact from being used: without a user the core does
        // not go online, nothing is dialled and ready stays false.
        ready = user && rig.goOnline(own);
        if (ready)
            peer = rig.connectByDial(user);
        ready = ready && peer.isValid();
    }
    // Reads the ID from the contact at each call and dereferences user, so it may be called after
    // ready has been checked. A test that needs the ID after the stream has ended takes a copy
    // first.
    qint32 id() const { return user->getI2PStreamID(); }
};

// 64 KiB of state reports, one packet after another, and the states they report in order.
QByteArray stateReportFlood(QStringList* states)
{
    // Neighbouring reports differ, also where the list wraps from offline back to online, so a
    // lost, doubled or swapped packet shows up in the recorded sequence.
    static const std::pair<const char*, ONLINESTATE> reports[]
        = { { "0004", ONLINESTATE_ONLINE }, { "0007", ONLINESTATE_AWAY }, { "0006", ONLINESTATE_WANTTOCHAT },
              { "0008", ONLINESTATE_DONT_DISTURB }, { "0005", ONLINESTATE_OFFLINE } };
    QByteArray flood;
    // Each packet is eight bytes, so 64 KiB make 8192 of them. The last has index 8191, and 8191 %
    // 5 is 1, so the flood ends on "away". The offline state that follows the peer's close can
    // therefore be told apart from the last report.
    for (int i = 0; flood.size() < 64 * 1024; ++i) {
        const auto& [tag, state] = reports[i % 5];
        flood += fromPeer(tag);
        *states << QString::number(state);
    }
    return flood;
}

// Puts what packets can change in a contact into one string, so a test compares a single value
// before and after. Of the chat it holds the number of lines, not their text.
QString contactView(CUser* user)
{
    const RecivedInfos infos = user->getRecivedUserInfos();
    return QStringList { user->getName(), QString::number(user->getConnectionStatus()),
        QString::number(user->getOnlineState()), user->getProtocolVersion(),
        user->getProtocolVersionFiletransfer(), user->getClientName(), user->getClientVersion(),
        infos.Nickname, infos.Gender, QString::number(infos.Age), infos.Interests,
        QString::number(user->getAllChatMessages().size()) }
        .join(QLatin1Char('|'));
}
} // namespace

// Qt Test runs a slot once per row of the slot with the same name and _data behind it. Each test
// builds the core or the manager it needs itself, so the tests do not depend on their order and
// one can be run alone.
class tst_Protocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void dialledStreamGetsTheGreetingOnce();
    void messagesAreFramedByTheTable_data();
    void messagesAreFramedByTheTable();
    void commandsAreFourDigitsOfLengthAndTheTag_data();
    void commandsAreFourDigitsOfLengthAndTheTag();
    void chatTextGoesOutAsUtf8AndTooLongTextNotAtAll_data();
    void chatTextGoesOutAsUtf8AndTooLongTextNotAtAll();
    void packetsAreCutWhateverTheReadBoundaries_data();
    void packetsAreCutWhateverTheReadBoundaries();
    void unreadableLengthClosesTheStream_data();
    void unreadableLengthClosesTheStream();
    void commandsAreAnswered_data();
    void commandsAreAnswered();
    void onlineStateAnswerFollowsOwnStateAndMark_data();
    void onlineStateAnswerFollowsOwnStateAndMark();
    void messagesAreAppliedToTheContact_data();
    void messagesAreAppliedToTheContact();
    void unhandledPacketsChangeNothing_data();
    void unhandledPacketsChangeNothing();
    void messagesOnAStreamNoContactOwnsAreDropped();
    void strangerGreetingAddsAContact_data();
    void strangerGreetingAddsAContact();
    void packetsBehindTheGreetingAreAnsweredAfterTheHandshake();
    void greetingWithoutLineFeedGoesWholeToThePackets();
    void readWithoutAGreetingGetsThePlaceholderPage_data();
    void readWithoutAGreetingGetsThePlaceholderPage();
    void greetingFromAnUnacceptableDestinationLeavesTheStreamUnidentified_data();
    void greetingFromAnUnacceptableDestinationLeavesTheStreamUnidentified();
    void fileTransferHeaderReachesTheCoreAsRead();
    void sizeLinePastTheCapIsRefusedHoweverTheReadsFall_data();
    void sizeLinePastTheCapIsRefusedHoweverTheReadsFall();
    void floodInOneWriteIsAppliedOverTurnsInOrder_data();
    void floodInOneWriteIsAppliedOverTurnsInOrder();
    void floodBeforeThePeersCloseIsAppliedBeforeTheClose();
    void peerThatNeverReadsIsClosedPastTheUnsentCap_data();
    void peerThatNeverReadsIsClosedPastTheUnsentCap();
};

// The peer accepts the dial but sends no greeting back. The core greets as soon as the stream is
// up, while the contact stays offline until the peer has greeted too.
void tst_Protocol::dialledStreamGetsTheGreetingOnce()
{
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    PeerStream peer = rig.waitForDial(peerDest);
    QVERIFY(peer.waitForUnread(chatGreeting));
    // The OK reaches the core twice; give the second delivery time to write a second greeting.
    settle(150);
    // Compares everything written since the stream opened, so a second greeting would show. The 15
    // bytes are ten letters, the tab, "0.3" and the line feed.
    QCOMPARE(peer.written(), chatGreeting);
    QCOMPARE(peer.written().size(), 15);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
}

// The rows fix which tag each message gets and how its length is written: lowercase hex over tag
// and payload. An empty wire column means that nothing may be sent.
void tst_Protocol::messagesAreFramedByTheTable_data()
{
    QTest::addColumn<MESSAGE_TAG>("tag");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("wire");
    const QByteArray ten("0123456789");

    QTest::newRow("chat, 10 bytes") << MSG_CHAT_MESSAGE << ten
                                    << QByteArray("000e0003"
                                                  "0123456789");
    QTest::newRow("ping echo, empty") << MSG_PING_ECHO << QByteArray() << QByteArray("00040000");
    QTest::newRow("protocol version") << MSG_PROTOCOL_VERSION << ten
                                      << QByteArray("000e0009"
                                                    "0123456789");
    QTest::newRow("file-transfer version")
        << MSG_FILETRANSFER_PROTOCOL_VERSION << QByteArray("0.2") << QByteArray("000700100.2");
    QTest::newRow("client version") << MSG_CLIENT_VERSION << QByteArray("0.2.14 Beta")
                                    << QByteArray("000f00010.2.14 Beta");
    QTest::newRow("client name") << MSG_CLIENT_NAME << QByteArray("Wispline (QT)")
                                 << QByteArray("00110002Wispline (QT)");
    QTest::newRow("online") << MSG_STATE_ONLINE << QByteArray() << QByteArray("00040004");
    QTest::newRow("offline") << MSG_STATE_OFFLINE << QByteArray() << QByteArray("00040005");
    // A peer must not be able to tell an invisible user from one who is offline, so both states go
    // out as 0005.
    QTest::newRow("invisible shares the offline tag")
        << MSG_STATE_INVISIBLE << QByteArray() << QByteArray("00040005");
    QTest::newRow("want to chat") << MSG_STATE_WANTTOCHAT << QByteArray() << QByteArray("00040006");
    QTest::newRow("away") << MSG_STATE_AWAY << QByteArray() << QByteArray("00040007");
    QTest::newRow("do not disturb") << MSG_STATE_DONT_DISTURB << QByteArray() << QByteArray("00040008");
    QTest::newRow("nickname, UTF-8") << MSG_USERINFO_NICKNAME << QByteArray("Zo\xc3\xab")
                                     << QByteArray("00080011Zo\xc3\xab");
    QTest::newRow("gender, lowercase hex")
        << MSG_USERINFO_GENDER << QByteArray("Female") << QByteArray("000a0012Female");
    QTest::newRow("age") << MSG_USERINFO_AGE << QByteArray("42") << QByteArray("0006001342");
    QTest::newRow("interests, empty") << MSG_USERINFO_INTERESTS << QByteArray() << QByteArray("00040014");
    // 300 + 4 is 304, hex 130: the row uses more than two of the length's digits.
    QTest::newRow("300 bytes") << MSG_CHAT_MESSAGE << QByteArray(300, 'p')
                               << "01300003" + QByteArray(300, 'p');
    // The boundary of the four digits: 65531 + 4 is 65535, "ffff". One byte more makes 65536,
    // which needs a fifth digit, so the next row expects the message to be dropped whole, not cut
    // short.
    QTest::newRow("65531 bytes, the most")
        << MSG_CHAT_MESSAGE << QByteArray(65531, 'm') << "ffff0003" + QByteArray(65531, 'm');
    QTest::newRow("65532 bytes, not at all") << MSG_CHAT_MESSAGE << QByteArray(65532, 'm') << QByteArray();
}

void tst_Protocol::messagesAreFramedByTheTable()
{
    QFETCH(MESSAGE_TAG, tag);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, wire);
    Connected f;
    QVERIFY(f.ready);
    f.rig.core->getProtocol()->send(tag, f.id(), payload);
    // The echo cannot mark the end here: in the ping echo row the message under test is an echo,
    // and waiting for one would stop at it.
    QCOMPARE(takeUntilVersion(f.peer), wire);
}

// Commands carry no payload, so the length is 0004 in each row and the tag alone tells them apart.
void tst_Protocol::commandsAreFourDigitsOfLengthAndTheTag_data()
{
    QTest::addColumn<COMMAND_TAG>("command");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("ping") << CMD_PING << QByteArray("00041000");
    QTest::newRow("protocol version") << CMD_GET_PROTOCOL_VERSION << QByteArray("00041004");
    QTest::newRow("file-transfer version") << CMD_GET_FILETRANSFER_PROTOCOL_VERSION << QByteArray("00041005");
    QTest::newRow("client version") << CMD_GET_CLIENT_VERSION << QByteArray("00041001");
    QTest::newRow("client name") << CMD_GET_CLIENT_NAME << QByteArray("00041002");
    QTest::newRow("online state") << CMD_GET_ONLINE_STATE << QByteArray("00041003");
    QTest::newRow("user infos") << CMD_GET_USER_INFOS << QByteArray("00041006");
}

void tst_Protocol::commandsAreFourDigitsOfLengthAndTheTag()
{
    QFETCH(COMMAND_TAG, command);
    QFETCH(QByteArray, wire);
    Connected f;
    QVERIFY(f.ready);
    f.rig.core->getProtocol()->send(command, f.id());
    // None of the commands reads like the echo 00040000, so the echo can mark the end of the
    // output.
    QCOMPARE(f.peer.takeUntilEcho(), wire);
}

// The limit applies to the encoded bytes, not to the characters. An empty wire column means the
// text is refused.
void tst_Protocol::chatTextGoesOutAsUtf8AndTooLongTextNotAtAll_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    const QString euro(1, QChar(0x20AC));
    // Twelve bytes in UTF-8: "G", "r", "e" and the blank take one each, "ü" and "ß" two each and
    // the emoji four. With the tag that is 16, hex "0010".
    QTest::newRow("outside ASCII") << QString::fromUtf8("Grüße 😀")
                                   << QByteArray("00100003Gr\xc3\xbc\xc3\x9f"
                                                 "e \xf0\x9f\x98\x80");
    QTest::newRow("65531 bytes") << QString(65531, 'x') << "ffff0003" + QByteArray(65531, 'x');
    QTest::newRow("65532 bytes") << QString(65532, 'x') << QByteArray();
    // 21844 characters at three bytes each are 65532 bytes, one too many, though as a count of
    // characters the text is far below the limit.
    QTest::newRow("21844 three-byte characters") << euro.repeated(21844) << QByteArray();
}

void tst_Protocol::chatTextGoesOutAsUtf8AndTooLongTextNotAtAll()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    Connected f;
    QVERIFY(f.ready);
    f.peer.send("00040004");
    // The text is to go to a contact known to be online, so the test waits until the peer's report
    // has been applied. The empty output checked next shows that the report itself is not
    // answered, so what follows comes from the chat message.
    QTRY_COMPARE(f.user->getOnlineState(), ONLINESTATE_ONLINE);
    QCOMPARE(f.peer.takeUntilEcho(), QByteArray());
    const qsizetype linesBefore = f.user->getAllChatMessages().size();

    f.user->slotSendChatMessage(text);
    QCOMPARE(f.peer.takeUntilEcho(), wire);
    const QStringList lines = f.user->getAllChatMessages();
    // The user sees one new line either way: the own message if it went out, or a system line
    // saying it was too long.
    QCOMPARE(lines.size(), linesBefore + 1);
    if (wire.isEmpty()) {
        QVERIFY2(lines.last().startsWith("[System] (") && lines.last().contains("too long"),
            qPrintable(lines.last()));
        // A refused text is not kept for a later attempt either, since it would be too long then
        // as well.
        QCOMPARE(f.user->getUnsentMessages(), QStringList());
    } else {
        QVERIFY(lines.last().startsWith("Me ("));
    }
}

// Counts are running totals after each read, not packets per read. A packet is handed on with its
// tag but without its length digits.
void tst_Protocol::packetsAreCutWhateverTheReadBoundaries_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<int>>("packetsAfterEachRead");
    QTest::addColumn<QList<QByteArray>>("packets");
    using Reads = QList<QByteArray>;
    using Counts = QList<int>;

    Reads bytewise;
    for (const char c : QByteArray("00041001"))
        bytewise << QByteArray(1, c);
    QTest::newRow("one byte at a time") << bytewise << Counts { 0, 0, 0, 0, 0, 0, 0, 1 } << Reads { "1001" };
    QTest::newRow("two packets in one read") << Reads { "000e0003"
                                                        "0123456789"
                                                        "00041003" }
                                             << Counts { 2 } << Reads { "00030123456789", "1003" };
    QTest::newRow("one packet over three reads")
        << Reads { "000e00", "030123", "456789" } << Counts { 0, 0, 1 } << Reads { "00030123456789" };
    QTest::newRow("seven bytes wait for the eighth")
        << Reads { "0004100", "1" } << Counts { 0, 1 } << Reads { "1001" };
    // "0001x" is already complete, but nothing is cut until eight bytes are there. The second read
    // makes "0001x000" and "x" is cut, leaving "000". The third gives seven bytes and waits, and
    // the fourth completes "00041002", so the counts run 0, 1, 1, 2.
    QTest::newRow("a short length waits for eight bytes too")
        << Reads { "0001x", "000", "4100", "2" } << Counts { 0, 1, 1, 2 } << Reads { "x", "1002" };
    // Length zero is a valid length: it gives an empty packet, and the packet behind it is still
    // found.
    QTest::newRow("0000 cuts an empty packet") << Reads { "0000"
                                                          "00041001" }
                                               << Counts { 2 } << Reads { "", "1001" };
    QTest::newRow("capital hex digits") << Reads { "000E0003"
                                                   "0123456789" }
                                        << Counts { 1 } << Reads { "00030123456789" };
    // The size is passed because the array would otherwise end at the first NUL. The literal is
    // written in two parts so that the digits of "1001" do not become part of the octal escape
    // before them.
    QTest::newRow("a NUL ends the length early") << Reads { QByteArray("4\0\0\0"
                                                                       "1001",
        8) } << Counts { 1 } << Reads { "1001" };
    // The second packet's length arrives with the first read and its body with the next. The
    // digits have to be kept between reads, or "0003" would be taken for a length.
    QTest::newRow("rest of a read waits for the next") << Reads { "00041001"
                                                                  "0006",
        "0003hi" } << Counts { 1, 2 } << Reads { "1001", "0003hi" };
}

// Drives the packet manager alone, with no core or live stream: reads are passed to its slot by
// hand and the packets it reports are collected by the spy.
void tst_Protocol::packetsAreCutWhateverTheReadBoundaries()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<int>, packetsAfterEachRead);
    QFETCH(QList<QByteArray>, packets);
    CConnectionManager manager(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    CPacketManager packetManager(&manager, 7);
    QSignalSpy cut(&packetManager, &CPacketManager::signAPacketIsCompleate);

    // Before each real read comes a whole packet for stream -7. If the manager did not compare the
    // ID, that packet would be cut or mixed into the half-read one, and both the counts and the
    // bytes would be wrong.
    QList<int> counts;
    for (const QByteArray& read : reads) {
        packetManager.slotDataInput(-7, "00041001"); // another stream's read
        packetManager.slotDataInput(7, read);
        counts << int(cut.count());
    }
    QCOMPARE(counts, packetsAfterEachRead);
    QList<QByteArray> got;
    for (const QList<QVariant>& emitted : std::as_const(cut)) {
        QCOMPARE(emitted.at(0).toInt(), 7);
        got << emitted.at(1).toByteArray();
    }
    QCOMPARE(got, packets);
}

// "-004" would parse as a number, but a negative length is refused like letters. Each read ends
// with a good command behind the bad length, and its answer is missing from the answered column:
// once the length is unreadable, the start of the next packet is unknown.
void tst_Protocol::unreadableLengthClosesTheStream_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("lengthText");
    QTest::addColumn<QByteArray>("answered");
    QTest::newRow("letters") << QByteArray("zz01"
                                           "1001"
                                           "00041001")
                             << QByteArray("zz01") << QByteArray();
    QTest::newRow("negative") << QByteArray("-004"
                                            "1001"
                                            "00041002")
                              << QByteArray("-004") << QByteArray();
    // The packet before the bad length is still answered, and its answer reaches the peer before
    // the stream closes.
    QTest::newRow("after a good packet") << QByteArray("00041002"
                                                       "zz01"
                                                       "1001"
                                                       "00041001")
                                         << QByteArray("zz01") << QByteArray("00110002Wispline (QT)");
}

void tst_Protocol::unreadableLengthClosesTheStream()
{
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, lengthText);
    QFETCH(QByteArray, answered);
    Connected f;
    QVERIFY(f.ready);
    const qint32 id = f.id();
    // Fails the test if this message does not come. The text has to match to the character,
    // including the stream ID, which is why the ID was read before the bad bytes are sent.
    QTest::ignoreMessage(QtCriticalMsg,
        qPrintable(
            QStringLiteral("CPacketManager::checkifOnePacketIsCompleate()\n StreamID:  %1 \n cant parse "
                           "PacketLength\n sPacketLength:  \"%2\" \n closing Stream\n")
                .arg(id)
                .arg(QString::fromLatin1(lengthText))));
    f.peer.send(read);
    QVERIFY(f.peer.waitForClosed());
    QCOMPARE(f.peer.take(), answered);
    // The closed dial is the contact's lost chat: it waits for the next dial on the same stream.
    QTRY_COMPARE(f.user->getConnectionStatus(), CONNECTION_TRYTOCONNECT);
    // The close ends the connection but not the stream object: the contact keeps its ID and the
    // core still finds the stream under it.
    QCOMPARE(f.user->getI2PStreamID(), id);
    QVERIFY(f.rig.core->getStreamObjectByID(id));
}

void tst_Protocol::commandsAreAnswered_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("1000 ping") << QByteArray("00041000") << QByteArray("00040000");
    QTest::newRow("1004 protocol version") << QByteArray("00041004") << QByteArray("000700090.3");
    QTest::newRow("1005 file-transfer version") << QByteArray("00041005") << QByteArray("000700100.2");
    QTest::newRow("1001 client version") << QByteArray("00041001") << QByteArray("000f00010.2.14 Beta");
    QTest::newRow("1002 client name") << QByteArray("00041002") << QByteArray("00110002Wispline (QT)");
    // The infos go out as nickname, gender, interests, age, so 0014 comes before 0013. A peer gets
    // four separate messages for this one command.
    QTest::newRow("1006 user infos, four in order") << QByteArray("00041006")
                                                    << QByteArray("00080011Zo\xc3\xab"
                                                                  "000a0012Female"
                                                                  "000e0014chess & go"
                                                                  "0006001342");
    QTest::newRow("two commands in one read") << QByteArray("00041002"
                                                            "00041001")
                                              << QByteArray("00110002Wispline (QT)"
                                                            "000f00010.2.14 Beta");
}

void tst_Protocol::commandsAreAnswered()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    Connected f;
    QVERIFY(f.ready);
    f.peer.send(command);
    QVERIFY(f.peer.waitForUnread(answer));
    // The marker must differ from the answer under test. For 1004 the version answer would be
    // mistaken for the marker, so the echo is used; for the others, ping among them, the version
    // answer serves.
    QCOMPARE(command == "00041004" ? f.peer.takeUntilEcho() : takeUntilVersion(f.peer), answer);
}

// The contact's mark overrides the own state: a marked contact is told "offline" whether the user
// is online or away, while the others get the real state.
void tst_Protocol::onlineStateAnswerFollowsOwnStateAndMark_data()
{
    QTest::addColumn<ONLINESTATE>("own");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("online") << ONLINESTATE_ONLINE << false << QByteArray("00040004");
    QTest::newRow("want to chat") << ONLINESTATE_WANTTOCHAT << false << QByteArray("00040006");
    QTest::newRow("away") << ONLINESTATE_AWAY << false << QByteArray("00040007");
    QTest::newRow("do not disturb") << ONLINESTATE_DONT_DISTURB << false << QByteArray("00040008");
    QTest::newRow("invisible") << ONLINESTATE_INVISIBLE << false << QByteArray("00040005");
    QTest::newRow("online, contact marked") << ONLINESTATE_ONLINE << true << QByteArray("00040005");
    QTest::newRow("away, contact marked") << ONLINESTATE_AWAY << true << QByteArray("00040005");
    // Asked for "connecting" while offline, the core keeps it once the session is up.
    QTest::newRow("still connecting") << ONLINESTATE_TRYTOCONNECT << false << QByteArray();
}

void tst_Protocol::onlineStateAnswerFollowsOwnStateAndMark()
{
    QFETCH(ONLINESTATE, own);
    QFETCH(bool, marked);
    QFETCH(QByteArray, answer);
    Connected f(own, marked);
    QVERIFY(f.ready);
    // Makes sure the core is really in the state asked for, also in the "connecting" row, before
    // the answer is judged.
    QCOMPARE(f.rig.core->getOnlineStatus(), own);
    f.peer.send("00041003");
    QCOMPARE(f.peer.takeUntilEcho(), answer);
    // A state with no tag of its own is not reported to the peer at all. The user gets one warning
    // instead, and it is not modal, so a peer's question cannot block the program.
    if (answer.isEmpty()) {
        QCOMPARE(f.rig.notices.count(), 1);
        const UserNotice notice = f.rig.notices.all().at(0);
        QCOMPARE(notice.icon, UserNotice::Icon::Warning);
        QCOMPARE(notice.text, QString("cProtocol(inputKnown)"));
        QCOMPARE(notice.informativeText, QString("Unknown USERSTATE"));
        QVERIFY(!notice.modal);
    } else {
        QCOMPARE(f.rig.notices.count(), 0);
    }
}

// "before" brings the contact into a state from which the packet makes a difference; "listChanged"
// says whether the core has to announce a change in the contact list. Chat and state reports do,
// the descriptive fields do not.
void tst_Protocol::messagesAreAppliedToTheContact_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("listChanged");
    const QByteArray html = QString::fromUtf8("<p>Grüße 😀 &amp; ✓</p>").toUtf8();

    QTest::newRow("0003 chat, outside ASCII")
        << QByteArray() << fromPeer("0003", html) << "last line" << QString::fromUtf8(html) << true;
    // The payload is seven bytes, given by size because of the NUL inside. What follows the NUL
    // does not reach the chat.
    QTest::newRow("0003 chat cut at a NUL")
        << QByteArray() << fromPeer("0003", QByteArray("abc\0def", 7)) << "last line"
        << "abc" << true;
    QTest::newRow("0009 protocol version") << QByteArray() << fromPeer("0009", "0.4") << "protocol"
                                           << "0.4" << false;
    QTest::newRow("0010 file-transfer version") << QByteArray() << fromPeer("0010", "0.9") << "file transfer"
                                                << "0.9" << false;
    QTest::newRow("0001 client version") << QByteArray() << fromPeer("0001", "1.0 Beta") << "client version"
                                         << "1.0 Beta" << false;
    QTest::newRow("0002 client name") << QByteArray() << fromPeer("0002", "Other (QT)") << "client name"
                                      << "Other (QT)" << false;
    // The values of the state rows are the numbers of ONLINESTATE, compared as text: 0 online, 1
    // offline, 3 want to chat, 4 away, 5 do not disturb.
    QTest::newRow("0004 online") << QByteArray() << fromPeer("0004") << "state"
                                 << "0" << true;
    // The contact is reported online first, so the offline report has something to change and the
    // list change can be seen.
    QTest::newRow("0005 offline") << fromPeer("0004") << fromPeer("0005") << "state"
                                  << "1" << true;
    QTest::newRow("0006 want to chat") << QByteArray() << fromPeer("0006") << "state"
                                       << "3" << true;
    QTest::newRow("0007 away") << QByteArray() << fromPeer("0007") << "state"
                               << "4" << true;
    QTest::newRow("0008 do not disturb") << QByteArray() << fromPeer("0008") << "state"
                                         << "5" << true;
    // Nickname and contact name are compared together. The nickname is stored with the received
    // infos, while a contact added by the user keeps the name "Peer".
    QTest::newRow("0011 nickname of a known contact") << QByteArray() << fromPeer("0011", "Zo\xc3\xab")
                                                      << "nickname" << QString::fromUtf8("Zoë|Peer") << false;
    QTest::newRow("0012 gender") << QByteArray() << fromPeer("0012", "Female") << "gender"
                                 << "Female" << false;
    QTest::newRow("0013 age") << QByteArray() << fromPeer("0013", "42") << "age"
                              << "42" << false;
    QTest::newRow("0014 interests") << QByteArray() << fromPeer("0014", "chess") << "interests"
                                    << "chess" << false;
}

void tst_Protocol::messagesAreAppliedToTheContact()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, packet);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, listChanged);
    Connected f;
    QVERIFY(f.ready);
    if (!before.isEmpty()) {
        f.peer.send(before);
        QCOMPARE(f.peer.takeUntilEcho(), QByteArray());
    }
    // Spy and sound list start after the preparing packet has been applied, so what they hold
    // comes from the packet under test.
    QSignalSpy changed(f.rig.core.get(), &CCore::signUserStatusChanged);
    f.rig.sounds.clear();

    f.peer.send(packet);
    QCOMPARE(f.peer.takeUntilEcho(), QByteArray());
    const RecivedInfos infos = f.user->getRecivedUserInfos();
    const QStringList lines = f.user->getAllChatMessages();
    const QHash<QString, QString> fields { { "protocol", f.user->getProtocolVersion() },
        { "file transfer", f.user->getProtocolVersionFiletransfer() },
        { "client version", f.user->getClientVersion() }, { "client name", f.user->getClientName() },
        { "state", QString::number(f.user->getOnlineState()) },
        { "nickname", infos.Nickname + '|' + f.user->getName() }, { "gender", infos.Gender },
        { "age", QString::number(infos.Age) }, { "interests", infos.Interests } };
    if (field == "last line") {
        QCOMPARE(lines.size(), 1);
        // The stamp between "Peer (" and "): " varies, so the start and the end of the line are
        // checked separately.
        QVERIFY2(lines.at(0).startsWith("Peer (") && lines.at(0).endsWith("): " + value + "<br>"),
            qPrintable(lines.at(0)));
        QCOMPARE(f.rig.sounds, QStringList { "message" });
    } else {
        QCOMPARE(fields.value(field), value);
        // Packets other than chat must leave no line in the conversation.
        QCOMPARE(lines.size(), 0);
    }
    QCOMPARE(changed.count() > 0, listChanged);
}

// An unknownTag that is set makes the test expect the debug line naming it. The last two rows have
// no complete tag, so none is expected.
void tst_Protocol::unhandledPacketsChangeNothing_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("unknownTag");
    QTest::newRow("0000 ping echo") << QByteArray("00040000") << "0000";
    QTest::newRow("tag outside the tables") << QByteArray("00049999") << "9999";
    QTest::newRow("tag outside the tables, with payload") << QByteArray("00081234abcd") << "1234";
    QTest::newRow("letters as the tag") << QByteArray("0004abcd") << "abcd";
    // A tag is its four characters exactly, not a number that reads like one.
    QTest::newRow("client name with a blank after it") << QByteArray("0004002 ") << "002 ";
    QTest::newRow("chat tag with a line feed after it") << QByteArray("0007003\nhey") << "003\n";
    // This packet and the next are shorter than eight bytes, so they are not cut at once. The
    // version question sent behind them fills the buffer, and its answer shows that the cutter is
    // back in step.
    QTest::newRow("empty packet") << QByteArray("0000") << QString();
    QTest::newRow("packet shorter than a tag") << QByteArray("000210") << QString();
}

void tst_Protocol::unhandledPacketsChangeNothing()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, unknownTag);
    Connected f;
    QVERIFY(f.ready);
    const QString view = contactView(f.user);
    QSignalSpy changed(f.rig.core.get(), &CCore::signUserStatusChanged);
    if (!unknownTag.isEmpty())
        QTest::ignoreMessage(QtDebugMsg,
            qPrintable(
                "CProtocol::slotInputKnown Unknown ProtocolInfoTag:  \"" + unknownTag + "\" Packet ignored"));
    f.peer.send(packet);
    // Waits for the version answer because the 0000 row sends an echo itself. Empty output means
    // the packet was not answered, and the answer to the question behind it shows that the stream
    // still works.
    QCOMPARE(takeUntilVersion(f.peer), QByteArray());
    QCOMPARE(contactView(f.user), view);
    QCOMPARE(changed.count(), 0);
    QVERIFY(f.peer.isOpen());
}

void tst_Protocol::messagesOnAStreamNoContactOwnsAreDropped()
{
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    // The contact's dial is accepted but never greeted, so the contact stays unconnected and the
    // stranger's stream remains the one under test.
    rig.answerDials(peerDest, QByteArray());
    QVERIFY(rig.goOnline());
    qint32 id = 0;
    PeerStream stranger = rig.call(strangerDest, QByteArray(), &id);
    // Streams that peers open get negative IDs.
    QVERIFY(id < 0);
    QVERIFY(!rig.core->getUserByI2PStreamID(id));
    const QString view = contactView(user);
    QSignalSpy changed(rig.core.get(), &CCore::signUserStatusChanged);

    // These are the tags applied to a contact in the table above. The packets go straight into the
    // slot: on a stream that has not greeted, bytes from the peer would be classified as a first
    // read and would not get here.
    for (const char* tag : { "0003", "0009", "0010", "0001", "0002", "0004", "0005", "0006", "0007", "0008",
             "0011", "0012", "0013", "0014" })
        rig.core->getProtocol()->slotInputKnown(id, QByteArray(tag) + "42");
    QCOMPARE(contactView(user), view);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rig.core->getUserList().size(), 1);
    // Commands are answered on the stream that asked, whoever owns it.
    rig.core->getProtocol()->slotInputKnown(id, "1002");
    QVERIFY(stranger.waitForUnread("00110002Wispline (QT)"));
    QCOMPARE(stranger.written(), QByteArray("00110002Wispline (QT)"));
}

// The version is compared as a number: 0.3 and 1.0 get the long handshake and a contact whose name
// waits for the nickname. 0.2, and text that is no number, get the short one, and the name stays
// "Unknown" even if a nickname arrives.
void tst_Protocol::strangerGreetingAddsAContact_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("handshake");
    QTest::addColumn<QString>("afterNickname");
    QTest::newRow("0.3") << QByteArray("0.3") << "Reciving" << handshakeFrom03 << QString::fromUtf8("Zoë");
    QTest::newRow("1.0") << QByteArray("1.0") << "Reciving" << handshakeFrom03 << QString::fromUtf8("Zoë");
    QTest::newRow("0.2") << QByteArray("0.2") << "Unknown" << handshakeBelow03 << "Unknown";
    QTest::newRow("not a number") << QByteArray("x.y") << "Unknown" << handshakeBelow03 << "Unknown";
}

void tst_Protocol::strangerGreetingAddsAContact()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, name);
    QFETCH(QByteArray, handshake);
    QFETCH(QString, afterNickname);
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    if (version == "x.y")
        QTest::ignoreMessage(QtCriticalMsg, "CProtocol::slotInputUnknown Cant convert QString to double");
    qint32 id = 0;
    PeerStream peer = rig.call(strangerDest, CoreRig::greeting(version), &id);
    QVERIFY(peer.waitForUnread(handshake));
    // Compares the whole output in order: the core greets back first and asks its questions after
    // that.
    QCOMPARE(peer.takeUntilEcho(), chatGreeting + handshake);

    CUser* user = rig.core->getUserByI2PDestination(strangerDest);
    QVERIFY(user);
    QCOMPARE(user->getName(), name);
    QCOMPARE(user->getI2PStreamID(), id);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getProtocolVersion(), QString::fromLatin1(version));
    QCOMPARE(rig.core->getStreamObjectByID(id)->getConnectionType(), KNOWN);
    // The new contact is already in the file at this point, under its provisional name and before
    // any nickname has come.
    QVERIFY(rig.dir.readFile("users.config")
                .contains("Nick:\t" + name.toUtf8() + "\r\nI2PDest:\t" + strangerDest.toLatin1()));

    // The first nickname replaces the provisional name "Reciving". The second changes just the
    // received infos, so a peer cannot go on renaming itself in the contact list.
    peer.send(fromPeer("0011", "Zo\xc3\xab"));
    peer.send(fromPeer("0011", "Second"));
    QCOMPARE(peer.takeUntilEcho(), QByteArray());
    QCOMPARE(user->getName(), afterNickname);
    QCOMPARE(user->getRecivedUserInfos().Nickname, QString("Second"));
}

void tst_Protocol::packetsBehindTheGreetingAreAnsweredAfterTheHandshake()
{
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    rig.answerDials(peerDest, QByteArray()); // the own dial stays under way
    QVERIFY(rig.goOnline());
    qint32 id = 0;
    // Greeting, command and message arrive in one read. What lies behind the greeting's line feed
    // has to go on to the packets and must not be lost with the greeting.
    PeerStream peer = rig.call(peerDest, chatGreeting + "00041002" + fromPeer("0002", "Other (QT)"), &id);
    QVERIFY(peer.waitForUnread("00110002Wispline (QT)"));
    QCOMPARE(peer.takeUntilEcho(), chatGreeting + handshakeFrom03 + "00110002Wispline (QT)");
    // The contact takes over the stream it called on, although its own dial has not finished.
    QCOMPARE(user->getI2PStreamID(), id);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_ONLINE);
    QCOMPARE(user->getClientName(), QString("Other (QT)"));
}

// Without the line feed no version can be read, so the peer counts as one below 0.3: it is added
// and gets the short handshake. Then the whole text goes to the packets, where "CHAT" stands in
// the place of the length and closes the stream.
void tst_Protocol::greetingWithoutLineFeedGoesWholeToThePackets()
{
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    QTest::ignoreMessage(QtCriticalMsg, "CProtocol::slotInputUnknown Cant convert QString to double");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("sPacketLength:  \"CHAT\""));
    PeerStream peer = rig.call(strangerDest, "CHATSYSTEM\t");
    QVERIFY(peer.waitForClosed());
    QCOMPARE(peer.written(), chatGreeting + handshakeBelow03);
    CUser* user = rig.core->getUserByI2PDestination(strangerDest);
    QVERIFY(user);
    // The contact was added before the stream closed, and it stays.
    QCOMPARE(user->getName(), QString("Unknown"));
}

// The first read is judged on its own and byte for byte: a greeting cut in the middle, in lower
// case or with a blank for the tab is none. A known destination makes no difference, as the last
// row shows.
void tst_Protocol::readWithoutAGreetingGetsThePlaceholderPage_data()
{
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<bool>("fromContact");
    QTest::newRow("web browser") << QByteArray("GET / HTTP/1.1\r\nHost: x.i2p\r\n\r\n") << false;
    QTest::newRow("first part of a greeting") << QByteArray("CHATSYS") << false;
    QTest::newRow("greeting in lower case") << QByteArray("chatsystem\t0.3\n") << false;
    QTest::newRow("blank instead of the tab") << QByteArray("CHATSYSTEM 0.3\n") << false;
    QTest::newRow("a contact without a greeting") << QByteArray("00041002") << true;
}

void tst_Protocol::readWithoutAGreetingGetsThePlaceholderPage()
{
    QFETCH(QByteArray, read);
    QFETCH(bool, fromContact);
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    rig.answerDials(peerDest, QByteArray());
    QVERIFY(rig.goOnline());
    qint32 id = 0;
    PeerStream peer = rig.call(fromContact ? peerDest : strangerDest, read, &id);
    QVERIFY(id < 0);
    QVERIFY(peer.waitForClosed());
    QCOMPARE(peer.written(), placeholderPage);
    // Unlike a contact's dialled stream, this one is removed once the page has been written. No
    // contact is added, and the existing one is untouched.
    QVERIFY(!rig.core->getStreamObjectByID(id));
    QCOMPARE(rig.core->getUserList().size(), 1);
    QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
}

// The second row has the right ending but not the length; the third ends in AAAB instead of AAAA.
// The own destination is well formed and is refused for what it is.
void tst_Protocol::greetingFromAnUnacceptableDestinationLeavesTheStreamUnidentified_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("own destination") << CoreRig::ownDestination();
    QTest::newRow("too short") << QString("shortAAAA");
    QTest::newRow("not ending in AAAA") << testDestination(3).left(512) + "AAAB";
}

void tst_Protocol::greetingFromAnUnacceptableDestinationLeavesTheStreamUnidentified()
{
    QFETCH(QString, from);
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    // The core reports a malformed destination as critical, and the test fails if it does not. The
    // own destination is turned away without that message, so none is announced for it.
    if (from != CoreRig::ownDestination())
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("CCore::addNewUser"));
    qint32 id = 0;
    PeerStream peer = rig.call(from, chatGreeting, &id);
    QVERIFY(peer.waitForUnread(chatGreeting));
    settle(100);
    // The greeting is answered before the destination is judged, so the peer gets that much. The
    // settle above leaves time for a handshake, which must not follow.
    QCOMPARE(peer.take(), chatGreeting);
    QCOMPARE(rig.core->getUserList().size(), 0);
    CI2PStream* stream = rig.core->getStreamObjectByID(id);
    QVERIFY(stream);
    QCOMPARE(stream->getConnectionType(), UNKNOWN);
    // Still unidentified, its next read is classified afresh.
    peer.send("00041002");
    QVERIFY(peer.waitForClosed());
    QCOMPARE(peer.take(), placeholderPage);
    QVERIFY(!rig.core->getStreamObjectByID(id));
}

void tst_Protocol::fileTransferHeaderReachesTheCoreAsRead()
{
    CoreRig rig;
    rig.build();
    CUser* user = rig.addContact(peerDest);
    rig.answerDials(peerDest, QByteArray());
    QVERIFY(rig.goOnline());
    qint32 id = 0;
    // The header is a version line, a size line and the file name, which ends with the read and
    // not with a line feed. Its first letters are those of a chat greeting; what follows them
    // decides which of the two it is.
    rig.call(peerDest, "CHATSYSTEMFILETRANSFER\t0.2\n5\nname.txt", &id);
    QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 1);
    CFileTransferRecive* engine = rig.core->getFileTransferReciveList().at(0);
    QCOMPARE(engine->getStreamID(), id);
    QCOMPARE(engine->getFileName(), QString("name.txt"));
    QCOMPARE(engine->getFileSize(), quint64(5));
    QCOMPARE(engine->getDestination(), peerDest);
    QCOMPARE(rig.core->getStreamObjectByID(id)->getConnectionType(), KNOWN);
    // Not a chat: the contact is untouched.
    QCOMPARE(user->getConnectionStatus(), CONNECTION_OFFLINE);
}

// The line feed may stand at offset 4095, where it is the 4096th byte, but not at 4096. In the
// last row the first read is past the cap with no line feed in it, so refusing must not depend on
// having found the line's end.
void tst_Protocol::sizeLinePastTheCapIsRefusedHoweverTheReadsFall_data()
{
    QTest::addColumn<int>("sizeLineEnd"); // offset of the size line's line feed
    QTest::addColumn<int>("firstRead"); // bytes of the header in the first read; the rest follows in one
    QTest::addColumn<bool>("offered");
    QTest::newRow("within the cap, one read") << 4095 << 0 << true;
    QTest::newRow("within the cap, cut before its end") << 4095 << 4000 << true;
    QTest::newRow("past the cap, one read") << 4096 << 0 << false;
    QTest::newRow("far past the cap, one read") << 6000 << 0 << false;
    QTest::newRow("far past the cap, cut past the cap") << 6000 << 5000 << false;
}

void tst_Protocol::sizeLinePastTheCapIsRefusedHoweverTheReadsFall()
{
    QFETCH(int, sizeLineEnd);
    QFETCH(int, firstRead);
    QFETCH(bool, offered);
    const QByteArray head("CHATSYSTEMFILETRANSFER\t0.2\n");
    // Leading zeros make the line long while the size stays 5. For an end at 4095 the head takes
    // 27 bytes and 4067 zeros follow, so the "5" is at 4094 and the line feed at 4095. The next
    // check confirms this sum.
    const QByteArray header = head + QByteArray(sizeLineEnd - head.size() - 1, '0') + "5\nname.txt";
    QCOMPARE(header.indexOf('\n', head.size()), qsizetype(sizeLineEnd));
    CoreRig rig;
    rig.build();
    QVERIFY(rig.goOnline());
    PeerStream peer = rig.call(peerDest, firstRead ? header.left(firstRead) : header);
    if (firstRead) {
        // Gives the core time to take the first part, so that the two writes are not merged into
        // one read.
        settle(50);
        peer.send(header.mid(firstRead));
    }
    if (offered) {
        QTRY_COMPARE(rig.core->getFileTransferReciveList().size(), 1);
        QCOMPARE(rig.core->getFileTransferReciveList().at(0)->getFileSize(), quint64(5));
        // An offer waits for the user, so nothing is written to the peer yet. A refused one gets
        // the single byte "1" and then the close.
        QCOMPARE(peer.written(), QByteArray());
    } else {
        QVERIFY(peer.waitForClosed());
        QCOMPARE(peer.take(), QByteArray("1"));
        QVERIFY(rig.core->getFileTransferReciveList().isEmpty());
    }
}

void tst_Protocol::floodInOneWriteIsAppliedOverTurnsInOrder_data()
{
    QTest::addColumn<Flood>("kind");
    QTest::newRow("state reports") << Flood::StateReports;
    QTest::newRow("chat lines") << Flood::ChatLines;
    QTest::newRow("pings") << Flood::Pings;
    QTest::newRow("user-info requests") << Flood::UserInfoRequests;
}

// A flood must not hold up the event loop: packets are applied in portions over many turns, yet
// the result has to be the same as if they had been applied at once. The test records each effect
// with its turn, then checks number, order and spread.
void tst_Protocol::floodInOneWriteIsAppliedOverTurnsInOrder()
{
    QFETCH(Flood, kind);
    Connected f;
    QVERIFY(f.ready);
    CI2PStream* stream = f.rig.core->getStreamObjectByID(f.id());
    QVERIFY(stream);
    TurnCounter counter;
    // What each packet does, stamped with the turn it happened in; a packet's answers are one effect each.
    QStringList effects;
    QList<int> stamps;
    auto record = [&](const QString& effect) {
        effects << effect;
        stamps << counter.turns();
    };
    QByteArray flood;
    QStringList expected;
    int effectsPerPacket = 1;
    QObject scope; // the recorders go before what they record into
    switch (kind) {
    case Flood::StateReports:
        flood = stateReportFlood(&expected);
        connect(f.user, &CUser::signOnlineStateChanged, &scope,
            [&] { record(QString::number(f.user->getOnlineState())); });
        break;
    case Flood::ChatLines:
        for (int i = 0; flood.size() < 64 * 1024; ++i) {
            const QByteArray line = "line " + QByteArray::number(i);
            flood += fromPeer("0003", line);
            expected << QString::fromLatin1(line);
        }
        connect(f.user, &CUser::signNewMessageRecived, &scope, [&] {
            const QString line = f.user->getNewMessages().value(0);
            record(line.mid(line.indexOf(QLatin1String("): ")) + 3).chopped(4));
        });
        break;
    case Flood::Pings:
    case Flood::UserInfoRequests: {
        const QByteArray request = kind == Flood::Pings ? "00041000" : "00041006";
        const QByteArray answer = kind == Flood::Pings ? QByteArray("00040000")
                                                       : QByteArray("00080011Zo\xc3\xab"
                                                                    "000a0012Female"
                                                                    "000e0014chess & go"
                                                                    "0006001342");
        // A user-info request is answered with four messages and so counts as four effects.
        // "expected" still gets one entry per request, with the four answers joined, so its size
        // is the number of packets in each case.
        effectsPerPacket = kind == Flood::Pings ? 1 : 4;
        while (flood.size() < 64 * 1024) {
            flood += request;
            expected << QString::fromUtf8(answer);
        }
        // For answers just the moment matters here, so an empty text is recorded. Their content is
        // checked later against the bytes the peer received.
        connect(stream, &CI2PStream::signDebugDump, &scope, [&](const DebugEntry& dump) {
            if (dump.text().startsWith(QLatin1String("<OUTGOING")))
                record(QString());
        });
        break;
    }
    }

    f.peer.send(flood);
    const int packets = int(expected.size());
    QVERIFY(waitUntil([&] { return effects.size() >= packets * effectsPerPacket; }, 30000));
    // Leaves time for effects beyond the expected number, which the comparison below would then
    // catch.
    settle(50);
    counter.stop();
    QCOMPARE(effects.size(), packets * effectsPerPacket);
    // The same end as at once: every packet applied, in the order sent.
    if (kind == Flood::Pings || kind == Flood::UserInfoRequests) {
        QVERIFY(f.peer.waitForUnread(expected.join(QString()).toUtf8()));
        QCOMPARE(QString::fromUtf8(f.peer.take()), expected.join(QString()));
    } else {
        QCOMPARE(effects, expected);
    }
    // Over many turns, other events served between them.
    const int most = TurnCounter::mostInOneTurn(stamps);
    // The limit per turn counts packets, so it is multiplied by the effects each one has.
    QVERIFY2(most <= CPacketManager::PacketsPerTurn * effectsPerPacket, qPrintable(QString::number(most)));
    // Spreading n packets over turns of at most PacketsPerTurn takes at least n / PacketsPerTurn
    // turns, and the first and last of them are one fewer apart. Without this, a flood handled in
    // too few turns could pass.
    QVERIFY(stamps.last() - stamps.first() >= packets / CPacketManager::PacketsPerTurn - 1);
    QVERIFY(f.peer.isOpen());
}

void tst_Protocol::floodBeforeThePeersCloseIsAppliedBeforeTheClose()
{
    Connected f;
    QVERIFY(f.ready);
    QStringList seen;
    QObject scope;
    // State and connection are recorded together, so a report applied after the close would show
    // as a state beside the wrong connection status.
    connect(f.user, &CUser::signOnlineStateChanged, &scope, [&] {
        seen << QStringLiteral("%1 %2").arg(f.user->getOnlineState()).arg(f.user->getConnectionStatus());
    });
    QStringList states;
    const QByteArray flood = stateReportFlood(&states);
    QStringList expected;
    for (const QString& state : std::as_const(states))
        expected << state + QStringLiteral(" %1").arg(CONNECTION_ONLINE);
    // After the reports, all applied while the contact was still connected, the close adds one
    // last change: offline, and waiting for the next dial.
    expected << QStringLiteral("%1 %2").arg(ONLINESTATE_OFFLINE).arg(CONNECTION_TRYTOCONNECT);

    f.peer.send(flood);
    // Follows the flood at once, so the end of the stream can arrive while packets are still
    // queued. They have to be applied first, or the last states would be lost.
    f.peer.close();
    QVERIFY(waitUntil([&] { return f.user->getConnectionStatus() == CONNECTION_TRYTOCONNECT; }, 30000));
    settle(50);
    // The end reaches the core twice (through the manager and directly); the repeat changes nothing.
    while (seen.size() > expected.size() && seen.last() == expected.last())
        seen.removeLast();
    QCOMPARE(seen, expected);
}

// Both kinds of stream have the same cap but end differently: the contact's stream object is kept
// for the next dial, the stranger's is removed.
void tst_Protocol::peerThatNeverReadsIsClosedPastTheUnsentCap_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::newRow("a contact on its own dial") << false;
    QTest::newRow("a stranger that called") << true;
}

void tst_Protocol::peerThatNeverReadsIsClosedPastTheUnsentCap()
{
    QFETCH(bool, stranger);
    CoreRig rig;
    setOwnInfos(rig.dir);
    rig.build();
    CUser* user = stranger ? nullptr : rig.addContact(peerDest);
    QVERIFY(rig.goOnline());
    qint32 id = 0;
    PeerStream peer;
    if (stranger) {
        peer = rig.call(strangerDest, CoreRig::greeting(), &id);
        // The handshake has to be through before the requests go out. Until the stream is
        // identified, its bytes are not treated as packets.
        QVERIFY(peer.waitForUnread(handshakeFrom03));
    } else {
        peer = rig.connectByDial(user);
        id = user->getI2PStreamID();
    }
    QVERIFY(peer.isValid());
    CI2PStream* stream = rig.core->getStreamObjectByID(id);
    QVERIFY(stream);
    // The system's buffers take little, so that what piles up is the program's own.
    stream->findChild<QTcpSocket*>()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 4096);
    peer.stopReading();
    // The highest backlog seen, sampled whenever the stream dumps debug output, so a brief peak
    // between two writes is noticed and not just the value at the end.
    qint64 mostUnsent = 0;
    QStringList debug;
    QObject scope;
    connect(stream, &CI2PStream::signDebugDump, &scope,
        [&] { mostUnsent = qMax(mostUnsent, stream->bytesToWrite()); });
    connect(rig.core->getConnectionManager(), &CConnectionManager::signDebugMessages, &scope,
        [&](const QString& line) { debug << line; });

    // Each request is answered with four messages: what the peer asks for far outweighs what it writes.
    QByteArray requests;
    while (requests.size() < 64 * 1024)
        requests += "00041006";
    // Sixteen times 64 KiB are 131072 requests of eight bytes. With the infos set above, each
    // draws 54 bytes of answers (12 + 14 + 18 + 10), about 7 MB in all, none of which the peer
    // reads.
    for (int i = 0; i < 16; ++i)
        peer.send(requests);
    // A peer that does not read does not see the end either: the core's side tells it.
    if (stranger) {
        QVERIFY(waitUntil([&] { return !rig.core->getStreamObjectByID(id); }, 30000));
    } else {
        // As any end of the contact's chat: its stream waits for the next dial.
        QVERIFY(waitUntil([&] { return user->getConnectionStatus() == CONNECTION_TRYTOCONNECT; }, 30000));
        // The very same object, not a new one under the same ID.
        QCOMPARE(rig.core->getStreamObjectByID(id), stream);
    }
    QVERIFY2(mostUnsent <= CI2PStream::MaxUnsentBytes, qPrintable(QString::number(mostUnsent)));
    // The stream could also have ended for another reason. The debug line ties the close to the
    // unread backlog.
    QVERIFY2(!debug.filter(QStringLiteral("bytes unsent, the peer does not read")).isEmpty(),
        qPrintable(debug.join(QString())));
}

QTEST_MAIN(tst_Protocol)
#include "tst_protocol.moc"
