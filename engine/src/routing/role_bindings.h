#pragma once
// The role-to-model bindings: `roles.json` in the config data directory, one `ModelRef` per
// role slot, with built-in defaults. Two older forms are read and migrated, never written: a
// first-generation `roles.json` (`LegacyRolesV1`) and `segments.json` beside it, read only
// when `roles.json` cannot be read. A migrated table is saved as the current form (a failed
// save is retried at the next load); `segments.json` is never written or removed.
//
// Every load sees the files as they are now, but parses them again only when the identity,
// size or modification time of `roles.json` or `segments.json` changed since the last load
// (saves replace a file by a rename, so a new table always has a new identity). A file that
// does not read (malformed, a member no form knows, larger than `kMaxRoleBindingsBytes`) is
// said once and reads as the defaults; a save keeps it aside first (platform/corrupt_file.h). A
// `roles.json` whose "version" is newer than `kRoleBindingsVersion` is never written over: it
// reads as the defaults, said once, and a save holds the table for this process instead. Safe
// from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "model/catalog/model_catalog.h"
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

// The form this engine reads and writes; a file without "version" is of it.
inline constexpr std::uint64_t kRoleBindingsVersion = 1;
// A table of bindings takes a few kilobytes; a file far larger is no table of them.
inline constexpr std::size_t kMaxRoleBindingsBytes = 1u << 20;

// The current-form table: an object with one member per slot (missing ones default), a
// "version" of this form, and members of the first-generation form ignored; or an array in
// slot order. Any other member, or any malformed part, rejects the whole text.
Result<SegmentConfig> parse_segment_config(std::string_view text);

// The pretty current form: two-space indent, members in slot order, each `ModelRef` with
// "kind" first; no line feed after the closing brace.
std::string serialize_segment_config(const SegmentConfig& config);

// The first-generation table: six bindings, each none when null or missing.
struct LegacyRolesV1 {
  std::optional<model::ModelRef> chat;
  std::optional<model::ModelRef> coding;
  std::optional<model::ModelRef> planner;
  std::optional<model::ModelRef> executor;
  std::optional<model::ModelRef> reviewer;
  std::optional<model::ModelRef> research;

  bool operator==(const LegacyRolesV1&) const = default;
};

// An object with neither "agent" nor "complexityAnalyzer" but at least one of "chat",
// "executor", "image", "audio" or "video".
bool is_first_generation_roles(const json::Value& document);
// The six members of a first-generation object (other members ignored).
Result<LegacyRolesV1> read_legacy_roles_v1(const json::Value& document);
// `segments.json`: an object with "chat" and "coding", or an array of exactly those two; the
// other four bindings none.
Result<LegacyRolesV1> parse_legacy_segments(std::string_view text);

// The defaults with only catalog references carried over: planner from planner, agent from
// the first of coding, chat and executor, reviewer from reviewer, both researchers from
// research.
SegmentConfig migrate_legacy_roles(const LegacyRolesV1& legacy);

// What the files' texts give, without touching the disk: `roles_text` none means
// `roles.json` could not be read, and only then is `segments_text` read. `migrated` says the
// table came from an older form and is due to be saved.
struct RoleBindingsRead {
  SegmentConfig table;
  bool migrated = false;
  // Why the text that was read gave the built-in bindings instead: the reader's error.
  std::optional<std::string> fault;
  // The "version" of a `roles.json` newer than this engine reads (the table is the defaults).
  std::optional<std::uint64_t> newer_version;
};
RoleBindingsRead read_role_bindings(std::optional<std::string_view> roles_text,
                                    std::optional<std::string_view> segments_text);

std::filesystem::path legacy_segments_path();

// The bindings as the files give them now; the defaults when nothing reads. Never fails.
SegmentConfig load_segment_config();

// Writes `roles.json` whole through `platform::write_file_atomic`, creating the directory. Io
// errors "serialize roles: {}", "write roles: {}" (holding the write's own "write …" or
// "commit …" text), or the directory's "create {}: {}"; a failure leaves the old file in place.
// Over a file of a newer version nothing is written: `load_segment_config` gives `config` for
// the rest of the process.
Result<void> save_segment_config(const SegmentConfig& config);

}  // namespace corvane::routing
