#!/usr/bin/env python3
"""Runs the measurements of bench/run on programs already built in the build folder
and prints them as a Markdown table (the "Performance" section of docs/development.md).

Every figure comes from the real DORVA4_Test binary on the offscreen platform. A probe
library (bench/ShowProbe.cpp) is preloaded into it to see when the window is on
screen, to press its buttons and to read the clock where the program cannot; the
program itself is unchanged."""

import argparse
import os
import platform
import pty
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty


def median(values):
    return statistics.median(values) if values else float("nan")


class Probe:
    def __init__(self, build):
        self.build = build
        self.library = os.path.join(build, "bench", "libdorva4_show_probe.so")

    def run(self, program, mode, env_extra, timeout):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", DORVA4_PROBE=mode,
                   LD_PRELOAD=self.library, **env_extra)
        start = time.monotonic_ns()
        done = subprocess.run([program], env=env, capture_output=True, text=True,
                              timeout=timeout)
        lines = [line.split(" ", 2) for line in done.stdout.splitlines()]
        if done.returncode != 0 or not any(line[0] == "maxrss" for line in lines):
            sys.exit(f"bench: {os.path.basename(program)} ({mode}) failed, exit {done.returncode}:\n"
                     f"{done.stdout}{done.stderr}")
        return start, lines


def value(lines, key, index=1):
    return next(line[index] for line in lines if line[0] == key)


