/*
 * Turns a chat request into a reply streamed token by token. `start_onnx_generation` works on the
 * caller's thread and returns its failures directly; once `start_stream` has started the thread,
 * `run_onnx_generation` reports through the reply instead. `generate` holds the loop: it feeds the
 * whole prompt to a fresh KV cache, then alternates `pick_token` with a decode step on the one new
 * token. The session is shared and read-only, while the KV cache and the random generator belong
 * to one thread.
 */
#include "llm/onnx/onnx_generation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "core/decimal_number.h"
#include "core/seams.h"
#include "llm/onnx/chat_prompt.h"
#include "llm/onnx/kv_cache.h"
#include "llm/onnx/onnx_session.h"

namespace corvane::llm::onnx {
namespace {

namespace fs = std::filesystem;

// A decimal floating-point number with an optional sign, fraction and exponent, or the words
// for infinity and not-a-number; nothing else around it.
std::optional<float> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // `from_chars` takes a leading "-" but no "+", so the sign is read by hand above. A second sign
  // has to be refused here, or "+-1" would pass as -1.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // A number followed by other text, such as "0.7x", stops short of the end and is refused; so is
  // one outside the range of float.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

std::mt19937& thread_generator() {
  // One generator per thread needs no lock; the seeding runs once, on the thread's first draw.
  thread_local std::mt19937 generator = [] {
    std::uint8_t seed_bytes[32];
    fill_random(seed_bytes);
    std::seed_seq seed(std::begin(seed_bytes), std::end(seed_bytes));
    return std::mt19937(seed);
  }();
  return generator;
}

std::size_t sample(std::span<const float> logits, float temperature) {
  float max = -std::numeric_limits<float>::infinity();
  for (float value : logits) {
    if (!std::isnan(value)) max = std::max(max, value);
  }
  std::vector<float> weights(logits.size());
  float sum = 0;
  for (std::size_t i = 0; i < logits.size(); ++i) {
    // Taking the maximum off first keeps every exponent at or below 0, so `exp` cannot overflow.
    // Logits 2 and 1 at temperature 0.5 weigh 1 and 0.135, with a sum of 1.135.
    weights[i] = std::exp((logits[i] - max) / temperature);
    sum += weights[i];
  }
  // The top 24 of 32 random bits fit a float exactly, so `u` stays below 1.
  const float u = static_cast<float>(thread_generator()() >> 8) / static_cast<float>(1u << 24);
  float remaining = sum * u;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    remaining -= weights[i];
    // With the weights 1 and 0.135 and `u` = 0.9, `remaining` starts at 1.022, falls to 0.022 and
    // then below 0, which picks index 1.
    if (remaining <= 0) return i;
  }
  // Rounding can leave a small remainder after the last weight; the draw then falls to the last
  // token.
  return logits.size() - 1;
}

std::size_t greedy(std::span<const float> logits) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < logits.size(); ++i) {
    if (logits[i] >= logits[best]) best = i;
  }
  return best;
}

// Tokens to generate at most after a prompt of `n` tokens, or the context-window error.
Result<std::uint64_t> token_limit(std::uint64_t n, std::uint32_t ctx, std::uint64_t max_tokens) {
  // Keeps room for a reply and keeps the subtraction below from wrapping. With a window of 4096,
  // 4088 prompt tokens are refused; 4087 pass and leave at most 8 to generate.
  if (n + 8 >= ctx) {
    return fail(EngineError::ai(fmt::format(
        "prompt is {} tokens but the model's context window is {} — shorten the prompt or pick a larger-context model",
        n, ctx)));
  }
  const std::uint64_t limit = std::min<std::uint64_t>(ctx - n - 1, max_tokens);
  // Only a `max_tokens` of 0 gets here as 0. `generate` compares its count after a token is out,
  // so a limit of 0 would never match.
  return limit == 0 ? 1 : limit;
}

