#!/usr/bin/python3
"""The slow PLC of the field report, soaked: a station that answers every
request 300 ms late (the simulated PLC's late fault) while responseTimeoutMs
is 200, retryLimit 0, two poll blocks of the same shape (holding registers
0..1 and 50..51, 4-byte replies that nothing tells apart), every other
setting at its default. vantrell-host runs for the given time with --json;
every cycle's values are held against what the PLC holds (fixed values, set
before the run). A value shown as good (quality "good", or status ok) that
differs from the PLC's is a wrong value; there must be none.

  bench/slow_plc_soak.py BUILD_DIR [--seconds 600] [--back-off-ms 0]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

EXPECTED = {"A": [17000, 17001], "B": [5000, 5001]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--back-off-ms", type=int, default=None,
                        help="backOffMs (default: the host's); 0 sends every request")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    plc = subprocess.Popen([os.path.join(build, "sim", "vantrell-plcsim"), "--pty", "--control",
                            "--stations", "17", "--fault", "late:ms=300"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
    device = None
    while True:
        line = plc.stdout.readline().strip()
        if line.startswith("PTY "):
            device = line[4:]
        if line == "READY" or not line:
            break
    for command in ("set hreg 0 17000 17001", "set hreg 50 5000 5001"):
        plc.stdin.write(command + "\n")
        plc.stdin.flush()
        plc.stdout.readline()
    settings = {"link": {"type": "serial", "device": device, "baud": 9600}, "station": 17,
                "driver": os.path.join(build, "libvantrell.so"), "responseTimeoutMs": 200,
                "retryLimit": 0,
                **({} if args.back_off_ms is None else {"backOffMs": args.back_off_ms}),
                "variables": [{"name": "A", "area": "QW", "address": "0", "count": 2},
                              {"name": "B", "area": "QW", "address": "100", "count": 2}]}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        json.dump(settings, file)
        path = file.name
    host = subprocess.Popen([os.path.join(build, "host", "vantrell-host"), path, "--json",
                             "--seconds", str(args.seconds)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    cycles = wrong = good = 0
    qualities = {}
    last = None
    for line in host.stdout:
        cycle = json.loads(line)
        cycles += 1
        last = cycle
        for name, variable in cycle["variables"].items():
            qualities[variable["quality"]] = qualities.get(variable["quality"], 0) + 1
            shown_good = variable["quality"] == "good" or variable["status"] in (1, 100)
            if not shown_good or variable["values"] is None:
                continue
            good += 1
            if [int(v) for v in variable["values"]] != EXPECTED[name]:
                wrong += 1
                print("wrong value in cycle %d: %s = %s (%s)" % (cycle["cycle"], name,
                      variable["values"], variable["statusText"]), flush=True)
    errors = host.stderr.read()
    host.wait()
    os.unlink(path)
    plc.stdin.close()
    plc.wait(timeout=10)
    health = last["health"].get("17", {}) if last else {}
    print("%d s, %d cycles, %d values shown as good, %d wrong; qualities %s" %
          (args.seconds, cycles, good, wrong, qualities))
    print("station 17: requests %s, late replies %s (longest %s ms), stale %s, time-outs %s" %
          (health.get("requests"), health.get("lateReplies"), health.get("longestLateMs"),
           health.get("staleReplies"), health.get("timeouts")))
    print(errors.strip().splitlines()[-2:] if errors.strip() else "")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
