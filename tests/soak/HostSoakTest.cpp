// Host soak: vantrell-host's own loop (its thread, back-off, retries per
// request) with the built driver against the simulated PLC, over a
// pseudo-terminal and over Modbus TCP, three stations of which the third
// never answers, while the others spoil replies with exceptions and late
// answers and their values change. It checks that the dead station is left
// alone but for its probes, that the live ones give nothing up (an exception
// ends only the request it refuses), that writes to them are done, and that
// at the end the image holds the PLC's values.
#include "TestVariable.h"
#include "runtime/DriverLibrary.h"
#include "runtime/Host.h"
#include "runtime/Status.h"
#include "tool/Simulator.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QMutex>

#include <random>

namespace {

struct Tally : host::ExchangeObserver {
    void exchanged(const host::ExchangeEvent &event) override
    {
        QMutexLocker lock(&mutex);
        const qint32 station = event.request.scope.station;
        if (event.transmitted)
            ++sent[station];
        if (host::DropsQueuedWork(event.result))
            ++givenUp[station];
        if (host::IsRefusal(event.result))
            ++refused[station];
    }
    qint32 sentTo(qint32 station)
    {
        QMutexLocker lock(&mutex);
        return sent[station];
    }
    qint32 givenUpBy(qint32 station)
    {
        QMutexLocker lock(&mutex);
        return givenUp[station];
    }
    qint32 refusedBy(qint32 station)
    {
        QMutexLocker lock(&mutex);
        return refused[station];
    }
    QMutex mutex;
    qint32 sent[4] = {};
    qint32 givenUp[4] = {};
    qint32 refused[4] = {};
};

struct SoakLink {
    const char *name;
    bool modbusTcp;
};

class HostSoak : public ::testing::TestWithParam<SoakLink> {};

TEST_P(HostSoak, DeadStationIsLeftAloneWhileTheLiveOnesKeepTheirValues)
{
    const bool modbusTcp = GetParam().modbusTcp;
    host::Simulator plc;
    QString link;
    QString error;
    ASSERT_TRUE(plc.start(QStringLiteral(PLCSIM_PATH),
                          {modbusTcp ? QStringLiteral("--modbus-tcp") : QStringLiteral("--pty"),
                           modbusTcp ? QStringLiteral("0") : QStringLiteral("--baud=115200"),
                           QStringLiteral("--control"), QStringLiteral("--stations"),
                           QStringLiteral("1,2,3"), QStringLiteral("--fault"),
                           QStringLiteral("silent:station=3"), QStringLiteral("--fault"),
                           QStringLiteral("exception:every=13"), QStringLiteral("--fault"),
                           QStringLiteral("late:ms=10:every=17")},
                          &link, &error))
        << error.toStdString();

    host::HostConfig config;
    if (modbusTcp) {
        config.linkType = host::LinkType::ModbusTcp;
        config.tcp.host = link.section(QLatin1Char(':'), 0, 0);
        config.tcp.port = quint16(link.section(QLatin1Char(':'), 1).toUInt());
    } else {
        config.serial.device = link;
        config.serial.line.baud = 115200;
    }
    config.multiStation = true;
    config.maxWords = 8;
    config.retryLimit = 2;
    config.responseTimeoutMs = 100;
    config.pollIntervalMs = 0;
    config.backOffMs = 200;
    config.backOffMaxMs = 1600;
    for (qint32 station = 1; station <= 3; ++station) {
        const QByteArray name = "S" + QByteArray::number(station);
        config.variables.append(PlcVariable(name + "Words", AreaMW, "0", 12, station));
        config.variables.append(PlcVariable(name + "Coils", AreaQX, "0.0", 16, station));
        config.variables.append(PlcVariable(name + "Set", AreaQW, "0", 1, station));
    }
    host::DriverLibrary library;
    ASSERT_TRUE(library.load(QStringLiteral(DRIVER_PATH), &error)) << error.toStdString();
    host::Host host(library.api(), config, host::MakeLink(config));
    Tally tally;
    host.addExchangeObserver(&tally);
    ASSERT_TRUE(host.setUp(&error)) << error.toStdString();
    ASSERT_TRUE(host.start(&error)) << error.toStdString();

    // Eight seconds: the PLC's values change, the screens write the live
    // stations' setpoints and one the dead station's.
    std::mt19937 random(7);
    QDeadlineTimer soak(8000);
    qint32 writesDone = 0;
    while (!soak.hasExpired()) {
        const qint32 station = 1 + qint32(random() % 2);
        ASSERT_EQ(plc.command(QStringLiteral("set hreg %1 %2 @%3")
                                  .arg(3000 + qint32(random() % 12))
                                  .arg(random() % 65536)
                                  .arg(station)),
                  QStringLiteral("OK"));
        const qint32 set = host.find(QStringLiteral("S%1Set").arg(station));
        const qint32 value = qint32(random() % 65536);
        QByteArray data; // host side: low byte first
        data.append(char(value & 0xFF));
        data.append(char(value >> 8));
        // A write the PLC refuses (an injected exception) fails at once, with
        // nothing else lost; the screen writes it again.
        host::Outcome outcome = host.wait(host.write(set, data, 1), 5000);
        for (int again = 0; again < 3 && outcome.state == host::TicketState::Failed; ++again)
            outcome = host.wait(host.write(set, data, 1), 5000);
        EXPECT_EQ(outcome.state, host::TicketState::Done)
            << host::TicketStateText(outcome.state).toStdString();
        writesDone += outcome.state == host::TicketState::Done;
        EXPECT_EQ(plc.command(QStringLiteral("get hreg 0 1 @%1").arg(station)),
                  QStringLiteral("OK %1").arg(value));
    }
    // The values stand still now: two more whole passes read them.
    host.waitForCycle(host.counters().cycles + 2, 10000);
    host.stop();

    // The dead station: its first request with retries, then one probe per
    // back-off time (0.2 s doubling to 1.6 s: at most a dozen in 8 s).
    EXPECT_GE(tally.sentTo(3), 3);
    EXPECT_LE(tally.sentTo(3), 3 + 12);
    EXPECT_GT(host.counters().skipped, 100u);
    EXPECT_GT(writesDone, 20);
    for (qint32 station : {1, 2}) {
        EXPECT_GT(tally.sentTo(station), 500) << station;
        EXPECT_EQ(tally.givenUpBy(station), 0) << station;
        EXPECT_GT(tally.refusedBy(station), 0) << station;
        for (const char *suffix : {"Words", "Coils"}) {
            const qint32 index =
                host.find(QStringLiteral("S%1%2").arg(station).arg(QLatin1String(suffix)));
            const host::VariableConfig &variable = host.variable(index);
            QByteArray image;
            ASSERT_TRUE(host.fetch(index, &image));
            const QString table =
                host::IsBitArea(variable.area) ? QStringLiteral("coil") : QStringLiteral("hreg");
            const qint32 first = host::IsBitArea(variable.area) ? 0 : 3000;
            const QStringList plcValues = plc.command(QStringLiteral("get %1 %2 %3 @%4")
                                                          .arg(table)
                                                          .arg(first)
                                                          .arg(variable.count)
                                                          .arg(station))
                                              .split(QLatin1Char(' '))
                                              .mid(1);
            QStringList shown;
            for (qint32 value :
                 host::DecodeValues(image, variable.area, variable.count, host::DisplayFormat::Dec))
                shown.append(QString::number(value));
            EXPECT_EQ(shown, plcValues) << variable.name.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, HostSoak,
                         ::testing::Values(SoakLink{"Serial", false}, SoakLink{"ModbusTcp", true}),
                         [](const ::testing::TestParamInfo<SoakLink> &link) {
                             return std::string(link.param.name);
                         });

} // namespace
