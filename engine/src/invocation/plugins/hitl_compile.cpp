/*
 * Reads approval rules from JSON into ApprovalRule values and compiles those into plugin
 * definitions. Reading is strict about identity and target, where a bad value drops the rule, and
 * lenient elsewhere, where a bad value leaves a default. Compiling writes a rule out as a JSON
 * definition and sends it through parse_plugin_def, so a gate meets the same checks as a
 * configured plugin. The approval payload is built separately and joined to the parsed definition
 * last.
 */
#include "invocation/plugins/hitl_compile.h"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "invocation/plugins/configured_plugin_table.h"
#include "invocation/target_traits.h"
#include "published_config/config_document.h"
#include "core/status_line.h"

namespace corvane::invocation::plugins {
namespace {

// The position of a name is cast to ApprovalTargetKind and also indexes kReferenceMembers, so all
// three must keep the same order. "model" at position 2, for example, becomes the kind with value
// 2 and reads "modelRef".
constexpr std::array<std::string_view, 7> kTargetKindNames = {"agent", "mcpServer", "model", "worker",
                                                               "cell",  "function",  "any"};
// The member that holds the reference of each kind; the kind any has none.
constexpr std::array<std::string_view, 7> kReferenceMembers = {"agentRef", "mcpServerRef", "modelRef", "workerMatch",
                                                               "cellRef",  "functionRef",  ""};
// One of these in a rule's target makes parse_approval_rule refuse the whole rule, whatever value
// it holds, null included.
constexpr std::array<std::string_view, 5> kSingleToolMembers = {"mcpTool", "toolRef", "mcpToolRef", "mcpToolName",
                                                                "toolName"};

// Null means that the key is absent or the value is not an object, so lookups can be chained
// without a type test in between. The pointer refers into the document and must not outlive it.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A string member; an empty one counts as absent.
std::optional<std::string> text(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

bool text_is(const json::Value& object, std::string_view key, std::string_view expected) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// A JSON number that is a whole number within the signed 64-bit range.
std::optional<std::int64_t> whole_number(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  // Unsigned has to be tested first because is_number_integer is also true for unsigned values,
  // and reading 2^63 as signed would give a negative number.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    // A float counts when it has no fraction: 30.0 gives 30, 30.5 gives none. The range test must
    // precede the cast, since converting an out-of-range double to an integer is undefined.
    const double number = value->get<double>();
    // 2^63 is exactly representable; anything from it upwards is out of range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// Either member can switch a rule off: enabled false wins at once, otherwise a boolean disabled
// decides. So enabled true with disabled true is off, and with neither as a boolean the rule is
// on.
bool read_enabled(const json::Value& rule) {
  const json::Value* enabled = member(rule, "enabled");
  if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) return false;
  const json::Value* disabled = member(rule, "disabled");
  if (disabled != nullptr && disabled->is_boolean()) return !disabled->get<bool>();
  return true;
}

// For the choice members an exact match changes the field and anything else leaves the default
// from ApprovalRule, without a report.
void read_behavior(const json::Value& behavior, ApprovalRule& rule) {
  if (text_is(behavior, "approvalSurface", "external")) rule.approval_surface = ApprovalSurface::External;
  if (text_is(behavior, "passInformation", "digest")) rule.pass_information = PassInformation::Digest;
  if (text_is(behavior, "passInformation", "full")) rule.pass_information = PassInformation::Full;
  if (text_is(behavior, "onDeny", "reject-call")) rule.on_deny = OnDeny::RejectCall;
  if (const json::Value* context = member(behavior, "context")) {
    const json::Value* store = member(*context, "store");
    if (store != nullptr && store->is_boolean()) rule.context_store = store->get<bool>();
    rule.storage_point_ref = text(*context, "storagePointRef");
    if (text_is(*context, "scope", "from-last-checkpoint")) rule.context_scope = ContextScope::FromLastCheckpoint;
  }
  if (const json::Value* timeout = member(behavior, "timeout")) {
    // A string such as "60" gives the default of 86400, while 60 or 60.0 gives 60.
    rule.expires_in_sec = whole_number(member(*timeout, "expiresInSec")).value_or(kDefaultApprovalExpirySec);
    if (text_is(*timeout, "onExpiry", "halt")) rule.on_expiry = OnExpiry::Halt;
  }
  rule.message = text(behavior, "message").value_or(std::string());
  rule.contact_ref = text(behavior, "contactRef");
  rule.external_url = text(behavior, "externalUrl");
}

// The resource classes of the target kinds that a rule of `kind` covers, in class order; "*"
// for a rule of any kind.
json::Value resource_classes_of(ApprovalTargetKind kind) {
  if (kind == ApprovalTargetKind::Any) return json::Value::array({"*"});
  json::Value classes = json::Value::array();
  // The outer loop over classes fixes the output order, and the break adds a class once even when
  // several target kinds share it. If no target kind has this approval kind, the array is empty.
  for (std::size_t code = 0; code < kResourceClassCount; ++code) {
    const auto resource_class = static_cast<ResourceClass>(code);
    for (std::size_t target = 0; target < kTargetKindCount; ++target) {
      const targets::TargetTraits& traits = targets::traits_of(static_cast<TargetKind>(target));
      if (traits.approval == kind && traits.resource_class == resource_class) {
        classes.push_back(std::string(resource_class_name(resource_class)));
        break;
      }
    }
  }
  return classes;
}

json::Value optional_json(const std::optional<std::string>& value) { return value ? json::Value(*value) : json::Value(); }

const json::Value& rules_of(const json::Value& hitl_domain) {
  // Static because a reference is returned: a local array would be gone before the caller's loop
  // reads it.
  static const json::Value kNoRules = json::Value::array();
  if (hitl_domain.is_array()) return hitl_domain;
  const json::Value* rules = member(hitl_domain, "rules");
  return rules != nullptr && rules->is_array() ? *rules : kNoRules;
}

}  // namespace

std::optional<ApprovalRule> parse_approval_rule(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  ApprovalRule rule;
  auto public_id = text(value, "publicId");
  if (!public_id) return std::nullopt;
  rule.public_id = std::move(*public_id);

  const json::Value* target = member(value, "target");
  if (target == nullptr || !target->is_object()) return std::nullopt;
  const json::Value* kind = member(*target, "kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  std::size_t code = 0;
  while (code < kTargetKindNames.size() && kTargetKindNames[code] != kind->get_ref<const std::string&>()) ++code;
  // An unknown name leaves code at 7, the table size; returning here keeps the kReferenceMembers
  // lookup below within bounds.
  if (code == kTargetKindNames.size()) return std::nullopt;
  rule.target_kind = static_cast<ApprovalTargetKind>(code);
  for (std::string_view tool : kSingleToolMembers) {
    if (member(*target, tool) != nullptr) return std::nullopt;
  }
  // A missing or empty reference does not refuse the rule; target_ref stays none and the gate
  // definition then has no "targets" entry.
  if (!kReferenceMembers[code].empty()) rule.target_ref = text(*target, kReferenceMembers[code]);

  rule.enabled = read_enabled(value);
  rule.name = text(value, "name").value_or(std::string());
  if (const json::Value* boundary = member(value, "boundary")) {
    if (text_is(*boundary, "point", "exit")) rule.point = AttachPoint::Exit;
    rule.caller_scope = text(*boundary, "callerScope");
    // From here on "any" and a missing scope look the same, and neither adds "callerPublicIds" to
    // the matcher.
    if (rule.caller_scope == "any") rule.caller_scope.reset();
  }
  if (const json::Value* behavior = member(value, "behavior")) read_behavior(*behavior, rule);
  if (auto order = whole_number(member(value, "order"))) {
    // Going through unsigned types keeps exactly the low 32 bits: 4294967297 becomes 1 and
    // 4294967295 becomes -1.
    rule.order = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*order) & 0xffff'ffffu));
  }
  return rule;
}

std::vector<ApprovalRule> parse_approval_rule_domain(const json::Value& hitl_domain) {
  std::vector<ApprovalRule> rules;
  for (const json::Value& entry : rules_of(hitl_domain)) {
    if (auto rule = parse_approval_rule(entry)) rules.push_back(std::move(*rule));
  }
  return rules;
}

std::vector<ApprovalRule> parse_approval_rules(const published_config::ResolvedConfig& config) {
  return parse_approval_rule_domain(config.hitl);
}

bool approval_rules_active(const json::Value& hitl_domain) {
  // The entries are parsed in full, so one marked enabled that fails to parse does not count.
  for (const ApprovalRule& rule : parse_approval_rule_domain(hitl_domain)) {
    if (rule.enabled) return true;
  }
  return false;
}

// The member names must stay in step with those parse_plugin_def reads. The parser accepts the
// gate capability here because the mode is sync.
json::Value approval_gate_definition(const ApprovalRule& rule) {
  json::Value matcher = json::Value::object();
  matcher["resourceClasses"] = resource_classes_of(rule.target_kind);
  if (rule.target_ref && *rule.target_ref != "*") matcher["targets"] = json::Value::array({*rule.target_ref});
  if (rule.caller_scope) matcher["callerPublicIds"] = json::Value::array({*rule.caller_scope});

  json::Value def = json::Value::object();
  def["publicId"] = rule.public_id;
  def["name"] = rule.name;
  // Constant because compile_hitl_rules_to_plugins has already passed over disabled rules; a
  // direct caller must check rule.enabled itself.
  def["enabled"] = true;
  def["attachPoint"] = std::string(attach_point_name(rule.point));
  def["mode"] = "sync";
  def["capabilities"] = json::Value::array({"gate"});
  def["matcher"] = std::move(matcher);
  def["order"] = rule.order;
  // The module name leads back to the rule. With the "hitl:" prefix it cannot match
  // module_shadows_floor, whatever the publicId is.
  def["target"] = json::Value{{"kind", "builtin"}, {"module", fmt::format("hitl:{}", rule.public_id)}};
  return def;
}

// Defaults are written out too, so the payload has the same keys for every rule; missing optional
// strings become JSON null.
json::Value approval_payload(const ApprovalRule& rule) {
  json::Value payload = json::Value::object();
  payload["ruleId"] = rule.public_id;
  payload["approvalSurface"] = rule.approval_surface == ApprovalSurface::External ? "external" : "console";
  payload["message"] = rule.message;
  payload["passInformation"] = rule.pass_information == PassInformation::Full     ? "full"
                               : rule.pass_information == PassInformation::Digest ? "digest"
                                                                                  : "none";
  payload["contactRef"] = optional_json(rule.contact_ref);
  payload["externalUrl"] = optional_json(rule.external_url);
  payload["context"] = json::Value{
      {"store", rule.context_store},
      {"storagePointRef", optional_json(rule.storage_point_ref)},
      {"scope", rule.context_scope == ContextScope::FromLastCheckpoint ? "from-last-checkpoint" : "full-run"}};
  payload["timeout"] = json::Value{{"expiresInSec", rule.expires_in_sec},
                                   {"onExpiry", rule.on_expiry == OnExpiry::Halt ? "halt" : "deny"}};
  payload["onDeny"] = rule.on_deny == OnDeny::RejectCall ? "reject-call" : "halt";
  return payload;
}

std::vector<PluginDef> compile_hitl_rules_to_plugins(const std::vector<ApprovalRule>& rules) {
  std::vector<PluginDef> defs;
  for (const ApprovalRule& rule : rules) {
    if (!rule.enabled) continue;
    auto def = parse_plugin_def(approval_gate_definition(rule));
    // A publicId of blanks only ends here: parse_approval_rule takes it as non-empty, but
    // parse_plugin_def trims it to nothing and refuses it. The remaining rules still compile.
    if (!def) {
      log_warn(kPluginTableLogTarget,
               fmt::format("hitl: rule {} did not project to a valid gate def; skipped", rule.public_id));
      continue;
    }
    // Has to follow the parse, because the parser never sets this field.
    def->approval_payload = approval_payload(rule);
    defs.push_back(std::move(*def));
  }
  return defs;
}

}  // namespace corvane::invocation::plugins
