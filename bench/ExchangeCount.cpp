// A fixed number of exchanges through the driver library, for instruction
// counts: run it under callgrind twice with different counts and divide the
// difference by the difference of the counts, which leaves out start-up, the
// set-up of the rig and everything else that does not grow with the count.
//
//   vantrell-bench-exchanges read|write|multi COUNT
//
// It also prints the wall-clock time per exchange (meaningless under
// callgrind, a rough figure without).
#include "ExchangeRig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    bench::ExchangeMode mode;
    const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : -1;
    if (argc != 3 || !bench::ParseMode(argv[1], &mode) || count < 0) {
        std::fprintf(stderr, "usage: %s read|write|multi COUNT\n", argv[0]);
        return 2;
    }
    bench::ExchangeRig rig(mode);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i)
        rig.exchange();
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%s %ld exchanges %.1f ns/exchange\n", argv[1], count,
                count > 0 ? elapsed.count() / double(count) : 0.0);
    return 0;
}
