/*
 * Provides the fixture that runs a real simulator process, the loaded driver and the host
 * together. A test first starts the simulator, puts the address it announced into a HostConfig,
 * and then calls startHost, which loads the driver, builds the host on its function table and
 * starts polling. After that, waitUntil lets cycles pass until the image shows what the test
 * expects, and the helpers that read or write go by variable name through the same host. They need
 * a host that has been built.
 */
#ifndef VANTRELL_HOST_TESTS_ENDTOEND_H
#define VANTRELL_HOST_TESTS_ENDTOEND_H

// The host with the built driver library against vantrell-plcsim.

#include "TestVariable.h"
#include "runtime/DriverLibrary.h"
#include "runtime/Host.h"
#include "runtime/Values.h"
#include "tool/Simulator.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <functional>

namespace hosttest {

class EndToEnd : public ::testing::Test {
protected:
    // Bounds both waitUntil and the wait for a write to complete.
    static constexpr qint32 DeadlineMs = 20000;

    // Starts the simulator; gives what it announced (pty path or host:port).
    QString startSimulator(const QStringList &arguments)
    {
        QString link;
        QString error;
        // EXPECT and not ASSERT, since ASSERT needs a function returning void. A failed start is
        // recorded and the test goes on, so callers check the returned text themselves.
        EXPECT_TRUE(simulator.start(QStringLiteral(PLCSIM_PATH), arguments, &link, &error))
            << error.toStdString();
        return link;
    }

    static host::HostConfig serialConfig(const QString &pty)
    {
        host::HostConfig config;
        config.serial.device = pty;
        config.serial.line.baud = 115200;
        config.retryLimit = 3;
        config.responseTimeoutMs = 1000;
        return config;
    }

    bool startHost(const host::HostConfig &hostConfig)
    {
        config = hostConfig;
        QString error;
        if (!driver.load(QStringLiteral(DRIVER_PATH), &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        host.reset(new host::Host(driver.api(), config, host::MakeLink(config)));
        // setUp must succeed before start is tried; the short circuit leaves error holding the
        // text of whichever failed.
        if (!host->setUp(&error) || !host->start(&error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        return true;
    }

    // Waits, a poll cycle at a time, until the condition holds.
    bool waitUntil(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(DeadlineMs);
        while (!condition()) {
            // The condition is tested before the deadline, so one that already holds succeeds at
            // once, and one met during the last wait still counts.
            if (deadline.hasExpired())
                return false;
            host->waitForCycle(host->counters().cycles, 200);
        }
        return true;
    }

    // Decodes the variable's current image bytes by its area, count and format. An unknown name or
    // a failed fetch gives an empty vector, which then differs from the values a test expects.
    QVector<qint32> values(const char *name)
    {
        const qint32 index = host->find(QLatin1String(name));
        EXPECT_GE(index, 0) << name;
        QByteArray data;
        if (index < 0 || !host->fetch(index, &data))
            return {};
        const host::VariableConfig &variable = host->variable(index);
        return host::DecodeValues(data, variable.area, variable.count, variable.format);
    }

    qint32 status(const char *name) { return host->lastStatus(host->find(QLatin1String(name))); }

    // Parses the text by the variable's area and count, queues the write and blocks for its
    // outcome. For a two-word variable "7,-8" gives two registers, 7 and 65528. The index is not
    // checked here, so the name must be a configured one.
    host::Outcome write(const char *name, const char *text)
    {
        const qint32 index = host->find(QLatin1String(name));
        const host::VariableConfig &variable = host->variable(index);
        QByteArray data;
        qint32 count = 0;
        QString error;
        EXPECT_TRUE(host::ParseWriteValues(QLatin1String(text), variable.area, variable.count,
                                           &data, &count, &error))
            << error.toStdString();
        return host->wait(host->write(index, data, count), DeadlineMs);
    }

    void TearDown() override
    {
        // The host is null when a test ended before building it. It is stopped before the
        // simulator, so that it is not left polling a PLC that has gone.
        if (host)
            host->stop();
        host.reset();
        simulator.stop();
    }

    host::Simulator simulator;
    // Members are destroyed in reverse order, so driver must stay declared before host, which
    // calls through the driver's function table.
    host::DriverLibrary driver;
    host::HostConfig config;
    std::unique_ptr<host::Host> host;
};

} // namespace hosttest

#endif
