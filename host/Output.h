#ifndef VANTRELL_HOST_OUTPUT_H
#define VANTRELL_HOST_OUTPUT_H

#include "Host.h"

#include <QByteArray>
#include <QString>

namespace host {

// The live table: a header with the link and the counters, then one row per
// variable with its area, address, value and last status.
QString renderTable(Host &host, const QString &linkName);
// One poll cycle for scripts: a single line of JSON.
QByteArray cycleJson(Host &host, quint64 cycle);
QByteArray writeJson(const QString &name, const QString &value, const Outcome &outcome);
QByteArray readJson(Host &host, qint32 index, const Outcome &outcome);
QString countersText(const Counters &counters);

} // namespace host

#endif
