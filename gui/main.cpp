// The program entry: the application, the main window, and the ways the program is asked to end.
#include "form_MainWindow.h"
#include "guiresources.h"
#include "messageboxnotices.h"
#include "openfileslimit.h"
#include "quitsignals.h"

#include <QApplication>
#include <QSessionManager>

int main(int argc, char* argv[])
{
    // One socket per contact: the desktop's usual 1024 would leave a long list partly unreachable.
    raiseOpenFilesLimit();
    QApplication app(argc, argv);
    initGuiResources();
    installMessageBoxNotices();
    // Boxes clicked away while the window is in the tray must not end the program: only the quit path does.
    QApplication::setQuitOnLastWindowClosed(false);

    form_MainWindow window;
    QObject::connect(
        &window, &form_MainWindow::quitDone, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QuitSignals signals_;
    QObject::connect(&signals_, &QuitSignals::quitRequested, &window, &form_MainWindow::quitWithoutQuestion);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
        [&window](QSessionManager&) { window.quitWithoutQuestion(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, &form_MainWindow::shutDownNow);

    window.show();
    const int status = app.exec();
    window.shutDownNow();
    return status;
}
