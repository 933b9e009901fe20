#!/usr/bin/env bash
# Builds the tool and its benchmark optimised (Release) and times whole tool runs against the
# simulated module, over every link the end-to-end tests use (serial port, TCP, the fake FTDI converter
# driver), one row per job and link: wall time against the floor of the stack's polling, CPU time and
# peak resident set per run (medians), and /bin/true as the reference for CPU time and resident set.
# RODI_BENCH_TOOL names another build of the tool to time with the same benchmark. BUILD_DIR overrides the
# build directory; further arguments go to the benchmark (for one link only, e.g. --benchmark_filter=/Tcp).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DRODI_TESTS=ON -DRODI_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j8 --target tool_bench RodidIdivure fakeftdi_full floor_sleeper minimal_exchanges
"$build_dir"/bin/tool_bench --benchmark_counters_tabular=true "$@"
