// Files between two connected cores over a private i2pd: both sending modes, both acceptances, refusal,
// aborts.
#include "CCore.h"
#include "CFileTransferRecive.h"
#include "CFileTransferSend.h"
#include "CUser.h"
#include "historyline.h"
#include "i2pdrouter.h"
#include "recordingnotices.h"
#include "twocores.h"
#include "waiting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using HistoryLine::systemNotice;

// 2560 requests of one block each in "0.2" mode; generous, since the router's pace varies.
constexpr int transferTimeoutMs = 120000;
// Large enough to take seconds in "0.2" mode, small enough for this router.
constexpr qint64 largeSize = 5 * 512 * 1024 + 1;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 4) {
        const quint32 word = QRandomGenerator::global()->generate();
        memcpy(bytes.data() + i, &word, size_t(qMin<qint64>(4, size - i)));
    }
    return bytes;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Ann sends, Bob receives: bulk data goes one way only, from the dialling session to the accepting one, the
// direction this router stays up under.
class tst_FileTransferBridge : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void filesArriveByteExact_data();
    void filesArriveByteExact();
    void refusedOfferLeavesNothingBehind();
    void abortInTheMiddle_data();
    void abortInTheMiddle();
    void automaticAcceptanceNeverReplacesAnExistingFile();
    // Last: the router it kills does not come back for the tests after it.
    void lostRouterEndsBothSidesSayingSo();

private:
    // A file of random bytes in Ann's folder, under a name no other test uses.
    QString makeSource(qint64 size, const QString& suffix = QStringLiteral(".bin"));
    void send(const QString& path, const QString& version);
    bool waitTransfersEnded() const;
    void setAutoAccept(bool on) const;
    CFileTransferRecive* waitOffer() const;
    // A file of largeSize on its way in lockstep, a part of it received; `receiving` stays null on a failure.
    void startLargeTransfer(QString& name, CFileTransferRecive*& receiving);
    QString incoming(const QString& name) const
    {
        return pair->b.dir->filePath(QStringLiteral("Incoming/") + name);
    }

    I2pdRouter router;
    RecordingNotices notices;
    std::unique_ptr<TwoCores> pair;
    QTemporaryDir sources;
    QTemporaryDir chosen;
    int fileNumber = 0;
    bool routerKilled = false;
    QList<qint32> chatA;
    QList<qint32> chatB;
    qsizetype historyA = 0;
    qsizetype historyB = 0;
};

void tst_FileTransferBridge::initTestCase()
{
    WISPLINE_REQUIRE_I2PD();
    QVERIFY(sources.isValid() && chosen.isValid());
    QVERIFY2(router.start(), qPrintable(router.errorString()));
    pair = std::make_unique<TwoCores>(router);
    pair->setBothOnline();
    QVERIFY2(pair->waitBothOnline(),
        qPrintable(QStringLiteral("not online within %1 ms:\n%2; %3")
                       .arg(TwoCores::sessionTimeoutMs)
                       .arg(pair->report(), router.report())));
    QVERIFY(pair->addEachOther());
    QVERIFY2(pair->waitOneChatStream(), qPrintable(QStringLiteral("no chat stream:\n") + pair->report()));
    chatA = pair->a.streamIDs();
    chatB = pair->b.streamIDs();
}

void tst_FileTransferBridge::init()
{
    WISPLINE_VERIFY_ROUTER_ALIVE(router);
    QVERIFY2(pair && pair->chatting(), qPrintable(pair ? pair->report() : QStringLiteral("no pair")));
    QVERIFY(!pair->a.core->isAFileTransferActive() && !pair->b.core->isAFileTransferActive());
    historyA = pair->contactAt(pair->a)->getAllChatMessages().size();
    historyB = pair->contactAt(pair->b)->getAllChatMessages().size();
}

