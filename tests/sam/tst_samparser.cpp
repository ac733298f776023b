// Reply lines as bridges send them, and what the parser makes of each.
#include "CI2PSamMessageAnalyser.h"
#include "samtypes.h"

#include <QtTest>

using namespace SAM_Message_Types;

// addColumn and QTEST find a column's type through Qt's metatype system, and these declarations
// enter the two enums there. The macro belongs outside every namespace, hence the full names in
// spite of the using directive above.
Q_DECLARE_METATYPE(SAM_Message_Types::TYPE)
Q_DECLARE_METATYPE(SAM_Message_Types::RESULT)

class tst_SamParser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsesLine_data();
    void parsesLine();
    void resultIsNeverOkWithoutOkText_data();
    void resultIsNeverOkWithoutOkText();
    void i2pBase64IsItsSixtyFourCharactersAnywhere();
};

// Values are streamed in the order of the addColumn calls, so a new column has to be filled at the
// same place in every row. Fields that a line does not set are expected empty, which also catches
// a value that lands in the wrong field.
void tst_SamParser::parsesLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<TYPE>("type");
    QTest::addColumn<RESULT>("result");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("pub");
    QTest::addColumn<QString>("priv");
    // A null string. QString compares null and empty as equal, so these rows don't tell one from
    // the other.
    const QString none;

    // HELLO REPLY: whole tokens in capitals, results in exact case, Message always read.
    QTest::newRow("hello ok with version") << "HELLO REPLY RESULT=OK VERSION=3.0\n"
                                           << HELLO_REPLY << OK << none << none << none << none << none;
    QTest::newRow("hello noversion") << "HELLO REPLY RESULT=NOVERSION\n"
                                     << HELLO_REPLY << NOVERSION << none << none << none << none << none;
    QTest::newRow("hello i2p error with message")
        << "HELLO REPLY RESULT=I2P_ERROR MESSAGE=no router here\n"
        << HELLO_REPLY << I2P_ERROR << "no router here" << none << none << none << none;
    QTest::newRow("hello small letters is error")
        << "hello reply RESULT=OK\n"
        << ERROR << NO_RESULT << none << none << none << none << none;
    // The kind is found but the result token is not, so the type stays HELLO_REPLY with NO_RESULT.
    // A caller must look at both fields: the type alone does not tell this line from an accepted
    // HELLO.
    QTest::newRow("hello result in small letters has none")
        << "HELLO REPLY result=ok\n"
        << HELLO_REPLY << NO_RESULT << none << none << none << none << none;
    QTest::newRow("hello as substring is not hello")
        << "XHELLO REPLY RESULT=OK\n"
        << ERROR << NO_RESULT << none << none << none << none << none;

    // SESSION STATUS: results without regard to case, no Message.
    QTest::newRow("session ok with i2pd's echoed key")
        << "SESSION STATUS RESULT=OK DESTINATION=abc~-AAAA\n"
        << SESSION_STATUS << OK << none << none << none << none << none;
    QTest::newRow("session duplicated dest small letters")
        << "SESSION STATUS result=duplicated_dest\n"
        << SESSION_STATUS << DUPLICATED_DEST << none << none << none << none << none;
    QTest::newRow("session duplicated id")
        << "SESSION STATUS RESULT=DUPLICATED_ID\n"
        << SESSION_STATUS << DUPLICATED_ID << none << none << none << none << none;
    QTest::newRow("session i2p error drops message")
        << "SESSION STATUS RESULT=I2P_ERROR MESSAGE=\"tunnels failed\"\n"
        << SESSION_STATUS << I2P_ERROR << none << none << none << none << none;
    QTest::newRow("session invalid key")
        << "SESSION STATUS RESULT=INVALID_KEY\n"
        << SESSION_STATUS << INVALID_KEY << none << none << none << none << none;
    // INVALID_ID is a result for STREAM STATUS further down but not for SESSION STATUS. A result
    // that the kind does not know turns the whole line into ERROR, so even the type is lost.
    QTest::newRow("session unknown result is error")
        << "SESSION STATUS RESULT=INVALID_ID\n"
        << ERROR << NO_RESULT << none << none << none << none << none;
    // The opposite of the XHELLO row: here SESSION and STATUS need only occur inside the first two
    // tokens.
    QTest::newRow("session kind found by substrings")
        << "XSESSIONX YSTATUSY RESULT=OK\n"
        << SESSION_STATUS << OK << none << none << none << none << none;

    // STREAM STATUS: Message after a recognised result, blanks kept, quotes as i2pd sends them.
    QTest::newRow("stream ok") << "STREAM STATUS RESULT=OK\n"
                               << STREAM_STATUS << OK << none << none << none << none << none;
    QTest::newRow("stream cant reach peer with words")
        << "STREAM STATUS RESULT=CANT_REACH_PEER MESSAGE=the peer is not there\n"
        << STREAM_STATUS << CANT_REACH_PEER << "the peer is not there" << none << none << none << none;
    QTest::newRow("stream i2pd quoted message")
        << "STREAM STATUS RESULT=CANT_REACH_PEER MESSAGE=\"Can't reach peer\"\n"
        << STREAM_STATUS << CANT_REACH_PEER << "\"Can't reach peer\"" << none << none << none << none;
    QTest::newRow("stream i2p error") << "STREAM STATUS RESULT=I2P_ERROR\n"
                                      << STREAM_STATUS << I2P_ERROR << none << none << none << none << none;
    QTest::newRow("stream invalid key")
        << "STREAM STATUS RESULT=INVALID_KEY\n"
        << STREAM_STATUS << INVALID_KEY << none << none << none << none << none;
    QTest::newRow("stream invalid id") << "STREAM STATUS RESULT=INVALID_ID\n"
                                       << STREAM_STATUS << INVALID_ID << none << none << none << none << none;
    QTest::newRow("stream timeout") << "STREAM STATUS RESULT=TIMEOUT\n"
                                    << STREAM_STATUS << TIMEOUT << none << none << none << none << none;
    QTest::newRow("stream already accepting small letters")
        << "STREAM STATUS result=already_accepting\n"
        << STREAM_STATUS << ALREADY_ACCEPTING << none << none << none << none << none;
    QTest::newRow("stream unknown result is error, no message")
        << "STREAM STATUS RESULT=BUSY MESSAGE=x\n"
        << ERROR << NO_RESULT << none << none << none << none << none;
    QTest::newRow("stream message key in small letters")
        << "STREAM STATUS RESULT=TIMEOUT message=late again\n"
        << STREAM_STATUS << TIMEOUT << "late again" << none << none << none << none;
    // Only the line feed is taken off. A bridge that ends its lines with \r\n leaves the \r as the
    // last character of Message.
    QTest::newRow("carriage return stays at the end")
        << "STREAM STATUS RESULT=I2P_ERROR MESSAGE=oops\r\n"
        << STREAM_STATUS << I2P_ERROR << "oops\r" << none << none << none << none;

    // NAMING REPLY: Name and Value from the fourth and fifth tokens.
    QTest::newRow("naming ok") << "NAMING REPLY RESULT=OK NAME=ME VALUE=abc-~AAAA\n"
                               << NAMING_REPLY << OK << none << "ME"
                               << "abc-~AAAA" << none << none;
    QTest::newRow("naming key not found, name only")
        << "NAMING REPLY RESULT=KEY_NOT_FOUND NAME=nobody.i2p\n"
        << NAMING_REPLY << KEY_NOT_FOUND << none << "nobody.i2p" << none << none << none;
    QTest::newRow("naming i2pd invalid key")
        << "NAMING REPLY RESULT=INVALID_KEY NAME=x.i2p\n"
        << NAMING_REPLY << INVALID_KEY << none << "x.i2p" << none << none << none;
    QTest::newRow("naming without name token") << "NAMING REPLY RESULT=OK\n"
                                               << NAMING_REPLY << OK << none << none << none << none << none;
    QTest::newRow("naming unknown result is error")
        << "NAMING REPLY RESULT=NOPE NAME=a VALUE=b\n"
        << ERROR << NO_RESULT << none << none << none << none << none;
    // The part between the first and second equals signs is taken: NAME=a=b gives "a". The cut
    // stays within its token, so VALUE=c is still read as "c".
    QTest::newRow("value cut at a further equals sign") << "NAMING REPLY RESULT=OK NAME=a=b VALUE=c\n"
                                                        << NAMING_REPLY << OK << none << "a"
                                                        << "c" << none << none;
    // Tokens are split at blanks and the fifth one goes to Value whatever its label is. Here that
    // token is MESSAGE="not, so Value becomes "not with its opening quote, while Message is read
    // separately and holds both words.
    QTest::newRow("naming message after the values")
        << "NAMING REPLY RESULT=KEY_NOT_FOUND NAME=a MESSAGE=\"not found\"\n"
        << NAMING_REPLY << KEY_NOT_FOUND << "\"not found\""
        << "a"
        << "\"not" << none << none;

    // DEST REPLY: either order of the keys, no result.
    QTest::newRow("dest pub first") << "DEST REPLY PUB=pub~AAAA PRIV=priv-key\n"
                                    << DEST_REPLY << NO_RESULT << none << none << none << "pub~AAAA"
                                    << "priv-key";
    QTest::newRow("dest priv first") << "DEST REPLY PRIV=priv-key PUB=pub~AAAA\n"
                                     << DEST_REPLY << NO_RESULT << none << none << none << "pub~AAAA"
                                     << "priv-key";
    // There is no PUB= label, so the first value is taken for the private key and PRIV holds the
    // text I2P_ERROR. A caller has to check PRIV before using it; the underscore already lies
    // outside the alphabet that isI2PBase64 accepts.
    QTest::newRow("dest failure as i2pd sends it")
        << "DEST REPLY RESULT=I2P_ERROR\n"
        << DEST_REPLY << NO_RESULT << none << none << none << none << "I2P_ERROR";

    // Anything else.
    QTest::newRow("empty line") << "\n" << ERROR << NO_RESULT << none << none << none << none << none;
    QTest::newRow("peer bytes") << "CHATSYSTEM\t0.3\n"
                                << ERROR << NO_RESULT << none << none << none << none << none;
    QTest::newRow("missing tokens") << "STREAM\n"
                                    << ERROR << NO_RESULT << none << none << none << none << none;
}

