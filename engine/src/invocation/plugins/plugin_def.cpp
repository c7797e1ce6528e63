/*
 * Checks a JSON definition and turns it into a PluginDef. parse_plugin_def takes the members in a
 * fixed order and stops at the first failed check, so a definition gets at most one of the skip
 * warnings written here. Identity, attach point, mode, target, and the pairing of mode with
 * capabilities can refuse it; flags, outcome, timeout and order fall back to defaults. The small
 * readers accept a null pointer, so absent and mistyped members share one path.
 */
#include "invocation/plugins/plugin_def.h"

#include <climits>
#include <variant>

#include <fmt/format.h>

#include "core/status_line.h"
#include "core/unicode_text.h"

namespace corvane::invocation::plugins {
namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 1000;

std::optional<PluginDef> skipped(std::string_view message) {
  log_warn(kPluginDefLogTarget, message);
  return std::nullopt;
}

// The value must be an object, which the callers test first. A member holding JSON null gives a
// pointer, not a null one.
const json::Value* def_member(const json::Value& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A non-empty string member exactly as written, else none.
std::optional<std::string> optional_text(const json::Value& object, const char* key) {
  const json::Value* value = def_member(object, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// A null pointer compares as false, so readers treat an absent member like an unknown word.
bool is_string(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

PayloadPolicy read_payload_policy(const json::Value* value) {
  if (is_string(value, "digest")) return PayloadPolicy::Digest;
  if (is_string(value, "metadata-only")) return PayloadPolicy::MetadataOnly;
  return PayloadPolicy::Full;
}

AsyncConsequence read_async_consequence(const json::Value* value) {
  if (is_string(value, "flag")) return AsyncConsequence::Flag;
  if (is_string(value, "halt")) return AsyncConsequence::Halt;
  return AsyncConsequence::None;
}

// A positive integer; 0, negatives, fractions and non-numbers give the default.
std::uint64_t read_timeout_ms(const json::Value* value) {
  if (value == nullptr) return kDefaultTimeoutMs;
  // 5000 is taken as it is, while 5000.0 or "5000" gives 1000.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() != 0) return value->get<std::uint64_t>();
  return kDefaultTimeoutMs;
}

// An integer within the signed 64-bit range, kept to its low 32 bits as a signed value;
// anything else gives 0.
std::int32_t read_order(const json::Value* value) {
  if (value == nullptr || !value->is_number_integer()) return 0;
  std::uint64_t bits = 0;
  // Signed and unsigned numbers both reach this point. 4294967295 is cut to its low bits and
  // becomes -1, but a value above INT64_MAX gives 0 instead of being cut.
  if (value->is_number_unsigned()) {
    bits = value->get<std::uint64_t>();
    if (bits > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  } else {
    bits = static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffff'ffffu));
}

bool has_gate_or_transform(const std::vector<PluginCapability>& capabilities) {
  for (PluginCapability capability : capabilities) {
    if (capability == PluginCapability::Gate || capability == PluginCapability::Transform) return true;
  }
  return false;
}

// Reads the "target" object, or the warning that skips the definition.
std::variant<PluginTarget, std::string> read_target(const json::Value* value, std::string_view id) {
  // The string alternative carries the warning text, which parse_plugin_def logs.
  if (value == nullptr || !value->is_object()) return fmt::format("plugins: {} has no target; skipped", id);
  PluginTarget target;
  const json::Value* kind = def_member(*value, "kind");
  if (is_string(kind, "external")) {
    target.external = true;
  } else if (!is_string(kind, "builtin")) {
    return fmt::format("plugins: {} has an unknown target.kind; skipped", id);
  }
  target.module = optional_text(*value, "module");
  target.endpoint = optional_text(*value, "endpoint");
  target.credential_env = optional_text(*value, "credentialEnv");
  target.signing_secret_env = optional_text(*value, "signingSecretEnv");
  target.payload_policy = read_payload_policy(def_member(*value, "payloadPolicy"));
  if (target.external && !target.endpoint) return fmt::format("plugins: {} external target has no endpoint; skipped", id);
  if (!target.external && !target.module) return fmt::format("plugins: {} builtin target has no module; skipped", id);
  // The module can be dereferenced because a builtin target without one was refused just above.
  // External targets do not take this test.
  if (!target.external && module_shadows_floor(*target.module)) {
    return fmt::format("plugins: {} target shadows the floor ({}); skipped", id, *target.module);
  }
  return target;
}

}  // namespace

bool module_shadows_floor(std::string_view module) {
  // Trimming first means that " floor:x" matches as well. "builtin:floorplan" does not, since
  // after "builtin:floor" the name must end or go on with a colon.
  std::string_view trimmed = trim_unicode(module);
  return trimmed.starts_with("floor:") || trimmed == "builtin:floor" || trimmed.starts_with("builtin:floor:");
}

std::optional<PluginDef> parse_plugin_def(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  PluginDef def;

  const json::Value* public_id = def_member(value, "publicId");
  if (public_id == nullptr || !public_id->is_string()) return skipped("plugins: entry has no publicId; skipped");
  // Trimmed before the empty test, so a publicId of blanks only is refused as missing.
  def.public_id = std::string(trim_unicode(public_id->get_ref<const std::string&>()));
  if (def.public_id.empty()) return skipped("plugins: entry has no publicId; skipped");
  // Refers into def for the warnings below, so public_id must not be changed or moved from while
  // they can still be written.
  const std::string& id = def.public_id;

  if (const json::Value* enabled = def_member(value, "enabled"); enabled != nullptr && enabled->is_boolean()) {
    def.enabled = enabled->get<bool>();
  }

  const json::Value* attach_point = def_member(value, "attachPoint");
  std::optional<AttachPoint> point;
  // A missing, mistyped or unknown value leaves point empty, so one test covers all three.
  if (attach_point != nullptr && attach_point->is_string()) point = parse_attach_point(attach_point->get_ref<const std::string&>());
  if (!point) return skipped(fmt::format("plugins: {} has an unknown attachPoint; skipped", id));
  def.attach_point = *point;

  const json::Value* mode_value = def_member(value, "mode");
  std::optional<PluginMode> mode;
  if (mode_value != nullptr && mode_value->is_string()) mode = parse_plugin_mode(mode_value->get_ref<const std::string&>());
  if (!mode) return skipped(fmt::format("plugins: {} has an unknown mode; skipped", id));
  def.mode = *mode;

  if (const json::Value* capabilities = def_member(value, "capabilities")) def.capabilities = collect_plugin_kinds(*capabilities);
  // Needs both mode and capabilities, so it must follow them. An async plugin without a
  // "capabilities" member has an empty list and passes.
  if (def.mode == PluginMode::Async && has_gate_or_transform(def.capabilities)) {
    return skipped(fmt::format("plugins: {} declares gate/transform on an async plugin; skipped", id));
  }

  auto target = read_target(def_member(value, "target"), id);
  // Returning here also protects the next step, since std::get throws when the variant holds the
  // warning.
  if (auto* warning = std::get_if<std::string>(&target)) return skipped(*warning);
  def.target = std::move(std::get<PluginTarget>(target));

  const json::Value* matcher = def_member(value, "matcher");
  // An absent matcher is passed on as JSON null, so parse_plugin_matcher decides what that means.
  def.matcher = parse_plugin_matcher(matcher != nullptr ? *matcher : json::Value());

  if (const json::Value* outcome = def_member(value, "outcome"); outcome != nullptr && outcome->is_object()) {
    // An outcome object without "onTimeout" gives false, the same as no outcome at all.
    def.fail_closed = is_string(def_member(*outcome, "onTimeout"), "fail-closed");
    def.async_consequence = read_async_consequence(def_member(*outcome, "asyncConsequence"));
  }
  def.timeout_ms = read_timeout_ms(def_member(value, "timeoutMs"));
  def.order = read_order(def_member(value, "order"));
  if (const json::Value* pure = def_member(value, "pure"); pure != nullptr && pure->is_boolean()) def.pure = pure->get<bool>();
  return def;
}

}  // namespace corvane::invocation::plugins
