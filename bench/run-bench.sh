#!/bin/bash
# Runs every benchmark and writes bench/RESULTS.md. Not part of the tests.
#
#   bench/run-bench.sh [--stages micro,callgrind,e2e,scale,line,scan,web]
#                      [--rounds N] [--seconds S] [--scale-seconds S]
#                      [--line-seconds S] [--repetitions N]
#
# Installs what is missing (scripts/install-deps.sh), builds the driver,
# vantrell-host, the simulated PLC and the benchmark programs in build/bench
# (RelWithDebInfo, the project's default build) and the 32-bit library with
# its exchange counter in build/bench-i386, compiles the libmodbus master
# against Debian's libmodbus-dev, then runs bench/run_bench.py, which passes
# the options on, and after a whole run (no --stages) the dead station and the
# MQTT benchmarks, whose sections it appends. A full run takes about five
# minutes, and the scan stage two more; one core is kept busy with the line
# emulator while the line and scan stages run. `--stages scan` alone renews
# only its own section of the results.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
exec </dev/null
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
build=${VANTRELL_BENCH_BUILD:-$root/build/bench}
build32=${VANTRELL_BENCH_BUILD32:-$root/build/bench-i386}

scripts/install-deps.sh

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target vantrell vantrell-plcsim vantrell-bench-exchanges \
    vantrell-bench-exchange-time vantrell-bench-driver vantrell-host vantrell-bench-line \
    vantrell-bench-wake vantrell-bench-qt-master

# The driver's home platform: instruction counts of the 32-bit library too.
i386=()
if cmake -S "$root" -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-toolchain.cmake" >/dev/null &&
    cmake --build "$build32" -j "$jobs" --target vantrell vantrell-bench-exchanges; then
    i386=(--build32 "$build32")
else
    echo "run-bench: no 32-bit build, the i386 counts are left out" >&2
fi

master=$build/bench/modbus-master
cc -O2 -Wall -Wextra -o "$master" bench/modbus_master.c $(pkg-config --cflags --libs libmodbus)

/usr/bin/python3 bench/run_bench.py --build "$build" "${i386[@]}" --master "$master" \
    --build-type RelWithDebInfo "$@"

# What follows belongs to a whole run: a run of chosen stages stops here.
for option in "$@"; do
    case $option in
        --stages|--stages=*) exit 0 ;;
    esac
done

# A dead station on the line: the live one's poll rate, appended to the results.
/usr/bin/python3 bench/dead_station.py --build "$build" --append bench/RESULTS.md

# Polling with and without --mqtt, and the broker's cost: its own section.
if [ -x "$build/host/vantrell-host" ] && [ -x /usr/sbin/mosquitto ]; then
    /usr/bin/python3 bench/mqtt_bench.py --build "$build"
fi