// Prefill and token steps; ends the reply itself only by returning an error.
Result<void> generate(const OnnxGeneration& generation, RequestReply& reply) {
  const OnnxSession& session = *generation.session;
  auto cache = new_kv_cache(session.session, session.layout);
  if (!cache) return fail(cache.error());
  const OnnxSamplingSettings settings = onnx_sampling_settings();
  auto encoding = session.tokenizer.encode(generation.prompt, false);
  if (!encoding) return fail(EngineError::ai(fmt::format("tokenize: {}", encoding.error().message())));
  const std::vector<std::int64_t> prompt(encoding->ids.begin(), encoding->ids.end());
  auto limit = token_limit(prompt.size(), session.config.max_position_embeddings, settings.max_tokens);
  if (!limit) return fail(limit.error());
  auto logits = decode_step(*cache, prompt);
  if (!logits) return fail(logits.error());
  const auto& eos = session.config.eos_token_ids;
  std::vector<std::uint32_t> generated;
  std::size_t emitted = 0;
  for (std::uint64_t count = 1;; ++count) {
    const auto token = static_cast<std::uint32_t>(pick_token(*logits, settings.temperature));
    // The end id is tested before it is stored, so it reaches neither the text nor the KV cache.
    if (std::find(eos.begin(), eos.end(), token) != eos.end()) break;
    generated.push_back(token);
    // The whole reply is decoded again at each step, since one character may be spread over
    // several tokens; `emitted` carries the progress of `text_delta` between steps.
    auto text = session.tokenizer.decode(generated, true);
    if (!text) {
      return fail(EngineError::ai(fmt::format("detokenize: {}", text.error().message())));
    }
    TextDelta delta = text_delta(*text, emitted);
    emitted = delta.emitted;
    if (!delta.piece.empty()) {
      // Looked at only when there is text to send. This break and the next one leave with success,
      // so the caller finishes the reply normally.
      if (generation.stop_signal.is_cancelled()) break;
      if (!reply.send_text(std::move(delta.piece))) break;
    }
    const std::int64_t step[] = {static_cast<std::int64_t>(token)};
    logits = decode_step(*cache, step);
    if (!logits) return fail(logits.error());
    if (count == *limit) break;
  }
  return {};
}

}  // namespace

OnnxSamplingSettings onnx_sampling_settings() {
  OnnxSamplingSettings settings;
  settings.max_tokens = env_u64_setting("CORVANE_ONNX_MAX_TOKENS", settings.max_tokens, "a whole number");
  // A temperature that does not read samples greedily (0), whatever the default.
  if (auto text = env_get("CORVANE_ONNX_TEMPERATURE")) {
    auto temperature = parse_float(*text);
    // A variable that is set but empty gives 0 without a warning.
    if (!temperature && !text->empty()) warn_refused_setting("CORVANE_ONNX_TEMPERATURE", *text, "a number", "0");
    settings.temperature = temperature.value_or(0.0f);
  }
  return settings;
}

std::size_t pick_token(std::span<const float> logits, float temperature) {
  // `sample` falls back to `size() - 1`, which would wrap on an empty span.
  if (logits.empty()) return 0;
  // False for negative and not-a-number temperatures too, which therefore pick greedily.
  if (temperature > 0) return sample(logits, temperature);
  return greedy(logits);
}

void run_onnx_generation(OnnxGeneration generation, ReplyChannel& channel, std::stop_token stop) {
  RequestReply reply(channel, generation.model, stop);
  run_guarded(reply, [&] {
    auto generated = generate(generation, reply);
    // `generate` leaves the ending to this function, so either `fail` or `finish` is called, not
    // both.
    if (!generated) return reply.fail(generated.error());
    reply.finish();
  });
}

Result<ModelStream> start_onnx_generation(OnnxSessionCache& cache, std::string_view model, Messages messages,
                                          const std::optional<std::string>& system, CancelSignal stop_signal) {
  auto file = resolve_onnx_model_path(model);
  if (!file) {
    return fail(EngineError::ai(fmt::format(
        "onnx model '{}' isn't in the shared store — it downloads at warm-up, or re-provision the config", model)));
  }
  // A bare file name has the empty (current) directory; only a root has no parent at all.
  const fs::path directory = file->parent_path();
  if (directory == *file) {
    return fail(EngineError::ai(fmt::format("onnx model path {} has no parent dir", file->string())));
  }
  std::shared_ptr<const OnnxSession> session = cache.find(directory);
  if (!session) {
    auto loaded = load_onnx_session(cache, model, *file, directory);
    if (!loaded) return fail(loaded.error());
    session = std::move(*loaded);
  }
  // Has to come before the next statement, which moves `session` away.
  const ChatFamily family = detect_chat_family(session->config.chat_template, session->config.model_type);
  OnnxGeneration generation{render_chat_prompt(family, system, messages), std::string(model), std::move(session),
                            std::move(stop_signal)};
  return start_stream<StreamItem>("onnx generation", kModelStreamCapacity,
                                  [generation = std::move(generation)](ReplyChannel& channel,
                                                                       std::stop_token stop) mutable {
                                    run_onnx_generation(std::move(generation), channel, stop);
                                  });
}

}  // namespace corvane::llm::onnx
