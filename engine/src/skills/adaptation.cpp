#include "skills/adaptation.h"

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"
#include "memory/behavior_pattern.h"
#include "skills/candidate_ledger.h"

namespace corvane::skills {
namespace {

using published_config::state::MemoryOrchestrator;
using published_config::state::PatternAction;
using published_config::state::PatternStage;

// What every candidate of one run shares.
struct RunStamp {
  std::vector<std::string> provenance;
  std::optional<std::string> created_at;
};

LedgerEntry candidate(const RunStamp& stamp, std::string kind, std::string summary, std::string_view hashed,
                      std::string status) {
  return LedgerEntry{.kind = std::move(kind),
                     .summary = std::move(summary),
                     .workload_key = hash_workload_key(hashed),
                     .provenance = stamp.provenance,
                     .stage = std::string(fmt_adaptation_stage(AdaptationStage::S2)),
                     .status = std::move(status),
                     .created_at = stamp.created_at};
}

// The summary of an active pattern worth a skill: tool calls and skill applications only.
std::optional<std::string> pattern_skill_summary(const PatternAction& action) {
  if (const auto* tool = std::get_if<PatternAction::InvokeTool>(&action.kind)) {
    return fmt::format("recurring tool use → skill: {}", tool->tool);
  }
  if (const auto* skill = std::get_if<PatternAction::ApplySkill>(&action.kind)) {
    return fmt::format("recurring skill application → {}", skill->skill_id);
  }
  return std::nullopt;
}

// The text the model proposes from: one line per established fact, one per active pattern.
std::string learned_state(const MemoryOrchestrator& memory) {
  std::string text;
  for (const auto& statement : memory.established_fact_statements(std::nullopt)) {
    text += fmt::format("- preference: {}\n", statement);
  }
  for (const auto& pattern : memory.list_behavior_patterns()) {
    if (pattern.stage != PatternStage::Active) continue;
    text += fmt::format("- pattern: {}\n", memory::describe_pattern_action(pattern.action));
  }
  return text;
}

}  // namespace

AdaptationOutcome run_adaptation(const published_config::state::ConfigStateBundle& bundle, const AdaptationModel& model,
                                 const std::optional<std::string>& created_at) {
  if (!bundle.memory) return {};
  const MemoryOrchestrator& memory = *bundle.memory;
  // Held until the save, so a concurrent run over this state starts from what this one wrote.
  auto held = lock_candidate_ledger(bundle.key);
  CandidateLedger ledger = load_candidate_ledger(bundle.key);
  const RunStamp stamp{{fmt::format("config-state/{}/{}", bundle.key.config_id, bundle.key.version)}, created_at};
  AdaptationOutcome outcome;

  for (const auto& statement : memory.established_fact_statements(std::nullopt)) {
    if (upsert_adaptation_candidate(ledger, candidate(stamp, "behavior", statement, statement, "applied"))) {
      ++outcome.applied;
    }
  }
  for (const auto& pattern : memory.list_behavior_patterns()) {
    if (pattern.stage != PatternStage::Active) continue;
    auto summary = pattern_skill_summary(pattern.action);
    if (!summary) continue;
    const std::string hashed = fmt::format("{}:{}", pattern.id, *summary);
    if (upsert_adaptation_candidate(ledger, candidate(stamp, "skill", std::move(*summary), hashed, "proposed"))) {
      ++outcome.proposed;
    }
  }
  if (model.proposer) {
    const std::string state = learned_state(memory);
    if (!trim_unicode(state).empty()) {
      for (const auto& proposal : model.proposer->propose_skills(state)) {
        const std::string phrase(trim_unicode(proposal));
        if (phrase.empty()) continue;
        if (upsert_adaptation_candidate(ledger,
                                        candidate(stamp, "skill", fmt::format("model-proposed skill: {}", phrase),
                                                  fmt::format("model:{}", phrase), "proposed"))) {
          ++outcome.proposed;
        }
      }
    }
  }

  if (outcome.applied + outcome.proposed > 0) {
    if (auto saved = save_candidate_ledger(ledger, bundle.key); !saved) {
      log_warn(kAdaptationTarget,
               fmt::format("[adaptation] save ledger {}: {}", bundle.key.text(), saved.error().display()));
    }
  }
  outcome.total = ledger.entries.size();
  return outcome;
}

}  // namespace corvane::skills
