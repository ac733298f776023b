// Reply lines cut from the bridge's bytes.
#include "samlines.h"

bool SamLineReader::nextLine(QByteArray& line)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return false;
    line = buffer.left(end + 1);
    buffer.remove(0, end + 1);
    return true;
}

QByteArray SamLineReader::takeRest()
{
    QByteArray rest;
    rest.swap(buffer);
    return rest;
}
