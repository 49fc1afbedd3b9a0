#!/bin/sh
# Runs a cross-built Windows program under Wine, headless: the emulator of the
# Windows test programs (cmake/WindowsTests.cmake).
# Usage: wine-run.sh WINEPREFIX DLL_DIRS [PROGRAM [ARGUMENT...]]
# The Wine prefix (a 32-bit one) is made on first use; without a PROGRAM,
# that is all that is done. DLL_DIRS, directories separated by colons (those
# of QtCore4.dll with the compiler's runtime DLLs, and of vantrell.dll), are
# searched for DLLs.
set -eu
WINEPREFIX=$1
dll_dirs=$2
shift 2
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
# No prompts to install Mono or Gecko; no window system.
export WINEDLLOVERRIDES='mscoree,mshtml='
unset DISPLAY WAYLAND_DISPLAY
# Wine's drive Z: is the root of the file system.
WINEPATH=
IFS=:
for dir in $dll_dirs; do
    WINEPATH="${WINEPATH:+$WINEPATH;}Z:$(printf '%s' "$dir" | tr / '\\')"
done
unset IFS
export WINEPATH
if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/.ready" ]; then
            wineboot -i >/dev/null 2>&1
            # Until the set-up's own processes have ended too.
            wineserver -w
            touch "$WINEPREFIX/.ready"
        fi
    ) 9>"$WINEPREFIX.lock"
fi
[ $# -gt 0 ] || exit 0
exec wine "$@"
