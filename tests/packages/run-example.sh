#!/bin/bash
# Runs the example host against vantrell-plcsim on a pseudo-terminal and
# checks that it prints, cycle after cycle, the values the test stored in the
# simulated PLC beforehand.
#   run-example.sh MINIMAL-HOST LIBRARY PLCSIM
set -euo pipefail
example=$1
library=$2
plcsim=$3

coproc PLC { exec "$plcsim" --pty --control; }
plc_pid=$PLC_PID
trap 'kill "$plc_pid" 2>/dev/null || true; wait "$plc_pid" 2>/dev/null || true' EXIT
exec {to_plc}>&"${PLC[1]}" {from_plc}<&"${PLC[0]}"

# expect PATTERN: the simulator's next output line, which must match.
expect() {
    local line
    if ! IFS= read -r -t 20 -u "$from_plc" line; then
        echo "run-example: vantrell-plcsim said nothing (waiting for '$1')" >&2
        return 1
    fi
    if [[ ! $line =~ $1 ]]; then
        echo "run-example: vantrell-plcsim said '$line', expected '$1'" >&2
        return 1
    fi
}

expect '^PTY (/dev/.+)$'
pty=${BASH_REMATCH[1]}
expect '^READY$'
# MW 0 and 2 are holding registers 3000 and 3001, MX 0.0 to 0.2 coils 3000-3002.
echo "set hreg 3000 4660 65021" >&"$to_plc"
expect '^OK'
echo "set coil 3000 1 0 1" >&"$to_plc"
expect '^OK'

output=$(timeout 60 "$example" "$library" "$pty" 3)
echo "$output"
expected=$(printf 'cycle %d: MW0 = 4660 65021  MX0.0 = 1 0 1\n' 1 2 3)
if [ "$output" != "$expected" ]; then
    printf 'run-example: expected\n%s\n' "$expected" >&2
    exit 1
fi
echo "run-example: the example host read the values stored in the simulated PLC"
