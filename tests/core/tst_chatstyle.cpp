// The chat style override, read once per process: built with CHATSTYLE_OVERRIDE 1 (on) and 0 (off).
#include "CCore.h"
#include "CRestrictedTextDocument.h"
#include "CUser.h"
#include "historyline.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

namespace {
// Sets family, size, weight, slant and colour once through CSS and again in part through b and
// font tags, so an override has to beat both kinds of markup. Its plain text is "hot and cold", a
// line break, "next line".
const QString senderStyled
    = QStringLiteral("<html><body><p><span style=\"font-family:'Courier New'; font-size:20pt; "
                     "font-weight:700; font-style:italic; "
                     "color:#ff0000;\">hot</span> and <b><font color=\"#00ff00\">cold</font></b><br>next "
                     "line</p></body></html>");

// The editors that exist; -1 when one is shown or parses into a document that may load files.
int hiddenEditors()
{
    int count = 0;
    // allWidgets also lists widgets without a parent that were never shown, which is how an editor
    // used only for parsing is found.
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            ++count;
            if (edit->isVisible() || !qobject_cast<CRestrictedTextDocument*>(edit->document()))
                return -1;
        }
    return count;
}

#if CHATSTYLE_OVERRIDE
// Every character of an HTML document, with the format it is shown in.
QList<QTextCharFormat> characterFormats(const QString& html, QString* text)
{
    QTextDocument document;
    document.setHtml(html);
    QList<QTextCharFormat> formats;
    // Walks blocks, then the fragments in each. A fragment is a run of characters sharing one
    // format, so the list has one entry per run, not per letter.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid())
                formats << it.fragment().charFormat();
    *text = document.toPlainText();
    return formats;
}
#endif
} // namespace

class tst_ChatStyle : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void incomingMessageEntersTheHistory();
    void ownMessagesAndNoticesKeepTheirMarkup();
    void aChangedSettingWaitsForTheNextStart();

private:
    // Declared before core, so the folder still exists while core is destroyed; members go in
    // reverse order.
    std::unique_ptr<TestProgramDir> dir;
    std::unique_ptr<CCore> core;
    CUser* ann = nullptr;
};

void tst_ChatStyle::initTestCase()
{
    // Before the first contact of the process: that one reads the setting for all.
    dir = std::make_unique<TestProgramDir>();
#if CHATSTYLE_OVERRIDE
    dir->setValue("Chat/DoOverride", true);
    // Font, size and colour all differ from those in senderStyled (13 against 20 points, for
    // instance), so any sender formatting left over shows up in the comparisons.
    dir->setValue("Chat/FontForOverwrite", QFont("Serif", 13).toString());
    dir->setValue("Chat/ColorForOverwrite", "#336699");
#endif
    core = std::make_unique<CCore>();
    QVERIFY(core->addNewUser("Ann", testDestination(1), 0, true));
    ann = core->getUserByI2PDestination(testDestination(1));
}

void tst_ChatStyle::cleanupTestCase()
{
    core.reset();
    dir.reset();
}

void tst_ChatStyle::incomingMessageEntersTheHistory()
{
    // Reads the history first, so that getNewMessages below returns just the three messages sent
    // here.
    ann->getAllChatMessages();
    const StampWindow window;
    for (int i = 0; i < 3; ++i)
        ann->incomingNewChatMessage(senderStyled);
    const QStringList lines = ann->getNewMessages();
    QCOMPARE(lines.size(), 3);
    const QString prefix = QStringLiteral("Ann (");
#if CHATSTYLE_OVERRIDE
    const QString line = lines.at(0);
    QVERIFY2(line.endsWith("</html><br>"), qPrintable(line));
    // After "Ann (" come 8 characters of time stamp and 3 of "): ", hence 11; chopped(4) drops the
    // closing "<br>".
    const QString document = line.mid(prefix.size() + 11).chopped(4);
    // The document was cut from this same line, so this checks only what surrounds it. Its content
    // is checked further down.
    QCOMPARE(line, window.expected(line, prefix, "): " + document + "<br>"));
    QVERIFY2(document.startsWith("<!DOCTYPE HTML"), qPrintable(document));
    // Compared from behind the stamp, since the clock may tick between two messages.
    QCOMPARE(lines.at(1).mid(prefix.size() + 8), lines.at(0).mid(prefix.size() + 8));

    QString text;
    const QList<QTextCharFormat> formats = characterFormats(document, &text);
    QCOMPARE(text, QString("hot and cold\nnext line"));
    // Without this an empty list would pass the loop unchecked.
    QVERIFY(!formats.isEmpty());
    for (const QTextCharFormat& format : formats) {
        const QFont font = format.font();
        QCOMPARE(font.family(), QString("Serif"));
        QCOMPARE(font.pointSize(), 13);
        QVERIFY(!font.bold());
        QVERIFY(!font.italic());
        QCOMPARE(format.foreground().color(), QColor("#336699"));
    }
    // Three messages leave one editor, so it is reused rather than made per message.
    QCOMPARE(hiddenEditors(), 1);
#else
    for (const QString& line : lines)
        QCOMPARE(line, window.expected(line, prefix, "): " + senderStyled + "<br>"));
    QCOMPARE(hiddenEditors(), 0);
#endif
}

void tst_ChatStyle::ownMessagesAndNoticesKeepTheirMarkup()
{
    ann->getAllChatMessages();
    ann->incomingMessageFromSystem(senderStyled);
    // The contact must be online for the own message to go out as a "Me" line; an offline contact
    // queues it and gets a notice instead.
    ann->setConnectionStatus(CONNECTION_ONLINE);
    ann->setOnlineState(ONLINESTATE_ONLINE);
    ann->slotSendChatMessage(senderStyled);
    ann->setConnectionStatus(CONNECTION_OFFLINE);
    const QStringList lines = ann->getNewMessages();
    // Also shows that the status changes around the sending add no lines of their own.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith("[System] ("));
    QVERIFY(lines.at(0).endsWith("): " + senderStyled + "<br><br>"));
    QVERIFY(lines.at(1).startsWith("Me ("));
    QVERIFY(lines.at(1).endsWith("): " + senderStyled + "<br>"));
}

void tst_ChatStyle::aChangedSettingWaitsForTheNextStart()
{
    dir->setValue("Chat/DoOverride", !CHATSTYLE_OVERRIDE);
    // Bob is created after the change, so this also rules out that the setting is read once per
    // contact.
    QVERIFY(core->addNewUser("Bob", testDestination(2), 0, true));
    CUser* bob = core->getUserByI2PDestination(testDestination(2));
    bob->incomingNewChatMessage(senderStyled);
    const QString line = bob->getNewMessages().value(0);
    // The sender's markup is found unchanged only in the build that started with the override off.
    QCOMPARE(line.contains(senderStyled), !CHATSTYLE_OVERRIDE);
    QCOMPARE(hiddenEditors(), CHATSTYLE_OVERRIDE ? 1 : 0);
}

QTEST_MAIN(tst_ChatStyle)
#include "tst_chatstyle.moc"
