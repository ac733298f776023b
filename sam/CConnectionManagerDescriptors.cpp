// Streams that find no file descriptor to spare: they wait in order and are dialled as descriptors free up.
#include "CConnectionManager.h"

#include "openfileslimit.h"

#include <QTimer>

void CConnectionManager::watchDescriptors(CI2PStream* stream)
{
    // A stream's socket goes with it; the descriptor is free once it is gone.
    connect(stream, &QObject::destroyed, this, &CConnectionManager::descriptorFreed);
}

void CConnectionManager::sayDescriptorsShort(qint32 ID)
{
    const OpenFilesLimit limit = openFilesLimit();
    Q_EMIT signDebugMessages(
        QStringLiteral("<-- ConnectionManager: no file descriptor to spare for stream ID(%1) "
                       "(open-files limit %2, %3 streams waiting); each is dialled as a "
                       "descriptor frees up -->\n")
            .arg(ID)
            .arg(limit.soft)
            .arg(waitingForDescriptor.size()));
}

void CConnectionManager::streamLacksDescriptor(CI2PStream* stream)
{
    // The queue's own dials put back what they could not dial themselves.
    if (dialingWaitingStreams)
        return;
    if (!waitingForDescriptor.contains(stream))
        waitingForDescriptor.append(stream);
    // Once per round of re-dials: the round is marked by the re-dial of the stream that was first told.
    if (!shortageMarker || shortageMarker == stream) {
        shortageMarker = stream;
        sayDescriptorsShort(stream->getID());
    }
}

void CConnectionManager::listenerLacksDescriptor(qint32 ID)
{
    listenerWaitsForDescriptor = true;
    if (!shortageMarker && !dialingWaitingStreams)
        sayDescriptorsShort(ID);
    // Descriptors held by files free up without a word: callers are not kept waiting on a stream's end alone.
    if (!listenerRetry) {
        listenerRetry = new QTimer(this);
        listenerRetry->setSingleShot(true);
        connect(listenerRetry, &QTimer::timeout, this, &CConnectionManager::descriptorFreed);
    }
    listenerRetry->start(listenerRetryMs);
}

void CConnectionManager::descriptorFreed()
{
    if ((waitingForDescriptor.isEmpty() && !listenerWaitsForDescriptor) || waitingDialsScheduled
        || destroying)
        return;
    // From the event loop: the descriptor of a stream being deleted is free only once it is gone.
    waitingDialsScheduled = true;
    QTimer::singleShot(0, this, &CConnectionManager::dialWaitingStreams);
}

void CConnectionManager::dialWaitingStreams()
{
    waitingDialsScheduled = false;
    if (stopped || !isSessionUp()) {
        waitingForDescriptor.clear();
        listenerWaitsForDescriptor = false;
        shortageMarker.clear();
        return;
    }
    dialingWaitingStreams = true;
    // Without a listener no peer can call: it goes first.
    if (listenerWaitsForDescriptor && listeners.isEmpty()) {
        listenerWaitsForDescriptor = false;
        openListener(false);
    }
    int dialled = 0;
    while (!listenerWaitsForDescriptor && !waitingForDescriptor.isEmpty() && dialled < waitingDialsPerTurn) {
        const QPointer<CI2PStream> stream = waitingForDescriptor.first();
        // Gone, or dialled since by its own timer.
        if (!stream || streams.value(stream->getID()) != stream || !stream->lacksDescriptor()) {
            waitingForDescriptor.removeFirst();
            continue;
        }
        const bool dialledNow = stream->doConnect(stream->getDestination());
        if (dialledNow && stream && stream->lacksDescriptor())
            break; // none free yet: it stays first in line
        waitingForDescriptor.removeFirst();
        ++dialled;
    }
    dialingWaitingStreams = false;
    if (!shortageMarker || !waitingForDescriptor.contains(shortageMarker))
        shortageMarker = waitingForDescriptor.isEmpty() ? nullptr : waitingForDescriptor.first();
    if (dialled == waitingDialsPerTurn && !waitingForDescriptor.isEmpty())
        descriptorFreed();
}
