#!/usr/bin/env bash
# Installs what the engine needs (idempotent), builds it and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
build="${CORVANE_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

# Compiler-cache hits and misses so far (0 0 without ccache), to report this build's share.
cache_counts() {
  command -v ccache >/dev/null 2>&1 || { echo "0 0"; return; }
  ccache --print-stats 2>/dev/null |
    awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 } $1 == "cache_miss" { misses += $2 }
         END { print hits + 0, misses + 0 }'
}
read -r hits_before misses_before < <(cache_counts)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DEPS_PREFIX="$prefix"
cmake --build "$build" -j "$jobs"
read -r hits_after misses_after < <(cache_counts)

cd "$build"
# A per-test time limit keeps one hung test from eating the whole run; a test that fails under
# a loaded machine gets one more try, and a test that fails twice fails the run.
status=0
ctest --output-on-failure -j "$jobs" --timeout 120 --repeat until-pass:2 "$@" || status=$?

hits=$((hits_after - hits_before))
misses=$((misses_after - misses_before))
total=$((hits + misses))
if [ "$total" -gt 0 ]; then
  echo "ccache: $hits of $total compilations served from the cache ($((100 * hits / total))%)"
else
  echo "ccache: nothing was compiled"
fi
exit "$status"
