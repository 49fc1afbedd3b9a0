/*
 * The peer to compare with: a libmodbus RTU master reading the same four
 * holding registers (3000..3003 of station 1) in a loop, as an application
 * built on libmodbus would. bench/run-bench.sh compiles it against Debian's
 * libmodbus-dev.
 *
 *   modbus-master DEVICE BAUD --seconds S [--warmup S]   exchanges per second
 *   modbus-master DEVICE BAUD --count N                  N exchanges (callgrind)
 *
 * The timed form prints one JSON object: exchanges, failures, seconds and the
 * CPU seconds (user + system) of the process in the window after the warm-up.
 */
#include <modbus.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double CpuSeconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
}

static double WallSeconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Exchange(modbus_t *ctx, long *failures)
{
    uint16_t registers[4];
    if (modbus_read_registers(ctx, 3000, 4, registers) != 4) {
        ++*failures;
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s DEVICE BAUD (--seconds S [--warmup S] | --count N)\n", argv[0]);
        return 2;
    }
    double seconds = -1, warmup = 1;
    long count = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--warmup") == 0)
            warmup = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--count") == 0)
            count = atol(argv[i + 1]);
    }
    modbus_t *ctx = modbus_new_rtu(argv[1], atoi(argv[2]), 'N', 8, 1);
    if (ctx == NULL || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus-master: cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 1, 0);

    long failures = 0;
    if (count >= 0) {
        for (long i = 0; i < count; ++i)
            Exchange(ctx, &failures);
        if (failures != 0)
            fprintf(stderr, "modbus-master: %ld failed exchanges\n", failures);
    } else {
        const double warm_until = WallSeconds() + warmup;
        while (WallSeconds() < warm_until)
            Exchange(ctx, &failures);
        failures = 0;
        long exchanges = 0;
        const double cpu_before = CpuSeconds();
        const double start = WallSeconds();
        const double until = start + seconds;
        double now = start;
        while (now < until) {
            exchanges += Exchange(ctx, &failures);
            now = WallSeconds();
        }
        printf("{\"exchanges\": %ld, \"failures\": %ld, \"seconds\": %.6f, \"cpu\": %.6f}\n",
               exchanges, failures, now - start, CpuSeconds() - cpu_before);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return failures == 0 ? 0 : 1;
}
