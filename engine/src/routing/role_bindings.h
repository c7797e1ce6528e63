#pragma once
// The role-to-model bindings: `roles.json` in the config data directory, one `ModelRef` per
// role slot, with built-in defaults. Only the current form of the file is read here; the
// older forms (first-generation `roles.json`, `segments.json`) read as the defaults for now.
//
// Every load sees the file as it is now, but parses it again only when its identity, size or
// modification time changed since the last load (saves replace it by a rename, so a new
// table always has a new identity). Safe from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "model/model_catalog.h"
#include "model/role_slot.h"

namespace corvane::routing {

using model::kRoleSlotCount;
using model::parse_role_kind;
using model::role_default_model_id;
using model::role_slot_name;
using model::RoleSlot;

struct SegmentConfig {
  std::array<model::ModelRef, kRoleSlotCount> slots;

  const model::ModelRef& binding(RoleSlot slot) const { return slots[static_cast<size_t>(slot)]; }
  bool operator==(const SegmentConfig&) const = default;
};

// Every slot bound to its built-in embedded model ("coding" for the agent slot).
SegmentConfig default_segment_config();

// Replaces the binding of one slot.
void set_role_binding(SegmentConfig& config, RoleSlot slot, model::ModelRef ref);

std::filesystem::path role_bindings_path();

// The current-form table: an object with one member per slot (missing ones default, unknown
// ones ignored) or an array in slot order; any malformed part rejects the whole text.
Result<SegmentConfig> parse_segment_config(std::string_view text);

// The pretty current form: two-space indent, members in slot order, each `ModelRef` with
// "kind" first; no line feed after the closing brace.
std::string serialize_segment_config(const SegmentConfig& config);

// The bindings of `roles.json`; the defaults when it is missing or does not read. Never fails.
SegmentConfig load_segment_config();

// Writes `roles.json` whole through `platform::write_file_atomic`, creating the directory. Io
// errors "serialize roles: {}", "write roles: {}" (holding the write's own "write …" or
// "commit …" text), or the directory's "create {}: {}"; a failure leaves the old file in place.
Result<void> save_segment_config(const SegmentConfig& config);

}  // namespace corvane::routing
