// The SAM session options composed from the tunnel settings, and the tunnel names they may carry.
#pragma once

#include <QString>

namespace SessionOptions {

struct Tunnels
{
    QString name;
    int inboundQuantity = 1;
    int inboundBackupQuantity = 1;
    int inboundLength = 1;
    int outboundQuantity = 1;
    int outboundBackupQuantity = 1;
    int outboundLength = 1;
};

// "inbound.nickname=<name> inbound.quantity=<n> ..." in the order the bridge is given them.
QString sessionOptionString(const Tunnels& tunnels);

// The name goes into the SESSION CREATE line unquoted: a blank, "=" or a line break in it would add options
// of its own or cut the line, so only letters, digits, ".", "_" and "-" are taken.
bool isAllowedTunnelName(const QString& name);
// What the user is told when a name is refused.
QString tunnelNameRule();

} // namespace SessionOptions
