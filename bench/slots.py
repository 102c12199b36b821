#!/usr/bin/env python3
"""Eight slots at once against one slot alone: the same station run of every step but
the cards on eight simulated terminals (--slots, each slot its own process) and on one,
taken in turns. The figure is the slowest slot's own run time (its run line: SET TEST
MODE to the port closed, as the simulators' line sees it, as bench/station takes it)
over the one slot's. Not a test: it fails only when a run cannot be taken."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

STEPS = "version,serial,swver,buz1,buz2,buz3,buz4,led1,led2,led3,led4,ledalloff,ledallon,loop"
GOAL = 1.15


def run_slots(build, folder, count, env):
    tray = os.path.join(folder, f"tray{count}.json")
    with open(tray, "w") as f:
        json.dump({"slots": [{"name": chr(ord("A") + i), "port": f"COM{i + 1}"} for i in range(count)]}, f)
    t0 = time.monotonic()
    p = subprocess.run([os.path.join(build, "app", "DORVA4_Test"), "--slots", tray, "--run", STEPS],
                       env=env, capture_output=True, text=True, timeout=300)
    wall = (time.monotonic() - t0) * 1000
    if p.returncode != 0:
        sys.exit(f"bench: {count} slots failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    runs = [int(f[4].split()[0]) for f in (line.split("\t") for line in p.stdout.splitlines())
            if len(f) >= 5 and f[1] == "run"]
    if len(runs) != count:
        sys.exit(f"bench: {count} slots gave {len(runs)} run lines:\n{p.stdout}")
    return max(runs), wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--slots", type=int, default=8)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="dorva4-bench-slots-") as d:
        sims = []
        for n in range(1, a.slots + 1):
            sim = subprocess.Popen([os.path.join(a.build, "sim", "DORVA4_Sim"), "--link-dir", d, "--port", str(n),
                                    "--serial", f"SIM00000000000{n:02d}", "--transcript", os.devnull],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            sim.stdout.readline()   # the device: the link exists
            sims.append(sim)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DORVA4_SLOTS")}
        env.update(DORVA4_PORT_DIR=d, DORVA4_LOG_DIR="off")
        one, many, one_wall, many_wall = [], [], [], []
        try:
            for _ in range(a.runs):   # in turns, so that a slow spell hits both alike
                ms, wall = run_slots(a.build, d, 1, env)
                one.append(ms)
                one_wall.append(wall)
                ms, wall = run_slots(a.build, d, a.slots, env)
                many.append(ms)
                many_wall.append(wall)
        finally:
            for sim in sims:
                sim.stdin.write("quit\n")
                sim.stdin.close()
                sim.wait(10)
    ratio = statistics.median(many) / statistics.median(one)
    print(f"| {a.slots} slots at once against one slot's run (every step but the cards, `bench/slots`, "
          f"median of {a.runs}) | slowest slot {statistics.median(many):.0f} ms (min {min(many)}, max {max(many)}) "
          f"against one slot {statistics.median(one):.0f} ms (min {min(one)}, max {max(one)}): ratio {ratio:.3f} "
          f"(goal ≤ {GOAL}: {'met' if ratio <= GOAL else 'NOT met'}); the whole run "
          f"{statistics.median(many_wall):.0f} ms against {statistics.median(one_wall):.0f} ms |")


if __name__ == "__main__":
    main()
