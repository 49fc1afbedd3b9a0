#!/bin/bash
# Long soak, not part of CI: vantrell-host polls vantrell-plcsim with every
# fault of the simulator, in three set-ups at once, for an hour by default,
# and checks that the PLC's values keep reaching the image, that no exchange
# fails without a fault, and that the host's resident memory does not grow
# after the warm-up. Prints a table of the figures.
#   scripts/soak.sh                 one hour, on build/native (built first)
#   scripts/soak.sh --short         20 seconds
#   scripts/soak.sh --seconds 600 --json figures.json
# Options: --seconds S, --short, --warmup S, --rss-limit-kb K, --build DIR,
# --json FILE, --seed N; --help describes them. Exit status 0 when every check
# held, 1 when one failed, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native
for arg in "$@"; do
    case $arg in
    -h | --help) exec python3 "$root/scripts/soak.py" --help ;;
    --build | --build=*) build= ;;
    esac
done
if [ -n "$build" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j 6 --target vantrell vantrell-host vantrell-plcsim >/dev/null
    set -- --build "$build" "$@"
fi
exec python3 "$root/scripts/soak.py" "$@"