void tst_SamParser::parsesLine()
{
    QFETCH(QString, line);
    const SAM_MESSAGE msg = CI2PSamMessageAnalyser().Analyse(line);
    QTEST(msg.type, "type");
    QTEST(msg.result, "result");
    QTEST(msg.Message, "message");
    QTEST(msg.Name, "name");
    QTEST(msg.Value, "value");
    QTEST(msg.PUB, "pub");
    QTEST(msg.PRIV, "priv");
}

// The rows give no expected result, only lines in which no accepted kind carries RESULT=OK: a kind
// with its result left out, a kind that has none, an unknown line and an unknown result.
void tst_SamParser::resultIsNeverOkWithoutOkText_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("hello without result") << "HELLO REPLY\n";
    QTest::newRow("dest reply") << "DEST REPLY PUB=a PRIV=b\n";
    QTest::newRow("error line") << "GARBAGE\n";
    QTest::newRow("session unknown") << "SESSION STATUS RESULT=MAYBE\n";
}

void tst_SamParser::resultIsNeverOkWithoutOkText()
{
    QFETCH(QString, line);
    QVERIFY(CI2PSamMessageAnalyser().Analyse(line).result != OK);
}

void tst_SamParser::i2pBase64IsItsSixtyFourCharactersAnywhere()
{
    // The expected alphabet written out: 26 + 26 letters, 10 digits and the two signs - and ~ make
    // 64. The padding sign = is not among them, so a text that holds one must be refused.
    const auto inAlphabet = [](char16_t u) {
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'~';
    };
    QVERIFY(!isI2PBase64(QString()));
    // A destination's length, and the short and odd lengths whose ends a loop over many characters at a
    // time treats apart; every UTF-16 code unit at the first, a middle and the last place.
    for (const int length : { 1, 7, 17, 516 }) {
        const QString valid(length, QLatin1Char('A'));
        QVERIFY(isI2PBase64(valid));
        // For length 17 the places are 0, 8 and 16; for length 1 all three are 0.
        for (const int at : { 0, length / 2, length - 1 }) {
            // A fresh copy for each place: the inner loop leaves U+FFFF behind, which would make
            // every later text invalid.
            QString text = valid;
            // The counter is wider than a code unit: a char16_t would wrap from 0xFFFF to 0 and
            // the loop would not end.
            for (char32_t u = 0; u <= 0xFFFF; ++u) {
                text[at] = QChar(char16_t(u));
                // The failure text is built only on a mismatch, which matters over 65536 values a
                // place. A plus sign let through in the middle of the longest text would read
                // "U+002b at 258 of 516".
                if (isI2PBase64(text) != inAlphabet(char16_t(u)))
                    QFAIL(qPrintable(QStringLiteral("U+%1 at %2 of %3")
                                         .arg(uint(u), 4, 16, QLatin1Char('0'))
                                         .arg(at)
                                         .arg(length)));
            }
        }
    }
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include follows
// because a Q_OBJECT class declared in a .cpp file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(tst_SamParser)
#include "tst_samparser.moc"
