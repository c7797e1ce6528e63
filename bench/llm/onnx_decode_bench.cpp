/*
 * Times greedy one-token decoding on a single loaded session by two routes, the engine's
 * `decode_step` and raw `Run` calls, then the wait for a first streamed piece and the price of
 * decoding a growing reply again and again. The entry function sets two environment variables,
 * loads the session through a cache and later hands that same cache to the streaming client. Each
 * helper returns seconds for one repetition, and the medians go both to readable lines and into
 * one JSON report printed last. Engine errors end the process through `die`, while ONNX Runtime
 * errors on the bare route are thrown as exceptions.
 */
#include "onnx_decode_bench.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "llm/onnx/chat_prompt.h"
#include "llm/onnx/kv_cache.h"
#include "llm/onnx/onnx_client.h"
#include "llm/onnx/onnx_generation.h"
#include "llm/onnx/onnx_session.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using namespace corvane::llm::onnx;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path model;
  int steps = 64;
  int reps = 5;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the values by copy, so sorting leaves the caller's samples in run order. An even count
// yields the upper middle value: of 4 samples it returns the third smallest. It needs at least one
// value, which `parse` ensures by raising --reps to 1.
double decode_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The ids are the same on every run and stay within 1 to 31999, so id 0 never occurs and the
// model's vocabulary must reach 31999. They begin 1, 7920, 15839, and since 7919 and 31999 share
// no factor, none repeats within the first 31999.
std::vector<std::int64_t> prompt_ids(std::size_t count) {
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(static_cast<std::int64_t>(1 + (i * 7919) % 31999));
  return ids;
}

[[noreturn]] void die(const std::string& what, const EngineError& error) {
  fmt::print(stderr, "{}: {}\n", what, error.display());
  exit(1);
}

// Seconds per step through the engine's decode step and greedy pick.
double engine_steps(const OnnxSession& session, std::size_t prompt, int steps) {
  // A new cache for each call makes every repetition start from an empty past, so its steps run at
  // the same sequence lengths as the bare ones.
  auto cache = new_kv_cache(session.session, session.layout);
  if (!cache) die("cache", cache.error());
  auto logits = decode_step(*cache, prompt_ids(prompt));
  if (!logits) die("prefill", logits.error());
  // The clock starts after the prompt is decoded, so only one-token steps are counted.
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    // The pick belongs to the timed work. The first one reads the prompt's logits and the last
    // step's logits go unread, which gives exactly `steps` picks, as many as the argmax scans
    // timed in `bare_steps`.
    const std::int64_t token[] = {static_cast<std::int64_t>(pick_token(*logits, 0))};
    logits = decode_step(*cache, token);
    if (!logits) die("step", logits.error());
  }
  return seconds_since(start) / steps;
}

