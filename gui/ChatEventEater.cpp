// Return and Control+Return on the chat input send; every other key reaches the input.
#include "ChatEventEater.h"

#include <QKeyEvent>

bool ChatEventEater::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers();
    if (watched->objectName() == QLatin1String("message") && key->key() == Qt::Key_Return
        && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        Q_EMIT sendMessage();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
