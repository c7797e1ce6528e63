#!/usr/bin/env bash
# Installs what the engine needs (idempotent) and builds it; prints the path of the executable.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
build="${CORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DEPS_PREFIX="$prefix" >&2
cmake --build "$build" -j "$(nproc)" >&2
echo "$build/engine/corvane"