// The same steps as bare ONNX Runtime calls: tensors written here, presents fed back as pasts,
// the argmax read in place.
double bare_steps(const OnnxSession& session, std::size_t prompt, int steps) {
  const OrtApi& api = Ort::GetApi();
  const OnnxGraphLayout& layout = *session.layout;
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<Ort::Value> past;
  for (const auto& binding : layout.kv) {
    // The third dimension is the number of tokens held, zero at first, so the prompt can go
    // through the same inputs as later steps.
    const std::int64_t shape[] = {1, static_cast<std::int64_t>(layout.num_key_value_heads), 0,
                                  static_cast<std::int64_t>(layout.head_dim)};
    (void)binding;
    past.push_back(Ort::Value::CreateTensor<float>(allocator, shape, 4));
  }
  // This order must match `values` in `run`: the three token inputs, then the pasts in `layout.kv`
  // order. The pointers borrow strings owned by the layout, which outlives the calls.
  std::vector<const char*> names{"input_ids", "attention_mask", "position_ids"};
  for (const auto& binding : layout.kv) names.push_back(binding.input_name.c_str());
  const auto& output_names = session.session->output_names();
  std::vector<const char*> outputs;
  for (const auto& name : output_names) outputs.push_back(name.c_str());
  // Maps each past to the position of its present among the outputs, since the model need not list
  // them in `layout.kv` order. With outputs logits, a, b and pasts a, b it holds 1, 2. Each name
  // has to be present among the outputs.
  std::vector<std::size_t> present_at;
  for (const auto& binding : layout.kv) {
    present_at.push_back(static_cast<std::size_t>(
        std::find(output_names.begin(), output_names.end(), binding.output_name) - output_names.begin()));
  }
  const std::size_t logits_at = static_cast<std::size_t>(
      std::find(output_names.begin(), output_names.end(), "logits") - output_names.begin());

  // `past_len` and `next` carry the state from one `run` to the next: the tokens already held and
  // the token chosen last.
  std::int64_t past_len = 0;
  std::int64_t next = 0;
  auto run = [&](const std::vector<std::int64_t>& ids) {
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t ids_shape[] = {1, n};
    // The mask spans the held tokens and the new ones, while ids and positions cover just the new
    // ones. On the first step after 16 prompt tokens, n is 1, the mask is 17 wide and the position
    // is 16.
    const std::int64_t mask_shape[] = {1, past_len + n};
    Ort::Value input = Ort::Value::CreateTensor<std::int64_t>(allocator, ids_shape, 2);
    Ort::Value mask = Ort::Value::CreateTensor<std::int64_t>(allocator, mask_shape, 2);
    Ort::Value positions = Ort::Value::CreateTensor<std::int64_t>(allocator, ids_shape, 2);
    std::copy(ids.begin(), ids.end(), input.GetTensorMutableData<std::int64_t>());
    std::fill_n(mask.GetTensorMutableData<std::int64_t>(), past_len + n, 1);
    for (std::int64_t i = 0; i < n; ++i) positions.GetTensorMutableData<std::int64_t>()[i] = past_len + i;
    // These are borrowed handles, so the tensors behind them must stay alive until `Run` returns.
    std::vector<const OrtValue*> values{input, mask, positions};
    for (const auto& value : past) values.push_back(value);
    // A null entry asks ONNX Runtime to allocate that output itself.
    std::vector<OrtValue*> results(outputs.size(), nullptr);
    Ort::ThrowOnError(api.Run(session.session->handle(), nullptr, names.data(), values.data(), values.size(),
                              outputs.data(), outputs.size(), results.data()));
    // Wrapping the raw results passes ownership to `Ort::Value`, so whatever is not moved into
    // `past` is released when the call ends.
    std::vector<Ort::Value> owned;
    for (OrtValue* value : results) owned.emplace_back(value);
    const auto& logits = owned[logits_at];
    const auto count = logits.GetTensorTypeAndShapeInfo().GetElementCount();
    const std::size_t vocab = static_cast<std::size_t>(logits.GetTensorTypeAndShapeInfo().GetShape().back());
    // Only the last position's scores matter. For 16 tokens and a vocabulary of 32000, the row
    // starts at element 15 * 32000 = 480000.
    const float* row = logits.GetTensorData<float>() + (count - vocab);
    next = static_cast<std::int64_t>(std::max_element(row, row + vocab) - row);
    // Moving the presents in avoids copying them and frees the previous pasts, which is possible
    // only now that `Run` has finished reading them.
    for (std::size_t i = 0; i < past.size(); ++i) past[i] = std::move(owned[present_at[i]]);
    past_len += n;
  };
  // The untimed prompt pass fills `past` and sets `next` for the first timed step.
  run(prompt_ids(prompt));
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) run({next});
  return seconds_since(start) / steps;
}

// Seconds from the stream call to its first piece, on a warm session.
double first_piece(const OnnxClient& client, const std::string& model, std::size_t words) {
  std::string text;
  for (std::size_t i = 0; i < words; ++i) text += fmt::format("{}w{}", i ? " " : "", 1 + (i * 7919) % 31999);
  threads::ChatMessage message;
  message.role = "user";
  message.content = text;
  const std::vector<threads::ChatMessage> messages{message};
  llm::CancelSource cancel;
  // Started before `stream` is called, so the work done inside that call counts too.
  const auto start = Clock::now();
  auto stream = client.stream(model, messages, std::nullopt, cancel.signal());
  if (!stream) die("stream", stream.error());
  while (auto item = stream->recv()) {
    if (!*item) die("generation", item->error());
    // Items without text do not count as the first piece. If none carries text, the wait runs to
    // the item marked done or to the end of the stream.
    if ((*item)->message && !(*item)->message->content.empty()) break;
    if ((*item)->done) break;
  }
  const double elapsed = seconds_since(start);
  // Cancelled after the clock is read, so stopping the generation is not part of the figure.
  cancel.cancel();
  return elapsed;
}

// Seconds to re-decode a 1,024-token reply after every token and cut its new text, as the
// generation loop does.
double redecode_reply(const OnnxSession& session) {
  const auto ids = prompt_ids(1024);
  std::vector<std::uint32_t> generated;
  std::size_t emitted = 0;
  std::size_t sent = 0;
  const auto start = Clock::now();
  for (std::int64_t id : ids) {
    generated.push_back(static_cast<std::uint32_t>(id));
    // The whole reply so far is decoded each time, so the work grows with its square: 1 + 2 + ...
    // + 1024 = 524,800 ids in all.
    auto text = session.tokenizer.decode(generated, true);
    if (!text) die("decode", text.error());
    // `emitted` goes back in on the next round, so each delta holds only text not handed out
    // before.
    TextDelta delta = text_delta(*text, emitted);
    emitted = delta.emitted;
    sent += delta.piece.size();
  }
  const double elapsed = seconds_since(start);
  if (sent == 0) fmt::print(stderr, "the reply decoded to nothing\n");
  return elapsed;
}

