#!/usr/bin/env bash
# One turn end to end on this machine: builds the engine and the test fakes, then serves one
# turn on loopback and prints the reply.
#
#   bash scripts/demo.sh [--model FILE] [prompt]
#
# It starts, each on 127.0.0.1: the test broker (which sends the prompt, "Say hello" by
# default, as one sealed turn once the engine has linked) and the fake product API
# (registration and a published configuration with embedded defaults). The model is the
# generated steered tiny model, which always answers the same sentence, unless --model names
# another GGUF file; it is put in place of every built-in model row. Then `corvane serve` boots
# against them in a temporary engine home and working directory and starts its own local model
# daemon (`corvane daemon`) inside its OS enclosure, which runs the model with llama.cpp under
# the agent grammar (CORVANE_GRAMMAR=1). Every process it started is stopped by its id when it
# ends, also on failure or Ctrl-C; the daemon ends with the engine.
# CORVANE_DEMO_KEEP=1 keeps that directory (the engine's home, every process's output).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

model=""
prompt="Say hello"
while [ $# -gt 0 ]; do
  case "$1" in
    --model) model="$(realpath "$2")"; shift 2 ;;
    --model=*) model="$(realpath "${1#--model=}")"; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) prompt="$1"; shift ;;
  esac
done

prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
build="${CORVANE_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DEPS_PREFIX="$prefix" >&2
cmake --build "$build" -j "$(nproc)" --target corvane corvane_fake_api corvane_test_broker corvane_install_models \
  corvane_tiny_models >&2
bin="$build/engine/corvane"
tests="$build/engine/tests"
[ -n "$model" ] || model="$tests/fixtures/steered-llama.gguf"

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")"
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.err; do
      [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
    done
  fi
  if [ -n "${CORVANE_DEMO_KEEP:-}" ]; then echo "demo: kept $work" >&2; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until FILE holds a line starting with NAME= and prints its value.
await_value() {
  local file="$1" name="$2" waited=0
  until grep -q "^$name=" "$file" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    [ "$waited" -lt 600 ] || { echo "demo: $name did not appear in $(basename "$file")" >&2; return 1; }
  done
  grep "^$name=" "$file" | head -n1 | cut -d= -f2-
}

mkdir -p "$work/home" "$work/project" "$work/runtime"
export CORVANE_HOME="$work/home"
export CORVANE_RUNTIME_DIR="$work/runtime"
key="demo-key-$RANDOM$RANDOM"
token="demo-session-$RANDOM$RANDOM"
printf '{"configId": "demo", "version": "1"}\n' >"$work/config.json"

"$tests/corvane_test_broker" --token "$token" --text "$prompt" >"$work/broker.out" 2>"$work/broker.err" &
pids+=($!)
broker_url="$(await_value "$work/broker.out" BROKER_URL)"
broker_key="$(await_value "$work/broker.out" BROKER_KEY)"

# The generated model is tiny: one decoding thread is fastest, and leaves the machine alone.
# The engine's daemon inherits these settings.
[ "$model" != "$tests/fixtures/steered-llama.gguf" ] || export CORVANE_THREADS="${CORVANE_THREADS:-1}"
"$tests/corvane_install_models" "$model" >"$work/install.out" 2>"$work/install.err"

"$tests/corvane_fake_api" --key "$key" --broker "$broker_url" "$broker_key" --session-token "$token" \
  --config "$work/config.json" >"$work/api.out" 2>"$work/api.err" &
pids+=($!)
api_url="$(await_value "$work/api.out" CORVANE_API_URL)"
seal_pub="$(await_value "$work/api.out" CORVANE_API_SEAL_PUB)"

# The hub on a loopback port where nothing listens: the demo never downloads embedding models;
# the complexity gate then goes on without its semantic step.
(cd "$work/project" && CORVANE_API_URL="$api_url" CORVANE_API_SEAL_PUB="$seal_pub" CORVANE_IDENTITY_URL="$api_url" \
  CORVANE_HUB_ORIGIN=http://127.0.0.1:1 CORVANE_SELF_UPDATE=0 CORVANE_GRAMMAR=1 exec "$bin" serve --key="$key") \
  2>"$work/engine.err" &
engine=$!
pids+=("$engine")

broker="${pids[0]}"
while kill -0 "$broker" 2>/dev/null; do
  kill -0 "$engine" 2>/dev/null || { echo "demo: corvane serve ended early" >&2; exit 1; }
  sleep 0.2
done
wait "$broker" || { echo "demo: the turn did not complete" >&2; exit 1; }
echo "prompt: $prompt"
echo "reply:  $(tail -n1 "$work/broker.out")"
