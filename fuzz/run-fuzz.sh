#!/bin/bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, the driver's core instrumented for coverage)
# and runs each target for a bounded time, starting from the committed seed
# corpus in a scratch copy (the committed corpus is never changed). Prints a
# summary with the executions and executions per second of every target.
# Fails when a target finds a crash or a broken invariant; the input that
# did it is kept in the scratch directory and named in the output.
#
# Settings (environment):
#   FUZZ_SECONDS    seconds per target (default 60)
#   FUZZ_TARGETS    targets to run (default: replies hostlists calls address settings
#                   hostreply)
#   FUZZ_BUILD_DIR  build tree (default: build/fuzz in the repository)
#   FUZZ_WORK_DIR   scratch directory (default: FUZZ_BUILD_DIR/run)
#   FUZZ_JOBS       parallel build jobs (default: number of processors)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
targets=(${FUZZ_TARGETS:-replies hostlists calls address settings hostreply})
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
work=${FUZZ_WORK_DIR:-$build/run}
jobs=${FUZZ_JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTRELL_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vantrell_fuzz -j "$jobs"

rm -rf "$work"
mkdir -p "$work"
summary=$work/summary.txt
printf '%-10s %8s %14s %10s %s\n' target seconds executions exec/s result >"$summary"
failed=0

for target in "${targets[@]}"; do
    binary=$build/fuzz/fuzz_$target
    if [ ! -x "$binary" ]; then
        echo "run-fuzz: no target $target" >&2
        exit 2
    fi
    corpus=$work/corpus/$target
    mkdir -p "$corpus" "$work/artifacts/$target"
    if [ -d "$root/fuzz/corpus/$target" ]; then
        cp -r "$root/fuzz/corpus/$target/." "$corpus/"
    fi
    log=$work/$target.log
    echo "run-fuzz: $target for ${seconds} s"
    status=0
    # A target's leak suppressions (fuzz/TARGET.supp), for leaks inside the
    # libraries it drives.
    suppressions=
    if [ -f "$root/fuzz/$target.supp" ]; then
        suppressions="suppressions=$root/fuzz/$target.supp"
    fi
    # A unit slower than 10 s or a process above 2 GB counts as a failure.
    LSAN_OPTIONS="$suppressions${LSAN_OPTIONS:+:$LSAN_OPTIONS}" "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/$target/" "$corpus" >"$log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    result=clean
    if [ "$status" -ne 0 ]; then
        result="FAILED (exit $status)"
        failed=1
        grep -E 'invariant broken|ERROR|SUMMARY|Test unit written' "$log" >&2 || true
    fi
    printf '%-10s %8s %14s %10s %s\n' "$target" "$seconds" "${executions:-?}" "${rate:-?}" \
        "$result" >>"$summary"
done

echo
cat "$summary"
if [ "$failed" -ne 0 ]; then
    echo "run-fuzz: a target failed; inputs in $work/artifacts, logs in $work" >&2
    exit 1
fi
