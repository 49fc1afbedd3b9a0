#ifndef VANTRELL_BENCH_STOPWATCH_H
#define VANTRELL_BENCH_STOPWATCH_H

// The monotonic clock in nanoseconds, and a line's worth of a sample's median
// and mean, for the line-timing programs (the emulator and the wake probe).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <time.h>
#include <vector>

namespace bench {

using Nanos = std::int64_t;

inline Nanos Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return Nanos(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Prints " NAME MEDIAN MEAN" in microseconds, or " NAME - -" without samples.
inline void PrintMedianAndMean(const char *name, std::vector<Nanos> values)
{
    if (values.empty()) {
        std::printf(" %s - -", name);
        return;
    }
    std::sort(values.begin(), values.end());
    const double mean =
        double(std::accumulate(values.begin(), values.end(), Nanos(0))) / double(values.size());
    std::printf(" %s %.1f %.1f", name, double(values[values.size() / 2]) / 1e3, mean / 1e3);
}

} // namespace bench

#endif
