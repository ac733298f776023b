// The streams of a session by stream ID, with the free IDs the next streams take kept in step.
#pragma once

#include "samtypes.h"

#include <QList>
#include <QMap>

#include <set>

class CI2PStream;

class StreamTable
{
public:
    void insert(qint32 ID, CI2PStream* stream);
    // The stream under this ID, taken out; null when there is none.
    CI2PStream* take(qint32 ID);
    CI2PStream* value(qint32 ID) const { return streams.value(ID, nullptr); }
    bool contains(qint32 ID) const { return streams.contains(ID); }
    bool isEmpty() const { return streams.isEmpty(); }
    QList<qint32> keys() const { return streams.keys(); }
    const QMap<qint32, CI2PStream*>& all() const { return streams; }

    // CONNECT: the smallest ID from 1 upwards that no stream has; ACCEPT: the largest from -1 downwards.
    qint32 nextFreeID(StreamMode mode) const;

private:
    // The IDs of one sign, by magnitude: every magnitude from 1 to `end` - 1 is either taken or a hole.
    struct FreeIDs
    {
        qint32 end = 1;
        std::set<qint32> holes;
        void taken(qint32 magnitude);
        void freed(qint32 magnitude);
        qint32 next() const { return holes.empty() ? end : *holes.begin(); }
    };

    QMap<qint32, CI2PStream*> streams;
    FreeIDs connectIDs;
    FreeIDs acceptIDs;
};
