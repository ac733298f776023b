// Composing the session options and checking the tunnel name.
#include "sessionoptions.h"

#include <QRegularExpression>

namespace SessionOptions {

// Joins the fields in a fixed order, each as key=value with one blank between; neither the name
// nor the numbers are checked here, so the name must have passed isAllowedTunnelName before.
QString sessionOptionString(const Tunnels& tunnels)
{
    return QStringLiteral("inbound.nickname=") + tunnels.name + QStringLiteral(" inbound.quantity=")
        + QString::number(tunnels.inboundQuantity) + QStringLiteral(" inbound.backupQuantity=")
        + QString::number(tunnels.inboundBackupQuantity) + QStringLiteral(" inbound.length=")
        + QString::number(tunnels.inboundLength) + QStringLiteral(" outbound.quantity=")
        + QString::number(tunnels.outboundQuantity) + QStringLiteral(" outbound.backupQuantity=")
        + QString::number(tunnels.outboundBackupQuantity) + QStringLiteral(" outbound.length=")
        + QString::number(tunnels.outboundLength);
}

bool isAllowedTunnelName(const QString& name)
{
    // The pattern must cover the whole name: unanchored, "*" would match zero characters in "a b"
    // and accept it. An empty name passes.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._-]*")));
    return allowed.match(name).hasMatch();
}

QString tunnelNameRule()
{
    return QStringLiteral("The tunnel name may hold only the letters A to Z and a to z, the digits 0 to 9, "
                          "\".\", \"_\" and \"-\".");
}

} // namespace SessionOptions
