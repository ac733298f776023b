// Free stream IDs found without a walk over the streams: each dial of a long contact list takes one.
#include "streamtable.h"

void StreamTable::FreeIDs::taken(qint32 magnitude)
{
    if (magnitude < end) {
        holes.erase(magnitude);
        return;
    }
    for (qint32 skipped = end; skipped < magnitude; ++skipped)
        holes.insert(skipped);
    end = magnitude + 1;
}

void StreamTable::FreeIDs::freed(qint32 magnitude)
{
    if (magnitude != end - 1) {
        holes.insert(magnitude);
        return;
    }
    // The highest went: holes just below it are no holes any more but the free end.
    end = magnitude;
    while (end > 1 && !holes.empty() && *holes.rbegin() == end - 1) {
        holes.erase(std::prev(holes.end()));
        --end;
    }
}

void StreamTable::insert(qint32 ID, CI2PStream* stream)
{
    if (ID != 0 && !streams.contains(ID))
        (ID > 0 ? connectIDs : acceptIDs).taken(ID > 0 ? ID : -ID);
    streams.insert(ID, stream);
}

CI2PStream* StreamTable::take(qint32 ID)
{
    const auto it = streams.find(ID);
    if (it == streams.end())
        return nullptr;
    CI2PStream* stream = it.value();
    streams.erase(it);
    if (ID != 0)
        (ID > 0 ? connectIDs : acceptIDs).freed(ID > 0 ? ID : -ID);
    return stream;
}

qint32 StreamTable::nextFreeID(StreamMode mode) const
{
    return mode == CONNECT ? connectIDs.next() : -acceptIDs.next();
}
