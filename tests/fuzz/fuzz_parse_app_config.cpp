// application.ini in process: the safe form the settings are read through, and every key read by its kind,
// as each reader of the program takes it; reading never changes the file.
#include "appconfig.h"
#include "fuzzchecks.h"
#include "fuzzsupport.h"
#include "serializedvalues.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>

using namespace AppConfig;

namespace {
using Fuzz::fail;

// In memory where the machine has a folder for it: one file is written per input.
const QString& scratchDir()
{
    static QTemporaryDir* dir = [] {
        const bool shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable();
        return shm ? new QTemporaryDir(QStringLiteral("/dev/shm/wispline-fuzz-XXXXXX")) : new QTemporaryDir;
    }();
    static const QString path = dir->path();
    return path;
}

// QSettings keeps a parsed file while its size and time stay: each input's file gets a time of its own.
void writeFile(const QString& path, const QByteArray& bytes)
{
    static qint64 inputs = 0;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write the input's file", path);
    file.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000 + ++inputs), QFileDevice::FileModificationTime);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QByteArray> safe = withoutSerializedValues(bytes);
    if (safe) {
        if (withoutSerializedValues(*safe) != safe)
            fail("the safe form is not safe by itself");
        if (*safe != bytes) {
            // What QSettings is handed instead of the file holds nothing it would deserialize.
            const QString safeIni = scratchDir() + QStringLiteral("/safe.ini");
            writeFile(safeIni, *safe);
            const QSettings raw(safeIni, QSettings::IniFormat);
            for (const QString& key : raw.allKeys())
                if (Fuzz::holdsTypedValue(raw.value(key)))
                    fail("a value of the safe form reads as a serialized QVariant", key);
        }
    }

    const QString ini = iniPath(scratchDir());
    writeFile(ini, bytes);
    {
        const Settings settings(scratchDir());
        volatile unsigned sink = 0;
        for (const Key* key : Keys::all) {
            sink = sink + unsigned(settings.contains(*key)) + unsigned(settings.text(*key).size());
            switch (key->kind) {
            case Kind::Text:
                break;
            case Kind::Integer:
                sink = sink + unsigned(settings.integer(*key));
                break;
            case Kind::Boolean:
                sink = sink + unsigned(settings.boolean(*key));
                break;
            case Kind::Font:
                sink = sink + unsigned(settings.font(*key).pointSize());
                break;
            case Kind::Color:
                sink = sink + unsigned(settings.color(*key).isValid());
                break;
            }
        }
        (void)sink;
    }
    if (contentOf(ini) != bytes)
        fail("reading changed application.ini");
    return 0;
}
