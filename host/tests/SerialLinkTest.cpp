// The serial link's RS-485 settings reaching the port, on a pseudo-terminal:
// the port's control calls are seen through a recording PortControl (a
// pseudo-terminal itself refuses them, which gives the error that names the
// setting).

#include "runtime/Link.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using host::Rs485Settings;

struct RecordingControl : host::PortControl {
    int setRs485(int, const Rs485Settings &settings) override
    {
        calls.append(QStringLiteral("rs485 %1 before %2 after %3")
                         .arg(settings.rtsHighOnSend ? "high" : "low")
                         .arg(settings.delayBeforeSendMs)
                         .arg(settings.delayAfterSendMs));
        return refuse;
    }
    int setRts(int, bool high) override
    {
        calls.append(high ? QStringLiteral("rts high") : QStringLiteral("rts low"));
        return refuse;
    }
    int drainOutput(int) override
    {
        calls.append(QStringLiteral("drain"));
        return 0;
    }
    QStringList calls;
    int refuse = 0;
};

class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        settings.device = QString::fromLocal8Bit(ptsname(master));
        settings.line.baud = 115200;
    }
    void TearDown() override
    {
        if (master >= 0)
            ::close(master);
    }

    // What reached the other end of the line within a second.
    QByteArray received(qint32 size)
    {
        QByteArray bytes;
        while (bytes.size() < size) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 1000) <= 0)
                break;
            char chunk[64];
            const ssize_t got = ::read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            bytes.append(chunk, qint32(got));
        }
        return bytes;
    }

    int master = -1;
    host::SerialSettings settings;
    RecordingControl control;
};

TEST_F(SerialLinkTest, Rs485SettingsReachThePort)
{
    const struct {
        Rs485Settings::Mode mode;
        bool highOnSend;
        QStringList atOpen, perFrame;
    } cases[] = {
        {Rs485Settings::Mode::Off, true, {}, {}},
        {Rs485Settings::Mode::Kernel, true, {QStringLiteral("rs485 high before 2 after 3")}, {}},
        {Rs485Settings::Mode::Kernel, false, {QStringLiteral("rs485 low before 2 after 3")}, {}},
        // RTS at the receiving level from the start; raised for each frame,
        // dropped once the frame has left the port.
        {Rs485Settings::Mode::Rts,
         true,
         {QStringLiteral("rts low")},
         {QStringLiteral("rts high"), QStringLiteral("drain"), QStringLiteral("rts low")}},
        {Rs485Settings::Mode::Rts,
         false,
         {QStringLiteral("rts high")},
         {QStringLiteral("rts low"), QStringLiteral("drain"), QStringLiteral("rts high")}},
    };
    const QByteArray frame("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
    for (const auto &c : cases) {
        settings.rs485.mode = c.mode;
        settings.rs485.rtsHighOnSend = c.highOnSend;
        settings.rs485.delayBeforeSendMs = 2;
        settings.rs485.delayAfterSendMs = 3;
        control.calls.clear();
        std::unique_ptr<host::Link> link = host::MakeSerialLink(settings, &control);
        QString error;
        ASSERT_TRUE(link->open(&error)) << error.toStdString();
        EXPECT_EQ(control.calls, c.atOpen) << int(c.mode) << c.highOnSend;
        control.calls.clear();
        ASSERT_TRUE(link->write(frame.constData(), frame.size()));
        EXPECT_EQ(control.calls, c.perFrame) << int(c.mode) << c.highOnSend;
        EXPECT_EQ(received(frame.size()), frame);
        link->close();
    }
}

// A port that refuses the mode (a pseudo-terminal refuses both) is an error
// that names the setting and the choices.
TEST_F(SerialLinkTest, PortThatRefusesRs485NamesTheSetting)
{
    for (const auto mode : {Rs485Settings::Mode::Kernel, Rs485Settings::Mode::Rts}) {
        settings.rs485.mode = mode;
        std::unique_ptr<host::Link> link = host::MakeSerialLink(settings);
        QString error;
        EXPECT_FALSE(link->open(&error));
        EXPECT_FALSE(link->isOpen());
        EXPECT_TRUE(
            error.startsWith(QStringLiteral("link.rs485.mode \"%1\": the port refuses")
                                 .arg(mode == Rs485Settings::Mode::Kernel ? QStringLiteral("kernel")
                                                                          : QStringLiteral("rts"))))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("\"off\" for an adapter that switches")))
            << error.toStdString();
    }
    // And with a refusing control: the same, and the port is closed again.
    settings.rs485.mode = Rs485Settings::Mode::Kernel;
    control.refuse = EINVAL;
    std::unique_ptr<host::Link> link = host::MakeSerialLink(settings, &control);
    QString error;
    EXPECT_FALSE(link->open(&error));
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(strerror(EINVAL)))) << error.toStdString();
}

// The exchange's own calls on the port: a frame goes out whole, a reply
// comes in, a silent line times out, and a port that disappears (the other
// end of the pseudo-terminal closed, as a USB adapter pulled out) fails the
// read and closes the link instead of reading nothing for ever.
TEST_F(SerialLinkTest, ExchangeCallsAndAPortThatDisappears)
{
    std::unique_ptr<host::Link> link = host::MakeSerialLink(settings);
    QString error;
    ASSERT_TRUE(link->open(&error)) << error.toStdString();
    const QByteArray frame("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
    ASSERT_TRUE(link->write(frame.constData(), frame.size()));
    EXPECT_EQ(received(frame.size()), frame);

    const QByteArray reply("\x01\x03\x02\x12\x34\xB5\x33", 7);
    ASSERT_EQ(::write(master, reply.constData(), size_t(reply.size())), reply.size());
    QByteArray got;
    char buffer[64];
    for (qint32 n = 1; n > 0 && got.size() < reply.size();) {
        n = link->read(buffer, qint32(sizeof buffer), 1000);
        got.append(buffer, qMax(n, 0));
    }
    EXPECT_EQ(got, reply);
    EXPECT_EQ(link->read(buffer, qint32(sizeof buffer), 20), 0);
    EXPECT_TRUE(link->isOpen());

    ::close(master);
    master = -1;
    EXPECT_EQ(link->read(buffer, qint32(sizeof buffer), 1000), -1);
    EXPECT_FALSE(link->isOpen());
}

// A pseudo-terminal refuses parity: the link opens as the port allows,
// carries frames, and says which setting it could not make; settings the
// port takes give no warning.
TEST_F(SerialLinkTest, PortThatRefusesParityOpensWithAWarningNamingIt)
{
    const struct {
        char parity;
        const char *warning; // nullptr: none
    } cases[] = {{'N', nullptr}, {'E', "refuses parity even"}};
    for (const auto &c : cases) {
        settings.line.parity = c.parity;
        std::unique_ptr<host::Link> link = host::MakeSerialLink(settings, &control);
        QString error;
        ASSERT_TRUE(link->open(&error)) << c.parity << ": " << error.toStdString();
        const QStringList warnings = link->openWarnings();
        if (c.warning == nullptr) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(warnings.size(), 1) << c.parity;
            EXPECT_TRUE(warnings.first().startsWith(settings.device + QLatin1Char(' ') +
                                                    QLatin1String(c.warning)))
                << warnings.first().toStdString();
            EXPECT_TRUE(
                warnings.first().endsWith(QLatin1String("a pseudo-terminal carries no parity")))
                << warnings.first().toStdString();
        }
        ASSERT_TRUE(link->write("\x01\x03", 2));
        EXPECT_EQ(received(2), QByteArray("\x01\x03", 2)) << c.parity;
        link->close();
    }
}

} // namespace
