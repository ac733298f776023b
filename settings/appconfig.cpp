// Program directory, file locations and typed access to the keys of application.ini.
#include "appconfig.h"

#include "serializedvalues.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariant>

namespace AppConfig {

namespace {
// The static lives inside a function, so it is built on first use, whatever the order of other
// static objects. An empty text means no override.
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

// Every reader opens the file anew: one word per file and trouble is enough.
void warnOnce(const QString& text)
{
    static QSet<QString> said;
    if (said.contains(text))
        return;
    said.insert(text);
    qWarning().noquote() << text;
}
} // namespace

Settings::Settings(const QString& iniFile, const QString& programDir)
    : file(iniFile)
    , dir(programDir)
{
    const StoredFile stored = readStoredFile(file, maxIniBytes);
    if (stored.state == StoredFile::Absent) {
        settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
        return;
    }
    std::optional<QByteArray> safe;
    if (stored.state == StoredFile::Read) {
        safe = withoutSerializedValues(stored.bytes);
        if (safe && *safe == stored.bytes) {
            settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
            return;
        }
    }
    // Read as an empty file where it cannot be read as it is, nor made safe.
    QString readable;
    if (safe) {
        safeCopy = std::make_unique<QTemporaryFile>(copyFolder() + QStringLiteral("/wispline-XXXXXX.ini"));
        if (safeCopy->open() && safeCopy->write(*safe) == safe->size() && safeCopy->flush())
            readable = safeCopy->fileName();
        safeCopy->close();
    }
    if (readable.isEmpty()) {
        unusable = stored.state == StoredFile::Unusable
            ? stored.problem
            : QStringLiteral("holds values that can't be read safely");
        warnOnce(QStringLiteral("AppConfig: ") + file + QLatin1Char(' ') + unusable
            + QStringLiteral("; defaults apply"));
    }
    settings = std::make_unique<QSettings>(readable, QSettings::IniFormat);
}

Settings Settings::atPath(const QString& iniFile)
{
    return Settings(iniFile, programDir());
}

Settings::~Settings()
{
    if (!changes.isEmpty())
        save();
}

void Settings::save() const
{
    const auto lost = [this](const QString& why) {
        qWarning().noquote() << "AppConfig:" << file << (why + QStringLiteral("; nothing is saved"));
    };
    // The lock QSettings itself takes, so that a save of another process is not merged over.
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        return lost(lock.error() == QLockFile::LockFailedError
                ? QStringLiteral("is locked by another save")
                : QStringLiteral("can't be locked for a save"));
    const StoredFile current = readStoredFile(file, maxIniBytes);
    if (current.state == StoredFile::Unusable)
        return lost(current.problem);
    const std::optional<QByteArray> safe = withoutSerializedValues(current.bytes);
    if (!safe)
        return lost(QStringLiteral("holds values that can't be read safely"));

    // QSettings merges into a copy of the file as it is now, beside it, in a folder an interrupted save
    // leaves under a name the next start knows; only the merged whole replaces the file.
    const QFileInfo info(file);
    const QTemporaryDir work(info.absolutePath() + QLatin1Char('/') + info.fileName()
        + QLatin1String(saveMarker) + QStringLiteral("XXXXXX"));
    const QString merged = work.filePath(info.fileName());
    {
        QFile copy(merged);
        if (!work.isValid()
            || !copy.open(
                QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || copy.write(*safe) != safe->size() || !copy.flush())
            return lost(QStringLiteral("has no room for a copy beside it"));
    }
    {
        QSettings merging(merged, QSettings::IniFormat);
        for (const Change& change : changes) {
            if (change.value)
                merging.setValue(change.path, *change.value);
            else
                merging.remove(change.path);
        }
        merging.sync();
        // A line QSettings cannot parse is dropped from the merged file, as QSettings always did with it.
        if (merging.status() == QSettings::AccessError)
            return lost(QStringLiteral("has no room for a copy beside it"));
    }
    const StoredFile result = readStoredFile(merged, maxIniBytes);
    QString error;
    if (result.state != StoredFile::Read)
        return lost(result.problem);
    if (!saveFileAtomically(file, result.bytes, &error))
        lost(error);
}

QString Settings::defaultText(const Key& key) const
{
    // A null pointer marks the derived default; an empty literal is a real default and is returned
    // as empty text.
    if (key.defaultValue)
        return QString::fromLatin1(key.defaultValue);
    return defaultIncomingFolder(dir); // the one derived default
}

QVariant Settings::stored(const Key& key) const
{
    const QLatin1String path(key.path);
    for (qsizetype i = changes.size(); i-- > 0;)
        if (changes.at(i).path == path)
            return changes.at(i).value ? QVariant(*changes.at(i).value) : QVariant(defaultText(key));
    return settings->value(path, defaultText(key));
}

QString Settings::text(const Key& key) const
{
    return stored(key).toString();
}

int Settings::integer(const Key& key) const
{
    return stored(key).toInt();
}

bool Settings::boolean(const Key& key) const
{
    return stored(key).toBool();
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

int Settings::samPort() const
{
    return qBound(samPortMin, integer(Keys::SamPort), samPortMax);
}

bool Settings::contains(const Key& key) const
{
    const QLatin1String path(key.path);
    for (qsizetype i = changes.size(); i-- > 0;)
        if (changes.at(i).path == path)
            return changes.at(i).value.has_value();
    return settings->contains(path);
}

void Settings::setValue(const Key& key, const QString& value)
{
    changes.append({ QLatin1String(key.path), value });
}

void Settings::remove(const Key& key)
{
    changes.append({ QLatin1String(key.path), std::nullopt });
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
