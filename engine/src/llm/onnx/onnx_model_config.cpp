/*
 * Finds a model's graph file and gathers its settings from the JSON files beside it.
 * `resolve_onnx_model_path` goes from a name to a path; `read_onnx_model_config` then takes the
 * directory and fills one record from up to three files. Only `config.json` must be readable,
 * while missing or mistyped fields fall back to defaults.
 */
#include "llm/onnx/onnx_model_config.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "model/store/store_index.h"
#include "platform/atomic_file.h"

namespace corvane::llm::onnx {
namespace {

namespace fs = std::filesystem;

// The part of the last path component after its last dot; none for a component without a
// dot, one whose only dot leads it, and "..".
bool has_onnx_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  // The comparison is case-sensitive: "a.onnx" passes, "a.ONNX" does not.
  return name.compare(dot + 1, std::string::npos, "onnx") == 0;
}

bool is_existing_file(const fs::path& path) {
  std::error_code error;
  // The overload with an error code does not throw on a file system failure; an unreadable path
  // simply counts as no file.
  return fs::is_regular_file(path, error);
}

// A JSON number held as a non-negative integer; anything else counts as absent.
std::optional<std::uint64_t> unsigned_value(const json::Value* value) {
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// `object` must be a JSON object, which the callers check first. A missing key gives null, which
// `unsigned_value` and `parse_eos_token_ids` accept.
const json::Value* top_level(const json::Value& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

void read_model_shape(const json::Value& config, OnnxModelConfig& out) {
  const std::uint64_t heads = unsigned_value(top_level(config, "num_attention_heads")).value_or(0);
  const auto kv_heads = unsigned_value(top_level(config, "num_key_value_heads"));
  // A missing or zero count means that each attention head has its own key and value head.
  out.num_key_value_heads = kv_heads && *kv_heads != 0 ? *kv_heads : heads;
  const auto head_dim = unsigned_value(top_level(config, "head_dim"));
  const auto hidden = unsigned_value(top_level(config, "hidden_size"));
  if (head_dim && *head_dim != 0) {
    out.head_dim = *head_dim;
  } else if (hidden && heads != 0) {
    // For example, a hidden size of 2048 over 32 heads gives 32 * 64, so 64. Without the sizes
    // needed, `head_dim` stays 0.
    out.head_dim = *hidden / heads;
  }
  const auto positions = unsigned_value(top_level(config, "max_position_embeddings"));
  // Only the low 32 bits are kept; absent and zero both end as 4096.
  const auto low = static_cast<std::uint32_t>(positions.value_or(0));
  out.max_position_embeddings = low == 0 ? 4096 : low;
  out.eos_token_ids = parse_eos_token_ids(top_level(config, "eos_token_id"));
  if (const auto* type = top_level(config, "model_type"); type && type->is_string()) {
    out.model_type = type->get<std::string>();
  }
}

}  // namespace

std::optional<fs::path> resolve_onnx_model_path(std::string_view name) {
  if (auto stored = model::installed_model_path(model::load_store_index(), name)) {
    if (has_onnx_extension(*stored)) return *stored;
    return std::nullopt;
  }
  const fs::path as_path(name);
  if (has_onnx_extension(as_path) && is_existing_file(as_path)) return as_path;
  // Also reached by a directory whose own name ends in ".onnx", because the test above wants a
  // regular file.
  const fs::path in_directory = as_path / "model.onnx";
  if (is_existing_file(in_directory)) return in_directory;
  return std::nullopt;
}

std::optional<json::Value> read_json_file(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  // The outer test catches a failed read, the inner one a file that is not there.
  if (!text || !*text) return std::nullopt;
  auto parsed = json::parse(**text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// An array [2, -1, "x", 7] gives 2 and 7, in that order.
std::vector<std::uint32_t> parse_eos_token_ids(const json::Value* value) {
  std::vector<std::uint32_t> ids;
  if (!value) return ids;
  if (auto one = unsigned_value(value)) {
    ids.push_back(static_cast<std::uint32_t>(*one));
  } else if (value->is_array()) {
    for (const auto& element : *value) {
      if (auto id = unsigned_value(&element)) ids.push_back(static_cast<std::uint32_t>(*id));
    }
  }
  return ids;
}

Result<OnnxModelConfig> read_onnx_model_config(const fs::path& directory) {
  auto config = read_json_file(directory / "config.json");
  if (!config) {
    return fail(EngineError::ai(fmt::format(
        "{} has no readable config.json — re-provision the model (the download ships it)", directory.string())));
  }
  OnnxModelConfig out;
  // JSON that parses but is no object is not an error: the defaults stay.
  if (config->is_object()) read_model_shape(*config, out);
  auto generation = read_json_file(directory / "generation_config.json");
  if (generation && generation->is_object()) {
    if (const auto* eos = top_level(*generation, "eos_token_id")) {
      for (std::uint32_t id : parse_eos_token_ids(eos)) {
        // Ids already known are skipped: 2 from `config.json` and [2, 7] here end as 2, 7.
        if (std::find(out.eos_token_ids.begin(), out.eos_token_ids.end(), id) == out.eos_token_ids.end()) {
          out.eos_token_ids.push_back(id);
        }
      }
    }
  }
  auto tokenizer_config = read_json_file(directory / "tokenizer_config.json");
  if (tokenizer_config && tokenizer_config->is_object()) {
    // A template in any other form, such as a list of named templates, leaves `chat_template`
    // empty.
    if (const auto* tmpl = top_level(*tokenizer_config, "chat_template"); tmpl && tmpl->is_string()) {
      out.chat_template = tmpl->get<std::string>();
    }
  }
  return out;
}

}  // namespace corvane::llm::onnx
