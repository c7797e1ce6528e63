#!/usr/bin/env bash
# Installs what the engine needs (idempotent), builds it and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
build="${CORVANE_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DEPS_PREFIX="$prefix"
cmake --build "$build" -j "$jobs"
cd "$build"
# A per-test time limit keeps one hung test from eating the whole run; a test that fails under
# a loaded machine gets one more try, and a test that fails twice fails the run.
ctest --output-on-failure -j "$jobs" --timeout 120 --repeat until-pass:2 "$@"
