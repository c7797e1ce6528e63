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
// does not read (malformed, larger than `kMaxRoleBindingsBytes`) is said once and reads as the
// defaults; a save keeps it aside first (platform/corrupt_file.h). Members that are no slot
// names, and members of the first form beside the current bindings, are ignored and said; a
// save keeps the file aside first, as it does a first-generation file it replaces (and says
// so), so nothing the user wrote is lost. A `roles.json` whose "version" is newer than
// `kRoleBindingsVersion` is never written over: it reads as the defaults, said once, and a save
// holds the table for this process instead; so is a `roles.json` that is a symbolic link, read
// through as it is. Safe from any thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The current-form table: an object with one member per slot (missing ones default) and a
// "version" of this form, any other member ignored; or an array in slot order. A malformed
// part rejects the whole text.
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

// Whether the embedded bindings of an older table are carried over, or only its catalog
// references: a first-generation roles.json was the user's own table and carries them over;
// segments.json named only the models of its day.
enum class LegacyEmbedded : std::uint8_t { Dropped, CarriedOver };

// The defaults with the old bindings carried over: planner from planner, agent from the first
// catalog reference of coding, chat and executor (without one, when embedded ones are carried
// over, the first of them that is set), reviewer from reviewer, both researchers from research.
SegmentConfig migrate_legacy_roles(const LegacyRolesV1& legacy, LegacyEmbedded embedded = LegacyEmbedded::Dropped);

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
  // The table came from a first-generation `roles.json` (not from `segments.json`).
  bool first_generation = false;
  // Members of a current-form `roles.json` that the table does not hold: names that are no
  // role slot, and members of the first form beside the bindings that replaced them.
  std::vector<std::string> unknown_members;
  std::vector<std::string> first_generation_members;
  // Set by the loader, not from the texts: `roles.json` is a symbolic link.
  bool linked = false;
};
RoleBindingsRead read_role_bindings(std::optional<std::string_view> roles_text,
                                    std::optional<std::string_view> segments_text);

std::filesystem::path legacy_segments_path();

// The bindings as the files give them now; the defaults when nothing reads. Never fails.
SegmentConfig load_segment_config();

// Writes `roles.json` whole through `platform::write_file_atomic`, creating the directory. Io
// errors "serialize roles: {}", "write roles: {}" (holding the write's own "write …" or
// "commit …" text), or the directory's "create {}: {}"; a failure leaves the old file in place.
// A `roles.json` that holds more than the table (members it ignores, the first form) is kept
// aside first and said; if the write then fails it is put back. Over a file of a newer
// version, and over a symbolic link, nothing is written (a link is said once):
// `load_segment_config` gives `config` for the rest of the process.
Result<void> save_segment_config(const SegmentConfig& config);

}  // namespace corvane::routing
