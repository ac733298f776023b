// The process's limit on open files, which bounds how many streams can be open at once (one socket each).
#pragma once

#include <QtGlobal>

struct OpenFilesLimit
{
    quint64 soft = 0;
    quint64 hard = 0;
    bool known = false; // false when the system would not tell
};

OpenFilesLimit openFilesLimit();
// Raises the soft limit to the hard one; desktops start programs at 1024, fewer than a long contact list
// needs. Returns the limit in force afterwards.
OpenFilesLimit raiseOpenFilesLimit();
// Whether a new descriptor would still leave `reserve` below the soft limit: the lowest free one, which the
// next socket or file takes, lies below the limit minus the reserve.
bool descriptorsToSpare(int reserve);