void tst_FileTransferBridge::cleanup()
{
    if (!pair)
        return;
    // However a transfer ended, it leaves nothing listed, so that both may go offline, and only the chat
    // open.
    QVERIFY2(
        waitTransfersEnded(), qPrintable(QStringLiteral("a transfer is still listed:\n") + pair->report()));
    if (routerKilled)
        return; // the chat streams went with it, and the lost bridge is reported in a box
    QCOMPARE(pair->a.streamIDs(), chatA);
    QCOMPARE(pair->b.streamIDs(), chatB);
    QCOMPARE(notices.count(), 0);
}

void tst_FileTransferBridge::cleanupTestCase()
{
    pair.reset();
}

QString tst_FileTransferBridge::makeSource(qint64 size, const QString& suffix)
{
    const QString path = sources.filePath(QString::fromUtf8("übertragung-%1").arg(++fileNumber) + suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(randomBytes(size)) != size)
        return QString();
    return path;
}

void tst_FileTransferBridge::send(const QString& path, const QString& version)
{
    // The mode follows what the receiving contact said of itself; a test may make it an older peer.
    pair->contactAt(pair->a)->setProtocolVersionFiletransfer(version);
    pair->a.core->addNewFileTransfer(path, pair->b.destination);
}

bool tst_FileTransferBridge::waitTransfersEnded() const
{
    return waitUntil(
        [this] { return !pair->a.core->isAFileTransferActive() && !pair->b.core->isAFileTransferActive(); },
        transferTimeoutMs);
}

void tst_FileTransferBridge::setAutoAccept(bool on) const
{
    pair->b.dir->setValue(QStringLiteral("General/AutoAcceptFileRecive"), on);
}

CFileTransferRecive* tst_FileTransferBridge::waitOffer() const
{
    if (!waitUntil(
            [this] { return !pair->b.core->getFileTransferReciveList().isEmpty(); }, TwoCores::peerTimeoutMs))
        return nullptr;
    return pair->b.core->getFileTransferReciveList().first();
}

void tst_FileTransferBridge::startLargeTransfer(QString& name, CFileTransferRecive*& receiving)
{
    setAutoAccept(true);
    const QString source = makeSource(largeSize);
    name = QFileInfo(source).fileName();
    // One block per request: slow enough to be stopped half-way.
    send(source, QStringLiteral("0.2"));
    CFileTransferRecive* offer = waitOffer();
    QVERIFY2(offer, qPrintable(QStringLiteral("no offer reached Bob:\n") + pair->report()));
    QVERIFY2(waitUntil([&] { return offer->getAllreadyRecivedSize() >= 256 * 1024; }, transferTimeoutMs),
        qPrintable(pair->report()));
    QVERIFY2(
        offer->getAllreadyRecivedSize() < quint64(largeSize), "the transfer ended before it was stopped");
    receiving = offer;
}

void tst_FileTransferBridge::filesArriveByteExact_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("choosePath");
    QTest::addColumn<QString>("sizeText");

    const QList<QPair<qint64, QString>> sizes { { 0, "0 Bytes" }, { 1, "1 Bytes" }, { 1023, "1023 Bytes" },
        { 1024, "1.0 KB" }, { 1025, "1.0 KB" }, { largeSize, "2.512 MB" } };
    for (const QString& version : { QStringLiteral("0.1"), QStringLiteral("0.2") })
        for (const auto& [size, text] : sizes)
            QTest::addRow("%lld bytes, %s, into Incoming", size, qPrintable(version))
                << size << version << false << text;
    QTest::newRow("0 bytes, 0.2, to a chosen path")
        << qint64(0) << QStringLiteral("0.2") << true << QStringLiteral("0 Bytes");
    QTest::newRow("1025 bytes, 0.1, to a chosen path")
        << qint64(1025) << QStringLiteral("0.1") << true << QStringLiteral("1.0 KB");
    QTest::newRow("1025 bytes, 0.2, to a chosen path")
        << qint64(1025) << QStringLiteral("0.2") << true << QStringLiteral("1.0 KB");
    QTest::newRow("large, 0.1, to a chosen path")
        << largeSize << QStringLiteral("0.1") << true << QStringLiteral("2.512 MB");
}

