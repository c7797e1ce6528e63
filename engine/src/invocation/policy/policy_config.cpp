#include "invocation/policy/policy_config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::invocation::policy {
namespace {

constexpr std::array<std::string_view, 6> kProvenanceKindNames = {"user", "config", "mcp", "cell", "search", "model"};

constexpr std::string_view kProvenancePrefix = "provenance:";
constexpr std::string_view kNodeTypePrefix = "principal.nodeType:";
constexpr std::string_view kNodePrefix = "principal.node:";
constexpr std::string_view kTargetPrefix = "target:";
constexpr std::string_view kSampledPrefix = "sampled:";

void warn(std::string_view message) { log_warn(kPolicyLogTarget, message); }

std::vector<TargetKind> policy_all_kinds() {
  std::vector<TargetKind> kinds;
  for (std::size_t code = 0; code < kTargetKindCount; ++code) kinds.push_back(static_cast<TargetKind>(code));
  return kinds;
}

const std::string* policy_string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = json::member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A decimal float as the configuration writes it ("0.25", "1", "1e-1"); the whole text must
// read. A leading "+" is accepted, as number parsers of other writers accept it.
std::optional<float> parse_rate(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<TargetKind>> read_classes(const json::Value& entry, const std::string& id) {
  const json::Value* classes = json::member(entry, "classes");
  if (classes == nullptr) return policy_all_kinds();
  std::vector<TargetKind> kinds;
  if (classes->is_array()) {
    for (const json::Value& element : *classes) {
      if (!element.is_string()) continue;
      const auto& name = element.get_ref<const std::string&>();
      if (auto kind = parse_policy_class(name)) {
        kinds.push_back(*kind);
      } else {
        warn(fmt::format("gatewayPolicies: policy {} unknown class {}; skipped", id, name));
      }
    }
  }
  if (kinds.empty()) {
    warn(fmt::format("gatewayPolicies: policy {} has no known classes; skipped", id));
    return std::nullopt;
  }
  return kinds;
}

std::uint8_t read_tier(const json::Value& entry) {
  const json::Value* tier = json::member(entry, "tier");
  if (tier == nullptr || !tier->is_number_integer()) return kTextCheckTier;
  if (!tier->is_number_unsigned() && tier->get<std::int64_t>() < 0) return kTextCheckTier;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(tier->get<std::uint64_t>(), kModelBackedTier));
}

void read_mode(const json::Value& entry, StagePolicy& policy) {
  const std::string* mode = policy_string_member(entry, "mode");
  if (mode == nullptr) return;
  if (*mode == "async") {
    policy.mode = PolicyMode::Async;
    return;
  }
  if (!std::string_view(*mode).starts_with(kSampledPrefix)) return;
  auto rate = parse_rate(std::string_view(*mode).substr(kSampledPrefix.size()));
  if (rate && !std::isnan(*rate) && *rate >= 0.0F && *rate <= 1.0F) {
    policy.mode = PolicyMode::Sampled;
    policy.sample_rate = *rate;
    return;
  }
  warn(fmt::format("gatewayPolicies: malformed sampled rate {}; using sync", *mode));
}

GuardAction read_action(const json::Value& entry) {
  const std::string* action = policy_string_member(entry, "action");
  if (action == nullptr) return GuardAction::Flag;
  if (*action == "pass") return GuardAction::Pass;
  if (*action == "block") return GuardAction::Block;
  if (*action == "redact") return GuardAction::Redact;
  return GuardAction::Flag;
}

// The ids under `selections.{key}`: strings or objects with a string "id", trimmed, empty
// ones skipped, repeats dropped.
std::vector<std::string> selection_ids(const json::Value& selections, std::string_view key) {
  std::vector<std::string> ids;
  const json::Value* list = json::member(selections, key);
  if (list == nullptr || !list->is_array()) return ids;
  for (const json::Value& element : *list) {
    const std::string* text = element.is_string() ? &element.get_ref<const std::string&>() : policy_string_member(element, "id");
    if (text == nullptr) continue;
    std::string trimmed(trim_unicode(*text));
    if (trimmed.empty() || std::find(ids.begin(), ids.end(), trimmed) != ids.end()) continue;
    ids.push_back(std::move(trimmed));
  }
  return ids;
}

bool has_kind(const std::vector<ProvenanceKind>& kinds, Provenance::Kind kind) {
  return std::any_of(kinds.begin(), kinds.end(),
                     [&](ProvenanceKind wanted) { return static_cast<std::uint8_t>(wanted) == static_cast<std::uint8_t>(kind); });
}

}  // namespace

std::optional<ProvenanceKind> parse_provenance_kind(std::string_view word) {
  for (std::size_t code = 0; code < kProvenanceKindNames.size(); ++code) {
    if (kProvenanceKindNames[code] == word) return static_cast<ProvenanceKind>(code);
  }
  return std::nullopt;
}

std::optional<TargetKind> parse_policy_class(std::string_view name) {
  if (name == "microsandbox" || name == "connector") return std::nullopt;
  for (std::size_t code = 0; code < kTargetKindCount; ++code) {
    if (kTargetKindNames[code] == name) return static_cast<TargetKind>(code);
  }
  return std::nullopt;
}

