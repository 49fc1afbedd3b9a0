// Several screen threads using the host at once while it polls: writes,
// one-shot reads and fetches from any thread, as an HMI's screens do.

#include "EndToEnd.h"
#include "runtime/Status.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace hosttest;
using host::TicketState;

TEST_F(EndToEnd, ScreenThreadsWriteReadAndFetchWhileTheHostPolls)
{
    const QString pty = startSimulator(
        {QStringLiteral("--pty"), QStringLiteral("--control"), QStringLiteral("--changing")});
    ASSERT_FALSE(pty.isEmpty());
    host::HostConfig hostConfig = serialConfig(pty);
    hostConfig.silence = false;
    hostConfig.variables = {
        PlcVariable("W0", AreaMW, "0", 1),    PlcVariable("W1", AreaMW, "2", 1),
        PlcVariable("W2", AreaQW, "10", 2),   PlcVariable("Bits", AreaMX, "4.0", 4),
        PlcVariable("Ticks", AreaIW, "0", 1), PlcVariable("Light", AreaIX, "0.0", 8)};
    ASSERT_TRUE(startHost(hostConfig));

    constexpr int rounds = 20;
    std::atomic<int> notDone{0};
    std::vector<std::thread> screens;
    // Writers: each its own variable, so its last value is known.
    for (const char *name : {"W0", "W1", "W2", "Bits"}) {
        screens.emplace_back([this, name, &notDone] {
            const qint32 index = host->find(QLatin1String(name));
            const host::VariableConfig &variable = host->variable(index);
            for (int round = 1; round <= rounds; ++round) {
                QByteArray data;
                for (qint32 unit = 0; unit < variable.count; ++unit) {
                    if (host::IsBitArea(variable.area)) {
                        data.append(char((round + unit) % 2));
                    } else {
                        data.append(char(round + unit));
                        data.append(char(index));
                    }
                }
                if (host->wait(host->write(index, data, variable.count), DeadlineMs).state !=
                    TicketState::Done)
                    ++notDone;
            }
        });
    }
    // A reader asking one-shot reads, and a screen fetching values (one by
    // one, and all at once as a table does) and statuses all the time (while
    // the writes bring the statuses new ranges).
    screens.emplace_back([this, &notDone] {
        for (int round = 0; round < rounds; ++round) {
            const qint32 index =
                host->find(round % 2 ? QStringLiteral("Ticks") : QStringLiteral("Light"));
            if (host->wait(host->readOnce(index), DeadlineMs).state != TicketState::Done)
                ++notDone;
        }
    });
    std::atomic<bool> writersDone{false};
    std::atomic<int> fetched{0};
    std::atomic<int> unread{0}; // read, yet without a status
    std::thread fetcher([this, &writersDone, &fetched, &unread] {
        QByteArray data;
        while (!writersDone) {
            const host::FetchedValues all(*host,
                                          std::vector<bool>(size_t(host->variableCount()), true));
            for (qint32 i = 0; i < host->variableCount(); ++i) {
                fetched += host->fetch(i, &data) ? 1 : 0;
                fetched += all.data(i, &data) ? 1 : 0;
                if (host->hasBeenRead(i) && host->lastStatus(i) == host::NoStatus)
                    ++unread;
            }
            host->waitForCycle(host->counters().cycles, 100);
        }
    });
    for (std::thread &screen : screens)
        screen.join();
    writersDone = true;
    fetcher.join();

    EXPECT_EQ(notDone, 0);
    EXPECT_GT(fetched, 0);
    EXPECT_EQ(unread, 0);
    // The last value of every writer is what the PLC holds.
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 3000 2")),
              QStringLiteral("OK %1 %2").arg(rounds).arg(256 + rounds));
    EXPECT_EQ(simulator.command(QStringLiteral("get hreg 5 2")),
              QStringLiteral("OK %1 %2").arg(2 * 256 + rounds).arg(2 * 256 + rounds + 1));
    EXPECT_EQ(simulator.command(QStringLiteral("get coil 3032 4")), QStringLiteral("OK 0 1 0 1"));
    EXPECT_EQ(host->counters().failures, 0u);
}

} // namespace
