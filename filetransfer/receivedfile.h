// Where a received file goes on disk: free names beside a taken one, names that fit the folder, and renames.
#pragma once

#include <QString>

namespace ReceivedFile {

// The suffix of a file while its bytes still come.
inline constexpr char partSuffix[] = ".part";

// The nth name tried for `path`: the path itself, then "name (n).suffix" in the same folder, the name cut
// where that is needed to keep within the folder's limit on a name's length.
QString candidate(const QString& path, int n);
// The names tried before giving up.
inline constexpr int candidates = 1000;
// Where the bytes for `path` go until they are all there: the path with partSuffix, the name cut where only
// that would not fit the folder.
QString partPath(const QString& path);

// A path is taken when anything is there, a dangling link included.
bool isTaken(const QString& path);

enum class Rename { Done, Taken, Failed };
// Moves `from` to `to` only when nothing is at `to`, atomically.
Rename renameNoReplace(const QString& from, const QString& to);
// Moves `from` to `to`, replacing a file or a link there (never what a link names); false for a folder there.
bool renameReplacing(const QString& from, const QString& to);

} // namespace ReceivedFile
