// The SAM control connection's reading: reply lines parsed, cut from arbitrary reads, acted on.
#include "CI2PSamMessageAnalyser.h"
#include "CStreamController.h"
#include "fuzzchecks.h"
#include "fuzzsupport.h"
#include "testprogramdir.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>

using namespace SAM_Message_Types;

namespace {
using Fuzz::fail;

struct Watch
{
    QStringList debug;
    QString generatedKey;
    qsizetype debugAtKey = -1;
    int statusSignals = 0;
};

const QString& storedKey()
{
    static const QString key = testDestination(7) + QStringLiteral("BQAEAAEAAAstoredFuzzKey~");
    return key;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::init();
    if (size == 0)
        return 0;
    Fuzz::checkSamParse(QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));

    static QTcpServer* server = [] {
        auto* s = new QTcpServer;
        s->listen(QHostAddress::LocalHost, 0);
        return s;
    }();
    // The cut byte's top bit chooses between a stored key and one the bridge generates.
    const bool withKey = data[0] & 0x80;
    auto* controller
        = new CStreamController(QStringLiteral("127.0.0.1"), QString::number(server->serverPort()),
            QStringLiteral("FUZZ"), withKey ? storedKey() : QString(), QStringLiteral("inbound.length=1"));
    QPointer<CStreamController> alive(controller);
    Watch watch;
    QObject::connect(controller, &CStreamController::signDebugMessages,
        [&watch](const QString& m) { watch.debug.append(m); });
    QObject::connect(
        controller, &CStreamController::signNewSamPrivKeyGenerated, [&watch](const QString& key) {
            watch.generatedKey = key;
            watch.debugAtKey = watch.debug.size();
        });
    QObject::connect(
        controller, &CStreamController::signSessionStreamStatusOK, [&watch](bool) { ++watch.statusSignals; });

    controller->doConnect();
    if (!server->waitForNewConnection(1000))
        fail("no connection from the controller");
    QTcpSocket* end = server->nextPendingConnection();
    end->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Fuzz::resetOnClose(end);
    QTcpSocket* client = controller->findChild<QTcpSocket*>();
    Fuzz::pump(1);

    for (const QByteArray& read : Fuzz::reads(data, size)) {
        if (!alive || !client || client->state() != QAbstractSocket::ConnectedState)
            break;
        end->write(read);
        end->flush();
        client->waitForReadyRead(1000);
        // Lines the parser sees are cut here too; each one checked on its own.
        for (const QByteArray& line : read.split('\n'))
            if (!line.isEmpty())
                Fuzz::checkSamParse(textUpToNul(line + '\n'));
        end->readAll();
    }
    end->abort();
    delete end;
    if (alive && client)
        Fuzz::pumpUntil([&] { return !alive || client->state() == QAbstractSocket::UnconnectedState; }, 500);
    delete alive.data();
    Fuzz::pump();

    // No key reaches the log: the stored one never, a generated one from the line that carried it on. The
    // public part may hold the same text by chance, so it is taken out before looking; a short "key" can be a
    // word of the controller's own lines.
    static const QRegularExpression publicValue(
        QStringLiteral("PUB=[^ \\n]*"), QRegularExpression::CaseInsensitiveOption);
    for (qsizetype i = 0; i < watch.debug.size(); ++i) {
        if (watch.debug.at(i).contains(storedKey()))
            fail("stored private key in a debug line", watch.debug.at(i));
        if (watch.generatedKey.size() >= 20 && i >= watch.debugAtKey - 1 && watch.debugAtKey >= 0
            && QString(watch.debug.at(i)).remove(publicValue).contains(watch.generatedKey))
            fail("generated private key in a debug line", watch.debug.at(i));
    }
    return 0;
}
