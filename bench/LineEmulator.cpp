// A serial line between two pseudo-terminals, as fast as a real one and no
// faster: every byte takes ten bit times (start bit, eight data bits, stop
// bit) on the wire at the given baud rate, bytes go back to back, and a byte
// is delivered when its last bit has arrived. Both directions have a wire of
// their own, as on a full-duplex line.
//
//   vantrell-bench-line --device PATH --baud B
//
// PATH is the far end's pseudo-terminal (the simulated PLC's); the program
// makes a pseudo-terminal for the near end (the master under test) and
// prints 'PTY <path>', then relays until SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

using Nanos = std::int64_t;

Nanos now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return Nanos(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool makeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// One direction of the line.
class Wire {
public:
    Wire(int from, int to, Nanos byteTime) : source(from), sink(to), perByte(byteTime) {}

    // Takes what the sender has written.
    void take()
    {
        unsigned char buffer[512];
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got <= 0)
            return;
        const Nanos arrived = now();
        for (ssize_t i = 0; i < got; ++i) {
            // A byte goes on the wire when it is written or when the one
            // before it has left, whichever is later.
            freeAt = (freeAt > arrived ? freeAt : arrived) + perByte;
            pending.push_back(Byte{buffer[i], freeAt});
        }
    }

    // Hands on every byte whose last bit has arrived.
    void deliver(Nanos at)
    {
        unsigned char out[512];
        size_t n = 0;
        while (!pending.empty() && pending.front().due <= at && n < sizeof out) {
            out[n++] = pending.front().value;
            pending.pop_front();
        }
        size_t done = 0;
        while (done < n) {
            const ssize_t wrote = write(sink, out + done, n - done);
            if (wrote > 0)
                done += size_t(wrote);
            else if (wrote < 0 && errno == EINTR)
                continue;
            else
                break; // nobody takes the bytes in: they are lost, as on a line
        }
    }

private:
    struct Byte {
        unsigned char value;
        Nanos due;
    };

    int source;
    int sink;
    Nanos perByte;
    Nanos freeAt = 0;
    std::deque<Byte> pending;
};

int usage()
{
    std::fprintf(stderr, "usage: vantrell-bench-line --device PATH --baud B\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string device;
    long baud = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--device") == 0)
            device = argv[i + 1];
        else if (std::strcmp(argv[i], "--baud") == 0)
            baud = std::strtol(argv[i + 1], nullptr, 10);
        else
            return usage();
    }
    if (device.empty() || baud <= 0 || argc % 2 == 0)
        return usage();

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int far = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (far < 0 || !makeRaw(far)) {
        std::fprintf(stderr, "vantrell-bench-line: cannot open %s: %s\n", device.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const int near = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (near < 0 || grantpt(near) != 0 || unlockpt(near) != 0) {
        std::fprintf(stderr, "vantrell-bench-line: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string nearPath = ptsname(near);
    // Held open so that the master stays usable while the program under test
    // opens and closes its end.
    const int nearHold = open(nearPath.c_str(), O_RDWR | O_NOCTTY);
    if (nearHold < 0 || !makeRaw(nearHold)) {
        std::fprintf(stderr, "vantrell-bench-line: cannot set up %s\n", nearPath.c_str());
        return 1;
    }
    std::printf("PTY %s\n", nearPath.c_str());
    std::fflush(stdout);

    const Nanos byteTime = Nanos(10) * 1000000000 / baud;
    Wire toFar(near, far, byteTime);
    Wire toNear(far, near, byteTime);
    // The relay spins on its descriptors (one core busy while it runs): a
    // wire takes a byte the moment it is sent and hands it over the moment
    // its last bit is in, and waking up from a sleep would add the
    // scheduler's latency to both, which no wire has.
    const timespec noWait{0, 0};
    while (!stopRequested) {
        pollfd fds[2] = {{near, POLLIN, 0}, {far, POLLIN, 0}};
        const int ready = ppoll(fds, 2, &noWait, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            if ((fds[0].revents & POLLIN) != 0)
                toFar.take();
            if ((fds[1].revents & POLLIN) != 0)
                toNear.take();
            if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0)
                break; // the far end has gone
        }
        const Nanos at = now();
        toFar.deliver(at);
        toNear.deliver(at);
    }
    close(nearHold);
    close(near);
    close(far);
    return 0;
}
