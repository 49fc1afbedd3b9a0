#!/bin/bash
# The packages stage: what an integrator gets, checked the way an integrator
# uses it.
#  - `cmake --install` of a build tree into a temporary prefix;
#  - the Debian packages of both architectures, unpacked with dpkg-deb -x into
#    a temporary root each (never installed into the machine): the SONAME and
#    the dependencies dpkg-shlibdeps computed;
#  - for each of these trees the example host built through find_package and
#    through pkg-config and run against the tree's own simulated PLC
#    (check-installed.sh), and the unpacked vantrell-host's demo;
#  - the library and development packages of both architectures installed
#    side by side (Multi-Arch: same) with dpkg into a scratch root of its own;
#  - lintian on the packages: no errors (its report is kept beside them);
#  - given a tree built against Qt 4 and that Qt's prefix: its install, whose
#    CMake and pkg-config files must lead to that Qt Core.
#   check-packages.sh BUILD-DIR PACKAGES-DIR [QT4-BUILD-DIR QT4-PREFIX]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
debs=$(realpath "$2")
qt4_build=${3:+$(realpath "$3")}
qt4_prefix=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrell-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

# expect_soname LIBRARY
expect_soname() {
    local soname
    soname=$(objdump -p "$1" | sed -n 's/^ *SONAME *//p')
    [ "$soname" = libvantrell.so.0 ] || fail "$1 has SONAME '$soname', not libvantrell.so.0"
}

echo "check-packages: cmake --install $build"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
expect_soname "$work/prefix/lib/libvantrell.so.0"
"$here/check-installed.sh" "$work/prefix" "$work/prefix-build"

for arch in amd64 i386; do
    echo "check-packages: the $arch packages"
    unpacked=$work/root-$arch
    for package in libvantrell0 libvantrell-dev vantrell-tools; do
        deb=("$debs/${package}"_*_"$arch".deb)
        [ ${#deb[@]} -eq 1 ] && [ -f "${deb[0]}" ] || fail "no single $package package for $arch in $debs"
        dpkg-deb -x "${deb[0]}" "$unpacked"
        depends=$(dpkg-deb -f "${deb[0]}" Depends)
        case $package in
            libvantrell0) needed=(libqt5core5a libstdc++6 libc6) ;;
            libvantrell-dev) needed=(libvantrell0 qtbase5-dev) ;;
            vantrell-tools) needed=(libvantrell0 libqt5serialport5 libmodbus5) ;;
        esac
        for dependency in "${needed[@]}"; do
            [[ ", $depends," == *", $dependency "* || ", $depends," == *", $dependency,"* ]] ||
                fail "$(basename "${deb[0]}") does not depend on $dependency (Depends: $depends)"
        done
    done
    multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
    expect_soname "$unpacked/usr/lib/$multiarch/libvantrell.so.0"
    [ "$arch" = i386 ] && variant=i386 || variant=native
    "$here/check-installed.sh" "$unpacked/usr" "$work/build-$arch" "$variant"
    # The unpacked host stand-in finds the unpacked library and simulator.
    demo=$(timeout 60 "$unpacked/usr/bin/vantrell-host" --cycles 2 --json 2>&1) ||
        fail "the unpacked vantrell-host failed: $demo"
    grep -q '^{"cycle":2,.*"failures":0,' <<<"$demo" ||
        fail "the unpacked vantrell-host did not complete two clean poll cycles: $demo"
    echo "check-packages: the unpacked vantrell-host polled the unpacked vantrell-plcsim"
done

echo "check-packages: amd64 and i386 installed side by side"
scratch=$work/dpkg-root
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates" "$scratch/var/lib/dpkg/triggers"
touch "$scratch/var/lib/dpkg/status" "$scratch/var/lib/dpkg/available"
dpkg --root="$scratch" --add-architecture i386
side_by_side=()
for package in libvantrell0 libvantrell-dev; do
    for arch in amd64 i386; do
        deb=("$debs/${package}"_*_"$arch".deb)
        [ "$(dpkg-deb -f "${deb[0]}" Multi-Arch)" = same ] ||
            fail "$(basename "${deb[0]}") is not Multi-Arch: same"
        side_by_side+=("${deb[0]}")
    done
done
# Qt and the C library are not in the scratch root: their dependencies are
# left unmet on purpose; a file the two architectures would share with
# different contents makes dpkg refuse the second.
dpkg --root="$scratch" --force-depends --force-script-chrootless -i "${side_by_side[@]}" \
    >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg could not install both architectures"; }
for package in libvantrell0 libvantrell-dev; do
    for arch in amd64 i386; do
        [ "$(dpkg-query --admindir="$scratch/var/lib/dpkg" -W -f '${db:Status-Status}' "$package:$arch")" = installed ] ||
            fail "$package:$arch is not installed beside the other architecture"
    done
done
for multiarch in x86_64-linux-gnu i386-linux-gnu; do
    [ -f "$scratch/usr/lib/$multiarch/libvantrell.so.0" ] || fail "no $multiarch library in the scratch root"
done
echo "check-packages: both architectures' library and development packages are installed together"

echo "check-packages: lintian"
status=0
lintian --fail-on error --display-info "$debs"/*.deb >"$debs/lintian.txt" 2>&1 || status=$?
cat "$debs/lintian.txt"
[ $status -eq 0 ] || fail "lintian reports errors (exit status $status)"
echo "check-packages: lintian reports no errors"

[ -n "$qt4_build" ] || exit 0
echo "check-packages: cmake --install $qt4_build (Qt 4)"
cmake --install "$qt4_build" --prefix "$work/qt4" >"$work/install-qt4.log"
expect_soname "$work/qt4/lib/libvantrell.so.0"
# The installed library finds its own Qt Core through its RUNPATH.
qt4_libdir=$(realpath "$qt4_prefix/lib")
runpath=$(objdump -p "$work/qt4/lib/libvantrell.so.0" | sed -n 's/^ *RUNPATH *//p')
[ "$runpath" = "$qt4_libdir" ] || fail "the Qt 4 build's library has RUNPATH '$runpath', not $qt4_libdir"
env -u LD_LIBRARY_PATH ldd "$work/qt4/lib/libvantrell.so.0" | grep -q "libQtCore.so.4 => $qt4_libdir/" ||
    fail "the installed Qt 4 build does not load $qt4_libdir/libQtCore.so.4: $(ldd "$work/qt4/lib/libvantrell.so.0")"
requires=$(PKG_CONFIG_PATH="$work/qt4/lib/pkgconfig:$qt4_prefix/lib/pkgconfig" pkg-config --print-requires vantrell)
[ "$requires" = "QtCore >= 4.8" ] || fail "the Qt 4 build's vantrell.pc requires '$requires', not QtCore >= 4.8"
VANTRELL_PLCSIM="$build/sim/vantrell-plcsim" QT_PKG_CONFIG_PATH="$qt4_prefix/lib/pkgconfig" \
    "$here/check-installed.sh" "$work/qt4" "$work/qt4-build" i386
