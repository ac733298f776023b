// A notice handler that keeps what it was given.
#include "recordingnotices.h"

RecordingNotices::RecordingNotices()
{
    previous = UserNotices::setHandler([this](const UserNotice& n) { notices.append(n); });
}

RecordingNotices::~RecordingNotices()
{
    UserNotices::setHandler(previous);
}
