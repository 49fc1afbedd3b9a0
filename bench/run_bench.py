"""Runs every benchmark of the driver and writes bench/RESULTS.md.

Called by bench/run-bench.sh after the build; see there for the options.
Stages:
  micro      Google Benchmark programs: exchanges, block cache, decoding,
             list construction, register access, write queue
  callgrind  instructions per exchange in the driver and in libmodbus's master
  e2e        end to end over pseudo-terminals against vantrell-plcsim:
             vantrell-host with the driver, libmodbus's master, pymodbus's
             client, in interleaved rounds; every value the host shows is
             checked against what the simulated PLC holds
  scale      vantrell-host at 1,000 and 100,000 variables, one station and 32
  line       vantrell-host through a line emulator at 115200 and 9600 baud
  scan       vantrell-host --scan against mbpoll's station sweep, 1-247 at
             19200 baud through the line emulator; run alone, it replaces
             only its own section of the results
  web        vantrell-bench-web: the line loop with and without the page of
             --web open in headless Chromium, the page over an hour of trends
"""
import argparse
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
MBPOLL = "/usr/bin/mbpoll"

# Goals.
CALLGRIND_READ_GOAL = 1150
# The driver's instructions per cyclic read against libmodbus's master loop.
DRIVER_PEER_SHARE_GOAL = 0.6

# The performance rules (CONTRIBUTING.md, "Benchmarks"), at the head of the
# results they are judged by.
RULES = """\
## The performance rules

- Per-exchange instruction counts stay within their goals; they are not held
  to "never rise". The goals are the ones a user feels, measured side by side
  in one run: the driver at most 0.6 times libmodbus's master loop in
  instructions per cyclic read (section 1); the whole `vantrell-host` process
  at most libmodbus's master in CPU per exchange and at least its rate, end
  to end (section 2).
- No change raises the CPU per exchange by more than 5 % without the reason
  in its commit message.
- A tuning that adds code carries its figure (what it saves, measured so) in
  its comment."""
LIST_MS_GOAL = 100.0
LIST_RATIO_GOAL = 12.0
CACHE_RATIO_GOAL = 1.5
LINE_GOAL = 0.97
LINE_GOAL_SLOW = 0.99
POLL_RATIO_GOAL = 1.2
QUEUE_RATIO_GOAL = 2.0
WHOLE_MX_MS_GOAL = 50.0
HOST_SCALE_GOAL = 0.9
# vantrell-host's sweep of the stations at most mbpoll's.
SCAN_GOAL = 1.0

CALLGRIND_SMALL = 1000
CALLGRIND_LARGE = 11000


def log(text):
    print("run-bench: " + text, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kw)


# ---- machine -----------------------------------------------------------------

def machine():
    model = platform.processor() or "unknown"
    try:
        for line in run(["lscpu"]).stdout.splitlines():
            if line.startswith("Model name:"):
                model = line.split(":", 1)[1].strip()
                break
    except (OSError, subprocess.CalledProcessError):
        pass
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return {
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "load": load,
    }


# ---- Google Benchmark ----------------------------------------------------------

def google_benchmark(program, repetitions, filter_=None):
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        path = out.name
    cmd = [program, "--benchmark_repetitions=%d" % repetitions,
           "--benchmark_report_aggregates_only=true",
           "--benchmark_out=" + path, "--benchmark_out_format=json"]
    if filter_:
        cmd.append("--benchmark_filter=" + filter_)
    run(cmd)
    with open(path) as f:
        data = json.load(f)
    os.unlink(path)
    medians = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        medians[b["run_name"]] = {"ns": b["real_time"] * scale, "cpu_ns": b["cpu_time"] * scale,
                                  "blocks": b.get("blocks")}
    return medians


def micro(build, repetitions):
    log("Google Benchmark programs")
    bench = os.path.join(build, "bench")
    results = {}
    results.update(google_benchmark(os.path.join(bench, "vantrell-bench-exchange-time"),
                                    repetitions))
    results.update(google_benchmark(os.path.join(bench, "vantrell-bench-driver"), repetitions))
    return results


# ---- callgrind -------------------------------------------------------------------

def callgrind_total(cmd):
    with tempfile.NamedTemporaryFile(suffix=".callgrind", delete=False) as out:
        path = out.name
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + path] + cmd,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    os.unlink(path)
    return total


def per_exchange(cmd_for_count):
    small = callgrind_total(cmd_for_count(CALLGRIND_SMALL))
    large = callgrind_total(cmd_for_count(CALLGRIND_LARGE))
    return (large - small) / (CALLGRIND_LARGE - CALLGRIND_SMALL)


def callgrind(build, build32, master):
    log("callgrind: driver exchanges")
    results = {}
    for name, tree in (("x86_64", build), ("i386", build32)):
        if not tree:
            continue
        program = os.path.join(tree, "bench", "vantrell-bench-exchanges")
        if not os.path.exists(program):
            continue
        for mode in ("read", "write", "multi"):
            results["%s/%s" % (name, mode)] = per_exchange(
                lambda n, p=program, m=mode: [p, m, str(n)])
    log("callgrind: libmodbus master against vantrell-plcsim")
    with Simulator(build, 115200) as sim:
        results["libmodbus/read"] = per_exchange(
            lambda n: [master, sim.pty, "115200", "--count", str(n)])
    log("callgrind: the whole vantrell-host process against vantrell-plcsim")
    with ControlledSimulator(build, 115200) as sim:
        fill_simulator(sim, (1,), 4)
        results["host/read"] = host_per_exchange(build, sim.pty)
    return results


def host_callgrind(build, device, cycles):
    """Instructions of every thread and object of vantrell-host (one poll
    block, silence off) over `cycles` poll cycles, and its exchanges."""
    settings = {"link": {"type": "serial", "device": device, "baud": 115200}, "station": 1,
                "maxWords": 32, "retryLimit": 2, "responseTimeoutMs": 1000, "silence": False,
                "pollIntervalMs": 0, "variables": ONE_VARIABLE}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(settings, f)
        path = f.name
    with tempfile.NamedTemporaryFile(suffix=".callgrind", delete=False) as out:
        profile = out.name
    try:
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                               os.path.join(build, "host", "vantrell-host"), path, "--driver",
                               os.path.join(build, "libvantrell.so"), "--cycles", str(cycles)],
                              check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              text=True)
        exchanges = int(re.findall(r"exchanges (\d+)", done.stderr)[-1])
        total = None
        with open(profile) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
    finally:
        os.unlink(path)
        os.unlink(profile)
    return total, exchanges


