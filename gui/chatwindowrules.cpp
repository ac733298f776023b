// Link targets, and the chat window's title and icon per presence.
#include "chatwindowrules.h"

#include <QCoreApplication>

namespace ChatWindowRules {

QUrl linkTarget(const QUrl& clicked)
{
    const QString scheme = clicked.scheme();
    const QString text = clicked.toString();
    QUrl target;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        target = clicked;
    // "www.host:8080" reads as the scheme "www.host": it is an address without a scheme all the same.
    else if (scheme.isEmpty() || text.startsWith(QLatin1String("www.")))
        target = QUrl(QStringLiteral("http://") + text);
    if (!target.isValid() || target.host().isEmpty())
        return QUrl();
    return target;
}

QString stateWord(ONLINESTATE state)
{
    switch (state) {
    case ONLINESTATE_ONLINE:
        return QStringLiteral("Online");
    case ONLINESTATE_WANTTOCHAT:
        return QStringLiteral("Want to chat");
    case ONLINESTATE_AWAY:
        return QStringLiteral("Away");
    case ONLINESTATE_DONT_DISTURB:
        return QStringLiteral("Don't disturb");
    // Listed rather than left to a default label, so that a compiler that checks enum switches can
    // report a newly added state.
    case ONLINESTATE_OFFLINE:
    case ONLINESTATE_INVISIBLE:
    case ONLINESTATE_TRYTOCONNECT:
        break;
    }
    return QStringLiteral("Offline");
}

// Groups the states as stateWord does; change both together, or the title and the icon disagree.
QString stateIcon(ONLINESTATE state)
{
    switch (state) {
    case ONLINESTATE_ONLINE:
        return QStringLiteral(":/icons/green.png");
    case ONLINESTATE_WANTTOCHAT:
        return QStringLiteral(":/icons/chatty.png");
    case ONLINESTATE_AWAY:
        return QStringLiteral(":/icons/xa.png");
    case ONLINESTATE_DONT_DISTURB:
        return QStringLiteral(":/icons/dnd.png");
    case ONLINESTATE_OFFLINE:
    case ONLINESTATE_INVISIBLE:
    case ONLINESTATE_TRYTOCONNECT:
        break;
    }
    return QStringLiteral(":/icons/red.png");
}

// "Bob" while away gives "Chat with: Bob       (Away)". Only the prefix goes through translation;
// the state word stays as stateWord returns it.
QString windowTitle(const QString& name, ONLINESTATE state)
{
    return QCoreApplication::translate("form_ChatWidget", "Chat with: ") + name + QStringLiteral("       (")
        + stateWord(state) + QLatin1Char(')');
}

} // namespace ChatWindowRules
