#include "flow/turn_preparation.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode_text.h"
#include "invocation/gateway/global_gateway.h"
#include "invocation/gateway/artifact_front.h"
#include "published_config/config_document.h"
#include "published_config/config_selection.h"
#include "tools/model_regex.h"

namespace corvane::flow {

namespace {

using invocation::targets::ArtifactKind;
using invocation::gateway::ArtifactRootPair;

struct Patterns {
  tools::ModelRegex directive = tools::ModelRegex::compile_fixed(R"((?i)\btemplate=([^\s]+))");
  tools::ModelRegex blanks_before_line_end = tools::ModelRegex::compile_fixed("[ \t]+\n");
  tools::ModelRegex blank_runs = tools::ModelRegex::compile_fixed("[ \t]{2,}");
};

// Compiled on first use and shared for the life of the process.
const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

std::string_view strip_quotes(std::string_view text) {
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return text;
}

// The first non-empty string among `names` of `object`.
std::optional<std::string> first_text_member(const json::Value& object, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    const json::Value* value = json::member(object, name);
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      return value->get<std::string>();
    }
  }
  return std::nullopt;
}

bool is_true(const json::Value& object, std::string_view name, bool wanted) {
  const json::Value* value = json::member(object, name);
  return value && value->is_boolean() && value->get<bool>() == wanted;
}

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace

TemplateDirective parse_template_directive(std::string_view prompt) {
  const Patterns& compiled = patterns();
  std::optional<tools::RegexMatch> match = compiled.directive.find(prompt);
  if (!match) return TemplateDirective{std::nullopt, std::string(prompt)};
  const auto& groups = match->groups;
  std::string_view id = strip_quotes(groups[1]);
  auto start = static_cast<std::size_t>(groups[0].data() - prompt.data());
  std::string rest = std::string(prompt.substr(0, start)) + std::string(prompt.substr(start + groups[0].size()));
  rest = compiled.blank_runs.replace_all(compiled.blanks_before_line_end.replace_all(rest, "\n"), " ");
  return TemplateDirective{id.empty() ? std::nullopt : std::optional<std::string>(id),
                           std::string(trim_unicode(rest))};
}

std::optional<std::string> default_template_id(const published_config::ResolvedConfig& config) {
  const json::Value& templates = config.templates;
  if (templates.is_string()) {
    const auto& id = templates.get_ref<const std::string&>();
    return id.empty() ? std::nullopt : std::optional<std::string>(id);
  }
  if (templates.is_object()) {
    return first_text_member(templates, {"default", "defaultTemplateId", "default_template", "defaultId"});
  }
  return std::nullopt;
}

std::optional<std::string> next_selected_skill_id(const std::vector<const json::Value*>& entries, std::size_t& cursor) {
  while (cursor < entries.size()) {
    const json::Value& entry = *entries[cursor++];
    if (entry.is_string()) {
      if (!entry.get_ref<const std::string&>().empty()) return entry.get<std::string>();
      continue;
    }
    if (!entry.is_object() || is_true(entry, "disabled", true) || is_true(entry, "enabled", false)) continue;
    if (auto id = first_text_member(entry, {"id", "name", "skill"})) return id;
  }
  return std::nullopt;
}

std::vector<std::string> select_turn_skills(const published_config::ResolvedConfig& config) {
  const json::Value* selected = &config.skills;
  if (selected->is_object()) {
    for (auto key : {"select", "active", "ids"}) {
      if (const json::Value* inner = json::member(*selected, key)) {
        selected = inner;
        break;
      }
    }
  }
  std::vector<const json::Value*> entries;
  if (selected->is_object()) {
    entries.push_back(selected);
  } else if (selected->is_array()) {
    for (const auto& element : *selected) entries.push_back(&element);
  }
  std::vector<std::string> ids;
  std::size_t cursor = 0;
  while (auto id = next_selected_skill_id(entries, cursor)) ids.push_back(std::move(*id));
  for (auto& id : published_config::config_selection_ids(config, "skills")) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

TurnPreparation prepare_turn(const invocation::targets::GatewayHandle& gateway, std::string_view prompt,
                             const published_config::ResolvedConfig* config, const std::filesystem::path& home,
                             const std::filesystem::path& workspace, std::stop_token stop) {
  using invocation::gateway::fetch_artifact_via_gateway;
  using invocation::gateway::kArtifactLabelTurnSelection;

  TurnPreparation prepared;
  TemplateDirective directive = parse_template_directive(prompt);
  prepared.prompt = std::move(directive.prompt);
  prepared.template_id = std::move(directive.template_id);
  if (!prepared.template_id && config) prepared.template_id = default_template_id(*config);

  if (prepared.template_id) {
    auto found = fetch_artifact_via_gateway(gateway, kArtifactLabelTurnSelection, *prepared.template_id,
                                            ArtifactKind::Template, std::nullopt, stop);
    if (!found || blank(found->body)) {
      prepared.notices.push_back(
          {"template", fmt::format("template '{}' unavailable — proceeding without it", *prepared.template_id)});
    } else {
      prepared.preamble = fmt::format("# Active template — authoritative blueprint\n\n{}\n", trim_unicode(found->body));
    }
  }

  if (!config) return prepared;
  std::string skills;
  for (const auto& id : select_turn_skills(*config)) {
    auto found = fetch_artifact_via_gateway(gateway, kArtifactLabelTurnSelection, id, ArtifactKind::Skill,
                                            ArtifactRootPair{home, workspace}, stop);
    if (!found || blank(found->body)) {
      prepared.notices.push_back({"skill", fmt::format("skill '{}' not found locally — skipped", id)});
      continue;
    }
    skills += fmt::format("\n## {}\n{}\n", found->id, trim_unicode(found->body));
    prepared.applied_skills.push_back(found->id);
  }
  if (!skills.empty()) prepared.preamble += "\n# Active skills\n" + skills;
  return prepared;
}

TurnPreparation prepare_turn(std::string_view prompt, const published_config::ResolvedConfig* config,
                             const std::filesystem::path& home, const std::filesystem::path& workspace,
                             std::stop_token stop) {
  invocation::targets::GatewayHandle gateway{invocation::gateway::global_gateway()};
  return prepare_turn(gateway, prompt, config, home, workspace, std::move(stop));
}

}  // namespace corvane::flow
