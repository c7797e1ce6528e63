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
ctest --output-on-failure -j "$jobs" "$@"
