// Shows one window of the program, filled as after a short session, for scripts/screenshots.sh.
//
//   wispline_showwindow <window> [about folder]
//
// Prints "window <name> <X window id>" for every window it put on the screen, then "ready", and waits to be
// stopped. The core runs on the scripted bridge, which plays the peers; nothing touches a network.
#include "CCore.h"
#include "CDebugMessageManager.h"
#include "CProtocol.h"
#include "CUser.h"
#include "appconfig.h"
#include "corefixture.h"
#include "form_DebugMessages.h"
#include "form_HelpDialog.h"
#include "guiresources.h"
#include "protocolconstants.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTimer>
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
};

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
    };
    const auto found = windows.find(which);
    if (found == windows.end()) {
        std::fprintf(stderr, "usage: wispline_showwindow DebugMessages|ConnectionDump|HelpDialog [folder]\n");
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
