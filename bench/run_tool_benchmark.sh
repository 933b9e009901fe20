#!/usr/bin/env bash
# Builds the tool and its benchmark optimised (Release) and times whole tool runs against the
# simulated module, over a pseudo-terminal and behind the fake FTDI converter driver.
# BUILD_DIR overrides the build directory; further arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRODI_TESTS=ON -DRODI_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tool_bench RodidIdivure fakeftdi_full
"$build_dir"/bin/tool_bench "$@"
