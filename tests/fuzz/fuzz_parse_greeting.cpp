// A stream's first reads in process, straight into the protocol: a chat greeting, a file-transfer header, or
// anything else, which gets the placeholder page and the end of the stream.
#include "CFileTransferRecive.h"
#include "CI2PStream.h"
#include "CProtocol.h"
#include "fuzzsupport.h"
#include "inprocesscore.h"
#include "protocolconstants.h"

#include <QPointer>

#include <cstddef>
#include <cstdint>

namespace {
using Fuzz::fail;

InProcessCore& rig()
{
    static InProcessCore* instance = new InProcessCore;
    return *instance;
}
} // namespace

// Byte 0 cuts the rest into reads, each handed to the protocol as the stream's next read while the stream
// is live and unidentified. The caller is no contact, so a chat greeting leaves the stream unidentified.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size == 0)
        return 0;
    InProcessCore& r = rig();
    CCore* core = r.core.get();
    QPointer<CI2PStream> stream(r.newStream(ACCEPT));
    const qint32 id = stream->getID();
    const auto listed = [&] { return core->getStreamObjectByID(id) == stream.data() && stream; };

    bool pending = false; // a file-transfer header waits for its size line
    QByteArray header;
    for (const QByteArray& read : Fuzz::reads(data, size)) {
        if (!listed() || stream->getConnectionType() == KNOWN)
            break;
        const bool wasGreeted = stream->isFirstPacketSent();
        core->getProtocol()->slotInputUnknown(id, read);
        const bool chat = !pending && read.contains(CHAT_GREETING_MARKER);
        const bool file = pending || (!chat && read.contains(FILETRANSFER_GREETING_MARKER));
        if (chat) {
            // A stranger's greeting is answered, and the stranger refused: the stream stays as it was.
            if (!listed() || stream->getConnectionType() != UNKNOWN || !stream->isFirstPacketSent())
                fail("a chat greeting was not answered, or the stream not kept",
                    QString::fromLatin1(read.left(200).toPercentEncoding()));
        } else if (file) {
            header = pending ? header + read : read;
            const qsizetype firstLf = header.indexOf('\n');
            const qsizetype secondLf = firstLf < 0 ? -1 : header.indexOf('\n', firstLf + 1);
            const bool complete = secondLf >= 0 && secondLf < MAX_FILETRANSFER_HEADER;
            const bool tooLong = !complete && (secondLf >= 0 || header.size() > MAX_FILETRANSFER_HEADER);
            if (complete && (!stream || stream->getConnectionType() != KNOWN))
                fail("a whole file-transfer header left the stream unidentified");
            if (tooLong && (listed() || (stream && stream->getConnectionType() == KNOWN)))
                fail("a file-transfer header past the cap was taken");
            if (!complete && !tooLong && (!listed() || stream->getConnectionType() != UNKNOWN))
                fail("a file-transfer header was decided before its size line ended");
            pending = !complete && !tooLong;
        } else if (listed() || stream->getConnectionType() != UNKNOWN) {
            fail("a read without a greeting did not end the stream",
                QString::fromLatin1(read.left(200).toPercentEncoding()));
        }
        if (!chat && stream && stream->isFirstPacketSent() != wasGreeted)
            fail("greeted without a chat greeting");
    }

    if (CFileTransferRecive* engine = core->getFileTransferReciveByID(id)) {
        core->removeFileTransferRecive(id);
        delete engine;
    }
    if (listed())
        core->doDestroyStreamObjectByID(id);
    InProcessCore::settle();
    if (stream)
        fail("the stream outlived its input");
    if (!core->getFileTransferReciveList().isEmpty() || !core->getUserList().isEmpty())
        fail("an input left a transfer or a contact behind");
    return 0;
}
