#include "serve/control/memory_commands.h"

#include <string>

#include "core/json.h"
#include "core/unicode_text.h"
#include "memory/memory_orchestrator.h"
#include "published_config/state/bundle.h"

namespace corvane::serve::control {
namespace {

link::ControlOutcome json_reply(const json::Value& document) { return {std::string(), json::to_compact(document), true}; }

json::Value not_available_document() {
  return json::Value{{"enabled", false}, {"patterns", json::Value::array()}, {"preferences", json::Value::array()}};
}

json::Value summary_document(const memory::MemoryOrchestrator& memory, const std::string& config) {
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

// One store at a time, each emptied and then saved; a failed save is left to the next
// periodic save, which writes the (now empty) stores again.
void forget_learning(memory::MemoryOrchestrator& memory) {
  memory.clear_semantic_facts();
  memory.clear_prompt_variants();
  memory.clear_behavior_patterns();
  (void)memory.save_behavior_patterns();
  memory.clear_playbooks();
  (void)memory.save_playbooks();
  (void)memory.save_semantic_facts();
  (void)memory.save_prompt_variants();
}

bool is_forget(std::string_view word) { return word == "clear" || word == "forget" || word == "forget all"; }

}  // namespace

link::ControlOutcome run_memory_command(const MemoryCommandContext& context, std::string_view arg) {
  if (!context.memory_on || !context.bundles || !context.served) return json_reply(not_available_document());
  auto bundle = published_config::state::get_config_state_bundle(*context.bundles, *context.served, true);
  auto memory = bundle ? memory::as_learning_memory(bundle->memory) : nullptr;
  if (!memory) return json_reply(not_available_document());
  const std::string config = context.served->text();
  if (is_forget(trim_unicode(arg))) {
    forget_learning(*memory);
    return json_reply({{"action", "forget"}, {"config", config}, {"ok", true}});
  }
  return json_reply(summary_document(*memory, config));
}

}  // namespace corvane::serve::control
