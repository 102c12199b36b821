#!/usr/bin/env python3
"""The site database's figures (bench/site), on programs already built in the build
folder: catching up a bench's pending units to a PostgreSQL server of this machine,
and the window's reply-to-label time with the site database on and off, taken in
turns and printed side by side.

The window's figure uses bench/run's probe (ShowProbe.cpp) and line peer. "On" means
DORVA4_DB is set and the bench's store holds thousands of pending units, so the
upload's worker thread is busy sending them while the VERSION clicks run; "off" is the
same store without DORVA4_DB."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import Probe, latencies_with, median  # noqa: E402


def catch_up(build, units):
    done = subprocess.run([os.path.join(build, "bench", "bench_site"), "catchup", str(units)],
                          capture_output=True, text=True, timeout=1800)
    line = next((l.split() for l in done.stdout.splitlines() if l.startswith("catchup ")), None)
    if done.returncode != 0 or line is None:
        sys.exit(f"bench: bench_site catchup failed:\n{done.stdout}{done.stderr}")
    sent, ms, left, cpu_ms = (int(x) for x in line[1:5])
    return sent, ms, left, cpu_ms


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--units", type=int, default=10000, help="units to catch up (default 10000)")
    parser.add_argument("--queries", type=int, default=90, help="VERSION clicks each way (default 90)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    app = os.path.join(args.build, "app", "DORVA4_Test")
    probe = Probe(args.build)

    sent, ms, left, cpu_ms = catch_up(args.build, args.units)

    store = tempfile.mkdtemp(prefix="dorva4-bench-site-store-")
    server = subprocess.Popen([os.path.join(args.build, "bench", "bench_site"), "serve", store, str(args.units)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().split(" ", 1)
        if line[0] != "db":
            sys.exit("bench: bench_site serve did not start")
        conninfo = line[1].strip()
        off, on = [], []
        for _ in range(args.rounds):
            off += latencies_with(probe, app, args.queries // args.rounds,
                                  {"DORVA4_LOG_DIR": store, "DORVA4_CHECKLIST": "off"})
            server.stdin.write("reset\n")   # every unit pending again, the site empty
            server.stdin.flush()
            server.stdout.readline()
            on += latencies_with(probe, app, args.queries // args.rounds,
                                 {"DORVA4_LOG_DIR": store, "DORVA4_DB": conninfo, "DORVA4_CHECKLIST": "off"})
    finally:
        server.stdin.close()
        server.wait(timeout=120)
        shutil.rmtree(store, ignore_errors=True)

    load = os.getloadavg()[0]
    print(f"Run: {os.cpu_count()} cores, load average {load:.1f} at the end\n")
    print("| Measure | Result |")
    print("|---|---|")
    print(f"| Catching up {sent} pending units to a PostgreSQL on this machine | "
          f"{ms / 1000:.1f} s, {sent * 1000 / ms:.0f} units/s ({left} left; the uploader's own CPU "
          f"{cpu_ms / 1000:.1f} s, {sent * 1000 / max(cpu_ms, 1):.0f} units per CPU second) |")
    print(f"| Last reply byte to the label painted (VERSION), site database off / on (on: the "
          f"worker sending {args.units} pending units meanwhile; in turns, median of {len(off)} / {len(on)}) | "
          f"{median(off):.1f} ms / {median(on):.1f} ms ({median(on) - median(off):+.1f} ms; "
          f"max {max(off):.1f} / {max(on):.1f}) |")


if __name__ == "__main__":
    main()
