// Runs a peer message through the style override in a process of its own, so a hang cannot stall a suite.
#include "CChatStyleOverride.h"
#include "hostilehtml.h"
#include "testprogramdir.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    TestProgramDir dir;
    dir.setValue(QStringLiteral("Chat/DoOverride"), true);

    // The one editor is reused: the peer's message is not the first it takes.
    QString earlier = QStringLiteral("<p>earlier</p>");
    CChatStyleOverride::getInstance()->overrideMessage(earlier);
    QString result;
    for (int i = 0; i < HostileHtml::copiesAsked(argc, argv); ++i) {
        QString message = QString::fromUtf8(argv[1]);
        result = CChatStyleOverride::getInstance()->overrideMessage(message);
    }

    // Lay out and paint what the hidden editor holds, as it would be if it were ever shown.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            edit->resize(400, 300);
            edit->document()->documentLayout()->documentSize();
            edit->grab();
        }
    }
    HostileHtml::runEventsFor(200);
    HostileHtml::reportPeakMemory();
    std::fputs(result.toUtf8().constData(), stdout);
    return 0;
}
