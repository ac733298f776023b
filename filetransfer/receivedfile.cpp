// Free names and a rename that never replaces what is there.
#include "receivedfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ReceivedFile {

QString candidate(const QString& path, int n)
{
    if (n == 0)
        return path;
    const QFileInfo target(path);
    const QString suffix = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    return target.path() + QLatin1Char('/') + target.completeBaseName() + QStringLiteral(" (%1)").arg(n)
        + suffix;
}

bool isTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

Rename renameNoReplace(const QString& from, const QString& to)
{
    // Not QFile::rename: it may fall back to copying into whatever `to` names, and a link planted there must
    // never be written through.
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return Rename::Done;
    if (errno == EEXIST)
        return Rename::Taken;
    if (errno != EINVAL && errno != ENOSYS)
        return Rename::Failed;
    // A file system without the flag: a hard link never replaces either.
    if (::link(source.constData(), target.constData()) != 0)
        return errno == EEXIST ? Rename::Taken : Rename::Failed;
    ::unlink(source.constData());
    return Rename::Done;
}

} // namespace ReceivedFile
