#!/bin/bash
# Builds the Debian packages libvantrell0, libvantrell-dev and vantrell-tools
# for amd64 and i386 into build/packages (or the directory given). Each
# architecture has its own build tree (build/deb-amd64, build/deb-i386),
# configured for /usr with Debian's hardening flags; only the library, the
# ThreadSanitizer interposer, the two programs and their manual pages are
# built. Dependencies on Debian's Qt and libmodbus packages are computed by
# dpkg-shlibdeps.
#   scripts/make-packages.sh [OUTPUT-DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/packages}")
jobs=$(nproc)

# Debian's flags come in through the environment, which CMake reads when it
# first configures a tree (beside the toolchain file's own flags); every
# hardening feature is on.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

# The library and the development files install nothing but files under the
# multiarch library directory and files of equal content in both builds (the
# header, the guide, the example), so the amd64 and i386 packages of each may
# be installed side by side: "Multi-Arch: same". CPack of Debian 12's CMake
# cannot state the field, so it is added to the packages it made.
multiarch_same=(libvantrell0 libvantrell-dev)
mark_multiarch_same() {
    local deb=$1 tree
    tree=$(mktemp -d "$out/repack.XXXXXX")
    dpkg-deb -R "$deb" "$tree"
    sed -i '/^Architecture:/a Multi-Arch: same' "$tree/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz -b "$tree" "$deb" >/dev/null
    rm -rf "$tree"
}

rm -rf "$out"
mkdir -p "$out"
for arch in amd64 i386; do
    dir=$root/build/deb-$arch
    # The multiarch library directory (lib/x86_64-linux-gnu, lib/i386-linux-gnu),
    # so that the packages of both architectures can be installed side by side.
    multiarch=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)
    options=(-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch"
             -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    if [ "$arch" = i386 ]; then
        options+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386-toolchain.cmake")
    fi
    cmake -S "$root" -B "$dir" -G Ninja "${options[@]}"
    cmake --build "$dir" -j "$jobs" --target vantrell vantrell_tsan_qt vantrell-host vantrell-plcsim \
        vantrell_manpages
    (cd "$dir" && cpack -B "$out/cpack-$arch")
    for package in "${multiarch_same[@]}"; do
        mark_multiarch_same "$out/cpack-$arch/${package}_"*"_$arch.deb"
    done
    mv "$out/cpack-$arch"/*.deb "$out/"
    rm -rf "$out/cpack-$arch"
done
ls -1 "$out"/*.deb
