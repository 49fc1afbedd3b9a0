/*
 * Turns the configured link type into a link object or its display text, through two parallel
 * switches.
 */
#include "HostConfig.h"

namespace host {

std::unique_ptr<Link> MakeLink(const HostConfig &config)
{
    switch (config.linkType) {
    case LinkType::Serial:
        return MakeSerialLink(config.serial);
    case LinkType::Tcp:
        // Shares `config.tcp` with ModbusTcp, so a host or port change affects both.
        return MakeTcpLink(config.tcp);
    case LinkType::ModbusTcp:
        return MakeModbusTcpLink(config.tcp);
    }
    // Reached only if linkType holds none of the enumerators.
    return nullptr;
}

QString LinkText(const HostConfig &config)
{
    switch (config.linkType) {
    case LinkType::Serial:
        return config.serial.device;
    case LinkType::Tcp:
        return QStringLiteral("%1:%2").arg(config.tcp.host).arg(config.tcp.port);
    case LinkType::ModbusTcp:
        return QStringLiteral("Modbus TCP %1:%2").arg(config.tcp.host).arg(config.tcp.port);
    }
    return QString();
}

} // namespace host
