#include "model/builtin_role_models.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "core/json.h"

namespace corvane::model {
namespace {

// The two community builds serve the exact Qwen2.5 file names below.
constexpr std::array<BuiltinRoleModel, 8> kBuiltinRoleModels = {{
    {"chat", "ggml-org/gemma-3-4b-it-GGUF", "gemma-3-4b-it-Q4_K_M.gguf", "4B", "conversational / goal modes", 2.5},
    {"coding", "Qwen/Qwen2.5-Coder-3B-Instruct-GGUF", "qwen2.5-coder-3b-instruct-q4_k_m.gguf", "3B", "coding mode",
     2.0},
    {"planner", "bartowski/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5-7B-Instruct-Q4_K_M.gguf", "7B",
     "planner role — plans goal runs (strategy & decomposition)", 4.5},
    {"summarization", "Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf", "1.5B",
     "episodic-memory compression (fast)", 1.0},
    {"classify", "bartowski/Qwen2.5-0.5B-Instruct-GGUF", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", "0.5B",
     "operation-mode classification (fast; runs before planning)", 0.4},
    {"semantic-mapping", "Qwen/Qwen2.5-Coder-3B-Instruct-GGUF", "qwen2.5-coder-3b-instruct-q4_k_m.gguf", "3B",
     "code-relationship mapping (imports, file↔file, deps)", 2.0},
    {"guardrail", "bartowski/Qwen2.5-0.5B-Instruct-GGUF", "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf", "0.5B",
     "worker-gateway safety judge (always resident; runs before every invocation)", 0.4},
    {"reviewer", "ggml-org/gemma-3-4b-it-GGUF", "gemma-3-4b-it-Q4_K_M.gguf", "4B",
     "reviewer role — cross-family judge (Gemma) of every layer's response (D4; capped)", 2.5},
}};

}  // namespace

std::span<const BuiltinRoleModel> default_local_models() { return kBuiltinRoleModels; }

const BuiltinRoleModel* default_local_model(std::string_view role) {
  for (const auto& row : kBuiltinRoleModels) {
    if (row.role == role) return &row;
  }
  return nullptr;
}

const BuiltinRoleModel* builtin_model_for(std::string_view name) {
  if (name == "executor") return default_local_model("coding");
  for (const auto& row : kBuiltinRoleModels) {
    if (row.role == name || row.file == name) return &row;
  }
  return nullptr;
}

std::uint64_t builtin_resident_bytes(const BuiltinRoleModel& row) { return approx_size_bytes(row.approx_size_gb); }

std::uint64_t approx_size_bytes(double approx_size_gb) {
  const double bytes = approx_size_gb * 1073741824.0;
  if (!(bytes > 0)) return 0;
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::uint64_t daemon_memory_floor_bytes() {
  constexpr std::uint64_t kHeadroom = std::uint64_t{1} << 30;
  std::uint64_t largest = 0;
  for (const auto& row : kBuiltinRoleModels) largest = std::max(largest, builtin_resident_bytes(row));
  return largest > std::numeric_limits<std::uint64_t>::max() - kHeadroom ? std::numeric_limits<std::uint64_t>::max()
                                                                         : largest + kHeadroom;
}

std::string known_builtin_roles() {
  std::vector<std::string_view> roles;
  for (const auto& row : kBuiltinRoleModels) roles.push_back(row.role);
  return fmt::format("{}", fmt::join(roles, ", "));
}

std::vector<std::string> collect_referenced_builtin_models(std::string_view document) {
  auto root = json::parse(document);
  if (!root) return {};
  std::vector<std::string> found;
  std::vector<const json::Value*> stack{&*root};
  while (!stack.empty()) {
    const json::Value* value = stack.back();
    stack.pop_back();
    if (value->is_string()) {
      const auto& text = value->get_ref<const std::string&>();
      if (builtin_model_for(text) != nullptr && std::find(found.begin(), found.end(), text) == found.end()) {
        found.push_back(text);
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) stack.push_back(&element);
    } else if (value->is_object()) {
      // `json::Value` keeps its members in byte order of their keys.
      for (const auto& member : *value) stack.push_back(&member);
    }
  }
  return found;
}

}  // namespace corvane::model
