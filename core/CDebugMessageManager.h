// The bounded in-memory log of the SAM conversation, newest entry first.
#pragma once

#include <QObject>
#include <QStringList>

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

private:
    int maxMessageCount;
    QStringList messages;
};
