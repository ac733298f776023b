// Starts a core on a program directory, or saves into it, in a process of its own: a read that blocks or a
// start that aborts fails the suite instead of stalling it, and the parent may run it as another user or
// kill it part of the way through a save.
//
//   ownfileschild <dir> start                  builds a core; prints its debug log and what it read
//   ownfileschild <dir> save <key> <value>     stores one key of application.ini
//   ownfileschild <dir> contact                adds a contact, which rewrites users.config
// With WISPLINE_FILE_LIMIT=<bytes>, a write of the save past that size ends the process at once, as a kill
// would.
#include "CCore.h"
#include "appconfig.h"
#include "testprogramdir.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
void limitFileSize()
{
    const QByteArray limit = qgetenv("WISPLINE_FILE_LIMIT");
    if (limit.isEmpty())
        return;
    rlimit none {};
    setrlimit(RLIMIT_CORE, &none);
    rlimit size {};
    size.rlim_cur = size.rlim_max = rlim_t(limit.toULongLong());
    setrlimit(RLIMIT_FSIZE, &size);
    std::signal(SIGXFSZ, SIG_DFL);
}

const AppConfig::Key* keyAt(const QString& path)
{
    for (const AppConfig::Key* key : AppConfig::Keys::all)
        if (path == QLatin1String(key->path))
            return key;
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    AppConfig::setProgramDir(args.at(1));
    const QString command = args.at(2);
    if (command == QLatin1String("start")) {
        CCore core;
        for (const QString& line : core.getDebugMessageHandler()->getAllMessages())
            std::printf("log: %s\n", qPrintable(line));
        const AppConfig::Settings settings(args.at(1));
        std::printf("SamHost=%s\n", qPrintable(settings.text(AppConfig::Keys::SamHost)));
        return 0;
    }
    if (command == QLatin1String("save") && args.size() == 5) {
        const AppConfig::Key* key = keyAt(args.at(3));
        if (!key)
            return 2;
        AppConfig::Settings settings(args.at(1));
        limitFileSize();
        settings.setValue(*key, args.at(4));
        return 0;
    }
    if (command == QLatin1String("contact")) {
        CCore core;
        limitFileSize();
        return core.addNewUser(QStringLiteral("Ann"), testDestination(1), 0, true) ? 0 : 1;
    }
    return 2;
}
