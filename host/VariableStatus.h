#ifndef VANTRELL_HOST_VARIABLESTATUS_H
#define VANTRELL_HOST_VARIABLESTATUS_H

#include "HostConfig.h"
#include "vantrell.h"

#include <QHash>
#include <QVector>

#include <atomic>
#include <memory>

namespace host {

// The last status of every variable: each result the driver reports is
// attributed to the variables its request covers. Written by the
// communication thread, read by any.
class VariableStatus {
public:
    explicit VariableStatus(const HostConfig &config);

    // Communication thread.
    void attribute(const VarInfo &result);
    // Any thread; NoStatus until an exchange covering the variable ended.
    qint32 lastStatus(qint32 index) const;

private:
    // A request the driver reported on, as far as the variables are concerned.
    struct Span {
        qint32 station, area, address, count, kind;
        bool operator==(const Span &other) const
        {
            return station == other.station && area == other.area && address == other.address &&
                   count == other.count && kind == other.kind;
        }
    };
    friend uint qHash(const Span &span, uint seed);

    // The variables a request covers, looked up once per distinct request.
    const QVector<qint32> &variablesIn(const Span &span);

    const HostConfig &settings;
    QHash<Span, QVector<qint32>> spanVariables;
    std::unique_ptr<std::atomic<qint32>[]> statuses;
};

} // namespace host

#endif
