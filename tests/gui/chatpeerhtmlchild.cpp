// Shows one peer message in a chat window in a process of its own, so that a read that blocks cannot stall a
// suite: in the history before and after the window opens, copied from there into the input and from the
// input again.
#include "CCore.h"
#include "CUser.h"
#include "form_ChatWidget.h"
#include "guiresources.h"
#include "hostilehtml.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBrowser>
#include <QTextEdit>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    initGuiResources();
    TestProgramDir dir;
    const QString html = QString::fromUtf8(argv[1]);

    CCore core;
    const QString destination = testDestination(1);
    if (!core.addNewUser(QStringLiteral("Peer"), destination, 0, false))
        return 3;
    CUser* user = core.getUserByI2PDestination(destination);
    user->incomingNewChatMessage(html);
    auto* window = new form_ChatWidget(user, &core, nullptr);
    window->show();
    user->incomingNewChatMessage(html);

    auto* history = window->findChild<QTextBrowser*>(QStringLiteral("chat"));
    auto* input = window->findChild<QTextEdit*>(QStringLiteral("message"));
    history->selectAll();
    history->copy();
    input->paste();
    input->selectAll();
    input->copy();
    // Another program that pastes asks for every format the clipboard offers.
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    for (const QString& format : offered->formats())
        offered->data(format);
    window->grab();
    HostileHtml::runEventsFor(200);
    HostileHtml::reportPeakMemory();
    const QString shown = QStringLiteral("history: ") + history->toPlainText() + QStringLiteral("\ninput: ")
        + input->toPlainText() + QLatin1Char('\n');
    std::fputs(shown.toUtf8().constData(), stdout);
    delete window;
    return 0;
}
