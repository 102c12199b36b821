#!/usr/bin/env python3
"""The site overview's figures (bench/overview), on programs already built in the build
folder: its read of the last 30 days over many stored units, on the bench's store and
on a PostgreSQL server of this machine (bench_overview), and the window's reply-to-label
time with the overview open and reading, against the same with it closed, taken in
turns and printed side by side.

The window's figure uses bench/run's probe (ShowProbe.cpp) and line peer, with a store
of the same many units in the log folder: open, the overview is asked to read its
figures again before every VERSION click, so that each reply arrives while a read
runs or its answer is being drawn. The goal is within 1 ms of closed."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import Probe, latencies_with, median  # noqa: E402

LATENCY_GOAL_MS = 1.0


def read_figures(build, units):
    """bench_overview's rows (Markdown), in a folder of the build tree (on a disk)."""
    folder = tempfile.mkdtemp(prefix="overview-bench.", dir=build)
    try:
        done = subprocess.run([os.path.join(build, "bench", "bench_overview"), folder, str(units)],
                              capture_output=True, text=True, timeout=1800)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if done.returncode != 0:
        sys.exit(f"bench: bench_overview failed:\n{done.stdout}{done.stderr}")
    return done.stdout.strip().splitlines()


def latency_with_overview(probe, app, build, units, queries, rounds):
    """Reply-to-label times with the overview closed and open (and reading), in turns,
    over a store of `units` units."""
    store = tempfile.mkdtemp(prefix="overview-latency.", dir=build)
    try:
        done = subprocess.run([os.path.join(build, "bench", "bench_overview"), store, str(units), "store"],
                              capture_output=True, text=True, timeout=1800)
        if done.returncode != 0:
            sys.exit(f"bench: bench_overview store failed:\n{done.stdout}{done.stderr}")
        closed, opened = [], []
        env = {"DORVA4_LOG_DIR": store, "DORVA4_CHECKLIST": "off"}
        for _ in range(rounds):
            closed += latencies_with(probe, app, queries // rounds, env)
            opened += latencies_with(probe, app, queries // rounds, dict(env, DORVA4_PROBE_OVERVIEW="1"))
    finally:
        shutil.rmtree(store, ignore_errors=True)
    return closed, opened


def latency_row(closed, opened, units):
    diff = median(opened) - median(closed)
    return (f"| Last reply byte to the label painted (VERSION), the site overview closed / open and "
            f"reading {units} units' 30 days before every click (in turns, median of {len(closed)} / "
            f"{len(opened)}) | {median(closed):.1f} ms / {median(opened):.1f} ms ({diff:+.2f} ms, goal within "
            f"{LATENCY_GOAL_MS:.0f} ms: {'met' if abs(diff) <= LATENCY_GOAL_MS else 'NOT met'}; "
            f"max {max(closed):.1f} / {max(opened):.1f} ms) |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--units", type=int, default=100000)
    parser.add_argument("--queries", type=int, default=90, help="VERSION clicks each way (default 90)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    app = os.path.join(args.build, "app", "DORVA4_Test")

    rows = read_figures(args.build, args.units)
    closed, opened = latency_with_overview(Probe(args.build), app, args.build, args.units, args.queries, args.rounds)
    load = os.getloadavg()[0]
    print(f"Run: {os.cpu_count()} cores, load average {load:.1f} at the end\n")
    print("| Measure | Result |")
    print("|---|---|")
    for row in rows:
        print(row)
    print(latency_row(closed, opened, args.units))


if __name__ == "__main__":
    main()