void tst_FileTransferBridge::filesArriveByteExact()
{
    QFETCH(qint64, size);
    QFETCH(QString, version);
    QFETCH(bool, choosePath);
    QFETCH(QString, sizeText);
    setAutoAccept(!choosePath);
    const QString source = makeSource(size);
    QVERIFY(!source.isEmpty());
    const QString name = QFileInfo(source).fileName();
    send(source, version);
    QCOMPARE(pair->a.core->getFileTransferSendsList().size(), 1);

    QString target = incoming(name);
    QStringList atB;
    if (choosePath) {
        CFileTransferRecive* offer = waitOffer();
        QVERIFY2(offer, qPrintable(QStringLiteral("no offer reached Bob:\n") + pair->report()));
        QCOMPARE(offer->getFileName(), name);
        QCOMPARE(offer->getFileSize(), quint64(size));
        target = chosen.filePath(QString::fromUtf8("gewählt-%1.dat").arg(fileNumber));
        offer->acceptOrRejectFileRecive(target, true);
        atB << systemNotice(
            QStringLiteral(" Incoming Filetransfer<br>Filename: %1<br>please accept or reject it in the user "
                           "list")
                .arg(name));
    } else {
        atB << systemNotice(QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: ") + name);
    }
    QVERIFY2(waitTransfersEnded(),
        qPrintable(QStringLiteral("not done within %1 ms:\n%2").arg(transferTimeoutMs).arg(pair->report())));

    const QByteArray received = fileBytes(target);
    QCOMPARE(received.size(), size);
    QVERIFY2(sha256(received) == sha256(fileBytes(source)), "the received file differs from the one sent");
    atB << systemNotice(QStringLiteral("<br>Filetransfer finished (OK)<br>Filename: %1<br>Filesize: %2")
                            .arg(QFileInfo(target).fileName(), sizeText));
    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->b), historyB), atB);
    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->a), historyA),
        QStringList {
            systemNotice(QStringLiteral("Filetransfer finished (OK)<br>FileName: %1<br>").arg(name)) });
}

void tst_FileTransferBridge::refusedOfferLeavesNothingBehind()
{
    setAutoAccept(false);
    const QString source = makeSource(1025);
    const QString name = QFileInfo(source).fileName();
    send(source, QStringLiteral("0.2"));
    CFileTransferRecive* offer = waitOffer();
    QVERIFY2(offer, qPrintable(QStringLiteral("no offer reached Bob:\n") + pair->report()));
    offer->acceptOrRejectFileRecive(QString(), false);
    QVERIFY2(waitTransfersEnded(), qPrintable(pair->report()));

    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->a), historyA),
        QStringList { systemNotice(
            QStringLiteral("Filetransfer don't accepted,filesending abborted<br>Filename: ") + name) });
    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->b), historyB),
        QStringList { systemNotice(QStringLiteral(
            " Incoming Filetransfer<br>Filename: %1<br>please accept or reject it in the user list")
                                       .arg(name)) });
    QVERIFY(!QFile::exists(incoming(name)));
}

void tst_FileTransferBridge::abortInTheMiddle_data()
{
    QTest::addColumn<bool>("senderAborts");
    QTest::newRow("sender aborts") << true;
    QTest::newRow("receiver aborts") << false;
}

