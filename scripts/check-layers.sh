#!/bin/bash
# The rooms are layers: a file includes headers of its own room and of the
# rooms below it, never of a room above.
#   The library, from the bottom: frames/ (area facts, checksums, pure
#   encoders; below it only the public header), image/, varlist/, driver/.
#   image/ and varlist/ stand side by side: neither includes the other.
#   The host's wings, above the library's frames/: host/runtime/ (what an
#   HMI runtime does with the driver), then host/web/ and host/northbound/
#   side by side, then host/tool/ (the program vantrell-host). The host
#   never includes driver/, varlist/ or image/: it loads the library.
# Prints every include that points the wrong way and fails if any.
#   scripts/check-layers.sh [ROOT]   (default: this checkout)
set -euo pipefail

root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
found=0

# forbid WHERE ROOM OTHER...: no file of ROOM includes a header of an OTHER
# room, which stands WHERE ("above" or "beside") it.
forbid() {
    local where=$1 room=$2
    shift 2
    [ -d "$root/$room" ] || return 0
    local pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($(IFS='|'; echo "$*"))/"
    local hit
    while IFS= read -r hit; do
        echo "check-layers: ${hit#"$root"/}: $room/ includes a room $where it" >&2
        found=1
    done < <(grep -rnE "$pattern" "$root/$room" || true)
}

forbid above frames image varlist driver
forbid above image driver
forbid beside image varlist
forbid above varlist driver
forbid beside varlist image
# The host's wings include each other as "runtime/...", "tool/..." from host/;
# the library's inner rooms are not the host's to include.
forbid above host/runtime tool web northbound
forbid above host/web tool
forbid beside host/web northbound
forbid above host/northbound tool
forbid beside host/northbound web
for wing in host/runtime host/web host/northbound host/tool; do
    forbid above "$wing" driver varlist image
done
exit $found
