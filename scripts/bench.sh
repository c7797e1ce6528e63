#!/usr/bin/env bash
# Builds and runs every benchmark under bench/. Never part of the test suite.
#
# The model benchmark (model_bench) runs its own peers: b3sum and sha256sum for the digests,
# and Debian's `curl -o` fetching the same 1 GiB file from the same loopback server as the
# engine's download, alone and followed by `sync` of the file (the peer as durable as the
# engine's flushed download); it prints the download rate, both ratios and the peak memory.
# Its rows run pinned, in their sections below.
#
# The local llama.cpp benchmark (llm_bench) runs against llama.cpp's own llama-bench on the
# same 0.5B-class model, written into the build tree on first use, with the same thread counts
# (CORVANE_THREADS, default: 1, 4 and 8), and prints both figures and their ratios; at the last
# count also the same streaming through the enclosed daemon.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
build="${CORVANE_BUILD_DIR:-$root/build}"
shopt -s nullglob
ran=0
# The rows against goals run on the first four processors where there are that many: unpinned,
# a row's threads land on other processors from run to run, which moves its figure more than
# the code under it does.
first_four=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then first_four=(taskset -c 0-3); fi
for bench in "$build"/bench/*_bench; do
  [ "$(basename "$bench")" = llm_bench ] && continue
  [ "$(basename "$bench")" = research_bench ] && continue
  [ "$(basename "$bench")" = model_bench ] && continue
  echo "== $(basename "$bench")"
  "$bench" "$@"
  ran=1
done

# The gateway's per-chunk relay and the model target's role stream against the bare two-hop
# channel under them (processor time of all the process's threads per chunk, median of seven
# runs: the consuming thread's alone moves with how often it finds its queue empty). The runs of
# the four cases are interleaved in random order, so that a drift of the machine's speed moves
# the floor and the cases over it alike. They run on the first four processors where there are
# that many: unpinned, the relay's threads land on other processors from run to run (sharing a
# core's cache or not), which moves the ratios more than the code under them does.
gateway_bench_against_floors() {
  local pin=("${first_four[@]}")
  "${pin[@]}" "$build/bench/invocation_bench" --benchmark_filter='PerChunk' --benchmark_repetitions=7 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null | /usr/bin/python3 -c '
import json, sys
runs = {b["run_name"].removesuffix("/process_time"): b
        for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"}
per_chunk = {name: 1e6 / b["items_per_second"] for name, b in runs.items()}
floor = per_chunk["BM_TwoHopChannelBaselinePerChunk"]
print(f"floor (two channel hops): {floor:.2f} us per chunk")
for name, label, goal in (("BM_InvokeStreamPerChunk/0", "gateway relay", 1.2),
                          ("BM_InvokeStreamPerChunk/1", "gateway relay with a secret to scan", 1.4),
                          ("BM_ModelTargetRoleStreamPerChunk", "model target role stream", 1.5)):
    print(f"{label}: {per_chunk[name]:.2f} us per chunk, {per_chunk[name] / floor:.2f}x the floor (goal {goal}x)")
'
}
if [ -x "$build/bench/invocation_bench" ]; then
  echo "== invocation_bench against its floors"
  gateway_bench_against_floors
fi

llm_bench_against_llama_bench() {
  local prefix model threads peer engine_out peer_out depth_out daemon_out counts last round rounds
  peer_round() {
    local same=(-m "$model" -t "$1" -b 512 -ub 512 -n 128 -r 5 -o json)
    peer_out+="$("$peer" "${same[@]}" -p 512 2>/dev/null | tr -d '\n')"$'\n'
    # The engine generates after its 512-token prompt; llama-bench's tg128 starts from an
    # empty context. The same generation at a depth of 512 shows what that difference costs.
    depth_out+="$("$peer" "${same[@]}" -p 0 -d 512 2>/dev/null | tr -d '\n')"$'\n'
  }
  prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
  peer="$(bash "$root/scripts/bootstrap.sh" --llama-bench | tail -n1)"
  model="$build/bench/llm/models/bench-0.5b-q4_0.gguf"
  if [ ! -f "$model" ]; then
    echo "llm_bench: writing the 0.5B-class benchmark model (once)" >&2
    mkdir -p "$(dirname "$model")"
    /usr/bin/python3 "$root/engine/tests/support/fixtures/make_tiny_gguf.py" "$prefix/src/llama.cpp/gguf-py" \
      "$prefix/src/llama.cpp/models/ggml-vocab-llama-spm.gguf" "$model.tmp" --template chatml \
      --layers 24 --embed 896 --heads 14 --kv-heads 2 --ffn 4864 --context 4096 --quant q4_0
    mv "$model.tmp" "$model"
  fi
  # 1, 4 and 8 threads unless CORVANE_THREADS names the counts; the daemon case runs at the last.
  # The machine's speed drifts from minute to minute, so the engine and its peer take turns over
  # several rounds and each ratio is the median of the rounds' own ratios.
  counts="${CORVANE_THREADS:-1 4 8}"
  last="${counts##* }"
  rounds="${CORVANE_LLM_ROUNDS:-4}"
  for threads in $counts; do
    echo "== llm_bench (engine) and llama-bench (peer), $threads threads, $rounds alternating rounds"
    engine_out='' peer_out='' depth_out=''
    for round in $(seq "$rounds"); do
      # Every other round the peer goes first, so that neither side always runs on the heels of
      # the other.
      if [ $((round % 2)) = 0 ]; then peer_round "$threads"; fi
      out="$(CORVANE_THREADS="$threads" "$build/bench/llm_bench" --model "$model" --reps 5 --prompt 512 --gen 128)"
      echo "$out" | sed '$d'
      engine_out+="$(echo "$out" | tail -n1)"$'\n'
      if [ $((round % 2)) = 1 ]; then peer_round "$threads"; fi
    done
    daemon_out='{}'
    if [ "$threads" = "$last" ]; then
      # The same streaming through `corvane daemon` in its bubblewrap enclosure, alternating with
      # the in-process client in one run.
      daemon_out="$(CORVANE_THREADS="$threads" "$build/bench/llm_bench" daemon --model "$model" --reps 5 --prompt 512 --gen 128)"
      echo "$daemon_out" | sed '$d'
      daemon_out="$(echo "$daemon_out" | tail -n1)"
    fi
    ENGINE="$engine_out" PEER="$peer_out" DEPTH="$depth_out" DAEMON="$daemon_out" /usr/bin/python3 - <<'PY'
import json, os, statistics
def lines(name):
    return [line for line in os.environ[name].splitlines() if line.strip()]
engines = [json.loads(line) for line in lines("ENGINE")]
peers = [{("pp" if r["n_prompt"] else "tg"): r for r in json.loads(line)} for line in lines("PEER")]
deeps = [json.loads(line)[0] for line in lines("DEPTH")]
daemon = json.loads(os.environ["DAEMON"])
for engine, peer, deep in zip(engines, peers, deeps):
    print(f"round: engine pp512 {engine['pp_ts']:.2f} tg128 {engine['tg_ts']:.2f} t/s first chunk {engine['ttft_ms']:.1f} ms"
          f"   llama-bench pp512 {peer['pp']['avg_ts']:.2f} tg128 {peer['tg']['avg_ts']:.2f}"
          f" tg128 @ depth 512 {deep['avg_ts']:.2f} t/s")
pp_ratio = statistics.median([e["pp_ts"] / p["pp"]["avg_ts"] for e, p in zip(engines, peers)])
tg_ratio = statistics.median([e["tg_ts"] / p["tg"]["avg_ts"] for e, p in zip(engines, peers)])
deep_ratio = statistics.median([e["tg_ts"] / d["avg_ts"] for e, d in zip(engines, deeps)])
ttft_ratio = statistics.median([e["ttft_ms"] / (e["prompt_tokens"] / p["pp"]["avg_ts"] * 1000) for e, p in zip(engines, peers)])
print(f"engine ÷ llama-bench (median of rounds): prompt processing {pp_ratio:.3f}, generation {tg_ratio:.3f}"
      f" (at depth 512: {deep_ratio:.3f}); goal 0.97")
print(f"first chunk ÷ llama-bench's time for the same prompt (median of rounds): {ttft_ratio:.3f}; goal 1.05")
if daemon:
    tg_deep = statistics.median([d["avg_ts"] for d in deeps])
    print(f"daemon ÷ in-process generation: {daemon['daemon_tg_ts'] / daemon['engine_tg_ts']:.3f}"
          f" (median of pairs {daemon['tg_ratio_median']:.3f}); daemon ÷ llama-bench at depth 512:"
          f" {daemon['daemon_tg_ts'] / tg_deep:.3f}; goal 0.9")
PY
  done
}

# The peer of daemon_bench: the same round trips (encode, frame, decode) through
# /usr/bin/python3's json module and struct.
daemon_protocol_peer() {
  echo "== daemon protocol peer (/usr/bin/python3 json), ms per round trip"
  /usr/bin/python3 - <<'PY'
import array, json, random, struct, time
def round_trip(body, take):
    text = json.dumps({"id": 1, "body": body}, separators=(",", ":")).encode()
    frame = struct.pack(">I", len(text)) + text
    (length,) = struct.unpack(">I", frame[:4])
    return take(json.loads(frame[4:4 + length])["body"])
def timed(name, body, take, runs):
    start = time.perf_counter()
    for _ in range(runs):
        round_trip(body, take)
    print(f"{name}: {(time.perf_counter() - start) * 1000 / runs:.1f} ms")
random.seed(7)
chunk = {"kind": "egress_chunk", "bytes": list(random.randbytes(1 << 20))}
timed("egress_chunk 1 MiB", chunk, lambda b: bytes(b["bytes"]), 5)
vectors = [array.array("f", (random.gauss(0, 0.05) for _ in range(1024))).tolist() for _ in range(64)]
timed("embeddings 64 x 1024", {"kind": "embeddings", "vectors": vectors},
      lambda b: [array.array("f", v) for v in b["vectors"]], 10)
PY
}
if [ -x "$build/bench/daemon_bench" ]; then
  daemon_protocol_peer
fi

# A served engine under load with its home on the disk (the default temporary directory, /tmp)
# and on tmpfs (/dev/shm), 16 turns in flight over 8 threads at the default budget and at 100 %:
# the engine's processor time per turn, the disk's throughput over tmpfs's, and the p99 with the
# home on disk; medians of three runs, pinned to eight processors (CORVANE_SERVE_CPUS, default
# 0-7) as the issue's figures were. Each row names the file system its home was on.
serve_bench_home_pair() {
  local pin=() disk tmpfs
  local cpus="${CORVANE_SERVE_CPUS:-0-7}"
  if command -v taskset >/dev/null && [ "$(nproc)" -ge 8 ]; then pin=(taskset -c "$cpus"); fi
  local cases='BM_ServeLoad/in_flight:16/threads:8/budget:(10|100)/turns:2000/'
  disk="$(TMPDIR="${CORVANE_SERVE_DISK_DIR:-/tmp}" "${pin[@]}" "$build/bench/serve_bench" --benchmark_filter="$cases" \
    --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null)"
  tmpfs="$(TMPDIR=/dev/shm "${pin[@]}" "$build/bench/serve_bench" --benchmark_filter="$cases" \
    --benchmark_repetitions=3 --benchmark_format=json 2>/dev/null)"
  DISK="$disk" TMPFS="$tmpfs" /usr/bin/python3 - <<'PY'
import json, os
def runs(name):
    benchmarks = json.loads(os.environ[name])["benchmarks"]
    labels = {b["run_name"]: b.get("label", "") for b in benchmarks if b.get("run_type") == "iteration"}
    medians = {b["run_name"].split("/budget:")[1].split("/")[0]: dict(b, label=labels.get(b["run_name"], ""))
               for b in benchmarks if b.get("aggregate_name") == "median"}
    return medians
disk, tmpfs = runs("DISK"), runs("TMPFS")
for budget in ("10", "100"):
    for place, goal in ((disk, 2.5), (tmpfs, 2.0)):
        run = place[budget]
        print(f"engine processor time per served turn, 16 in flight, 8 threads, budget {budget} %, {run['label']}:"
              f" {run['engine_cpu_ms_per_turn']:.2f} ms; goal {goal} ms")
d, t = disk["100"], tmpfs["100"]
print(f"turns/s at budget 100 %, 16 in flight, 8 threads: {d['label']} ÷ {t['label']}:"
      f" {d['turns_per_s']:.0f} ÷ {t['turns_per_s']:.0f} = {d['turns_per_s'] / t['turns_per_s']:.2f}; goal 0.9")
d = disk["10"]
print(f"p99 at 16 in flight, 8 threads, default budget, {d['label']}: {d['p99_ms']:.1f} ms; goal 30 ms")
PY
}
if [ -x "$build/bench/serve_bench" ] && [ -d /dev/shm ]; then
  echo "== serve_bench with the home on disk and on tmpfs"
  serve_bench_home_pair
  ran=1
fi

# The tokenizer case against the JavaScript peer (@huggingface/tokenizers) on the same fixtures
# and the same 1 MB text, each timed inside its own process with loading excluded.
llm_bench_tokenizer_against_peer() {
  local prefix fixtures text engine_out peer_out
  prefix="$(bash "$root/scripts/bootstrap.sh" | tail -n1)"
  fixtures="$root/engine/tests/llm_tokenizer/fixtures"
  text="$build/bench/llm/tokenizer_text.txt"
  mkdir -p "$(dirname "$text")"
  echo "== llm_bench tokenizer (engine) and @huggingface/tokenizers (peer)"
  engine_out="$("$build/bench/llm_bench" tokenizer --fixtures "$fixtures" --text "$text")"
  echo "$engine_out" | sed '$d'
  if [ -f "$prefix/node/unavailable" ]; then
    echo "peer skipped: $(cat "$prefix/node/unavailable")"
    return 0
  fi
  peer_out="$("$prefix/node/bin/node" "$root/bench/llm/tokenizer_peer_bench.mjs" "$prefix/tokenizers-js-0.2.0" "$fixtures" "$text")"
  echo "$peer_out" | sed '$d'
  ENGINE="$(echo "$engine_out" | tail -n1)" PEER="$(echo "$peer_out" | tail -n1)" /usr/bin/python3 - <<'PY'
import json, os
engine, peer = json.loads(os.environ["ENGINE"]), json.loads(os.environ["PEER"])
for name in ("byte_level_bpe", "word_piece"):
    e, p = engine[name], peer[name]
    print(f"engine ÷ peer {name}: encode {e['encode_mb_s'] / p['encode_mb_s']:.2f}, decode {e['decode_mb_s'] / p['decode_mb_s']:.2f}; goal 1.00")
PY
}

# The ONNX decoder's decode step against bare ONNX Runtime calls on the same session, on a
# generated decoder of realistic shape written into the build tree on first use.
llm_bench_onnx_decode() {
  local model="$build/bench/llm/models/onnx-decoder"
  if [ ! -f "$model/model.onnx" ]; then
    echo "llm_bench: writing the ONNX benchmark decoder (once)" >&2
    /usr/bin/python3 "$root/engine/tests/support/fixtures/make_tiny_onnx.py" --bench "$model"
  fi
  echo "== llm_bench onnx_decode, ${CORVANE_THREADS:-all} threads"
  "$build/bench/llm_bench" onnx_decode --model "$model" --steps 64 --reps 5 | sed '$d'
}

if [ -x "$build/bench/llm_bench" ]; then
  llm_bench_tokenizer_against_peer
  llm_bench_onnx_decode
  llm_bench_against_llama_bench
  ran=1
fi
# The web index scan of research_bench against numpy (Debian's python3-numpy) scoring the same
# 10,000 x 1024 matrix with the same query: cosine, then a stable sort for the best 18. The
# engine writes the index and query where numpy reads them. Then the rows against their goals:
# the warm ranking ÷ numpy's scoring in memory, and extraction with chunking in MB/s of HTML in
# wall time (with gumbo's parse of the same pages alone on one thread, which bounds each piece).
research_bench_against_numpy() {
  local dir="$build/bench/research/web"
  echo "== research_bench (engine) and numpy (peer) on the same 10,000 x 1024 chunk matrix"
  CORVANE_BENCH_WEB_DIR="$dir" "$build/bench/research_bench" --benchmark_out="$build/bench/research_bench.json" \
    --benchmark_out_format=json "$@"
  WEB_DIR="$dir" ENGINE_JSON="$build/bench/research_bench.json" /usr/bin/python3 - <<'PY'
import json, os, sqlite3, time
import numpy as np
d = os.environ["WEB_DIR"]
q = np.fromfile(os.path.join(d, "query.f32"), dtype="<f4")
def load():
    con = sqlite3.connect(os.path.join(d, "web.db"))
    rows = con.execute("SELECT c.embedding FROM web_chunks c JOIN web_docs d ON d.id = c.doc_id WHERE c.dim = ?",
                       (len(q),)).fetchall()
    con.close()
    return np.frombuffer(b"".join(r[0] for r in rows), dtype="<f4").reshape(len(rows), len(q))
def top(m):
    scores = (m @ q) / (np.linalg.norm(m, axis=1) * np.sqrt(np.dot(q, q)))
    return np.argsort(-scores, kind="stable")[:18]
runs = 20
start = time.perf_counter()
for _ in range(runs):
    m = load()
    top(m)
cold = (time.perf_counter() - start) * 1000 / runs
start = time.perf_counter()
for _ in range(runs):
    top(m)
warm = (time.perf_counter() - start) * 1000 / runs
print(f"numpy: {m.shape[0]} rows, read from web.db and scored {cold:.2f} ms; scored in memory {warm:.2f} ms (top 18)")
with open(os.environ["ENGINE_JSON"]) as f:
    engine = {b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"}
def ms(b):
    return b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
if "BM_QueryRankingWarm" in engine:
    ranking = ms(engine["BM_QueryRankingWarm"])
    print(f"research ranking in memory ÷ numpy's scoring in memory: {ranking:.2f} ÷ {warm:.2f} ms = {ranking / warm:.2f}x;"
          " goal 0.5x")
def rates(prefix):
    found = {name: b["bytes_per_second"] / 1e6 for name, b in engine.items() if name.startswith(prefix)}
    return ", ".join(f"{name.split('/')[1]} KB {rate:.1f}" for name, rate in found.items())
if rates("BM_ExtractAndChunk/"):
    print(f"HTML extraction and chunking: {rates('BM_ExtractAndChunk/')} MB/s; goal 25 MB/s")
if rates("BM_GumboParse/"):
    print(f"  gumbo's parse alone of the same pages on one thread, the bound of one parse: {rates('BM_GumboParse/')} MB/s"
          " (extraction parses a large page's content in pieces, one a processor up to 8)")
PY
}
if [ -x "$build/bench/research_bench" ]; then
  research_bench_against_numpy "$@"
  ran=1
fi

# The learning memory's stores at the scale of a long-lived configuration (10,000 patterns,
# 200,000 counts): a save-all, a load, and the slowest mined turn while saves run; medians of
# three runs, pinned like the gateway's.
memory_bench_against_goals() {
  local pin=("${first_four[@]}")
  "${pin[@]}" "$build/bench/memory_bench" --benchmark_filter='BM_SaveAll|BM_LoadMemoryStores|BM_ObserveWhileSaving' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"}
ms = lambda b: b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
save, changed = runs["BM_SaveAll"], runs["BM_SaveAllAfterATurn"]
load, observe = runs["BM_LoadMemoryStores"], runs["BM_ObserveWhileSaving"]
print(f"memory save-all, 10k patterns and 200k counts: {ms(save):.2f} ms; goal 200 ms")
print(f"memory save-all after one mined turn (patterns written whole): {ms(changed):.1f} ms; goal 200 ms")
print(f"memory load of those stores: {ms(load):.1f} ms; goal 300 ms")
turn_ms, save_ms = observe["max_turn_us"] / 1e3, observe["save_ms"]
print(f"slowest mined turn while a save runs: {turn_ms:.2f} ms"
      f" (a save {save_ms:.0f} ms); goal 5 ms")
'
}
if [ -x "$build/bench/memory_bench" ]; then
  echo "== memory stores against their goals"
  memory_bench_against_goals
  ran=1
fi

# The weight-file digests against b3sum and sha256sum, and the download against `curl -o` with
# and without a `sync` of the file after it, pinned like the gateway's: unpinned, the BLAKE3 row
# read 0.70 of b3sum in one run and 1.01 pinned, as the threads of the download, its server and
# its peer land on other processors from run to run.
model_digests_and_download_against_peers() {
  local pin=("${first_four[@]}")
  "${pin[@]}" "$build/bench/model_bench" \
    --benchmark_filter='BM_Blake3FileDigestAgainstB3sum|BM_VerifyModelFileAgainstSha256sum|BM_DownloadAgainstCurl'
}
if [ -x "$build/bench/model_bench" ]; then
  echo "== model digests and download against their peers"
  model_digests_and_download_against_peers
  ran=1
fi

# The glob tool against ripgrep listing the same 50,000 files, beside the walk reading every
# file's time on one thread (the glob reads most of them on other threads while it walks), and the store
# index of 10,000 models; medians of three runs, pinned like the gateway's.
tools_and_store_index_against_goals() {
  local pin=("${first_four[@]}")
  "${pin[@]}" "$build/bench/tools_bench" --benchmark_filter='BM_GlobToolAgainstRipgrep' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, sys
glob = next(b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median")
own, peer, floor = glob["own_ms"], glob.get("peer_ms"), glob["floor_ms"]
head = f"glob \"**/*.rs\" over 50,000 files: {own:.1f} ms"
if peer is None:
    print(f"{head} (rg not found on PATH; the walk with one stat per file on one thread {floor:.1f} ms); goal 1.25x rg")
