#!/usr/bin/python3
"""How fast vantrell-host keeps polling a sound station while another station
on the same line has a fault: the fault matrix's rows (tests/integration/
FaultMatrixTest.cpp), each run as the real program at its default settings
(poll period 100 ms, retryLimit 2, back-off 1 s) with responseTimeoutMs 200,
against the simulated PLC or the scripted slave. Station 1 is sound, station
2 has the fault; each has two poll blocks of the same shape.

The figure of a row is station 1's good exchanges per second over the run
after a warm-up second, from the health counts of the host's --json lines,
and its ratio to the same run without a fault. Where the fault stops the
whole line (a server that never answers, the simulated PLC that answers its
stations one after the other and so holds station 1 up while station 2's
reply is late), the figure says what the line keeps, not what the host does.

  bench/fault_rates.py BUILD_DIR [--seconds S] [--results bench/RESULTS.md]

With --results the table replaces the section "Live stations under faults"
of that file (or is added at its end).
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SCRIPTED_PEER = os.path.join(SOURCE, "tests", "integration", "scripted_peer.py")

# name, peer, link, fault, whole line
ROWS = [
    ("no fault (baseline)", "plcsim", "pty", "", False),
    ("dead station", "plcsim", "pty", "silent:station=2", False),
    ("slow: reply after the time-out (300 ms)", "plcsim", "pty", "late:ms=300:station=2", True),
    ("slow: after the watch (450 ms)", "plcsim", "pty", "late:ms=450:station=2", True),
    ("slow: after twice the watch (650 ms)", "plcsim", "pty", "late:ms=650:station=2", True),
    ("slow, a device of its own: 300 ms", "scripted", "pty", "late:300", False),
    ("slow, a device of its own: 450 ms (after the watch)", "scripted", "pty", "late:450", False),
    ("slow, a device of its own: 650 ms (twice the watch)", "scripted", "pty", "late:650", False),
    ("bit noise (every 2nd reply's CRC)", "plcsim", "pty", "bad-crc:every=2:station=2", False),
    ("exception reply", "plcsim", "pty", "exception:code=2:station=2", False),
    ("stray bytes before the reply", "plcsim", "pty", "stray:at=before:n=3:station=2", False),
    ("reply for another station", "scripted", "pty", "other-station", False),
    ("reply for another function", "scripted", "pty", "other-function", False),
    ("echo of the request", "scripted", "pty", "echo", False),
    ("short reply", "scripted", "pty", "short", False),
    ("long reply", "scripted", "pty", "long", False),
    ("reply split across many reads", "scripted", "pty", "split", False),
    ("flood of bytes", "scripted", "pty", "flood", True),
    ("TCP: dead station", "plcsim", "tcp", "silent:station=2", False),
    ("TCP: slow station (300 ms)", "plcsim", "tcp", "late:ms=300:station=2", True),
    ("TCP: server that never answers", "scripted", "tcp", "tcp-silent", True),
    ("TCP: server that resets mid-frame", "scripted", "tcp", "tcp-reset", True),
    ("TCP: server that restarts", "scripted", "tcp", "tcp-restart", True),
]


def start_peer(build, peer, link, fault):
    if peer == "plcsim":
        command = [os.path.join(build, "sim", "vantrell-plcsim"), "--control",
                   "--stations", "1,2"]
        command += ["--tcp", "0"] if link == "tcp" else ["--pty"]
        if fault:
            command += ["--fault", fault]
    else:
        kind, _, late = fault.partition(":")
        command = [sys.executable, SCRIPTED_PEER, "--stations", "1,2", "--fault", kind,
                   "--fault-station", "0" if fault == "tcp-silent" else "2"]
        if late:
            command += ["--late-ms", late]
        command += ["--tcp"] if link == "tcp" else ["--pty"]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=True, bufsize=1)
    announced = None
    while True:
        line = process.stdout.readline().strip()
        if not line:
            raise RuntimeError("the peer ended: %s" % " ".join(command))
        if line.startswith(("PTY ", "TCP ")):
            announced = line[4:]
        if line == "READY":
            return process, announced


def tell(process, line):
    process.stdin.write(line + "\n")
    process.stdin.flush()
    return process.stdout.readline().strip()


def run_row(build, seconds, peer, link, fault):
    process, where = start_peer(build, peer, link, fault)
    try:
        for station in (1, 2):
            tell(process, "set hreg 0 %d %d @%d" % (station * 1000 + 1, station * 1000 + 2,
                                                    station))
            tell(process, "set hreg 50 %d %d @%d" % (station * 1000 + 51, station * 1000 + 52,
                                                     station))
        if link == "tcp":
            host, port = where.split(":")
            link_settings = {"type": "rtuovertcp", "host": host, "port": int(port)}
        else:
            link_settings = {"type": "serial", "device": where, "baud": 115200}
        variables = []
        for station in (1, 2):
            variables.append({"name": "A%d" % station, "station": station, "area": "QW",
                              "address": "0", "count": 2})
            variables.append({"name": "B%d" % station, "station": station, "area": "QW",
                              "address": "100", "count": 2})
        settings = {"link": link_settings, "driver": os.path.join(build, "libvantrell.so"),
                    "multiStation": True, "responseTimeoutMs": 200, "variables": variables}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump(settings, file)
            path = file.name
        try:
            result = subprocess.run(
                [os.path.join(build, "host", "vantrell-host"), path, "--json",
                 "--seconds", str(seconds)],
                capture_output=True, text=True, timeout=seconds + 30)
        finally:
            os.unlink(path)
    finally:
        process.stdin.close()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    samples = []
    for line in result.stdout.splitlines():
        cycle = json.loads(line)
        taken = datetime.datetime.fromisoformat(cycle["timestamp"].replace("Z", "+00:00"))
        good = cycle["health"].get("1", {}).get("good", 0)
        samples.append((taken.timestamp(), good))
    if len(samples) < 2:
        return 0.0
    start = samples[0][0] + 1.0
    window = [sample for sample in samples if sample[0] >= start] or samples
    first, last = window[0], samples[-1]
    if last[0] <= first[0]:
        return 0.0
    return (last[1] - first[1]) / (last[0] - first[0])


def write_results(path, table):
    heading = "## Live stations under faults"
    text = open(path).read() if os.path.exists(path) else "# Benchmark results\n"
    section = heading + "\n\n" + table
    pattern = re.compile(re.escape(heading) + r".*?(?=\n## |\Z)", re.S)
    if pattern.search(text):
        text = pattern.sub(lambda _: section.rstrip("\n"), text) + ("" if text.endswith("\n")
                                                                    else "\n")
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w") as file:
        file.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=int, default=6)
    parser.add_argument("--results")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    rates = []
    for name, peer, link, fault, whole in ROWS:
        rate = run_row(build, args.seconds, peer, link, fault)
        rates.append((name, link, rate, whole))
        print("%-45s %-3s %7.1f good/s" % (name, link, rate), flush=True)
    baseline = {link: rate for name, link, rate, _ in rates if name == "no fault (baseline)"}
    baseline.setdefault("tcp", baseline.get("pty", 0.0))
    lines = ["Written by `bench/fault_rates.py` on %s, %d s a row. Station 1's good exchanges "
             "per second (two poll blocks, poll period 100 ms) while station 2 has the fault; "
             "responseTimeoutMs 200, otherwise the default settings. The ratio is to the run "
             "without a fault. \"whole line\": the fault holds up station 1 as well (a server "
             "that never answers, a connection that drops, a flood, or the simulated PLC, "
             "which answers its stations one after the other)."
             % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), args.seconds), "",
             "| Fault | Link | Station 1 good/s | Ratio | |", "|---|---|---|---|---|"]
    for name, link, rate, whole in rates:
        base = baseline.get("pty", 0.0)
        ratio = rate / base if base else 0.0
        verdict = "whole line" if whole else ("≥ 90 %" if ratio >= 0.9 else "below 90 %")
        lines.append("| %s | %s | %.1f | %.2f | %s |" % (name, link, rate, ratio, verdict))
    table = "\n".join(lines) + "\n"
    print(table)
    if args.results:
        write_results(args.results, table)


if __name__ == "__main__":
    main()
