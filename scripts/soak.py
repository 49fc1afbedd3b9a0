#!/usr/bin/env python3
"""Long soak: vantrell-host polls vantrell-plcsim over pseudo-terminals while
the simulator spoils its replies with every fault it has, in three set-ups at
once (Modbus RTU with one and with three stations, packed-descriptor frames
with one). Run by scripts/soak.sh; see there for the options.

What it checks, per set-up:
  - the PLC's values keep reaching the image: the PLC changes one unit at a
    time and the host must show the new value within a deadline, while every
    fault goes on;
  - at the end (no change for the last seconds) every variable the host shows
    equals the PLC's tables;
  - no exchange fails without a fault: the host's failed exchanges (retries
    and final failures) lie between the requests whose fault always spoils
    the reply (silence, bad CRC, exception) and the requests any fault hit;
  - the host sent what the PLC received, every fault fired, the one-shot
    write and read asked for at the start were reported, and the host ended
    on its own with status 0;
  - the host's resident memory grew by at most --rss-limit-kb from the end of
    the warm-up to the end of the run.
"""

import argparse
import json
import os
import re
import random
import select
import subprocess
import sys
import tempfile
import time

# Periods that share no factor, so that faults also meet on one request. A
# late reply still comes well within the response time-out; a pause is far
# longer than the silence that ends a reply; 64 stray bytes are more than
# any reply here is long.
FAULTS = [
    ("silent", 67, "silent"),
    ("bad-crc", 11, "bad-crc"),
    ("exception", 13, "exception"),
    ("late", 17, "late:ms=10"),
    ("stray", 19, "stray:at=before:n=64"),
    ("stray", 23, "stray:at=after:n=3"),
    ("pause", 29, "pause:ms=20"),
]
# Faults after which the reply can never be good.
ALWAYS_FAIL = {"silent", "bad-crc", "exception"}
# Requests at most in flight between the two counts when the host stops.
IN_FLIGHT = 3

# Polled variables of one station: (area, address text, count). Bit areas
# are addressed byte.bit, word areas by byte offset.
VARIABLES = [
    ("IX", "0.0", 16),
    ("QX", "2.0", 8),
    ("MX", "10.0", 16),
    ("IW", "0", 4),
    ("QW", "8", 4),
    ("MW", "100", 6),
]
BIT_AREAS = {"IX", "QX", "MX"}
# Simulator table of an area and the table address of the area's unit 0.
TABLES = {
    "IX": ("input", 0),
    "QX": ("coil", 0),
    "MX": ("coil", 3000),
    "IW": ("ireg", 0),
    "QW": ("hreg", 0),
    "MW": ("hreg", 3000),
}

# Name, frame family, stations, and a factor on the fault periods: a poll
# cycle completes only after one exchange more than there are poll blocks
# without a failure, and three stations have three times the blocks.
SETUPS = [
    ("modbus-1", "modbus", [1], 1),
    ("modbus-3", "modbus", [1, 2, 3], 3),
    ("descriptor-1", "descriptor", [1], 1),
]


class SoakError(Exception):
    pass


def first_unit(area, text):
    if area in BIT_AREAS:
        byte, bit = text.split(".")
        return int(byte) * 8 + int(bit)
    return int(text) // 2


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SoakError(f"no VmRSS for process {pid}")


class Variable:
    def __init__(self, area, text, count, station):
        self.area, self.text, self.count, self.station = area, text, count, station
        self.name = f"{area}{station}"
        table, base = TABLES[area]
        self.table = table
        self.table_address = base + first_unit(area, text)

    def settings(self, multi):
        entry = {"name": self.name, "area": self.area, "address": self.text, "count": self.count}
        if multi:
            entry["station"] = self.station
        return entry

    def random_value(self, rng):
        return rng.randrange(2) if self.area in BIT_AREAS else rng.randrange(65536)


