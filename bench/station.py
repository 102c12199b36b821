#!/usr/bin/env python3
"""A station run of every step except the cards, against the simulator, timed against
the same clicks on the test logic's virtual clock (bench_station_virtual).
Prints the Performance page's row. Not a test: it fails only when a run cannot be taken."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    virtual = subprocess.run([os.path.join(a.build, "bench", "bench_station_virtual")], check=True,
                             capture_output=True, text=True).stdout.split()
    steps, virtual_ms = virtual[0], int(virtual[1])

    with tempfile.TemporaryDirectory(prefix="dorva4-bench-") as d:
        sim = subprocess.Popen([os.path.join(a.build, "sim", "DORVA4_Sim"), "--link-dir", d, "--port", "1",
                                "--transcript", os.path.join(d, "transcript.log")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        sim.stdout.readline()   # the device: the link exists
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(DORVA4_PORT_DIR=d, DORVA4_LOG_DIR="off")
        runs, walls = [], []
        try:
            for _ in range(a.runs):
                t0 = time.monotonic()
                p = subprocess.run([os.path.join(a.build, "app", "DORVA4_Test"), "--run", steps, "--port", "COM1"],
                                   env=env, capture_output=True, text=True, timeout=120)
                walls.append((time.monotonic() - t0) * 1000)
                if p.returncode != 0:
                    sys.exit(f"station run failed ({p.returncode}):\n{p.stdout}{p.stderr}")
                last = p.stdout.strip().splitlines()[-1].split("\t")
                runs.append(int(last[3].split()[0]))
        finally:
            sim.stdin.write("quit\n")
            sim.stdin.close()
            sim.wait(10)

    real = statistics.median(runs)
    wall = statistics.median(walls)
    print(f"| Station run of every step but the cards ({len(steps.split(','))} steps, median of {a.runs}) "
          f"| {real:.0f} ms from SET TEST MODE to the port closed (min {min(runs)}, max {max(runs)}); "
          f"the protocol's own time on the virtual clock {virtual_ms} ms; ratio {real / virtual_ms:.3f} "
          f"({(real / virtual_ms - 1) * 100:+.1f} %); whole process {wall:.0f} ms |")


if __name__ == "__main__":
    main()
