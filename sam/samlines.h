// The lines of the SAM conversation every connection to the bridge holds: its greeting and its replies.
#pragma once

#include <QByteArray>

// What a connection says first.
inline const QByteArray SAM_HELLO_LINE("HELLO VERSION MIN=3.0 MAX=3.0\n");

// Cuts what the bridge sends into reply lines, however the reads were split.
class SamLineReader
{
public:
    // A reply line that grows past this without "\n" ends the connection.
    static constexpr qsizetype maxLineLength = 64 * 1024;

    void append(const QByteArray& bytes) { buffer.append(bytes); }
    // The next whole line, its "\n" kept; false while none has arrived.
    bool nextLine(QByteArray& line);
    // The unfinished line is past the cap.
    bool isOverlong() const { return buffer.size() > maxLineLength; }
    // What is left after the lines, for a stream whose peer bytes follow them in the same read.
    QByteArray takeRest();
    void clear() { buffer.clear(); }

private:
    QByteArray buffer;
};
