#!/usr/bin/env python3
"""The checklist's figure (bench/checklist), on programs already built in the build
folder: the window's reply-to-label time with the checklist open beside it and with
it closed (DORVA4_CHECKLIST=off), taken in turns and printed side by side.

It uses bench/run's probe (ShowProbe.cpp) and line peer. Open, every VERSION click
changes the unit session, which the checklist shows; the goal is within 1 ms of
closed."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import Probe, latencies_with, median  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--queries", type=int, default=90, help="VERSION clicks each way (default 90)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    app = os.path.join(args.build, "app", "DORVA4_Test")
    probe = Probe(args.build)

    closed, opened = [], []
    for _ in range(args.rounds):
        closed += latencies_with(probe, app, args.queries // args.rounds,
                                 {"DORVA4_LOG_DIR": "off", "DORVA4_CHECKLIST": "off"})
        opened += latencies_with(probe, app, args.queries // args.rounds,
                                 {"DORVA4_LOG_DIR": "off", "DORVA4_PROBE_CHECKLIST": "1"})

    load = os.getloadavg()[0]
    print(f"Run: {os.cpu_count()} cores, load average {load:.1f} at the end\n")
    print("| Measure | Result |")
    print("|---|---|")
    print(f"| Last reply byte to the label painted (VERSION), checklist closed / open (in turns, median of "
          f"{len(closed)} / {len(opened)}) | {median(closed):.1f} ms / {median(opened):.1f} ms "
          f"({median(opened) - median(closed):+.2f} ms, goal within 1 ms; "
          f"max {max(closed):.1f} / {max(opened):.1f}) |")


if __name__ == "__main__":
    main()
