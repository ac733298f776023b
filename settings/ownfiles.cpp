// Bounded reads, whole saves, owner-only modes and the leftovers of interrupted saves.
#include "ownfiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AppConfig {

namespace {
QString errorText(const char* what, int error)
{
    return QLatin1String(what) + QStringLiteral(" (") + qt_error_string(error) + QLatin1Char(')');
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? QStringLiteral("%1 MiB").arg(bytes / mebibyte)
                                 : QStringLiteral("%1 bytes").arg(bytes);
}
} // namespace

StoredFile readStoredFile(const QString& path, qint64 maxBytes)
{
    StoredFile result;
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a FIFO opens at once, and the check below turns it away before anything is read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            result.state = StoredFile::Unusable;
            result.problem = errorText("can't be read", errno);
        }
        return result;
    }
    result.state = StoredFile::Unusable;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        result.problem = QStringLiteral("is not a regular file");
    } else if (status.st_size > maxBytes) {
        result.problem = QStringLiteral("is larger than ") + sizeText(maxBytes);
    } else {
        // The size may change while it is read: the bound holds for what is read, not what was stated.
        QByteArray bytes;
        bytes.reserve(qsizetype(status.st_size));
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                result.problem = errorText("can't be read", errno);
                break;
            }
            if (got == 0) {
                result.state = StoredFile::Read;
                result.bytes = std::move(bytes);
                break;
            }
            if (qint64(bytes.size()) + got > maxBytes) {
                result.problem = QStringLiteral("is larger than ") + sizeText(maxBytes);
                break;
            }
            bytes.append(chunk, qsizetype(got));
        }
    }
    ::close(fd);
    return result;
}

bool saveFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QString target = path;
    QFileInfo info(target);
    for (int depth = 0; depth < 64 && info.isSymLink(); ++depth) {
        target = info.symLinkTarget();
        info.setFile(target);
    }
    if (info.isSymLink())
        return fail(QStringLiteral("is a link that names no file"));
    const QByteArray targetName = QFile::encodeName(target);
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat status
    {
    };
    if (::stat(targetName.constData(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return fail(QStringLiteral("is not a regular file"));
        // The owner's own mark counts even where the folder would let the file be replaced.
        if (::access(targetName.constData(), W_OK) != 0)
            return fail(errorText("can't be written", errno));
        mode = status.st_mode & S_IRWXU;
    } else if (errno != ENOENT) {
        return fail(errorText("can't be written", errno));
    }

    // Made for the owner alone, and only then filled.
    QTemporaryFile copy(target + QLatin1String(saveMarker) + QStringLiteral("XXXXXX"));
    if (!copy.open())
        return fail(QStringLiteral("can't be written (") + copy.errorString() + QLatin1Char(')'));
    if (copy.write(bytes) != bytes.size() || !copy.flush())
        return fail(QStringLiteral("can't be written (") + copy.errorString() + QLatin1Char(')'));
    if (::fsync(copy.handle()) != 0 || ::fchmod(copy.handle(), mode) != 0)
        return fail(errorText("can't be written", errno));
    if (::rename(QFile::encodeName(copy.fileName()).constData(), targetName.constData()) != 0)
        return fail(errorText("can't be replaced", errno));
    copy.setAutoRemove(false);
    return true;
}

void restrictToOwner(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status
    {
    };
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const mode_t mode = status.st_mode & 07777;
    const mode_t kept = mode & ~mode_t(S_IRWXG | S_IRWXO);
    if (kept != mode)
        ::chmod(name.constData(), kept);
}

void removeInterruptedSaves(const QString& dir)
{
    static const QRegularExpression leftover(QStringLiteral("\\A(application\\.ini|users\\.config)")
        + QRegularExpression::escape(QLatin1String(saveMarker)) + QStringLiteral("[A-Za-z0-9]{6}\\z"));
    const QDir folder(dir);
    const QFileInfoList entries
        = folder.entryInfoList({ QStringLiteral("application.ini.*"), QStringLiteral("users.config.*") },
            QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (!leftover.match(entry.fileName()).hasMatch())
            continue;
        bool removed = true;
        if (entry.isDir()) {
            // The folder an interrupted merge of settings worked in: the copies it made, nothing below.
            QDir work(entry.absoluteFilePath());
            for (const QFileInfo& inner :
                work.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                if (inner.isSymLink() || !inner.isDir())
                    removed = QFile::remove(inner.absoluteFilePath()) && removed;
            removed = removed && folder.rmdir(entry.fileName());
        } else {
            removed = QFile::remove(entry.absoluteFilePath());
        }
        if (!removed)
            qWarning().noquote() << "AppConfig: can't remove" << entry.absoluteFilePath()
                                 << "left by an interrupted save";
    }
    // The lock of a save whose process is gone; one that a running save holds stays.
    const QString lockPath = folder.filePath(QStringLiteral("application.ini.lock"));
    QLockFile lock(lockPath);
    if (QFileInfo(lockPath).isFile() && lock.tryLock(0))
        lock.unlock();
}

} // namespace AppConfig
