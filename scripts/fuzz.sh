#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# in their own build folder and runs each for SECONDS (default 60) from its seed corpus in
# fuzz/corpus/<target>/ and its kept crash inputs in fuzz/regressions/<target>/. Prints one line
# per target: runs, executions per second (of wall-clock time, and of the processor time the
# target got), coverage, working corpus size and crashes. Never part of the test suite.
#
#   scripts/fuzz.sh [SECONDS] [TARGET…]     TARGET is e.g. core_json_reader; none means all
#
# CORVANE_FUZZ_PARALLEL=N runs N targets at once (default 1); CORVANE_FUZZ_SKIP_BUILD=1 runs the
# targets as they are already built (several runs of different lengths after one build). The
# engine sources the targets link
# are read off a normal build that compiles each source alone (CORVANE_FUZZ_OBJECTS_DIR, default
# build-fuzz-objects/), which is brought up to date first. New inputs go into the build folder's
# working corpus, never into fuzz/corpus/; a crashing input is kept in
# "$build/artifacts/<target>/" and named on the target's line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi
build="${CORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
# The normal build whose objects tell which engine sources the targets link: one object per source,
# so not the batched build of scripts/test.sh.
normal_build="${CORVANE_FUZZ_OBJECTS_DIR:-$root/build-fuzz-objects}"
jobs="${CORVANE_BUILD_JOBS:-4}"
parallel="${CORVANE_FUZZ_PARALLEL:-1}"

# Every target, as the normal build's seed runs name them.
all_targets=()
for source in "$root"/fuzz/*/*.cpp; do
  rel="${source#"$root/fuzz/"}"
  rel="${rel%.cpp}"
  all_targets+=("${rel//\//_}")
done

build_targets() {
  # The normal build compiles the engine and the seed runs; their objects say which engine sources
  # the targets link.
  prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
  cmake -S "$root" -B "$normal_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DEPS_PREFIX="$prefix" \
    -DCORVANE_UNITY_BATCH_SIZE=1 >/dev/null
  cmake --build "$normal_build" -j "$jobs" --target "${all_targets[@]/#/fuzz_seeds_}" >/dev/null
  mkdir -p "$build"
  /usr/bin/python3 "$root/fuzz/reader_sources.py" "$normal_build" "$root" >"$build/reader_sources.new"
  # Rewritten only when it changed, so an unchanged list does not configure the fuzz build again.
  if cmp -s "$build/reader_sources.new" "$build/reader_sources.txt"; then
    rm "$build/reader_sources.new"
  else
    mv "$build/reader_sources.new" "$build/reader_sources.txt"
  fi

  bash "$root/scripts/bootstrap.sh" --fuzz >/dev/null
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
    -DCORVANE_FUZZ_READER_SOURCES="$build/reader_sources.txt" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
}
[ "${CORVANE_FUZZ_SKIP_BUILD:-0}" = 1 ] || build_targets

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

# Runs one target and writes its line to "$build/logs/<target>.line"; fails when it crashed.
run_target() {
  local target="$1"
  local program="$build/fuzz_$target"
  local line_file="$build/logs/$target.line"
  mkdir -p "$build/logs"
  if [ ! -x "$program" ]; then
    echo "$target: no such fuzz target — FAILED" | tee "$line_file"
    return 1
  fi
  local corpus="$build/corpus/$target" artifacts="$build/artifacts/$target" log="$build/logs/$target.log"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  local seeds=() status=0
  for dir in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  # The processor time the target got: on a shared machine its wall-clock rate says little.
  { TIMEFORMAT='%3U %3S'; time "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?; } \
    2>"$log.cpu"
  local runs speed cov features crashes per_cpu inputs line
  runs=$(grep -oE '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  speed=$(grep -oE '^stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+' || true)
  features=$(grep -oE 'ft: [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+' || true)
  crashes=$(find "$artifacts" -type f | wc -l)
  inputs=$(find "$corpus" -type f | wc -l)
  per_cpu=$(awk -v runs="${runs:-0}" '{ cpu = $1 + $2; if (cpu > 0) printf "%d", runs / cpu; else print "?" }' "$log.cpu")
  line="$target: runs ${runs:-?}, ${speed:-?} exec/s (${per_cpu:-?} per processor second), coverage ${cov:-?} edges (${features:-?} features), corpus $inputs inputs, crashes $crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -gt 0 ]; then
    line+=" — FAILED (exit $status; log $log; inputs in $artifacts/)"
  fi
  echo "$line" >"$line_file"
  echo "$line"
  [ "$status" -eq 0 ] && [ "$crashes" -eq 0 ]
}

failed=0
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
