// Records the notices the code under test shows, instead of opening boxes.
#pragma once

#include "usernotice.h"

#include <QList>

class RecordingNotices
{
public:
    RecordingNotices();
    ~RecordingNotices();
    RecordingNotices(const RecordingNotices&) = delete;
    RecordingNotices& operator=(const RecordingNotices&) = delete;

    const QList<UserNotice>& all() const { return notices; }
    int count() const { return int(notices.size()); }
    void clear() { notices.clear(); }

private:
    QList<UserNotice> notices;
    UserNotices::Handler previous;
};
