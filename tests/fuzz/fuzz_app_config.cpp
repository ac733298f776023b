// application.ini as every reader takes it: each key through each getter, then the readers inside a core
// built offline (session, sounds, user infos, the debug log's bound from ./application.ini) and the chat
// restyling; reading leaves both files as they were, and a save writes a form QSettings reads as text.
// Writes ./application.ini in the working directory: run it from a scratch folder.
#include "CCore.h"
#include "CDebugMessageManager.h"
#include "appconfig.h"
#include "fuzzchecks.h"
#include "fuzzsupport.h"
#include "serializedvalues.h"
#include "testprogramdir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace AppConfig;

namespace {
using Fuzz::fail;

TestProgramDir& scratchDir()
{
    static TestProgramDir* dir = new TestProgramDir;
    return *dir;
}

const QString& cwdIni()
{
    static const QString path = [] {
        const QString p = QDir::current().absoluteFilePath(QStringLiteral("application.ini"));
        atexit([] { QFile::remove(QDir::current().absoluteFilePath(QStringLiteral("application.ini"))); });
        return p;
    }();
    return path;
}

void readEveryKey(const Settings& settings)
{
    volatile unsigned sink = 0;
    for (const Key* key : Keys::all) {
        sink = sink + unsigned(settings.contains(*key));
        sink = sink + unsigned(settings.text(*key).size());
        sink = sink + unsigned(settings.integer(*key));
        sink = sink + unsigned(settings.boolean(*key));
        sink = sink + unsigned(settings.font(*key).pointSize());
        sink = sink + unsigned(settings.color(*key).isValid());
    }
}

// What the chat restyling does with its two keys, on a document of its own: its editor needs widgets.
void restyle(const Settings& settings)
{
    if (!settings.boolean(Keys::ChatDoOverride))
        return;
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertHtml(QStringLiteral("<b>hi</b> there"));
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFont(settings.font(Keys::ChatFontForOverwrite));
    format.setForeground(settings.color(Keys::ChatColorForOverwrite));
    cursor.mergeCharFormat(format);
    if (document.toHtml().isEmpty())
        fail("restyled message is empty");
}

void checkNothingDeserializes(const QString& iniFile)
{
    const QSettings raw(iniFile, QSettings::IniFormat);
    for (const QString& key : raw.allKeys())
        if (Fuzz::holdsTypedValue(raw.value(key)))
            fail("a value of the file reads as a serialized QVariant");
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void checkUnchanged(const QString& path, const QByteArray& bytes, const char* when)
{
    if (contentOf(path) != bytes)
        fail(when, path);
}

// QSettings keeps a parsed file while its size and time stay: each input's file gets a time of its own.
void writeFile(const QString& path, const QByteArray& bytes)
{
    static qint64 inputs = 0;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes);
    file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++inputs), QFileDevice::FileModificationTime);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    TestProgramDir& dir = scratchDir();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    writeFile(dir.iniPath(), bytes);
    writeFile(cwdIni(), bytes);
    // The core rewrites nothing of users.config for an empty list, but an earlier run may have left one.
    QFile::remove(dir.filePath(QStringLiteral("users.config")));

    {
        const Settings settings(dir.path());
        readEveryKey(settings);
        restyle(settings);
    }
    checkUnchanged(dir.iniPath(), bytes, "reading changed application.ini");
    readEveryKey(Settings::atPath(QStringLiteral("./application.ini")));
    checkUnchanged(cwdIni(), bytes, "reading changed ./application.ini");
    // What QSettings is handed instead of a file with such values.
    const std::optional<QByteArray> safe = withoutSerializedValues(bytes);
    if (safe) {
        const QString safeIni = dir.filePath(QStringLiteral("safe.ini"));
        writeFile(safeIni, *safe);
        checkNothingDeserializes(safeIni);
    }

    auto core = std::make_unique<CCore>();
    if (core->getOnlineStatus() != ONLINESTATE_OFFLINE)
        fail("a core built offline is not offline");
    // The debug log keeps its bound whatever it is: a few lines must neither grow past one nor be lost.
    CDebugMessageManager* log = core->getDebugMessageHandler();
    for (int i = 0; i < 4; ++i)
        log->slotNewIncomingDebugMessage(QStringLiteral("line"));
    const qsizetype kept = log->getAllMessages().size();
    if (kept < 1 || kept > 5)
        fail("the debug log holds an impossible number of lines");
    volatile unsigned sink
        = unsigned(core->getUserInfos().Nickname.size()) + unsigned(core->getUserInfos().Age);
    (void)sink;
    core.reset();
    Fuzz::pump(1);
    checkUnchanged(cwdIni(), bytes, "a core changed ./application.ini");

    // A save of the program: the file it leaves reads as text, the saved value included.
    Settings(dir.path()).setValue(Keys::UserNickname, QStringLiteral("@Fuzz"));
    if (safe) {
        checkNothingDeserializes(dir.iniPath());
        // QSettings leaves a file it cannot parse as it is, save or not.
        const bool parsed = QSettings(dir.iniPath(), QSettings::IniFormat).status() == QSettings::NoError;
        if (parsed && Settings(dir.path()).text(Keys::UserNickname) != QLatin1String("@Fuzz"))
            fail("a saved value does not read back");
    }
    return 0;
}
