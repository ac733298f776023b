// Cutting a path down to its last component.
#include "pathcomponent.h"

QString lastPathComponent(const QString& path, PathSeparators separators)
{
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (separators == PathSeparators::SlashAndBackslash)
        cut = qMax(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}
