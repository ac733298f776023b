// Dispatch of user notices to the installed handler.
#include "usernotice.h"

#include <QDebug>
#include <utility>

namespace UserNotices {
namespace {
Handler& installed()
{
    static Handler handler;
    return handler;
}
} // namespace

void show(const UserNotice& notice)
{
    // A copy, so that a handler may replace itself while its box is open.
    Handler handler = installed();
    if (handler)
        handler(notice);
    else
        qWarning().noquote() << "UserNotice:" << notice.text << notice.informativeText;
}

Handler setHandler(Handler handler)
{
    return std::exchange(installed(), std::move(handler));
}
} // namespace UserNotices
