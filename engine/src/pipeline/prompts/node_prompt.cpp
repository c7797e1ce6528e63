/*
 * Works out what a plan node's run is given: its model, its permission mode, its task message and
 * its system prompt. The parts do not call one another across these four concerns; a caller
 * combines them, passing the role id to the permission and task functions and the assigned role to
 * the prompt function. The first two of those look the id up in the live role catalogue on each
 * call, while the system prompt uses only the role it is handed. Nothing is kept between calls.
 */
#include "pipeline/prompts/node_prompt.h"

#include <fmt/format.h>

#include "agent/tool_context.h"
#include "core/unicode_text.h"
#include "pipeline/specialists/specialist_profile.h"
#include "roles/prompts/persona_texts.h"
#include "roles/prompts/personas.h"
#include "roles/catalog/roles_catalog.h"
#include "roles/prompts/subagent_prompt.h"
#include "roles/system_prompt_block.h"

namespace corvane::pipeline {
namespace {

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// Adds the extra text after one empty line; with no extra the prompt comes back unchanged, without
// trailing line breaks.
std::string then_extra(std::string prompt, std::string_view extra) {
  if (extra.empty()) return prompt;
  return fmt::format("{}\n\n{}", prompt, extra);
}

std::string skills_line(const NodeSpecialist& specialist) {
  if (specialist.default_skills.empty()) return {};
  return fmt::format("\n\nPreferred skills for this work: {}.", fmt::join(specialist.default_skills, ", "));
}

// Used wherever a role is assigned. The role's one-liner becomes the preamble and its fragment the
// overlay, while `extra` goes in as the trailing text, so callers must not also pass the result
// through `then_extra`.
std::string assembled(roles::PersonaKind persona, const roles::AssignedRole& role, std::string_view specialist_overlay,
                      std::string_view extra) {
  roles::PromptInputs inputs;
  inputs.specialist_overlay = specialist_overlay;
  inputs.preamble = role.one_liner;
  inputs.overlay = role.fragment;
  inputs.trailing_text = extra;
  return roles::assemble_system_prompt(roles::Persona{std::move(persona)}, inputs).text;
}

// Four cases, by whether there is a role and a specialist. With neither, the plain sub-agent
// protocol prompt is used; with a specialist alone, the sub-agent prompt is built around its
// overlay; with a role, the text comes from `assembled`. The place of the skills line differs:
// without a role it stands before `extra`, with a role it follows the whole assembled text,
// `extra` included.
std::string worker_prompt(const std::optional<roles::AssignedRole>& role, const std::optional<NodeSpecialist>& specialist,
                          std::string_view extra) {
  if (!role) {
    if (!specialist) return then_extra(std::string(subagent_protocol_prompt()), extra);
    return then_extra(roles::build_subagent_system_prompt(specialist->prompt_overlay) + skills_line(*specialist),
                      extra);
  }
  if (!specialist) return assembled(roles::PersonaKind::SubAgent, *role, {}, extra);
  // Only an id that passes this check may name a specialist persona. Otherwise the node runs as a
  // plain sub-agent with its role: the specialist's overlay is left out, but its preferred skills
  // are still listed.
  if (specialists::validate_specialist_id(specialist->specialist_id)) {
    return assembled(roles::PersonaKind::specialist(specialist->specialist_id), *role, specialist->prompt_overlay,
                     extra) +
           skills_line(*specialist);
  }
  return assembled(roles::PersonaKind::SubAgent, *role, {}, extra) + skills_line(*specialist);
}

}  // namespace

std::string_view node_category_name(NodeCategory category) {
  switch (category) {
    case NodeCategory::Chat: return "chat";
    case NodeCategory::Coding: return "coding";
    case NodeCategory::Planning: return "planning";
    case NodeCategory::Research: return "research";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new category lacks a case.
  return "chat";
}

std::optional<NodeCategory> category_for_keyword(agent::model_step::ModeKeyword keyword) {
  switch (keyword) {
    case agent::model_step::ModeKeyword::Chat: return NodeCategory::Chat;
    case agent::model_step::ModeKeyword::Code: return NodeCategory::Coding;
    case agent::model_step::ModeKeyword::Plan: return NodeCategory::Planning;
    case agent::model_step::ModeKeyword::Research: return NodeCategory::Research;
    case agent::model_step::ModeKeyword::None: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view goal_executor_prompt() { return roles::root_prompt_for(roles::PersonaKind::Agent); }

std::string_view subagent_protocol_prompt() {
  return roles::extract_system_prompt_block(roles::subagent_prompt_document());
}

std::string_view embedded_default_model(RoleKind role) {
  if (const auto* slot = std::get_if<model::RoleSlot>(&role)) return model::role_default_model_id(*slot);
  return "classify";
}

std::optional<NodeModel> resolve_node_model(RoleKind role, const std::optional<std::string>& plan_node,
                                            const std::optional<std::string>& agent_binding,
                                            const std::optional<std::string>& config_default,
                                            bool allow_embedded_default) {
  // Stands before the candidates so that no plan node, binding or configuration can replace the
  // model of these two roles. It also ignores `allow_embedded_default`: they get a model even when
  // that is false.
  if (role == RoleKind{CategoryRole{}} || role == RoleKind{model::RoleSlot::Embedder}) {
    return NodeModel{std::string(embedded_default_model(role)), BindingOrigin::Trio};
  }
  const std::pair<const std::optional<std::string>*, BindingOrigin> candidates[] = {
      {&plan_node, BindingOrigin::PlanNode},
      {&agent_binding, BindingOrigin::AgentBinding},
      {&config_default, BindingOrigin::ConfigDefault},
  };
  // The array order is the precedence. With a plan node of "  " and an agent binding of " m1 ",
  // the first is blank and skipped, and the result is "m1" with source AgentBinding.
  for (const auto& [candidate, source] : candidates) {
    if (*candidate && !blank(**candidate)) return NodeModel{std::string(trim_unicode(**candidate)), source};
  }
  if (allow_embedded_default) return NodeModel{std::string(embedded_default_model(role)), BindingOrigin::EmbeddedDefault};
  return std::nullopt;
}

bool role_is_high_risk(const std::optional<std::string>& role_id) {
  if (!role_id) return false;
  const auto catalog = roles::live_role_catalog();
  if (!catalog) return false;
  const auto role = catalog->roles.find(*role_id);
  if (role == catalog->roles.end()) return false;
  // The tag is compared whole, so "risk:high" must be spelled exactly so, without other case or
  // spaces.
  for (const auto& tag : role->second.metadata.tags) {
    if (tag == "risk:high") return true;
  }
  return false;
}

runtime::PermissionMode mask_flag_for_high_risk_role(runtime::PermissionMode permission_mode, const std::optional<std::string>& role_id) {
  return role_is_high_risk(role_id) ? runtime::PermissionMode::Ask : permission_mode;
}

std::string build_node_task_prompt(const PlanNode& node, const std::optional<std::string>& role_id) {
  const ExpectedResult& expected = node.expected_result;
  std::vector<std::string_view> criteria;
  // Blank criteria are dropped here, so a list such as {"", " "} counts as no criteria in the test
  // below. The views point into `node`, which outlives them.
  for (const auto& criterion : expected.success_criteria) {
    if (!blank(criterion)) criteria.push_back(trim_unicode(criterion));
  }
  // Declared outside the block below because `role` is a bare pointer into the catalogue: this
  // shared pointer keeps the catalogue alive until the text is built, even if the live one is
  // replaced meanwhile.
  std::shared_ptr<const roles::RoleCatalog> catalog;
  const roles::RoleRuleSet* role = nullptr;
  if (role_id && (catalog = roles::live_role_catalog())) {
    auto found = catalog->roles.find(*role_id);
    if (found != catalog->roles.end()) role = &found->second;
  }
  // A role found in the catalogue is enough to add the block, even with an empty contract. An id
  // the catalogue does not hold leaves `role` null and counts as no role.
  if (blank(expected.description) && blank(expected.verification) && criteria.empty() && !role) return node.task;

  std::string text(trim_unicode(node.task));
  text +=
      "\n\nACCEPTANCE CRITERIA (all must be true before you finish — build to THIS contract, not your own guess):";
  if (!blank(expected.description)) text += fmt::format("\n- Expected result: {}", trim_unicode(expected.description));
  for (const auto criterion : criteria) text += fmt::format("\n- {}", criterion);
  if (role) {
    text += fmt::format("\n- Role output contract ({}): {}", role->id, trim_unicode(role->rules.output_contract));
    for (const auto& gate : role->rules.quality_gates) text += fmt::format("\n- Role quality gate: {}", trim_unicode(gate));
    for (const auto& step : role->rules.task_flow) {
      // Only the steps of the flow marked as gates become criteria; the others do not appear in
      // the message.
      if (step.gate) text += fmt::format("\n- Role gate step '{}' must be satisfied: {}", step.step, trim_unicode(step.action));
    }
  }
  if (!blank(expected.verification)) text += fmt::format("\nVerification: {}", trim_unicode(expected.verification));
  return text;
}

// The node type decides which inputs count. A root ignores both role and specialist, a delegator
// uses the role but not the specialist, and the four worker types use both. `extra` reaches the
// prompt in each case, either through `then_extra` or as the trailing text of the assembled
// prompt.
std::string node_system_prompt(PlanNodeType type, const std::optional<roles::AssignedRole>& role,
                               const std::optional<NodeSpecialist>& specialist, std::string_view extra) {
  switch (type) {
    case PlanNodeType::Root: return then_extra(std::string(goal_executor_prompt()), extra);
    case PlanNodeType::Delegator:
    case PlanNodeType::SubDelegator:
      if (!role) return then_extra(std::string(goal_executor_prompt()), extra);
      return assembled(type == PlanNodeType::Delegator ? roles::PersonaKind::Delegator
                                                       : roles::PersonaKind::SubDelegator,
                       *role, {}, extra);
    case PlanNodeType::Agent:
    case PlanNodeType::SubAgent:
    case PlanNodeType::DocResearch:
    case PlanNodeType::CodeResearch: return worker_prompt(role, specialist, extra);
  }
  return then_extra(std::string(goal_executor_prompt()), extra);
}

}  // namespace corvane::pipeline
