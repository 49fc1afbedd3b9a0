#ifndef VANTRELL_HOST_LINELOOP_H
#define VANTRELL_HOST_LINELOOP_H

#include "Clock.h"
#include "CycleCounter.h"
#include "DriverApi.h"
#include "ExchangeObserver.h"
#include "HostConfig.h"
#include "LineDiscipline.h"
#include "Link.h"
#include "Tickets.h"
#include "VariableStatus.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>

namespace host {

struct Counters {
    quint64 exchanges = 0; // requests sent and handed back to the driver
    quint64 retries = 0;   // exchanges the driver will send again (status 0)
    quint64 failures = 0;  // exchanges given up (final failure codes)
    quint64 cycles = 0;    // completed poll cycles (ComInfo.cycleDone)
};

// The communication thread's loop: the driver's next request out on the
// line, what came back into DataCom, and the result passed on to the
// variables' statuses, the screens' tickets, the cycle count and the
// subscribed observers.
class LineLoop {
public:
    LineLoop(const DriverApi &driver, ComInfo &info, Link &link, Clock &clock,
             const HostConfig &settings, TicketBook &tickets, VariableStatus &statuses,
             CycleCounter &cycles);

    // Before the loop runs; the observer must outlive it.
    void addObserver(ExchangeObserver *observer);
    // One turn: one exchange, or the idle wait when there is nothing to send.
    void step();

    // Any thread.
    Counters counters() const; // without cycles
    QString linkError() const;

private:
    qint32 transmit(const ComRequest &request);
    const VarInfo &handBack(qint32 received);
    void account(const VarInfo &result);
    void tell(const ComRequest &request, const VarInfo &result, bool transmitted);
    void noteCycle();

    const DriverApi &driver;
    ComInfo &info;
    Clock &clock;
    const HostConfig &settings;
    TicketBook &tickets;
    VariableStatus &statuses;
    CycleCounter &cycles;
    LineDiscipline discipline;
    QVector<ExchangeObserver *> observers;

    QByteArray reply; // communication thread only; keeps its capacity
    std::atomic<quint64> exchanges{0}, retries{0}, failures{0};

    mutable QMutex errorMutex;
    QString lastLinkError;
};

} // namespace host

#endif
