// Style names, the style-sheet folder and the reading of a sheet.
#include "appstyle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace AppStyle {

QString styleNameForClass(const QString& className)
{
    if (className == QLatin1String("QMacStyle"))
        return QStringLiteral("Macintosh (Aqua)");
    static const QRegularExpression styleClass(
        QRegularExpression::anchoredPattern(QStringLiteral("Q(.*)Style")));
    const QRegularExpressionMatch match = styleClass.match(className);
    return match.hasMatch() ? match.captured(1) : className;
}

QString styleSheetFolder(const QString& programDir)
{
    return programDir + QStringLiteral("/qss");
}

QString styleSheetPath(const QString& programDir, const QString& sheetName)
{
    return styleSheetFolder(programDir) + QLatin1Char('/') + sheetName + QStringLiteral(".qss");
}

QStringList styleSheetNames(const QString& programDir)
{
    QStringList names;
    // QDir's defaults: hidden and system entries left out, sorted by name with case ignored.
    const QFileInfoList entries = QDir(styleSheetFolder(programDir)).entryInfoList();
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == QLatin1String(".") || entry.fileName() == QLatin1String("..")
            || !entry.isFile())
            continue;
        names.append(entry.fileName().remove(QStringLiteral(".qss")));
    }
    return names;
}

QString readStyleSheet(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = file.readAll();
    const qsizetype nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    return QString::fromLatin1(data);
}

} // namespace AppStyle
