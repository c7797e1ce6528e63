/*
 * Finds a model's capabilities by trying looser and looser forms of its name against one static
 * table. The public lookup sets the order of the attempts, one helper probes the table for an
 * exact key, and the family step shortens a name at its dashes.
 */
#include "llm/registry.h"

namespace corvane::llm {
namespace {

const std::map<std::string, ModelCaps, std::less<>>& family_table() {
  // Function-local static: concurrent first callers wait for the one builder.
  static const auto table = build_model_family_table();
  return table;
}

// The table's transparent comparator lets a string_view be looked up without building a string
// first.
std::optional<ModelCaps> exact(std::string_view name) {
  const auto& table = family_table();
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Row order does not affect matching. Names are cut from the right, so "qwen2.5-coder-7b" reaches
// "qwen2.5-coder" before it could reach "qwen2.5".
std::map<std::string, ModelCaps, std::less<>> build_model_family_table() {
  return {
      {"gpt-4.1", {1047576, true, false, true, true}},
      {"gpt-4o", {128000, true, false, true, true}},
      {"o1", {200000, true, true, false, true}},
      {"o3", {200000, true, true, true, true}},
      {"claude-opus-4", {200000, true, true, true, true}},
      {"claude-sonnet-4", {200000, true, true, true, true}},
      {"claude-haiku-4", {200000, true, false, true, true}},
      {"deepseek-v4-pro", {1000000, true, true, true, true}},
      {"deepseek-v4-flash", {1000000, true, true, true, true}},
      {"deepseek-reasoner", {64000, true, true, false, true}},
      {"gemini-2.5-pro", {2000000, true, true, true, true}},
      {"gemini-2.5-flash", {1000000, true, true, true, true}},
      {"mistral-large", {128000, true, false, true, true}},
      {"qwen2.5-coder", {131072, true, false, false, true}},
      {"qwq", {32768, true, true, false, true}},
      {"qwen2.5", {131072, true, false, false, true}},
      {"qwen3", {131072, true, true, true, true}},
      {"llama3.1", {128000, true, false, false, true}},
      {"llama3.2", {131072, true, false, false, true}},
      {"phi3", {4096, false, false, false, true}},
      {"deepseek-r1", {131072, true, true, false, true}},
  };
}

std::optional<ModelCaps> match_model_family(std::string_view model) {
  std::string_view candidate = model;
  while (true) {
    size_t dash = candidate.rfind('-');
    // Each pass shortens the name, so the loop ends here at the latest; a name without a dash ends
    // at once.
    if (dash == std::string_view::npos) return std::nullopt;
    candidate = candidate.substr(0, dash);
    if (auto caps = exact(candidate)) return caps;
  }
}

ModelCaps lookup_model_capabilities(std::string_view model) {
  if (auto caps = exact(model)) return *caps;
  // "qwen3:8b" matches as "qwen3"; "gpt-4o-mini:x" needs the family step on "gpt-4o-mini".
  if (size_t colon = model.find(':'); colon != std::string_view::npos) {
    std::string_view prefix = model.substr(0, colon);
    if (auto caps = exact(prefix)) return *caps;
    if (auto caps = match_model_family(prefix)) return *caps;
  }
  if (auto caps = match_model_family(model)) return *caps;
  return kUnknownModelCaps;
}

}  // namespace corvane::llm
