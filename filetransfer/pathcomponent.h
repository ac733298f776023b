// The last component of a path: the name a transfer shows and sends, and the name a peer's offer may use.
#pragma once

#include <QString>

enum class PathSeparators {
    Slash, // a path of this system
    SlashAndBackslash, // a name from a peer, whose system may separate with either
};

// The text after the last separator; all of it when there is none.
QString lastPathComponent(const QString& path, PathSeparators separators = PathSeparators::Slash);
