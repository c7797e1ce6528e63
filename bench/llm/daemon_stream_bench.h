#pragma once
// The `daemon` case of llm_bench: the same model and prompt streamed through `DaemonClient`
// to a real `corvane daemon` in its bubblewrap enclosure, against the in-process
// `LlamaCppClient` in the same run.

namespace corvane::bench {

// llm_bench daemon --model FILE [--corvane EXE] [--reps N] [--prompt N] [--gen N]
// Starts `EXE daemon` (default: the corvane built beside this benchmark) as the engine does,
// enclosed by bubblewrap but without a systemd scope, whose CPU quota would be measured too.
// Then, after one warm-up of each, alternates an in-process request and a daemon request
// `reps` times, so both sides of the ratio see the same machine. Threads come from
// CORVANE_THREADS, which the daemon inherits. The last line is one JSON object.
int run_daemon_stream_bench(int argc, char** argv);

}  // namespace corvane::bench