class Setup:
    """One simulator and one host on a pseudo-terminal between them."""

    def __init__(self, name, frames, stations, factor, build, workdir, seconds, rng):
        self.name, self.frames, self.stations = name, frames, stations
        self.faults = [(kind, period * factor, f"{rule}:every={period * factor}")
                       for kind, period, rule in FAULTS]
        self.rng = rng
        self.multi = len(stations) > 1
        self.variables = [Variable(a, t, c, s) for s in stations for a, t, c in VARIABLES]
        self.last_cycle = None
        self.cycles = 0
        self.outcomes = []  # the --write / --read reports
        self.pending = None  # (variable, index, value, deadline)
        self.changes_seen = 0
        self.slowest_change = 0.0
        self.rss = []  # (seconds since start, kB)
        self.host_buffer = b""
        self.host_status = None

        sim_args = [os.path.join(build, "sim", "vantrell-plcsim"), "--pty", "--control",
                    "--baud", "115200", "--stations", ",".join(map(str, stations))]
        if frames == "descriptor":
            sim_args.append("--descriptor")
        for _, _, rule in self.faults:
            sim_args += ["--fault", rule]
        # Unbuffered: select() must see every answer line not yet read.
        self.sim = subprocess.Popen(sim_args, bufsize=0, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE,
                                    stderr=open(os.path.join(workdir, f"{name}.sim.err"), "w"))
        pty = None
        while True:
            line = self.sim_line(10)
            if line.startswith("PTY "):
                pty = line[4:]
            elif line == "READY":
                break
        if not pty:
            raise SoakError(f"{name}: the simulator named no pseudo-terminal")

        settings = {
            "link": {"type": "serial", "device": pty, "baud": 115200},
            "station": stations[0],
            "multiStation": self.multi,
            "maxWords": 16,
            "retryLimit": 2,
            "responseTimeoutMs": 100,
            "turnaroundMs": 0,
            "pollIntervalMs": 1,
            "frames": frames,
            "runMode": "online",
            "variables": [v.settings(self.multi) for v in self.variables],
        }
        path = os.path.join(workdir, f"{name}.json")
        with open(path, "w") as out:
            json.dump(settings, out)
        # One online write and one one-shot read at the start; neither
        # touches a unit the PLC changes later (the write's unit is left
        # out of the changes).
        self.written = self.variables[4]  # QW of the first station
        host_args = [os.path.join(build, "host", "vantrell-host"), path, "--json",
                     "--seconds", str(seconds), "--write", f"{self.written.name}=4660",
                     "--read", self.variables[2].name]
        self.host_err = os.path.join(workdir, f"{name}.host.err")
        self.host = subprocess.Popen(host_args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=open(self.host_err, "w"))
        os.set_blocking(self.host.stdout.fileno(), False)

    # ---- simulator control ----

    def sim_line(self, timeout):
        ready, _, _ = select.select([self.sim.stdout], [], [], timeout)
        if not ready:
            raise SoakError(f"{self.name}: the simulator did not answer within {timeout} s")
        line = self.sim.stdout.readline()
        if not line:
            raise SoakError(f"{self.name}: the simulator ended")
        return line.decode().strip()

    def control(self, command):
        self.sim.stdin.write((command + "\n").encode())
        self.sim.stdin.flush()
        answer = self.sim_line(10)
        if not answer.startswith("OK"):
            raise SoakError(f"{self.name}: '{command}' answered '{answer}'")
        return answer[2:].split()

    def plc_values(self, variable):
        return [int(v) for v in self.control(
            f"get {variable.table} {variable.table_address} {variable.count} "
            f"@{variable.station}")]

    # ---- the host's output ----

    def read_host(self, now):
        try:
            chunk = os.read(self.host.stdout.fileno(), 1 << 16)
        except BlockingIOError:
            return
        if not chunk:
            return
        self.host_buffer += chunk
        *lines, self.host_buffer = self.host_buffer.split(b"\n")
        for raw in lines:
            if raw.strip():
                self.take(json.loads(raw), now)

    def take(self, record, now):
        if "cycle" not in record:
            self.outcomes.append(record)
            return
        if "linkError" in record:
            raise SoakError(f"{self.name}: link error: {record['linkError']}")
        if self.last_cycle and record["exchanges"] < self.last_cycle["exchanges"]:
            raise SoakError(f"{self.name}: the exchange count went back")
        self.last_cycle = record
        self.cycles += 1
        if self.pending:
            variable, index, value, since, deadline = self.pending
            # null until the variable has been read
            values = record["variables"][variable.name]["values"] or []
            if len(values) > index and values[index] == value:
                self.changes_seen += 1
                self.slowest_change = max(self.slowest_change, now - since)
                self.pending = None

    # ---- the checks during the run ----

    def change_plc(self, now, deadline_s):
        if self.pending:
            if now > self.pending[4]:
                v, i, value = self.pending[:3]
                raise SoakError(f"{self.name}: {v.name}[{i}] = {value} set in the PLC "
                                f"not shown within {deadline_s} s")
            return
        candidates = [v for v in self.variables if v is not self.written]
        variable = self.rng.choice(candidates)
        index = self.rng.randrange(variable.count)
        value = variable.random_value(self.rng)
        self.control(f"set {variable.table} {variable.table_address + index} {value} "
                     f"@{variable.station}")
        self.pending = (variable, index, value, now, now + deadline_s)

    def sample_rss(self, elapsed):
        if self.host.poll() is None:
            self.rss.append((elapsed, rss_kb(self.host.pid)))

    # ---- the end ----

    def finish(self):
        """Host ended; compare its last view with the PLC, read the counts."""
        self.host_status = self.host.wait()
        rest = self.host.stdout.read() or b""
        for raw in (self.host_buffer + rest).split(b"\n"):
            if raw.strip():
                self.take(json.loads(raw), time.monotonic())
        self.host_buffer = b""
        stats = {}
        for item in self.control("stats"):
            key, _, value = item.partition("=")
            stats[key] = int(value)
        mismatches = []
        if self.last_cycle:
            for variable in self.variables:
                shown = self.last_cycle["variables"][variable.name]["values"]
                plc = self.plc_values(variable)
                if shown != plc:
                    mismatches.append(f"{variable.name}: host {shown}, PLC {plc}")
        self.control("quit")
        self.sim.stdin.close()
        self.sim.wait(10)
        # The host's counts at its end (the cycle lines stop at the last
        # completed cycle): "vantrell-host: cycles N (R/s)  exchanges N ...",
        # a rate after some of the counts.
        counts = {}
        with open(self.host_err) as err:
            for line in err:
                text = re.sub(r" \([^)]*/s\)", "", line.replace("vantrell-host:", ""))
                words = text.split()
                if words[:1] == ["cycles"] and len(words) % 2 == 0:
                    counts = {words[i]: int(words[i + 1]) for i in range(0, len(words), 2)}
        return stats, counts, mismatches

    def stop(self):
        for process in (self.host, self.sim):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()


