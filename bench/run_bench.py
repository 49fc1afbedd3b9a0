"""Runs every benchmark of the driver and writes bench/RESULTS.md.

Called by bench/run-bench.sh after the build; see there for the options.
Stages:
  micro      Google Benchmark programs: exchanges, block cache, decoding,
             list construction, register access, write queue
  callgrind  instructions per exchange in the driver and in libmodbus's master
  e2e        end to end over pseudo-terminals against vantrell-plcsim: the host
             stand-in with the driver, libmodbus's master, pymodbus's client
  line       the host stand-in through a line emulator at 115200 and 9600 baud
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

# Goals.
CALLGRIND_READ_GOAL = 1150
LIST_MS_GOAL = 100.0
LIST_RATIO_GOAL = 12.0
CACHE_RATIO_GOAL = 1.5
LINE_GOAL = 0.97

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
    return results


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
        self.proc.stdout.close()


def Simulator(build, baud):
    return Announced([os.path.join(build, "sim", "vantrell-plcsim"), "--pty", "--baud", str(baud)])


def LineEmulator(build, device, baud):
    return Announced([os.path.join(build, "bench", "vantrell-bench-line"), "--device", device,
                      "--baud", str(baud)])


def host_run(build, device, baud, silence, seconds, warmup):
    settings = {
        "link": {"type": "serial", "device": device, "baud": baud},
        "station": 1, "maxWords": 32, "retryLimit": 2, "responseTimeoutMs": 1000,
        "silence": silence,
        "variables": [{"name": "Level", "area": "MW", "address": "0", "count": 4}],
    }
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(settings, f)
        path = f.name
    try:
        out = run([os.path.join(build, "bench", "vantrell-bench-host"), path,
                   "--driver", os.path.join(build, "libvantrell.so"),
                   "--warmup", str(warmup), "--seconds", str(seconds)]).stdout
    finally:
        os.unlink(path)
    return json.loads(out)


def libmodbus_run(master, device, baud, seconds, warmup):
    return json.loads(run([master, device, str(baud), "--seconds", str(seconds),
                           "--warmup", str(warmup)]).stdout)


def pymodbus_run(device, baud, seconds, warmup):
    return json.loads(run([PYTHON, os.path.join(HERE, "pymodbus_master.py"), device, str(baud),
                           str(seconds), str(warmup)]).stdout)


def summarise(runs):
    rates = [r["exchanges"] / r["seconds"] for r in runs]
    cpu = [1000.0 * r["cpu"] / r["exchanges"] for r in runs if r["exchanges"]]
    return {"rate": statistics.median(rates), "cpu_per_1000": statistics.median(cpu),
            "failures": sum(r.get("failures", 0) for r in runs), "rounds": len(runs)}


def e2e(build, master, rounds, seconds, warmup):
    log("end to end against vantrell-plcsim (%d rounds of %g s each)" % (rounds, seconds))
    baud = 115200
    runs = {"host/off": [], "libmodbus": [], "host/on": [], "pymodbus": []}
    with Simulator(build, baud) as sim:
        for r in range(rounds):
            log("  round %d" % (r + 1))
            runs["host/off"].append(host_run(build, sim.pty, baud, False, seconds, warmup))
            runs["libmodbus"].append(libmodbus_run(master, sim.pty, baud, seconds, warmup))
            runs["host/on"].append(host_run(build, sim.pty, baud, True, seconds, warmup))
            runs["pymodbus"].append(pymodbus_run(sim.pty, baud, seconds, warmup))
    return {name: summarise(r) for name, r in runs.items()}


def wire_limit(baud):
    """Exchanges per second of a 4-register read on the wire: 8 request and
    13 reply bytes of 10 bits, and one frame gap of 3.5 characters (1.75 ms
    above 19200 baud)."""
    character = 10.0 / baud
    gap = 0.00175 if baud > 19200 else 3.5 * character
    return 1.0 / (21 * character + gap)


def line(build, seconds, warmup):
    results = {}
    for baud in (115200, 9600):
        log("line emulator at %d baud (%g s)" % (baud, seconds))
        with Simulator(build, baud) as sim, LineEmulator(build, sim.pty, baud) as wire:
            r = host_run(build, wire.pty, baud, True, seconds, warmup)
        rate = r["exchanges"] / r["seconds"]
        results[baud] = {"rate": rate, "limit": wire_limit(baud), "failures": r["failures"],
                         "retries": r["retries"]}
    return results


# ---- report --------------------------------------------------------------------

def verdict(ok):
    return "met" if ok else "**missed**"


def fmt_ns(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f µs" % (ns / 1e3)
    return "%.1f ns" % ns


def report(m, micro_r, cg, e2e_r, line_r, args):
    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Written by `bench/run-bench.sh` on %s. Machine: %d logical CPUs, %s, Linux %s "
      "(load average %s at the start). Build: %s." % (m["date"], m["nproc"], m["cpu"],
                                                      m["kernel"], m["load"], args.build_type))
    w("Times are medians of %d repetitions (Google Benchmark) or of %d rounds (end to end). "
      "The machine is shared: other jobs running at the same time make the wall-clock figures "
      "noisy, the instruction counts are not." % (args.repetitions, args.rounds))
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
                w("Against libmodbus's whole master on the same exchange: %.2f times its "
                  "instructions." % (read / cg["libmodbus/read"]))
        w("")

    if e2e_r:
        w("## 2. End to end over a pseudo-terminal")
        w("")
        w("All masters in one run against one `vantrell-plcsim` (libmodbus slave) on its "
          "pseudo-terminal, reading holding registers 3000–3003 of station 1, %d rounds of %g s "
          "after %g s of warm-up each, one master at a time. CPU: user + system time of the "
          "master's process in the measured window (getrusage)." % (args.rounds, args.seconds,
                                                                     args.warmup))
        w("")
        w("| Master | Inter-frame silence | Exchanges/s | CPU s per 1,000 exchanges | Failed |")
        w("|---|---|---|---|---|")
        rows = (("host/off", "vantrell-host stand-in + driver", "off"),
                ("libmodbus", "libmodbus master (C)", "off (as libmodbus)"),
                ("host/on", "vantrell-host stand-in + driver", "kept (1.75 ms)"),
                ("pymodbus", "pymodbus 3 serial client", "kept (as pymodbus)"))
        for key, label, silence in rows:
            r = e2e_r[key]
            w("| %s | %s | %.0f | %.4f | %d |" % (label, silence, r["rate"], r["cpu_per_1000"],
                                                 r["failures"]))
        w("")
        off, lm, on, py = (e2e_r[k] for k in ("host/off", "libmodbus", "host/on", "pymodbus"))
        w("Goals: silence off, at least libmodbus's exchanges per second: %.3f of it, %s; at no "
          "more CPU per exchange: %.3f of it, %s. Silence kept, at least pymodbus's exchanges "
          "per second: %.3f of it, %s." % (
              off["rate"] / lm["rate"], verdict(off["rate"] >= lm["rate"]),
              off["cpu_per_1000"] / lm["cpu_per_1000"],
              verdict(off["cpu_per_1000"] <= lm["cpu_per_1000"]),
              on["rate"] / py["rate"], verdict(on["rate"] >= py["rate"])))
        w("")

    if line_r:
        w("## 3. The physical limit")
        w("")
        w("The host stand-in (silence kept) through `vantrell-bench-line`, which delivers each "
          "byte 10 bit times after the one before it, to `vantrell-plcsim`. The limit is the wire "
          "time of a 4-register read (8 + 13 bytes) plus one 3.5-character silence (1.75 ms "
          "above 19200 baud).")
        w("")
        w("| Baud | Wire limit (exchanges/s) | Measured | Share of the limit | Goal 97 % |")
        w("|---|---|---|---|---|")
        for baud, r in sorted(line_r.items(), reverse=True):
            share = r["rate"] / r["limit"]
            w("| %d | %.1f | %.1f | %.1f %% | %s |" % (baud, r["limit"], r["rate"],
                                                     100 * share, verdict(share >= LINE_GOAL)))
        w("")

    if micro_r:
        w("## 4. The block cache")
        w("")
        f1k = micro_r["BlockCacheFetch/1000"]["ns"]
        f1m = micro_r["BlockCacheFetch/1000000"]["ns"]
        s1k = micro_r["BlockCacheLinearScan/1000"]["ns"]
        s1m = micro_r["BlockCacheLinearScan/1000000"]["ns"]
        w("GetRegisterData of 100 MW words of one station, multi-station mode, all blocks "
          "cached; the baseline finds each block by a linear scan of the same cache.")
        w("")
        w("| Blocks cached | GetRegisterData (hash index) | Linear scan baseline |")
        w("|---|---|---|")
        w("| 1,000 | %s | %s |" % (fmt_ns(f1k), fmt_ns(s1k)))
        w("| 1,000,000 | %s | %s |" % (fmt_ns(f1m), fmt_ns(s1m)))
        w("")
        w("Goal: 1M blocks at most %.1f times the cost of 1k: %.2f, %s. (The linear scan: "
          "%.0f times.)" % (CACHE_RATIO_GOAL, f1m / f1k, verdict(f1m / f1k <= CACHE_RATIO_GOAL),
                            s1m / s1k))
        w("")
        w("Decoding a good reply of 100 words: %s into the fixed image, %s into the block cache "
          "(100 block lookups)." % (fmt_ns(micro_r["DecodeReply100Words/multiStation:0"]["ns"]),
                                    fmt_ns(micro_r["DecodeReply100Words/multiStation:1"]["ns"])))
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
        w("An online SetRegisterData of all 4,096 bits of QX into an empty queue (4,096 queued "
          "writes, each compared with the writes waiting): %s." %
          fmt_ns(micro_r["OnlineWriteWholeQX"]["ns"]))
        w("")

    notes = os.path.join(HERE, "NOTES.md")
    if os.path.exists(notes):
        with open(notes) as f:
            w(f.read().rstrip())
        w("")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--build32")
    parser.add_argument("--build-type", default="RelWithDebInfo")
    parser.add_argument("--master", required=True, help="the compiled libmodbus master")
    parser.add_argument("--stages", default="micro,callgrind,e2e,line")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=1.0)
    parser.add_argument("--line-seconds", type=float, default=10.0)
    parser.add_argument("--output", default=os.path.join(HERE, "RESULTS.md"))
    args = parser.parse_args()
    stages = set(args.stages.split(","))

    m = machine()
    micro_r = micro(args.build, args.repetitions) if "micro" in stages else None
    cg = callgrind(args.build, args.build32, args.master) if "callgrind" in stages else None
    e2e_r = e2e(args.build, args.master, args.rounds, args.seconds,
                args.warmup) if "e2e" in stages else None
    line_r = line(args.build, args.line_seconds, args.warmup) if "line" in stages else None
    text = report(m, micro_r, cg, e2e_r, line_r, args)
    with open(args.output, "w") as f:
        f.write(text)
    log("wrote " + args.output)


if __name__ == "__main__":
    main()
