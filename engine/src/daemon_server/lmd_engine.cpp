/*
 * Names and reports models for both engines. A spec becomes a model key here, and the same key
 * decides whether the model is pinned, so the role table and the pinned list have to agree on
 * spelling. Engine failures become the text and cause of an `Error` answer.
 */
#include "daemon_server/lmd_engine.h"

#include <utility>

#include <fmt/format.h>

#include "core/seams.h"

namespace corvane::daemon_server {

std::string fmt_lmd_engine_error(const LmdEngineError& error) {
  switch (error.kind) {
    case LmdEngineError::Kind::ModelNotLoaded:
      return fmt::format("model not loaded: {}", error.detail);
    case LmdEngineError::Kind::Engine:
      return fmt::format("engine error: {}", error.detail);
    case LmdEngineError::Kind::EnclosureUnavailable:
      return fmt::format("sandbox enclosure unavailable: {}", error.detail);
  }
  // Reached only by a kind outside the enumerators; the detail then goes out without a prefix.
  return error.detail;
}

daemon::ErrorReply lmd_engine_error_reply(const LmdEngineError& error) {
  return {fmt_lmd_engine_error(error), std::string(daemon::error_cause_name(error.cause))};
}

bool planner_7b_enabled() {
  auto value = env_get("CORVANE_PLANNER_7B");
  return value && (*value == "1" || *value == "yes" || *value == "true");
}

std::string engine_model_key(const daemon::ModelSpec& spec) {
  // A hash is returned unchecked, so one spelled like a role key selects that key.
  if (spec.by == daemon::ModelSpec::By::Hash) return spec.value;
  static constexpr std::pair<std::string_view, std::string_view> kRoleKeys[] = {
      {"image", "image"},         {"audio", "audio"},          {"video", "video"},
      {"coding", "coding"},       {"executor", "coding"},      {"classify", "classify"},
      {"category", "classify"},   {"reviewer", "reviewer"},    {"research", "research"},
      {"guardrail", "guardrail"}, {"summarization", "summarization"}, {"summariser", "summarization"},
  };
  const std::string_view role = spec.value;
  // The planner stays out of the table because its key depends on the environment: "planner" when
  // enabled, else "coding".
  if (role == "planner") return planner_7b_enabled() ? "planner" : "coding";
  for (const auto& [name, key] : kRoleKeys) {
    if (role == name) return std::string(key);
  }
  return "chat";
}

bool is_pinned_model_key(std::string_view key) {
  return key == "classify" || key == "embedder" || key == "web-search" || key == "summarization" ||
         key == "skill-improver";
}

}  // namespace corvane::daemon_server
