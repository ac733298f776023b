// The program's own files beside it (application.ini, users.config): bounded reads, whole saves, their modes.
#pragma once

#include <QByteArray>
#include <QString>

#include <limits>

namespace AppConfig {

// Anything larger is no settings file of this program: a link to a device, a log written by mistake.
inline constexpr qint64 maxIniBytes = 16 * 1024 * 1024;

struct StoredFile
{
    enum State { Absent, Read, Unusable };
    State state = Absent;
    QByteArray bytes;
    QString problem; // why an existing file was not read, for a diagnostic
};

// Reads a regular file of at most maxBytes without ever blocking: a FIFO, a device, a folder or a larger file
// is Unusable, as is one that cannot be opened; a missing file (a dangling link too) is Absent.
StoredFile readStoredFile(const QString& path, qint64 maxBytes = std::numeric_limits<qint64>::max());

// Replaces the file whole or not at all, through a copy beside it that carries saveMarker in its name, so
// that an interrupted save is told from every file a person keeps there. A link is followed, as the file it
// names is the user's. Only a regular file that its owner may write is replaced; the new one has the old
// one's owner rights and none for anybody else (0600 when there was none). False, with the reason in `error`,
// when the file stays as it was.
bool saveFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
inline constexpr char saveMarker[] = ".wispline-save-";

// Files that hold the private key or the contact list are for their owner's eyes only: the group's and
// others' rights are taken from a regular file; the owner's stay as they are, and anything else is left
// alone.
void restrictToOwner(const QString& path);

// Removes what saves of application.ini and users.config that were cut short (a kill, a crash) left in a
// program directory: only names of the form "<file>" + saveMarker + six letters or digits, and the lock of
// application.ini that no running process holds.
void removeInterruptedSaves(const QString& dir);

} // namespace AppConfig
