#pragma once
// Human-approval rules and the gates they become. The published configuration's `hitl`
// domain lists approval rules (an object {"rules": [...]} or the array itself); each enabled
// rule compiles to one synchronous gate definition with the module "hitl:{rule id}", filed
// in the plugin table after the plugins domain, and carries an approval payload that travels
// with the suspension it causes. Rules that do not read are dropped without a word; a rule
// whose gate the definition parser refuses is skipped with a warning.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "invocation/kinds.h"
#include "invocation/plugins/plugin_def.h"
#include "core/json.h"

namespace corvane::published_config {
struct ResolvedConfig;
}

namespace corvane::invocation::plugins {

enum class ApprovalSurface : std::uint8_t { Console, External };
enum class PassInformation : std::uint8_t { None, Digest, Full };
enum class OnDeny : std::uint8_t { Halt, RejectCall };
enum class ContextScope : std::uint8_t { FullRun, FromLastCheckpoint };
enum class OnExpiry : std::uint8_t { Deny, Halt };

inline constexpr std::int64_t kDefaultApprovalExpirySec = 86400;

struct ApprovalRule {
  std::string public_id;
  std::string name;
  bool enabled = true;
  ApprovalTargetKind target_kind = ApprovalTargetKind::Any;
  std::optional<std::string> target_ref;    // the reference member of the rule's kind
  AttachPoint point = AttachPoint::Entry;   // "exit", else entry
  std::optional<std::string> caller_scope;  // none also for "any"
  ApprovalSurface approval_surface = ApprovalSurface::Console;
  PassInformation pass_information = PassInformation::None;
  OnDeny on_deny = OnDeny::Halt;
  bool context_store = false;
  std::optional<std::string> storage_point_ref;
  ContextScope context_scope = ContextScope::FullRun;
  std::int64_t expires_in_sec = kDefaultApprovalExpirySec;
  OnExpiry on_expiry = OnExpiry::Deny;
  std::string message;
  std::optional<std::string> contact_ref;
  std::optional<std::string> external_url;
  std::int32_t order = 0;  // the low 32 bits of the configured number

  bool operator==(const ApprovalRule&) const = default;
};

// One rule, or none when it is not an object, lacks "publicId" (a non-empty string) or a
// "target" object, names a kind outside the seven, or names a single tool.
std::optional<ApprovalRule> parse_approval_rule(const json::Value& value);
// The rules of a `hitl` domain value, in array order.
std::vector<ApprovalRule> parse_approval_rule_domain(const json::Value& hitl_domain);
std::vector<ApprovalRule> parse_approval_rules(const published_config::ResolvedConfig& config);
// Whether any rule of the domain is enabled (human approval is then active).
bool approval_rules_active(const json::Value& hitl_domain);

// The gate definition object of a rule and its approval payload.
json::Value approval_gate_definition(const ApprovalRule& rule);
json::Value approval_payload(const ApprovalRule& rule);

// One parsed gate per enabled rule that projects to a valid definition, in rule order, each
// carrying its approval payload; others are skipped with the warning "hitl: rule {} did not
// project to a valid gate def; skipped".
std::vector<PluginDef> compile_hitl_rules_to_plugins(const std::vector<ApprovalRule>& rules);

}  // namespace corvane::invocation::plugins
