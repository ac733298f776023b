// Dispatch of user notices to the installed handler.
#include "usernotice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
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

void showLater(const UserNotice& notice, const QObject* afterContext, std::function<void()> after)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return show(notice);
    // The box belongs to the application, not to the object that raised it: the owner may go meanwhile.
    QMetaObject::invokeMethod(
        app,
        [notice, context = QPointer<const QObject>(afterContext), hasContext = afterContext != nullptr,
            after = std::move(after)] {
            show(notice);
            if (after && (!hasContext || context))
                after();
        },
        Qt::QueuedConnection);
}

Handler setHandler(Handler handler)
{
    return std::exchange(installed(), std::move(handler));
}
} // namespace UserNotices
