// The bounded in-memory log of the SAM conversation, newest entry first.
#pragma once

#include "debugentry.h"

#include <QObject>
#include <QStringList>

#include <vector>

class CDebugMessageManager : public QObject
{
    Q_OBJECT
public:
    CDebugMessageManager();

Q_SIGNALS:
    void signNewDebugMessage(QString Message);

public Q_SLOTS:
    void doClearAllMessages();
    QStringList getAllMessages() const;
    void slotNewIncomingDebugMessage(QString Message);
    // A stream's dump: kept as bytes, made into text only when the log is read or shown.
    void slotNewIncomingDebugDump(DebugEntry Dump);

private:
    void add(DebugEntry entry);
    // The text of an entry, which from then on is kept as text.
    QString textOf(DebugEntry& entry) const;

    int maxMessageCount;
    // A ring, oldest first from `oldest` on once it is full; nothing moves when an entry comes or goes.
    mutable std::vector<DebugEntry> messages;
    size_t oldest = 0;
};
