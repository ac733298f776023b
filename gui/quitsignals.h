// SIGTERM and SIGINT as a Qt signal: the handler only writes to a pipe, the event loop does the rest.
#pragma once

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers for as long as it lives (one at a time).
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return notifier != nullptr; }

Q_SIGNALS:
    // One of the signals arrived; emitted from the event loop, once per delivery.
    void quitRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier = nullptr;
};
