// Size texts in MB, KB or Bytes.
#include "filesizetext.h"

// Picks the largest unit the size reaches and cuts remainders by integer division: 2047 bytes give
// "1.0" and "KB", 1023 give "1023" and "Bytes".
FileSizeText fileSizeText(quint64 size)
{
    constexpr quint64 KiB = 1024;
    constexpr quint64 MiB = 1024 * 1024;
    if (size >= MiB)
        return { QString::number(size / MiB) + QLatin1Char('.') + QString::number((size % MiB) / KiB),
            QStringLiteral("MB") };
    if (size >= KiB)
        return { QString::number(size / KiB) + QStringLiteral(".0"), QStringLiteral("KB") };
    return { QString::number(size), QStringLiteral("Bytes") };
}
