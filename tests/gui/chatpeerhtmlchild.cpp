// Shows a peer message in a chat window in a process of its own, so that a read or a layout that blocks
// cannot stall a suite: in the history before and after the window opens, copied from there into the input
// and from the input again.
#include "CCore.h"
#include "CUser.h"
#include "form_ChatWidget.h"
#include "guiresources.h"
#include "hostilehtml.h"
#include "testprogramdir.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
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
    const int copies = HostileHtml::copiesAsked(argc, argv);

    CCore core;
    const QString destination = testDestination(1);
    if (!core.addNewUser(QStringLiteral("Peer"), destination, 0, false))
        return 3;
    CUser* user = core.getUserByI2PDestination(destination);
    for (int i = 0; i < copies; ++i)
        user->incomingNewChatMessage(html);
    auto* window = new form_ChatWidget(user, &core, nullptr);
    window->show();
    for (int i = 0; i < copies; ++i)
        user->incomingNewChatMessage(html);

    // By name and by the slots both kinds of text view have: what shows is what counts, not the class.
    QWidget* history = window->findChild<QWidget*>(QStringLiteral("chat"));
    auto* input = window->findChild<QTextEdit*>(QStringLiteral("message"));
    QMetaObject::invokeMethod(history, "selectAll");
    QMetaObject::invokeMethod(history, "copy");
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
    const QString shown = QStringLiteral("history: ") + history->property("plainText").toString()
        + QStringLiteral("\ninput: ") + input->toPlainText() + QLatin1Char('\n');
    std::fputs(shown.toUtf8().constData(), stdout);
    delete window;
    return 0;
}
