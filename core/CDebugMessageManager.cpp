// Keeps the newest debug lines up to the configured bound.
#include "CDebugMessageManager.h"

#include "appconfig.h"

CDebugMessageManager::CDebugMessageManager()
    : maxMessageCount(AppConfig::Settings::atPath(QLatin1String(AppConfig::debugIniPath))
                          .integer(AppConfig::Keys::DebugMaxMessageCount))
{
    slotNewIncomingDebugMessage(QStringLiteral("<-- DebugMessageManager created -->"));
}

void CDebugMessageManager::doClearAllMessages()
{
    messages.clear();
}

QStringList CDebugMessageManager::getAllMessages() const
{
    return messages;
}

void CDebugMessageManager::slotNewIncomingDebugMessage(QString Message)
{
    while (messages.size() >= maxMessageCount && !messages.isEmpty())
        messages.removeLast();
    messages.prepend(Message);
    Q_EMIT signNewDebugMessage(Message);
}