void tst_FileTransferBridge::abortInTheMiddle()
{
    QFETCH(bool, senderAborts);
    QString name;
    CFileTransferRecive* receiving = nullptr;
    startLargeTransfer(name, receiving);
    if (!receiving)
        return;
    // Under another name until complete, so that nothing incomplete ever goes by the file's own.
    QVERIFY(QFile::exists(incoming(name + QStringLiteral(".part"))));
    QVERIFY(!QFile::exists(incoming(name)));
    if (senderAborts) {
        QCOMPARE(pair->a.core->getFileTransferSendsList().size(), 1);
        pair->a.core->getFileTransferSendsList().first()->slotAbbortFileSend();
    } else {
        receiving->slotAbbortFileRecive();
    }
    QVERIFY2(waitTransfersEnded(), qPrintable(pair->report()));

    // The side that aborts says nothing; the other learns it from its stream's end.
    QStringList atA;
    QStringList atB { systemNotice(
        QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: ") + name) };
    if (senderAborts)
        atB << systemNotice(
            QStringLiteral("The Sender abort the Filetransfer<br>FileName: %1<br>incomplead File deleted")
                .arg(name));
    else
        atA << systemNotice(QStringLiteral("The Reciver abort the Filerecive<br>Filename: ") + name);
    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->a), historyA), atA);
    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->b), historyB), atB);
    QVERIFY2(!QFile::exists(incoming(name)), "the incomplete file was kept");
    QVERIFY2(!QFile::exists(incoming(name + QStringLiteral(".part"))), "the incomplete file was kept");
}

void tst_FileTransferBridge::automaticAcceptanceNeverReplacesAnExistingFile()
{
    setAutoAccept(true);
    const QString source = makeSource(1025, QStringLiteral(".txt"));
    const QString name = QFileInfo(source).fileName();
    const QString taken = incoming(name);
    QVERIFY(QDir().mkpath(QFileInfo(taken).path()));
    QFile existing(taken);
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("kept as it was") == 14);
    existing.close();
    send(source, QStringLiteral("0.2"));
    QVERIFY2(waitTransfersEnded(), qPrintable(pair->report()));

    QCOMPARE(fileBytes(taken), QByteArray("kept as it was"));
    const QString freeName = QFileInfo(source).completeBaseName() + QStringLiteral(" (1).txt");
    QCOMPARE(sha256(fileBytes(incoming(freeName))), sha256(fileBytes(source)));
    QCOMPARE(TwoCores::historySince(pair->contactAt(pair->b), historyB),
        (QStringList {
            systemNotice(QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: ") + name),
            systemNotice(QStringLiteral("<br>Filetransfer finished (OK)<br>Filename: %1<br>Filesize: 1.0 KB")
                             .arg(freeName)) }));
}

void tst_FileTransferBridge::lostRouterEndsBothSidesSayingSo()
{
    QString name;
    CFileTransferRecive* receiving = nullptr;
    startLargeTransfer(name, receiving);
    if (!receiving)
        return;

    // Every socket of both sides sees its end at once, streams and sessions in no order of their own.
    router.kill();
    routerKilled = true;
    QVERIFY2(waitTransfersEnded(), qPrintable(pair->report()));

    const auto transferNotices = [](const QStringList& notices) {
        QStringList kept;
        for (const QString& notice : notices)
            if (notice.contains(QLatin1String("Filetransfer"))
                || notice.contains(QLatin1String("Filerecive")))
                kept << notice;
        return kept;
    };
    QCOMPARE(transferNotices(TwoCores::historySince(pair->contactAt(pair->a), historyA)),
        QStringList { systemNotice(QStringLiteral(
            "Filetransfer: %1<br>the connection to the SAM bridge was lost, filesending abborted")
                                       .arg(name)) });
    QCOMPARE(transferNotices(TwoCores::historySince(pair->contactAt(pair->b), historyB)),
        (QStringList {
            systemNotice(QStringLiteral(" Autoaccepted incoming Filetransfer<br>Filename: ") + name),
            systemNotice(
                QStringLiteral("Filerecive: %1<br>the connection to the SAM bridge was lost, Filerecive "
                               "aborted<br>incomplead File deleted")
                    .arg(name)) }));
    QVERIFY2(!QFile::exists(incoming(name)), "the incomplete file was kept");
    QVERIFY2(!QFile::exists(incoming(name + QStringLiteral(".part"))), "the incomplete file was kept");
}

QTEST_MAIN(tst_FileTransferBridge)
#include "tst_filetransfer_bridge.moc"
