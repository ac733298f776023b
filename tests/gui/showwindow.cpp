// Shows one window on its own, for the screenshot script: `wispline_showwindow settings <page> <program
// dir>`.
#include "appconfig.h"
#include "form_settingsgui.h"
#include "guiresources.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || args[1] != QLatin1String("settings")) {
        std::fprintf(stderr, "usage: wispline_showwindow settings <page 0-6> <program dir>\n");
        return 2;
    }
    initGuiResources();
    AppConfig::setProgramDir(args[3]);
    auto* dialog = new form_settingsgui(nullptr, {});
    dialog->itemListWidget->setCurrentRow(args[2].toInt());
    dialog->show();
    return app.exec();
}
