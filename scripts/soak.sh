#!/usr/bin/env bash
# Soak run: consecutive runs of the tool against the simulated module with a seeded random mix of the
# module's faults and of arguments (build/bin/tool_soak). Usage: scripts/soak.sh [runs [seed [link]]];
# 1000 runs, a fresh seed and the serial link (serial, tcp or ftdi) by default. The seed is printed, so
# that a failing mix can be run again.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
seed=${2:-}
link=${3:-serial}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target tool_soak
build/bin/tool_soak --runs "$runs" ${seed:+--seed "$seed"} --link "$link"
