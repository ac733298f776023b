// How a transfer reads its stream's status: the part of its abort notice that names the error, and its end.
#pragma once

#include "samtypes.h"

#include <QLatin1String>

// For I2P_ERROR, INVALID_ID and INVALID_KEY, the results that end a transfer at once.
inline QLatin1String streamErrorText(SAM_Message_Types::RESULT result)
{
    switch (result) {
    case SAM_Message_Types::I2P_ERROR:
        return QLatin1String("Stream get a I2P_ERROR:<br>");
    case SAM_Message_Types::INVALID_ID:
        return QLatin1String("Stream get a INVALID_ID ERROR:<br>");
    default:
        return QLatin1String("Stream get a INVALID_KEY ERROR:<br>");
    }
}

// CANT_REACH_PEER, TIMEOUT and CLOSED: the stream is gone, the transfer judged by what got through.
inline bool isStreamEnd(SAM_Message_Types::RESULT result)
{
    return result == SAM_Message_Types::CANT_REACH_PEER || result == SAM_Message_Types::TIMEOUT
        || result == SAM_Message_Types::CLOSED;
}
