// Shows one window of the program, filled as after a short session, for scripts/screenshots.sh.
//
//   wispline_showwindow <window> [about folder]
//   wispline_showwindow Settings <page 0-6> <program folder>
//
// Prints "window <name> <X window id>" for every window it put on the screen, then "ready", and waits to be
// stopped. The core runs on the scripted bridge, which plays the peers; nothing touches a network.
#include "CConnectionManager.h"
#include "CCore.h"
#include "CDebugMessageManager.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CProtocol.h"
#include "CUser.h"
#include "appconfig.h"
#include "corefixture.h"
#include "dialogs.h"
#include "form_ChatWidget.h"
#include "form_DebugMessages.h"
#include "form_HelpDialog.h"
#include "form_MainWindow.h"
#include "form_fileRecive.h"
#include "form_fileSend.h"
#include "form_settingsgui.h"
#include "guiresources.h"
#include "protocolconstants.h"
#include "transferfixture.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

QTextStream out(stdout);

void announce(const QString& name, QWidget* window)
{
    out << "window " << name << ' ' << window->winId() << Qt::endl;
}

// A core that went online, reached one contact, chatted and was called by a second.
std::unique_ptr<CoreRig> sessionRig()
{
    auto rig = std::make_unique<CoreRig>();
    rig->build();
    CUser* alice = rig->addContact(testDestination(1), QStringLiteral("Alice"));
    rig->addContact(testDestination(2), QStringLiteral("Bob"));
    if (!alice || !rig->goOnline())
        return nullptr;
    PeerStream stream = rig->connectByDial(alice);
    if (!stream.isValid())
        return nullptr;
    stream.send(CProtocol::framed(MSG_CLIENT_NAME, "Wispline (QT)"));
    stream.send(CProtocol::framed(MSG_CLIENT_VERSION, "0.2.14 Beta"));
    stream.send(CProtocol::framed(MSG_CHAT_MESSAGE, "Hello from Alice"));
    (void)QTest::qWaitFor([&] { return alice->getClientName() == QLatin1String("Wispline (QT)"); });
    alice->slotSendChatMessage(QStringLiteral("Hi Alice"));
    rig->call(testDestination(3));
    QTest::qWait(200);
    return rig;
}

// Windows this tool can show; the rig (when there is one) lives as long as the windows.
struct Shown
{
    std::unique_ptr<CoreRig> rig;
    std::unique_ptr<form_MainWindow> mainWindow;
    QList<PeerStream> peers; // they stay connected while the window is shown
    std::unique_ptr<CoreRig> second;
};

// The main window after going online: contacts in every state, one marked invisible, one with an unread
// message, one that never answers, and a file on offer. The window's own core talks to the scripted bridge.
bool showMainWindow(Shown& shown)
{
    shown.rig = std::make_unique<CoreRig>();
    CoreRig& rig = *shown.rig;
    struct Peer
    {
        const char* name;
        const char* state; // the peer's state report, empty for a peer that never answers
        bool invisible;
    };
    const Peer peers[] = { { "Alice", "0004", false }, { "Bob", "0007", false }, { "Carol", "0008", false },
        { "Dave", "0006", false }, { "Erin", "", false }, { "Frank", "0004", true },
        { "Grace", "0004", false } };
    QByteArray contacts;
    int n = 1;
    for (const Peer& peer : peers) {
        const QString destination = testDestination(n++);
        contacts += QByteArray("Nick:\t") + peer.name + "\r\nI2PDest:\t" + destination.toLatin1()
            + "\r\nInvisible:\t" + (peer.invisible ? "true" : "false") + "\r\n";
        if (!*peer.state)
            rig.answerDials(destination, QByteArray());
    }
    rig.dir.writeFile(QStringLiteral("users.config"), contacts);

    shown.mainWindow = std::make_unique<form_MainWindow>();
    form_MainWindow* window = shown.mainWindow.get();
    QObject::connect(window->getCore()->getConnectionManager(), &CConnectionManager::signIncomingStream,
        window, [&rig](CI2PStream* stream) { rig.incomingIDs << stream->getID(); });
    window->move(0, 0);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    CCore* core = window->getCore();
    window->findChild<QComboBox*>(QStringLiteral("comboBox"))->setCurrentIndex(0); // Online
    if (!QTest::qWaitFor([&] {
            return core->getOnlineStatus() == ONLINESTATE_ONLINE && !core->getMyDestination().isEmpty();
        }))
        return false;
    n = 1;
    for (const Peer& peer : peers) {
        CUser* user = core->getUserByI2PDestination(testDestination(n++));
        if (!user || !*peer.state)
            continue;
        PeerStream stream = rig.connectByDial(user);
        if (!stream.isValid())
            return false;
        // A state report is a bare tag: length 4.
        stream.send(CProtocol::framed(MSG_CLIENT_NAME, "Wispline (QT)") + "0004" + peer.state);
        shown.peers.append(stream);
    }
    shown.peers.last().send(CProtocol::framed(MSG_CHAT_MESSAGE, "Are you coming tonight?"));
    rig.call(testDestination(7), "CHATSYSTEMFILETRANSFER\t0.2\n48213\nholiday-photos.zip");
    if (!QTest::qWaitFor([&] { return core->isAFileTransferActive(); }))
        return false;
    QTest::qWait(300);
    window->findChild<QListWidget*>(QStringLiteral("listWidget"))->clearSelection();
    announce(QStringLiteral("form_MainWindow"), window);
    return true;
}

