"""The line with a dead station: vantrell-host against vantrell-plcsim on a
pseudo-terminal, back to back (pollIntervalMs 0), with the host's defaults
for the time-out, the late-reply watch and the back-off.

  two stations  the live station's poll rate with both answering and with
                the other one silent; goal: at least 90 % of the first
  one station   a silent PLC alone: the frames that reach the line in a
                fixed time (its first request with retries, then one probe
                per back-off time, 1 s doubling)

Prints a Markdown section, or appends it to a file:
  bench/dead_station.py --build build/bench [--seconds S] [--append FILE]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

LIVE_RATE_GOAL = 0.9
WARMUP_S = 2.0


class Plcsim:
    def __init__(self, build, stations, faults):
        cmd = [os.path.join(build, "sim", "vantrell-plcsim"), "--pty", "--baud", "115200",
               "--stations", ",".join(map(str, stations)), "--control"]
        for fault in faults:
            cmd += ["--fault", fault]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.pty = None
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith("PTY "):
                self.pty = line[4:]
            if line == "READY":
                break
        if not self.pty:
            raise RuntimeError("vantrell-plcsim named no pseudo-terminal")

    def stats(self):
        self.proc.stdin.write("stats\n")
        self.proc.stdin.flush()
        words = self.proc.stdout.readline().split()
        return {k: int(v) for k, _, v in (w.partition("=") for w in words[1:])}

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def run_host(build, pty, stations, seconds):
    """vantrell-host polling one MW block per station for `seconds`."""
    settings = {
        "link": {"type": "serial", "device": pty, "baud": 115200},
        "multiStation": len(stations) > 1, "station": stations[0], "pollIntervalMs": 0,
        "variables": [{"name": "S%d" % s, "area": "MW", "address": "0", "count": 4,
                       "station": s} for s in stations],
    }
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(settings, f)
        path = f.name
    try:
        return subprocess.Popen([os.path.join(build, "host", "vantrell-host"), path, "--driver",
                                 os.path.join(build, "libvantrell.so"), "--json", "--seconds",
                                 str(int(seconds))],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL), path
    except OSError:
        os.unlink(path)
        raise


def live_rate(build, silent, seconds):
    """Requests per second the PLC received for station 1 in a window."""
    sim = Plcsim(build, [1, 2], ["silent:station=2"] if silent else [])
    host, path = run_host(build, sim.pty, [1, 2], WARMUP_S + seconds + 2)
    try:
        time.sleep(WARMUP_S)
        first, t0 = sim.stats(), time.monotonic()
        time.sleep(seconds)
        last, t1 = sim.stats(), time.monotonic()
    finally:
        host.terminate()
        host.wait(30)
        os.unlink(path)
        sim.close()
    requests = last["requests"] - first["requests"]
    # Both blocks answered: the requests alternate between the stations.
    live = requests - (last["silent"] - first["silent"]) if silent else requests / 2
    return live / (t1 - t0)


def lone_dead_plc(build, seconds):
    sim = Plcsim(build, [1], ["silent"])
    host, path = run_host(build, sim.pty, [1], seconds + 5)
    try:
        time.sleep(seconds)
        frames = sim.stats()["silent"]
    finally:
        host.terminate()
        host.wait(30)
        os.unlink(path)
        sim.close()
    return frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--append")
    args = parser.parse_args()
    both = live_rate(args.build, False, args.seconds)
    one_dead = live_rate(args.build, True, args.seconds)
    lone_s = 16
    frames = lone_dead_plc(args.build, lone_s)
    ratio = one_dead / both
    lines = [
        "",
        "## A dead station (vantrell-host, back to back, 115200 baud)",
        "",
        "Two stations, one MW block each; window of %g s after %g s of warm-up; the host's"
        % (args.seconds, WARMUP_S),
        "defaults: response time-out 1 s, late-reply watch 0.5 s, back-off 1 s doubling to 30 s.",
        "",
        "| case | live station's polls/s | ratio | goal | met |",
        "|---|---|---|---|---|",
        "| both answer | %.0f | 1.00 | | |" % both,
        "| station 2 silent | %.0f | %.2f | >= %.2f | %s |"
        % (one_dead, ratio, LIVE_RATE_GOAL, "yes" if ratio >= LIVE_RATE_GOAL else "NO"),
        "",
        "One silent PLC alone: %d frames reached the line in %d s (its first request and 2"
        % (frames, lone_s),
        "retries, then one probe after each back-off: 1, 2, 4, 8 s; the response time-out and",
        "the watch add 1.5 s to each).",
        "",
    ]
    text = "\n".join(lines)
    if args.append:
        with open(args.append, "a") as out:
            out.write(text)
    print(text)
    return 0 if ratio >= LIVE_RATE_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
