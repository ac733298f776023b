// The chat input's key filter: Return sends instead of starting a new line.
#pragma once

#include <QObject>

class ChatEventEater : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void sendMessage();
};
