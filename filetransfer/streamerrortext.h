// The part of a transfer's abort notice that names the stream error.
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
