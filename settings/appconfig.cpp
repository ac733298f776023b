// Program directory, file locations and typed access to the keys of application.ini.
#include "appconfig.h"

#include "serializedvalues.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>

namespace AppConfig {

namespace {
QString& programDirOverride()
{
    static QString dir;
    return dir;
}
} // namespace

QString programDir()
{
    const QString& forced = programDirOverride();
    return forced.isEmpty() ? QCoreApplication::applicationDirPath() : forced;
}

void setProgramDir(const QString& dir)
{
    programDirOverride() = dir;
}

QString iniPath(const QString& dir)
{
    return dir + QStringLiteral("/application.ini");
}
QString usersConfigPath(const QString& dir)
{
    return dir + QStringLiteral("/users.config");
}
QString defaultIncomingFolder(const QString& dir)
{
    return dir + QStringLiteral("/Incoming");
}

void restrictToOwner(const QString& path)
{
    if (QFile::exists(path))
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void removeInterruptedSaves(const QString& dir)
{
    // The name QSaveFile gives the copy it renames over the file: the file's name and six random letters.
    static const QRegularExpression leftover(
        QStringLiteral("\\A(application\\.ini|users\\.config)\\.[A-Za-z0-9]{6}\\z"));
    const QDir folder(dir);
    const QStringList names
        = folder.entryList({ QStringLiteral("application.ini.*"), QStringLiteral("users.config.*") },
            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (leftover.match(name).hasMatch() && !QFile::remove(folder.filePath(name)))
            qWarning().noquote() << "AppConfig: can't remove" << folder.filePath(name)
                                 << "left by an interrupted save";
}

Settings::Settings(const QString& programDir)
    : Settings(iniPath(programDir), programDir)
{
}

namespace {
// Where a safe copy lives while it is read: the user's runtime folder (private to the user, in memory) where
// there is one.
QString copyFolder()
{
    const QFileInfo runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    return runtime.isDir() && runtime.isWritable() ? runtime.absoluteFilePath() : QDir::tempPath();
}
} // namespace

Settings::Settings(const QString& iniFile, const QString& programDir)
    : file(iniFile)
    , dir(programDir)
{
    QFile in(file);
    if (in.open(QIODevice::ReadOnly)) {
        const QByteArray data = in.readAll();
        in.close();
        const std::optional<QByteArray> safe = withoutSerializedValues(data);
        if (!safe || *safe != data) {
            onFile = false;
            // A file that cannot be made safe is read as an empty one.
            QString readable;
            if (safe) {
                safeCopy
                    = std::make_unique<QTemporaryFile>(copyFolder() + QStringLiteral("/wispline-XXXXXX.ini"));
                if (safeCopy->open() && safeCopy->write(*safe) == safe->size() && safeCopy->flush())
                    readable = safeCopy->fileName();
                safeCopy->close();
            }
            if (readable.isEmpty())
                qWarning().noquote() << "AppConfig: the values of" << file
                                     << "can't be read safely; defaults apply";
            settings = std::make_unique<QSettings>(readable, QSettings::IniFormat);
            return;
        }
    }
    settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

Settings Settings::atPath(const QString& iniFile)
{
    return Settings(iniFile, programDir());
}

Settings::~Settings()
{
    if (!written || !onFile)
        return;
    settings->sync();
    restrictToOwner(file);
}

QString Settings::defaultText(const Key& key) const
{
    if (key.defaultValue)
        return QString::fromLatin1(key.defaultValue);
    return defaultIncomingFolder(dir); // the one derived default
}

QString Settings::text(const Key& key) const
{
    return settings->value(QLatin1String(key.path), defaultText(key)).toString();
}

int Settings::integer(const Key& key) const
{
    return settings->value(QLatin1String(key.path), defaultText(key)).toInt();
}

bool Settings::boolean(const Key& key) const
{
    return settings->value(QLatin1String(key.path), defaultText(key)).toBool();
}

QFont Settings::font(const Key& key) const
{
    QFont f;
    f.fromString(text(key));
    return f;
}

QColor Settings::color(const Key& key) const
{
    return QColor::fromString(text(key));
}

bool Settings::contains(const Key& key) const
{
    return settings->contains(QLatin1String(key.path));
}

bool Settings::writeSafeForm() const
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return !in.exists();
    const QByteArray data = in.readAll();
    in.close();
    const std::optional<QByteArray> safe = withoutSerializedValues(data);
    if (!safe)
        return false;
    if (*safe == data)
        return true;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(*safe) != safe->size() || !out.commit())
        return false;
    restrictToOwner(file);
    return true;
}

void Settings::prepareWrite()
{
    if (written)
        return;
    written = true;
    // QSaveFile gives its copy the mode of the file it replaces: private before any value goes in.
    restrictToOwner(file);
    if (!onFile) {
        // The program saves: the file takes the safe form, and QSettings works on the file from here on.
        if (!writeSafeForm()) {
            qWarning().noquote() << "AppConfig: nothing is saved to" << file
                                 << "while it holds values that can't be read safely";
            return;
        }
        settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
        safeCopy.reset();
        onFile = true;
    }
    // QSettings keeps the mode of an existing file when it rewrites it, so a new file starts private.
    if (!QFile::exists(file)) {
        QFile f(file);
        if (f.open(
                QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            f.close();
    }
}

void Settings::setValue(const Key& key, const QString& value)
{
    prepareWrite();
    settings->setValue(QLatin1String(key.path), value);
}

void Settings::remove(const Key& key)
{
    prepareWrite();
    settings->remove(QLatin1String(key.path));
}

// The typed writers go through setValue, so every value takes the same way to the file.
void Settings::setInteger(const Key& key, int value)
{
    setValue(key, QString::number(value));
}

void Settings::setBoolean(const Key& key, bool value)
{
    setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void Settings::setFont(const Key& key, const QFont& value)
{
    setValue(key, value.toString());
}

void Settings::setColor(const Key& key, const QColor& value)
{
    setValue(key, value.name());
}

} // namespace AppConfig
