/*
 * Carries bytes between two pseudo-terminals on a thread of its own. open() prepares both pairs
 * and a wake pipe and then starts run(), which waits on the two master sides and has forward()
 * copy what arrived on one to the other, directly or through the wire model. The destructor wakes
 * and joins that thread before it closes the descriptors the thread uses.
 */
#include "PtyRelay.h"

#include "UartWire.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace integration {

namespace {

// Reads errno, so call it straight after the failing call.
QString SystemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes everything, waiting for room when the terminal's queue is full.
void WriteAll(int fd, const char *bytes, qint64 size)
{
    // A write may take only part: of 10 bytes with 6 taken, the pointer moves on 6 and 4 remain
    // for the next turn.
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(size));
        if (written > 0) {
            bytes += written;
            size -= written;
            continue;
        }
        // On any other error the rest of the bytes is dropped.
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, 100);
    }
}

// The character format a side set on its terminal, as far as the kernel
// keeps it for a pseudo-terminal.
host::LineSettings FormatOf(int master)
{
    static const struct {
        speed_t speed;
        qint32 baud;
    } rates[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                 {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    host::LineSettings format;
    termios settings{};
    if (tcgetattr(master, &settings) != 0)
        return format;
    // A speed outside the table leaves the default baud of LineSettings in place.
    for (const auto &rate : rates) {
        if (cfgetospeed(&settings) == rate.speed)
            format.baud = rate.baud;
    }
    format.stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return format;
}

} // namespace

PtyRelay::~PtyRelay()
{
    // The thread exists only if open() succeeded; after a failed open() the descriptors never
    // obtained are still -1 and are skipped below.
    if (thread.joinable()) {
        const char stop = 0;
        (void)!::write(wakeWrite, &stop, 1);
        thread.join();
    }
    for (int fd : {masters[0], masters[1], terminals[0], terminals[1], wakeRead, wakeWrite}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool PtyRelay::open(QString *error)
{
    for (int side = 0; side < 2; ++side) {
        masters[side] = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (masters[side] < 0 || grantpt(masters[side]) != 0 || unlockpt(masters[side]) != 0) {
            *error = SystemError("pseudo-terminal");
            return false;
        }
        const char *name = ptsname(masters[side]);
        if (!name) {
            *error = SystemError("ptsname");
            return false;
        }
        // Copied at once, because ptsname may reuse its buffer on the next pass.
        devices[side] = QString::fromLocal8Bit(name);
        // Raw terminal: bytes pass unchanged, nothing is echoed back.
        terminals[side] = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios settings{};
        if (terminals[side] < 0 || tcgetattr(terminals[side], &settings) != 0) {
            *error = SystemError(name);
            return false;
        }
        cfmakeraw(&settings);
        if (tcsetattr(terminals[side], TCSANOW, &settings) != 0) {
            *error = SystemError(name);
            return false;
        }
    }
    int wake[2];
    if (::pipe(wake) != 0) {
        *error = SystemError("pipe");
        return false;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    // Started last, so that the thread finds every descriptor set and a failed open() leaves no
    // thread behind.
    thread = std::thread([this] { run(); });
    return true;
}

void PtyRelay::run()
{
    for (;;) {
        pollfd fds[3] = {{masters[A], POLLIN, 0}, {masters[B], POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the data, so a stop request wins over bytes still waiting.
        if (fds[2].revents != 0)
            return;
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents & POLLIN)
                forward(Side(side));
        }
    }
}

void PtyRelay::forward(Side from)
{
    char chunk[1024];
    // Whatever exceeds 1024 bytes stays queued and makes the next poll return at once.
    const ssize_t got = ::read(masters[from], chunk, sizeof chunk);
    if (got <= 0)
        return;
    const int to = masters[from == A ? B : A];
    if (!wireModelled) {
        WriteAll(to, chunk, got);
        return;
    }
    // Both formats are read afresh for each chunk, so a changed baud rate counts from the next
    // chunk on.
    const QByteArray received =
        hosttest::ReceivedAs(QByteArray(chunk, int(got)), FormatOf(masters[from]), FormatOf(to));
    WriteAll(to, received.constData(), received.size());
}

} // namespace integration
