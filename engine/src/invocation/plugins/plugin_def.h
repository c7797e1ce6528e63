#pragma once
// A plugin definition (`PluginDef`): who the plugin is, where it runs (attach point, sync or
// background), what its replies may do (capabilities), what it is (a built-in module or an
// external endpoint), which invocations it sees, how it fails, its time budget and its place
// in the running order. Every road a definition takes (the published configuration, the
// local plugins.json, the approval rules) goes through `parse_plugin_def`; a definition that
// fails a check is skipped whole with a warning "plugins: …; skipped" that names it.
// Immutable once parsed; shared read-only by whoever files and runs plugins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invocation/plugins/plugin_event.h"
#include "invocation/plugins/plugin_kinds.h"
#include "invocation/plugins/plugin_matcher.h"
#include "core/json.h"

namespace corvane::invocation::plugins {

inline constexpr std::string_view kPluginDefLogTarget = "corvane_engine::cli::invocation::plugin::def";

// How much of the invocation an external call sends: "digest" and "metadata-only"; any other
// value, or none, is full.
enum class PayloadPolicy : std::uint8_t { Full, Digest, MetadataOnly };
// What a background plugin's reply does to the thread: "flag" and "halt"; anything else none.
enum class AsyncConsequence : std::uint8_t { None, Flag, Halt };

struct PluginTarget {
  bool external = false;  // "external"; false for "builtin"
  // Each stored exactly as written when it is a non-empty string, else absent.
  std::optional<std::string> module;
  std::optional<std::string> endpoint;
  std::optional<std::string> credential_env;      // a secret reference, resolved when used
  std::optional<std::string> signing_secret_env;  // a secret reference, resolved when used
  PayloadPolicy payload_policy = PayloadPolicy::Full;

  bool operator==(const PluginTarget&) const = default;
};

struct PluginDef {
  std::string public_id;  // trimmed, never empty
  bool enabled = true;
  AttachPoint attach_point = AttachPoint::Entry;
  PluginMode mode = PluginMode::Sync;
  std::vector<PluginCapability> capabilities;  // in the order written, duplicates kept
  PluginTarget target;
  PluginMatcher matcher;
  bool fail_closed = false;  // outcome.onTimeout is exactly "fail-closed"
  AsyncConsequence async_consequence = AsyncConsequence::None;
  std::uint64_t timeout_ms = 1000;
  std::int32_t order = 0;  // lower runs first
  bool pure = false;
  // Set only on gates compiled from approval rules, never by the parser.
  std::optional<json::Value> approval_payload;

  bool operator==(const PluginDef&) const = default;
};

// The definition in `value`, or none: silently for a value that is not an object, with a
// warning at the definition log target for every failed check. Disabled definitions are
// checked like enabled ones.
std::optional<PluginDef> parse_plugin_def(const json::Value& value);

// Whether `module` (trimmed) names the secret-egress floor, which no plugin may replace: it
// begins "floor:", is "builtin:floor", or begins "builtin:floor:".
bool module_shadows_floor(std::string_view module);

}  // namespace corvane::invocation::plugins
