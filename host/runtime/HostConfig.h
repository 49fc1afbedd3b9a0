#ifndef VANTRELL_HOST_HOSTCONFIG_H
#define VANTRELL_HOST_HOSTCONFIG_H

#include "Link.h"
#include "ModbusAddress.h"
#include "Values.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace host {

struct VariableConfig {
    QString name;
    qint32 area = 0;
    QString address;   // the text handed to the driver
    qint32 offset = 0; // bit number or byte offset, as the driver converts it
    // Given as a Modbus number instead (a "register", "coil", ... key): the
    // table and the number as written, counted from `base` (0 or 1).
    bool numbered = false;
    ModbusTable table = ModbusTable::HoldingRegister;
    qint64 number = 0;
    qint32 base = 0;
    qint32 station = 1; // used in multi-station mode
    bool stationGiven = false;
    qint32 count = 1; // bits or words
    DisplayFormat format = DisplayFormat::Dec;
    WordOrder order = WordOrder::ABCD; // of a 32-bit format
};

// Tcp carries RTU frames (with their CRC) to a serial device server
// ("rtuovertcp", or "tcp"); ModbusTcp speaks Modbus TCP ("modbustcp").
enum class LinkType { Serial, Tcp, ModbusTcp };

struct HostConfig {
    QString driverPath; // empty: the library beside the program
    LinkType linkType = LinkType::Serial;
    SerialSettings serial;
    TcpSettings tcp;
    qint32 maxWords = 32;
    qint32 station = 1;
    bool multiStation = false;
    qint32 base = 0; // of the variables' Modbus numbers, unless they give their own
    qint32 retryLimit = 2;
    // The driver counts failures in retryCount and resets it only when it
    // gives a request up; the host resets it after every success, so that
    // retryLimit counts the retries of one request ("retryCounting":
    // "request"). false keeps the driver's count across requests
    // ("accumulate").
    bool retriesPerRequest = true;
    qint32 responseTimeoutMs = 1000;
    qint32 turnaroundMs = 100;
    // Period of the poll cycle: the cyclic list is served once, then the line
    // idles until the next period (writes and one-shot reads go at once).
    // 0 polls back to back.
    qint32 pollIntervalMs = 100;
    // After a silent exchange the line is watched at least this long for a
    // late reply, which is thrown away; -1: the response time-out.
    qint32 lateReplyWatchMs = -1;
    // Dead-station back-off: the first back-off time (0 switches it off),
    // doubled after every failed probe up to the limit.
    qint32 backOffMs = 1000;
    qint32 backOffMaxMs = 30000;
    bool silence = true;
    bool descriptorFrames = false;
    bool online = true;
    QVector<VariableConfig> variables;

    // The line whose timing the discipline keeps.
    const LineSettings &line() const
    {
        return linkType == LinkType::Serial ? serial.line : tcp.line;
    }
};

// The link the settings name, not yet open; and its name for messages.
std::unique_ptr<Link> MakeLink(const HostConfig &config);
QString LinkText(const HostConfig &config);

} // namespace host

#endif
