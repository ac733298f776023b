// Reading application.ini back and comparing it with the defaults the settings dialog shows.
#include "settingsfile.h"

#include "appconfig.h"

#include <QFont>
#include <QSettings>

// A missing or empty file yields an empty map, which differencesFromShownDefaults() then reports
// as missing keys.
QMap<QString, QString> settingsFileValues(const QString& iniPath)
{
    QMap<QString, QString> values;
    const QSettings file(iniPath, QSettings::IniFormat);
    for (const QString& key : file.allKeys())
        values.insert(key, file.value(key).toString());
    return values;
}

namespace {
// Reduces font text to the attributes that matter, so two texts that differ only in other fields
// of the QFont format compare equal.
QString fontAttributes(const QString& text)
{
    QFont f;
    f.fromString(text);
    return QStringLiteral("%1 %2pt weight %3%4%5%6")
        .arg(f.family())
        .arg(f.pointSize())
        .arg(f.weight())
        .arg(f.italic() ? " italic" : "")
        .arg(f.underline() ? " underline" : "")
        .arg(f.strikeOut() ? " strike-out" : "");
}
} // namespace

QStringList differencesFromShownDefaults(const QMap<QString, QString>& written, const QString& programDir,
    const QString& runningStyle, const QString& sheet)
{
    using namespace AppConfig;
    QStringList differences;
    const Settings defaults(programDir);
    // A copy to consume: each known key is taken out, so what remains after the loop is unknown to
    // the program.
    QMap<QString, QString> left = written;
    for (const Key* key : Keys::all) {
        const QString path = QLatin1String(key->path);
        // Must come before take(), which removes the entry and returns an empty string for an
        // absent key as well as for an empty value.
        const bool present = left.contains(path);
        const QString value = left.take(path);
        // Keys are told apart by address. Both are already taken from the map here, so they are
        // not reported a second time as unknown.
        if (key == &Keys::SamPrivKey || key == &Keys::ObsoleteDestination) {
            if (present)
                differences << path + QStringLiteral(" written");
            continue;
        }
        QString expected = defaults.defaultText(*key);
        if (key == &Keys::CurrentStyle)
            expected = runningStyle;
        else if (key == &Keys::CurrentStyleSheet)
            expected = sheet;
        const bool same
            = key->kind == Kind::Font ? fontAttributes(value) == fontAttributes(expected) : value == expected;
        // Absence is tested first, so a missing key gives one line even when its expected value is
        // empty.
        if (!present)
            differences << path + QStringLiteral(" missing");
        else if (!same)
            differences << path + QStringLiteral(": \"") + value + QStringLiteral("\", not \"") + expected
                    + QLatin1Char('"');
    }
    for (auto it = left.cbegin(); it != left.cend(); ++it)
        differences << it.key() + QStringLiteral(" is not a key of the program");
    return differences;
}
