#!/bin/bash
# Installs what is missing, then builds and runs every test, stage by stage:
#   format  every C and C++ file of the tree as .clang-format lays it out
#   native  RelWithDebInfo build, warnings as errors, the whole suite, a
#           20-second soak of the host against the simulator (scripts/soak.sh)
#   i386    the whole suite again as a 32-bit build (the driver's home platform)
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer build, the whole suite
#   tsan    ThreadSanitizer build, the tests labelled "concurrency"
#   fuzz    clang libFuzzer targets, each for a bounded time (fuzz/run-fuzz.sh)
#   packages the installed set and the Debian packages (amd64, i386), each built
#           against and run; lintian on the packages
#   qt4     the driver and its unit and interface tests against Qt 4.8.7, 32-bit
#           (QtCore built once into a cache by scripts/build-qt4.sh; skipped
#           with a message when there is no Qt 4 source)
#   win32   vantrell.dll cross-built with mingw-w64 against Qt 4.8.7, the same
#           tests as Windows programs under Wine, the DLL's export and import
#           tables (skipped like qt4)
# The first failing stage stops the run with its name. Build trees live in
# build/<stage>. Usage: scripts/run-tests.sh [stage ...] (default: all stages).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
# Tests and their peers never read the terminal; a closed stdin (as in CI)
# must not hand file descriptor 0 to whatever they open first.
exec </dev/null

stage="command line"
skipped=() # stages that could not run here (each says why)
trap 'status=$?; [ $status -eq 0 ] || echo "run-tests: stage \"$stage\" FAILED" >&2' EXIT

begin() {
    stage=$1
    printf '\n==== run-tests: %s ====\n' "$stage"
}

# configure_and_build <dir> <cmake options...>
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$jobs"
}

run_ctest() {
    ctest --test-dir "$1" --output-on-failure -j "$jobs" "${@:2}"
}

# Sanitizer reports go to files as well as failing the process, so that a
# report from a helper process whose exit status nobody checks (a simulated
# PLC stopped by its test, say) still fails the stage.
sanitizer_reports_dir() {
    local dir=$root/$1/sanitizer-reports
    rm -rf "$dir"
    mkdir -p "$dir"
    echo "$dir"
}

