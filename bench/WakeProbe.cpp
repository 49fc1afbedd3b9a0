// What this machine adds to every exchange through the line emulator, which
// no wire has: the time a pseudo-terminal takes to pass a byte from one
// process to another, and how late a sleep ends.
//
//   vantrell-bench-wake [SAMPLES]
//
// prints one line of medians and means in microseconds:
//
//   WAKE pty-blocked MED MEAN pty-spinning MED MEAN sleep MED MEAN stalled PERCENT
//
// pty-blocked: from the start of a write() of one byte until a reader that
// waits for it in poll() has it (the PLC and the master wait so for the
// last byte of a frame); pty-spinning: the same for a reader that spins on
// non-blocking reads (the emulator does); sleep: how much later than asked a
// sleep of 1.5 ms ends with a timer slack of 1 ns (the master's frame gap);
// stalled: the share of a second in which a thread that only reads the
// clock was kept from running for more than 20 us at a time.
#include "Stopwatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <numeric>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Nanos;
using bench::Now;

void SleepNs(Nanos ns)
{
    const timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

// One byte at a time from the master end of a pseudo-terminal to its slave
// end, with a pause before each so that a blocked reader is asleep again.
std::vector<Nanos> PtyPassing(int samples, bool spinning)
{
    std::vector<Nanos> times;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return times;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        close(master);
        return times;
    }
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);

    std::atomic<Nanos> writtenAt{0};
    std::atomic<int> received{0};
    std::thread reader([&] {
        unsigned char byte = 0;
        for (int i = 0; i < samples; ++i) {
            const Nanos giveUp = Now() + 100000000;
            bool got = false;
            while (!got && Now() < giveUp) {
                if (!spinning) {
                    pollfd ready{slave, POLLIN, 0};
                    poll(&ready, 1, 100);
                }
                got = read(slave, &byte, 1) == 1;
            }
            if (got)
                times.push_back(Now() - writtenAt.load());
            received.store(i + 1);
        }
    });
    for (int i = 0; i < samples; ++i) {
        SleepNs(300000);
        const unsigned char byte = 0x55;
        writtenAt.store(Now());
        if (write(master, &byte, 1) != 1)
            break;
        const Nanos giveUp = Now() + 200000000;
        while (received.load() <= i && Now() < giveUp)
            SleepNs(20000);
    }
    reader.join();
    close(slave);
    close(master);
    return times;
}

std::vector<Nanos> SleepLateness(int samples)
{
    constexpr Nanos Asked = 1500000;
    std::vector<Nanos> late;
    for (int i = 0; i < samples; ++i) {
        const Nanos start = Now();
        SleepNs(Asked);
        late.push_back(Now() - start - Asked);
    }
    return late;
}

double StalledPercent(Nanos span)
{
    constexpr Nanos Stall = 20000;
    const Nanos start = Now();
    Nanos last = start;
    Nanos lost = 0;
    while (last - start < span) {
        const Nanos t = Now();
        if (t - last > Stall)
            lost += t - last;
        last = t;
    }
    return 100.0 * double(lost) / double(last - start);
}

} // namespace

int main(int argc, char **argv)
{
    const int samples = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (argc > 2 || samples <= 0) {
        std::fprintf(stderr, "usage: vantrell-bench-wake [SAMPLES]\n");
        return 2;
    }
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::printf("WAKE");
    bench::PrintMedianAndMean("pty-blocked", PtyPassing(samples, false));
    bench::PrintMedianAndMean("pty-spinning", PtyPassing(samples, true));
    bench::PrintMedianAndMean("sleep", SleepLateness(samples));
    std::printf(" stalled %.2f\n", StalledPercent(1000000000));
    return 0;
}
