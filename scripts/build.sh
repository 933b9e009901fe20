#!/usr/bin/env bash
# Configures and builds the tool and its tests into build/ (the tool lands in build/bin/RodidIdivure).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
