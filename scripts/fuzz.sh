#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in their own build folder and runs each for SECONDS (default 60) from its seed corpus in
# fuzz/corpus/<target>/. Prints one line per target: runs, executions per second (of wall-clock
# time, and of the processor time the target got), coverage and crashes. Never part of the test
# suite.
#
#   scripts/fuzz.sh [SECONDS] [TARGET…]     TARGET is e.g. core_json_reader; none means all
#
# New inputs go into the build folder's working corpus, never into fuzz/corpus/; a crashing
# input is kept in "$build/artifacts/<target>/" and named on the target's line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi
build="${CORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${CORVANE_BUILD_JOBS:-4}"

bash "$root/scripts/bootstrap.sh" --fuzz >/dev/null
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz_*; do [ -x "$program" ] && targets+=("${program##*/fuzz_}"); done
fi

failed=0
for target in "${targets[@]}"; do
  program="$build/fuzz_$target"
  [ -x "$program" ] || { echo "$target: no such fuzz target" >&2; failed=1; continue; }
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  seeds=()
  [ -d "$root/fuzz/corpus/$target" ] && seeds=("$root/fuzz/corpus/$target")
  status=0
  # The processor time the target got: on a shared machine its wall-clock rate says little.
  { TIMEFORMAT='%3U %3S'; time "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?; } \
    2>"$log.cpu"
  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  speed=$(grep -oE '^stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+' || true)
  features=$(grep -oE 'ft: [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+' || true)
  crashes=$(find "$artifacts" -type f | wc -l)
  per_cpu=$(awk -v runs="${runs:-0}" '{ cpu = $1 + $2; if (cpu > 0) printf "%d", runs / cpu; else print "?" }' "$log.cpu")
  line="$target: runs ${runs:-?}, ${speed:-?} exec/s (${per_cpu:-?} per processor second), coverage ${cov:-?} edges (${features:-?} features), crashes $crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    line+=" — FAILED (exit $status; log $log; inputs in $artifacts/)"
    failed=1
  fi
  echo "$line"
done
exit "$failed"
