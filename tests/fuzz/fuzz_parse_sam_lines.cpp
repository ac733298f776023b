// SAM reply lines in process: the bridge's bytes cut into lines however the reads fall, each line parsed.
#include "CI2PSamMessageAnalyser.h"
#include "fuzzchecks.h"
#include "fuzzsupport.h"
#include "samlines.h"

#include <cstddef>
#include <cstdint>

using namespace SAM_Message_Types;

namespace {
using Fuzz::fail;

struct Cut
{
    QList<QByteArray> lines;
    QByteArray rest;
    bool closed = false; // a line grew past the cap
};

// As the control connection reads: every whole line of a read, then the cap on what is left.
Cut readAsTheConnection(const QList<QByteArray>& reads)
{
    Cut cut;
    SamLineReader reader;
    for (const QByteArray& read : reads) {
        reader.append(read);
        QByteArray line;
        while (reader.nextLine(line))
            cut.lines.append(line);
        if (reader.isOverlong()) {
            cut.closed = true;
            return cut;
        }
    }
    cut.rest = reader.takeRest();
    return cut;
}
} // namespace

// Byte 0 cuts the rest into reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size == 0)
        return 0;
    const QByteArray all(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    Fuzz::checkSamParse(QString::fromUtf8(all));

    // One pass over the bytes: the lines, and whether any of them (or what is left) is past the cap.
    QList<QByteArray> wanted;
    bool overlong = false;
    qsizetype at = 0;
    for (qsizetype end; (end = all.indexOf('\n', at)) >= 0; at = end + 1) {
        wanted.append(all.mid(at, end - at + 1));
        overlong = overlong || end - at + 1 > SamLineReader::maxLineLength;
    }
    overlong = overlong || all.size() - at > SamLineReader::maxLineLength;

    const Cut cut = readAsTheConnection(Fuzz::reads(data, size));
    // A line past the cap ends the connection unless it came whole in one read: then only what came before
    // it is sure.
    if (!overlong && (cut.closed || cut.lines != wanted || cut.rest != all.mid(at)))
        fail("the lines depend on how the reads were cut",
            QString::fromLatin1(all.left(300).toPercentEncoding()));
    if (cut.lines.size() > wanted.size() || cut.lines != wanted.mid(0, cut.lines.size()))
        fail("lines that one pass over the bytes does not give");
    for (const QByteArray& line : cut.lines) {
        if (!line.endsWith('\n') || line.indexOf('\n') != line.size() - 1)
            fail("a line is not one line", QString::fromLatin1(line.left(300).toPercentEncoding()));
        Fuzz::checkSamParse(textUpToNul(line));
    }
    return 0;
}
