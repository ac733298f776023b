// Temporary program directories and well-formed test destinations.
#include "testprogramdir.h"

#include "appconfig.h"

#include <QFile>
#include <QSettings>

TestProgramDir::TestProgramDir()
    : previous(AppConfig::programDir())
{
    makeCurrent();
}

TestProgramDir::~TestProgramDir()
{
    AppConfig::setProgramDir(previous);
}

void TestProgramDir::makeCurrent() const
{
    AppConfig::setProgramDir(dir.path());
}

void TestProgramDir::setValue(const QString& key, const QVariant& value) const
{
    // The local object writes its change to the file when it is destroyed, so the next reader sees
    // it.
    QSettings settings(iniPath(), QSettings::IniFormat);
    settings.setValue(key, value);
}

QVariant TestProgramDir::value(const QString& key) const
{
    return QSettings(iniPath(), QSettings::IniFormat).value(key);
}

void TestProgramDir::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray TestProgramDir::readFile(const QString& name) const
{
    QFile file(filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString testDestination(int n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-~";
    QString dest;
    dest.reserve(516);
    // The seed depends on n alone, so equal n gives equal text. 512 generated characters plus
    // "AAAA" make 516.
    unsigned state = 2654435761u * unsigned(n + 1);
    while (dest.size() < 512) {
        state = state * 1103515245u + 12345u;
        dest.append(QLatin1Char(alphabet[(state >> 16) % 64]));
    }
    return dest + QStringLiteral("AAAA");
}
