#!/bin/sh
# Installs everything the project needs on a Debian 12 machine, for the native
# (x86_64) build, the 32-bit (i386) builds and the 32-bit Windows build. Safe
# to run again.
set -eu

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive

# The last line is the host's web view: its HTTP library, its chart library
# (bundled into the program), and for its tests Qt WebSockets and a headless
# Chromium.
native="build-essential cmake ninja-build pkg-config binutils git clang-format \
    qtbase5-dev libqt5serialport5-dev libqt5serialbus5-dev \
    libgtest-dev libgmock-dev libbenchmark-dev \
    libmodbus-dev mbpoll python3 python3-pymodbus python3-serial \
    python3-serial-asyncio \
    mosquitto mosquitto-clients libmosquitto-dev libprotobuf-dev protobuf-compiler \
    python3-protobuf python3-paho-mqtt openssl \
    clang libclang-rt-14-dev llvm valgrind strace \
    dpkg-dev fakeroot file lintian man-db \
    libcpp-httplib-dev libjs-chart.js libqt5websockets5-dev chromium"
# The Qt 4 stages build QtCore 4.8.7 from source (scripts/build-qt4.sh).
qt4="perl make xz-utils"
# The win32 stage: the mingw-w64 cross compilers, GoogleTest's source to build
# with them, and Wine (32-bit) to run the Windows test programs.
win32="g++-mingw-w64-i686 googletest wine wine32:i386"
# The driver is a 32-bit library: its tests also run as an i386 build.
i386="g++-multilib libqt5core5a:i386 qtbase5-dev:i386 libqt5serialport5-dev:i386 \
    libgtest-dev:i386 libgmock-dev:i386 libmodbus-dev:i386"

missing=""
for p in $native $qt4 $win32 $i386; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
    echo "install-deps: everything is installed"
    exit 0
fi

case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
    *" i386 "*) ;;
    *) $SUDO dpkg --add-architecture i386 ;;
esac
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends $native $qt4 $win32 $i386
