#!/bin/bash
# Builds the example host that an installed Vantrell ships, against that
# installation only, once through find_package(Vantrell) and once through
# pkg-config vantrell, and runs both builds against the installation's own
# vantrell-plcsim. The installation may lie under any prefix (an unpacked
# Debian package included): nothing in it may depend on where it was meant to go.
# Natively, the example is also built as the guide's "Checking your host" says,
# under ThreadSanitizer with GCC and with clang, the installed interposer
# linked ahead of Qt Core, and must run without a report.
#   check-installed.sh PREFIX WORKDIR [i386]
# A tree without programs (a build against Qt 4) is run against the simulator
# named by VANTRELL_PLCSIM; QT_PKG_CONFIG_PATH names where pkg-config finds a
# Qt Core outside the system, whose libraries the example then loads.
set -euo pipefail
prefix=$(realpath "$1")
work=$2
arch=${3:-native}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

fail() {
    echo "check-installed: $*" >&2
    exit 1
}

# one FILE-NAME: the single file of that name under the prefix.
one() {
    local found
    found=$(find "$prefix" -name "$1")
    [ -n "$found" ] && [ "$(wc -l <<<"$found")" -eq 1 ] || fail "expected one $1 under $prefix, found: ${found:-none}"
    echo "$found"
}

examples=$(dirname "$(one minimal-host.cpp)")
library=$(one libvantrell.so.0)
plcsim=${VANTRELL_PLCSIM:-$(one vantrell-plcsim)}
pcdir=$(dirname "$(one vantrell.pc)")
qt_pc=${QT_PKG_CONFIG_PATH:-}

cmake_options=()
compiler=(c++)
pkg_config=(env PKG_CONFIG_PATH="$pcdir${qt_pc:+:$qt_pc}" pkg-config)
if [ "$arch" = i386 ]; then
    cmake_options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-toolchain.cmake")
    compiler=(c++ -m32)
    pkg_config=(env PKG_CONFIG_PATH="$pcdir${qt_pc:+:$qt_pc}" PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig pkg-config)
fi

rm -rf "$work"
mkdir -p "$work"

echo "check-installed: find_package(Vantrell) from $prefix"
# The search path as an integrator gives it; the i386 toolchain file adds its
# own directory to it.
cmake -S "$examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "${cmake_options[@]}" >"$work/cmake.log" || { cat "$work/cmake.log"; fail "configuring the example failed"; }
grep -q "^Vantrell_DIR:PATH=$prefix/" "$work/cmake/CMakeCache.txt" ||
    fail "the example found a Vantrell package outside $prefix: $(grep '^Vantrell_DIR' "$work/cmake/CMakeCache.txt")"
cmake --build "$work/cmake"

echo "check-installed: pkg-config vantrell from $pcdir"
cflags=$("${pkg_config[@]}" --cflags vantrell)
libs=$("${pkg_config[@]}" --libs vantrell)
includes=()
for flag in $cflags; do
    [[ $flag == -I* ]] && includes+=("$(realpath -m "${flag#-I}")")
done
[[ " ${includes[*]} " == *" $prefix/include "* ]] ||
    fail "pkg-config --cflags vantrell gives '$cflags', which does not name $prefix/include"
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2086 # the flags are word lists
"${compiler[@]}" -std=c++17 -fPIC $cflags "$examples/minimal-host.cpp" -o "$work/pkg-config/minimal-host" \
    -Wl,--as-needed $libs
# The example loads the Qt Core it was linked with; one outside the system is
# found where pkg-config says it is.
if [ -n "$qt_pc" ]; then
    for flag in $("${pkg_config[@]}" --libs-only-L vantrell); do
        LD_LIBRARY_PATH=${flag#-L}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    done
    export LD_LIBRARY_PATH
fi

# The guide's files: every examples/ or reference/ file it names lies beside it.
guide=$(one INTEGRATION.md)
for named in $(grep -o '`\(examples\|reference\)/[A-Za-z0-9_./-]*`' "$guide" | tr -d '`' | sort -u); do
    [ -e "$(dirname "$guide")/$named" ] || fail "the guide names $named, which is not installed beside it"
done

builds=(cmake pkg-config)
if [ "$arch" = native ] && [ -z "$qt_pc" ]; then
    # As the guide's "Checking your host" says.
    tsan_dir=$("${pkg_config[@]}" --variable=libdir vantrell)/vantrell
    [ -f "$tsan_dir/libvantrell-tsan-qt.so" ] || fail "no libvantrell-tsan-qt.so in $tsan_dir"
    for cxx in g++ clang++; do
        echo "check-installed: the example under ThreadSanitizer, built with $cxx"
        mkdir -p "$work/tsan-$cxx"
        # shellcheck disable=SC2086 # the flags are word lists
        "$cxx" -std=c++17 -fPIC -fsanitize=thread -g $cflags "$examples/minimal-host.cpp" \
            -o "$work/tsan-$cxx/minimal-host" -L"$tsan_dir" -Wl,-rpath,"$tsan_dir" \
            -Wl,--no-as-needed -lvantrell-tsan-qt -Wl,--as-needed $libs
        builds+=("tsan-$cxx")
    done
fi

for build in "${builds[@]}"; do
    echo "check-installed: the example built through $build"
    TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
        "$here/run-example.sh" "$work/$build/minimal-host" "$library" "$plcsim"
done