else:
    print(f"{head}, rg --files -j1 -g \"*.rs\" {peer:.1f} ms: {own / peer:.2f}x; goal 1.25x"
          f" (the walk with one stat per file on one thread: {floor:.1f} ms, {floor / peer:.2f}x)")
'
  "${pin[@]}" "$build/bench/model_bench" --benchmark_filter='BM_StoreIndex' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(sys.stdin)["benchmarks"] if b.get("aggregate_name") == "median"}
load, save, update = (runs[f"BM_StoreIndex{name}10k"]["median_ms"] for name in ("Load", "Save", "LockedUpdate"))
print(f"store index of 10,000 models: load {load:.1f} ms, save {save:.1f} ms, locked update {update:.1f} ms; goal 20 ms each")
'
}
if [ -x "$build/bench/tools_bench" ] && [ -x "$build/bench/model_bench" ]; then
  echo "== glob and store index against their goals"
  tools_and_store_index_against_goals
  ran=1
fi

# A save of 1,000 skills all changed (every file rewritten and flushed) and the usage pre-check's
# first call over a 100,000-line ledger, each bench's own median of its timed calls, the median
# of three runs, pinned like the gateway's.
skills_and_precheck_against_goals() {
  local pin=("${first_four[@]}")
  local out=''
  for run in 1 2 3; do
    out+="$("${pin[@]}" "$build/bench/skills_bench" --benchmark_filter='BM_SaveSkill/all_changed:1' \
      --benchmark_format=json 2>/dev/null | tr -d '\n')"$'\n'
    out+="$("${pin[@]}" "$build/bench/routing_bench" --benchmark_filter='BM_PrecheckFirstCall' \
      --benchmark_format=json 2>/dev/null | tr -d '\n')"$'\n'
  done
  RUNS="$out" /usr/bin/python3 - <<'PY'
import json, os, statistics
figures = {}
for line in os.environ["RUNS"].splitlines():
    if line.strip():
        for b in json.loads(line)["benchmarks"]:
            for counter in ("median_wall_ms", "median_ms"):
                if counter in b:
                    figures.setdefault(b["run_name"].split("/")[0], []).append(b[counter])
for name, label, goal in (("BM_SaveSkill", "skills save, 1,000 skills all changed", 200),
                          ("BM_PrecheckFirstCall", "usage pre-check, first call over a 100,000-line ledger", 50)):
    if name in figures:
        print(f"{label}: {statistics.median(figures[name]):.1f} ms; goal {goal} ms")
PY
}
if [ -x "$build/bench/skills_bench" ] && [ -x "$build/bench/routing_bench" ]; then
  echo "== skills save and usage pre-check against their goals"
  skills_and_precheck_against_goals
  ran=1
fi

# Start-up of the executable: `corvane help`, 20 runs after one warm-up; the median wall time and
# the median peak resident size (/usr/bin/time's %M).
corvane_startup() {
  echo "== corvane help start-up, 20 runs"
  EXE="$build/engine/corvane" /usr/bin/python3 - <<'PY'
import os, statistics, subprocess, time
exe = os.environ["EXE"]
walls, rss = [], []
for run in range(21):
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", exe, "help"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall = (time.perf_counter() - start) * 1000
    if run:
        walls.append(wall)
        rss.append(int(done.stderr.strip().splitlines()[-1]) / 1024)
print(f"corvane help: median {statistics.median(walls):.1f} ms wall (min {min(walls):.1f}),"
      f" median peak resident {statistics.median(rss):.1f} MiB, load average {os.getloadavg()[0]:.1f};"
      f" goal 20 ms and 15 MiB")
PY
}
if [ -x "$build/engine/corvane" ] && [ -x /usr/bin/time ]; then
  corvane_startup
  ran=1
fi

[ "$ran" = 1 ] || echo "no benchmarks built"
