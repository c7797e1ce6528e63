#!/usr/bin/env bash
# Installs what the engine needs (idempotent), builds it, and runs `corvane` with the given
# arguments (none means `serve`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$(bash "$root/scripts/build.sh")"
exec "$binary" "$@"
