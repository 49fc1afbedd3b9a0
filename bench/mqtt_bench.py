#!/usr/bin/python3
"""vantrell-host with and without --mqtt: exchanges per second and CPU per
exchange of the whole process (every thread, the publisher's too) against
vantrell-plcsim on a pseudo-terminal, silence off, polling back to back,
publishing by exception to Debian's mosquitto on 127.0.0.1. Interleaved
rounds; the ratios are the medians of the per-round ratios. Writes its
section of bench/RESULTS.md (between the mqtt markers).

    bench/mqtt_bench.py [--build build/native] [--rounds 5] [--seconds 5]"""

import argparse
import json
import os
import re
import socket
import statistics
import subprocess
import tempfile
import time

# The table's line of counts: "cycles 120 (9.8/s)  exchanges 480 (39.2/s) ...".
HEADER = re.compile(r"^cycles (\d+)(?: \([^)]*\))?\s+exchanges (\d+)")
BEGIN = "<!-- mqtt-bench begin -->"
END = "<!-- mqtt-bench end -->"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, directory):
        self.port = free_port()
        conf = os.path.join(directory, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\n" % self.port)
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("mosquitto did not start")

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Plc:
    def __init__(self, build):
        self.proc = subprocess.Popen([os.path.join(build, "sim", "vantrell-plcsim"), "--pty",
                                      "--changing", "--baud", "115200"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        for line in self.proc.stdout:
            if line.startswith("PTY "):
                self.pty = line.split(None, 1)[1].strip()
                return
        raise RuntimeError("no pseudo-terminal from vantrell-plcsim")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


# 64 input registers in two poll blocks (three of them change every 250 ms)
# and the eight changing discrete inputs.
VARIABLES = [{"name": "W%d" % i, "area": "IW", "address": str(2 * i)} for i in range(64)] + \
    [{"name": "Light", "area": "IX", "address": "0.0", "count": 8}]


def run_host(build, pty, url, seconds, warmup):
    settings = {"link": {"type": "serial", "device": pty, "baud": 115200}, "station": 1,
                "maxWords": 32, "retryLimit": 2, "responseTimeoutMs": 1000, "silence": False,
                "pollIntervalMs": 0, "variables": VARIABLES}
    arguments = []
    if url:
        settings["mqtt"] = {"node": "bench", "intervalMs": 100}
        arguments = ["--mqtt", url]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(settings, f)
        path = f.name
    proc = subprocess.Popen([os.path.join(build, "host", "vantrell-host"), path,
                             "--driver", os.path.join(build, "libvantrell.so")] + arguments,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    start = time.monotonic()
    window = last = None
    try:
        for line in proc.stdout:
            m = HEADER.match(line)
            if not m:
                continue
            now = time.monotonic()
            point = (now, int(m.group(2)), cpu_seconds(proc.pid))
            if window is None and now - start >= warmup:
                window = point
            elif window is not None and now - window[0] >= seconds:
                last = point
                proc.terminate()
                break
        proc.wait(timeout=30)
        stderr = proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        os.unlink(path)
    if window is None or last is None:
        raise RuntimeError("vantrell-host ended before a measured window: " + stderr)
    published = re.search(r"mqtt: published (\d+)", stderr)
    exchanges = last[1] - window[1]
    return {"rate": exchanges / (last[0] - window[0]),
            "cpu_per_1000": 1000 * (last[2] - window[2]) / exchanges,
            "published": int(published.group(1)) if published else 0}


def broker_load(broker, count):
    """The broker's own cost: `count` messages of 300 bytes (a DDATA of
    about ten metrics) from one publisher to one subscriber, QoS 0. Gives
    the broker's CPU seconds and the wall time until the subscriber had them
    all."""
    before = broker.cpu()
    start = time.monotonic()
    subscriber = subprocess.Popen(["/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                   str(broker.port), "-t", "load/#", "-C", str(count)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # the subscription in place (a benchmark, not a test)
    start = time.monotonic()
    publisher = subprocess.Popen(["/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                                  str(broker.port), "-t", "load/line", "-l"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
    publisher.communicate((("x" * 299) + "\n").encode() * count, timeout=120)
    subscriber.wait(timeout=120)
    return {"seconds": time.monotonic() - start, "cpu": broker.cpu() - before, "count": count}


def main():
    parser = argparse.ArgumentParser()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build", "native"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--warmup", type=float, default=1.5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        broker = Broker(directory)
        # One consumer of everything, so that the broker fans out as it would.
        subscriber = subprocess.Popen(["/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                       str(broker.port), "-t", "#"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        plc = Plc(args.build)
        results = {"without": [], "with": []}
        broker_cpu = broker.cpu()
        try:
            for _ in range(args.rounds):
                results["without"].append(run_host(args.build, plc.pty, None, args.seconds,
                                                   args.warmup))
                results["with"].append(run_host(args.build, plc.pty,
                                                "mqtt://127.0.0.1:%d" % broker.port,
                                                args.seconds, args.warmup))
            broker_cpu = broker.cpu() - broker_cpu
            fan_out = broker_load(broker, 20000)
        finally:
            plc.stop()
            subscriber.terminate()
            subscriber.wait(timeout=10)
            broker.stop()
    rate = [w["rate"] / o["rate"] for w, o in zip(results["with"], results["without"])]
    cpu = [w["cpu_per_1000"] / o["cpu_per_1000"]
           for w, o in zip(results["with"], results["without"])]
    lines = [BEGIN, "## MQTT northbound: polling with and without --mqtt", "",
             "Written by `bench/mqtt_bench.py` on %s (%d logical CPUs, load average %s at the "
             "end). `vantrell-host` against `vantrell-plcsim --changing` on a pseudo-terminal, "
             "silence off, polling back to back: 64 input registers in two poll blocks and 8 "
             "discrete inputs, a few of them changing every 250 ms; with --mqtt it publishes "
             "Sparkplug B by exception (a snapshot every 100 ms) to mosquitto on 127.0.0.1. "
             "%d interleaved rounds of %.0f s after a warm-up of %.1f s; CPU: every thread of the "
             "process in the window." % (time.strftime("%Y-%m-%d %H:%M"), os.cpu_count(),
                                         " ".join("%.2f" % x for x in os.getloadavg()),
                                         args.rounds, args.seconds, args.warmup), "",
             "| Run | Exchanges/s | CPU s per 1,000 exchanges | Messages published |",
             "|---|---|---|---|"]
    for key, label in (("without", "without --mqtt"), ("with", "with --mqtt")):
        lines.append("| %s | %.0f | %.4f | %s |" % (
            label, statistics.median(r["rate"] for r in results[key]),
            statistics.median(r["cpu_per_1000"] for r in results[key]),
            "–" if key == "without" else "%d (median per run)" %
            statistics.median(r["published"] for r in results[key])))
    lines += ["",
              "| Goal | Ratio (with / without) | Verdict |", "|---|---|---|",
              "| exchanges/s within 5 %% | %.3f [%.3f–%.3f] | %s |" % (
                  statistics.median(rate), min(rate), max(rate),
                  "met" if statistics.median(rate) >= 0.95 else "NOT met"),
              "| CPU per exchange within 5 %% | %.3f [%.3f–%.3f] | %s |" % (
                  statistics.median(cpu), min(cpu), max(cpu),
                  "met" if statistics.median(cpu) <= 1.05 else "NOT met"),
              "",
              "The broker (mosquitto 2, one thread), for the scale-out sums in "
              "docs/NORTHBOUND.md: %d messages of 300 bytes (a DDATA of about ten metrics) from "
              "one publisher to one subscriber took %.2f s (%.0f messages/s, bound by the "
              "publishing client) and %.1f ms of the broker's CPU per 1,000 messages. Over the "
              "rounds above it used %.2f s of CPU for %d messages from the hosts (mostly its "
              "keep-alive and connection work)." % (
                  fan_out["count"], fan_out["seconds"], fan_out["count"] / fan_out["seconds"],
                  1e6 * fan_out["cpu"] / fan_out["count"], broker_cpu,
                  sum(r["published"] for r in results["with"])),
              END]
    section = "\n".join(lines) + "\n"
    print(section)
    results_path = os.path.join(root, "bench", "RESULTS.md")
    with open(results_path) as f:
        text = f.read()
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END) + 1:]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(results_path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
