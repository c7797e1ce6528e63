#!/usr/bin/env bash
# Builds and runs every benchmark under bench/. Never part of the test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
build="${CORVANE_BUILD_DIR:-$root/build}"
shopt -s nullglob
ran=0
for bench in "$build"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
  ran=1
done
[ "$ran" = 1 ] || echo "no benchmarks built"
