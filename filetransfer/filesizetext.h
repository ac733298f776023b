// A size in bytes as the transfer windows and notices show it.
#pragma once

#include <QString>
#include <QtGlobal>

struct FileSizeText
{
    QString number;
    QString unit; // "MB", "KB" or "Bytes"
    QString joined() const { return number + QLatin1Char(' ') + unit; }
};

// The part after the point in "MB" counts the whole KiB left over; "KB" always ends in ".0".
FileSizeText fileSizeText(quint64 size);
