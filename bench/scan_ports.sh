#!/usr/bin/env bash
# Builds and runs the port scan timing: median time of a full COM1..COM255 scan
# with no port present (empty port folder, then the built-in table). Goal: well under 5 ms.
# Usage: bench/scan_ports.sh [runs]   (bench/run prints the same figures among the others)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target bench_scan_ports -j"$(nproc)" >/dev/null
exec "$build_dir"/link/bench_scan_ports "$@"
