#ifndef VANTRELL_HOST_OUTPUT_H
#define VANTRELL_HOST_OUTPUT_H

#include "runtime/Host.h"
#include "runtime/LineHealth.h"
#include "runtime/LineView.h"

#include <QByteArray>
#include <QString>

namespace host {

// How the table shows a variable of several values: Auto gives it rows of
// registers above a few values or where one row would not fit the width;
// Registers always.
enum class TableLayout { Auto, Registers };

struct TableShape {
    qint32 width = 80; // columns
    TableLayout layout = TableLayout::Auto;
};

// The live table: a header with the link and the counters, the stations'
// states and a line of health for each, then one row per variable with its
// address (the driver's and the Modbus number), last status (with the reason
// of a failure) and value, with the value's age beside it when it is not
// fresh ("stale 4.2 s"). A variable of many values shows one row per
// register (or per row of registers), each labelled with its Modbus number.
// Every line fits the shape's width: the header is broken, a long status
// cut with an ellipsis.
QString RenderTable(const LineView &view, const QString &linkName,
                    const TableShape &shape = TableShape());
// One poll cycle for scripts: a single line of JSON, with a timestamp, and
// each value with its quality and source time.
QByteArray CycleJson(const LineView &view, quint64 cycle);
// A write's outcome; one that did not end done lists its requests, each
// with whether the PLC confirmed it. A broadcast (station 0) says so: done
// means sent, since no station answers one.
QByteArray WriteJson(const VariableConfig &variable, const QString &value, const Outcome &outcome,
                     const ReplyDiagnosis &reason, bool broadcast = false);
// Which requests of a write that did not end done the PLC confirmed, e.g.
// "1 of 3 requests confirmed by the PLC: holding registers 3010..3013; not
// confirmed: 3014..3019"; empty for a write done or of one request.
QString WriteRequestsText(const VariableConfig &variable, const Outcome &outcome);
QByteArray ReadJson(Host &host, qint32 index, const Outcome &outcome, const ReplyDiagnosis &reason);
// "cycles 120 (9.8/s)  exchanges 480 (39.2/s)  retries 0  failures 3 (0.2/s)
// skipped 0  exceptions 0"; a rate not known (-1) is left out.
QString CountersText(const Counters &counters, const StationHealth &total,
                     const CounterRates &rates);

} // namespace host

#endif