bool showDebugMessages(Shown& shown, bool withDump)
{
    shown.rig = sessionRig();
    if (!shown.rig)
        return false;
    auto* window = new form_DebugMessages(shown.rig->core.get());
    window->move(0, 0);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    announce(QStringLiteral("form_DebugMessages"), window);
    if (withDump) {
        window->cmd_connectionDump->click();
        auto* box = window->findChild<QMessageBox*>();
        if (!box)
            return false;
        box->move(window->frameGeometry().right() + 20, 0);
        if (!QTest::qWaitForWindowExposed(box))
            return false;
        announce(QStringLiteral("ConnectionDump"), box);
    }
    return true;
}

bool showHelpDialog(const QString& folder)
{
    if (!folder.isEmpty())
        AppConfig::setProgramDir(folder);
    auto* dialog = new form_HelpDialog(CLIENT_VERSION, PROTOCOL_VERSION, nullptr);
    dialog->move(0, 0);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    announce(QStringLiteral("form_HelpDialog"), dialog);
    return true;
}

// The settings dialog on one page, with the application.ini of `folder`.
bool showSettings(int page, const QString& folder)
{
    AppConfig::setProgramDir(folder);
    auto* dialog = new form_settingsgui(nullptr, {});
    dialog->itemListWidget->setCurrentRow(page);
    dialog->move(0, 0);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog))
        return false;
    announce(QStringLiteral("form_settingsgui"), dialog);
    return true;
}

// Two people chatting: each core on a scripted bridge of its own, the other person's contact online, and
// each chat packet one window sends handed to the other core as the peer's, as the router would.
struct ChatSide
{
    std::unique_ptr<CoreRig> rig;
    CUser* contact = nullptr;
    PeerStream peer;
    form_ChatWidget* window = nullptr;
};

bool openChatSide(ChatSide& side, const QString& contactName)
{
    side.rig = std::make_unique<CoreRig>();
    side.rig->build();
    // A font this machine has in bold: the default one falls back to a script face without a bold cut.
    side.rig->dir.setValue(QStringLiteral("Chat/DefaultFont"), QStringLiteral("DejaVu Sans,10"));
    side.contact = side.rig->addContact(testDestination(1), contactName);
    if (!side.contact || !side.rig->goOnline())
        return false;
    side.peer = side.rig->connectByDial(side.contact);
    if (!side.peer.isValid())
        return false;
    side.peer.send(CProtocol::framed(MSG_STATE_ONLINE, QByteArray()));
    if (!QTest::qWaitFor([&] { return side.contact->getOnlineState() == ONLINESTATE_ONLINE; }))
        return false;
    side.window = new form_ChatWidget(side.contact, side.rig->core.get(), nullptr);
    return true;
}

// Types into a window's input, any text, and sends it with Return; the chat packets go to the other side.
void say(ChatSide& from, ChatSide& to, const QString& text)
{
    auto* input = from.window->findChild<QTextEdit*>(QStringLiteral("message"));
    for (const char32_t c : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, input, Qt::Key_unknown, QString::fromUcs4(&c, 1), Qt::NoModifier);
    QTest::keyClick(input, Qt::Key_Return);
    QByteArray written = from.peer.takeUntilEcho();
    while (written.size() >= 8) {
        const int length = written.left(4).toInt(nullptr, 16);
        if (length < 4)
            break;
        const QByteArray packet = written.left(4 + length);
        if (packet.mid(4, 4) == "0003")
            to.peer.send(packet);
        written.remove(0, packet.size());
    }
    (void)QTest::qWaitFor([&] { return !to.contact->getHaveNewMessages(); }, 500);
    QTest::qWait(50);
}

