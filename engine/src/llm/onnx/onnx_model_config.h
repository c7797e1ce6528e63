#pragma once
// Where an ONNX decoder model's file is and what its configuration files say. A model is one
// directory: the graph (`model.onnx` or another file with the extension "onnx"),
// `config.json` and `tokenizer.json` (required), `generation_config.json` (further
// end-of-sequence ids) and `tokenizer_config.json` (its chat template only picks the chat
// family). Stateless functions; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::llm::onnx {

struct OnnxModelConfig {
  std::string model_type;                  // config.json "model_type" when a string
  std::vector<std::uint32_t> eos_token_ids;  // config.json's first, then generation_config.json's new ones
  std::optional<std::string> chat_template;  // tokenizer_config.json "chat_template" when a string
  std::uint64_t num_key_value_heads = 0;
  std::uint64_t head_dim = 0;
  std::uint32_t max_position_embeddings = 4096;

  bool operator==(const OnnxModelConfig&) const = default;
};

// The model file that `name` means: the store entry it names (none when that file's extension
// is not "onnx", with no further lookup); otherwise `name` itself when it is an existing
// ".onnx" file; otherwise `<name>/model.onnx` when that exists. Reads the store index anew on
// every call.
std::optional<std::filesystem::path> resolve_onnx_model_path(std::string_view name);

// The configuration of the model in `directory`. Fails only when `config.json` cannot be read
// or parsed: "{dir} has no readable config.json — re-provision the model (the download ships it)".
Result<OnnxModelConfig> read_onnx_model_config(const std::filesystem::path& directory);

// End-of-sequence ids of an "eos_token_id" value: one unsigned integer, or the unsigned
// integers of an array (other elements skipped); anything else gives none. Low 32 bits kept.
std::vector<std::uint32_t> parse_eos_token_ids(const json::Value* value);

// The file parsed as JSON; none when it cannot be read or parsed (the cause is dropped).
std::optional<json::Value> read_json_file(const std::filesystem::path& path);

}  // namespace corvane::llm::onnx
