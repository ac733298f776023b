// Free names, names cut to the folder's limit, and renames that replace only where asked to.
#include "receivedfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ReceivedFile {

namespace {
// The longest name in bytes that the folder's file system takes.
qsizetype nameLimit(const QString& folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX);
}

// `base` followed by `tail`, with as much of `base` cut from its end, a whole character at a time, as keeps
// the encoded name within `limit`. A tail that alone does not fit is kept whole: such a name fails to open.
QString fitted(const QString& base, const QString& tail, qsizetype limit)
{
    const qsizetype budget = limit - QFile::encodeName(tail).size();
    if (QFile::encodeName(base).size() <= budget || budget <= 0)
        return base + tail;
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < base.size()) {
        const bool pair
            = base.at(end).isHighSurrogate() && end + 1 < base.size() && base.at(end + 1).isLowSurrogate();
        const char16_t u = base.at(end).unicode();
        const qsizetype bytes = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        if (used + bytes > budget)
            break;
        used += bytes;
        end += pair ? 2 : 1;
    }
    return base.left(end) + tail;
}
} // namespace

QString candidate(const QString& path, int n)
{
    if (n == 0)
        return path;
    const QFileInfo target(path);
    const qsizetype limit = nameLimit(target.path());
    const QString marker = QStringLiteral(" (%1)").arg(n);
    const QString suffix = target.suffix().isEmpty() ? QString() : QLatin1Char('.') + target.suffix();
    // A suffix too long to keep beside any base is part of the name like the rest of it.
    const bool keepSuffix = QFile::encodeName(marker + suffix).size() < limit;
    const QString name = keepSuffix ? fitted(target.completeBaseName(), marker + suffix, limit)
                                    : fitted(target.fileName(), marker, limit);
    return target.path() + QLatin1Char('/') + name;
}

QString partPath(const QString& path)
{
    const QFileInfo target(path);
    return target.path() + QLatin1Char('/')
        + fitted(target.fileName(), QLatin1String(partSuffix), nameLimit(target.path()));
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

bool renameReplacing(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace ReceivedFile
