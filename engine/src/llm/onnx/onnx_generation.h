#pragma once
// One ONNX generation, from the request to the last chunk: `start_onnx_generation` resolves
// the model, loads its session when the cache has none, renders the prompt and starts the
// generation's own thread, which runs `run_onnx_generation`: tokenise, check the context
// window, prefill the prompt in one decode step, then pick, detokenise and stream one token
// per step until an end-of-sequence id, the token limit, the stop signal or a vanished reader.
//
// The thread belongs to the returned `ModelStream`: dropping the stream stops and joins it.
// Every way out of the thread ends the reply with the final chunk or one error item.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "llm/cancel_signal.h"
#include "llm/client.h"
#include "llm/request_reply.h"

namespace corvane::llm::onnx {

struct OnnxSession;
class OnnxSessionCache;

// `CORVANE_ONNX_MAX_TOKENS` (digits with an optional leading "+"; 1024 otherwise) and
// `CORVANE_ONNX_TEMPERATURE` (a decimal floating-point number; 0 otherwise), read anew by
// every generation.
struct OnnxSamplingSettings {
  std::uint64_t max_tokens = 1024;
  float temperature = 0;
};
OnnxSamplingSettings onnx_sampling_settings();

// The next token: greedy (the last of equal maxima) unless `temperature` is above 0, else a
// draw weighted by exp((logit - max) / temperature) from a per-thread generator seeded from
// the operating system.
std::size_t pick_token(std::span<const float> logits, float temperature);

// The hand-over record a generation thread owns.
struct OnnxGeneration {
  std::string prompt;
  std::string model;  // as the caller named it
  std::shared_ptr<const OnnxSession> session;
  CancelSignal stop_signal;
};

// The body of a generation thread; everything it has to say goes into `channel`.
void run_onnx_generation(OnnxGeneration generation, ReplyChannel& channel, std::stop_token stop);

// Ai errors: "onnx model '{}' isn't in the shared store — it downloads at warm-up, or
// re-provision the config", "onnx model path {} has no parent dir", a load's error, or the
// thread start's Internal error. The stop signal is released on every failure.
Result<ModelStream> start_onnx_generation(OnnxSessionCache& cache, std::string_view model, Messages messages,
                                          const std::optional<std::string>& system, CancelSignal stop_signal);

}  // namespace corvane::llm::onnx
