#ifndef VANTRELL_HOST_SPARKPLUGPAYLOAD_H
#define VANTRELL_HOST_SPARKPLUGPAYLOAD_H

#include "Changes.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <vector>

namespace host {

// Sparkplug B's data types that the line's formats give (the DataType enum
// of the payload schema).
enum class MetricType : quint32 {
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt16 = 6,
    UInt32 = 7,
    Float = 9,
    Boolean = 11,
    String = 12
};

MetricType TypeOf(const VariableConfig &variable);
// How many values the variable has as its format reads them (a 32-bit
// format: one per two registers).
qint32 ValueCount(const VariableConfig &variable);
// A variable of one value is one metric of its name; one of several values
// is a folder of metrics NAME/0, NAME/1, ...
QString MetricName(const VariableConfig &variable, qint32 element);
// The metric that tells how the last write from MQTT of a writable variable
// went: "Write/NAME".
QString WriteOutcomeName(const VariableConfig &variable);

// The payloads. Times are UTC milliseconds.
QByteArray NodeBirthPayload(quint64 bdSeq, quint64 seq, qint64 timeMs);
QByteArray NodeDeathPayload(quint64 bdSeq, qint64 timeMs);
// A station's birth: every variable (the writable ones also with their
// write outcome metric, "" until one is written).
QByteArray DeviceBirthPayload(const HostConfig &config, const std::vector<Change> &changes,
                              const QStringList &writable, quint64 seq, qint64 timeMs);
QByteArray DeviceDataPayload(const HostConfig &config, const std::vector<Change> &changes,
                             bool historical, quint64 seq, qint64 timeMs);
QByteArray DeviceDeathPayload(quint64 seq, qint64 timeMs);
QByteArray WriteOutcomePayload(const VariableConfig &variable, const QString &outcome, quint64 seq,
                               qint64 timeMs);

// A metric of an NCMD or DCMD: its name and value as a number (a boolean is
// 0 or 1); `number` false for a value that is no number (a text, a data
// set).
struct CommandMetric {
    QString name;
    bool number = false;
    double value = 0;
    bool boolean = false;
    quint64 raw = 0; // an integer value as it came, for the metric's own signedness
    bool integer = false;
};
bool ReadCommand(const QByteArray &payload, std::vector<CommandMetric> *metrics);

} // namespace host

#endif