def count_hit(requests, periods):
    """How many of the requests 1..requests some period divides."""
    return sum(1 for n in range(1, requests + 1) if any(n % p == 0 for p in periods))


def evaluate(setup, stats, counts, mismatches, warmup, rss_limit):
    problems = []
    exchanges = counts.get("exchanges", 0)
    failed = counts.get("retries", 0) + counts.get("failures", 0)
    requests = stats.get("requests", 0)
    if setup.host_status != 0:
        problems.append(f"host ended with status {setup.host_status}")
    if not counts:
        problems.append("the host printed no counts at its end")
    if not setup.last_cycle:
        problems.append("the host showed no poll cycle")
    if abs(exchanges - requests) > IN_FLIGHT:
        problems.append(f"host counted {exchanges} exchanges, the PLC {requests} requests")
    kinds = sorted({k for k, _, _ in setup.faults})
    for kind in kinds:
        if stats.get(kind, 0) == 0:
            problems.append(f"fault '{kind}' never fired")
    surely_failed = count_hit(requests, [p for k, p, _ in setup.faults if k in ALWAYS_FAIL])
    any_fault = count_hit(requests, [p for _, p, _ in setup.faults])
    if not surely_failed - IN_FLIGHT <= failed <= any_fault + IN_FLIGHT:
        problems.append(f"{failed} failed exchanges, expected {surely_failed}..{any_fault} "
                        f"(requests a fault always spoils .. requests any fault hit)")
    reported = {r.get("write") or r.get("read") for r in setup.outcomes}
    if len(reported) < 2:
        problems.append(f"the start's write and read were not both reported: {setup.outcomes}")
    problems += mismatches
    if setup.changes_seen == 0:
        problems.append("no change of the PLC was checked")
    after_warmup = [kb for t, kb in setup.rss if t >= warmup]
    rss_start = after_warmup[0] if after_warmup else None
    rss_end = setup.rss[-1][1] if setup.rss else None
    if rss_start is None:
        problems.append("no memory sample after the warm-up")
    elif rss_end - rss_start > rss_limit:
        problems.append(f"resident memory grew by {rss_end - rss_start} kB "
                        f"(limit {rss_limit} kB)")
    return {
        "setup": setup.name,
        "cycles": setup.cycles,
        "exchanges": exchanges,
        "retries": counts.get("retries", 0),
        "failures": counts.get("failures", 0),
        "plc_requests": requests,
        "faults": {k: stats.get(k, 0) for k in kinds},
        "changes_checked": setup.changes_seen,
        "slowest_change_s": round(setup.slowest_change, 3),
        "rss_first_kb": setup.rss[0][1] if setup.rss else None,
        "rss_start_kb": rss_start,
        "rss_end_kb": rss_end,
        "rss_max_kb": max((kb for _, kb in setup.rss), default=None),
        "problems": problems,
    }


