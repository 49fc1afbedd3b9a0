#ifndef VANTRELL_TESTS_INTEGRATION_PEERFIXTURE_H
#define VANTRELL_TESTS_INTEGRATION_PEERFIXTURE_H

// The host stand-in with the built libvantrell.so against a real Modbus
// slave: vantrell-plcsim (libmodbus) or the pymodbus server. The test runs
// the host's communication loop itself, one turn at a time, so that after
// every exchange it can hold the bytes on the wire, the driver's status and
// the driver's image against the slave's own tables.

#include "ObservedDriver.h"
#include "PtyRelay.h"
#include "TestVariable.h"
#include "runtime/DriverLibrary.h"
#include "runtime/Host.h"
#include "tool/Simulator.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace integration {

// Where an area lies in the slave's tables: the driver puts MX and MW 3000
// coils or registers above QX and QW; word areas count bytes, two a register.
struct TableRange {
    const char *table;
    qint32 first;
};
TableRange TableRangeOf(qint32 area, qint32 address);

// Host-side values of `count` units (bits or words) from host-side data.
QVector<qint32> UnitsOf(const QByteArray &hostData, qint32 area, qint32 count);

class PeerTest : public ::testing::Test {
protected:
    static constexpr qint32 DeadlineMs = 30000;

    // vantrell-plcsim with --control; the link it announced.
    QString startPlcsim(QStringList arguments, const QVector<qint32> &stations = {1});
    // The pymodbus server on one side of a relay; the device for the host.
    // Each holding register in `limits` keeps at most its value there.
    QString startPymodbus(const QVector<qint32> &stations, const QHash<qint32, qint32> &limits = {},
                          qint32 baud = 115200);

    // A control command that must succeed.
    void tell(const QString &line);
    // Sets `values` (bits or words) at an area address of one station.
    void setPeer(qint32 area, qint32 address, const QVector<qint32> &values, qint32 station);
    QVector<qint32> peerValues(qint32 area, qint32 address, qint32 count, qint32 station);
    // The driver's image of `count` units, through GetRegisterData.
    QVector<qint32> imageValues(qint32 area, qint32 address, qint32 count, qint32 station);

    static host::HostConfig serialConfig(const QString &device);
    static host::HostConfig tcpConfig(const QString &address);
    bool startHost(const host::HostConfig &hostConfig);

    // One turn of the host's loop; every exchange it made is checked.
    void step();
    // Steps until the condition holds; false at the deadline.
    bool stepUntil(const std::function<bool()> &condition, qint32 limitMs = DeadlineMs);
    // Steps until the screen's write or one-shot read has an outcome.
    host::Outcome settle(qint32 ticket);
    host::Outcome writeUnits(const char *name, const QVector<qint32> &values);

    const QVector<Exchange> &exchanges() const { return observer->exchanges(); }
    // Successful reads of each variable's whole range since the host started.
    bool everyVariableRead(qint32 times = 1) const;
    qint32 index(const char *name) const;

    void TearDown() override;

    // After every exchange: a read answered with status 1 put exactly the
    // slave's values into the image; a confirmed write is in the slave's
    // tables (for station 0: of every station).
    void checkExchange(const Exchange &exchange);
    // After every exchange, when watchImage is set: every variable shows
    // what it showed at the start or a value that the slave has held.
    void checkImage();

    bool watchImage = true;
    QVector<qint32> peerStations{1};
    QHash<qint32, qint32> peerLimits; // holding register -> the most it keeps
    host::Simulator peer;
    PtyRelay relay;
    host::DriverLibrary library;
    std::unique_ptr<ObservedDriver> observer;
    std::unique_ptr<host::Host> host;
    host::HostConfig config;
    QVector<qint32> readsOf;                      // per variable: good reads that covered it
    QVector<QVector<QVector<qint32>>> heldBefore; // per variable: values the slave has held
    QVector<QVector<qint32>> baseline; // per variable: the image before the first exchange
    qint32 checked = 0;                // exchanges checked so far
};

} // namespace integration

#endif
