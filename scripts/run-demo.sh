#!/bin/bash
# Installs what is missing, builds, and runs the demo: the host stand-in
# vantrell-host starts the simulated PLC vantrell-plcsim on a pseudo-terminal,
# loads the driver library and polls a built-in set of variables in all six
# areas, showing their values live until Ctrl-C. Arguments are passed on to
# vantrell-host, e.g. scripts/run-demo.sh --seconds 20 (see --help).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantrell vantrell-host vantrell-plcsim
exec "$build/host/vantrell-host" "$@"
