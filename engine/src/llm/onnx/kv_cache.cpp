/*
 * Runs a decoder graph step by step while carrying its attention cache forward. A new cache starts
 * with tensors of sequence length zero where the graph leaves that dimension free, so the first
 * step takes the same path as later ones. Each step builds its small integer inputs, lends the
 * cached tensors to the run, copies out the last logits and then takes over the present outputs as
 * the next past. The position count advances only once all of that has succeeded.
 */
#include "llm/onnx/kv_cache.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace corvane::llm::onnx {
namespace {

// Builds a [1, length] tensor by calling `fill` with each index from 0. ONNX Runtime exceptions
// are turned into an Ai error that carries `what`, so none leaves through here.
template <typename Fill>
Result<Ort::Value> int64_tensor(std::int64_t length, std::string_view what, Fill fill) {
  try {
    const std::int64_t shape[] = {1, length};
    Ort::Value value = make_owned_tensor<std::int64_t>(shape);
    std::int64_t* data = value.GetTensorMutableData<std::int64_t>();
    for (std::int64_t i = 0; i < length; ++i) data[i] = fill(i);
    return value;
  } catch (const Ort::Exception& error) {
    return fail(EngineError::ai(fmt::format("{} tensor: {}", what, error.what())));
  }
}

// The last `vocab` values of the "logits" output: the last position's, whatever the batch
// and sequence sizes.
Result<std::vector<float>> last_logits(const Ort::Value& logits) {
  std::vector<std::int64_t> shape;
  const float* data = nullptr;
  try {
    // The exceptions thrown in this block are caught just below, so these checks and failures of
    // the runtime itself share one error format.
    if (!logits.IsTensor()) throw Ort::Exception("the output is not a tensor", ORT_INVALID_ARGUMENT);
    auto info = logits.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      throw Ort::Exception(fmt::format("element type is {}", element_type_name(info.GetElementType())),
                           ORT_INVALID_ARGUMENT);
    }
    shape = info.GetShape();
    data = logits.GetTensorData<float>();
    if (!data) throw Ort::Exception("the tensor has no data", ORT_INVALID_ARGUMENT);
  } catch (const Ort::Exception& error) {
    return fail(EngineError::ai(fmt::format("onnx logits extract (fp32 expected): {}", error.what())));
  }
  // A negative dimension sets the total to 0, which the check below then rejects, as it does an
  // empty shape or a zero dimension. For [1, 5, 32000] the total is 160000 and the values returned
  // are those from 128000 up to 160000.
  std::uint64_t total = 1;
  for (std::int64_t dim : shape) {
    if (dim < 0) {
      total = 0;
      break;
    }
    total *= static_cast<std::uint64_t>(dim);
  }
  const std::uint64_t vocab = shape.empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(shape.back(), 0));
  if (vocab == 0 || vocab > total) {
    return fail(EngineError::ai(fmt::format("onnx logits shape [{}] is not [1, n, vocab]", fmt::join(shape, ", "))));
  }
  // The values are copied, so they stay usable after the run's outputs are released.
  return std::vector<float>(data + (total - vocab), data + total);
}

}  // namespace

Result<Ort::Value> init_kv_tensor(const KvBinding& binding, std::uint64_t num_key_value_heads, std::uint64_t head_dim) {
  std::vector<std::int64_t> dims = binding.dims;
  // Declared dims {-1, 8, -1, 64} become {1, 8, 0, 64}: a tensor without elements that still has
  // the shape the graph expects. The zero sequence length matches `past_len` 0.
  const std::int64_t fill[] = {1, static_cast<std::int64_t>(num_key_value_heads), 0,
                               static_cast<std::int64_t>(head_dim)};
  for (std::size_t i = 0; i < dims.size() && i < 4; ++i) {
    if (dims[i] < 0) dims[i] = fill[i];
  }
  try {
    return make_owned_tensor<float>(dims);
  } catch (const Ort::Exception& error) {
    return fail(EngineError::ai(fmt::format("init KV '{}': {}", binding.input_name, error.what())));
  }
}

