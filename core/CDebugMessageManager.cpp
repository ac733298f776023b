// Keeps the newest debug lines up to the configured bound.
#include "CDebugMessageManager.h"

#include "appconfig.h"

#include <QMetaMethod>

CDebugMessageManager::CDebugMessageManager()
    : maxMessageCount(AppConfig::Settings::atPath(QLatin1String(AppConfig::debugIniPath))
                          .integer(AppConfig::Keys::DebugMaxMessageCount))
{
    slotNewIncomingDebugMessage(QStringLiteral("<-- DebugMessageManager created -->"));
}

void CDebugMessageManager::doClearAllMessages()
{
    messages.clear();
    oldest = 0;
}

QString CDebugMessageManager::textOf(DebugEntry& entry) const
{
    if (!entry.isDump())
        return entry.text();
    // Once looked at, an entry is shown again and again by an open window: it is made only once.
    QString text = entry.text();
    entry = DebugEntry(text);
    return text;
}

QStringList CDebugMessageManager::getAllMessages() const
{
    QStringList texts;
    texts.reserve(qsizetype(messages.size()));
    for (size_t i = messages.size(); i-- > 0;) // newest first
        texts << textOf(messages[(oldest + i) % messages.size()]);
    return texts;
}

void CDebugMessageManager::slotNewIncomingDebugMessage(QString Message)
{
    add(DebugEntry(std::move(Message)));
}

void CDebugMessageManager::slotNewIncomingDebugDump(DebugEntry Dump)
{
    add(std::move(Dump));
}

void CDebugMessageManager::add(DebugEntry entry)
{
    // A bound of 0 or less keeps just the newest entry.
    const size_t bound = size_t(qMax(1, maxMessageCount));
    size_t newest;
    if (messages.size() < bound) {
        messages.push_back(std::move(entry));
        newest = messages.size() - 1;
    } else {
        newest = oldest;
        messages[newest] = std::move(entry);
        oldest = (oldest + 1) % messages.size();
    }
    // Nobody listening, nothing to show: the text is not made.
    static const QMetaMethod announcement
        = QMetaMethod::fromSignal(&CDebugMessageManager::signNewDebugMessage);
    if (isSignalConnected(announcement))
        Q_EMIT signNewDebugMessage(textOf(messages[newest]));
}