class Simulator:
    """DORVA4_Sim as COM1 in a folder of its own; silent unless asked."""

    def __init__(self, build, folder):
        self.process = subprocess.Popen(
            [os.path.join(build, "sim", "DORVA4_Sim"), "--link-dir", folder, "--port", "1",
             "--transcript", os.devnull],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            sys.exit("bench: the simulator did not start")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class LinePeer:
    """A terminal on a pseudo-terminal that answers VER at once and notes, on the same
    clock as the probe, when the last byte of each reply went onto the line."""

    def __init__(self, folder):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        os.symlink(os.ttyname(self.slave), os.path.join(folder, "COM1"))
        self.sent = {}
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        pending = b""
        count = 0
        while self.running:
            try:
                pending += os.read(self.master, 256)
            except OSError:
                time.sleep(0.01)
                continue
            while b"VER" in pending:
                pending = pending[pending.index(b"VER") + 3:]
                count += 1
                reply = f"DORVA4 V1.02 #{count}"
                os.write(self.master, reply.encode())
                self.sent[reply] = time.monotonic_ns()

    def stop(self):
        self.running = False
        os.close(self.slave)
        os.close(self.master)


def measure_startup(probe, programs, port_dir, runs):
    """Start-up time (ms) and peak memory (MiB) of each program, run in turn so that
    a slow spell of the machine hits all of them alike."""
    times = {name: [] for name in programs}
    rss = {name: [] for name in programs}
    env = {"DORVA4_PORT_DIR": port_dir}
    for _ in range(runs):
        for name, program in programs.items():
            start, lines = probe.run(program, "shown", env, timeout=60)
            times[name].append((int(value(lines, "shown")) - start) / 1e6)
            rss[name].append(int(value(lines, "maxrss")) / 1024)
    return times, rss


def ratio(mine, theirs):
    """Median, min and max of the run-by-run ratios."""
    pairs = [a / b for a, b in zip(mine, theirs)]
    return median(pairs), min(pairs), max(pairs)


def describe(unit, mine, yardsticks, goal=None):
    """Each yardstick's median and the run-by-run ratio; `goal`, the most the ratio to
    the first yardstick may be, is printed beside it."""
    parts = []
    for label, theirs in yardsticks:
        mid, low, high = ratio(mine, theirs)
        part = f"{label}: {median(theirs):.1f} {unit}, ratio {mid:.2f} ({low:.2f}–{high:.2f})"
        if goal is not None and not parts:
            part += f", goal ≤ {goal:.2f}: {'met' if mid <= goal else 'NOT met'}"
        parts.append(part)
    return "; ".join(parts)


def measure_scan(build):
    program = os.path.join(build, "link", "bench_scan_ports")
    if not os.access(program, os.X_OK):
        return None
    done = subprocess.run([program], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        sys.exit(f"bench: bench_scan_ports failed:\n{done.stdout}{done.stderr}")
    return done.stdout.strip()


def measure_poll(probe, app, port_dir, seconds, runs):
    results = []
    for _ in range(runs):
        _, lines = probe.run(app, f"poll:{seconds}", {"DORVA4_PORT_DIR": port_dir},
                             timeout=seconds + 60)
        cpu_ms, wall_ms = float(value(lines, "poll")), float(value(lines, "poll", 2))
        results.append((cpu_ms, wall_ms, int(value(lines, "maxrss")) / 1024))
    return results


def measure_latency(probe, app, queries, monitor=False):
    """Latencies of `queries` VERSION clicks; with `monitor` the line monitor is open
    and the line log on, else the monitor stays closed and the log off."""
    folder = tempfile.mkdtemp(prefix="dorva4-bench-line-")
    peer = LinePeer(folder)
    # The checklist closed: these figures are the window's and the monitor's own.
    env = {"DORVA4_PORT_DIR": folder, "DORVA4_LOG_DIR": "off", "DORVA4_CHECKLIST": "off"}
    if monitor:
        env.update(DORVA4_LOG_DIR=os.path.join(folder, "logs"), DORVA4_PROBE_MONITOR="1")
    try:
        _, lines = probe.run(app, f"latency:{queries}", env, timeout=queries + 60)
        if monitor and not any(name.startswith("line-") for name in os.listdir(env["DORVA4_LOG_DIR"])):
            sys.exit("bench: the line log was not written")
    finally:
        peer.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return label_latencies(lines, peer, queries)


def label_latencies(lines, peer, queries):
    """Reply-to-label times in ms from the probe's `label` lines and the peer's send times."""
    shown = [(int(line[1]), line[2]) for line in lines if line[0] == "label"]
    latencies = [(ns - peer.sent[text]) / 1e6 for ns, text in shown if text in peer.sent]
    if len(latencies) < queries // 2:
        sys.exit(f"bench: only {len(latencies)} of {queries} replies reached the label")
    return latencies


def latencies_with(probe, app, queries, env):
    """Reply-to-label times of `queries` VERSION clicks against a line peer of their
    own, with the settings in `env` (the port folder is the peer's)."""
    folder = tempfile.mkdtemp(prefix="dorva4-bench-latency-")
    peer = LinePeer(folder)
    try:
        _, lines = probe.run(app, f"latency:{queries}", dict(env, DORVA4_PORT_DIR=folder), timeout=queries + 120)
    finally:
        peer.stop()
        shutil.rmtree(folder, ignore_errors=True)
    return label_latencies(lines, peer, queries)


def measure_latency_side_by_side(probe, app, queries, rounds=3):
    """Both ways in turns, so that a busy moment of the machine falls on both."""
    plain, monitored = [], []
    for _ in range(rounds):
        plain += measure_latency(probe, app, queries // rounds)
        monitored += measure_latency(probe, app, queries // rounds, monitor=True)
    return plain, monitored


LOG_CAP = 64 << 20

# The goals the figures are read against: start-up and peak memory as ratios to the
# same window built plainly, and the user's timer in a flood.
STARTUP_GOAL = 1.0
MEMORY_GOAL = 1.05
FLOOD_GAP_GOAL_MS = 50


def measure_flood(probe, app, build, seconds):
    """The fault tests' flood (twice what 115200 bit/s carries) with the monitor open
    and the log on, today's log already within a few KiB of its cap."""
    folder = tempfile.mkdtemp(prefix="dorva4-bench-flood-")
    logs = os.path.join(folder, "logs")
    os.makedirs(logs)
    log = os.path.join(logs, time.strftime("line-%Y-%m-%d.log"))
    with open(log, "wb") as f:
        f.truncate(LOG_CAP - 4096)   # sparse: no disk space taken
    sim = Simulator(build, folder)
    flooding = True

    def flood():
        n = 0
        while flooding:
            sim.command(f"send FLOOD {n} " + "x" * 50)
            n += 1
            time.sleep(0.003)

    try:
        thread = threading.Thread(target=flood, daemon=True)
        thread.start()
        _, lines = probe.run(app, f"flood:{seconds}",
                             {"DORVA4_PORT_DIR": folder, "DORVA4_LOG_DIR": logs,
                              "DORVA4_PROBE_MONITOR": "1"}, timeout=seconds + 60)
        flooding = False
        thread.join()
        size = os.path.getsize(log)
        with open(log, "rb") as f:
            f.seek(LOG_CAP - 4096)
            rows = f.read().decode("utf-8", "replace").splitlines()
    finally:
        flooding = False
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    fields = [value(lines, "flood")] + value(lines, "flood", 2).split()
    settled_kb, end_kb, gap_ms, ticks = int(fields[0]), int(fields[1]), float(fields[2]), int(fields[3])
    full = sum(1 for row in rows if row.endswith("\tlog full for today"))
    return {"grown_mib": (end_kb - settled_kb) / 1024, "end_mib": end_kb / 1024, "gap_ms": gap_ms,
            "ticks": ticks, "log_size": size, "log_rows": len(rows), "full_rows": full,
            "last_row_full": bool(rows) and rows[-1].endswith("\tlog full for today")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--quick", action="store_true",
                        help="10 s of polling instead of 60 s")
    parser.add_argument("--runs", type=int, default=9,
                        help="start-up runs per program (default 9)")
    args = parser.parse_args()

    app = os.path.join(args.build, "app", "DORVA4_Test")
    programs = {"app": app,
                "same": os.path.join(args.build, "bench", "same_window"),
                "bare": os.path.join(args.build, "bench", "bare_dialog")}
    probe = Probe(args.build)
    poll_seconds = 10 if args.quick else 60

    folder = tempfile.mkdtemp(prefix="dorva4-bench-")
    sim = Simulator(args.build, folder)
    try:
        times, rss = measure_startup(probe, programs, folder, args.runs)
        poll = measure_poll(probe, app, folder, poll_seconds, 1)
    finally:
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    scan = measure_scan(args.build)
    latency, monitored = measure_latency_side_by_side(probe, app, 15)
    flood = measure_flood(probe, app, args.build, 10)
    import overview   # it builds on this module's probe and peer
    overview_rows = overview.read_figures(args.build, 100000)
    overview_closed, overview_open = overview.latency_with_overview(probe, app, args.build, 100000, 45, 3)

    cpu_ms, wall_ms, poll_rss = poll[0]
    machine = f"{platform.machine()}, {os.cpu_count()} cores, {platform.release()}"
    print(f"Run: {time.strftime('%Y-%m-%d')}, {machine}, offscreen platform, "
          f"RelWithDebInfo build in {args.build}/\n")
    print("| Measure | Result |")
    print("|---|---|")
    print(f"| Start-up until the window is shown (median of {args.runs}) | "
          f"{median(times['app']):.1f} ms ("
          + describe("ms", times["app"], [("same window built plainly", times["same"]),
                                          ("bare Qt dialog", times["bare"])], STARTUP_GOAL) + ") |")
    if scan is None:
        print("| Port scan of COM1–COM255 | (bench_scan_ports not built) |")
    else:
        print("| Port scan of COM1–COM255 | " +
              "; ".join(" ".join(line.split()) for line in scan.splitlines()) + " |")
    print(f"| CPU while polling in test mode, silent simulator, {poll_seconds} s | "
          f"{cpu_ms:.0f} ms over {wall_ms / 1000:.1f} s "
          f"({100 * cpu_ms / wall_ms:.2f} % of one core) |")
    print(f"| Last reply byte on the line to the label painted (VERSION, median of "
          f"{len(latency)}) | {median(latency):.1f} ms "
          f"(min {min(latency):.1f}, max {max(latency):.1f}) |")
    print(f"| The same with the line monitor open and the line log on (taken in turns with "
          f"the above, median of {len(monitored)}) | {median(monitored):.1f} ms "
          f"(min {min(monitored):.1f}, max {max(monitored):.1f}; "
          f"{median(monitored) - median(latency):+.1f} ms) |")
    print(f"| 10 s flood of unsolicited data, monitor open, log on and {4} KiB below its cap | "
          f"resident memory {flood['grown_mib']:+.1f} MiB from 2 s to 10 s "
          f"(at {flood['end_mib']:.1f} MiB); longest gap of a 20 ms timer "
          f"{flood['gap_ms']:.0f} ms ({flood['ticks']} ticks; goal under {FLOOD_GAP_GOAL_MS} ms: "
          f"{'met' if flood['gap_ms'] < FLOOD_GAP_GOAL_MS else 'NOT met'}); log "
          f"{'at' if flood['log_size'] <= LOG_CAP else 'OVER'} its cap "
          f"({flood['log_size']} of {LOG_CAP} bytes, {flood['log_rows']} rows added, "
          f"{flood['full_rows']} \"log full for today\" row"
          f"{', the last' if flood['last_row_full'] else ', NOT the last'}) |")
    for row in overview_rows:
        print(row)
    print(overview.latency_row(overview_closed, overview_open, 100000))
    print(f"| Peak memory (max RSS) | {median(rss['app']):.1f} MiB at start-up, "
          f"{poll_rss:.1f} MiB after polling ("
          + describe("MiB", rss["app"], [("same window built plainly", rss["same"]),
                                         ("bare Qt dialog", rss["bare"])], MEMORY_GOAL) + ") |")


if __name__ == "__main__":
    main()
