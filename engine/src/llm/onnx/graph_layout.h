#pragma once
// What the decode step needs to know about a decoder graph, and the check that a loaded graph
// is one this runtime can drive: an "input_ids" input, a "logits" output, and for every
// "past_key_values.<s>" input a "present.<s>" output, the cache tensors being rank-4 32-bit
// floats [batch, key/value heads, sequence, head size]. Plain values; a layout is shared
// read-only by every generation of its model.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace corvane::llm::onnx {

class OrtModelSession;

struct KvBinding {
  std::string input_name;   // "past_key_values.<s>"
  std::string output_name;  // "present.<s>"
  std::vector<std::int64_t> dims;  // as declared; negative: left free

  bool operator==(const KvBinding&) const = default;
};

struct OnnxGraphLayout {
  std::vector<KvBinding> kv;  // in the session's input order
  std::uint64_t num_key_value_heads = 0;
  std::uint64_t head_dim = 0;
  bool has_attention_mask = false;
  bool has_position_ids = false;
};

// The layout of `session`, or the Ai error of the first check that fails ("unsupported ONNX
// layout: ..."): input_ids, then logits, then each cache input in order, then that there is
// at least one.
Result<OnnxGraphLayout> check_graph_layout(const OrtModelSession& session, std::uint64_t num_key_value_heads,
                                           std::uint64_t head_dim);

}  // namespace corvane::llm::onnx