Result<KvCache> new_kv_cache(std::shared_ptr<const OrtModelSession> session,
                             std::shared_ptr<const OnnxGraphLayout> layout) {
  KvCache cache;
  cache.past.reserve(layout->kv.size());
  for (const auto& binding : layout->kv) {
    auto tensor = init_kv_tensor(binding, layout->num_key_value_heads, layout->head_dim);
    if (!tensor) return fail(tensor.error());
    cache.past.push_back(std::move(*tensor));
  }
  // The layout is moved into the cache only now because the loop above still reads it.
  cache.session = std::move(session);
  cache.layout = std::move(layout);
  return cache;
}

// With 10 cached positions and 3 new tokens, the ids are [1, 3], the mask has 13 ones, the
// position ids are 10, 11, 12, and `past_len` ends at 13.
Result<std::vector<float>> decode_step(KvCache& cache, std::span<const std::int64_t> tokens) {
  if (tokens.empty()) return fail(EngineError::ai("empty decode step"));
  const OnnxGraphLayout& layout = *cache.layout;
  const auto n = static_cast<std::int64_t>(tokens.size());
  const auto past = static_cast<std::int64_t>(cache.past_len);
  // These tensors must live until the run returns, since `values` holds only borrowed handles to
  // them.
  std::vector<Ort::Value> owned;  // the inputs made for this step
  std::vector<const char*> names;
  auto ids = int64_tensor(n, "input_ids", [&](std::int64_t i) { return tokens[static_cast<std::size_t>(i)]; });
  if (!ids) return fail(ids.error());
  owned.push_back(std::move(*ids));
  names.push_back("input_ids");
  if (layout.has_attention_mask) {
    // The mask covers the cached positions as well as the new ones, unlike the ids and position
    // ids, which cover just the new tokens.
    auto mask = int64_tensor(past + n, "attention_mask", [](std::int64_t) { return std::int64_t{1}; });
    if (!mask) return fail(mask.error());
    owned.push_back(std::move(*mask));
    names.push_back("attention_mask");
  }
  if (layout.has_position_ids) {
    auto positions = int64_tensor(n, "position_ids", [&](std::int64_t i) { return past + i; });
    if (!positions) return fail(positions.error());
    owned.push_back(std::move(*positions));
    names.push_back("position_ids");
  }
  // Names and values are matched by index, so both follow one order: ids, mask if present,
  // positions if present, then the cache tensors. The name pointers refer to literals or to
  // strings in the layout, which the cache keeps alive.
  std::vector<const OrtValue*> values;
  for (const auto& value : owned) values.push_back(value);
  for (std::size_t i = 0; i < layout.kv.size(); ++i) {
    names.push_back(layout.kv[i].input_name.c_str());
    values.push_back(cache.past[i]);
  }
  auto outputs = cache.session->run(names, values);
  if (!outputs) return fail(EngineError::ai(fmt::format("onnx decode step: {}", outputs.error().message())));
  const auto& output_names = cache.session->output_names();
  // Finds an output by name, so the graph may declare its outputs in any order; the index is then
  // used on the run's results, which must follow `output_names`.
  auto output_index = [&](std::string_view name) -> std::optional<std::size_t> {
    auto found = std::find(output_names.begin(), output_names.end(), name);
    if (found == output_names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - output_names.begin());
  };
  auto logits_at = output_index("logits");
  if (!logits_at) return fail(EngineError::ai("onnx decode: no logits in outputs"));
  auto logits = last_logits((*outputs)[*logits_at]);
  if (!logits) return fail(logits.error());
  for (std::size_t i = 0; i < layout.kv.size(); ++i) {
    auto present_at = output_index(layout.kv[i].output_name);
    if (!present_at) {
      return fail(EngineError::ai(
          fmt::format("onnx decode: output '{}' missing from run results", layout.kv[i].output_name)));
    }
    // Each move replaces the previous past tensor. If a later output is missing, some entries are
    // already new while `past_len` is still old, which is why a failed cache cannot be reused.
    cache.past[i] = std::move((*outputs)[*present_at]);
  }
  cache.past_len += tokens.size();
  return logits;
}

}  // namespace corvane::llm::onnx
