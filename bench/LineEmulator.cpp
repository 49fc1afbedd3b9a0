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
// prints 'PTY <path>', then relays until SIGTERM or SIGINT. On its way out
// it prints where the time of the exchanges went (see ExchangeLog), as the
// median and the mean of each stretch in microseconds, and how many of the
// master's gaps were shorter than the frame gap:
//
//   LINE exchanges N period MED MEAN request-late MED MEAN answer MED MEAN
//        reply-late MED MEAN gap MED MEAN short-gaps N
#include "Stopwatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <numeric>
#include <poll.h>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int)
{
    stopRequested = 1;
}

using bench::Nanos;
using bench::Now;

bool MakeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// A run of bytes on one wire, back to back: a frame.
struct Burst {
    Nanos taken = 0;     // when its first byte had come in from the sender
    Nanos due = 0;       // when its last bit was in
    Nanos delivered = 0; // when its last byte began to be handed on
};

// One direction of the line.
class Wire {
public:
    Wire(int from, int to, Nanos byteTime) : source(from), sink(to), perByte(byteTime) {}

    // Takes what the sender has written; true when it begins a burst.
    bool take()
    {
        unsigned char buffer[512];
        const ssize_t got = read(source, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        const Nanos arrived = Now();
        const bool begins = pending.empty() && freeAt <= arrived;
        if (begins)
            current.taken = arrived;
        for (ssize_t i = 0; i < got; ++i) {
            // A byte goes on the wire when it is written or when the one
            // before it has left, whichever is later.
            freeAt = std::max(freeAt, arrived) + perByte;
            pending.push_back(Byte{buffer[i], freeAt});
        }
        return begins;
    }

    // Hands on every byte whose last bit has arrived; true when that
    // ended the burst (the wire is idle).
    bool deliver(Nanos at)
    {
        unsigned char out[512];
        size_t n = 0;
        Nanos lastDue = 0;
        while (!pending.empty() && pending.front().due <= at && n < sizeof out) {
            lastDue = pending.front().due;
            out[n++] = pending.front().value;
            pending.pop_front();
        }
        if (n == 0)
            return false;
        // The receiver cannot have a byte before it is written.
        const Nanos handed = Now();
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
        if (!pending.empty())
            return false;
        current.due = lastDue;
        current.delivered = handed;
        return true;
    }

    const Burst &burst() const { return current; }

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
    Burst current;
};

// Where the time of each exchange goes, seen from the line: the request
// goes out (its wire time is fixed), the emulator hands its last byte on
// ("request-late": how long after the byte's last bit, the emulator's own
// lateness), the PLC reacts ("answer": from that hand-over until its reply
// has come in, which includes both passes through the pseudo-terminals), the
// reply takes its wire time, is handed on ("reply-late"), and the master
// waits the frame gap and writes its next request ("gap": from the reply's
// hand-over until the next request has come in; never shorter than the
// frame gap if the master keeps it, since the master cannot have read the
// last byte before it was handed on). "period" runs from one request to the
// next.
class ExchangeLog {
public:
    explicit ExchangeLog(Nanos frameGap) : leastGap(frameGap) {}

    void requestBegins(const Burst &request)
    {
        if (state == State::Replied) {
            gap.push_back(request.taken - replied);
            if (gap.back() < leastGap)
                ++shortGaps;
            period.push_back(request.taken - requested);
        }
        requested = request.taken;
        state = State::Requesting;
    }
    void requestEnds(const Burst &request)
    {
        if (state != State::Requesting)
            return;
        requestLate.push_back(request.delivered - request.due);
        delivered = request.delivered;
        state = State::Requested;
    }
    void replyBegins(const Burst &reply)
    {
        if (state != State::Requested)
            return;
        answer.push_back(reply.taken - delivered);
        state = State::Answering;
    }
    void replyEnds(const Burst &reply)
    {
        if (state != State::Answering)
            return;
        replyLate.push_back(reply.delivered - reply.due);
        replied = reply.delivered;
        state = State::Replied;
    }

    void print()
    {
        std::printf("LINE exchanges %zu", period.size());
        bench::PrintMedianAndMean("period", period);
        bench::PrintMedianAndMean("request-late", requestLate);
        bench::PrintMedianAndMean("answer", answer);
        bench::PrintMedianAndMean("reply-late", replyLate);
        bench::PrintMedianAndMean("gap", gap);
        std::printf(" short-gaps %d\n", shortGaps);
        std::fflush(stdout);
    }

private:
    enum class State { Idle, Requesting, Requested, Answering, Replied };

    Nanos leastGap;
    int shortGaps = 0;
    State state = State::Idle;
    Nanos requested = 0;
    Nanos delivered = 0;
    Nanos replied = 0;
    std::vector<Nanos> period, requestLate, answer, replyLate, gap;
};

int Usage()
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
            return Usage();
    }
    if (device.empty() || baud <= 0 || argc % 2 == 0)
        return Usage();

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int far = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (far < 0 || !MakeRaw(far)) {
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
    if (nearHold < 0 || !MakeRaw(nearHold)) {
        std::fprintf(stderr, "vantrell-bench-line: cannot set up %s\n", nearPath.c_str());
        return 1;
    }
    std::printf("PTY %s\n", nearPath.c_str());
    std::fflush(stdout);

    const Nanos byteTime = Nanos(10) * 1000000000 / baud;
    Wire toFar(near, far, byteTime);
    Wire toNear(far, near, byteTime);
    // 3.5 characters, and 1.75 ms above 19200 baud.
    ExchangeLog log(baud > 19200 ? 1750000 : byteTime * 7 / 2);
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
            if ((fds[0].revents & POLLIN) != 0 && toFar.take())
                log.requestBegins(toFar.burst());
            if ((fds[1].revents & POLLIN) != 0 && toNear.take())
                log.replyBegins(toNear.burst());
            if ((fds[1].revents & (POLLHUP | POLLERR)) != 0 && (fds[1].revents & POLLIN) == 0)
                break; // the far end has gone
        }
        const Nanos at = Now();
        if (toFar.deliver(at))
            log.requestEnds(toFar.burst());
        if (toNear.deliver(at))
            log.replyEnds(toNear.burst());
    }
    log.print();
    close(nearHold);
    close(near);
    close(far);
    return 0;
}
