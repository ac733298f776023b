// Where a received file goes on disk: free names beside a taken one, and a rename that never replaces.
#pragma once

#include <QString>

namespace ReceivedFile {

// The suffix of a file while its bytes still come.
inline constexpr char partSuffix[] = ".part";

// The nth name tried for `path`: the path itself, then "name (n).suffix" in the same folder.
QString candidate(const QString& path, int n);
// The names tried before giving up.
inline constexpr int candidates = 1000;

// A path is taken when anything is there, a dangling link included.
bool isTaken(const QString& path);

enum class Rename { Done, Taken, Failed };
// Moves `from` to `to` only when nothing is at `to`, atomically.
Rename renameNoReplace(const QString& from, const QString& to);

} // namespace ReceivedFile
