#!/bin/bash
# Builds Qt 4.8.7 QtCore (with moc, rcc and qmake) for one target into a cache
# outside the work tree, and prints the installed prefix. A prefix built
# before with the same recipe is reused as it is.
#
# Usage: scripts/build-qt4.sh [--source TARBALL] linux-i386|win32
#   linux-i386  32-bit Linux, built with g++ -m32 (g++-multilib)
#   win32       32-bit Windows, cross-built with the posix flavour of
#               i686-w64-mingw32 (the driver DLL and its tests use it too)
#
# The Qt 4.8.7 source is, in this order: --source TARBALL, $VANTRELL_QT4_SOURCE,
# or shared/qt4/qt-4.8.7-core.tar.xz beside the project (for a git worktree:
# beside its main checkout). TARBALL may be the
# trimmed qt-4.8.7-core.tar.xz or the official
# qt-everywhere-opensource-src-4.8.7.tar.gz. Cache: $VANTRELL_CACHE_DIR, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/vantrell.
#
# Exit status 3 (and a message saying what to do) when there is no source and
# no cached build: the caller may skip what needs Qt 4.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QT4_JOBS:-$(nproc)}
cache=${VANTRELL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrell}
source_tarball=${VANTRELL_QT4_SOURCE:-}
# Beside the project; for a git worktree, beside its main checkout too.
bundled_tarball=$root/../shared/qt4/qt-4.8.7-core.tar.xz
if [ ! -f "$bundled_tarball" ] && common=$(git -C "$root" rev-parse --path-format=absolute \
    --git-common-dir 2>/dev/null); then
    bundled_tarball=$(dirname "$common")/../shared/qt4/qt-4.8.7-core.tar.xz
fi

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
}

target=
while [ $# -gt 0 ]; do
    case $1 in
        --source) source_tarball=${2:?--source needs a tarball}; shift 2 ;;
        --source=*) source_tarball=${1#--source=}; shift ;;
        -h | --help) usage; exit 0 ;;
        linux-i386 | win32) target=$1; shift ;;
        *) echo "build-qt4: unknown argument \"$1\" (targets: linux-i386, win32)" >&2; exit 2 ;;
    esac
done
if [ -z "$target" ]; then
    echo "build-qt4: no target given (linux-i386 or win32)" >&2
    exit 2
fi

# Only what QtCore, moc and qmake need; everything else is switched off.
options=(-opensource -confirm-license -release -shared -fast -no-gui -no-qt3support
    -no-xmlpatterns -no-multimedia -no-audio-backend -no-phonon -no-phonon-backend -no-svg
    -no-webkit -no-javascript-jit -no-script -no-scripttools -no-declarative
    -no-declarative-debug -no-opengl -no-openvg -no-openssl -no-dbus -no-glib -no-icu -no-cups
    -no-nis -no-gtkstyle -no-sql-sqlite -qt-zlib -nomake examples -nomake demos -nomake docs
    -nomake translations -nomake tools)
case $target in
    linux-i386)
        options+=(-platform linux-g++-32)
        mkspec=linux-g++-32
        ;;
    win32)
        # The host tools (moc, qmake) are built with the host's g++.
        options+=(-platform linux-g++ -xplatform win32-g++-4.6
            -device-option CROSS_COMPILE=i686-w64-mingw32- -no-iconv -no-reduce-exports -no-rpath)
        mkspec=win32-g++-4.6
        ;;
esac
# Qt 4 is C++98 code: compiled as such, and without the optimisation that
# drops its checks of `this` against null.
cxxflags='-std=gnu++98 -fno-delete-null-pointer-checks'
recipe="qt-4.8.7 ${options[*]} CXXFLAGS=$cxxflags installs QtCore moc rcc qmake"

prefix=$cache/qt-4.8.7-$target
mkdir -p "$cache"
# One build per target at a time (several work trees may share the cache).
exec 9>"$cache/qt-4.8.7-$target.lock"
flock 9

if [ -f "$prefix/.recipe" ] && [ "$(cat "$prefix/.recipe")" = "$recipe" ]; then
    echo "build-qt4: using the cached Qt 4.8.7 ($target) in $prefix" >&2
    echo "$prefix"
    exit 0
fi

if [ -z "$source_tarball" ] && [ -f "$bundled_tarball" ]; then
    source_tarball=$bundled_tarball
fi
if [ -z "$source_tarball" ]; then
    cat >&2 <<EOF
build-qt4: no Qt 4.8.7 source for the $target build, and none built before in $cache.
  Give the official source tarball (qt-everywhere-opensource-src-4.8.7.tar.gz) with
  VANTRELL_QT4_SOURCE=/path/to/it (or --source), or put qt-4.8.7-core.tar.xz in
  $(cd "$root/.." && pwd)/shared/qt4/ (beside the project).
EOF
    exit 3
fi
if [ ! -f "$source_tarball" ]; then
    echo "build-qt4: the Qt 4.8.7 source \"$source_tarball\" does not exist" >&2
    exit 2
fi

work=$(mktemp -d "$cache/qt-4.8.7-$target.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "build-qt4: building Qt 4.8.7 QtCore ($target) from $source_tarball into $prefix" >&2
tar -xf "$source_tarball" -C "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
if [ ! -x "$src/configure" ] || [ ! -d "$src/src/corelib" ]; then
    echo "build-qt4: $source_tarball holds no Qt 4 source tree (no configure, no src/corelib)" >&2
    exit 2
fi

# syncqt stops at the first module whose directory is absent ("couldn't find
# a pro file"); in a trimmed tree it syncs the modules that are there. On a
# full tree this changes nothing.
sed -i 's/^@modules_to_sync = keys(%modules) if(\$#modules_to_sync == -1);$/@modules_to_sync = grep { -d $modules{$_} } keys(%modules) if($#modules_to_sync == -1);/' \
    "$src/bin/syncqt"
grep -q 'grep { -d $modules{$_} }' "$src/bin/syncqt" || {
    echo "build-qt4: could not patch bin/syncqt in $source_tarball" >&2
    exit 1
}
echo "QMAKE_CXXFLAGS += $cxxflags" >>"$src/mkspecs/$mkspec/qmake.conf"

if [ "$target" = win32 ]; then
    # CROSS_COMPILE names the compilers i686-w64-mingw32-gcc/g++: make those
    # the posix flavour (std::thread; one libstdc++-6.dll per process).
    mkdir -p "$work/bin"
    for tool in gcc g++; do
        ln -s "$(command -v i686-w64-mingw32-$tool-posix)" "$work/bin/i686-w64-mingw32-$tool"
    done
    export PATH=$work/bin:$PATH
fi

rm -rf "$prefix"
(
    cd "$src"
    ./configure -prefix "$prefix" "${options[@]}"
    make -j "$jobs" -C src sub-corelib
    make -C src/corelib install
    make -C src/tools/moc install
    make -C src/tools/rcc install
    make install_qmake install_mkspecs
) >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "build-qt4: the Qt 4.8.7 build ($target) failed (last lines above)" >&2
    exit 1
}

if [ "$target" = win32 ]; then
    # The mingw runtime QtCore4.dll needs, beside it (the driver DLL links it
    # statically; the test programs use these).
    for dll in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
        cp "$(i686-w64-mingw32-g++-posix -print-file-name=$dll)" "$prefix/bin/"
    done
fi
echo "$recipe" >"$prefix/.recipe"
echo "$prefix"
