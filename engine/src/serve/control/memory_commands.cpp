#include "serve/control/memory_commands.h"

#include <string>

#include "core/json.h"
#include "core/unicode_text.h"
#include "memory/behavior_pattern.h"
#include "published_config/state/bundle.h"
#include "published_config/state/memory_orchestrator.h"

namespace corvane::serve::control {
namespace {

link::ControlOutcome memory_reply(const json::Value& document) { return {std::string(), json::to_compact(document), true}; }

json::Value not_available_document() {
  return json::Value{{"enabled", false}, {"patterns", json::Value::array()}, {"preferences", json::Value::array()}};
}

json::Value summary_document(const published_config::state::MemoryOrchestrator& memory, const std::string& config) {
  json::Value preferences = json::Value::array();
  for (auto& statement : memory.established_fact_statements(std::nullopt)) preferences.push_back(std::move(statement));
  json::Value patterns = json::Value::array();
  for (const auto& pattern : memory.list_behavior_patterns()) {
    if (pattern.stage != memory::PatternStage::Active) continue;
    patterns.push_back({{"accepted", pattern.accept_count},
                        {"rejected", pattern.reject_count},
                        {"summary", memory::describe_pattern_action(pattern.action)}});
  }
  return json::Value{{"config", config}, {"enabled", true}, {"patterns", std::move(patterns)},
                     {"preferences", std::move(preferences)}};
}

bool is_forget(std::string_view word) { return word == "clear" || word == "forget" || word == "forget all"; }

}  // namespace

link::ControlOutcome run_memory_command(const MemoryCommandContext& context, std::string_view arg) {
  if (!context.memory_on || !context.bundles || !context.served) return memory_reply(not_available_document());
  auto bundle = published_config::state::get_config_state_bundle(*context.bundles, *context.served, true);
  auto memory = bundle ? bundle->memory : nullptr;
  if (!memory) return memory_reply(not_available_document());
  const std::string config = context.served->text();
  if (is_forget(trim_unicode(arg))) {
    published_config::state::clear_memory_stores(*memory);
    return memory_reply({{"action", "forget"}, {"config", config}, {"ok", true}});
  }
  return memory_reply(summary_document(*memory, config));
}

}  // namespace corvane::serve::control
