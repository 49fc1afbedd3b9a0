#ifndef VANTRELL_HOST_COMMANDLINE_H
#define VANTRELL_HOST_COMMANDLINE_H

#include "runtime/HostConfig.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace host {

// What the command line of vantrell-host asks for.
struct CommandLine {
    QString settingsPath;
    qint64 cycles = -1;
    qint64 seconds = -1;
    bool json = false;
    bool registerLayout = false; // --layout registers
    QStringList writes;
    bool verify = false; // read each write back once the PLC confirmed it
    QStringList reads;
    QString driverPath;
    QString plcsimPath;
    // Quick use without a settings file, or changes to one.
    // The link and its line replace those of a settings file.
    QString device;
    QString tcp;       // HOST:PORT, RTU frames through a device server
    QString modbusTcp; // HOST[:PORT]
    qint32 unit = -1;  // Modbus TCP unit id 0..255
    qint32 baud = 0;
    char parity = 0;
    qint32 dataBits = 0;
    qint32 stopBits = 0;
    qint32 station = -1; // 0: a broadcast, for writes only
    // Settings a settings file may give too; where it does, the file wins.
    qint32 timeoutMs = 0;
    qint32 retries = -1;
    qint32 pollIntervalMs = -1;
    qint32 rs485Mode = -1; // Rs485Settings::Mode
    qint32 rs485RtsHigh = -1;
    qint32 rs485DelayBeforeMs = -1;
    qint32 rs485DelayAfterMs = -1;
    QStringList polls;
    // --scan: a search for the stations, bauds and parities of a line.
    bool scan = false;
    QString scanStations; // empty: 1:247 (Modbus TCP: 0:255)
    QString scanBauds;    // empty: --baud, else the common rates
    QString scanParities; // empty: --parity, else all three
    qint32 scanTimeoutMs = 0;
    bool scanAll = false;
    bool trace = false; // a frame trace on stderr
    QString traceFile;  // ... or into this file
    QString mqtt;       // the broker's URL: publish to it
    QString web;        // [ADDRESS:]PORT of the web view; empty: none
    bool webWrite = false;
    bool help = false;
    bool version = false;

    // True when a link is given on the command line.
    bool quickLink() const { return !device.isEmpty() || !tcp.isEmpty() || !modbusTcp.isEmpty(); }
};

// Parses the arguments (the program name first): --opt value or --opt=value.
// On failure the message names the option and what it takes.
bool ParseCommandLine(const QStringList &arguments, CommandLine *line, QString *error);
QString CommandLineHelp();
QString CommandLineVersion();

// The settings of the run: the settings file if there is one, with the
// command line's link, line and station over it, its other settings where
// the file gives none, and its --poll variables after those of the file.
// Without a file the command line must give the link. The warnings list
// settings that do nothing and which of two given settings is used.
// The settings file's "mqtt" object, if it has one, goes to *mqtt.
bool SettingsOf(const CommandLine &line, HostConfig *config, QStringList *warnings, QString *error,
                QJsonObject *mqtt = nullptr);

// Without a settings file the command line gives every setting: a variable of
// --poll or --write that names a station of its own (station=N) turns on
// multi-station mode, which only a file could give otherwise. False, with the
// reason, when every request carries one unit id (--unit 0 or 255).
bool AdmitOwnStations(const CommandLine &line, HostConfig *config, QString *error);

// One --poll variable, "[AREA:]key=value[:key=value...]" with the keys of a
// settings file's variable (name, address, register, coil, inputRegister,
// discreteInput, base, station, count, format); numbers are decimal. Without
// a name it is named after its area and address, e.g. "QW20".
// `option` leads the messages.
bool PollVariable(const QString &given, const HostConfig &config, VariableConfig *variable,
                  QString *error, const QString &option = QStringLiteral("--poll"));

} // namespace host

#endif
