#pragma once
// The per-generation state of an ONNX decoder, the KV cache, and the decode step that feeds
// new tokens and takes back the last position's logits. The cache tensors are never copied:
// the past goes into each run by reference and the run's present outputs become the new past.
//
// A `KvCache` belongs to one generation and is used by one thread; it shares the read-only
// session and layout with every other generation of the model.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/error.h"
#include "llm/onnx/graph_layout.h"
#include "llm/onnx/ort_session.h"

namespace corvane::llm::onnx {

struct KvCache {
  std::vector<Ort::Value> past;  // one per binding of the layout, in its order
  std::shared_ptr<const OrtModelSession> session;
  std::shared_ptr<const OnnxGraphLayout> layout;
  std::uint64_t past_len = 0;
};

// The empty cache tensor of `binding`: free dimensions become 1 (batch), the key/value heads,
// 0 (sequence) and the head size; declared ones stay. Ai "init KV '{input}': {reason}".
Result<Ort::Value> init_kv_tensor(const KvBinding& binding, std::uint64_t num_key_value_heads, std::uint64_t head_dim);

// A cache with one empty tensor per binding and no positions; the first failing tensor's error.
Result<KvCache> new_kv_cache(std::shared_ptr<const OrtModelSession> session,
                             std::shared_ptr<const OnnxGraphLayout> layout);

// Feeds `tokens` (at least one) after the cached positions and returns the logits of the last
// one. Ai errors: "empty decode step" (the cache untouched), "input_ids tensor: {}",
// "attention_mask tensor: {}", "position_ids tensor: {}", "onnx decode step: {}", "onnx
// decode: no logits in outputs", "onnx logits extract (fp32 expected): {}", "onnx logits
// shape {dims} is not [1, n, vocab]", "onnx decode: output '{}' missing from run results".
// After a failure the cache must not be used again.
Result<std::vector<float>> decode_step(KvCache& cache, std::span<const std::int64_t> tokens);

}  // namespace corvane::llm::onnx
