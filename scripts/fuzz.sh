#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs every one of them at the same time for a
# bounded time (FUZZ_SECONDS, default 30), starting from its seed corpus in fuzz/corpus/<target>/ (the file name without "_fuzz").
# Fails on any crash, leak, sanitizer report, input slower than the per-input timeout, or memory beyond
# the RSS limit; what made a target fail is kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
jobs=$(( jobs < 8 ? jobs : 8 ))

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRODI_FUZZ=ON \
  -DRODI_TESTS=OFF -DRODI_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"

targets=()
for src in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done

run_target() {  # target name
  local t=$1 work=build-fuzz/fuzzing/$1
  rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
  # The run's new inputs go to a corpus of its own; the seeds in the repository stay as they are. The
  # outer timeout catches a hang that the per-input timeout would not.
  timeout --kill-after=10 $(( seconds + 60 )) "build-fuzz/bin/$t" "$work/corpus" "fuzz/corpus/${t%_fuzz}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_target "$t" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' build-fuzz/fuzzing/$t/log | grep -o '[0-9]*$') runs)"
  else
    failed=1
    echo "fuzz $t: FAILED (log: build-fuzz/fuzzing/$t/log)"
    tail -n 40 "build-fuzz/fuzzing/$t/log"
  fi
done
exit "$failed"