def main():
    parser = argparse.ArgumentParser(prog="soak.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=int, default=3600,
                        help="length of the run (default 3600)")
    parser.add_argument("--short", action="store_true",
                        help="a short run for CI: 20 seconds, 5 of them warm-up")
    parser.add_argument("--warmup", type=int,
                        help="seconds before the first memory sample that counts "
                             "(default: a tenth of the run, at most 300)")
    parser.add_argument("--rss-limit-kb", type=int, default=300,
                        help="allowed growth of the host's resident memory (default 300)")
    parser.add_argument("--build", default=None,
                        help="build tree with host/ and sim/ (default: build/native)")
    parser.add_argument("--json", metavar="FILE", help="also write the figures to FILE")
    parser.add_argument("--seed", type=int, default=1, help="seed of the PLC's changes")
    args = parser.parse_args()
    if args.short:
        args.seconds = 20
        if args.warmup is None:
            args.warmup = 5
    if args.seconds < 10:
        parser.error("--seconds: at least 10")
    warmup = args.warmup if args.warmup is not None else min(300, args.seconds // 10)
    if not 0 <= warmup < args.seconds - 5:
        parser.error(f"--warmup: 0..{args.seconds - 6} for a run of {args.seconds} s")
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(args.build or os.path.join(root, "build", "native"))
    for program in ("host/vantrell-host", "sim/vantrell-plcsim"):
        if not os.access(os.path.join(build, program), os.X_OK):
            parser.error(f"--build: no {program} in {build}")

    # Changes stop this long before the end, so the last view is settled.
    quiet = 5
    change_deadline = 10.0
    rng = random.Random(args.seed)
    setups = []
    with tempfile.TemporaryDirectory(prefix="vantrell-soak-") as workdir:
        try:
            for name, frames, stations, factor in SETUPS:
                setups.append(
                    Setup(name, frames, stations, factor, build, workdir, args.seconds, rng))
            start = time.monotonic()
            next_change = next_sample = start
            print(f"soak: {args.seconds} s, warm-up {warmup} s, set-ups "
                  f"{', '.join(s.name for s in setups)}", flush=True)
            while any(s.host.poll() is None for s in setups):
                streams = [s.host.stdout for s in setups if s.host.poll() is None]
                select.select(streams, [], [], 0.2)
                now = time.monotonic()
                for s in setups:
                    s.read_host(now)
                elapsed = now - start
                if now >= next_sample:
                    for s in setups:
                        s.sample_rss(elapsed)
                    next_sample = now + max(1.0, min(10.0, args.seconds / 200))
                if now >= next_change and elapsed < args.seconds - quiet:
                    for s in setups:
                        s.change_plc(now, change_deadline)
                    next_change = now + 0.5
                if elapsed > args.seconds + 30:
                    raise SoakError("a host did not end after its --seconds")
            results = []
            for s in setups:
                stats, counts, mismatches = s.finish()
                results.append(evaluate(s, stats, counts, mismatches, warmup, args.rss_limit_kb))
        except SoakError as error:
            for s in setups:
                s.stop()
            print(f"soak: FAILED: {error}", file=sys.stderr)
            for name in sorted(os.listdir(workdir)):
                if name.endswith(".err") and os.path.getsize(os.path.join(workdir, name)):
                    print(f"--- {name}", file=sys.stderr)
                    print(open(os.path.join(workdir, name)).read()[-2000:], file=sys.stderr)
            return 1
        finally:
            for s in setups:
                s.stop()

    header = ("set-up", "cycles", "exchanges", "retries", "failures", "faults", "changes",
              "RSS start kB", "RSS end kB")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in results:
        faults = sum(r["faults"].values())
        print(f"| {r['setup']} | {r['cycles']} | {r['exchanges']} | {r['retries']} | "
              f"{r['failures']} | {faults} | {r['changes_checked']} | {r['rss_start_kb']} | "
              f"{r['rss_end_kb']} |")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"seconds": args.seconds, "warmup": warmup, "results": results}, out,
                      indent=1)
    failed = [r for r in results if r["problems"]]
    for r in failed:
        for problem in r["problems"]:
            print(f"soak: {r['setup']}: {problem}", file=sys.stderr)
    print("soak: " + ("FAILED" if failed else "passed"), file=sys.stderr if failed else sys.stdout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
