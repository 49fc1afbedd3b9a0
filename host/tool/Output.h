#ifndef VANTRELL_HOST_OUTPUT_H
#define VANTRELL_HOST_OUTPUT_H

#include "runtime/Host.h"
#include "runtime/LineHealth.h"

#include <QByteArray>
#include <QString>

namespace host {

// The live table: a header with the link and the counters, a line of health
// for each station, then one row per variable with its address (the
// driver's and the Modbus number), last status (with the reason of a
// failure) and value.
QString RenderTable(Host &host, const LineHealth &health, const QString &linkName);
// One poll cycle for scripts: a single line of JSON, with a timestamp.
QByteArray CycleJson(Host &host, const LineHealth &health, quint64 cycle);
QByteArray WriteJson(const QString &name, const QString &value, const Outcome &outcome,
                     const ReplyDiagnosis &reason);
QByteArray ReadJson(Host &host, qint32 index, const Outcome &outcome, const ReplyDiagnosis &reason);
QString CountersText(const Counters &counters, const StationHealth &total);

} // namespace host

#endif
