// A reply left unread on the line by an earlier master that was killed
// before it read it: the host must not take it for the answer to its first
// request, which would shift every later exchange by one.

#include "PeerFixture.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace integration;

// Sends the request as another master on the line and leaves it when the
// reply is waiting in the line, unread. The simulator keeps its terminal
// side open, so the reply stays where the next master will find it.
qint32 LeaveReplyUnread(const QString &device, const QByteArray &request, qint32 replyLength)
{
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    qint32 waiting = 0;
    if (::write(fd, request.constData(), size_t(request.size())) == request.size()) {
        QDeadlineTimer deadline(10000);
        while (waiting < replyLength && !deadline.hasExpired()) {
            pollfd readable{fd, POLLIN, 0};
            ::poll(&readable, 1, 50);
            int count = 0;
            if (::ioctl(fd, FIONREAD, &count) == 0)
                waiting = count;
        }
    }
    ::close(fd);
    return waiting;
}

using StaleReply = PeerTest;

TEST_F(StaleReply, LeftOnTheLineDoesNotShiftTheExchanges)
{
    const QString link = startPlcsim({QStringLiteral("--pty")});
    ASSERT_FALSE(link.isEmpty());
    setPeer(AreaMW, 0, {0xDEAD}, 1);
    setPeer(AreaQW, 0, {0x1111}, 1);
    // The earlier master asked for MW 0 (register 3000) and got 0xDEAD.
    const QByteArray staleRequest = QByteArray::fromHex("01030BB80001060B");
    ASSERT_EQ(LeaveReplyUnread(link, staleRequest, 7), 7);
    setPeer(AreaMW, 0, {1234}, 1);

    host::HostConfig settings = serialConfig(link);
    // Both blocks are answered with 7 bytes: the stale reply fits either.
    settings.variables = {PlcVariable("Recipe", AreaMW, "0", 1),
                          PlcVariable("Hold", AreaQW, "0", 1)};
    ASSERT_TRUE(startHost(settings));
    ASSERT_TRUE(stepUntil([&] { return everyVariableRead(3); }));

    const QByteArray stale = QByteArray::fromHex("010302DEAD");
    for (const Exchange &exchange : exchanges()) {
        EXPECT_EQ(exchange.status, StatusOk) << Describe(exchange).toStdString();
        // Each reply answers its own request: same station, same function.
        EXPECT_EQ(exchange.reply.left(2), exchange.frame.left(2))
            << Describe(exchange).toStdString();
        EXPECT_FALSE(exchange.reply.startsWith(stale)) << Describe(exchange).toStdString();
    }
    EXPECT_EQ(imageValues(AreaMW, 0, 1, 1), QVector<qint32>{1234});
    EXPECT_EQ(imageValues(AreaQW, 0, 1, 1), QVector<qint32>{0x1111});
}

} // namespace