check_sanitizer_reports() {
    local dir=$1
    if [ -n "$(ls -A "$dir")" ]; then
        cat "$dir"/* >&2
        echo "run-tests: sanitizer reports in $dir" >&2
        return 1
    fi
}

# Lists the files clang-format would change; fails when there is any.
stage_format() {
    local unformatted=()
    local file
    while IFS= read -r -d '' file; do
        clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
    done < <(git -C "$root" ls-files -z -- '*.c' '*.cpp' '*.h')
    if [ ${#unformatted[@]} -gt 0 ]; then
        printf 'run-tests: not formatted (run clang-format -i on them): %s\n' "${unformatted[@]}" >&2
        return 1
    fi
    echo "run-tests: every C and C++ file is formatted"
}

stage_native() {
    configure_and_build build/native
    run_ctest build/native
    # The host and the simulator with every fault for 20 s, after the tests
    # (alone: its checks count on replies within their time-out).
    "$root/scripts/soak.sh" --short --build build/native
}

stage_i386() {
    configure_and_build build/i386 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-toolchain.cmake"
    run_ctest build/i386
}

stage_asan() {
    configure_and_build build/asan -DVANTRELL_SANITIZE=address,undefined
    local reports
    reports=$(sanitizer_reports_dir build/asan)
    ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
        run_ctest build/asan
    check_sanitizer_reports "$reports"
}

stage_tsan() {
    configure_and_build build/tsan -DVANTRELL_SANITIZE=thread
    local reports
    reports=$(sanitizer_reports_dir build/tsan)
    TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan" \
        run_ctest build/tsan -L concurrency
    check_sanitizer_reports "$reports"
}

# ---- fuzz stage (owned by the reliability tests) ----
# Every libFuzzer target for a bounded time from the committed seed corpus
# (FUZZ_SECONDS per target, default 60; see fuzz/run-fuzz.sh).
stage_fuzz() {
    FUZZ_BUILD_DIR="$root/build/fuzz" FUZZ_JOBS="$jobs" "$root/fuzz/run-fuzz.sh"
}
# ---- end of fuzz stage ----

# ---- packages stage (owned by the install rules and packaging) ----
# build/native installed with cmake --install, and the .deb files of
# scripts/make-packages.sh unpacked: the example host built against each
# through find_package and pkg-config and run against the simulated PLC;
# lintian must report no errors (tests/packages/check-packages.sh).
# With Qt 4.8.7 QtCore at hand (scripts/build-qt4.sh) the install of the
# library built against it is checked too, from build/qt4 as the qt4 stage
# configures it (only the library is built here).
stage_packages() {
    configure_and_build build/native
    "$root/scripts/make-packages.sh" "$root/build/packages"
    local qt4 status=0
    qt4=$(QT4_JOBS=$jobs "$root/scripts/build-qt4.sh" linux-i386) || status=$?
    if [ $status -eq 3 ]; then
        echo "run-tests: no Qt 4.8.7 QtCore (see above): the install built against it is not checked" >&2
        "$root/tests/packages/check-packages.sh" "$root/build/native" "$root/build/packages"
        return 0
    fi
    [ $status -eq 0 ] || return 1
    cmake -S "$root" -B build/qt4 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-toolchain.cmake" -DVANTRELL_QT=4 \
        -DVANTRELL_QT4_PREFIX="$qt4"
    cmake --build build/qt4 -j "$jobs" --target vantrell
    "$root/tests/packages/check-packages.sh" "$root/build/native" "$root/build/packages" \
        "$root/build/qt4" "$qt4"
}
# ---- end of packages stage ----

# ---- Qt 4 stages (owned by the Qt 4 / Windows build) ----
# The prefix of Qt 4.8.7 QtCore for a target (linux-i386, win32), built once
# into the cache by scripts/build-qt4.sh. Prints nothing when there is no Qt 4
# source: the stage is then skipped, with build-qt4.sh's message saying what
# to do.
qt4_prefix() {
    local prefix status=0
    prefix=$(QT4_JOBS=$jobs "$root/scripts/build-qt4.sh" "$1") || status=$?
    if [ $status -eq 3 ]; then
        echo "run-tests: stage \"$stage\" SKIPPED: no Qt 4.8.7 source (see above)" >&2
        return 0
    fi
    [ $status -eq 0 ] && echo "$prefix"
}

# The driver library and its in-process, interface and bad-input tests built
# against Qt 4.8.7, 32-bit, run natively. Leaves build/qt4/libvantrell.so.
stage_qt4() {
    local prefix
    prefix=$(qt4_prefix linux-i386)
    [ -n "$prefix" ] || {
        skipped+=("$stage")
        return 0
    }
    configure_and_build build/qt4 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-toolchain.cmake" \
        -DVANTRELL_QT=4 -DVANTRELL_QT4_PREFIX="$prefix"
    run_ctest build/qt4
}

# vantrell.dll for 32-bit Windows against Qt 4.8.7, cross-built with mingw-w64,
# and the same tests as Windows programs under Wine, headless (those labelled
# posix left out), with the DLL's export and import tables checked. Leaves
# vantrell.dll beside the QtCore4.dll it was built against (and the
# compiler's runtime DLLs QtCore4.dll needs) in build/win32.
stage_win32() {
    local prefix
    prefix=$(qt4_prefix win32)
    [ -n "$prefix" ] || {
        skipped+=("$stage")
        return 0
    }
    local toolchain=$root/cmake/i686-w64-mingw32-toolchain.cmake
    # GoogleTest for the cross compiler, from Debian's source (googletest).
    local gtest=$root/build/win32/googletest
    cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON \
        -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
    cmake --build "$gtest" -j "$jobs" --target install >/dev/null
    configure_and_build build/win32 -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DVANTRELL_QT=4 -DVANTRELL_QT4_PREFIX="$prefix" \
        -DGTest_DIR="$gtest/install/lib/cmake/GTest"
    cp "$prefix"/bin/*.dll build/win32/
    # Wine itself now and then dies of SIGSEGV as a test program ends, after
    # the program has reported its result; a fault inside a Windows program
    # ends it with an exception code instead, which ctest reports as Failed.
    # Tests that ended by that signal only run once more; any other failure
    # fails the stage at once.
    local log=build/win32/ctest.log
    if ! run_ctest build/win32 -LE posix | tee "$log"; then
        local failed crashed
        failed=$(grep -E '^\s+[0-9]+ - .* \(' "$log" || true)
        crashed=$(grep -E '^\s+[0-9]+ - .* \(SEGFAULT\)$' "$log" || true)
        [ -n "$crashed" ] && [ "$crashed" = "$failed" ] || return 1
        printf 'run-tests: Wine crashed as these ended; running them again:\n%s\n' "$crashed" >&2
        run_ctest build/win32 -LE posix --rerun-failed
    fi
    # The stage's Wine server ends by itself once its last program has.
    WINEPREFIX=$root/build/win32/wine-prefix wineserver -w
}
# ---- end of Qt 4 stages ----

# New stages: add a stage_<name> function above and its name here.
all_stages=(format native i386 asan tsan fuzz packages qt4 win32)

# The whole run is one function, read in full before it starts, so that an
# edit of this file during a run cannot change the run.
main() {
    local stages=("${all_stages[@]}")
    if [ $# -gt 0 ]; then
        stages=("$@")
    fi
    local name
    for name in "${stages[@]}"; do
        if ! declare -F "stage_$name" >/dev/null; then
            echo "run-tests: unknown stage \"$name\" (stages: ${all_stages[*]})" >&2
            exit 2
        fi
    done

    begin deps
    "$root/scripts/install-deps.sh"
    for name in "${stages[@]}"; do
        begin "$name"
        # Wall-clock and CPU time of each stage, so that a run on a machine
        # with fewer cores can be estimated from this one.
        TIMEFORMAT="run-tests: stage $name took %0Rs (CPU %0Us user, %0Ss system)"
        time "stage_$name"
    done
    printf '\nrun-tests: all stages passed (%s)\n' "${stages[*]}"
    if [ ${#skipped[@]} -gt 0 ]; then
        printf 'run-tests: of these, not run here (see their messages above): %s\n' "${skipped[*]}"
    fi
}

main "$@"
exit