def host_per_exchange(build, device):
    small, small_ex = host_callgrind(build, device, CALLGRIND_SMALL // 2)
    large, large_ex = host_callgrind(build, device, CALLGRIND_LARGE // 2)
    return (large - small) / (large_ex - small_ex)


# ---- processes on pseudo-terminals ---------------------------------------------

class Announced:
    """A program that prints 'PTY <path>' when its pseudo-terminal is ready."""

    def __init__(self, cmd):
        self.cmd = cmd
        self.proc = None
        self.pty = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            if line.startswith("PTY "):
                self.pty = line.split(None, 1)[1].strip()
                return self
        self.__exit__(None, None, None)
        raise RuntimeError("no pseudo-terminal from " + " ".join(self.cmd))

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.ended(self.proc.stdout.read())
        self.proc.stdout.close()

    def ended(self, output):
        """Takes what the program printed after its pseudo-terminal's path."""


def Simulator(build, baud):
    return Announced([os.path.join(build, "sim", "vantrell-plcsim"), "--pty", "--baud", str(baud)])


class LineEmulator(Announced):
    """vantrell-bench-line; once stopped, `stretches` holds where the time of
    its exchanges went (name -> (median, mean) in microseconds) and
    `short_gaps` the number of the master's gaps shorter than the frame gap."""

    FIELDS = {"exchanges": 1, "period": 2, "request-late": 2, "answer": 2, "reply-late": 2,
              "gap": 2, "short-gaps": 1}

    def __init__(self, build, device, baud):
        super().__init__([os.path.join(build, "bench", "vantrell-bench-line"), "--device", device,
                          "--baud", str(baud)])
        self.stretches = {}
        self.short_gaps = None

    def ended(self, output):
        for line in output.splitlines():
            words = line.split()
            if not words or words[0] != "LINE":
                continue
            i = 1
            while i < len(words) and words[i] in self.FIELDS:
                n = self.FIELDS[words[i]]
                values = words[i + 1:i + 1 + n]
                if "-" not in values:
                    self.stretches[words[i]] = tuple(float(v) for v in values)
                i += 1 + n
        self.short_gaps = int(self.stretches.pop("short-gaps", (0,))[0])
        self.stretches.pop("exchanges", None)


class ControlledSimulator:
    """vantrell-plcsim with its control commands on stdin: the tables are
    filled with known values before a master starts."""

    def __init__(self, build, baud, stations=(1,)):
        self.cmd = [os.path.join(build, "sim", "vantrell-plcsim"), "--pty", "--baud", str(baud),
                    "--stations", ",".join(str(s) for s in stations), "--control"]
        self.proc = None
        self.pty = None

    def __enter__(self):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        while True:
            line = self.proc.stdout.readline()
            if not line:
                self.__exit__(None, None, None)
                raise RuntimeError("no pseudo-terminal from " + " ".join(self.cmd))
            if line.startswith("PTY "):
                self.pty = line.split(None, 1)[1].strip()
            elif line.startswith("READY"):
                return self

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer.startswith("OK"):
            raise RuntimeError("simulator refused '%s': %s" % (text[:60], answer.strip()))
        return answer

    def set_registers(self, station, first, values):
        for i in range(0, len(values), 1000):
            chunk = values[i:i + 1000]
            self.command("set hreg %d %s @%d" % (first + i, " ".join(str(v) for v in chunk),
                                                 station))

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def expected_word(station, word):
    """The value the benchmarks put into holding register 3000 + word (MW word
    `word`) of a station."""
    return (station * 1009 + word * 7 + 11) & 0xFFFF


def fill_simulator(sim, stations, words):
    for station in stations:
        sim.set_registers(station, 3000, [expected_word(station, w) for w in range(words)])


# The CPU time last read of each thread, by process: a thread that has ended
# keeps the time it had, so that a process's total never falls when one of
# its threads ends between two readings.
_thread_cpu = {}


def task_cpu_seconds(pid):
    """CPU time of every thread of a process (nanoseconds from schedstat)."""
    seen = _thread_cpu.setdefault(pid, {})
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                seen[task] = max(seen.get(task, 0), int(f.read().split()[0]))
        except OSError:
            pass
    return sum(seen.values()) / 1e9


# The table's line of counts, each count with its rate once the table has
# seen a second: "cycles 120 (9.8/s)  exchanges 480 (39.2/s)  retries 0
# failures 3 (0.2/s) ...". The host is given a wide terminal, so that the
# line is not broken before the failures.
HEADER = re.compile(r"^cycles (\d+)(?: \([^)]*\))?\s+exchanges (\d+)(?: \([^)]*\))?\s+"
                    r"retries (\d+)\s+failures (\d+)")


def host_variables(count, multi):
    """MW variables of one word: on one station they run through the area
    again and again; on 32 stations each is a word of its own."""
    variables = []
    for i in range(count):
        station, word = (1 + i % 32, (i // 32) % 4095) if multi else (1, i % 4095)
        variables.append({"name": "V%d" % i, "area": "MW", "address": str(2 * word),
                          "count": 1, "station": station})
    return variables


def vantrell_host_run(build, device, baud, silence, seconds, warmup, variables, multi=False):
    """Runs vantrell-host on the settings given until a whole poll cycle is
    done and the warm-up is over, measures exchanges and CPU time of the
    process over `seconds`, stops it with SIGTERM and checks every value and
    status of its last table against the simulator's registers."""
    settings = {
        "link": {"type": "serial", "device": device, "baud": baud},
        "station": 1, "multiStation": multi, "maxWords": 32, "retryLimit": 2,
        "responseTimeoutMs": 1000, "silence": silence, "variables": variables,
        "pollIntervalMs": 0,  # back to back: the rate is the line's and the host's
    }
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(settings, f)
        path = f.name
    proc = subprocess.Popen([os.path.join(build, "host", "vantrell-host"), path, "--driver",
                             os.path.join(build, "libvantrell.so")], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, COLUMNS="200"))
    _thread_cpu.pop(proc.pid, None)  # a process id may come again
    try:
        start = time.monotonic()
        window = None  # (time, exchanges, retries, failures, cpu) at the window's start
        last = None
        # A table is whole once the blank line after it came: the last one
        # may be cut short by the signal that stops the host.
        whole = []
        table = None
        for line in proc.stdout:
            line = line.rstrip("\n")
            if not line and table:
                whole.append(table)
                table = None
                continue
            m = HEADER.match(line)
            if m:
                now = time.monotonic()
                cycles, ex, re_, fa = (int(m.group(i)) for i in (1, 2, 3, 4))
                point = (now, ex, re_, fa, task_cpu_seconds(proc.pid))
                if window is None and cycles >= 1 and now - start >= warmup:
                    window = point
                elif window is not None:
                    last = point
                    if now - window[0] >= seconds and proc.poll() is None:
                        proc.terminate()
                table = [line]
            elif table is not None:
                table.append(line)
        proc.wait(timeout=30)
        stderr = proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
        os.unlink(path)
    if proc.returncode != 0 or window is None or last is None or not whole:
        raise RuntimeError("vantrell-host ended with %s before a measured window: %s" %
                           (proc.returncode, stderr.strip()))
    return {"exchanges": last[1] - window[1], "retries": last[2] - window[2],
            "failures": last[3] - window[3], "seconds": last[0] - window[0],
            "cpu": last[4] - window[4], "checked": check_table(whole[-1], variables, multi)}


def check_table(table, variables, multi):
    """Every variable of the host's last table shows status ok and the value
    the simulator holds. Returns the number of values checked."""
    rows = {}
    for line in table[2:]:
        parts = line.split()
        rows[parts[0]] = parts[1:]
    checked = 0
    for v in variables:
        row = rows.get(v["name"])
        word = int(v["address"]) // 2
        want = [str(expected_word(v["station"] if multi else 1, word + k))
                for k in range(v["count"])]
        # The row ends in the status and the values, one per unit.
        n = v["count"]
        if row is None or len(row) < n + 1 or row[-n - 1] != "ok" or row[-n:] != want:
            raise RuntimeError("vantrell-host shows %s as %s, expected ok %s" %
                               (v["name"], row, " ".join(want)))
        checked += v["count"]
    return checked


def libmodbus_run(master, device, baud, seconds, warmup):
    return json.loads(run([master, device, str(baud), "--seconds", str(seconds),
                           "--warmup", str(warmup)]).stdout)


def qt_run(build, device, baud, seconds, warmup):
    return json.loads(run([os.path.join(build, "bench", "vantrell-bench-qt-master"), device,
                           str(baud), "--seconds", str(seconds), "--warmup", str(warmup)]).stdout)


def pymodbus_run(device, baud, seconds, warmup):
    return json.loads(run([PYTHON, os.path.join(HERE, "pymodbus_master.py"), device, str(baud),
                           str(seconds), str(warmup)]).stdout)


def rate_of(r):
    return r["exchanges"] / r["seconds"]


def cpu_of(r):
    return 1000.0 * r["cpu"] / r["exchanges"]


def spread(values):
    """Median with [min–max]."""
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def summarise(runs):
    return {"rate": statistics.median(rate_of(r) for r in runs),
            "cpu_per_1000": statistics.median(cpu_of(r) for r in runs),
            "failures": sum(r.get("failures", 0) for r in runs), "rounds": len(runs),
            "checked": min(r.get("checked", 0) for r in runs)}


ONE_VARIABLE = [{"name": "Level", "area": "MW", "address": "0", "count": 4, "station": 1}]


def e2e(build, master, rounds, seconds, warmup):
    log("end to end against vantrell-plcsim (%d interleaved rounds of %g s each)" %
        (rounds, seconds))
    baud = 115200
    runs = {"host/off": [], "libmodbus": [], "host/on": [], "qt": [], "pymodbus": []}
    with ControlledSimulator(build, baud) as sim:
        fill_simulator(sim, (1,), 4)
        for r in range(rounds):
            log("  round %d" % (r + 1))
            runs["host/off"].append(vantrell_host_run(build, sim.pty, baud, False, seconds,
                                                      warmup, ONE_VARIABLE))
            runs["libmodbus"].append(libmodbus_run(master, sim.pty, baud, seconds, warmup))
            runs["host/on"].append(vantrell_host_run(build, sim.pty, baud, True, seconds,
                                                     warmup, ONE_VARIABLE))
            runs["qt"].append(qt_run(build, sim.pty, baud, seconds, warmup))
            runs["pymodbus"].append(pymodbus_run(sim.pty, baud, seconds, warmup))
    result = {name: summarise(r) for name, r in runs.items()}
    pairs = zip(runs["host/off"], runs["libmodbus"], runs["host/on"], runs["qt"],
                runs["pymodbus"])
    ratios = {"off/libmodbus rate": [], "off/libmodbus cpu": [], "on/qt cpu": [],
              "on/qt rate": [], "on/pymodbus rate": []}
    for off, lm, on, qt, py in pairs:
        ratios["off/libmodbus rate"].append(rate_of(off) / rate_of(lm))
        ratios["off/libmodbus cpu"].append(cpu_of(off) / cpu_of(lm))
        ratios["on/qt cpu"].append(cpu_of(on) / cpu_of(qt))
        ratios["on/qt rate"].append(rate_of(on) / rate_of(qt))
        ratios["on/pymodbus rate"].append(rate_of(on) / rate_of(py))
    result["ratios"] = {k: spread(v) for k, v in ratios.items()}
    return result


SCALE_SIZES = (1000, 100000)


def scale(build, rounds, seconds, warmup):
    """vantrell-host's exchanges per second at 1,000 and 100,000 variables, one
    station and 32 stations, in interleaved rounds."""
    log("vantrell-host at scale (%d interleaved rounds of %g s each)" % (rounds, seconds))
    baud = 115200
    stations = list(range(1, 33))
    results = {}
    with ControlledSimulator(build, baud, stations) as sim:
        fill_simulator(sim, stations, 4095)
        configs = {(n, multi): host_variables(n, multi) for n in SCALE_SIZES
                   for multi in (False, True)}
        runs = {key: [] for key in configs}
        for r in range(rounds):
            log("  round %d" % (r + 1))
            for key, variables in configs.items():
                runs[key].append(vantrell_host_run(build, sim.pty, baud, False, seconds, warmup,
                                                   variables, multi=key[1]))
    for multi in (False, True):
        small, large = runs[(SCALE_SIZES[0], multi)], runs[(SCALE_SIZES[1], multi)]
        results[multi] = {
            "small": summarise(small), "large": summarise(large),
            "ratio": spread([rate_of(b) / rate_of(a) for a, b in zip(small, large)])}
    return results


def wire_limit(baud):
    """Exchanges per second of a 4-register read on the wire: 8 request and
    13 reply bytes of 10 bits, and one frame gap of 3.5 characters (1.75 ms
    above 19200 baud)."""
    character = 10.0 / baud
    gap = 0.00175 if baud > 19200 else 3.5 * character
    return 1.0 / (21 * character + gap)


def machine_wake(build):
    """What the machine adds to an exchange through the line emulator
    (vantrell-bench-wake): name -> (median, mean) in microseconds, and the
    share of time a spinning thread was stalled."""
    words = run([os.path.join(build, "bench", "vantrell-bench-wake")]).stdout.split()
    result = {}
    for i in range(1, len(words) - 2, 3):
        result[words[i]] = (float(words[i + 1]), float(words[i + 2]))
    result["stalled"] = float(words[-1])
    return result


def line(build, seconds, warmup):
    log("what the machine adds to a byte's way through a pseudo-terminal")
    results = {"machine": machine_wake(build)}
    for baud in (115200, 9600):
        log("line emulator at %d baud (%g s)" % (baud, seconds))
        with ControlledSimulator(build, baud) as sim, \
                LineEmulator(build, sim.pty, baud) as wire:
            fill_simulator(sim, (1,), 4)
            r = vantrell_host_run(build, wire.pty, baud, True, seconds, warmup, ONE_VARIABLE)
        rate = r["exchanges"] / r["seconds"]
        results[baud] = {"rate": rate, "limit": wire_limit(baud), "failures": r["failures"],
                         "retries": r["retries"], "cpu_per_1000": cpu_of(r),
                         "stretches": wire.stretches, "short_gaps": wire.short_gaps}
    return results


# The line and the station a sweep of stations 1-247 must find: the last one,
# so that vantrell-host, which stops at the first answer, probes every station
# as mbpoll does.
SCAN_BAUD = 19200
SCAN_STATIONS = 247
SCAN_VALUE = 12345  # in the station's holding register 0, which both tools read
# mbpoll's time-outs (-o, seconds; 0.01 is its least), tried from the shortest:
# its sweep takes the first at which every one of SCAN_TRIES probes of the
# station alone found it.
MBPOLL_TIMEOUTS = (0.01, 0.015, 0.02, 0.03, 0.05)
SCAN_TRIES = 20
# The time-out of the hand measurement the stage replaced, about vantrell-host's
# own probe time-out at 19200 baud.
MBPOLL_COMPARABLE = 0.03


def timed(cmd):
    """Runs a program to its end: its wall time from start to exit, and its
    output."""
    start = time.monotonic()
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)
    return time.monotonic() - start, done.stdout


def host_sweep(build, device, timeout_ms=None):
    """vantrell-host --scan over the stations at the one baud rate and parity:
    its wall time, the probes it sent and the answers it found (station ->
    holding register 0)."""
    cmd = [os.path.join(build, "host", "vantrell-host"), "--device", device, "--baud",
           str(SCAN_BAUD), "--parity", "even", "--scan", "--scan-stations",
           "1:%d" % SCAN_STATIONS, "--json"]
    if timeout_ms is not None:
        cmd += ["--scan-timeout", str(timeout_ms)]
    seconds, output = timed(cmd)
    lines = output.strip().splitlines()
    result = json.loads(lines[-1]) if lines else {"probes": 0, "scan": []}
    answers = {a["station"]: a.get("value") for a in result["scan"]
               if a["answer"] == "value" and a["baud"] == SCAN_BAUD and a["parity"] == "even"}
    return {"seconds": seconds, "probes": result["probes"], "answers": answers}


POLLING = re.compile(r"^-- Polling slave (\d+)\.\.\.")
VALUE = re.compile(r"^\[1\]:\s+(-?\d+)")


def mbpoll_sweep(device, stations, timeout):
    """mbpoll's read of holding register 1 (register 0 on the wire) of each
    station, once: its wall time, the stations it polled and those that
    answered (station -> value)."""
    seconds, output = timed([MBPOLL, "-m", "rtu", "-a", stations, "-b", str(SCAN_BAUD), "-P",
                             "even", "-t", "4", "-r", "1", "-c", "1", "-1", "-o",
                             "%g" % timeout, device])
    polled = 0
    station = None
    answers = {}
    for line in output.splitlines():
        m = POLLING.match(line)
        if m:
            polled += 1
            station = int(m.group(1))
            continue
        m = VALUE.match(line)
        if m and station is not None:
            answers[station] = int(m.group(1))
    return {"seconds": seconds, "probes": polled, "answers": answers}


def found(sweep):
    """The sweep probed every station and found the one station, reading
    the value it holds."""
    return sweep["probes"] == SCAN_STATIONS and sweep["answers"] == {SCAN_STATIONS: SCAN_VALUE}


def mbpoll_shortest_timeout(device):
    """The first of mbpoll's time-outs at which it finds the station alone
    every time."""
    for timeout in MBPOLL_TIMEOUTS:
        if all(mbpoll_sweep(device, str(SCAN_STATIONS), timeout)["answers"] ==
               {SCAN_STATIONS: SCAN_VALUE} for _ in range(SCAN_TRIES)):
            return timeout
    raise RuntimeError("mbpoll did not find station %d in each of %d probes at any time-out "
                       "of %s s" % (SCAN_STATIONS, SCAN_TRIES, MBPOLL_TIMEOUTS))


def scan(build, rounds):
    """vantrell-host --scan and mbpoll's sweep of stations 1-247 through the
    line emulator, in interleaved rounds; None without mbpoll."""
    if not os.access(MBPOLL, os.X_OK):
        log("scan: skipped (no mbpoll)")
        return None
    log("scan: stations 1-%d at %d baud, vantrell-host and mbpoll (%d interleaved rounds)" %
        (SCAN_STATIONS, SCAN_BAUD, rounds))
    runs = {"host": [], "mbpoll/comparable": [], "host/short": [], "mbpoll/short": []}
    with ControlledSimulator(build, SCAN_BAUD, (SCAN_STATIONS,)) as sim, \
            LineEmulator(build, sim.pty, SCAN_BAUD) as wire:
        sim.set_registers(SCAN_STATIONS, 0, [SCAN_VALUE])
        shortest = mbpoll_shortest_timeout(wire.pty)
        log("  mbpoll's shortest time-out that finds the station: %g s" % shortest)
        everyone = "1:%d" % SCAN_STATIONS
        for r in range(rounds):
            log("  round %d" % (r + 1))
            runs["host"].append(host_sweep(build, wire.pty))
            runs["mbpoll/comparable"].append(mbpoll_sweep(wire.pty, everyone, MBPOLL_COMPARABLE))
            runs["host/short"].append(host_sweep(build, wire.pty, round(shortest * 1000)))
            runs["mbpoll/short"].append(mbpoll_sweep(wire.pty, everyone, shortest))
    result = {name: {"seconds": spread([s["seconds"] for s in sweeps]),
                     "found": sum(found(s) for s in sweeps)} for name, sweeps in runs.items()}
    result["shortest"] = shortest
    result["ratios"] = {
        (a, b): spread([x["seconds"] / y["seconds"] for x, y in zip(runs[a], runs[b])])
        for a, b in (("host", "mbpoll/short"), ("host/short", "mbpoll/short"),
                     ("host", "mbpoll/comparable"))}
    return result


SCAN_BEGIN = "<!-- scan-bench begin -->"
SCAN_END = "<!-- scan-bench end -->"


def scan_section(m, scan_r, rounds):
    """The scan stage's section, between its markers; it names its own run,
    since a run of the stage alone renews only this section."""
    out = [SCAN_BEGIN]
    w = out.append
    shortest = scan_r["shortest"]
    w("## Searching the line for its stations")
    w("")
    w("Run on %s (load average %s at the start of the run)." % (m["date"], m["load"]))
    w("")
    w("`vantrell-host --scan` and mbpoll's sweep (Debian's mbpoll 1.4) over stations 1–%d at "
      "%d baud, even parity, through `vantrell-bench-line` to `vantrell-plcsim` serving station "
      "%d alone, whose holding register 0 holds %d: both tools probe every station, and a sweep "
      "counts as found only if its output (vantrell-host's `--json`, mbpoll's listing) names "
      "that station alone with that value after all %d probes. Wall time of the whole process, "
      "from its start to its exit, as a user waits for it; %d interleaved rounds, in the order "
      "of the table. mbpoll's time-out: the shortest of %s s (0.01 s is its least) at which "
      "each of %d probes of the station alone found it, %g s in this run." % (
          SCAN_STATIONS, SCAN_BAUD, SCAN_STATIONS, SCAN_VALUE, SCAN_STATIONS, rounds,
          ", ".join("%g" % t for t in MBPOLL_TIMEOUTS), SCAN_TRIES, shortest))
    w("")
    w("| Sweep | Probe time-out | Seconds, median [min–max] | Found the station |")
    w("|---|---|---|---|")
    rows = (("host", "`vantrell-host --scan --baud %d --parity even`" % SCAN_BAUD,
             "its own (the request's time and 20 ms)"),
            ("mbpoll/comparable", "`mbpoll -a 1:%d -o %g`" % (SCAN_STATIONS, MBPOLL_COMPARABLE),
             "%.0f ms" % (1000 * MBPOLL_COMPARABLE)),
            ("host/short", "`vantrell-host --scan … --scan-timeout %d`" % round(1000 * shortest),
             "%.0f ms" % (1000 * shortest)),
            ("mbpoll/short", "`mbpoll -a 1:%d -o %g`" % (SCAN_STATIONS, shortest),
             "%.0f ms (mbpoll's shortest)" % (1000 * shortest)))
    for key, label, timeout in rows:
        r = scan_r[key]
        t = r["seconds"]
        w("| %s | %s | %.2f [%.2f–%.2f] | %d of %d rounds |" % (
            label, timeout, t["median"], t["min"], t["max"], r["found"], rounds))
    w("")
    w("Ratios of vantrell-host's sweep to mbpoll's, the median of the per-round ratios "
      "[min–max]; a goal is met only if both sweeps found the station in every round.")
    w("")
    w("| Goal | Ratio | Verdict |")
    w("|---|---|---|")
    # vantrell-host as it comes against mbpoll at its shortest is no goal: the
    # default waits 20 ms for a real PLC to begin its answer, where mbpoll's
    # least finds only a slave that answers at once, as the simulator does.
    for (a, b), goal in (
            (("host/short", "mbpoll/short"), "the same probe time-out: vantrell-host ≤ mbpoll"),
            (("host", "mbpoll/comparable"), "vantrell-host as it comes ≤ mbpoll at %.0f ms" %
             (1000 * MBPOLL_COMPARABLE)),
            (("host", "mbpoll/short"), None)):
        r = scan_r["ratios"][(a, b)]
        ok = (r["median"] <= SCAN_GOAL and scan_r[a]["found"] == rounds and
              scan_r[b]["found"] == rounds)
        w("| %s | %.3f [%.3f–%.3f] | %s |" % (
            goal or "vantrell-host as it comes against mbpoll at its shortest time-out",
            r["median"], r["min"], r["max"], verdict(ok) if goal else "for reference, no goal"))
    w("")
    w("mbpoll's own default time-out, 1 s, would take over 246 s for the sweep (not run).")
    w("")
    w(SCAN_END)
    return "\n".join(out) + "\n"


def splice_section(path, section):
    """Puts the section in place of the one between the same markers in the
    results, or at their end."""
    with open(path) as f:
        text = f.read()
    if SCAN_BEGIN in text and SCAN_END in text:
        text = text[:text.index(SCAN_BEGIN)] + section + text[text.index(SCAN_END) +
                                                              len(SCAN_END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(path, "w") as f:
        f.write(text)


# ---- report --------------------------------------------------------------------

def verdict(ok):
    return "met" if ok else "**missed**"


def fmt_ns(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f µs" % (ns / 1e3)
    return "%.1f ns" % ns


CHANGES_HEADING = "## Changes measured"


def kept_changes(path):
    """The dated record of changes measured before and after, from the results
    being replaced: it is not made by this run, so it is carried over as it
    stands (each entry names its date and commits)."""
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        text = f.read()
    at = text.find("\n" + CHANGES_HEADING + "\n")
    if at < 0:
        return ""
    rest = text[at + 1:]
    end = rest.find("\n## ", len(CHANGES_HEADING))
    return rest if end < 0 else rest[:end + 1]


def report(m, micro_r, cg, e2e_r, scale_r, line_r, args, changes=""):
    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    with open("/proc/loadavg") as f:
        load_end = " ".join(f.read().split()[:3])
    w("Written by `bench/run-bench.sh` on %s. Machine: %d logical CPUs, %s, Linux %s "
      "(load average %s at the start, %s at the end). Build: %s." % (
          m["date"], m["nproc"], m["cpu"], m["kernel"], m["load"], load_end, args.build_type))
    w("Times are medians of %d repetitions (Google Benchmark) or of %d rounds (end to end). "
      "The machine is shared: other jobs running at the same time make the wall-clock figures "
      "noisy, the instruction counts are not." % (args.repetitions, args.rounds))
    w("")
    w(RULES)
    w("")

    if cg:
        w("## 1. One exchange inside the driver")
        w("")
        w("ComCommunication, a canned good reply and DataCom through the library's exported "
          "functions (`bench/ExchangeRig.h`). Instructions per exchange: callgrind, "
          "(run of %d − run of %d exchanges) / %d, which leaves out start-up and set-up." %
          (CALLGRIND_LARGE, CALLGRIND_SMALL, CALLGRIND_LARGE - CALLGRIND_SMALL))
        w("")
        w("| Exchange | Time (x86_64) | Instructions x86_64 | Instructions i386 |")
        w("|---|---|---|---|")
        names = {"read": ("Cyclic read of 4 holding registers", "Exchange/CyclicRead4Registers"),
                 "write": ("Write of one register (SetRegisterData + exchange)",
                           "Exchange/WriteOneRegister"),
                 "multi": ("Cyclic read of 4 registers, multi-station",
                           "Exchange/CyclicRead4RegistersMultiStation")}
        for mode, (label, bench) in names.items():
            t = micro_r.get(bench) if micro_r else None
            w("| %s | %s | %s | %s |" % (
                label, fmt_ns(t["ns"]) if t else "–",
                "%.0f" % cg["x86_64/" + mode] if "x86_64/" + mode in cg else "–",
                "%.0f" % cg["i386/" + mode] if "i386/" + mode in cg else "–"))
        if "libmodbus/read" in cg:
            w("| Peer: libmodbus master, `modbus_read_registers` (4 registers), user space incl. "
              "its I/O wrappers | – | %.0f | – |" % cg["libmodbus/read"])
        w("")
        read = cg.get("x86_64/read")
        if read is not None:
            w("Goal: at most %d instructions per cyclic read exchange: %.0f, %s (%.2f of the "
              "goal)." % (CALLGRIND_READ_GOAL, read, verdict(read <= CALLGRIND_READ_GOAL),
                          read / CALLGRIND_READ_GOAL))
            if "i386/read" in cg:
                read32 = cg["i386/read"]
                w("The 32-bit library: %.0f, %s (%.2f of the goal)." % (
                    read32, verdict(read32 <= CALLGRIND_READ_GOAL), read32 / CALLGRIND_READ_GOAL))
            if "libmodbus/read" in cg:
                share = read / cg["libmodbus/read"]
                w("Goal: at most %.1f times libmodbus's whole master loop on the same exchange: "
                  "%.3f times its instructions, %s." % (
                      DRIVER_PEER_SHARE_GOAL, share, verdict(share <= DRIVER_PEER_SHARE_GOAL)))
        if "host/read" in cg and "libmodbus/read" in cg:
            whole, lm = cg["host/read"], cg["libmodbus/read"]
            w("")
            w("The whole `vantrell-host` process (every thread and object: host, driver, Qt, "
              "libc; one poll block, silence off, against `vantrell-plcsim`, (run of %d − run of "
              "%d poll cycles) / their difference in exchanges): %.0f instructions per exchange, "
              "%.2f times libmodbus's whole master loop in the same run (%.0f). The host's goal "
              "is the user's, CPU per exchange and rate end to end (section 2); this count "
              "shows where an exchange's work goes." % (
                  CALLGRIND_LARGE // 2, CALLGRIND_SMALL // 2, whole, whole / lm, lm))
        w("")

    if e2e_r:
        w("## 2. End to end over a pseudo-terminal")
        w("")
        w("All masters against one `vantrell-plcsim` (libmodbus slave) on its pseudo-terminal, "
          "reading holding registers 3000–3003 of station 1, which the simulator's control "
          "commands set to known values. %d interleaved rounds (each master once per round, one "
          "at a time) of %g s after a warm-up of at least %g s. `vantrell-host` is the real "
          "program, stopped by SIGTERM; every value and status of its last table is checked "
          "against the simulator (%d values per run). CPU: every thread of the master's process "
          "in the measured window." % (args.rounds, args.seconds, args.warmup,
                                        e2e_r["host/off"]["checked"]))
        w("")
        w("| Master | Inter-frame silence | Exchanges/s | CPU s per 1,000 exchanges | Failed |")
        w("|---|---|---|---|---|")
        rows = (("host/off", "vantrell-host + driver", "off"),
                ("libmodbus", "libmodbus master (C)", "off (as libmodbus)"),
                ("host/on", "vantrell-host + driver", "kept (1.75 ms)"),
                ("qt", "Qt SerialBus `QModbusRtuSerialMaster`", "kept (as Qt)"),
                ("pymodbus", "pymodbus 3 serial client", "kept (as pymodbus)"))
        for key, label, silence in rows:
            r = e2e_r[key]
            w("| %s | %s | %.0f | %.4f | %d |" % (label, silence, r["rate"], r["cpu_per_1000"],
                                                 r["failures"]))
        w("")
        w("Ratios: the median of the per-round ratios, [min–max] over the rounds.")
        w("")
        w("| Goal | Ratio | Verdict |")
        w("|---|---|---|")
        ratios = e2e_r["ratios"]
        for key, goal, higher in (
                ("off/libmodbus rate", "silence off: exchanges/s ≥ libmodbus's", True),
                ("off/libmodbus cpu", "silence off: CPU per exchange ≤ libmodbus's", False),
                ("on/qt cpu", "silence kept: CPU per exchange ≤ Qt SerialBus's", False),
                ("on/qt rate", "silence kept: exchanges/s ≥ Qt SerialBus's", True),
                ("on/pymodbus rate", "silence kept: exchanges/s ≥ pymodbus's", True)):
            r = ratios[key]
            ok = r["median"] >= 1.0 if higher else r["median"] <= 1.0
            w("| %s | %.3f [%.3f–%.3f] | %s |" % (goal, r["median"], r["min"], r["max"],
                                                 verdict(ok)))
        w("")

    if scale_r:
        w("## 2a. vantrell-host at scale")
        w("")
        w("`vantrell-host` (silence off) against `vantrell-plcsim` serving stations 1–32, with "
          "1,000 and 100,000 MW variables of one word: on one station they run through the "
          "area again and again (blocks of 32 words), on 32 stations each is a request of its "
          "own. Every value is checked as in section 2. Interleaved rounds; the ratio is the "
          "median of the per-round ratios [min–max].")
        w("")
        w("| Mode | Variables | Exchanges/s | CPU s per 1,000 exchanges | Values checked |")
        w("|---|---|---|---|---|")
        for multi in (False, True):
            for size, key in zip(SCALE_SIZES, ("small", "large")):
                r = scale_r[multi][key]
                w("| %s | %d | %.0f | %.4f | %d |" % ("32 stations" if multi else "one station",
                                                     size, r["rate"], r["cpu_per_1000"],
                                                     r["checked"]))
        w("")
        for multi in (False, True):
            r = scale_r[multi]["ratio"]
            w("- %s: exchanges/s at 100,000 variables against 1,000: %.3f [%.3f–%.3f] (goal ≥ "
              "%.2f: %s)" % ("32 stations" if multi else "one station", r["median"], r["min"],
                             r["max"], HOST_SCALE_GOAL, verdict(r["median"] >= HOST_SCALE_GOAL)))
        w("")

    if line_r:
        w("## 3. The physical limit")
        w("")
        w("`vantrell-host` (silence kept) through `vantrell-bench-line`, which delivers each "
          "byte 10 bit times after the one before it, to `vantrell-plcsim`. The limit is the wire "
          "time of a 4-register read (8 + 13 bytes) plus one 3.5-character silence (1.75 ms "
          "above 19200 baud).")
        w("")
        w("| Baud | Wire limit (exchanges/s) | Measured | Share of the limit | CPU s per 1,000 "
          "exchanges | Goal | Verdict |")
        w("|---|---|---|---|---|---|---|")
        bauds = sorted((b for b in line_r if b != "machine"), reverse=True)
        for baud in bauds:
            r = line_r[baud]
            share = r["rate"] / r["limit"]
            goal = LINE_GOAL if baud > 19200 else LINE_GOAL_SLOW
            # A share bought with gaps shorter than the frame gap is no share
            # (and without the emulator's count, the gaps are not known kept).
            w("| %d | %.1f | %.1f | %.1f %% | %.4f | %.0f %% | %s |" % (
                baud, r["limit"], r["rate"], 100 * share, r["cpu_per_1000"], 100 * goal,
                verdict(share >= goal and r["short_gaps"] == 0)))
        w("")
        w("Where the time of an exchange goes, as the line emulator sees it (µs, median / mean "
          "over the run's exchanges): the request's wire time; how late the emulator began to "
          "hand the request's last byte on; the PLC's answer, from that hand-over until its reply "
          "had come in (both passes through the pseudo-terminals included); the reply's wire "
          "time; how late its last byte was handed on; and the master's gap, from that hand-over "
          "until its next request had come in (the frame gap it must keep in brackets).")
        w("")
        w("| Baud | Exchange | Request | Hand-over | Answer | Reply | Hand-over | Gap |")
        w("|---|---|---|---|---|---|---|---|")
        for baud in bauds:
            r = line_r[baud]
            st = r["stretches"]
            character = 1e7 / baud
            gap = 1750.0 if baud > 19200 else 3.5 * character

            def both(name):
                return "%.1f / %.1f" % st[name] if name in st else "–"
            w("| %d | %s | %.0f | %s | %s | %.0f | %s | %s (%.0f) |" % (
                baud, both("period"), 8 * character, both("request-late"), both("answer"),
                13 * character, both("reply-late"), both("gap"), gap))
        w("")
        w("Gaps shorter than the frame gap: %s." % ", ".join(
            "%s at %d baud" % ("–" if line_r[b]["short_gaps"] is None else line_r[b]["short_gaps"],
                               b) for b in bauds))
        w("")
        mw = line_r["machine"]
        w("What the machine adds, which no wire has (`vantrell-bench-wake`, µs, median / mean): "
          "a byte's way through a pseudo-terminal, from the start of the write until a reader "
          "blocked in poll() has it (the PLC and the master wait so for a frame's last byte) and "
          "until a reader spinning on it has it (the emulator); how late a sleep of 1.5 ms ends "
          "with a timer slack of 1 ns; the share of time a spinning thread was kept from running "
          "for more than 20 µs at a time. An exchange passes two pseudo-terminals each way: to "
          "the emulator twice, from it twice.")
        w("")
        w("| To a blocked reader | To a spinning reader | Sleep's lateness | Stalled |")
        w("|---|---|---|---|")
        w("| %.1f / %.1f | %.1f / %.1f | %.1f / %.1f | %.2f %% |" % (
            mw["pty-blocked"] + mw["pty-spinning"] + mw["sleep"] + (mw["stalled"],)))
        w("")

    if micro_r:
        w("## 4. The block cache")
        w("")
        f1k = micro_r["BlockCacheFetch/1024"]["ns"]
        f1m = micro_r["BlockCacheFetch/1000000"]["ns"]
        s1k = micro_r["BlockCacheLinearScan/1024"]["ns"]
        s1m = micro_r["BlockCacheLinearScan/1000000"]["ns"]
        w("GetRegisterData of two MW words, multi-station mode, all blocks cached. The cache "
          "holds the same number of words on each of the stations 0–255 (every station a "
          "`HostVar` can name); the fetches cycle through 4,096 places drawn at random over all "
          "stations and cached addresses. The baseline finds each block by a linear scan of the "
          "same cache.")
        w("")
        w("| Blocks cached | GetRegisterData (hash index) | Linear scan baseline |")
        w("|---|---|---|")
        w("| 1,024 | %s | %s |" % (fmt_ns(f1k), fmt_ns(s1k)))
        w("| 999,936 | %s | %s |" % (fmt_ns(f1m), fmt_ns(s1m)))
        w("")
        w("Goal: 1M blocks at most %.1f times the cost of 1k: %.2f, %s. (The linear scan: "
          "%.0f times.)" % (CACHE_RATIO_GOAL, f1m / f1k, verdict(f1m / f1k <= CACHE_RATIO_GOAL),
                            s1m / s1k))
        w("")
        w("Decoding a good reply of 100 words: %s into the fixed image, %s into the block cache "
          "(100 block lookups)." % (fmt_ns(micro_r["DecodeReply100Words/multiStation:0"]["ns"]),
                                    fmt_ns(micro_r["DecodeReply100Words/multiStation:1"]["ns"])))
        w("")

        w("## 4a. Poll cost at scale")
        w("")
        w("One cyclic exchange inside the driver (ComCommunication, a good reply made "
          "beforehand, DataCom; `PollExchange` in `bench/DriverBench.cpp`) with the cyclic list "
          "of n host variables of section 5 (multi-station: stations 1–32). CPU time per "
          "exchange; a poll cycle is one exchange per block.")
        w("")
        w("| Mode | Variables | Blocks | CPU per exchange | CPU per cycle |")
        w("|---|---|---|---|---|")
        for multi in (0, 1):
            for n in (1000, 10000, 100000):
                r = micro_r["PollExchange/vars:%d/multiStation:%d" % (n, multi)]
                w("| %s | %d | %d | %s | %s |" % (
                    "multi-station" if multi else "single-station", n, r["blocks"],
                    fmt_ns(r["cpu_ns"]), fmt_ns(r["cpu_ns"] * r["blocks"])))
        w("")
        small = micro_r["PollExchange/vars:1000/multiStation:1"]
        large = micro_r["PollExchange/vars:100000/multiStation:1"]
        ratio = large["cpu_ns"] / small["cpu_ns"]
        w("Goal: CPU per cyclic exchange at %d blocks (multi-station, 32 stations) within %.1f× "
          "of that at %d blocks: %.2f×, %s." % (large["blocks"], POLL_RATIO_GOAL, small["blocks"],
                                               ratio, verdict(ratio <= POLL_RATIO_GOAL)))
        w("")

        w("## 5. List construction at scale")
        w("")
        w("ReCreatReadVarList with n host variables spread over the six areas, 1–8 units long, "
          "stations 1–32 (`HostVariables` in `bench/DriverBench.cpp`). *Rebuild*: the list holds "
          "the blocks of the same variables from before, as when a host rebuilds after a change "
          "of screens; *first build*: a fresh driver.")
        w("")
        w("| Mode | n | Blocks | Rebuild | First build |")
        w("|---|---|---|---|---|")
        for multi in (0, 1):
            for n in (1000, 10000, 100000):
                key = "vars:%d/multiStation:%d" % (n, multi)
                rb = micro_r["ReCreatReadVarList/" + key]
                fb = micro_r["ReCreatReadVarListFirst/" + key]
                w("| %s | %d | %d | %s | %s |" % ("multi-station" if multi else "single-station",
                                                  n, rb["blocks"] or 0, fmt_ns(rb["ns"]),
                                                  fmt_ns(fb["ns"])))
        w("")
        for multi in (0, 1):
            mode = "multi-station" if multi else "single-station"
            for kind, prefix in (("rebuild", "ReCreatReadVarList/"),
                                 ("first build", "ReCreatReadVarListFirst/")):
                t10 = micro_r[prefix + "vars:10000/multiStation:%d" % multi]["ns"]
                t100 = micro_r[prefix + "vars:100000/multiStation:%d" % multi]["ns"]
                w("- %s, %s: 100,000 variables in %.1f ms (goal < %d ms: %s); 100k/10k ratio "
                  "%.1f (goal ≤ %d: %s)" % (mode, kind, t100 / 1e6, LIST_MS_GOAL,
                                           verdict(t100 / 1e6 < LIST_MS_GOAL), t100 / t10,
                                           LIST_RATIO_GOAL, verdict(t100 / t10 <= LIST_RATIO_GOAL)))
        w("")

        w("## 6. Register access")
        w("")
        w("Offline, single-station (fixed form), MW from address 0.")
        w("")
        w("| Words | GetRegisterData | SetRegisterData (offline) |")
        w("|---|---|---|")
        for n in (1, 100, 4000):
            w("| %d | %s | %s |" % (n, fmt_ns(micro_r["GetRegisterDataFixed/words:%d" % n]["ns"]),
                                    fmt_ns(micro_r["SetRegisterDataOffline/words:%d" % n]["ns"])))
        w("")
        w("## 7. Write queue")
        w("")
        w("AddListWriteVar (mode 0) of one MX bit with n distinct writes waiting. *Replace*: "
          "the write equals one waiting at a random place and takes its place; *miss*: it "
          "equals none, 255 one-shot reads hold the gate shut, and it is dropped (so the queue "
          "keeps its length in both).")
        w("")
        w("| Queued | Replace | Miss |")
        w("|---|---|---|")
        for n in (1000, 10000, 60000):
            w("| %d | %s | %s |" % (n, fmt_ns(micro_r["AddListWriteVarReplace/queued:%d" % n]["ns"]),
                                    fmt_ns(micro_r["AddListWriteVarMiss/queued:%d" % n]["ns"])))
        w("")
        for kind in ("Replace", "Miss"):
            r = (micro_r["AddListWriteVar%s/queued:60000" % kind]["ns"] /
                 micro_r["AddListWriteVar%s/queued:1000" % kind]["ns"])
            w("- %s: per call at 60,000 queued against 1,000: %.2f× (goal ≤ %.0f×: %s)" % (
                kind.lower(), r, QUEUE_RATIO_GOAL, verdict(r <= QUEUE_RATIO_GOAL)))
        whole = micro_r["OnlineWriteWholeMX"]["ns"] / 1e6
        w("- an online SetRegisterData of all 62,528 MX bits into an empty queue: %.2f ms (goal "
          "< %.0f ms: %s)" % (whole, WHOLE_MX_MS_GOAL, verdict(whole < WHOLE_MX_MS_GOAL)))
        w("")

    w("How the figures were reached and what bounds the ones that miss: "
      "[NOTES.md](NOTES.md), which gives the figures of the run it was written after.")
    w("")
    if changes:
        w(changes.rstrip())
        w("")
    return "\n".join(out) + "\n"


def web(build, rounds, seconds):
    """The section vantrell-bench-web prints; None without it or Chromium."""
    program = os.path.join(build, "bench", "vantrell-bench-web")
    if not os.path.exists(program) or not any(
            os.access(os.path.join(d, "chromium"), os.X_OK)
            for d in os.environ.get("PATH", "").split(os.pathsep)):
        log("web: skipped (no vantrell-bench-web, or no chromium)")
        return None
    log("web: the line loop with and without the page, the page over an hour")
    return subprocess.run([program, "--rounds", str(rounds), "--seconds", str(int(seconds))],
                          check=True, stdout=subprocess.PIPE, text=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--build32")
    parser.add_argument("--build-type", default="RelWithDebInfo")
    parser.add_argument("--master", required=True, help="the compiled libmodbus master")
    parser.add_argument("--stages", default="micro,callgrind,e2e,scale,line,scan,web")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=1.0)
    parser.add_argument("--scale-seconds", type=float, default=3.0)
    parser.add_argument("--line-seconds", type=float, default=10.0)
    parser.add_argument("--output", default=os.path.join(HERE, "RESULTS.md"))
    args = parser.parse_args()
    stages = set(args.stages.split(","))

    m = machine()
    micro_r = micro(args.build, args.repetitions) if "micro" in stages else None
    cg = callgrind(args.build, args.build32, args.master) if "callgrind" in stages else None
    e2e_r = e2e(args.build, args.master, args.rounds, args.seconds,
                args.warmup) if "e2e" in stages else None
    scale_r = scale(args.build, args.rounds, args.scale_seconds,
                    args.warmup) if "scale" in stages else None
    line_r = line(args.build, args.line_seconds, args.warmup) if "line" in stages else None
    scan_r = scan(args.build, args.rounds) if "scan" in stages else None
    web_r = web(args.build, args.rounds, args.seconds) if "web" in stages else None
    if stages == {"scan"} and os.path.exists(args.output):
        # Alone, the scan stage renews its own section and leaves the rest.
        if scan_r:
            splice_section(args.output, scan_section(m, scan_r, args.rounds))
            log("wrote the scan section of " + args.output)
        return
    text = report(m, micro_r, cg, e2e_r, scale_r, line_r, args, kept_changes(args.output))
    if scan_r:
        text += "\n" + scan_section(m, scan_r, args.rounds)
    if web_r:
        text += "\n" + web_r
    with open(args.output, "w") as f:
        f.write(text)
    log("wrote " + args.output)


if __name__ == "__main__":
    main()