Options parse(int argc, char** argv) {
  Options options;
  // Arguments are read as flag and value pairs. Unknown flags are skipped with their value, and a
  // last flag without a value is ignored. Text that is not a number gives 0 from `atoi`, which is
  // raised to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--model") options.model = argv[i + 1];
    if (flag == "--steps") options.steps = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--reps") options.reps = std::max(1, std::atoi(argv[i + 1]));
  }
  if (options.model.empty()) {
    fmt::print(stderr, "usage: llm_bench onnx_decode --model DIR [--steps N] [--reps N]\n");
    exit(2);
  }
  return options;
}

}  // namespace

int run_onnx_decode_bench(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // The process id keeps the folders of runs going on at the same time apart.
  const fs::path store = fs::temp_directory_path() / fmt::format("corvane-onnx-bench-{}", ::getpid());
  fs::create_directories(store);
  setenv("CORVANE_MODELS_DIR", store.c_str(), 1);  // an empty store: the model is named by its directory
  setenv("CORVANE_ONNX_MAX_TOKENS", "1", 1);
  auto cache = std::make_shared<OnnxSessionCache>();
  const fs::path dir = fs::absolute(options.model);
  // The directory string given here is also the model name given to the client below, which shares
  // this cache.
  auto session = load_onnx_session(*cache, dir.string(), dir / "model.onnx", dir);
  if (!session) die("load", session.error());
  const int threads = onnx_thread_count();

  json::Value report = {{"threads", threads}, {"steps", options.steps}, {"reps", options.reps}};
  for (std::size_t prompt : {std::size_t{16}, std::size_t{512}}) {
    engine_steps(**session, prompt, 4);  // warm-up of both paths
    bare_steps(**session, prompt, 4);
    std::vector<double> engine, bare;
    for (int rep = 0; rep < options.reps; ++rep) {
      // Alternating the two routes spreads slow drifts of the machine, such as its clock speed,
      // over both.
      engine.push_back(engine_steps(**session, prompt, options.steps));
      bare.push_back(bare_steps(**session, prompt, options.steps));
    }
    const double e = decode_median(engine), b = decode_median(bare);
    // Both medians are seconds per step, so 2.1 ms against 2.0 ms gives 0.05, printed as +5.00 %.
    // A negative figure means the engine's route was the faster one.
    const double overhead = e / b - 1.0;
    fmt::print("after {:>3} prompt tokens: engine {:8.1f} steps/s, bare Run {:8.1f} steps/s, overhead {:+.2f} % "
               "(goal: under 5 %)\n",
               prompt, 1.0 / e, 1.0 / b, overhead * 100);
    report[fmt::format("prompt_{}", prompt)] = {
        {"engine_steps_s", 1.0 / e}, {"bare_steps_s", 1.0 / b}, {"overhead_pct", overhead * 100}};
  }
  OnnxClient client(cache);
  for (std::size_t words : {std::size_t{16}, std::size_t{512}}) {
    // The result is dropped: this call keeps first-use costs out of the samples.
    first_piece(client, dir.string(), words);
    std::vector<double> ttft;
    for (int rep = 0; rep < options.reps; ++rep) ttft.push_back(first_piece(client, dir.string(), words));
    fmt::print("time to first token, {:>3}-word prompt: {:.2f} ms\n", words, decode_median(ttft) * 1000);
    report[fmt::format("ttft_ms_{}", words)] = decode_median(ttft) * 1000;
  }
  std::vector<double> redecode;
  for (int rep = 0; rep < options.reps; ++rep) redecode.push_back(redecode_reply(**session));
  fmt::print("re-decoding a 1,024-token reply: {:.1f} ms ({:.1f} µs per token)\n", decode_median(redecode) * 1000,
             decode_median(redecode) * 1e6 / 1024);
  report["redecode_1024_ms"] = decode_median(redecode) * 1000;
  std::error_code ignored;
  // With an error code passed in, a failed removal does not throw and the JSON line is still
  // printed.
  fs::remove_all(store, ignored);
  fmt::print("{}\n", json::to_compact(report));
  return 0;
}

}  // namespace corvane::bench
