#!/usr/bin/env bash
# Builds and runs every test: a normal build, then the tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and again under ThreadSanitizer (most units run threads
# of their own: the serial component, the stack's receive path on a reader thread, the device caches).
# The normal build also runs a short soak of the tool against the simulated module, and a last stage
# builds the fuzz targets with clang and runs each of them for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
ctest_jobs=$(( jobs < 8 ? jobs : 8 ))

run_suite() {  # build dir, cmake options
  local dir=$1 opts=$2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo $opts >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$ctest_jobs" --timeout 300
}

echo "== build and tests"
run_suite build ""
echo "== soak, short form"
build/bin/tool_soak --runs 100
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite build-asan "-DRODI_SANITIZE=address,undefined -DRODI_BENCHMARKS=OFF"
echo "== ThreadSanitizer"
# Without the Qt dialogs: Qt is not built with ThreadSanitizer, so its own threads and locks are invisible
# to it and every run would report races inside Qt. The dialogs run on one thread and are covered above.
TSAN_OPTIONS=halt_on_error=1 \
  run_suite build-tsan "-DRODI_SANITIZE=thread -DRODI_BENCHMARKS=OFF -DRODI_DIALOGS=OFF"
echo "== fuzzing"
FUZZ_SECONDS=30 bash scripts/fuzz.sh
