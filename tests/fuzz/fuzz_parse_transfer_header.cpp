// A file-transfer header in process, straight into the protocol and the core's checks: the offer made of it
// is what its version, size and name lines say, however the reads were cut.
#include "CFileTransferRecive.h"
#include "CI2PStream.h"
#include "CProtocol.h"
#include "fuzzsupport.h"
#include "inprocesscore.h"
#include "pathcomponent.h"
#include "peertext.h"
#include "protocolconstants.h"

#include <QPointer>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {
using Fuzz::fail;

InProcessCore& rig()
{
    static InProcessCore* instance = new InProcessCore;
    return *instance;
}

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.left(300).toPercentEncoding());
}
} // namespace

// The header is the greeting's marker and the input but byte 0, which cuts it into reads; the marker comes
// whole with the first read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size == 0)
        return 0;
    QList<QByteArray> reads = Fuzz::reads(data, size);
    if (reads.isEmpty())
        reads.append(QByteArray());
    reads.first().prepend(FILETRANSFER_GREETING_MARKER);
    if (reads.first().contains(CHAT_GREETING_MARKER))
        return 0; // a chat greeting, whatever follows: the greeting target's
    InProcessCore& r = rig();
    CCore* core = r.core.get();
    QPointer<CI2PStream> stream(r.newStream(ACCEPT));
    const qint32 id = stream->getID();

    QByteArray header;
    bool decided = false;
    for (const QByteArray& read : std::as_const(reads)) {
        core->getProtocol()->slotInputUnknown(id, read);
        header += read;
        const qsizetype firstLf = header.indexOf('\n');
        const qsizetype secondLf = firstLf < 0 ? -1 : header.indexOf('\n', firstLf + 1);
        const bool complete = secondLf >= 0 && secondLf < MAX_FILETRANSFER_HEADER;
        const bool tooLong = !complete && (secondLf >= 0 || header.size() > MAX_FILETRANSFER_HEADER);
        const bool listed = stream && core->getStreamObjectByID(id) == stream.data();
        if (!complete && !tooLong) {
            if (!listed || stream->getConnectionType() != UNKNOWN)
                fail("a header was decided before its size line ended", hex(header));
            continue;
        }
        decided = true;
        if (tooLong) {
            if (listed || (stream && stream->getConnectionType() == KNOWN))
                fail("a header past the cap was taken", hex(header));
            break;
        }
        // What the lines say: the version after the marker's tab, the size, and the rest of the read as
        // the name, of which only the last path component counts.
        const QString version
            = textUpToNul(header.mid(header.indexOf('\t') + 1, firstLf - header.indexOf('\t') - 1));
        const QString sizeText = textUpToNul(header.mid(firstLf + 1, secondLf - firstLf - 1));
        const QString name
            = lastPathComponent(textUpToNul(header.mid(secondLf + 1)), PathSeparators::SlashAndBackslash);
        bool sizeOk = false, versionOk = false;
        const quint64 fileSize = sizeText.toULongLong(&sizeOk, 10);
        const double versionNumber = version.toDouble(&versionOk);
        const bool acceptable = sizeOk && versionOk
            && !(versionNumber > FILETRANSFER_PROTOCOL_VERSION.toDouble())
            && CFileTransferRecive::isUsableFileName(name);
        CFileTransferRecive* engine = core->getFileTransferReciveByID(id);
        if (!stream || stream->getConnectionType() != KNOWN)
            fail("a whole header left the stream unidentified", hex(header));
        if (acceptable != (engine != nullptr) || acceptable != listed)
            fail(acceptable ? "an acceptable offer was refused" : "an offer the checks refuse was taken",
                hex(header));
        if (engine) {
            const QString shown = engine->getFileName();
            if (engine->getFileSize() != fileSize)
                fail("the offer's size is not the header's", sizeText);
            if (!shown.endsWith(PeerText::withHidingReplaced(name, QLatin1Char('_')))
                || shown.contains(QLatin1Char('/')) || shown.contains(QLatin1Char('\\'))
                || !CFileTransferRecive::isUsableFileName(shown))
                fail("the offer's name is not the header's last path component", shown);
            if (std::any_of(shown.cbegin(), shown.cend(), PeerText::isHiding))
                fail("the offer's name holds a character that reorders or breaks it", shown);
            if (engine->hasEnded() || engine->isFileReciveAccepted())
                fail("an offer nobody answered has ended or was accepted");
            core->removeFileTransferRecive(id);
            delete engine;
        }
        break;
    }
    if (!decided && !(stream && core->getStreamObjectByID(id) == stream.data()))
        fail("an undecided header lost its stream");
    if (stream && core->getStreamObjectByID(id) == stream.data())
        core->doDestroyStreamObjectByID(id);
    InProcessCore::settle();
    if (stream)
        fail("the stream outlived its input");
    if (!core->getFileTransferReciveList().isEmpty())
        fail("an input left a transfer behind");
    return 0;
}
