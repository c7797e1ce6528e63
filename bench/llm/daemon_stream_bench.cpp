/*
 * Streams one prompt in turn through an in-process engine and through the enclosed daemon, and
 * compares their speeds. Both sides use the same model store and messages, so the prompt tokens
 * are counted once, with the in-process model. The environment has to be ready before the first
 * daemon request, because that request starts the daemon. Each timed reply becomes one entry in
 * its side's lists, and each rep also gives one daemon-to-engine ratio. A failed load or a short
 * reply ends the run with status 1 before any figures are printed.
 */
#include "daemon_stream_bench.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "daemon/daemon_handle.h"
#include "daemon/daemon_client.h"
#include "daemon/launcher.h"
#include "llm/llama/llama_cpp_client.h"
#include "llm/llama/llama_decode.h"
#include "llm/llama/llama_engine.h"
#include "llm/llama/llama_prompt.h"
#include "llm/llama/llama_settings.h"
#include "platform/sandbox.h"
#include "stream_runs.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

// Figures of one side: prompt processing and generation in tokens per second, first chunk in ms.
struct Side {
  // The three lists grow together in `add`, so one index means the same rep in all of them.
  std::vector<double> pp, tg, ttft;

  // A reply with fewer than `gen` chunks is refused and leaves the lists untouched. With 500
  // prompt tokens, 0.25 s to the first chunk and 101 chunks whose generation took 2 s, it stores
  // 250 ms, 2000 t/s and 50 t/s. One token is taken off because the generation time only starts at
  // the first chunk.
  bool add(const StreamRun& run, std::size_t prompt_tokens, std::size_t gen) {
    if (run.chunks < gen) return false;
    ttft.push_back(run.ttft_s * 1000);
    pp.push_back(static_cast<double>(prompt_tokens) / run.ttft_s);
    tg.push_back(static_cast<double>(gen - 1) / run.gen_s);
    return true;
  }
};

// Takes a copy because sorting reorders it, and needs at least one value. An even count gives the
// upper middle one: 0.8, 0.9, 0.95 and 1.0 give 0.95.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int run_daemon_stream_bench(int argc, char** argv) {
  StreamOptions options = parse_stream_options(
      argc, argv, "llm_bench daemon --model FILE [--corvane EXE] [--reps N] [--prompt N] [--gen N]");
  if (options.corvane.empty()) options.corvane = CORVANE_BINARY;
  // Checked before the store is made or a model loaded, so this exit comes early and cheaply.
  if (platform::bwrap_enclosure() != platform::EnclosureProbeResult::Enforced) {
    fmt::print(stderr, "llm_bench daemon: bubblewrap does not work on this machine, so the daemon cannot be enclosed\n");
    return 1;
  }
  // The daemon runs as the engine starts it, minus the systemd scope.
  platform::ScopedSystemdScopeProbe no_scope(false);
  BenchModelStore store(options.model, "llm-daemon-bench");
  const fs::path home = store.root() / "home";
  fs::create_directories(home);
  // Set in this process so that the daemon, started later, inherits it and works in the
  // benchmark's own home.
  setenv("CORVANE_HOME", home.c_str(), 1);
  unsetenv("CORVANE_RUNTIME_DIR");
  // With reuse on, a repeated prompt would come from the cache, and the prompt speed would no
  // longer measure decoding.
  unsetenv("CORVANE_KV_REUSE");

  daemon::DaemonLaunch launch{.executable = options.corvane};
  daemon::DaemonHandleOptions handle_options;
  handle_options.endpoint_hosts = std::vector<std::string>{};
  // Only stores the callback; nothing starts here. It holds its own copy of `launch`.
  handle_options.start_daemon = [launch](const fs::path& socket, std::stop_token stop) {
    return daemon::start_runtime_daemon(socket, stop, launch);
  };
  const daemon::DaemonClient through_daemon(std::make_shared<daemon::DaemonHandle>(handle_options));
  auto in_process = llm::llama::new_local_engine();

  auto model = in_process->engine().models.load_llama_model(store.model_file(), in_process->context_size());
  if (!model) {
    fmt::print(stderr, "load failed: {}\n", model.error().display());
    return 1;
  }
  const auto messages = user_turns({{"user", prompt_of(**model, options.prompt)}});
  // Counts the prompt after rendering, which is what gets decoded, so it can differ from the
  // `--prompt` figure.
  const std::size_t prompt_tokens =
      llm::llama::tokenize_prompt(**model, *llm::llama::render_llama_prompt(**model, std::nullopt, messages))->size();

  // Warm-ups: the daemon's start and model load, and the in-process first decode.
  stream_once(*in_process, "bench", messages, options.gen);
  stream_once(through_daemon, "bench", messages, options.gen);
  Side engine, daemon;
  std::vector<double> tg_ratios;
  for (int rep = 0; rep < options.reps; ++rep) {
    // Both requests run before either result is checked. Stopping on a short reply keeps the lists
    // paired, which the two `back()` calls below rely on.
    const bool engine_ok = engine.add(stream_once(*in_process, "bench", messages, options.gen), prompt_tokens, options.gen);
    const bool daemon_ok = daemon.add(stream_once(through_daemon, "bench", messages, options.gen), prompt_tokens, options.gen);
    if (!engine_ok || !daemon_ok) {
      fmt::print(stderr, "rep {}: a reply ended before {} chunks\n", rep, options.gen);
      return 1;
    }
    // Dividing within a rep compares neighbouring runs: 45 t/s against 50 t/s gives 0.9, and below
    // 1 the daemon is slower.
    tg_ratios.push_back(daemon.tg.back() / engine.tg.back());
  }

  fmt::print("daemon case: {} prompt tokens, {} threads, ubatch {}, {} alternating reps\n", prompt_tokens,
             llm::llama::llama_threads(), llm::llama::llama_ubatch(), options.reps);
  // The pairs hold references, so the sample lists are not copied for printing.
  for (const auto& [name, side] : {std::pair<const char*, const Side&>{"in-process", engine}, {"daemon", daemon}}) {
    fmt::print("{:>10} pp{}: {:.2f} ± {:.2f} t/s   tg{}: {:.2f} ± {:.2f} t/s   first chunk {:.1f} ms\n", name,
               prompt_tokens, mean(side.pp), stddev(side.pp), options.gen, mean(side.tg), stddev(side.tg),
               mean(side.ttft));
  }
  json::Value result = {{"prompt_tokens", prompt_tokens},
                        {"engine_pp_ts", mean(engine.pp)},
                        {"engine_tg_ts", mean(engine.tg)},
                        {"daemon_pp_ts", mean(daemon.pp)},
                        {"daemon_tg_ts", mean(daemon.tg)},
                        {"daemon_ttft_ms", mean(daemon.ttft)},
                        {"tg_ratio_median", median(tg_ratios)}};
  fmt::print("{}\n", json::to_compact(result));
  return 0;
}

}  // namespace corvane::bench