bool PolicyMatcher::matches(const Invocation& invocation) const {
  return std::visit(
      [&](const auto& selector) -> bool {
        using S = std::decay_t<decltype(selector)>;
        if constexpr (std::is_same_v<S, Any>) {
          return true;
        } else if constexpr (std::is_same_v<S, ProvenanceKinds>) {
          return std::any_of(invocation.provenance.begin(), invocation.provenance.end(),
                             [&](const Provenance& provenance) { return has_kind(selector.kinds, provenance.kind); });
        } else if constexpr (std::is_same_v<S, PrincipalNodeType>) {
          const auto& node = invocation.principal.node_id;
          return node.has_value() && std::string_view(*node).starts_with(selector.prefix);
        } else {
          std::string label = fmt::format("{}:{}", target_kind_name(invocation.kind), invocation.target.id);
          return std::string_view(label).starts_with(selector.prefix);
        }
      },
      selector_);
}

std::optional<PolicyMatcher> parse_policy_matcher(std::string_view text) {
  if (text.starts_with(kProvenancePrefix)) {
    std::vector<ProvenanceKind> kinds;
    std::string_view rest = text.substr(kProvenancePrefix.size());
    while (true) {
      std::size_t bar = rest.find('|');
      if (auto kind = parse_provenance_kind(rest.substr(0, bar))) kinds.push_back(*kind);
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (kinds.empty()) return std::nullopt;
    return PolicyMatcher(PolicyMatcher::ProvenanceKinds{std::move(kinds)});
  }
  if (text.starts_with(kNodeTypePrefix)) {
    return PolicyMatcher(PolicyMatcher::PrincipalNodeType{std::string(text.substr(kNodeTypePrefix.size()))});
  }
  if (text.starts_with(kNodePrefix)) {
    return PolicyMatcher(PolicyMatcher::PrincipalNodeType{std::string(text.substr(kNodePrefix.size()))});
  }
  if (text.starts_with(kTargetPrefix)) {
    std::string_view prefix = text.substr(kTargetPrefix.size());
    while (prefix.ends_with('*')) prefix.remove_suffix(1);
    return PolicyMatcher(PolicyMatcher::TargetPrefix{std::string(prefix)});
  }
  return std::nullopt;
}

std::optional<StagePolicy> parse_stage_policy(const json::Value& entry) {
  const std::string* id = policy_string_member(entry, "id");
  if (id == nullptr) return std::nullopt;
  StagePolicy policy;
  policy.id = *id;
  const std::string* evaluator = policy_string_member(entry, "evaluator");
  if (evaluator == nullptr) {
    warn(fmt::format("gatewayPolicies: policy {} has no evaluator; skipped", policy.id));
    return std::nullopt;
  }
  policy.evaluator = *evaluator;
  const std::string* stage = policy_string_member(entry, "stage");
  policy.stage = stage != nullptr && *stage == "output" ? ChainStage::Output : ChainStage::Input;
  auto classes = read_classes(entry, policy.id);
  if (!classes) return std::nullopt;
  policy.classes = std::move(*classes);
  policy.tier = read_tier(entry);
  read_mode(entry, policy);
  policy.action = read_action(entry);
  const std::string* failure = policy_string_member(entry, "failure");
  policy.fail_open = !(failure != nullptr && *failure == "closed");
  if (const std::string* applies_to = policy_string_member(entry, "appliesTo")) {
    if (auto matcher = parse_policy_matcher(*applies_to)) {
      policy.applies_to = std::move(*matcher);
    } else {
      warn(fmt::format("gatewayPolicies: policy {} unparseable appliesTo {}; ignored", policy.id, *applies_to));
    }
  }
  return policy;
}

std::vector<StagePolicy> load_gateway_policy_config(const json::Value& gateway_policies,
                                                    const json::Value& selections) {
  if (gateway_policies.is_null()) return {};
  if (!gateway_policies.is_object()) {
    warn("gatewayPolicies: domain is not an object; using floor-only chains");
    return {};
  }
  const json::Value* guardrails = json::member(gateway_policies, "guardrails");
  if (guardrails == nullptr || !guardrails->is_array()) return {};
  std::vector<StagePolicy> policies;
  for (const json::Value& entry : *guardrails) {
    if (auto policy = parse_stage_policy(entry)) policies.push_back(std::move(*policy));
  }
  std::vector<std::string> routes = selection_ids(selections, "routes");
  if (routes.empty()) return policies;
  std::size_t read = policies.size();
  std::erase_if(policies, [&](const StagePolicy& policy) {
    return std::find(routes.begin(), routes.end(), policy.id) == routes.end();
  });
  if (policies.size() < read) {
    log_info(kPolicyLogTarget,
             fmt::format("gatewayPolicies: selections.routes restricts {} authored guardrail(s) to {} selected", read,
                         policies.size()));
  }
  return policies;
}

}  // namespace corvane::invocation::policy
