// The unit a progress bar counts a transfer in: bytes while the size fits an int, else bytes shifted down.
#pragma once

#include <QtGlobal>

#include <climits>

class TransferProgress
{
public:
    explicit TransferProgress(quint64 size)
    {
        while ((size >> shift) > quint64(INT_MAX))
            ++shift;
        top = int(size >> shift);
    }
    int maximum() const { return top; }
    // Never past the end, whatever a peer's count does.
    int value(quint64 done) const { return int(qMin(done >> shift, quint64(top))); }

private:
    int shift = 0;
    int top = 0;
};
