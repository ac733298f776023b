// The one seam through which the SAM layer and the core show a message box to the user.
#pragma once

#include <QString>

class QObject;
#include <functional>

struct UserNotice
{
    enum class Icon { Information, Warning, Critical };
    Icon icon = Icon::Information;
    QString text;
    QString informativeText;
    // Modal notices run a nested event loop until the user closes them; others return at once.
    bool modal = false;
};

namespace UserNotices {
using Handler = std::function<void(const UserNotice&)>;

// Shows the notice through the installed handler; without one it goes to the developer output.
void show(const UserNotice& notice);
// The same once control is back in the event loop, then `after` (if given and `afterContext` still lives).
// Code running inside a socket's signal uses this: a modal box's nested loop must not run while Qt is still
// inside that socket, since an action taken from the box may free it.
void showLater(
    const UserNotice& notice, const QObject* afterContext = nullptr, std::function<void()> after = {});
// Installs a handler and returns the previous one (the program installs message boxes, tests a recorder).
Handler setHandler(Handler handler);
} // namespace UserNotices