bool showChatWidgets(Shown& shown)
{
    ChatSide alice;
    ChatSide bob;
    if (!openChatSide(alice, QStringLiteral("Bob")) || !openChatSide(bob, QStringLiteral("Alice")))
        return false;
    alice.window->move(0, 0);
    bob.window->move(alice.window->frameGeometry().right() + 13, 0);
    alice.window->show();
    bob.window->show();
    if (!QTest::qWaitForWindowExposed(alice.window) || !QTest::qWaitForWindowExposed(bob.window))
        return false;

    say(alice, bob, QStringLiteral("Hi Bob! Grüße from the zero-hop router."));
    bob.window->findChild<QToolButton*>(QStringLiteral("txtBold"))->click();
    Dialogs::Handlers darkBlue;
    darkBlue.color = [](const QColor&, QWidget*, const QString&) { return QColor(0x20, 0x4a, 0x87); };
    Dialogs::setHandlers(darkBlue);
    bob.window->findChild<QToolButton*>(QStringLiteral("txtColor"))->click();
    say(bob, alice, QStringLiteral("Привет, Alice — bold and blue, as I typed it."));
    say(alice, bob, QStringLiteral("The manual is at https://geti2p.net/en/docs and www.example.org"));
    bob.window->findChild<QTextEdit*>(QStringLiteral("message"))->setPlainText(QStringLiteral("Sending you"));

    announce(QStringLiteral("form_ChatWidget.Alice"), alice.window);
    announce(QStringLiteral("form_ChatWidget.Bob"), bob.window);
    shown.rig = std::move(alice.rig);
    shown.second = std::move(bob.rig);
    return true;
}

// A file going out and one coming in, each part of the way, each in its progress window.
bool showTransfers(Shown& shown)
{
    auto rig = std::make_unique<TransferRig>();
    rig->dir.setValue(QStringLiteral("General/AutoAcceptFileRecive"), true);
    if (!rig->start())
        return false;
    rig->contact->setProtocolVersionFiletransfer(QStringLiteral("0.2"));
    const QByteArray photos = TransferRig::content(3 * 1024 * 1024 + 300 * 1024);
    FakeSamConnection* out = rig->send(rig->makeFile(QStringLiteral("holiday-photos.tar"), photos));
    CFileTransferSend* sending = rig->sender();
    if (!out || !sending || !rig->waitForWritten(out, 40))
        return false;
    // Accepted, and some blocks asked for one by one.
    out->send("0" + QByteArray(1400, '2'));
    if (!QTest::qWaitFor([&] { return sending->getAllreadySendedSize() == 1401 * 1024; }))
        return false;

    const qint64 songSize = 5 * 1024 * 1024 + 512 * 1024;
    FakeSamConnection* in = rig->call(TransferRig::header(QByteArray::number(songSize), "concert.ogg"));
    CFileTransferRecive* receiving = rig->receiver();
    if (!in || !receiving)
        return false;
    in->send(TransferRig::content(songSize).left(4 * 1024 * 1024));
    if (!QTest::qWaitFor([&] { return receiving->getAllreadyRecivedSize() == 4 * 1024 * 1024; }))
        return false;

    auto* upload = new form_fileSend(sending);
    auto* download = new form_fileRecive(receiving);
    upload->move(0, 0);
    upload->show();
    download->move(upload->frameGeometry().right() + 13, 0);
    download->show();
    if (!QTest::qWaitForWindowExposed(upload) || !QTest::qWaitForWindowExposed(download))
        return false;
    announce(QStringLiteral("form_fileSend"), upload);
    announce(QStringLiteral("form_fileRecive"), download);
    shown.rig = std::move(rig);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    initGuiResources();
    const QStringList args = QApplication::arguments();
    const QString which = args.value(1);
    Shown shown;
    const std::map<QString, std::function<bool()>> windows {
        { QStringLiteral("DebugMessages"), [&] { return showDebugMessages(shown, false); } },
        { QStringLiteral("ConnectionDump"), [&] { return showDebugMessages(shown, true); } },
        { QStringLiteral("HelpDialog"), [&] { return showHelpDialog(args.value(2)); } },
        { QStringLiteral("Settings"), [&] { return showSettings(args.value(2).toInt(), args.value(3)); } },
        { QStringLiteral("MainWindow"), [&] { return showMainWindow(shown); } },
        { QStringLiteral("ChatWidget"), [&] { return showChatWidgets(shown); } },
        { QStringLiteral("Transfers"), [&] { return showTransfers(shown); } },
    };
    const auto found = windows.find(which);
    if (found == windows.end()) {
        std::fprintf(stderr,
            "usage: wispline_showwindow "
            "DebugMessages|ConnectionDump|HelpDialog|MainWindow|ChatWidget|Transfers "
            "[folder]\n"
            "       wispline_showwindow Settings <page> <folder>\n");
        return 2;
    }
    if (!found->second()) {
        std::fprintf(stderr, "wispline_showwindow: could not show %s\n", qPrintable(which));
        return 1;
    }
    QTest::qWait(300); // let the windows paint before anyone looks
    out << "ready" << Qt::endl;
    return app.exec();
}
