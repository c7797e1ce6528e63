/*
 * Checks a loaded graph's input and output names and its cache tensor types before any decoding,
 * and records what the decode step needs. Each accepted cache input becomes a binding that pairs
 * it with its output, so that decoding can carry the tensors from one run to the next without
 * repeating these checks. The first mismatch ends the check with an error naming the offending
 * part.
 */
#include "llm/onnx/graph_layout.h"

#include <algorithm>

#include <fmt/format.h>

#include "llm/onnx/ort_session.h"

namespace corvane::llm::onnx {
namespace {

constexpr std::string_view kPastPrefix = "past_key_values.";

EngineError layout_error(std::string text) { return EngineError::ai(std::move(text)); }

Result<KvBinding> check_kv_input(const OrtInputInfo& input, const std::vector<std::string>& outputs) {
  // The caller has already matched the prefix, so `substr` stays in range. "past_key_values.0.key"
  // gives "present.0.key".
  std::string present = fmt::format("present.{}", std::string_view(input.name).substr(kPastPrefix.size()));
  if (std::find(outputs.begin(), outputs.end(), present) == outputs.end()) {
    return fail(layout_error(fmt::format(
        "unsupported ONNX layout: KV input '{}' has no matching '{}' output — merged decoders without KV outputs "
        "are not supported",
        input.name, present)));
  }
  if (!input.is_tensor) {
    return fail(layout_error(fmt::format("unsupported ONNX layout: KV input '{}' is not a tensor", input.name)));
  }
  // `init_kv_tensor` creates the starting cache as `float` tensors, so a graph with another cache
  // type could not be fed.
  if (input.element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return fail(layout_error(fmt::format(
        "unsupported ONNX export: KV cache dtype {} on '{}' — this runtime drives fp32-I/O exports (model.onnx or "
        "the q4 variant with fp32 I/O); fp16/q4f16 exports are not supported on the CPU path",
        element_type_name(input.element_type), input.name)));
  }
  // Later code fills free dimensions by their index in this four-part order, which holds only for
  // rank 4.
  if (input.dims.size() != 4) {
    return fail(layout_error(
        fmt::format("unsupported ONNX layout: KV input '{}' has rank {} (expected 4: [batch, kv_heads, seq, head_dim])",
                    input.name, input.dims.size())));
  }
  return KvBinding{input.name, std::move(present), input.dims};
}

}  // namespace

Result<OnnxGraphLayout> check_graph_layout(const OrtModelSession& session, std::uint64_t num_key_value_heads,
                                           std::uint64_t head_dim) {
  const auto& inputs = session.inputs();
  const auto& outputs = session.output_names();
  auto has_input = [&](std::string_view name) {
    return std::any_of(inputs.begin(), inputs.end(), [&](const OrtInputInfo& input) { return input.name == name; });
  };
  if (!has_input("input_ids")) {
    std::vector<std::string_view> names;
    for (const auto& input : inputs) names.push_back(input.name);
    return fail(layout_error(fmt::format(
        "unsupported ONNX layout: no 'input_ids' input (inputs: {}) — export the model with Optimum/onnx-community "
        "(a causal-LM decoder graph)",
        fmt::join(names, ", "))));
  }
  if (std::find(outputs.begin(), outputs.end(), "logits") == outputs.end()) {
    return fail(layout_error(
        fmt::format("unsupported ONNX layout: no 'logits' output (outputs: {})", fmt::join(outputs, ", "))));
  }
  OnnxGraphLayout layout;
  for (const auto& input : inputs) {
    // Inputs outside the cache prefix are skipped, not rejected. The bindings keep the session's
    // input order, and the cache tensors are later matched to them by index.
    if (!input.name.starts_with(kPastPrefix)) continue;
    auto binding = check_kv_input(input, outputs);
    if (!binding) return fail(binding.error());
    layout.kv.push_back(std::move(*binding));
  }
  if (layout.kv.empty()) {
    return fail(layout_error(
        "unsupported ONNX layout: no 'past_key_values.*' inputs — this runtime needs a KV-cache decoder export "
        "(Optimum `--task text-generation-with-past` / the onnx-community exports)"));
  }
  // These two values come from the caller and are not compared with the declared shapes;
  // `init_kv_tensor` uses them only where a graph left a dimension free.
  layout.num_key_value_heads = num_key_value_heads;
  layout.head_dim = head_dim;
  // Both inputs are optional: `decode_step` builds and passes each tensor only when its flag is
  // set.
  layout.has_attention_mask = has_input("attention_mask");
  layout.has_position_ids = has_input("position_ids");
  return layout;
}

}  // namespace corvane::llm::onnx
